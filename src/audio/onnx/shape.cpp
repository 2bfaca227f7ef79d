/*
 * Helpers for row-major shapes: element count, strides and display text.
 */
#include "audio/onnx/shape.h"

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zt::onnx {

int64_t element_count(const Shape& shape) {
    int64_t n = 1;
    for (auto d : shape) {
        // Saturates: dims [2^40, 2^40] give INT64_MAX.
        if (__builtin_mul_overflow(n, d, &n)) return std::numeric_limits<int64_t>::max();
    }
    return n;
}

std::vector<int64_t> contiguous_strides(const Shape& shape) {
    std::vector<int64_t> strides(shape.size(), 1);
    // Walks from the last axis: [2,3,4] gives strides [12,4,1].
    for (size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
    return strides;
}

std::string format_shape(const Shape& shape) { return fmt::format("[{}]", fmt::join(shape, ",")); }

}  // namespace zt::onnx
