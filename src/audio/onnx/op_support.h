#pragma once
// Helpers shared by the operator files.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/onnx/graph.h"
#include "audio/onnx/ops.h"
#include "common/error.h"

namespace zt::onnx::detail {

// Attribute access that rejects any attribute the operator does not know.
class Attrs {
public:
    explicit Attrs(const Node& node) : node_(node) {}
    Result<> allow(std::initializer_list<std::pair<std::string_view, Attribute::Kind>> known) const;
    const Attribute* find(std::string_view name) const;
    int64_t integer(std::string_view name, int64_t fallback) const;
    float real(std::string_view name, float fallback) const;
    std::string text(std::string_view name, std::string fallback) const;
    std::vector<int64_t> integers(std::string_view name, std::vector<int64_t> fallback = {}) const;

private:
    const Node& node_;
};

// An axis in [-rank, rank) made non-negative, or an error naming it.
Result<int64_t> normalize_axis(int64_t axis, int64_t rank, std::string_view what);

// The int64 values of a constant input ("shape", "axes"...), or an error when the
// input is computed at run time.
Result<std::vector<int64_t>> constant_ints(const Value* v, std::string_view what);

Result<> expect_float(const Value* v, std::string_view what);
// Checks the input count and that every input is float32; the first `required` must be
// present, later ones may be omitted.
Result<> expect_float_inputs(std::span<const Value* const> in, size_t required, size_t max);

// Copies a tensor view (any strides) into another one; dimensions that are
// contiguous in both are merged once, at construction.
class StridedCopy {
public:
    StridedCopy() = default;
    StridedCopy(const Shape& shape, std::vector<int64_t> src_strides, std::vector<int64_t> dst_strides);
    void run(const float* src, float* dst) const;

private:
    Shape shape_;
    std::vector<int64_t> src_strides_, dst_strides_;
};

// Numpy-style broadcast of two shapes, or nothing when they do not broadcast.
Result<Shape> broadcast_shapes(const Shape& a, const Shape& b);
// Strides to read `shape` as if it had the (broadcast) shape `to`: 0 on repeated dims.
std::vector<int64_t> broadcast_strides(const Shape& shape, const Shape& to);

PreparedOp prepare_elementwise_binary(std::string_view op, const Shape& a, const Shape& b, const Shape& out);

// Per-family entry points, called by prepare_op.
Result<PreparedOp> prepare_binary(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_unary(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_reshape(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_flatten(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_squeeze(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_unsqueeze(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_identity(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_transpose(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_slice(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_concat(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_split(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_gather(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_reduce_sum(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_matmul(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_gemm(const Node& node, std::span<const Value* const> in);
Result<PreparedOp> prepare_conv(const Node& node, std::span<const Value* const> in);

}  // namespace zt::onnx::detail
