#pragma once
// Tensor shapes of the interpreter: every dimension is a fixed, known size.
#include <cstdint>
#include <string>
#include <vector>

namespace zt::onnx {

using Shape = std::vector<int64_t>;

// Kernels walk tensors with fixed-size index arrays; the optimiser rejects higher ranks.
inline constexpr size_t kMaxRank = 8;

// The most elements one tensor may hold (1 GiB of floats): a model file may claim
// any size, and the products of its dimensions must stay far from overflowing.
inline constexpr int64_t kMaxElements = int64_t{1} << 28;

// The product of the dimensions; INT64_MAX when it does not fit.
int64_t element_count(const Shape& shape);
// Row-major strides in elements.
std::vector<int64_t> contiguous_strides(const Shape& shape);
// "[1,1,161,2]"
std::string format_shape(const Shape& shape);

}  // namespace zt::onnx
