// Mesh work per frame and per load, each against memcpy of the bytes it moves in the same run
// (ratio_to_memcpy): CPU skinning of a 100k-vertex mesh, decompressing a 65k-vertex mesh and
// baking a transform into 1,000 small meshes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Meshes/Fuzz/MeshReaderFuzz.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshCompression.h"
#include "Runtime/Meshes/MeshSkinning.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work` timed against memcpy of `bytes`; reports the ratio of the two sums.
template <typename Work>
void TimeAgainstMemcpy(benchmark::State& state, std::size_t bytes, Work&& work)
{
    // Both buffers are filled before the loop, so the timed copy does not pay for the first write
    // to them.
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        // The copy runs next to the work in each iteration, so both sums are gathered under
        // similar conditions.
        Clock::time_point start = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        // Keeps the compiler from dropping a copy whose result is never read.
        benchmark::DoNotOptimize(to.data());
        baseline += Seconds(start);
        start = Clock::now();
        work();
        const double seconds = Seconds(start);
        measured += seconds;
        // Only the time of the work is reported, not that of the copy, so a benchmark using this
        // helper has to be registered with UseManualTime.
        state.SetIterationTime(seconds);
    }
    // A ratio of sums, not a mean of ratios: work of 2 ms and 4 ms against copies of 1 ms each
    // gives 6 / 2 = 3. A baseline of zero gives 0 instead of a division by zero.
    state.counters["ratio_to_memcpy"] = baseline > 0.0 ? measured / baseline : 0.0;
}

// Job entry point: the request is a SkinMeshInfo owned by the caller, which must stay alive until
// the job's group has been waited for.
std::uint32_t SkinPart(void* request)
{
    SkinVertices(*static_cast<SkinMeshInfo*>(request));
    return 0;
}

// Arguments: bones per vertex, workers. Positions, normals and tangents (40 bytes a vertex); the
// mesh is cut into one request per worker as renderers would be.
void BM_SkinMesh(benchmark::State& state)
{
    const int bones = int(state.range(0));
    const int workers = int(state.range(1));
    const int count = 100000;
    const int stride = 40;
    // Ten floats make the 40-byte vertex: three for position, three for normal, four for tangent.
    std::vector<float> source(std::size_t(count) * 10), destination(source.size());
    std::vector<std::int32_t> one(count);
    std::vector<TwoBoneInfluence> two(count);
    std::vector<BoneInfluence> four(count);
    for (int v = 0; v < count; ++v)
    {
        float* vertex = &source[std::size_t(v) * 10];
        const float values[10] = {float(v % 100), float(v % 37), float(v % 11), 0, 0.6f, 0.8f, 1, 0, 0, 1};
        std::memcpy(vertex, values, sizeof(values));
        one[v] = v % 32;
        // The weights add up to 1 and the modulo keeps bones within the 32-entry palette: vertex
        // 30 uses bones 30 and 3.
        two[v] = {0.6f, 0.4f, v % 32, (v + 5) % 32};
        four[v] = {{0.4f, 0.3f, 0.2f, 0.1f}, {v % 32, (v + 3) % 32, (v + 7) % 32, (v + 11) % 32}};
    }
    std::vector<Matrix4x4f> palette(32);
    for (int b = 0; b < 32; ++b)
        palette[b].SetTranslate(Vector3f(float(b), 0.5f, -1.0f));
    std::vector<SkinMeshInfo> parts(workers);
    for (int w = 0; w < workers; ++w)
    {
        // Multiplying before dividing makes neighbouring ranges meet and the last one end at
        // count: two workers get 0 to 50,000 and 50,000 to 100,000.
        const int first = count * w / workers;
        const int last = count * (w + 1) / workers;
        SkinMeshInfo& info = parts[w];
        info.bonesPerVertex = bones;
        // The untyped pointer must match bonesPerVertex; any count other than 1 or 2 takes the
        // four-bone array.
        info.influences = bones == 1 ? static_cast<const void*>(one.data() + first)
                          : bones == 2 ? static_cast<const void*>(two.data() + first)
                                       : static_cast<const void*>(four.data() + first);
        info.boneCount = 32;
        info.source = &source[std::size_t(first) * 10];
        // Each part writes its own slice of the destination, so the jobs never share an output
        // vertex.
        info.destination = &destination[std::size_t(first) * 10];
        info.sourceStride = info.destinationStride = stride;
        info.normalOffset = 12;
        info.tangentOffset = 24;
        info.hasNormals = info.hasTangents = true;
        info.vertexCount = last - first;
        info.matrices = palette.data();
    }
    // Built outside the timed work, so only opening the group, adding the jobs and waiting for
    // them are measured.
    JobScheduler scheduler(workers);
    TimeAgainstMemcpy(state, std::size_t(count) * stride, [&] {
        const int group = scheduler.OpenGroup(workers);
        for (SkinMeshInfo& part : parts)
            scheduler.AddJob(group, &SkinPart, &part);
        // The parts and the destination are used again by the next iteration, so all jobs must be
        // finished before this one ends.
        scheduler.WaitGroup(group);
        benchmark::DoNotOptimize(destination.data());
    });
}
BENCHMARK(BM_SkinMesh)
    ->ArgsProduct({{1, 2, 4}, {1, 2}})
    ->ArgNames({"bones", "workers"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A level-1 record of 65,000 vertices with normals, tangents, texture coordinates and colours
// against memcpy of the vertex and index bytes it rebuilds.
void BM_DecompressMesh(benchmark::State& state)
{
    // Must come before ProduceObject, since it registers the class implementations; repeated calls
    // do nothing more.
    StartMeshFuzzRuntime();
    // Stays below 65,536 so that every vertex index fits the 16-bit triangle list.
    const std::uint32_t count = 65000;
    Mesh* source = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<Vector3f> positions(count), normals(count);
    std::vector<Vector4f> tangents(count);
    std::vector<Vector2f> uvs(count);
    std::vector<ColorRGBA8> colours(count);
    std::vector<std::uint16_t> triangles;
    for (std::uint32_t v = 0; v < count; ++v)
    {
        // An angle in radians: the vertices circle the z axis a little over ten times, with unit
        // normals pointing outwards and tangents at right angles to them.
        const float a = float(v) * 0.001f;
        positions[v] = Vector3f(std::cos(a) * 5, std::sin(a) * 5, float(v % 100) * 0.1f);
        normals[v] = Vector3f(std::cos(a), std::sin(a), 0);
        tangents[v] = Vector4f(-std::sin(a), std::cos(a), 0, 1);
        uvs[v] = Vector2f(float(v % 256) / 255.0f, float(v / 256) / 255.0f);
        colours[v] = ColorRGBA8(std::uint8_t(v), 128, 64, 255);
        // Each vertex with two successors starts a triangle; the last is 64,997, 64,998, 64,999,
        // giving 64,998 triangles.
        if (v + 2 < count)
            triangles.insert(triangles.end(), {std::uint16_t(v), std::uint16_t(v + 1), std::uint16_t(v + 2)});
    }
    source->SetVertices(positions.data(), count);
    source->SetNormals(normals.data(), count);
    source->SetTangents(tangents.data(), count);
    source->SetUV(0, uvs.data(), count);
    source->SetColors32(colours.data(), count);
    source->SetIndices(triangles.data(), std::uint32_t(triangles.size()), 0, kPrimitiveTriangles,
                       kSetIndicesInput16Bit);
    CompressedMesh compressed;
    // Compression happens once, before the timing, so only decompression is measured.
    CompressMesh(compressed, *source, 1);
    // One target serves all iterations, so from the second on the mesh already holds the result of
    // an earlier decompression.
    Mesh* target = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    // Two bytes per 16-bit index: 194,994 indices add 389,988 bytes to the vertex data.
    const std::size_t bytes = source->GetVertexData().GetDataSize() + triangles.size() * 2;
    TimeAgainstMemcpy(state, bytes, [&] {
        DecompressMesh(compressed, *target);
        benchmark::DoNotOptimize(target->GetVertexData().GetDataPtr());
    });
    // Both meshes belong to this function and are deleted only after the last iteration has used
    // them.
    DeleteObject(target);
    DeleteObject(source);
}
BENCHMARK(BM_DecompressMesh)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 1,000 meshes of 300 vertices (position, normal, texture coordinate) baked into one buffer.
void BM_TransformVertices(benchmark::State& state)
{
    const int meshes = 1000;
    const int count = 300;
    // Eight floats: position at byte 0, normal at 12, texture coordinate at 24.
    const int stride = 32;
    std::vector<float> source(std::size_t(count) * 8);
    for (int v = 0; v < count; ++v)
    {
        const float values[8] = {float(v), float(v % 7), 1, 0, 0, 1, 0.5f, 0.25f};
        std::memcpy(&source[std::size_t(v) * 8], values, sizeof(values));
    }
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(source.data());
    // 1,000 * 300 * 32 = 9,600,000 bytes, also the size of the memcpy baseline.
    std::vector<std::uint8_t> output(std::size_t(meshes) * count * stride);
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(1, 2, 3));
    TimeAgainstMemcpy(state, output.size(), [&] {
        // Every mesh reads the same 9,600 source bytes but writes its own slice, mesh m starting
        // at byte m * 9,600. The baseline copy, in contrast, reads as many distinct bytes as it
        // writes.
        for (int m = 0; m < meshes; ++m)
            TransformVertices(bytes, stride, bytes + 12, stride, nullptr, 0, bytes + 24, stride, nullptr, 0, nullptr, 0,
                              output.data() + std::size_t(m) * count * stride, matrix, count);
        benchmark::DoNotOptimize(output.data());
    });
}
BENCHMARK(BM_TransformVertices)->UseManualTime()->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
