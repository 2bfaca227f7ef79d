#pragma once
// A cheap walk over a whisper model file before handing it to whisper.cpp, which
// takes a file cut short after its header, or inside its last tensor, for a model.
#include <filesystem>

#include "common/error.h"

namespace zt {

// Checks the legacy ggml layout: magic, hyper-parameters, mel filters, vocabulary,
// then tensors that each fit completely, at least one, ending exactly at the end.
Result<> check_model_file(const std::filesystem::path& path);

}  // namespace zt
