#pragma once
// The interpreter's own copy of an ONNX graph: values by index, nodes in
// execution order, attributes decoded. Built by the parser, rewritten by the optimiser.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/onnx/shape.h"

namespace zt::onnx {

enum class DType { Float, Int64 };

struct Value {
    std::string name;
    DType dtype = DType::Float;
    std::optional<Shape> shape;  // known once declared or inferred
    // Set for initializers and for values folded at load time.
    std::shared_ptr<const std::vector<float>> floats;
    std::shared_ptr<const std::vector<int64_t>> ints;
    bool is_constant() const { return floats || ints; }
};

struct Attribute {
    enum class Kind { Int, Float, String, Ints, Floats, Tensor, Other };
    std::string name;
    Kind kind = Kind::Other;
    int64_t i = 0;
    float f = 0;
    std::string s;
    std::vector<int64_t> ints;
    std::vector<float> floats;
    Value tensor;  // Kind::Tensor
};

inline constexpr int kNoValue = -1;  // an omitted optional input

struct Node {
    std::string op;
    std::string name;
    std::vector<int> inputs;
    std::vector<int> outputs;
    std::vector<Attribute> attributes;
};

struct Graph {
    std::vector<Value> values;
    std::vector<Node> nodes;
    std::vector<int> inputs;  // graph inputs without an initializer
    std::vector<int> outputs;
    std::unordered_map<std::string, int> by_name;
    // The shapes the model file declares for its inputs; nullopt marks a symbolic dimension.
    std::vector<std::vector<std::optional<int64_t>>> declared_input_dims;
};

}  // namespace zt::onnx
