#pragma once
// A compiled, immutable model: kernels bound to places in a flat buffer. Every
// run happens in a RunState of its own, so streams share one Plan without a lock.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/onnx/ops.h"
#include "audio/onnx/shape.h"
#include "common/error.h"

namespace zt::onnx {

struct TensorInfo {
    std::string name;
    Shape shape;
};

// The buffer one run works in; allocated once, reused by every run.
class RunState {
public:
    RunState() = default;

private:
    friend class Plan;
    std::vector<float> arena_;
};

class Plan {
public:
    struct Parts {
        std::vector<TensorInfo> inputs, outputs;
        std::vector<size_t> input_offsets;
        std::vector<Operand> output_places;
        std::vector<Kernel> kernels;
        size_t arena_size = 0;
        std::vector<std::shared_ptr<const std::vector<float>>> constants;  // what the kernels point into
    };
    explicit Plan(Parts parts) : p_(std::move(parts)) {}

    const std::vector<TensorInfo>& inputs() const { return p_.inputs; }
    const std::vector<TensorInfo>& outputs() const { return p_.outputs; }
    size_t kernel_count() const { return p_.kernels.size(); }

    RunState new_state() const;
    // Copies the inputs (in the graph's order, each exactly its shape's size) into
    // the state and runs every kernel. Allocates nothing.
    Result<> run(RunState& state, std::span<const std::span<const float>> inputs) const;
    // Output i of the last run in this state.
    std::span<const float> output(const RunState& state, size_t i) const;

private:
    Parts p_;
};

}  // namespace zt::onnx
