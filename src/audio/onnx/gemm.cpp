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

ZT_VECTOR_CLONES void axpy(float a, const float* __restrict b, float* __restrict c, int64_t n) {
    for (int64_t j = 0; j < n; ++j) c[j] += a * b[j];
}

ZT_VECTOR_CLONES void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col,
                           const float* __restrict b, int64_t b_row, int64_t b_col, float* __restrict c) {
    if (b_col == 1) {
        // Rows of B are contiguous: each output row is a sum of scaled rows of B.
        for (int64_t i = 0; i < m; ++i) {
            float* __restrict row = c + i * n;
            std::memset(row, 0, static_cast<size_t>(n) * sizeof(float));
            for (int64_t p = 0; p < k; ++p) {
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
