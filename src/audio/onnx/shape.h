#pragma once
// Tensor shapes of the interpreter: every dimension is a fixed, known size.
#include <cstdint>
#include <string>
#include <vector>

namespace zt::onnx {

using Shape = std::vector<int64_t>;

// Kernels walk tensors with fixed-size index arrays; the optimiser rejects higher ranks.
inline constexpr size_t kMaxRank = 8;

int64_t element_count(const Shape& shape);
// Row-major strides in elements.
std::vector<int64_t> contiguous_strides(const Shape& shape);
// "[1,1,161,2]"
std::string format_shape(const Shape& shape);

}  // namespace zt::onnx
