/*
 * Implements three matrix products: a general one over any strides, and two over operands packed
 * at load time, a constant B in column panels and a constant A in row blocks with an optional
 * bias. Each entry point picks, through a cached processor check, between a build of the same
 * always-inline body compiled for x86-64-v3 and a plain build. Packing zero-pads the last panel or
 * block, so the kernels work on full widths and store only the valid columns and rows.
 */
#include "audio/onnx/gemm.h"

#include <algorithm>
#include <cstring>

namespace zt::onnx::detail {

// The loops below come in two builds of one body: AVX2/FMA with the sums
// held in 256-bit registers, and plain loops the compiler vectorises for any
// processor. The choice is made once, by what the processor supports (by feature,
// not by model name, so AMD processors get the fast one too).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZT_WIDE_TARGET __attribute__((target("arch=x86-64-v3")))
// The wide builds exist only for GCC on x86-64; elsewhere ZT_WIDE_TARGET is empty, the wide
// functions compile as plain code and wide_supported() always returns false.
#define ZT_HAS_WIDE 1
#else
#define ZT_WIDE_TARGET
#define ZT_HAS_WIDE 0
#endif

namespace {

// The general product: the compiler vectorises its inner loops for each build.
[[gnu::always_inline]] inline void gemm_body(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row,
                                             int64_t a_col, const float* __restrict b, int64_t b_row, int64_t b_col,
                                             float* __restrict c) {
    // Any other b_col falls through to the dot-product loop at the end, one sum per element of C.
    if (b_col == 1) {
        // Rows of B are contiguous: each output row is a sum of scaled rows of B.
        for (int64_t i = 0; i < m; ++i) {
            float* __restrict row = c + i * n;
            // The output row is zeroed first because every pass below adds into it.
            std::memset(row, 0, static_cast<size_t>(n) * sizeof(float));
            int64_t p = 0;
            // Eight (then four) rows of B per pass: the output row is loaded and
            // stored far less often, which is what limits this loop.
            for (; p + 8 <= k; p += 8) {
                const float* ap = a + i * a_row + p * a_col;
                const float s0 = ap[0], s1 = ap[a_col], s2 = ap[2 * a_col], s3 = ap[3 * a_col];
                const float s4 = ap[4 * a_col], s5 = ap[5 * a_col], s6 = ap[6 * a_col], s7 = ap[7 * a_col];
                const float* __restrict b0 = b + p * b_row;
                const float* __restrict b1 = b0 + b_row;
                const float* __restrict b2 = b1 + b_row;
                const float* __restrict b3 = b2 + b_row;
                const float* __restrict b4 = b3 + b_row;
                const float* __restrict b5 = b4 + b_row;
                const float* __restrict b6 = b5 + b_row;
                const float* __restrict b7 = b6 + b_row;
                for (int64_t j = 0; j < n; ++j) {
                    row[j] += (s0 * b0[j] + s1 * b1[j] + s2 * b2[j] + s3 * b3[j]) +
                              (s4 * b4[j] + s5 * b5[j] + s6 * b6[j] + s7 * b7[j]);
                }
            }
            for (; p + 4 <= k; p += 4) {
                const float s0 = a[i * a_row + p * a_col], s1 = a[i * a_row + (p + 1) * a_col];
                const float s2 = a[i * a_row + (p + 2) * a_col], s3 = a[i * a_row + (p + 3) * a_col];
                const float* __restrict b0 = b + p * b_row;
                const float* __restrict b1 = b0 + b_row;
                const float* __restrict b2 = b1 + b_row;
                const float* __restrict b3 = b2 + b_row;
                for (int64_t j = 0; j < n; ++j) row[j] += s0 * b0[j] + s1 * b1[j] + s2 * b2[j] + s3 * b3[j];
            }
            // The leftover rows of B one at a time: with k = 13 the passes cover 8, then 4, then
            // 1.
            for (; p < k; ++p) {
                const float s = a[i * a_row + p * a_col];
                const float* __restrict brow = b + p * b_row;
                for (int64_t j = 0; j < n; ++j) row[j] += s * brow[j];
            }
        }
        return;
    }
    // Strided fallback: each element of C is one dot product over k, reading B with its full
    // strides.
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (int64_t p = 0; p < k; ++p) sum += a[i * a_row + p * a_col] * b[p * b_row + j * b_col];
            c[i * n + j] = sum;
        }
    }
}

// Eight floats, unaligned and allowed to alias float like the intrinsics' own
// unaligned type. Reached through references only: passing vectors by value would
// differ between the two builds.
typedef float V8 __attribute__((vector_size(32), aligned(4), may_alias));

// Reinterprets eight consecutive floats at p as one V8 for loads and stores.
inline V8& vec(float* p) { return *reinterpret_cast<V8*>(p); }
inline const V8& vec(const float* p) { return *reinterpret_cast<const V8*>(p); }

bool wide_supported() {
#if ZT_HAS_WIDE
    // Checked once and cached; the feature level tested is the one the wide builds are compiled
    // for.
    static const bool yes = __builtin_cpu_supports("x86-64-v3");
    return yes;
#else
    return false;
#endif
}

// One row of A against one panel at a time: B read once, in order.
template <bool Wide>
[[gnu::always_inline]] inline void packed_b_body(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row,
                                                 int64_t a_col, const float* __restrict packed_b, float* __restrict c) {
    // n = 100 gives two panels, the second holding 36 real columns and 28 zero-padded ones.
    const int64_t panels = (n + kPanelB - 1) / kPanelB;
    for (int64_t i = 0; i < m; ++i) {
        const float* ai = a + i * a_row;
        for (int64_t jp = 0; jp < panels; ++jp) {
            // Each panel is k rows of kPanelB floats, so panel jp starts at jp*k*kPanelB.
            const float* panel = packed_b + jp * k * kPanelB;
            float sums[kPanelB];
            if constexpr (Wide) {
                // Eight independent sums in registers.
                V8 acc0{}, acc1{}, acc2{}, acc3{}, acc4{}, acc5{}, acc6{}, acc7{};
                // Together the eight accumulators cover all kPanelB = 64 columns, each scaled by
                // the same A value s.
                for (int64_t p = 0; p < k; ++p) {
                    const float s = ai[p * a_col];
                    const float* bp = panel + p * kPanelB;
                    acc0 += s * vec(bp);
                    acc1 += s * vec(bp + 8);
                    acc2 += s * vec(bp + 16);
                    acc3 += s * vec(bp + 24);
                    acc4 += s * vec(bp + 32);
                    acc5 += s * vec(bp + 40);
                    acc6 += s * vec(bp + 48);
                    acc7 += s * vec(bp + 56);
                }
                vec(sums) = acc0, vec(sums + 8) = acc1, vec(sums + 16) = acc2, vec(sums + 24) = acc3;
                vec(sums + 32) = acc4, vec(sums + 40) = acc5, vec(sums + 48) = acc6, vec(sums + 56) = acc7;
            } else {
                std::fill(sums, sums + kPanelB, 0.0f);
                for (int64_t p = 0; p < k; ++p) {
                    const float s = ai[p * a_col];
                    const float* __restrict bp = panel + p * kPanelB;
                    for (int64_t j = 0; j < kPanelB; ++j) sums[j] += s * bp[j];
                }
            }
            // The last panel may be narrower than kPanelB; sums from its zero padding are computed
            // but not copied.
            const int64_t width = std::min(kPanelB, n - jp * kPanelB);
            std::memcpy(c + i * n + jp * kPanelB, sums, static_cast<size_t>(width) * sizeof(float));
        }
    }
}

// Four rows of C by sixteen columns, summed over all of k: each value of B loaded
// feeds four multiply-adds.
template <bool Wide>
[[gnu::always_inline]] inline void packed_a_body(int64_t m, int64_t n, int64_t k, const float* __restrict packed_a,
                                                 const float* __restrict b, int64_t b_row, const float* bias,
                                                 float* __restrict c) {
    // The unrolled wide code holds four rows as two V8 each, so it is fixed to these sizes.
    static_assert(kBlockA == 4 && kColumnsA == 16);
    const int64_t blocks = (m + kBlockA - 1) / kBlockA;
    for (int64_t ib = 0; ib < blocks; ++ib) {
        const float* block = packed_a + ib * k * kBlockA;
        // The real rows of this block: m = 10 leaves 2 in the third block.
        const int64_t rows = std::min(kBlockA, m - ib * kBlockA);
        // Each row of C starts from its bias, or from zero when bias is null.
        float start[kBlockA] = {};
        if (bias != nullptr) {
            for (int64_t r = 0; r < rows; ++r) start[r] = bias[ib * kBlockA + r];
        }
        // Columns advance in steps of 16 even past n, so the last tile reads B up to n rounded up
        // to 16.
        for (int64_t j = 0; j < n; j += kColumnsA) {
            float tile[kBlockA][kColumnsA];
            if constexpr (Wide) {
                // Adding a scalar to a zero V8 broadcasts it to all eight lanes.
                V8 c00 = V8{} + start[0], c01 = c00, c10 = V8{} + start[1], c11 = c10;
                V8 c20 = V8{} + start[2], c21 = c20, c30 = V8{} + start[3], c31 = c30;
                for (int64_t p = 0; p < k; ++p) {
                    const V8 b0 = vec(b + p * b_row + j), b1 = vec(b + p * b_row + j + 8);
                    // The packed layout puts the four rows' values for column p side by side, so
                    // ap[0..3] are A(4ib..4ib+3, p).
                    const float* ap = block + p * kBlockA;
                    c00 += ap[0] * b0, c01 += ap[0] * b1;
                    c10 += ap[1] * b0, c11 += ap[1] * b1;
                    c20 += ap[2] * b0, c21 += ap[2] * b1;
                    c30 += ap[3] * b0, c31 += ap[3] * b1;
                }
                vec(tile[0]) = c00, vec(tile[0] + 8) = c01, vec(tile[1]) = c10, vec(tile[1] + 8) = c11;
                vec(tile[2]) = c20, vec(tile[2] + 8) = c21, vec(tile[3]) = c30, vec(tile[3] + 8) = c31;
            } else {
                for (int64_t r = 0; r < kBlockA; ++r) std::fill(tile[r], tile[r] + kColumnsA, start[r]);
                for (int64_t p = 0; p < k; ++p) {
                    const float* __restrict brow = b + p * b_row + j;
                    const float* ap = block + p * kBlockA;
                    for (int64_t r = 0; r < kBlockA; ++r) {
                        for (int64_t q = 0; q < kColumnsA; ++q) tile[r][q] += ap[r] * brow[q];
                    }
                }
            }
            // Only the real columns and rows of the tile are copied to C.
            const int64_t width = std::min(kColumnsA, n - j);
            for (int64_t r = 0; r < rows; ++r) {
                std::memcpy(c + (ib * kBlockA + r) * n + j, tile[r], static_cast<size_t>(width) * sizeof(float));
            }
        }
    }
}

// Each wrapper instantiates the always-inline body in its own target build, so the wide ones get
// AVX2/FMA code for the loops.
ZT_WIDE_TARGET void gemm_wide(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col,
                              const float* b, int64_t b_row, int64_t b_col, float* c) {
    gemm_body(m, n, k, a, a_row, a_col, b, b_row, b_col, c);
}
void gemm_plain(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col, const float* b,
                int64_t b_row, int64_t b_col, float* c) {
    gemm_body(m, n, k, a, a_row, a_col, b, b_row, b_col, c);
}
ZT_WIDE_TARGET void packed_b_wide(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col,
                                  const float* packed_b, float* c) {
    // The vector kernel is only selected where ZT_HAS_WIDE is set; otherwise the wide wrapper runs
    // the scalar-loop body.
    packed_b_body<ZT_HAS_WIDE != 0>(m, n, k, a, a_row, a_col, packed_b, c);
}
void packed_b_plain(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col,
                    const float* packed_b, float* c) {
    packed_b_body<false>(m, n, k, a, a_row, a_col, packed_b, c);
}
ZT_WIDE_TARGET void packed_a_wide(int64_t m, int64_t n, int64_t k, const float* packed_a, const float* b, int64_t b_row,
                                  const float* bias, float* c) {
    packed_a_body<ZT_HAS_WIDE != 0>(m, n, k, packed_a, b, b_row, bias, c);
}
void packed_a_plain(int64_t m, int64_t n, int64_t k, const float* packed_a, const float* b, int64_t b_row,
                    const float* bias, float* c) {
    packed_a_body<false>(m, n, k, packed_a, b, b_row, bias, c);
}

}  // namespace

// Dispatches on the cached processor check; gemm_packed_b and gemm_packed_a do the same.
void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col, const float* b, int64_t b_row,
          int64_t b_col, float* c) {
    (wide_supported() ? gemm_wide : gemm_plain)(m, n, k, a, a_row, a_col, b, b_row, b_col, c);
}

std::vector<float> pack_b(int64_t k, int64_t n, const float* b, int64_t b_row, int64_t b_col) {
    const int64_t panels = (n + kPanelB - 1) / kPanelB;
    // The zero fill supplies the padding of the last panel.
    std::vector<float> out(static_cast<size_t>(panels * k * kPanelB), 0.0f);
    for (int64_t jp = 0; jp < panels; ++jp) {
        float* panel = out.data() + jp * k * kPanelB;
        const int64_t width = std::min(kPanelB, n - jp * kPanelB);
        for (int64_t p = 0; p < k; ++p) {
            // B(p, jp*kPanelB + j) goes to panel jp, row p, column j.
            for (int64_t j = 0; j < width; ++j) panel[p * kPanelB + j] = b[p * b_row + (jp * kPanelB + j) * b_col];
        }
    }
    return out;
}

void gemm_packed_b(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col, const float* packed_b,
                   float* c) {
    (wide_supported() ? packed_b_wide : packed_b_plain)(m, n, k, a, a_row, a_col, packed_b, c);
}

std::vector<float> pack_a(int64_t m, int64_t k, const float* a, int64_t a_row, int64_t a_col) {
    const int64_t blocks = (m + kBlockA - 1) / kBlockA;
    // The zero fill pads the missing rows of the last block.
    std::vector<float> out(static_cast<size_t>(blocks * k * kBlockA), 0.0f);
    for (int64_t i = 0; i < m; ++i) {
        // Row i lands in block i/4 at lane i%4; with k = 10, A(5, 2) is stored at 40 + 1 + 2*4 =
        // 49.
        float* block = out.data() + (i / kBlockA) * k * kBlockA + i % kBlockA;
        for (int64_t p = 0; p < k; ++p) block[p * kBlockA] = a[i * a_row + p * a_col];
    }
    return out;
}

void gemm_packed_a(int64_t m, int64_t n, int64_t k, const float* packed_a, const float* b, int64_t b_row,
                   const float* bias, float* c) {
    (wide_supported() ? packed_a_wide : packed_a_plain)(m, n, k, packed_a, b, b_row, bias, c);
}

}  // namespace zt::onnx::detail
