// The config.toml reader on any text: never crashes, and whatever it accepts the
// writer can write and the reader reads back as the same configuration.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/config_toml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const zt::AppConfig defaults;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = zt::parse_config_toml(text, defaults);
    if (!config) return 0;
    auto written = zt::serialize_config_toml(*config);
    if (!written) return 0;  // values the writer refuses (text that is not UTF-8) are reported, not written
    auto again = zt::parse_config_toml(*written, defaults);
    if (!again) std::abort();
    // NaN is written as nan and read back as NaN, which never compares equal.
    if (std::isnan(again->ai_denoise_strength) && std::isnan(config->ai_denoise_strength)) {
        again->ai_denoise_strength = config->ai_denoise_strength = 0;
    }
    if (!(*again == *config)) std::abort();
    return 0;
}
