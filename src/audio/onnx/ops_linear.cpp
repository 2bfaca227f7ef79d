// MatMul, Gemm and Conv.
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "audio/onnx/gemm.h"
#include "audio/onnx/op_support.h"

namespace zt::onnx::detail {
namespace {

// Turns a failed Result of any value type into the unexpected that a Result<PreparedOp> function
// can return, so checks on Result<>, Result<Shape> and the like all exit the same way. Callers
// pass only results they have already found to be failed.
template <typename T>
std::unexpected<Error> error_of(const Result<T>& r) {
    return std::unexpected(r.error());
}

}  // namespace

// Accepts no attributes and exactly two float inputs. It works out the broadcast output shape,
// lists the A and B offsets of every batch matrix once, and returns a build step that binds arena
// operands into a kernel. For example, A [2,3,4] times B [4,5] gives batch [2] and output [2,3,5].
Result<PreparedOp> prepare_matmul(const Node& node, std::span<const Value* const> in) {
    if (auto ok = Attrs(node).allow({}); !ok) return error_of(ok);
    if (auto ok = expect_float_inputs(in, 2, 2); !ok) return error_of(ok);
    Shape a = *in[0]->shape, b = *in[1]->shape;
    if (a.empty() || b.empty()) return fail("MatMul of a scalar");
    const bool a_vector = a.size() == 1, b_vector = b.size() == 1;
    // A 1-D operand becomes a matrix, so A [k] is treated as [1,k] and B [k] as [k,1]. The added
    // dimension is left out of the output below, so A [4] times B [4,5] gives [5], not [1,5].
    if (a_vector) a.insert(a.begin(), 1);
    if (b_vector) b.push_back(1);
    // After the promotion both shapes have rank at least 2, so the last two entries are always the
    // matrix dimensions.
    const int64_t m = a[a.size() - 2], k = a.back(), n = b.back();
    if (b[b.size() - 2] != k)
        return fail(
            fmt::format("shapes {} and {} do not multiply", format_shape(*in[0]->shape), format_shape(*in[1]->shape)));
    // Everything before the last two dimensions is batch. Batch shapes that cannot be broadcast
    // fail here.
    const Shape a_batch(a.begin(), a.end() - 2), b_batch(b.begin(), b.end() - 2);
    auto batch = broadcast_shapes(a_batch, b_batch);
    if (!batch) return error_of(batch);
    Shape out = *batch;
    if (!a_vector) out.push_back(m);
    if (!b_vector) out.push_back(n);

    // Offsets of each batch's A and B matrices, walked once here.
    const auto sa = broadcast_strides(a_batch, *batch), sb = broadcast_strides(b_batch, *batch);
    std::vector<std::pair<int64_t, int64_t>> offsets;
    const int64_t count = element_count(*batch);
    std::vector<int64_t> index(batch->size(), 0);
    // Odometer walk over the broadcast batch. The last index moves fastest and carries into
    // earlier ones, so the pairs come out in row-major output order, which is the order the
    // kernels write their results.
    for (int64_t t = 0; t < count; ++t) {
        int64_t oa = 0, ob = 0;
        for (size_t d = 0; d < batch->size(); ++d) {
            oa += index[d] * sa[d];
            ob += index[d] * sb[d];
        }
        offsets.emplace_back(oa * m * k, ob * k * n);
        // Counts d down from the last dimension without letting an unsigned value go below zero. A
        // wrapped index resets to 0 and carries into the dimension before it.
        for (size_t d = batch->size(); d-- > 0;) {
            if (++index[d] < (*batch)[d]) break;
            index[d] = 0;
        }
    }
    PreparedOp p;
    p.output_shapes = {out};
    // A non-null floats means B's values are known now. The weights are then packed at prepare
    // time instead of on every run.
    if (in[1]->floats) {
        // Constant weights: each B matrix packed once, runs stream the panels.
        const int64_t b_count = element_count(b_batch);
        auto packed = std::make_shared<std::vector<float>>();
        size_t per_matrix = 0;
        for (int64_t t = 0; t < b_count; ++t) {
            // Matrix t of B starts at t*k*n and is read with row stride n and column stride 1.
            // Every matrix has the same k and n, so every packed block has the same size.
            const auto one = pack_b(k, n, in[1]->floats->data() + t * k * n, n, 1);
            per_matrix = one.size();
            packed->insert(packed->end(), one.begin(), one.end());
        }
        std::vector<std::pair<int64_t, int64_t>> packed_offsets;
        for (const auto& [oa, ob] : offsets) {
            // ob/(k*n) recovers the index of the B matrix, and that index is rescaled to the
            // packed block size. For example, ob = 2*k*n becomes 2*per_matrix.
            packed_offsets.emplace_back(oa, ob / (k * n) * static_cast<int64_t>(per_matrix));
        }
        // The buffer is converted to a shared const vector so that every copy of the kernel shares
        // one read-only set of packed panels.
        std::shared_ptr<const std::vector<float>> weights = std::move(packed);
        // The build step receives the input operands and output offsets once the arena is laid
        // out. The returned kernel only needs the arena base at run time.
        p.build = [packed_offsets, weights, m, n, k](std::vector<Operand> i, std::vector<size_t> o) -> Kernel {
            return [packed_offsets, weights, m, n, k, x = i[0], dst = o[0]](float* arena) {
                const float* a = x.get(arena);
                float* c = arena + dst;
                for (const auto& [oa, ob] : packed_offsets) {
                    gemm_packed_b(m, n, k, a + oa, k, 1, weights->data() + ob, c);
                    // Outputs go back to back, m*n floats apart, in the same order as the offsets,
                    // so the output is contiguous in the shape computed above.
                    c += m * n;
                }
            };
        };
        return p;
    }
    // Used when B is computed at run time. Both matrices are read from the arena on each run with
    // their plain strides.
    p.build = [offsets, m, n, k](std::vector<Operand> i, std::vector<size_t> o) -> Kernel {
        return [offsets, m, n, k, x = i[0], y = i[1], dst = o[0]](float* arena) {
            const float* a = x.get(arena);
            const float* b = y.get(arena);
            float* c = arena + dst;
            for (const auto& [oa, ob] : offsets) {
                // A is read with row stride k and column stride 1, and B with row stride n and
                // column stride 1, i.e. both row-major.
                gemm(m, n, k, a + oa, k, 1, b + ob, n, 1, c);
                c += m * n;
            }
        };
    };
    return p;
}

// Computes alpha*op(A)*op(B) + beta*C, where op transposes when transA or transB is non-zero.
// alpha and beta default to 1 and the transposes default to off. C is an optional third input.
Result<PreparedOp> prepare_gemm(const Node& node, std::span<const Value* const> in) {
    Attrs attrs(node);
    if (auto ok = attrs.allow({{"alpha", Attribute::Kind::Float},
                               {"beta", Attribute::Kind::Float},
                               {"transA", Attribute::Kind::Int},
                               {"transB", Attribute::Kind::Int}});
        !ok) {
        return error_of(ok);
    }
    if (auto ok = expect_float_inputs(in, 2, 3); !ok) return error_of(ok);
    const Shape& a = *in[0]->shape;
    const Shape& b = *in[1]->shape;
    if (a.size() != 2 || b.size() != 2) return fail("A and B must be matrices");
    // Any non-zero transA or transB counts as true.
    const bool ta = attrs.integer("transA", 0) != 0, tb = attrs.integer("transB", 0) != 0;
    const float alpha = attrs.real("alpha", 1.0f), beta = attrs.real("beta", 1.0f);
    // With transA set, A is stored as [k,m]. For example, A [3,2] with transA gives m=2 and k=3.
    const int64_t m = ta ? a[1] : a[0], k = ta ? a[0] : a[1];
    const int64_t kb = tb ? b[1] : b[0], n = tb ? b[0] : b[1];
    if (k != kb) return fail(fmt::format("shapes {} and {} do not multiply", format_shape(a), format_shape(b)));
    const Shape out{m, n};
    // The third input can be absent, or present as a null pointer; both mean there is no C.
    const bool has_c = in.size() == 3 && in[2];
    std::vector<int64_t> c_strides;
    if (has_c) {
        const Shape& c = *in[2]->shape;
        auto bs = broadcast_shapes(c, out);
        // C must broadcast to exactly [m,n], not merely be compatible with it. For example, C
        // [3,5] against out [1,5] broadcasts to [3,5], which differs from out, so it is rejected.
        if (!bs || *bs != out)
            return fail(fmt::format("C of shape {} does not broadcast to {}", format_shape(c), format_shape(out)));
        // c_strides holds one stride per output dimension. The C loop in the kernel reads entries
        // 0 and 1 through it.
        c_strides = broadcast_strides(c, out);
    }
    // A constant B (transposed or not) is packed once for the streaming kernel.
    std::shared_ptr<const std::vector<float>> b_packed;
    if (in[1]->floats) {
        // A transposed B is stored [n,k], so element (row kk, column j) sits at j*k+kk. That gives
        // row stride 1 and column stride k; otherwise the strides are n and 1.
        b_packed =
            std::make_shared<const std::vector<float>>(pack_b(k, n, in[1]->floats->data(), tb ? 1 : n, tb ? k : 1));
    }
    PreparedOp p;
    p.output_shapes = {out};
    p.build = [=](std::vector<Operand> i, std::vector<size_t> o) -> Kernel {
        const Operand c_in = has_c ? i[2] : Operand{};
        return [=, x = i[0], y = i[1], dst = o[0]](float* arena) {
            const float* pa = x.get(arena);
            float* pc = arena + dst;
            // Same reasoning for A. Stored transposed as [k,m], element (r,kk) sits at kk*m+r, so
            // the row stride is 1 and the column stride is m.
            const int64_t a_row = ta ? 1 : k, a_col = ta ? m : 1;
            if (b_packed) {
                gemm_packed_b(m, n, k, pa, a_row, a_col, b_packed->data(), pc);
            } else {
                gemm(m, n, k, pa, a_row, a_col, y.get(arena), tb ? 1 : n, tb ? k : 1, pc);
            }
            // alpha is applied after the product as one pass over the whole output. The pass is
            // skipped when alpha is 1.
            if (alpha != 1.0f) {
                for (int64_t t = 0; t < m * n; ++t) pc[t] *= alpha;
            }
            // With beta equal to 0, C is never read, even when it is present.
            if (has_c && beta != 0.0f) {
                const float* pcin = c_in.get(arena);
                for (int64_t r = 0; r < m; ++r) {
                    for (int64_t j = 0; j < n; ++j) pc[r * n + j] += beta * pcin[r * c_strides[0] + j * c_strides[1]];
                }
            }
        };
    };
    return p;
}

// Convolves 1-D (N,C,W) or 2-D (N,C,H,W) input with weights [out_channels, channels/group,
// kernel...] and an optional bias of out_channels. Each image and group is unrolled into a column
// matrix and multiplied with that group's weights.
Result<PreparedOp> prepare_conv(const Node& node, std::span<const Value* const> in) {
    Attrs attrs(node);
    if (auto ok = attrs.allow({{"auto_pad", Attribute::Kind::String},
                               {"dilations", Attribute::Kind::Ints},
                               {"group", Attribute::Kind::Int},
                               {"kernel_shape", Attribute::Kind::Ints},
                               {"pads", Attribute::Kind::Ints},
                               {"strides", Attribute::Kind::Ints}});
        !ok) {
        return error_of(ok);
    }
    if (auto ok = expect_float_inputs(in, 2, 3); !ok) return error_of(ok);
    const Shape& x = *in[0]->shape;
    const Shape& w = *in[1]->shape;
    if (x.size() != 3 && x.size() != 4) return fail("only 1-D and 2-D convolutions are supported");
    if (w.size() != x.size())
        return fail(fmt::format("weights {} do not fit input {}", format_shape(w), format_shape(x)));
    const size_t spatial = x.size() - 2;
    const int64_t group = attrs.integer("group", 1);
    const int64_t batch = x[0], channels = x[1], out_channels = w[0];
    // Both channel counts must divide by group, and each filter must cover one group's channels.
    // For example, 8 input channels with group 2 need w[1] = 4.
    if (group < 1 || channels % group != 0 || out_channels % group != 0 || w[1] != channels / group) {
        return fail(
            fmt::format("weights {} and group {} do not fit input {}", format_shape(w), group, format_shape(x)));
    }
    const Shape kernel(w.begin() + 2, w.end());
    // kernel_shape may be omitted. When it is given, it must repeat the spatial dimensions of the
    // weights.
    if (auto ks = attrs.integers("kernel_shape"); !ks.empty() && ks != kernel)
        return fail("kernel_shape differs from the weights");
    auto strides = attrs.integers("strides", std::vector<int64_t>(spatial, 1));
    auto dilations = attrs.integers("dilations", std::vector<int64_t>(spatial, 1));
    // pads holds every begin pad first, then every end pad: pads[d] is the begin of axis d and
    // pads[spatial+d] is its end.
    auto pads = attrs.integers("pads", std::vector<int64_t>(2 * spatial, 0));
    if (strides.size() != spatial || dilations.size() != spatial || pads.size() != 2 * spatial) {
        return fail("strides, dilations or pads do not match the spatial rank");
    }
    if (std::ranges::any_of(strides, [](auto s) { return s < 1; }) ||
        std::ranges::any_of(dilations, [](auto d) { return d < 1; }) ||
        std::ranges::any_of(pads, [](auto p) { return p < 0; })) {
        return fail("strides and dilations must be positive, pads not negative");
    }
    // VALID discards any explicit pads, and NOTSET keeps them. The SAME modes choose padding so
    // the output length is ceil(size/stride).
    const std::string auto_pad = attrs.text("auto_pad", "NOTSET");
    for (size_t d = 0; d < spatial; ++d) {
        const int64_t size = x[2 + d], extent = dilations[d] * (kernel[d] - 1) + 1;
        if (auto_pad == "VALID") {
            pads[d] = pads[spatial + d] = 0;
        } else if (auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER") {
            // Example for a SAME mode: size 5, stride 1, kernel 4 gives out 5 and total padding 3,
            // split into small 1 and big 2. SAME_UPPER then pads 1 before and 2 after; SAME_LOWER
            // pads 2 before and 1 after.
            const int64_t out = (size + strides[d] - 1) / strides[d];
            const int64_t total = std::max<int64_t>(0, (out - 1) * strides[d] + extent - size);
            const int64_t small = total / 2, big = total - small;
            pads[d] = auto_pad == "SAME_UPPER" ? small : big;
            pads[spatial + d] = auto_pad == "SAME_UPPER" ? big : small;
        } else if (auto_pad != "NOTSET") {
            return fail(fmt::format("unsupported auto_pad '{}'", auto_pad));
        }
    }
    // The bias, when present, must be exactly [out_channels].
    if (in.size() == 3 && in[2] && *in[2]->shape != Shape{out_channels})
        return fail("bias does not match the output channels");

    // A 1-D convolution runs as a 2-D one of height 1.
    const int64_t h = spatial == 2 ? x[2] : 1, wd = x.back();
    const int64_t kh = spatial == 2 ? kernel[0] : 1, kw = kernel.back();
    const int64_t sh = spatial == 2 ? strides[0] : 1, sw = strides.back();
    const int64_t dh = spatial == 2 ? dilations[0] : 1, dw = dilations.back();
    // The width begin pad is pads[spatial-1] and the width end pad is pads[2*spatial-1]. That is
    // pads[1] and pads[3] in 2-D, and pads[0] and pads[1] in 1-D.
    const int64_t pt = spatial == 2 ? pads[0] : 0, pl = pads[spatial - 1];
    const int64_t pb = spatial == 2 ? pads[2] : 0, pr = pads[2 * spatial - 1];
    // Floor of (padded size minus dilated kernel extent) divided by stride, plus 1. For example, h
    // 10, pads 1 and 1, kernel 3, stride 2 gives (12-2-1)/2+1 = 5.
    const int64_t oh = (h + pt + pb - dh * (kh - 1) - 1) / sh + 1;
    const int64_t ow = (wd + pl + pr - dw * (kw - 1) - 1) / sw + 1;
    if (oh < 1 || ow < 1) return fail("the kernel is larger than the padded input");
    Shape out{batch, out_channels};
    if (spatial == 2) out.push_back(oh);
    out.push_back(ow);

    // im2col: the receptive fields laid out as a [cg*kh*kw, oh*ow] matrix per
    // image and group, so the multiply-adds run in the same loop as MatMul.
    const int64_t cg = channels / group, mg = out_channels / group;
    const int64_t rows = cg * kh * kw, cols = oh * ow;
    const bool has_bias = in.size() == 3 && in[2];
    // Constant weights are packed per group once; the receptive-field rows are then
    // laid kColumnsA-aligned (the padding stays zero) for the register-tiled kernel.
    std::shared_ptr<const std::vector<float>> packed;
    size_t per_group = 0;
    if (in[1]->floats) {
        auto all = std::make_shared<std::vector<float>>();
        for (int64_t g = 0; g < group; ++g) {
            // Group g's filters are the mg*rows contiguous weights starting at g*mg*rows. They are
            // packed row-major with row stride rows.
            const auto one = pack_a(mg, rows, in[1]->floats->data() + g * mg * rows, rows, 1);
            per_group = one.size();
            all->insert(all->end(), one.begin(), one.end());
        }
        packed = std::move(all);
    }
    // The packed kernel needs each column-matrix row rounded up to a multiple of kColumnsA. With
    // kColumnsA 8, for example, 50 columns become 56. Unpacked rows stay at exactly cols.
    const int64_t col_row = packed ? (cols + kColumnsA - 1) / kColumnsA * kColumnsA : cols;
    PreparedOp p;
    p.output_shapes = {out};
    // A single scratch column matrix is rebuilt for every image and group. Its offset arrives as
    // the second output offset.
    p.scratch = static_cast<size_t>(rows * col_row);
    p.build = [=](std::vector<Operand> i, std::vector<size_t> o) -> Kernel {
        const Operand bias = has_bias ? i[2] : Operand{};
        // col_at is that scratch region in the arena, not a tensor output.
        return [=, xin = i[0], win = i[1], dst = o[0], col_at = o[1]](float* arena) {
            const float* xs = xin.get(arena);
            const float* ws = win.get(arena);
            const float* bs = has_bias ? bias.get(arena) : nullptr;
            float* ys = arena + dst;
            float* col = arena + col_at;
            for (int64_t nb = 0; nb < batch; ++nb) {
                for (int64_t g = 0; g < group; ++g) {
                    // Start of this group's first input channel in image nb, with channels laid
                    // out contiguously. For 1-D input h is 1.
                    const float* image = xs + (nb * channels + g * cg) * h * wd;
                    float* c = col;
                    for (int64_t ch = 0; ch < cg; ++ch) {
                        for (int64_t a = 0; a < kh; ++a) {
                            for (int64_t b = 0; b < kw; ++b) {
                                for (int64_t r = 0; r < oh; ++r) {
                                    // ih is the input row that output row r meets at kernel row a.
                                    // A row outside the image is padding, so the whole output
                                    // row's entries become zeros.
                                    const int64_t ih = r * sh + a * dh - pt;
                                    if (ih < 0 || ih >= h) {
                                        std::fill(c, c + ow, 0.0f);
                                        c += ow;
                                        continue;
                                    }
                                    const float* irow = image + (ch * h + ih) * wd;
                                    for (int64_t q = 0; q < ow; ++q) {
                                        const int64_t iw = q * sw + b * dw - pl;
                                        *c++ = iw >= 0 && iw < wd ? irow[iw] : 0.0f;
                                    }
                                }
                                // Zeroes the tail that rounds a row up to col_row, so the tiled
                                // kernel's extra columns multiply zeros. When nothing is packed
                                // the tail is empty.
                                std::fill(c, c + (col_row - cols), 0.0f);
                                c += col_row - cols;
                            }
                        }
                    }
                    // The group's mg output channels are consecutive, each holding cols values, in
                    // image nb's slot of out_channels*cols.
                    float* y = ys + (nb * out_channels + g * mg) * cols;
                    if (packed) {
                        // The packed kernel adds the bias slice for this group itself, so the
                        // separate bias loop is skipped.
                        gemm_packed_a(mg, cols, rows, packed->data() + g * per_group, col, col_row,
                                      bs ? bs + g * mg : nullptr, y);
                        continue;
                    }
                    // Unpacked weights are read from the arena on every run. The bias is then
                    // added per output channel across all of its positions.
                    gemm(mg, cols, rows, ws + g * mg * rows, rows, 1, col, cols, 1, y);
                    if (bs) {
                        for (int64_t m = 0; m < mg; ++m) {
                            for (int64_t t = 0; t < cols; ++t) y[m * cols + t] += bs[g * mg + m];
                        }
                    }
                }
            }
        };
    };
    return p;
}

}  // namespace zt::onnx::detail
