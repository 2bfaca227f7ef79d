/*
 * Builds ONNX models in memory through chained calls. The constructor fixes the IR version and a
 * single opset import. `input`, `output`, `floats` and `ints` append graph inputs, outputs and
 * initializers. `node` appends a node and returns it so the free `set_*` helpers can add
 * attributes to it. `bytes` serializes the finished model. Nodes keep the order of the calls, so
 * the caller decides whether producers come before consumers. `scaled_denoiser_model` uses the
 * builder to make a Mul and Identity graph with the denoiser's input and output names.
 */
#include "model_builder.h"

namespace zt::test {

ModelBuilder::ModelBuilder(int64_t opset) {
    // The IR version stays at 8 whatever opset the caller asks for.
    model_.set_ir_version(8);
    auto* o = model_.add_opset_import();
    o->set_domain("");
    o->set_version(opset);
    model_.mutable_graph()->set_name("test");
}

ModelBuilder& ModelBuilder::input(const std::string& name, const std::vector<int64_t>& dims) {
    auto* in = model_.mutable_graph()->add_input();
    in->set_name(name);
    auto* t = in->mutable_type()->mutable_tensor_type();
    // Every graph input is declared FLOAT, and no other element type can be chosen here. Integer
    // data can only enter as an `ints` initializer.
    t->set_elem_type(::onnx::TensorProto::FLOAT);
    for (auto d : dims) {
        auto* dim = t->mutable_shape()->add_dim();
        // Any negative size becomes symbolic, not just -1. All symbolic dimensions share the
        // single parameter name "n".
        if (d < 0) {
            dim->set_dim_param("n");
        } else {
            dim->set_dim_value(d);
        }
    }
    return *this;
}

ModelBuilder& ModelBuilder::output(const std::string& name) {
    auto* out = model_.mutable_graph()->add_output();
    out->set_name(name);
    // Outputs carry an element type but no shape.
    out->mutable_type()->mutable_tensor_type()->set_elem_type(::onnx::TensorProto::FLOAT);
    return *this;
}

ModelBuilder& ModelBuilder::floats(const std::string& name, const std::vector<int64_t>& dims,
                                   const std::vector<float>& data) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(::onnx::TensorProto::FLOAT);
    // Empty `dims` makes a rank-0 scalar, as the one-value "scale" below uses. The count of `data`
    // is not checked against the product of `dims`.
    for (auto d : dims) t->add_dims(d);
    for (auto v : data) t->add_float_data(v);
    return *this;
}

ModelBuilder& ModelBuilder::ints(const std::string& name, const std::vector<int64_t>& data) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(::onnx::TensorProto::INT64);
    // Always rank 1 with a length equal to the value count, so {3, -1} is stored with dims [2].
    t->add_dims(static_cast<int64_t>(data.size()));
    for (auto v : data) t->add_int64_data(v);
    return *this;
}

::onnx::NodeProto& ModelBuilder::node(const std::string& op, const std::vector<std::string>& inputs,
                                      const std::vector<std::string>& outputs) {
    auto* n = model_.mutable_graph()->add_node();
    n->set_op_type(op);
    // The node is named after its first output, or after its op type when it has none. This is why
    // error messages cite names such as node 'y'.
    n->set_name(outputs.empty() ? op : outputs[0]);
    for (const auto& i : inputs) n->add_input(i);
    for (const auto& o : outputs) n->add_output(o);
    // The reference lets the caller set attributes or a domain on the node just added, as in
    // set_int(b.node(...), ...).
    return *n;
}

std::string ModelBuilder::bytes() const { return model_.SerializeAsString(); }

// Each `set_*` call appends a new attribute. Calling one twice with the same name adds a duplicate
// instead of replacing the first.
void set_int(::onnx::NodeProto& n, const std::string& name, int64_t v) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(::onnx::AttributeProto::INT);
    a->set_i(v);
}

void set_ints(::onnx::NodeProto& n, const std::string& name, const std::vector<int64_t>& v) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(::onnx::AttributeProto::INTS);
    for (auto x : v) a->add_ints(x);
}

void set_string(::onnx::NodeProto& n, const std::string& name, const std::string& v) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(::onnx::AttributeProto::STRING);
    a->set_s(v);
}

void set_float(::onnx::NodeProto& n, const std::string& name, float v) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(::onnx::AttributeProto::FLOAT);
    a->set_f(v);
}

std::string scaled_denoiser_model(float scale) {
    ModelBuilder b;
    // All dimensions are fixed, so loading this model needs no input facts.
    b.input("spec", {1, 1, 161, 2}).input("state_in", {38256}).output("spec_e").output("state_out");
    b.floats("scale", {}, {scale});
    // Mul broadcasts the rank-0 `scale` over every element of `spec`. `state_in` is copied to
    // `state_out` unchanged by the Identity node.
    b.node("Mul", {"spec", "scale"}, {"spec_e"});
    b.node("Identity", {"state_in"}, {"state_out"});
    return b.bytes();
}

}  // namespace zt::test
