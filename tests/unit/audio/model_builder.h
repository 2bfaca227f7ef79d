#pragma once
// Builds small ONNX models in memory for tests, with the same protobuf classes
// any exporter uses.
#include <onnx/onnx_pb.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zt::test {

class ModelBuilder {
public:
    explicit ModelBuilder(int64_t opset = 17);

    // A dimension of -1 is written as a symbolic one ("n").
    ModelBuilder& input(const std::string& name, const std::vector<int64_t>& dims);
    ModelBuilder& output(const std::string& name);
    ModelBuilder& floats(const std::string& name, const std::vector<int64_t>& dims, const std::vector<float>& data);
    ModelBuilder& ints(const std::string& name, const std::vector<int64_t>& data);
    ::onnx::NodeProto& node(const std::string& op, const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs);

    std::string bytes() const;
    ::onnx::ModelProto& proto() { return model_; }

private:
    ::onnx::ModelProto model_;
};

void set_int(::onnx::NodeProto& n, const std::string& name, int64_t v);
void set_ints(::onnx::NodeProto& n, const std::string& name, const std::vector<int64_t>& v);
void set_string(::onnx::NodeProto& n, const std::string& name, const std::string& v);
void set_float(::onnx::NodeProto& n, const std::string& name, float v);

inline std::span<const std::byte> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// A model with the denoiser's interface whose outputs are its inputs times `scale`
// (1: the identity, 0: silence).
std::string scaled_denoiser_model(float scale);

}  // namespace zt::test
