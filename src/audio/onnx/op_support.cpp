/*
 * Shared checks and loops used by the operator prepare functions: attribute validation and lookup
 * against a node, axis normalisation, input type checks, a strided copy, and numpy-style
 * broadcasting of shapes and strides. StridedCopy merges dimensions once at construction so that
 * run walks as few loop levels as possible.
 */
#include "audio/onnx/op_support.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace zt::onnx::detail {

// Every attribute on the node must appear in known with the same kind; an empty list rejects any
// attribute at all.
Result<> Attrs::allow(std::initializer_list<std::pair<std::string_view, Attribute::Kind>> known) const {
    for (const auto& a : node_.attributes) {
        auto it = std::ranges::find_if(known, [&](const auto& k) { return k.first == a.name; });
        if (it == known.end()) return fail(fmt::format("unsupported attribute '{}'", a.name));
        if (it->second != a.kind) return fail(fmt::format("attribute '{}' has an unexpected type", a.name));
    }
    return {};
}

// Returns the first attribute with that name, or nullptr.
const Attribute* Attrs::find(std::string_view name) const {
    for (const auto& a : node_.attributes) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

// Reads the int field without checking the kind; it is allow that guarantees the kind matches.
int64_t Attrs::integer(std::string_view name, int64_t fallback) const {
    const auto* a = find(name);
    return a ? a->i : fallback;
}

float Attrs::real(std::string_view name, float fallback) const {
    const auto* a = find(name);
    return a ? a->f : fallback;
}

std::string Attrs::text(std::string_view name, std::string fallback) const {
    const auto* a = find(name);
    return a ? a->s : fallback;
}

std::vector<int64_t> Attrs::integers(std::string_view name, std::vector<int64_t> fallback) const {
    const auto* a = find(name);
    return a ? a->ints : fallback;
}

Result<int64_t> normalize_axis(int64_t axis, int64_t rank, std::string_view what) {
    // Example for rank 3: -1 becomes 2, 2 stays 2, and 3 or -4 fail.
    if (axis < -rank || axis >= rank) return fail(fmt::format("{} {} is out of range for rank {}", what, axis, rank));
    return axis < 0 ? axis + rank : axis;
}

// Fails when the input is omitted, is not int64, or has no constant ints.
Result<std::vector<int64_t>> constant_ints(const Value* v, std::string_view what) {
    if (!v) return fail(fmt::format("input '{}' is missing", what));
    if (v->dtype != DType::Int64) return fail(fmt::format("input '{}' must be int64", what));
    if (!v->ints) return fail(fmt::format("input '{}' must be a constant of the model", what));
    return *v->ints;
}

Result<> expect_float(const Value* v, std::string_view what) {
    if (!v) return fail(fmt::format("input '{}' is missing", what));
    if (v->dtype != DType::Float) return fail(fmt::format("input '{}' must be float32", what));
    return {};
}

Result<> expect_float_inputs(std::span<const Value* const> in, size_t required, size_t max) {
    if (in.size() < required || in.size() > max) {
        if (required == max) return fail(fmt::format("expects {} inputs, has {}", required, in.size()));
        return fail(fmt::format("expects {} or {} inputs, has {}", required, max, in.size()));
    }
    for (size_t i = 0; i < in.size(); ++i) {
        // Only inputs past the first `required` may be nullptr; a missing required input fails in
        // expect_float under the name "operand". Example with required 2 and max 3: {a, b,
        // nullptr} passes.
        if (!in[i] && i >= required) continue;
        if (auto ok = expect_float(in[i], in[i] ? std::string_view(in[i]->name) : "operand"); !ok) return ok;
    }
    return {};
}

StridedCopy::StridedCopy(const Shape& shape, std::vector<int64_t> src, std::vector<int64_t> dst) {
    // Drop size-1 dims, then merge neighbours that step contiguously in both views.
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 1) continue;
        // A dimension merges into the previous kept one when the previous stride equals this
        // stride times this size in both views. Example: [2,3,4] with strides [12,4,1] on both
        // sides collapses to [24] with stride 1.
        if (!shape_.empty() && src_strides_.back() == src[i] * shape[i] && dst_strides_.back() == dst[i] * shape[i]) {
            shape_.back() *= shape[i];
            src_strides_.back() = src[i];
            dst_strides_.back() = dst[i];
            continue;
        }
        shape_.push_back(shape[i]);
        src_strides_.push_back(src[i]);
        dst_strides_.push_back(dst[i]);
    }
    if (shape_.empty()) {
        // An all-size-1 shape becomes one element with stride 1, so run still copies it.
        shape_ = {1};
        src_strides_ = {1};
        dst_strides_ = {1};
    }
}

// The innermost dimension is copied as a row, with memcpy when both strides are 1; the outer
// dimensions advance like an odometer, stepping each pointer by its stride and rewinding on
// wrap-around. index holds kMaxRank counters, so the merged rank must not exceed kMaxRank.
void StridedCopy::run(const float* src, float* dst) const {
    const size_t rank = shape_.size();
    const int64_t n = shape_.back();
    const int64_t ss = src_strides_.back();
    const int64_t ds = dst_strides_.back();
    int64_t index[kMaxRank] = {};
    while (true) {
        if (ss == 1 && ds == 1) {
            std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(float));
        } else {
            for (int64_t i = 0; i < n; ++i) dst[i * ds] = src[i * ss];
        }
        size_t d = rank - 1;
        while (true) {
            // Reaching the outermost dimension means every row has been copied; a rank-1 copy
            // returns after one row.
            if (d == 0) return;
            --d;
            src += src_strides_[d];
            dst += dst_strides_[d];
            if (++index[d] < shape_[d]) break;
            src -= src_strides_[d] * shape_[d];
            dst -= dst_strides_[d] * shape_[d];
            index[d] = 0;
        }
    }
}

Result<Shape> broadcast_shapes(const Shape& a, const Shape& b) {
    const size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (size_t i = 0; i < rank; ++i) {
        // Shapes align on the right and missing leading dimensions count as 1. Example: [3,1] and
        // [4] give [3,4], while [2,3] and [4] fail.
        const int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) {
            return fail(fmt::format("shapes {} and {} do not broadcast", format_shape(a), format_shape(b)));
        }
        out[i] = da == 1 ? db : da;
    }
    return out;
}

std::vector<int64_t> broadcast_strides(const Shape& shape, const Shape& to) {
    std::vector<int64_t> out(to.size(), 0);
    const auto own = contiguous_strides(shape);
    const size_t lead = to.size() - shape.size();
    // Leading and size-1 dimensions get stride 0 so the same element repeats. Example: [3,1] read
    // as [2,3,4] gives strides [0,1,0]. `to` must have at least the rank of `shape`.
    for (size_t i = 0; i < shape.size(); ++i) out[lead + i] = shape[i] == 1 ? 0 : own[i];
    return out;
}

}  // namespace zt::onnx::detail
