#pragma once
// The multiply-add loops that MatMul, Gemm and Conv spend their time in.
#include <cstdint>
#include <vector>

namespace zt::onnx::detail {

// C[M,N] (row-major, contiguous) = sum over k of A(i,k) * B(k,j), where
// A(i,k) = a[i*a_row + k*a_col] and B(k,j) = b[k*b_row + j*b_col]. C is overwritten.
void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col, const float* b, int64_t b_row,
          int64_t b_col, float* c);

// A constant B (weights of MatMul and Gemm), packed once at load time into panels
// of kPanelB columns, each k rows deep and zero-padded, so a run streams it in order.
constexpr int64_t kPanelB = 64;
std::vector<float> pack_b(int64_t k, int64_t n, const float* b, int64_t b_row, int64_t b_col);
// C[M,N] = A * B with B from pack_b; A as in gemm.
void gemm_packed_b(int64_t m, int64_t n, int64_t k, const float* a, int64_t a_row, int64_t a_col, const float* packed_b,
                   float* c);

// A constant A (Conv weights), packed once at load time in blocks of kBlockA rows:
// [ceil(m/kBlockA)][k][kBlockA], zero-padded.
constexpr int64_t kBlockA = 4;
std::vector<float> pack_a(int64_t m, int64_t k, const float* a, int64_t a_row, int64_t a_col);
// C[M,N] = A * B (+ bias[i] on row i when bias is given), A from pack_a. B's rows start
// b_row apart and are readable up to n rounded up to kColumnsA (what lies beyond n
// only feeds columns that are not stored); C's rows are n apart.
constexpr int64_t kColumnsA = 16;
void gemm_packed_a(int64_t m, int64_t n, int64_t k, const float* packed_a, const float* b, int64_t b_row,
                   const float* bias, float* c);

}  // namespace zt::onnx::detail
