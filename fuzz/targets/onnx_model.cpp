// The ONNX loader on any bytes: parse, fix the input shapes, optimise, compile,
// and run what compiles once. The first bytes choose the input shape (rank,
// then one byte per dimension) so shape handling is explored too.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/onnx/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t rank = data[0] % 5;
    if (size < 1 + rank) return 0;
    zt::onnx::Shape shape;
    for (size_t i = 0; i < rank; ++i) shape.push_back(1 + data[1 + i] % 8);
    auto bytes = std::as_bytes(std::span(data + 1 + rank, size - 1 - rank));

    auto model = zt::onnx::Model::parse(bytes);
    if (!model) return 0;
    for (size_t i = 0; i < model->input_count(); ++i) {
        if (!model->set_input_fact(i, shape)) return 0;
    }
    if (!model->optimize()) return 0;
    auto plan = model->compile();
    if (!plan) return 0;

    std::vector<std::vector<float>> inputs;
    std::vector<std::span<const float>> views;
    for (const auto& info : (*plan)->inputs()) {
        inputs.emplace_back(static_cast<size_t>(zt::onnx::element_count(info.shape)), 0.5f);
    }
    for (const auto& in : inputs) views.emplace_back(in);
    auto state = (*plan)->new_state();
    if ((*plan)->run(state, views)) {
        for (size_t i = 0; i < (*plan)->outputs().size(); ++i) (void)(*plan)->output(state, i);
    }
    return 0;
}
