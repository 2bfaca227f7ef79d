/*
 * Runs models under onnxruntime in one node process. run_reference writes a JSON manifest of
 * models, input files and output folders into the scratch folder, and starts the runner script
 * through run_command with shell-quoted arguments. It then reads one JSON line per run from stdout
 * and loads each named output from out_dir/name.f32. onnx_reference_dir picks the install folder
 * from environment variables, and read_f32/write_f32 exchange tensors as raw float32 files.
 */
#include "onnx_reference.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zt::test {

std::filesystem::path onnx_reference_dir() {
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        // Unset and empty variables are treated alike, so an empty value falls through to the next
        // choice.
        return v && *v ? v : "";
    };
    if (auto dir = env("ZT_ONNX_REFERENCE_DIR"); !dir.empty()) return dir;
    std::filesystem::path cache;
    if (auto c = env("ZT_CACHE_DIR"); !c.empty()) {
        cache = c;
    } else if (auto x = env("XDG_CACHE_HOME"); !x.empty()) {
        cache = std::filesystem::path(x) / "zorvik-tavolin";
    } else {
        // Without HOME this gives a relative path starting at ".cache".
        cache = std::filesystem::path(env("HOME")) / ".cache" / "zorvik-tavolin";
    }
    return cache / "onnx-reference";
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            // Each single quote closes the quoted string, adds an escaped quote and reopens it:
            // it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

Result<std::string> run_command(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return fail(fmt::format("cannot start: {}", command));
    std::string out;
    // Output is read to EOF before pclose waits, so the child never stalls on a full pipe.
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    const int status = ::pclose(pipe);
    if (status != 0) {
        // Reports the exit code when the command exited normally; otherwise it reports the raw
        // wait status.
        return fail(
            fmt::format("'{}' exited with status {}", command, WIFEXITED(status) ? WEXITSTATUS(status) : status));
    }
    return out;
}

std::vector<float> read_f32(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Trailing bytes that do not fill a whole float are dropped: 10 bytes give 2 floats.
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

void write_f32(const std::filesystem::path& p, std::span<const float> data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size_bytes()));
}

Result<std::vector<RefResult>> run_reference(const std::vector<RefRun>& runs, const std::filesystem::path& scratch) {
    const auto dir = onnx_reference_dir();
    if (!std::filesystem::exists(dir / "node_modules" / "onnxruntime-node")) {
        return fail(
            fmt::format("onnxruntime-node is not installed in {}; run scripts/fetch-onnx-reference.sh", dir.string()));
    }
    nlohmann::json manifest;
    manifest["runs"] = nlohmann::json::array();
    for (const auto& r : runs) {
        nlohmann::json run{{"model", r.model.string()}, {"out_dir", r.out_dir.string()}, {"repeat", r.repeat}};
        run["inputs"] = nlohmann::json::array();
        for (const auto& i : r.inputs)
            run["inputs"].push_back({{"name", i.name}, {"shape", i.shape}, {"file", i.file.string()}});
        manifest["runs"].push_back(std::move(run));
        // Each run's output folder is created before node starts, so the runner has somewhere to
        // write.
        std::filesystem::create_directories(r.out_dir);
    }
    const auto manifest_path = scratch / "reference-manifest.json";
    std::ofstream(manifest_path) << manifest.dump();
    auto out = run_command(fmt::format("node {} {} {}", shell_quote(ZT_ONNX_REFERENCE_RUNNER),
                                       shell_quote(dir.string()), shell_quote(manifest_path.string())));
    if (!out) return std::unexpected(out.error());
    std::vector<RefResult> results;
    std::istringstream lines(*out);
    std::string line;
    // Result lines are matched to runs by position; lines beyond runs.size() are ignored.
    for (size_t k = 0; k < runs.size(); ++k) {
        if (!std::getline(lines, line)) return fail("onnxruntime printed fewer results than runs");
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) return fail(fmt::format("unreadable result line: {}", line));
        RefResult r;
        // ms_per_run stays empty unless the line carries a number for it.
        if (j["ms_per_run"].is_number()) r.ms_per_run = j["ms_per_run"].get<double>();
        for (const auto& o : j["outputs"]) {
            RefOutput ro;
            ro.name = o["name"].get<std::string>();
            ro.shape = o["shape"].get<std::vector<int64_t>>();
            ro.data = read_f32(runs[k].out_dir / (ro.name + ".f32"));
            r.outputs.push_back(std::move(ro));
        }
        results.push_back(std::move(r));
    }
    return results;
}

}  // namespace zt::test
