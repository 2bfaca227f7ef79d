#pragma once
// Runs models with onnxruntime (the pinned onnxruntime-node that
// scripts/fetch-onnx-reference.sh installs) so tests and benchmarks can compare.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace zt::test {

struct RefInput {
    std::string name;
    std::vector<int64_t> shape;
    std::filesystem::path file;  // raw float32
};

struct RefRun {
    std::filesystem::path model;
    std::vector<RefInput> inputs;
    std::filesystem::path out_dir;
    int repeat = 0;  // > 0: time this many runs after a warm-up run
};

struct RefOutput {
    std::string name;
    std::vector<int64_t> shape;
    std::vector<float> data;
};

struct RefResult {
    std::vector<RefOutput> outputs;
    std::optional<double> ms_per_run;
};

// The folder holding node_modules/onnxruntime-node: $ZT_ONNX_REFERENCE_DIR, else
// ${ZT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-tavolin}/onnx-reference.
std::filesystem::path onnx_reference_dir();

// Runs every model in one node process; `scratch` receives the manifest.
Result<std::vector<RefResult>> run_reference(const std::vector<RefRun>& runs, const std::filesystem::path& scratch);

// Runs a command through the shell; its standard output, or an error naming the exit status.
Result<std::string> run_command(const std::string& command);
std::string shell_quote(const std::string& s);

std::vector<float> read_f32(const std::filesystem::path& p);
void write_f32(const std::filesystem::path& p, std::span<const float> data);

}  // namespace zt::test
