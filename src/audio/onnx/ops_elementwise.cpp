// Add, Sub, Mul, Div, Pow with numpy broadcasting; Relu, Sigmoid, Tanh, Sqrt, Log.
#include <fmt/format.h>

#include <cmath>

#include "audio/onnx/op_support.h"

namespace zt::onnx::detail {
namespace {

// A broadcast walk with dims merged where all three views stay contiguous.
struct BroadcastLoop {
    // Merged loop dimensions and the element strides of a and b; the output is written
    // contiguously.
    Shape shape;
    std::vector<int64_t> sa, sb;

    // Merges dimensions that stay contiguous in a, b and the output together; the output strides
    // only guide the merging. Example: a [2,3], b [3], out [2,3] give shape [2,3], sa [3,1], sb
    // [0,1], because b's stride 0 blocks the merge.
    BroadcastLoop(const Shape& a, const Shape& b, const Shape& out) {
        const auto fa = broadcast_strides(a, out);
        const auto fb = broadcast_strides(b, out);
        const auto fo = contiguous_strides(out);
        std::vector<int64_t> so;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == 1) continue;
            if (!shape.empty() && so.back() == fo[i] * out[i] && sa.back() == fa[i] * out[i] &&
                sb.back() == fb[i] * out[i]) {
                shape.back() *= out[i];
                so.back() = fo[i];
                sa.back() = fa[i];
                sb.back() = fb[i];
                continue;
            }
            shape.push_back(out[i]);
            so.push_back(fo[i]);
            sa.push_back(fa[i]);
            sb.push_back(fb[i]);
        }
        // A fully scalar broadcast becomes one element read with stride 0.
        if (shape.empty()) {
            shape = {1};
            sa = {0};
            sb = {0};
        }
    }

    // Each innermost row picks a loop: both operands contiguous, b fixed along the row (stride 0),
    // a fixed, or general strides. The output advances by n per row, and outer dimensions step
    // like an odometer.
    template <typename F>
    void run(const float* a, const float* b, float* out, F f) const {
        const size_t rank = shape.size();
        const int64_t n = shape.back();
        const int64_t ia = sa.back(), ib = sb.back();
        int64_t index[kMaxRank] = {};
        while (true) {
            if (ia == 1 && ib == 1) {
                for (int64_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
            } else if (ia == 1 && ib == 0) {
                const float y = *b;
                for (int64_t i = 0; i < n; ++i) out[i] = f(a[i], y);
            } else if (ia == 0 && ib == 1) {
                const float x = *a;
                for (int64_t i = 0; i < n; ++i) out[i] = f(x, b[i]);
            } else {
                for (int64_t i = 0; i < n; ++i) out[i] = f(a[i * ia], b[i * ib]);
            }
            out += n;
            size_t d = rank - 1;
            while (true) {
                if (d == 0) return;
                --d;
                a += sa[d];
                b += sb[d];
                if (++index[d] < shape[d]) break;
                a -= sa[d] * shape[d];
                b -= sb[d] * shape[d];
                index[d] = 0;
            }
        }
    }
};

template <typename F>
PreparedOp binary(const Shape& a, const Shape& b, const Shape& out, F f) {
    PreparedOp p;
    p.output_shapes = {out};
    // The loop is built once at prepare time and copied into the kernel; the kernel reads in[0]
    // and in[1] and writes at o[0].
    p.build = [loop = BroadcastLoop(a, b, out), f](std::vector<Operand> in, std::vector<size_t> o) -> Kernel {
        return [loop, f, x = in[0], y = in[1], dst = o[0]](float* arena) {
            loop.run(x.get(arena), y.get(arena), arena + dst, f);
        };
    };
    return p;
}

template <typename F>
PreparedOp unary(const Shape& shape, F f) {
    PreparedOp p;
    p.output_shapes = {shape};
    // Input and output are both read as n contiguous elements.
    p.build = [n = element_count(shape), f](std::vector<Operand> in, std::vector<size_t> o) -> Kernel {
        return [n, f, x = in[0], dst = o[0]](float* arena) {
            const float* src = x.get(arena);
            float* out = arena + dst;
            for (int64_t i = 0; i < n; ++i) out[i] = f(src[i]);
        };
    };
    return p;
}

}  // namespace

PreparedOp prepare_elementwise_binary(std::string_view op, const Shape& a, const Shape& b, const Shape& out) {
    if (op == "Add") return binary(a, b, out, [](float x, float y) { return x + y; });
    if (op == "Sub") return binary(a, b, out, [](float x, float y) { return x - y; });
    if (op == "Mul") return binary(a, b, out, [](float x, float y) { return x * y; });
    if (op == "Div") return binary(a, b, out, [](float x, float y) { return x / y; });
    // Any op other than Add, Sub, Mul or Div falls through to Pow.
    return binary(a, b, out, [](float x, float y) { return std::pow(x, y); });
}

Result<PreparedOp> prepare_binary(const Node& node, std::span<const Value* const> in) {
    if (auto ok = Attrs(node).allow({}); !ok) return std::unexpected(ok.error());
    // Exactly two float inputs; a third or an omitted input fails here.
    if (auto ok = expect_float_inputs(in, 2, 2); !ok) return std::unexpected(ok.error());
    auto out = broadcast_shapes(*in[0]->shape, *in[1]->shape);
    if (!out) return std::unexpected(out.error());
    return prepare_elementwise_binary(node.op, *in[0]->shape, *in[1]->shape, *out);
}

Result<PreparedOp> prepare_unary(const Node& node, std::span<const Value* const> in) {
    if (auto ok = Attrs(node).allow({}); !ok) return std::unexpected(ok.error());
    if (in.size() != 1) return fail(fmt::format("expects 1 input, has {}", in.size()));
    if (auto ok = expect_float(in[0], "X"); !ok) return std::unexpected(ok.error());
    const Shape& s = *in[0]->shape;
    if (node.op == "Relu") return unary(s, [](float x) { return x > 0.0f ? x : 0.0f; });
    if (node.op == "Sigmoid") return unary(s, [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
    if (node.op == "Tanh") return unary(s, [](float x) { return std::tanh(x); });
    if (node.op == "Sqrt") return unary(s, [](float x) { return std::sqrt(x); });
    // Log is the fallback for any other name routed to this function.
    return unary(s, [](float x) { return std::log(x); });
}

}  // namespace zt::onnx::detail
