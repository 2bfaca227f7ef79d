#pragma once
// Operators: each one checks its node at load time, infers its output shapes and
// builds a kernel bound to fixed buffer places. Kernels do not allocate.
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "audio/onnx/graph.h"
#include "common/error.h"

namespace zt::onnx {

// Runs one node over the execution state's buffer.
using Kernel = std::function<void(float* arena)>;

// Where a kernel finds an input: a constant of the plan or a place in the arena.
struct Operand {
    const float* constant = nullptr;
    size_t offset = 0;
    const float* get(const float* arena) const { return constant ? constant : arena + offset; }
};

struct PreparedOp {
    std::vector<Shape> output_shapes;
    // Reshape and its kin: output 0 is input 0's data under a new shape, no kernel runs.
    bool aliases_input = false;
    // With aliases_input: where output 0 starts inside input 0 (a contiguous Slice).
    size_t alias_offset = 0;
    // Working room a kernel needs inside the run state; its place follows the
    // output places in `outputs` passed to build.
    size_t scratch = 0;
    std::function<Kernel(std::vector<Operand> inputs, std::vector<size_t> outputs)> build;
};

// inputs[i] is nullptr for an omitted optional input. Fails with the operator's name
// for an operator, attribute or input this interpreter does not support.
Result<PreparedOp> prepare_op(const Node& node, std::span<const Value* const> inputs);

bool is_supported_op(std::string_view op);

}  // namespace zt::onnx
