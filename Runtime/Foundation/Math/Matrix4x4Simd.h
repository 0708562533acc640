#pragma once

#include <xmmintrin.h>

// The 4-wide product kernel: the columns of a*b from the columns of a and b.
// Output column j = a0*b(0,j) + a1*b(1,j) + a2*b(2,j) + a3*b(3,j), each b
// element broadcast to four lanes and the terms added left to right, which
// is exactly the scalar product's order.
inline void Matrix4x4SimdProductKernel(__m128 a0, __m128 a1, __m128 a2, __m128 a3, __m128 b0, __m128 b1,
                                       __m128 b2, __m128 b3, __m128& out0, __m128& out1, __m128& out2,
                                       __m128& out3)
{
    const auto column = [&](__m128 b) {
        __m128 sum = _mm_mul_ps(a0, _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 0, 0, 0)));
        sum = _mm_add_ps(sum, _mm_mul_ps(a1, _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 1, 1))));
        sum = _mm_add_ps(sum, _mm_mul_ps(a2, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 2, 2))));
        sum = _mm_add_ps(sum, _mm_mul_ps(a3, _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 3))));
        return sum;
    };
    out0 = column(b0);
    out1 = column(b1);
    out2 = column(b2);
    out3 = column(b3);
}
