// The 4x4 product (scalar and SIMD) and the box-against-planes test, each
// with a "vs_memcpy" counter: its time per iteration divided by the time of
// a memcpy of the same bytes measured in the same run, so results compare
// across machines.

#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr std::size_t kMatrixPairs = 4096;
constexpr std::size_t kBoxCount = 1000000;

// steady_clock does not step back when the system time is changed, so the difference cannot be
// negative.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of several copies of bytes from one buffer to another.
double MemcpySeconds(std::size_t bytes)
{
    // Filling both buffers writes to their memory before the clock starts, so the first timed copy
    // does not pay for first use of the pages.
    std::vector<char> src(bytes, 1);
    std::vector<char> dst(bytes, 0);
    // Starts above any real copy time. Keeping the minimum of the 20 runs drops those slowed by
    // cold caches or by other work on the machine.
    double best = 1e30;
    for (int i = 0; i < 20; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        // This and ClobberMemory make the compiler assume the copied bytes are read; otherwise it
        // could remove the copy and time nothing.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        best = std::min(best, SecondsSince(start));
    }
    return best;
}

// Runs body once per iteration and reports bytes and the ratio to memcpy.
template <typename Body>
void RunAgainstMemcpy(benchmark::State& state, std::size_t bytes, Body body)
{
    // Measured before the loop over state, so the reference copies do not count towards the
    // benchmark's own time.
    const double memcpySeconds = MemcpySeconds(bytes);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    // The clock spans the whole loop, so the division gives an average. For example, 1000
    // iterations in 0.5 s are 0.0005 s each; against a memcpy of 0.0001 s the counter shows 5.
    const double perIteration = SecondsSince(start) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["vs_memcpy"] = perIteration / memcpySeconds;
}

// Equal seeds give equal matrices within one build, so the scalar and SIMD products work on the
// same input.
std::vector<Matrix4x4f> RandomMatrices(std::size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::vector<Matrix4x4f> matrices(count);
    for (Matrix4x4f& m : matrices)
        for (float& e : m.m_Data)
            e = value(rng);
    return matrices;
}

// Bytes read by the products: both operands.
constexpr std::size_t kProductBytes = kMatrixPairs * 2 * sizeof(Matrix4x4f);

// Inputs and output are allocated before RunAgainstMemcpy, which keeps their setup out of the
// measured time. Different seeds make the two operands differ.
void BM_MatrixProduct4x4_Scalar(benchmark::State& state)
{
    const std::vector<Matrix4x4f> a = RandomMatrices(kMatrixPairs, 1);
    const std::vector<Matrix4x4f> b = RandomMatrices(kMatrixPairs, 2);
    std::vector<Matrix4x4f> out(kMatrixPairs);
    RunAgainstMemcpy(state, kProductBytes, [&] {
        for (std::size_t i = 0; i < kMatrixPairs; ++i)
            MatrixProduct4x4(a[i], b[i], out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_MatrixProduct4x4_Scalar);

// Must keep the same seeds, pair count and byte count as the scalar benchmark, or the two ratios
// no longer compare.
void BM_MatrixProduct4x4_Simd(benchmark::State& state)
{
    const std::vector<Matrix4x4f> a = RandomMatrices(kMatrixPairs, 1);
    const std::vector<Matrix4x4f> b = RandomMatrices(kMatrixPairs, 2);
    std::vector<Matrix4x4f> out(kMatrixPairs);
    RunAgainstMemcpy(state, kProductBytes, [&] {
        for (std::size_t i = 0; i < kMatrixPairs; ++i)
            MultiplyMatrices4x4Simd(a[i], b[i], out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_MatrixProduct4x4_Simd);

// The plain copy as a benchmark of its own: its bytes per second can be read beside those of the
// products, which report the same byte count.
void BM_Memcpy_ProductBytes(benchmark::State& state)
{
    std::vector<char> src(kProductBytes, 1);
    std::vector<char> dst(kProductBytes, 0);
    for (auto _ : state)
    {
        std::memcpy(dst.data(), src.data(), kProductBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kProductBytes));
}
BENCHMARK(BM_Memcpy_ProductBytes);

// Six planes taken from a perspective matrix and a fixed random set of boxes, shared by both
// culling benchmarks.
struct CullingFixture
{
    std::vector<AABB> boxes;
    Plane planes[6];

    CullingFixture()
    {
        Matrix4x4f projection;
        projection.SetPerspective(60.0f, 16.0f / 9.0f, 0.3f, 200.0f);
        for (int k = 0; k < 3; ++k)
        {
            // A point is inside when its clip coordinate k lies in -w..w. That is two conditions,
            // (r3 + rk) · p >= 0 and (r3 - rk) · p >= 0, and each sum holds the coefficients of
            // one plane.
            const Vector4f r3 = projection.GetRow(3);
            const Vector4f rk = projection.GetRow(k);
            const Vector4f sums[2] = {r3 + rk, r3 - rk};
            for (int s = 0; s < 2; ++s)
            {
                // Each axis fills two neighbouring slots: k = 1 writes planes 2 and 3.
                planes[k * 2 + s] = Plane(Vector3f(sums[s].x, sums[s].y, sums[s].z), sums[s].w);
                planes[k * 2 + s].Normalize();
            }
        }
        // The fixed seed repeats the same boxes on each run of a build, so the visible counts of
        // the two tests can be compared.
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> xy(-150.0f, 150.0f);
        std::uniform_real_distribution<float> z(-220.0f, 20.0f);
        std::uniform_real_distribution<float> size(0.1f, 5.0f);
        boxes.resize(kBoxCount);
        for (AABB& box : boxes)
            box = AABB(Vector3f(xy(rng), xy(rng), z(rng)), Vector3f(size(rng), size(rng), size(rng)));
    }
};

constexpr std::size_t kBoxBytes = kBoxCount * sizeof(AABB);

// The test is a template argument, so its target is known at compile time and no run-time function
// pointer adds to the measured cost.
template <bool (*Test)(const AABB&, const Plane*, int)>
void RunCulling(benchmark::State& state)
{
    const CullingFixture fixture;
    std::size_t visible = 0;
    RunAgainstMemcpy(state, kBoxBytes, [&] {
        // Reset in each iteration, so the counter reports the boxes of one pass and not a total
        // that grows with the iteration count.
        visible = 0;
        for (const AABB& box : fixture.boxes)
            visible += Test(box, fixture.planes, 6);
        benchmark::DoNotOptimize(visible);
    });
    state.counters["visible"] = static_cast<double>(visible);
}

void BM_TestPlanesAABB_Simd(benchmark::State& state)
{
    RunCulling<TestPlanesAABB>(state);
}
BENCHMARK(BM_TestPlanesAABB_Simd)->Unit(benchmark::kMillisecond);

void BM_TestPlanesAABB_Scalar(benchmark::State& state)
{
    RunCulling<TestPlanesAABBScalar>(state);
}
BENCHMARK(BM_TestPlanesAABB_Scalar)->Unit(benchmark::kMillisecond);

// Copies as many bytes as the box array holds, the lower reference for a pass that reads every
// box.
void BM_Memcpy_BoxBytes(benchmark::State& state)
{
    std::vector<char> src(kBoxBytes, 1);
    std::vector<char> dst(kBoxBytes, 0);
    for (auto _ : state)
    {
        std::memcpy(dst.data(), src.data(), kBoxBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBoxBytes));
}
BENCHMARK(BM_Memcpy_BoxBytes)->Unit(benchmark::kMillisecond);
} // namespace
