#pragma once
// The one multiply-add loop that MatMul, Gemm and Conv spend their time in.
#include <cstdint>

namespace zt::onnx::detail {

// C[M,N] (row-major, contiguous) = sum over k of A(i,k) * B(k,j), where
// A(i,k) = a[i*a_row + k*a_col] and B(k,j) = b[k*b_row + j*b_col]. C is overwritten.
void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col, const float* b, int64_t b_row,
          int64_t b_col, float* c);

}  // namespace zt::onnx::detail
