// Operators that move data without arithmetic: Reshape, Flatten, Squeeze, Unsqueeze,
// Identity, Transpose, Slice, Concat, Split, Gather.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "audio/onnx/op_support.h"

namespace zt::onnx::detail {
namespace {

// Same helper as in the other operator files: it forwards a failed Result's error as an
// unexpected.
template <typename T>
std::unexpected<Error> error_of(const Result<T>& r) {
    return std::unexpected(r.error());
}

// Builds an op with no kernel whose single output shares the input's storage, so only the shape
// changes.
PreparedOp alias(Shape out) {
    PreparedOp p;
    p.output_shapes = {std::move(out)};
    p.aliases_input = true;
    return p;
}

// Checks that the input count is within [min,max] and that the first input is present and float.
// Later inputs may still be null.
Result<> check_inputs(std::span<const Value* const> in, size_t min, size_t max) {
    if (in.size() < min || in.size() > max || !in[0]) {
        return fail(fmt::format("expects {} to {} inputs, has {}", min, max, in.size()));
    }
    return expect_float(in[0], "data");
}

}  // namespace

// The target shape must be a constant. A 0 copies the input dimension at the same position unless
// allowzero is set, and a single -1 is inferred. For example, [2,3,4] to [0,-1] gives known 2 and
// output [2,12].
Result<PreparedOp> prepare_reshape(const Node& node, std::span<const Value* const> in) {
    Attrs attrs(node);
    if (auto ok = attrs.allow({{"allowzero", Attribute::Kind::Int}}); !ok) return error_of(ok);
    if (auto ok = check_inputs(in, 2, 2); !ok) return error_of(ok);
    auto target = constant_ints(in[1], "shape");
    if (!target) return error_of(target);
    const Shape& src = *in[0]->shape;
    const bool allow_zero = attrs.integer("allowzero", 0) != 0;
    Shape out(target->size());
    int infer = -1;
    int64_t known = 1;
    for (size_t i = 0; i < out.size(); ++i) {
        int64_t d = (*target)[i];
        // With allowzero, a 0 stays a real zero-length dimension instead of a copy.
        if (d == 0 && !allow_zero) {
            if (i >= src.size())
                return fail(fmt::format("shape {} copies a dimension the input lacks", format_shape(*target)));
            d = src[i];
        }
        if (d == -1) {
            if (infer >= 0) return fail("shape has more than one -1");
            infer = static_cast<int>(i);
            continue;
        }
        if (d < 0) return fail(fmt::format("shape {} has a negative dimension", format_shape(*target)));
        out[i] = d;
        // Each dimension and the running product are checked against kMaxElements, which stops the
        // product from overflowing.
        if (d > kMaxElements || (known *= d) > kMaxElements) {
            return fail(fmt::format("shape {} is too large", format_shape(*target)));
        }
    }
    const int64_t total = element_count(src);
    if (infer >= 0) {
        // known 0 together with a -1 cannot be solved, e.g. allowzero with target [0,-1]. A total
        // that does not divide evenly fails too.
        if (known == 0 || total % known != 0)
            return fail(fmt::format("cannot reshape {} to {}", format_shape(src), format_shape(*target)));
        out[infer] = total / known;
    }
    // Catches a target without -1 whose element count differs from the input's.
    if (element_count(out) != total)
        return fail(fmt::format("cannot reshape {} to {}", format_shape(src), format_shape(*target)));
    return alias(std::move(out));
}

// Gives [product of dims before axis, product of the rest]. For example, [2,3,4] with axis 1 gives
// [2,12], and axis 0 gives [1,24].
Result<PreparedOp> prepare_flatten(const Node& node, std::span<const Value* const> in) {
    Attrs attrs(node);
    if (auto ok = attrs.allow({{"axis", Attribute::Kind::Int}}); !ok) return error_of(ok);
    if (auto ok = check_inputs(in, 1, 1); !ok) return error_of(ok);
    const Shape& src = *in[0]->shape;
    const auto rank = static_cast<int64_t>(src.size());
    int64_t axis = attrs.integer("axis", 1);
    // axis may equal rank; then the result is [total,1].
    if (axis < -rank || axis > rank) return fail(fmt::format("axis {} is out of range for rank {}", axis, rank));
    if (axis < 0) axis += rank;
    int64_t outer = 1;
    for (int64_t i = 0; i < axis; ++i) outer *= src[i];
    return alias({outer, element_count(src) / outer});
}

// Axes come from an optional constant input, and each named axis must have size 1. Without axes,
// every size-1 dimension is dropped. A repeated axis is accepted.
Result<PreparedOp> prepare_squeeze(const Node& node, std::span<const Value* const> in) {
    if (auto ok = Attrs(node).allow({}); !ok) return error_of(ok);
    if (auto ok = check_inputs(in, 1, 2); !ok) return error_of(ok);
    const Shape& src = *in[0]->shape;
    const auto rank = static_cast<int64_t>(src.size());
    std::vector<bool> drop(src.size(), false);
    if (in.size() > 1 && in[1]) {
        auto axes = constant_ints(in[1], "axes");
        if (!axes) return error_of(axes);
        for (auto a : *axes) {
            auto axis = normalize_axis(a, rank, "axis");
            if (!axis) return error_of(axis);
            if (src[*axis] != 1) return fail(fmt::format("cannot squeeze axis {} of size {}", a, src[*axis]));
            drop[*axis] = true;
        }
    } else {
        // With no axes given, every size-1 dimension is dropped, so [1,3,1] becomes [3].
        for (size_t i = 0; i < src.size(); ++i) drop[i] = src[i] == 1;
    }
    Shape out;
    for (size_t i = 0; i < src.size(); ++i) {
        if (!drop[i]) out.push_back(src[i]);
    }
    return alias(std::move(out));
}

// Axes refer to positions in the output, whose rank is the input rank plus the number of axes. For
// example, [3,4] with axes {0,-1} gives rank 4 and output [1,3,4,1].
Result<PreparedOp> prepare_unsqueeze(const Node& node, std::span<const Value* const> in) {
    if (auto ok = Attrs(node).allow({}); !ok) return error_of(ok);
    if (auto ok = check_inputs(in, 2, 2); !ok) return error_of(ok);
    auto axes = constant_ints(in[1], "axes");
    if (!axes) return error_of(axes);
    const Shape& src = *in[0]->shape;
    // Normalizing against the output rank is what lets -1 mean the new last position.
    const auto rank = static_cast<int64_t>(src.size() + axes->size());
    std::vector<bool> inserted(static_cast<size_t>(rank), false);
    for (auto a : *axes) {
        auto axis = normalize_axis(a, rank, "axis");
        if (!axis) return error_of(axis);
        // A repeated axis would leave fewer inserted slots than the rank assumes, and src would
        // then be read past its end.
        if (inserted[*axis]) return fail(fmt::format("axis {} is given twice", a));
        inserted[*axis] = true;
    }
    Shape out;
    size_t next = 0;
    for (int64_t i = 0; i < rank; ++i) out.push_back(inserted[i] ? 1 : src[next++]);
    return alias(std::move(out));
}

Result<PreparedOp> prepare_identity(const Node& node, std::span<const Value* const> in) {
    if (auto ok = Attrs(node).allow({}); !ok) return error_of(ok);
    if (auto ok = check_inputs(in, 1, 1); !ok) return error_of(ok);
    return alias(*in[0]->shape);
}

// Output dimension i is input dimension perm[i]. The copy walks the output in order and reads the
// input with that axis's stride. For example, [2,3,4] with perm [2,0,1] gives [4,2,3] read with
// strides [1,12,4].
Result<PreparedOp> prepare_transpose(const Node& node, std::span<const Value* const> in) {
    Attrs attrs(node);
    if (auto ok = attrs.allow({{"perm", Attribute::Kind::Ints}}); !ok) return error_of(ok);
    if (auto ok = check_inputs(in, 1, 1); !ok) return error_of(ok);
    const Shape& src = *in[0]->shape;
    std::vector<int64_t> perm = attrs.integers("perm");
    if (perm.empty()) {
        // With no perm, the axes are reversed.
        for (size_t i = src.size(); i-- > 0;) perm.push_back(static_cast<int64_t>(i));
    }
    if (perm.size() != src.size()) return fail(fmt::format("perm has {} axes for rank {}", perm.size(), src.size()));
    std::vector<bool> seen(src.size(), false);
    // The contiguous strides of the input, which the permutation reorders into read strides.
    const auto strides = contiguous_strides(src);
    Shape out;
    std::vector<int64_t> src_strides;
    for (auto p : perm) {
        auto axis = normalize_axis(p, static_cast<int64_t>(src.size()), "perm axis");
        if (!axis) return error_of(axis);
        if (seen[*axis]) return fail(fmt::format("perm repeats axis {}", p));
        seen[*axis] = true;
        out.push_back(src[*axis]);
        src_strides.push_back(strides[*axis]);
    }
    PreparedOp p;
    p.output_shapes = {out};
    p.build = [copy = StridedCopy(out, src_strides, contiguous_strides(out))](std::vector<Operand> i,
                                                                              std::vector<size_t> o) -> Kernel {
        return [copy, x = i[0], dst = o[0]](float* arena) { copy.run(x.get(arena), arena + dst); };
    };
    return p;
}

// starts and ends are required constants. axes default to 0..n-1 and steps to all 1; when given,
// all four lists must have the same length. Each sliced axis moves the start offset and scales
// that axis's read stride by its step.
Result<PreparedOp> prepare_slice(const Node& node, std::span<const Value* const> in) {
    if (auto ok = Attrs(node).allow({}); !ok) return error_of(ok);
    if (auto ok = check_inputs(in, 3, 5); !ok) return error_of(ok);
    const Shape& src = *in[0]->shape;
    const auto rank = static_cast<int64_t>(src.size());
    auto starts = constant_ints(in[1], "starts");
    if (!starts) return error_of(starts);
    auto ends = constant_ints(in[2], "ends");
    if (!ends) return error_of(ends);
    std::vector<int64_t> axes, steps;
    if (in.size() > 3 && in[3]) {
        auto a = constant_ints(in[3], "axes");
        if (!a) return error_of(a);
        axes = *a;
    } else {
        for (size_t i = 0; i < starts->size(); ++i) axes.push_back(static_cast<int64_t>(i));
    }
    if (in.size() > 4 && in[4]) {
        auto s = constant_ints(in[4], "steps");
        if (!s) return error_of(s);
        steps = *s;
    } else {
        steps.assign(starts->size(), 1);
    }
    if (ends->size() != starts->size() || axes.size() != starts->size() || steps.size() != starts->size()) {
        return fail("starts, ends, axes and steps differ in length");
    }
    const auto strides = contiguous_strides(src);
    Shape out = src;
    std::vector<int64_t> src_strides = strides;
    int64_t offset = 0;
    std::vector<bool> seen(src.size(), false);
    for (size_t k = 0; k < starts->size(); ++k) {
        auto axis = normalize_axis(axes[k], rank, "axis");
        if (!axis) return error_of(axis);
        if (seen[*axis]) return fail(fmt::format("axis {} is sliced twice", axes[k]));
        seen[*axis] = true;
        const int64_t dim = src[*axis];
        const int64_t step = steps[k];
        if (step == 0) return fail("a step of 0");
        int64_t start = (*starts)[k], end = (*ends)[k];
        // Negative starts and ends count from the end once, before clamping. An end of -1
        // therefore means dim-1, not "before element 0".
        if (start < 0) start += dim;
        if (end < 0) end += dim;
        int64_t len;
        // Example: dim 10, start 2, end -1, step 3 gives end 9 and len (9-2+2)/3 = 3, i.e.
        // elements 2, 5 and 8.
        if (step > 0) {
            start = std::clamp<int64_t>(start, 0, dim);
            end = std::clamp<int64_t>(end, 0, dim);
            len = end > start ? (end - start + step - 1) / step : 0;
        } else {
            start = std::clamp<int64_t>(start, 0, dim - 1);
            end = std::clamp<int64_t>(end, -1, dim - 1);
            len = start > end ? (start - end - step - 1) / -step : 0;
        }
        out[*axis] = len;
        offset += start * strides[*axis];
        // A negative step gives a negative read stride, so the copy walks backwards from offset.
        src_strides[*axis] = strides[*axis] * step;
    }
    PreparedOp p;
    p.output_shapes = {out};
    // A slice that is one run of the input (the state's tail, say) is a view, not a copy.
    const auto out_strides = contiguous_strides(out);
    // Dimensions of size 0 or 1 are never stepped along, so only larger ones must match. For
    // example, slicing [1,10,4] on axis 1 from 6 gives [1,4,4] with matching inner strides, and it
    // becomes a view at offset 24.
    bool contiguous = true;
    for (size_t d = 0; d < out.size(); ++d)
        contiguous = contiguous && (out[d] <= 1 || src_strides[d] == out_strides[d]);
    if (contiguous && offset >= 0) {
        p.aliases_input = true;
        p.alias_offset = static_cast<size_t>(offset);
        return p;
    }
    // When the slice is not one contiguous run, the strided copy starts at the slice's first
    // element.
    p.build = [copy = StridedCopy(out, src_strides, contiguous_strides(out)), offset](std::vector<Operand> i,
                                                                                      std::vector<size_t> o) -> Kernel {
        return [copy, offset, x = i[0], dst = o[0]](float* arena) { copy.run(x.get(arena) + offset, arena + dst); };
    };
    return p;
}

// axis is required. Every input must be float with the same rank, and the sizes must be equal
// except on axis. Each input is copied contiguously into its own offset within the output.
Result<PreparedOp> prepare_concat(const Node& node, std::span<const Value* const> in) {
    Attrs attrs(node);
    if (auto ok = attrs.allow({{"axis", Attribute::Kind::Int}}); !ok) return error_of(ok);
    if (!attrs.find("axis")) return fail("attribute 'axis' is required");
    if (in.empty()) return fail("expects at least one input");
    for (const Value* v : in) {
        if (auto ok = expect_float(v, v ? v->name : "input"); !ok) return error_of(ok);
    }
    const Shape& first = *in[0]->shape;
    const auto rank = static_cast<int64_t>(first.size());
    auto axis = normalize_axis(attrs.integer("axis", 0), rank, "axis");
    if (!axis) return error_of(axis);
    Shape out = first;
    // The size on axis is rebuilt as the sum over all inputs, including the first.
    out[*axis] = 0;
    for (const Value* v : in) {
        const Shape& s = *v->shape;
        if (static_cast<int64_t>(s.size()) != rank) return fail("inputs differ in rank");
        for (int64_t d = 0; d < rank; ++d) {
            if (d != *axis && s[d] != first[d])
                return fail(fmt::format("shapes {} and {} do not concatenate", format_shape(first), format_shape(s)));
        }
        out[*axis] += s[*axis];
    }
    const auto dst_strides = contiguous_strides(out);
    std::vector<std::pair<StridedCopy, int64_t>> parts;  // copy and its offset in the output
    int64_t at = 0;
    for (const Value* v : in) {
        const Shape& s = *v->shape;
        // Each part writes with the output's strides, starting at its position along axis. For
        // example, [2,3] and [2,5] on axis 1 give out [2,8] and offsets 0 and 3.
        parts.emplace_back(StridedCopy(s, contiguous_strides(s), dst_strides), at * dst_strides[*axis]);
        at += s[*axis];
    }
    PreparedOp p;
    p.output_shapes = {out};
    p.build = [parts](std::vector<Operand> i, std::vector<size_t> o) -> Kernel {
        // All operands are captured, so part k reads input k.
        return [parts, i, dst = o[0]](float* arena) {
            for (size_t k = 0; k < parts.size(); ++k)
                parts[k].first.run(i[k].get(arena), arena + dst + parts[k].second);
        };
    };
    return p;
}

// The number of outputs is the node's output count. Sizes come from a constant split input, or
// from an even division. Each output is a strided copy starting at its offset along axis.
Result<PreparedOp> prepare_split(const Node& node, std::span<const Value* const> in) {
    Attrs attrs(node);
    if (auto ok = attrs.allow({{"axis", Attribute::Kind::Int}}); !ok) return error_of(ok);
    if (auto ok = check_inputs(in, 1, 2); !ok) return error_of(ok);
    const Shape& src = *in[0]->shape;
    auto axis = normalize_axis(attrs.integer("axis", 0), static_cast<int64_t>(src.size()), "axis");
    if (!axis) return error_of(axis);
    const auto parts = static_cast<int64_t>(node.outputs.size());
    std::vector<int64_t> sizes;
    if (in.size() > 1 && in[1]) {
        auto s = constant_ints(in[1], "split");
        if (!s) return error_of(s);
        sizes = *s;
        int64_t sum = 0;
        for (auto v : sizes) {
            if (v < 0) return fail("a negative split size");
            sum += v;
        }
        // Sizes must be one per output and must sum to the axis length. A size of 0 is allowed.
        if (static_cast<int64_t>(sizes.size()) != parts || sum != src[*axis]) {
            return fail(fmt::format("split sizes do not cover {} into {} outputs", src[*axis], parts));
        }
    } else {
        // Without split sizes the axis must divide evenly. For example, 6 into 3 outputs gives
        // sizes 2, 2 and 2.
        if (src[*axis] % parts != 0)
            return fail(fmt::format("{} does not split evenly into {} outputs", src[*axis], parts));
        sizes.assign(static_cast<size_t>(parts), src[*axis] / parts);
    }
    const auto src_strides = contiguous_strides(src);
    PreparedOp p;
    std::vector<std::pair<StridedCopy, int64_t>> copies;  // copy and its offset in the input
    int64_t at = 0;
    for (auto size : sizes) {
        Shape out = src;
        out[*axis] = size;
        p.output_shapes.push_back(out);
        // Example: [4,6] split on axis 1 into {2,4} gives offsets 0 and 2, both read with row
        // stride 6.
        copies.emplace_back(StridedCopy(out, src_strides, contiguous_strides(out)), at * src_strides[*axis]);
        at += size;
    }
    p.build = [copies](std::vector<Operand> i, std::vector<size_t> o) -> Kernel {
        return [copies, x = i[0], o](float* arena) {
            const float* src = x.get(arena);
            for (size_t k = 0; k < copies.size(); ++k) copies[k].first.run(src + copies[k].second, arena + o[k]);
        };
    };
    return p;
}

// Indices must be constant and are checked and wrapped at prepare time. The output shape is the
// input dims before axis, then the index shape, then the dims after axis. For example, [5,4] on
// axis 0 with indices [[0,2]] gives [1,2,4].
Result<PreparedOp> prepare_gather(const Node& node, std::span<const Value* const> in) {
    Attrs attrs(node);
    if (auto ok = attrs.allow({{"axis", Attribute::Kind::Int}}); !ok) return error_of(ok);
    if (auto ok = check_inputs(in, 2, 2); !ok) return error_of(ok);
    auto indices = constant_ints(in[1], "indices");
    if (!indices) return error_of(indices);
    const Shape& src = *in[0]->shape;
    auto axis = normalize_axis(attrs.integer("axis", 0), static_cast<int64_t>(src.size()), "axis");
    if (!axis) return error_of(axis);
    const int64_t dim = src[*axis];
    std::vector<int64_t> rows;
    for (auto k : *indices) {
        // Valid indices lie in [-dim, dim); negative ones count from the end.
        if (k < -dim || k >= dim) return fail(fmt::format("index {} is out of range for a dimension of {}", k, dim));
        rows.push_back(k < 0 ? k + dim : k);
    }
    // Prefix dims, then every index dimension, then the suffix dims.
    Shape out(src.begin(), src.begin() + *axis);
    const Shape& idx_shape = *in[1]->shape;
    out.insert(out.end(), idx_shape.begin(), idx_shape.end());
    out.insert(out.end(), src.begin() + *axis + 1, src.end());
    // outer is the number of slices before axis and inner is the contiguous run after it. Each
    // index copies one run of inner floats.
    int64_t outer = 1, inner = 1;
    for (int64_t d = 0; d < *axis; ++d) outer *= src[d];
    for (size_t d = static_cast<size_t>(*axis) + 1; d < src.size(); ++d) inner *= src[d];
    PreparedOp p;
    p.output_shapes = {out};
    p.build = [rows, outer, inner, dim](std::vector<Operand> i, std::vector<size_t> o) -> Kernel {
        return [rows, outer, inner, dim, x = i[0], dst = o[0]](float* arena) {
            const float* src = x.get(arena);
            float* out = arena + dst;
            for (int64_t b = 0; b < outer; ++b) {
                for (auto r : rows) {
                    // Runs are written in the indices' row-major order within each outer slice,
                    // which is exactly the output layout.
                    std::memcpy(out, src + (b * dim + r) * inner, static_cast<size_t>(inner) * sizeof(float));
                    out += inner;
                }
            }
        };
    };
    return p;
}

}  // namespace zt::onnx::detail
