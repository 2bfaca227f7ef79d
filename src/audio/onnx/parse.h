#pragma once
#include <cstddef>
#include <span>

#include "audio/onnx/graph.h"
#include "common/error.h"

namespace zt::onnx {

inline constexpr int64_t kMinOpset = 13;
inline constexpr int64_t kMaxOpset = 17;

// Decodes a serialised ModelProto into a Graph. Checks the opset range and the
// element types; operators are checked later, by the optimiser.
Result<Graph> parse_graph(std::span<const std::byte> bytes);

}  // namespace zt::onnx
