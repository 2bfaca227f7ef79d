#include "audio/onnx/gemm.h"

#include <cstring>

namespace zt::onnx::detail {

// One clone for AVX2/FMA machines and a baseline one, picked at load by the
// dynamic linker: the same binary runs on older processors.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZT_VECTOR_CLONES __attribute__((target_clones("arch=haswell", "default")))
#else
#define ZT_VECTOR_CLONES
#endif

ZT_VECTOR_CLONES void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col,
                           const float* __restrict b, int64_t b_row, int64_t b_col, float* __restrict c) {
    if (b_col == 1) {
        // Rows of B are contiguous: each output row is a sum of scaled rows of B.
        for (int64_t i = 0; i < m; ++i) {
            float* __restrict row = c + i * n;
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
                    row[j] += (s0 * b0[j] + s1 * b1[j] + s2 * b2[j] + s3 * b3[j]) + (s4 * b4[j] + s5 * b5[j] + s6 * b6[j] + s7 * b7[j]);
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
            for (; p < k; ++p) {
                const float s = a[i * a_row + p * a_col];
                const float* __restrict brow = b + p * b_row;
                for (int64_t j = 0; j < n; ++j) row[j] += s * brow[j];
            }
        }
        return;
    }
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (int64_t p = 0; p < k; ++p) sum += a[i * a_row + p * a_col] * b[p * b_row + j * b_col];
            c[i * n + j] = sum;
        }
    }
}

}  // namespace zt::onnx::detail
