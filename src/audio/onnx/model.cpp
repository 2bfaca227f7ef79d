/*
 * Turns a serialized ONNX graph into a runnable Plan in four ordered calls: parse, set_input_fact,
 * optimize, compile. Model keeps the parsed graph untouched in parsed_ and works on a copy in
 * graph_, so optimize always restarts from the parsed graph with the current facts. optimize fixes
 * every input shape, walks the nodes in file order, and folds nodes whose inputs are all constant
 * by running their kernel once. The remaining nodes are kept as Steps, pruned to those an output
 * depends on. compile then gives every run-time tensor an offset in one arena and binds each
 * Step's kernel to those offsets.
 */
#include "audio/onnx/model.h"

#include <fmt/format.h>

#include <algorithm>

#include "audio/onnx/parse.h"

namespace zt::onnx {
namespace {

std::string node_label(const Node& n) { return fmt::format("node '{}' ({})", n.name, n.op); }

// The Constant operator becomes a folded value at once.
Result<Value> constant_value(const Node& node) {
    // A Constant node must carry exactly one attribute; two value attributes, or none, are
    // rejected here.
    if (node.attributes.size() != 1) return fail("Constant needs exactly one value attribute");
    const Attribute& a = node.attributes[0];
    Value v;
    if (a.name == "value" && a.kind == Attribute::Kind::Tensor) {
        v = a.tensor;
    } else if (a.name == "value_float" && a.kind == Attribute::Kind::Float) {
        // value_float becomes a rank-0 tensor: an empty shape holding one element.
        v.floats = std::make_shared<const std::vector<float>>(1, a.f);
        v.shape = Shape{};
    } else if (a.name == "value_floats" && a.kind == Attribute::Kind::Floats) {
        v.floats = std::make_shared<const std::vector<float>>(a.floats);
        // value_floats becomes a 1-D tensor of its own length, e.g. three floats give shape [3].
        v.shape = Shape{static_cast<int64_t>(a.floats.size())};
    } else if (a.name == "value_int" && a.kind == Attribute::Kind::Int) {
        // Integer constants are marked Int64 explicitly; later, operators read them as shape-like
        // data through ints, not floats.
        v.dtype = DType::Int64;
        v.ints = std::make_shared<const std::vector<int64_t>>(1, a.i);
        v.shape = Shape{};
    } else if (a.name == "value_ints" && a.kind == Attribute::Kind::Ints) {
        v.dtype = DType::Int64;
        v.ints = std::make_shared<const std::vector<int64_t>>(a.ints);
        v.shape = Shape{static_cast<int64_t>(a.ints.size())};
    } else {
        return fail(fmt::format("unsupported attribute '{}'", a.name));
    }
    return v;
}

// Allows rank 0 (an empty shape passes the dimension test) but rejects any zero or negative
// dimension and any shape above kMaxElements elements.
Result<> check_shape(const Shape& s, const std::string& name) {
    if (s.size() > kMaxRank)
        return fail(fmt::format("'{}' has rank {}, at most {} is supported", name, s.size(), kMaxRank));
    if (std::ranges::any_of(s, [](int64_t d) { return d <= 0; })) {
        return fail(fmt::format("'{}' would be empty, shape {}", name, format_shape(s)));
    }
    if (element_count(s) > kMaxElements) return fail(fmt::format("'{}' is too large, shape {}", name, format_shape(s)));
    return {};
}

}  // namespace

Result<Model> Model::parse(std::span<const std::byte> bytes) {
    auto g = parse_graph(bytes);
    if (!g) return std::unexpected(std::move(g.error()));
    Model m;
    // parsed_ stays unmodified from here on; optimize copies it back into graph_ on each run.
    m.parsed_ = std::move(*g);
    m.graph_ = m.parsed_;
    // One empty fact per input; an input left without a fact falls back to its declared dimensions
    // in optimize.
    m.facts_.resize(m.graph_.inputs.size());
    return m;
}

Result<> Model::set_input_fact(size_t index, Shape shape) {
    if (index >= graph_.inputs.size())
        return fail(fmt::format("the model has {} inputs, no input {}", graph_.inputs.size(), index));
    const auto& declared = graph_.declared_input_dims[index];
    const auto& name = input_name(index);
    bool fits = declared.size() == shape.size();
    // A declared dimension without a value is symbolic and accepts any size; a fixed one must
    // match exactly. Example: declared [?,80] accepts [4,80] but rejects [4,64] and [80].
    for (size_t d = 0; fits && d < shape.size(); ++d) fits = !declared[d] || *declared[d] == shape[d];
    if (!fits) {
        std::vector<std::string> dims;
        for (const auto& d : declared) dims.push_back(d ? std::to_string(*d) : "?");
        return fail(
            fmt::format("input '{}' is declared as [{}], not {}", name, fmt::join(dims, ","), format_shape(shape)));
    }
    if (auto ok = check_shape(shape, name); !ok) return ok;
    facts_[index] = std::move(shape);
    // A new fact invalidates earlier shape inference, so compile refuses until optimize runs
    // again.
    optimized_ = false;
    return {};
}

Result<> Model::optimize() {
    // Start from the graph as parsed, so optimize can run again after a new fact.
    graph_ = parsed_;
    for (size_t i = 0; i < graph_.inputs.size(); ++i) {
        auto& v = graph_.values[graph_.inputs[i]];
        // A fact overrides the declared dimensions; otherwise every declared dimension must be
        // concrete.
        if (facts_[i]) {
            v.shape = facts_[i];
            continue;
        }
        Shape s;
        for (const auto& d : graph_.declared_input_dims[i]) {
            if (!d) return fail(fmt::format("input '{}' has a symbolic shape and no declared fact", v.name));
            s.push_back(*d);
        }
        if (auto ok = check_shape(s, v.name); !ok) return ok;
        v.shape = std::move(s);
    }

    std::vector<Step> steps;
    for (size_t ni = 0; ni < graph_.nodes.size(); ++ni) {
        const Node& node = graph_.nodes[ni];
        // Constant nodes are resolved before the supported-operator check and never become steps.
        if (node.op == "Constant") {
            auto v = constant_value(node);
            if (!v) return std::unexpected(std::move(v.error()).context(node_label(node)));
            if (node.outputs.size() != 1 || node.outputs[0] == kNoValue)
                return fail(fmt::format("{}: needs one output", node_label(node)));
            auto& out = graph_.values[node.outputs[0]];
            // Keeps the output's graph name while replacing its contents with the constant.
            auto name = std::move(out.name);
            out = std::move(*v);
            out.name = std::move(name);
            continue;
        }
        if (!is_supported_op(node.op))
            return fail(fmt::format("unsupported operator '{}' in {}", node.op, node_label(node)));
        std::vector<const Value*> inputs;
        for (int id : node.inputs) {
            // Omitted optional inputs reach prepare_op as nullptr.
            if (id == kNoValue) {
                inputs.push_back(nullptr);
                continue;
            }
            const Value& v = graph_.values[id];
            // A shape doubles as a "has been produced" mark, so nodes must appear in an order
            // where producers come before consumers.
            if (!v.shape)
                return fail(fmt::format("{}: uses '{}' before any node produces it", node_label(node), v.name));
            inputs.push_back(&v);
        }
        auto prepared = prepare_op(node, inputs);
        if (!prepared) return std::unexpected(std::move(prepared.error()).context(node_label(node)));
        if (prepared->output_shapes.size() != node.outputs.size()) {
            return fail(fmt::format("{}: has {} outputs, the operator makes {}", node_label(node), node.outputs.size(),
                                    prepared->output_shapes.size()));
        }
        for (size_t o = 0; o < node.outputs.size(); ++o) {
            if (node.outputs[o] == kNoValue) continue;
            Value& out = graph_.values[node.outputs[o]];
            // An output that already has a shape was written by an earlier node; each value may be
            // produced only once.
            if (out.shape) return fail(fmt::format("{}: '{}' is produced twice", node_label(node), out.name));
            if (auto ok = check_shape(prepared->output_shapes[o], out.name); !ok)
                return std::unexpected(std::move(ok.error()).context(node_label(node)));
            out.shape = prepared->output_shapes[o];
            // Every operator output is float32, whatever its inputs.
            out.dtype = DType::Float;
        }

        // Omitted inputs count as constant, so a node whose present inputs are all constants is
        // folded now and never runs in the plan.
        const bool all_constant = std::ranges::all_of(inputs, [](const Value* v) { return !v || v->is_constant(); });
        if (!all_constant) {
            steps.push_back(Step{ni, std::move(*prepared)});
            continue;
        }
        // Fold: run the kernel once now on the constants.
        if (prepared->aliases_input) {
            if (node.outputs[0] == kNoValue) continue;
            const auto& whole = inputs[0]->floats;
            if (prepared->alias_offset == 0) {
                graph_.values[node.outputs[0]].floats = whole;
            } else {
                const auto from = whole->begin() + static_cast<std::ptrdiff_t>(prepared->alias_offset);
                graph_.values[node.outputs[0]].floats =
                    std::make_shared<const std::vector<float>>(from, from + element_count(prepared->output_shapes[0]));
            }
            continue;
        }
        std::vector<Operand> operands;
        // Folded operands point straight at constant data, so the offsets are unused.
        for (const Value* v : inputs) operands.push_back(Operand{v && v->floats ? v->floats->data() : nullptr, 0});
        // Outputs are packed back to back, with scratch last, as build expects. Example: outputs
        // [2,3] and [4] get places 0 and 6, and scratch starts at 10.
        std::vector<size_t> places;
        size_t size = 0;
        for (const auto& s : prepared->output_shapes) {
            places.push_back(size);
            size += static_cast<size_t>(element_count(s));
        }
        if (prepared->scratch > 0) {
            places.push_back(size);
            size += prepared->scratch;
        }
        std::vector<float> scratch(size);
        // The temporary vector stands in for the arena for this single run.
        prepared->build(operands, places)(scratch.data());
        // Each output's slice is copied out into its own shared vector before the temporary buffer
        // is freed.
        for (size_t o = 0; o < node.outputs.size(); ++o) {
            if (node.outputs[o] == kNoValue) continue;
            const auto n = static_cast<size_t>(element_count(prepared->output_shapes[o]));
            graph_.values[node.outputs[o]].floats = std::make_shared<const std::vector<float>>(
                scratch.begin() + places[o], scratch.begin() + places[o] + n);
        }
    }
    for (int id : graph_.outputs) {
        // A graph output must have been produced and be float32; an output that is an integer
        // constant fails here.
        if (!graph_.values[id].shape) return fail(fmt::format("output '{}' is never produced", graph_.values[id].name));
        if (graph_.values[id].dtype != DType::Float)
            return fail(fmt::format("output '{}' is not float32", graph_.values[id].name));
    }

    // Keep only the steps an output depends on.
    std::vector<bool> needed(graph_.values.size(), false);
    for (int id : graph_.outputs) needed[id] = true;
    std::vector<Step> kept;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const Node& node = graph_.nodes[it->node];
        // A step is dropped when none of its outputs is needed; folded nodes never appear here.
        if (std::ranges::none_of(node.outputs, [&](int id) { return id != kNoValue && needed[id]; })) continue;
        for (int id : node.inputs) {
            if (id != kNoValue) needed[id] = true;
        }
        kept.push_back(std::move(*it));
    }
    // Restores execution order after the reverse walk.
    std::ranges::reverse(kept);
    steps_ = std::move(kept);
    optimized_ = true;
    return {};
}

Result<std::shared_ptr<const Plan>> Model::compile() const {
    // optimized_ is false after parse and after every set_input_fact until optimize succeeds.
    if (!optimized_) return fail("the model has not been optimised for its input shapes");
    Plan::Parts parts;
    // An entry holds the arena place of a value computed at run time; values with no entry are
    // constants.
    std::vector<std::optional<Operand>> place(graph_.values.size());
    size_t arena = 0;
    auto reserve = [&](int id) {
        const size_t at = arena;
        // Keep each tensor 64-byte aligned relative to the buffer start.
        arena += (static_cast<size_t>(element_count(*graph_.values[id].shape)) + 15) / 16 * 16;
        place[id] = Operand{nullptr, at};
        return at;
    };
    // A constant's shared_ptr is stored in the plan so the raw pointer in the Operand outlives
    // this Model.
    auto operand_of = [&](int id) -> Operand {
        if (place[id]) return *place[id];
        const Value& v = graph_.values[id];
        parts.constants.push_back(v.floats);
        return Operand{v.floats->data(), 0};
    };
    // Inputs are reserved first and in order, so input 0 sits at offset 0.
    for (int id : graph_.inputs) {
        const Value& v = graph_.values[id];
        parts.inputs.push_back(TensorInfo{v.name, *v.shape});
        parts.input_offsets.push_back(reserve(id));
    }
    for (const Step& step : steps_) {
        const Node& node = graph_.nodes[step.node];
        std::vector<Operand> inputs;
        for (int id : node.inputs) {
            if (id == kNoValue) {
                inputs.push_back(Operand{});
                continue;
            }
            const Value& v = graph_.values[id];
            if (v.ints) {
                inputs.push_back(Operand{});  // shape-like inputs were read at load time
                continue;
            }
            inputs.push_back(operand_of(id));
        }
        // No kernel runs for an alias: the output shares input 0's place, shifted by alias_offset,
        // in either a constant pointer or the arena offset.
        if (step.op.aliases_input) {
            Operand at = inputs[0];
            if (at.constant) {
                at.constant += step.op.alias_offset;
            } else {
                at.offset += step.op.alias_offset;
            }
            place[node.outputs[0]] = at;
            continue;
        }
        std::vector<size_t> outputs;
        for (int id : node.outputs) {
            if (id != kNoValue) {
                outputs.push_back(reserve(id));
                continue;
            }
            // An output nobody reads still needs somewhere to go.
            outputs.push_back(arena);
            // outputs.size() - 1 is the index of the output just pushed, so its size comes from
            // that output's inferred shape.
            arena += (static_cast<size_t>(element_count(step.op.output_shapes[outputs.size() - 1])) + 15) / 16 * 16;
        }
        if (step.op.scratch > 0) {
            // Scratch follows the output places, which is where build looks for it.
            outputs.push_back(arena);
            arena += (step.op.scratch + 15) / 16 * 16;
        }
        parts.kernels.push_back(step.op.build(std::move(inputs), std::move(outputs)));
    }
    for (int id : graph_.outputs) {
        const Value& v = graph_.values[id];
        parts.outputs.push_back(TensorInfo{v.name, *v.shape});
        // operand_of resolves outputs that are folded constants or aliases as well as arena
        // tensors.
        parts.output_places.push_back(operand_of(id));
    }
    parts.arena_size = arena;
    return std::make_shared<const Plan>(std::move(parts));
}

// input_shapes[i] becomes the fact for input i; inputs beyond the list keep their declared
// dimensions, and a list longer than the model's inputs fails in set_input_fact. Each error is
// tagged with the stage that failed.
Result<std::shared_ptr<const Plan>> load_plan(std::span<const std::byte> bytes,
                                              const std::vector<Shape>& input_shapes) {
    auto model = Model::parse(bytes);
    if (!model) return std::unexpected(std::move(model.error()).context("parse"));
    for (size_t i = 0; i < input_shapes.size(); ++i) {
        if (auto ok = model->set_input_fact(i, input_shapes[i]); !ok)
            return std::unexpected(std::move(ok.error()).context("set input fact"));
    }
    if (auto ok = model->optimize(); !ok) return std::unexpected(std::move(ok.error()).context("optimize"));
    auto plan = model->compile();
    if (!plan) return std::unexpected(std::move(plan.error()).context("compile"));
    return plan;
}

}  // namespace zt::onnx
