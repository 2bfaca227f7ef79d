/*
 * Decodes a serialised ONNX ModelProto into the interpreter's Graph. parse_graph checks the size
 * and the opset, then fills a Builder in a fixed order: initializers become constant Values
 * through decode_tensor, then graph inputs, then nodes with their attributes, then outputs looked
 * up by name. Every value is created through Builder::value_id, so each name maps to one index
 * shared by graph.values and by_name, and nodes refer to values only by those indices. Each
 * failure returns early, with context naming the initializer, node or attribute added to the inner
 * error.
 */
#include "audio/onnx/parse.h"

#include <fmt/format.h>
#include <onnx/onnx_pb.h>

#include <cstring>
#include <limits>

namespace zt::onnx {
namespace {

using ::onnx::AttributeProto;
using ::onnx::TensorProto;

// Copies the raw bytes as they stand, in host byte order; a trailing partial element is dropped by
// the division (10 bytes read as float give 2 values), and the caller's count check then rejects
// the mismatch.
template <typename T>
std::vector<T> from_raw(const std::string& raw) {
    std::vector<T> out(raw.size() / sizeof(T));
    // An empty vector's data() may be null, which memcpy must not see even for no bytes.
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * sizeof(T));
    return out;
}

// Takes raw_data when the tensor has it, else the typed repeated field; float32 and float64 end up
// as floats, int32 and int64 as ints with dtype Int64. The float branches leave dtype at its
// default.
Result<Value> decode_tensor(const TensorProto& t) {
    Value v;
    v.name = t.name();
    // External data is never loaded, so such a tensor fails before its shape is read.
    if (t.data_location() == TensorProto::EXTERNAL)
        return fail(fmt::format("tensor '{}' keeps its data outside the model", t.name()));
    // A scalar has no dims, so its shape is empty and element_count gives 1, the empty product.
    Shape shape(t.dims().begin(), t.dims().end());
    // On overflow element_count returns INT64_MAX, which no decoded vector can match, so the size
    // check below fails.
    const auto count = static_cast<size_t>(element_count(shape));
    switch (t.data_type()) {
        case TensorProto::FLOAT: {
            auto data = t.has_raw_data() ? from_raw<float>(t.raw_data())
                                         : std::vector<float>(t.float_data().begin(), t.float_data().end());
            // Both sources must give exactly the shape's count: dims [2,3] need 6 values.
            if (data.size() != count)
                return fail(fmt::format("tensor '{}' holds {} values for shape {}", t.name(), data.size(),
                                        format_shape(shape)));
            v.floats = std::make_shared<const std::vector<float>>(std::move(data));
            break;
        }
        case TensorProto::DOUBLE: {
            auto wide = t.has_raw_data() ? from_raw<double>(t.raw_data())
                                         : std::vector<double>(t.double_data().begin(), t.double_data().end());
            if (wide.size() != count)
                return fail(fmt::format("tensor '{}' holds {} values for shape {}", t.name(), wide.size(),
                                        format_shape(shape)));
            // Each double is narrowed to float as the vector is built from the range.
            v.floats = std::make_shared<const std::vector<float>>(wide.begin(), wide.end());
            break;
        }
        case TensorProto::INT64: {
            auto data = t.has_raw_data() ? from_raw<int64_t>(t.raw_data())
                                         : std::vector<int64_t>(t.int64_data().begin(), t.int64_data().end());
            if (data.size() != count)
                return fail(fmt::format("tensor '{}' holds {} values for shape {}", t.name(), data.size(),
                                        format_shape(shape)));
            v.dtype = DType::Int64;
            v.ints = std::make_shared<const std::vector<int64_t>>(std::move(data));
            break;
        }
        case TensorProto::INT32: {
            auto narrow = t.has_raw_data() ? from_raw<int32_t>(t.raw_data())
                                           : std::vector<int32_t>(t.int32_data().begin(), t.int32_data().end());
            if (narrow.size() != count)
                return fail(fmt::format("tensor '{}' holds {} values for shape {}", t.name(), narrow.size(),
                                        format_shape(shape)));
            // Widened to int64 so later code only ever sees one integer type.
            v.dtype = DType::Int64;
            v.ints = std::make_shared<const std::vector<int64_t>>(narrow.begin(), narrow.end());
            break;
        }
        // The message prints the numeric element-type code.
        default:
            return fail(
                fmt::format("tensor '{}' has element type {}, only float32, float64, int32 and int64 are supported",
                            t.name(), t.data_type()));
    }
    v.shape = std::move(shape);
    return v;
}

// Copies an attribute by its type. Only a tensor attribute can fail; unknown types become
// Kind::Other with just the name.
Result<Attribute> decode_attribute(const AttributeProto& a) {
    Attribute out;
    out.name = a.name();
    switch (a.type()) {
        case AttributeProto::INT:
            out.kind = Attribute::Kind::Int;
            out.i = a.i();
            break;
        case AttributeProto::FLOAT:
            out.kind = Attribute::Kind::Float;
            out.f = a.f();
            break;
        case AttributeProto::STRING:
            out.kind = Attribute::Kind::String;
            out.s = a.s();
            break;
        case AttributeProto::INTS:
            out.kind = Attribute::Kind::Ints;
            out.ints.assign(a.ints().begin(), a.ints().end());
            break;
        case AttributeProto::FLOATS:
            out.kind = Attribute::Kind::Floats;
            out.floats.assign(a.floats().begin(), a.floats().end());
            break;
        case AttributeProto::TENSOR: {
            auto t = decode_tensor(a.t());
            // parse_graph wraps this again with the node, so the error chain reads node,
            // attribute, tensor.
            if (!t) return std::unexpected(std::move(t.error()).context(fmt::format("attribute '{}'", a.name())));
            out.kind = Attribute::Kind::Tensor;
            out.tensor = std::move(*t);
            break;
        }
        default: out.kind = Attribute::Kind::Other; break;
    }
    return out;
}

class Builder {
public:
    Graph graph;

    // Returns the id already held for the name, or appends a blank Value with that name and
    // returns its index: the first new name gets 0, the next 1. A node output and a later node's
    // input with the same name thus share one id.
    int value_id(const std::string& name) {
        auto it = graph.by_name.find(name);
        if (it != graph.by_name.end()) return it->second;
        const int id = static_cast<int>(graph.values.size());
        Value v;
        v.name = name;
        graph.values.push_back(std::move(v));
        graph.by_name.emplace(name, id);
        return id;
    }
};

}  // namespace

Result<Graph> parse_graph(std::span<const std::byte> bytes) {
    // ParseFromArray takes an int length, so larger buffers are refused before the cast.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return fail("model is larger than 2 GB");
    ::onnx::ModelProto model;
    // An empty buffer is refused here since protobuf would accept it as a message with no fields.
    if (bytes.empty() || !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return fail(fmt::format("not a valid ONNX model ({} bytes could not be decoded)", bytes.size()));
    }
    if (!model.has_graph()) return fail("the model has no graph");

    // The last entry for the default domain wins; with none, opset stays -1, which is below
    // kMinOpset and fails the range check.
    int64_t opset = -1;
    for (const auto& o : model.opset_import()) {
        if (o.domain().empty() || o.domain() == "ai.onnx") opset = o.version();
    }
    if (opset < kMinOpset || opset > kMaxOpset) {
        return fail(
            fmt::format("unsupported opset version {} (versions {} to {} are supported)", opset, kMinOpset, kMaxOpset));
    }

    const auto& g = model.graph();
    Builder b;
    // Initializers go first so the input loop can recognise them as constants.
    for (const auto& init : g.initializer()) {
        auto t = decode_tensor(init);
        if (!t) return std::unexpected(std::move(t.error()).context("initializer"));
        // A repeated initializer name reuses the id, and the later tensor replaces the earlier
        // one.
        const int id = b.value_id(init.name());
        auto name = std::move(b.graph.values[id].name);
        b.graph.values[id] = std::move(*t);
        b.graph.values[id].name = std::move(name);
    }
    for (const auto& in : g.input()) {
        const int id = b.value_id(in.name());
        if (b.graph.values[id].is_constant()) continue;  // an initializer listed as input (older exporters)
        if (!in.type().has_tensor_type()) return fail(fmt::format("input '{}' is not a tensor", in.name()));
        const auto& tt = in.type().tensor_type();
        if (tt.elem_type() != TensorProto::FLOAT) {
            return fail(fmt::format("input '{}' has element type {}, only float32 inputs are supported", in.name(),
                                    tt.elem_type()));
        }
        // Dimensions without a fixed value are kept as nullopt; declared_input_dims runs parallel
        // to inputs, entry i describing inputs[i].
        std::vector<std::optional<int64_t>> dims;
        for (const auto& d : tt.shape().dim()) {
            dims.push_back(d.has_dim_value() ? std::optional<int64_t>(d.dim_value()) : std::nullopt);
        }
        b.graph.inputs.push_back(id);
        b.graph.declared_input_dims.push_back(std::move(dims));
    }
    for (const auto& n : g.node()) {
        Node node;
        // Ops of the default domain keep the plain op_type; others are prefixed, e.g. domain
        // "custom" and op "Foo" give "custom.Foo".
        node.op = n.domain().empty() || n.domain() == "ai.onnx" ? n.op_type() : n.domain() + "." + n.op_type();
        node.name = n.name();
        // An empty name marks an omitted optional input or output; kNoValue holds its slot so
        // later operands keep their positions.
        for (const auto& in : n.input()) node.inputs.push_back(in.empty() ? kNoValue : b.value_id(in));
        for (const auto& out : n.output()) node.outputs.push_back(out.empty() ? kNoValue : b.value_id(out));
        for (const auto& a : n.attribute()) {
            auto attr = decode_attribute(a);
            if (!attr)
                return std::unexpected(
                    std::move(attr.error()).context(fmt::format("node '{}' ({})", n.name(), n.op_type())));
            node.attributes.push_back(std::move(*attr));
        }
        b.graph.nodes.push_back(std::move(node));
    }
    // Outputs are looked up rather than created, so a name that no initializer, input or node
    // mentioned fails.
    for (const auto& out : g.output()) {
        auto it = b.graph.by_name.find(out.name());
        if (it == b.graph.by_name.end()) return fail(fmt::format("output '{}' is produced by no node", out.name()));
        b.graph.outputs.push_back(it->second);
    }
    if (b.graph.outputs.empty()) return fail("the graph has no outputs");
    return std::move(b.graph);
}

}  // namespace zt::onnx
