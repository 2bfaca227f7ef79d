/*
 * Maps operator names to prepare functions and dispatches a node to its function after checking
 * that every present input has a shape. Constant counts as supported but has no entry here, since
 * optimize folds it directly.
 */
#include "audio/onnx/ops.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "audio/onnx/op_support.h"

namespace zt::onnx {
namespace {

using Prepare = Result<PreparedOp> (*)(const Node&, std::span<const Value* const>);

// Several names share one prepare function, which branches on node.op to pick the operation.
constexpr std::array<std::pair<std::string_view, Prepare>, 24> kOps{{
    {"Add", detail::prepare_binary},
    {"Sub", detail::prepare_binary},
    {"Mul", detail::prepare_binary},
    {"Div", detail::prepare_binary},
    {"Pow", detail::prepare_binary},
    {"Relu", detail::prepare_unary},
    {"Sigmoid", detail::prepare_unary},
    {"Tanh", detail::prepare_unary},
    {"Sqrt", detail::prepare_unary},
    {"Log", detail::prepare_unary},
    {"Reshape", detail::prepare_reshape},
    {"Flatten", detail::prepare_flatten},
    {"Squeeze", detail::prepare_squeeze},
    {"Unsqueeze", detail::prepare_unsqueeze},
    {"Identity", detail::prepare_identity},
    {"Transpose", detail::prepare_transpose},
    {"Slice", detail::prepare_slice},
    {"Concat", detail::prepare_concat},
    {"Split", detail::prepare_split},
    {"Gather", detail::prepare_gather},
    {"ReduceSum", detail::prepare_reduce_sum},
    {"MatMul", detail::prepare_matmul},
    {"Gemm", detail::prepare_gemm},
    {"Conv", detail::prepare_conv},
}};

// Linear search; nullptr means the name is unknown.
Prepare find_op(std::string_view op) {
    for (const auto& [name, fn] : kOps) {
        if (name == op) return fn;
    }
    return nullptr;
}

}  // namespace

// Constant passes this check even though prepare_op would reject it; optimize handles it first.
bool is_supported_op(std::string_view op) { return find_op(op) != nullptr || op == "Constant"; }

Result<PreparedOp> prepare_op(const Node& node, std::span<const Value* const> inputs) {
    const Prepare fn = find_op(node.op);
    if (!fn) return fail(fmt::format("unsupported operator '{}'", node.op));
    for (const Value* v : inputs) {
        // After this check, prepare functions can dereference the shape of any present input.
        if (v && !v->shape) return fail(fmt::format("input '{}' has no known shape", v->name));
    }
    return fn(node, inputs);
}

}  // namespace zt::onnx
