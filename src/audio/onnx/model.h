#pragma once
// Loading an ONNX model in the four steps the caller reports separately: parse,
// declare the input shapes, optimise for them, compile a runnable plan.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/onnx/graph.h"
#include "audio/onnx/ops.h"
#include "audio/onnx/plan.h"
#include "common/error.h"

namespace zt::onnx {

class Model {
public:
    static Result<Model> parse(std::span<const std::byte> bytes);

    size_t input_count() const { return graph_.inputs.size(); }
    const std::string& input_name(size_t i) const { return graph_.values[graph_.inputs[i]].name; }

    // Fixes input `index` to float32 of `shape`; the shape must agree with the one
    // the model declares (symbolic dimensions accept any size).
    Result<> set_input_fact(size_t index, Shape shape);
    // Infers every shape, folds constant sub-graphs, drops unused nodes. An
    // unsupported operator or attribute fails here, naming it.
    Result<> optimize();
    // Plans the buffer and binds a kernel to each remaining node.
    Result<std::shared_ptr<const Plan>> compile() const;

private:
    struct Step {
        size_t node;
        PreparedOp op;
    };
    Graph parsed_, graph_;
    std::vector<std::optional<Shape>> facts_;
    std::vector<Step> steps_;
    bool optimized_ = false;
};

// Parse, declare every input in order, optimise and compile, for callers that
// do not need the steps apart (tests, benchmarks).
Result<std::shared_ptr<const Plan>> load_plan(std::span<const std::byte> bytes, const std::vector<Shape>& input_shapes);

}  // namespace zt::onnx
