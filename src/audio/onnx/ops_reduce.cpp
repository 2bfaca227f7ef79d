// ReduceSum.
#include <fmt/format.h>

#include <algorithm>

#include "audio/onnx/op_support.h"

namespace zt::onnx::detail {

// Sums over the axes named by an optional constant second input, after normalizing negative axes.
// With no axes it sums everything, unless noop_with_empty_axes is set; then the output aliases the
// input unchanged. keepdims defaults to 1.
Result<PreparedOp> prepare_reduce_sum(const Node& node, std::span<const Value* const> in) {
    Attrs attrs(node);
    if (auto ok = attrs.allow({{"keepdims", Attribute::Kind::Int}, {"noop_with_empty_axes", Attribute::Kind::Int}});
        !ok) {
        return std::unexpected(ok.error());
    }
    if (in.empty() || in.size() > 2) return fail(fmt::format("expects 1 or 2 inputs, has {}", in.size()));
    if (auto ok = expect_float(in[0], "data"); !ok) return std::unexpected(ok.error());
    const Shape& src = *in[0]->shape;
    const auto rank = static_cast<int64_t>(src.size());
    std::vector<bool> reduced(src.size(), false);
    std::vector<int64_t> axes;
    if (in.size() == 2 && in[1]) {
        auto a = constant_ints(in[1], "axes");
        if (!a) return std::unexpected(a.error());
        axes = *a;
    }
    const bool keep = attrs.integer("keepdims", 1) != 0;
    // An absent axes input and an empty one are treated the same.
    if (axes.empty()) {
        if (attrs.integer("noop_with_empty_axes", 0) != 0) {
            PreparedOp p;
            p.output_shapes = {src};
            p.aliases_input = true;
            return p;
        }
        std::fill(reduced.begin(), reduced.end(), true);
    }
    // A repeated axis only sets the same flag again, so duplicates are harmless.
    for (auto a : axes) {
        auto axis = normalize_axis(a, rank, "axis");
        if (!axis) return std::unexpected(axis.error());
        reduced[*axis] = true;
    }
    // Example: src [2,3,4] with axes {1} gives kept [2,1,4], and out [2,1,4] with keepdims or
    // [2,4] without. Both layouts match, because the dropped dimensions have size 1.
    Shape out, kept;  // kept: the input shape with reduced dims set to 1
    for (size_t d = 0; d < src.size(); ++d) {
        kept.push_back(reduced[d] ? 1 : src[d]);
        if (!reduced[d] || keep) out.push_back(reduced[d] ? 1 : src[d]);
    }
    // Walk the input in order; each element lands in the output place its kept index names.
    const auto dst_strides = broadcast_strides(kept, src);
    const int64_t total = element_count(src), out_count = element_count(out);
    PreparedOp p;
    p.output_shapes = {out};
    p.build = [=](std::vector<Operand> i, std::vector<size_t> o) -> Kernel {
        return [=, x = i[0], dst = o[0]](float* arena) {
            const float* s = x.get(arena);
            float* y = arena + dst;
            // The output is cleared first because the loop only adds into it.
            std::fill(y, y + out_count, 0.0f);
            int64_t index[kMaxRank] = {};
            int64_t at = 0;
            const size_t r = src.size();
            for (int64_t t = 0; t < total; ++t) {
                y[at] += s[t];
                // Odometer over the input. Each increment moves at by the output stride, and a
                // wrap rewinds it by stride*src[d]. For example, with src [2,3,4] and dst_strides
                // [4,0,1], all three rows of each block fold into y[0..3] and y[4..7].
                for (size_t d = r; d-- > 0;) {
                    at += dst_strides[d];
                    if (++index[d] < src[d]) break;
                    at -= dst_strides[d] * src[d];
                    index[d] = 0;
                }
            }
        };
    };
    return p;
}

}  // namespace zt::onnx::detail
