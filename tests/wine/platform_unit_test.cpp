// The Windows backend's pieces that need no desktop, under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/api/files.h"
#include "platform/api/folders.h"
#include "platform/api/single_instance.h"
#include "platform/api/system_info.h"
#include "platform/win32/win32_text.h"
#include "support/temp_dir.h"

namespace zt::platform {
namespace {

// The same process claims twice, and the second claim must come back as AlreadyRunning rather than
// as an error. So while the first lock lives, a claim counts as taken even from inside its own
// process.
TEST(Win32SingleInstance, TheNamedMutexAdmitsOneHolderUntilItIsDropped) {
    auto first = claim_single_instance();
    ASSERT_TRUE(first.has_value()) << first.error().chain();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*first));

    auto second = claim_single_instance();
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*second));

    // The mutex is the one a second program start looks for.
    HANDLE probe = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\ZorvikTavolinSingleInstanceMutex");
    EXPECT_NE(probe, nullptr);
    if (probe) CloseHandle(probe);

    // Putting AlreadyRunning into the variant destroys the held InstanceLock, and that is what
    // lets the third claim succeed.
    first->emplace<AlreadyRunning>();  // drops the lock
    auto third = claim_single_instance();
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*third));
}

TEST(Win32SingleInstance, RequestsReachTheServingInstanceAndGetItsAnswer) {
    // This request is sent before any claim exists, so there is nobody to answer it.
    EXPECT_EQ(send_to_running_instance("quit"), RequestOutcome::NobodyAnswers);
    auto claim = claim_single_instance();
    ASSERT_TRUE(claim.has_value());
    auto& lock = std::get<std::unique_ptr<InstanceLock>>(*claim);
    // Before serving, askers find nobody.
    EXPECT_EQ(send_to_running_instance("quit"), RequestOutcome::NobodyAnswers);
    std::vector<std::string> heard;
    // The handler records every request it is given, and its return value picks the outcome. True
    // comes back to the sender as Taken and false as NotUnderstood, as the three sends below
    // check.
    ASSERT_TRUE(lock->serve([&](std::string_view r) {
        heard.emplace_back(r);
        return r != "dance";
    }));
    EXPECT_EQ(send_to_running_instance("screenshot_full"), RequestOutcome::Taken);
    EXPECT_EQ(send_to_running_instance("dance"), RequestOutcome::NotUnderstood);
    EXPECT_EQ(send_to_running_instance("quit"), RequestOutcome::Taken);
    // This also checks that requests reach the handler one by one, in the order they were sent.
    EXPECT_EQ(heard, (std::vector<std::string>{"screenshot_full", "dance", "quit"}));
    // Destroying the lock ends serving, so a later request again finds nobody.
    lock.reset();  // stops answering
    EXPECT_EQ(send_to_running_instance("quit"), RequestOutcome::NobodyAnswers);
}

TEST(Win32Folders, KnownFoldersAreAbsoluteAndDistinct) {
    const auto roaming = roaming_config_dir(), local = local_data_dir(), videos = videos_dir();
    ASSERT_TRUE(roaming && local && videos);
    for (const auto& p : {*roaming, *local, *videos}) EXPECT_TRUE(p.is_absolute()) << p.string();
    // Only the roaming and local folders must differ and exist. The videos folder only has to be
    // an absolute path.
    EXPECT_NE(*roaming, *local);
    EXPECT_TRUE(std::filesystem::is_directory(*roaming));
    EXPECT_TRUE(std::filesystem::is_directory(*local));
}

TEST(Win32Text, Utf8AndUtf16RoundTripIncludingSurrogatePairs) {
    struct Case {
        std::string utf8;
        std::wstring utf16;
    };
    // The empty case checks that empty input gives empty output in both directions.
    const Case cases[] = {
        {"", L""},
        {"Zorvik Tavolin", L"Zorvik Tavolin"},
        {"Скриншот", L"\u0421\u043a\u0440\u0438\u043d\u0448\u043e\u0442"},
        {"🟢 запись", L"\U0001F7E2 \u0437\u0430\u043f\u0438\u0441\u044c"},  // beyond U+FFFF: two UTF-16 units
    };
    // Each case is converted both ways, so a conversion that loses or miscounts units fails in
    // whichever direction it shows.
    for (const Case& c : cases) {
        EXPECT_EQ(win32::to_utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(win32::to_utf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Win32Text, SystemErrorsCarryTheCodeAndTheSystemText) {
    const std::string text = win32::system_error(ERROR_FILE_NOT_FOUND).message();
    // ERROR_FILE_NOT_FOUND is 2. The message must contain the code in this form and also be longer
    // than it, which means system text comes with the code.
    EXPECT_NE(text.find("(error 2)"), std::string::npos) << text;
    EXPECT_GT(text.size(), std::string("(error 2)").size()) << text;
    const std::string hr = win32::hresult_error(static_cast<HRESULT>(0x88890003)).message();
    // The HRESULT must appear in the message as eight hex digits with a 0x prefix.
    EXPECT_NE(hr.find("0x88890003"), std::string::npos) << hr;
}

TEST(Win32Files, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    test::TempDir dir;
    const auto target = dir / "config.toml";
    ASSERT_TRUE(write_file_atomically(target, "old", FileAccess::Normal));
    // The second write replaces an existing file with different access and multi-byte UTF-8
    // content.
    ASSERT_TRUE(write_file_atomically(target, "новое содержимое", FileAccess::OwnerOnly));
    EXPECT_EQ(test::read_file(target), "новое содержимое");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // A single entry in the folder means the replacement left no temporary file behind.
    EXPECT_EQ(entries, 1);
}

TEST(Win32Files, AtomicWriteIntoAMissingFolderFails) {
    test::TempDir dir;
    // The parent folder does not exist. The write reports failure instead of creating the folder.
    EXPECT_FALSE(write_file_atomically(dir / "missing" / "x.txt", "x", FileAccess::Normal));
}

TEST(Win32SystemInfo, ProcessorAndMemoryAreReported) {
    // value_or(0) turns a missing value into a failed bound. The memory bound is 64u << 20 =
    // 67,108,864 bytes.
    EXPECT_GE(logical_processors().value_or(0), 1u);
    EXPECT_GT(physical_memory_bytes().value_or(0), 64u << 20);
    const auto brand = cpu_brand();
    ASSERT_TRUE(brand.has_value());
    EXPECT_FALSE(brand->empty());
}

}  // namespace
}  // namespace zt::platform
