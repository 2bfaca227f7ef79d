/*
 * Executes a compiled plan inside a RunState's flat float arena. new_state sizes the arena to
 * arena_size; run copies each input to its offset, then calls every kernel in order with the
 * arena's base pointer; output reads a place relative to that same base, so it reflects the last
 * run in that state.
 */
#include "audio/onnx/plan.h"

#include <fmt/format.h>

#include <algorithm>

namespace zt::onnx {

RunState Plan::new_state() const {
    RunState s;
    s.arena_.assign(p_.arena_size, 0.0f);
    return s;
}

Result<> Plan::run(RunState& state, std::span<const std::span<const float>> inputs) const {
    if (inputs.size() != p_.inputs.size())
        return fail(fmt::format("the model takes {} inputs, got {}", p_.inputs.size(), inputs.size()));
    // The arena size is the only sign of which plan made the state.
    if (state.arena_.size() != p_.arena_size) return fail("the run state belongs to another model");
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto want = static_cast<size_t>(element_count(p_.inputs[i].shape));
        if (inputs[i].size() != want) {
            return fail(fmt::format("input '{}' needs {} values, got {}", p_.inputs[i].name, want, inputs[i].size()));
        }
        std::ranges::copy(inputs[i], state.arena_.begin() + static_cast<std::ptrdiff_t>(p_.input_offsets[i]));
    }
    float* arena = state.arena_.data();
    // Kernels run in the order stored; each reads and writes only through the base pointer.
    for (const auto& k : p_.kernels) k(arena);
    return {};
}

std::span<const float> Plan::output(const RunState& state, size_t i) const {
    // at(i) throws for an index past the outputs before output_places is indexed.
    const auto n = static_cast<size_t>(element_count(p_.outputs.at(i).shape));
    return {p_.output_places[i].get(state.arena_.data()), n};
}

}  // namespace zt::onnx
