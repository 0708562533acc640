/*
 * Multiplies two 4x4 float matrices by handing their columns, four floats each, to the SSE kernel
 * and storing the four columns it returns.
 */
#include "Runtime/Foundation/Math/Matrix4x4Simd.h"

#include "Runtime/Foundation/Math/Matrix4x4.h"

void MultiplyMatrices4x4Simd(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    // Both matrices are loaded before anything is stored, so out may alias a or b.
    const float* pa = a.m_Data;
    const float* pb = b.m_Data;
    // Unaligned loads and stores are used because Matrix4x4f does not ask for the 16-byte
    // alignment the aligned forms require.
    const __m128 a0 = _mm_loadu_ps(pa);
    const __m128 a1 = _mm_loadu_ps(pa + 4);
    const __m128 a2 = _mm_loadu_ps(pa + 8);
    const __m128 a3 = _mm_loadu_ps(pa + 12);
    const __m128 b0 = _mm_loadu_ps(pb);
    const __m128 b1 = _mm_loadu_ps(pb + 4);
    const __m128 b2 = _mm_loadu_ps(pb + 8);
    const __m128 b3 = _mm_loadu_ps(pb + 12);
    __m128 c0, c1, c2, c3;
    Matrix4x4SimdProductKernel(a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3);
    float* po = out.m_Data;
    _mm_storeu_ps(po, c0);
    _mm_storeu_ps(po + 4, c1);
    _mm_storeu_ps(po + 8, c2);
    _mm_storeu_ps(po + 12, c3);
}
