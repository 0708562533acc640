/*
 * Checks CPU skinning and blend shapes against results worked out separately, then the path
 * through the device's skinning jobs. SkinFixture owns the vertices, influences and palette, and
 * its requests point into those vectors, so the fixture must outlive each call that uses a
 * request. Reference recomputes one vertex at a time from the same data in double precision, and
 * BlendFixture does without bones to isolate the mixing of frames. Several destinations start with
 * a marker value, which shows what a call left untouched. The device test compares the mapped
 * buffers byte for byte with direct calls to DeformSkinnedMesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/Meshes/MeshSkinning.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

namespace
{
// Positions, normals and tangents of count vertices in the skinned layout (40 bytes a vertex), the
// three kinds of influences over `bones` bones, and a palette of rotations, scales and moves.
struct SkinFixture
{
    // Ten floats: position at byte 0, normal at 12, tangent at 24 with its sign at 36.
    static constexpr int kStride = 40;
    int count;
    std::vector<float> vertices;
    std::vector<std::int32_t> one;
    std::vector<TwoBoneInfluence> two;
    std::vector<BoneInfluence> four;
    std::vector<Matrix4x4f> palette;

    SkinFixture(int vertexCount, int bones) : count(vertexCount)
    {
        // A fixed seed keeps the data the same from run to run. The unsigned product wraps by
        // definition, and next() yields values from 0 to 1.
        unsigned seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return float((seed >> 8) & 0xFFFF) / 65535.0f;
        };
        for (int v = 0; v < count; ++v)
        {
            // Adding 0.1 keeps one component at 0.1 or more, so no vector of length zero is ever
            // normalised.
            const Vector3f n = Vector3f::Normalize(Vector3f(next() - 0.5f, next() - 0.5f, next() + 0.1f));
            const Vector3f t = Vector3f::Normalize(Vector3f(next() + 0.1f, next() - 0.5f, next() - 0.5f));
            // Positions lie within -2 and 2 on each axis, and the tangent sign alternates between
            // -1 and 1 so that a lost sign shows.
            const float vertex[10] = {next() * 4 - 2, next() * 4 - 2, next() * 4 - 2, n.x, n.y, n.z,
                                      t.x, t.y, t.z, v % 2 ? 1.0f : -1.0f};
            vertices.insert(vertices.end(), vertex, vertex + 10);
            // The modulo keeps indices inside the palette. With fewer bones than slots a bone
            // repeats: with 3 bones, vertex 0 gets 0, 1, 2, 0 in the four-bone form.
            one.push_back(v % bones);
            two.push_back({0.7f, 0.3f, v % bones, (v + 1) % bones});
            four.push_back({{0.4f, 0.3f, 0.2f, 0.1f}, {v % bones, (v + 1) % bones, (v + 2) % bones, (v + 3) % bones}});
        }
        for (int b = 0; b < bones; ++b)
        {
            Matrix4x4f m;
            // Each bone has its own angle, z scale and offset, so a wrong bone or weight changes
            // the result. The scales also stretch normals and tangents, which makes the kernels'
            // normalisation matter.
            const float angle = 0.3f + b;
            m.SetIdentity();
            m.Get(0, 0) = std::cos(angle) * 1.5f;
            m.Get(0, 1) = -std::sin(angle) * 1.5f;
            m.Get(1, 0) = std::sin(angle) * 1.5f;
            m.Get(1, 1) = std::cos(angle) * 1.5f;
            m.Get(2, 2) = 0.5f + b;
            m.SetPosition(Vector3f(float(b), -2.0f * b, 0.5f));
            palette.push_back(m);
        }
    }

    SkinMeshInfo Request(int bonesPerVertex, bool normals, bool tangents, void* destination)
    {
        // Any count other than 1 or 2 takes the four-bone records. Nothing is copied: influences,
        // source and matrices all point into the fixture. The destination may be null when the
        // caller or the device supplies it later.
        SkinMeshInfo info;
        info.bonesPerVertex = bonesPerVertex;
        info.influences = bonesPerVertex == 1   ? static_cast<const void*>(one.data())
                          : bonesPerVertex == 2 ? static_cast<const void*>(two.data())
                                                : static_cast<const void*>(four.data());
        info.boneCount = int(palette.size());
        info.source = vertices.data();
        info.destination = destination;
        info.sourceStride = info.destinationStride = kStride;
        info.normalOffset = 12;
        info.tangentOffset = 24;
        info.hasNormals = normals;
        info.hasTangents = tangents;
        info.vertexCount = count;
        info.matrices = palette.data();
        return info;
    }
};

// The same deformation in double precision, exact normalisation.
void Reference(const SkinFixture& f, const SkinMeshInfo& info, int v, double out[10])
{
    // The weighted matrices are summed first and the vertex is transformed once by the sum. The
    // matrix is laid out by columns, so the translation is in s[12] to s[14].
    double s[16] = {};
    auto add = [&](float w, std::int32_t bone) {
        for (int i = 0; i < 16; ++i)
            s[i] += double(w) * f.palette[bone].m_Data[i];
    };
    if (info.bonesPerVertex == 1)
        add(1.0f, f.one[v]);
    else if (info.bonesPerVertex == 2)
    {
        add(f.two[v].weight0, f.two[v].boneIndex0);
        add(f.two[v].weight1, f.two[v].boneIndex1);
    }
    else
        for (int j = 0; j < 4; ++j)
            add(f.four[v].weight[j], f.four[v].boneIndex[j]);
    const float* in = &f.vertices[std::size_t(v) * 10];
    // k = 0 is the position, 1 the normal and 2 the tangent.
    for (int k = 0; k < 3; ++k)
    {
        const int at = k * 3;
        // A w of 0 keeps the bone's translation out of the directions.
        const double w = k == 0 ? 1.0 : 0.0;
        double r[3];
        for (int row = 0; row < 3; ++row)
            r[row] = s[row] * in[at] + s[4 + row] * in[at + 1] + s[8 + row] * in[at + 2] + s[12 + row] * w;
        // Directions are brought to unit length; a length of 1 leaves the position as it is.
        const double length = k == 0 ? 1.0 : std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        for (int row = 0; row < 3; ++row)
            out[at + row] = r[row] / length;
    }
    // The tangent sign is passed through, not transformed.
    out[9] = in[9];
}

TEST(MeshSkinning, ScalarAndVectorKernelsAgreeWithTheReference)
{
    // Vector normalisation takes the 12-bit reciprocal estimate (within 4e-4 of unit length), the
    // scalar one a Newton step of the bit-level estimate (within 1.8e-3).
    const double kDirectionTolerance = 2e-3;
    // Multiplied by ten where it is used, so positions may be off by 1e-3.
    const double kPositionTolerance = 1e-4;
    // 23 is not a multiple of 2, 4 or 8, so a kernel that took vertices in such groups would have
    // a remainder to handle too. Five bones let the four slots of a vertex name four different
    // bones.
    SkinFixture fixture(23, 5);
    for (int bones : {1, 2, 4})
        for (int channels = 0; channels < 3; ++channels)
        {
            // channels 0 asks for positions only, 1 adds normals, 2 adds tangents as well.
            const bool normals = channels >= 1;
            const bool tangents = channels == 2;
            for (SkinKernels kernels : {SkinKernels::Scalar, SkinKernels::Vector})
            {
                // The marker shows which floats a kernel writes: those of channels not requested
                // must still be -7.
                std::vector<float> out(fixture.vertices.size(), -7.0f);
                const SkinMeshInfo info = fixture.Request(bones, normals, tangents, out.data());
                SkinVertices(info, kernels);
                for (int v = 0; v < fixture.count; ++v)
                {
                    double expected[10];
                    Reference(fixture, info, v, expected);
                    const float* got = &out[std::size_t(v) * 10];
                    // Channels are written from the front of the vertex: 3 floats for the
                    // position, 6 with the normal, 10 with the tangent and its sign.
                    const int written = tangents ? 10 : (normals ? 6 : 3);
                    for (int i = 0; i < 10; ++i)
                    {
                        if (i >= written)
                            EXPECT_EQ(got[i], -7.0f);
                        else
                            EXPECT_NEAR(got[i], expected[i], i < 3 ? kPositionTolerance * 10 : kDirectionTolerance)
                                << bones << " bones, channels " << channels << ", vertex " << v << ", value " << i
                                << (kernels == SkinKernels::Scalar ? " scalar" : " vector");
                    }
                }
            }
        }
}

TEST(MeshSkinning, TangentsWithoutNormalsSkinPositionsOnly)
{
    SkinFixture fixture(4, 2);
    std::vector<float> out(fixture.vertices.size(), -7.0f);
    // Tangents are requested without normals. The tangent request is then ignored, and floats 3 to
    // 9 keep the marker.
    SkinMeshInfo info = fixture.Request(2, false, true, out.data());
    DeformSkinnedMesh(info);
    for (int v = 0; v < 4; ++v)
    {
        // The comparison is sound because no skinned x gets near -7: inputs within 2, scaled by
        // 1.5 and turned, reach about -4.25 at the lowest, and the bone offsets here are 0 and 1.
        EXPECT_NE(out[v * 10], -7.0f);
        for (int i = 3; i < 10; ++i)
            EXPECT_EQ(out[v * 10 + i], -7.0f) << v << " " << i;
    }
}

TEST(MeshSkinning, WeightsBelowOneScaleTheVertex)
{
    SkinFixture fixture(3, 1);
    // All four slots name the only bone, with weights adding up to 0.8. They are not rescaled to
    // 1, so the summed matrix, translation included, is 0.8 of the bone's, and so is each
    // position.
    for (BoneInfluence& influence : fixture.four)
        influence = {{0.2f, 0.2f, 0.2f, 0.2f}, {0, 0, 0, 0}};
    std::vector<float> full(fixture.vertices.size()), partial(fixture.vertices.size());
    SkinMeshInfo one = fixture.Request(1, false, false, full.data());
    SkinMeshInfo four = fixture.Request(4, false, false, partial.data());
    DeformSkinnedMesh(one);
    DeformSkinnedMesh(four);
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(partial[v * 10 + i], 0.8f * full[v * 10 + i], 1e-5f);
}

// Source and destination end exactly where an unreadable page starts.
TEST(MeshSkinning, LastVertexStaysInsideItsBuffers)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    for (int channels = 0; channels < 3; ++channels)
    {
        // Vertices are packed to just the requested channels, with strides of 12, 24 or 40 bytes,
        // so no padding after the last vertex could hide an access past its end.
        const int floats = channels == 0 ? 3 : (channels == 1 ? 6 : 10);
        const int stride = floats * 4;
        SkinFixture fixture(5, 3);
        std::uint8_t* pages[2];
        for (std::uint8_t*& p : pages)
        {
            // Two pages each, the second without access: a read or write even one byte past the
            // first page stops the test with a fault.
            p = static_cast<std::uint8_t*>(mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            ASSERT_NE(p, MAP_FAILED);
            ASSERT_EQ(mprotect(p + page, page, PROT_NONE), 0);
        }
        // Five vertices take at most 200 bytes, well within a page. At stride 12 they take 60, so
        // both buffers start 60 bytes before the boundary and end on it.
        const std::size_t bytes = std::size_t(stride) * 5;
        std::uint8_t* source = pages[0] + page - bytes;
        std::uint8_t* destination = pages[1] + page - bytes;
        for (int v = 0; v < 5; ++v)
            std::memcpy(source + v * stride, &fixture.vertices[std::size_t(v) * 10], std::size_t(stride));
        for (int bones : {1, 2, 4})
        {
            // Only the pointers and strides are replaced. The normal and tangent offsets still
            // fit, because packing drops channels from the end of the vertex only.
            SkinMeshInfo info = fixture.Request(bones, channels >= 1, channels == 2, destination);
            info.source = source;
            info.sourceStride = info.destinationStride = stride;
            SkinVertices(info, SkinKernels::Vector);
            // The same kernel at the full stride of 40 in ordinary memory gives the expected
            // values; the two must match exactly, not just closely.
            std::vector<float> reference(fixture.vertices.size());
            SkinMeshInfo full = fixture.Request(bones, channels >= 1, channels == 2, reference.data());
            SkinVertices(full, SkinKernels::Vector);
            float last[10];
            std::memcpy(last, destination + 4 * stride, std::size_t(stride));
            // The last vertex is number 4, so its floats start at 4 * 10 = 40 in the reference.
            for (int i = 0; i < floats; ++i)
                EXPECT_EQ(last[i], reference[40 + i]) << bones << " " << i;
        }
        for (std::uint8_t* p : pages)
            munmap(p, page * 2);
    }
}

// A two-vertex mesh whose blend-shape channel has frames at the given full weights; frame i moves
// vertex 1 by (10^i, 0, 0) and its normal by (0, 10^i, 0).
struct BlendFixture
{
    // Two vertices of position and normal, six floats each, all zero, so the output is the
    // blend-shape delta itself.
    std::vector<float> vertices = std::vector<float>(12, 0.0f);
    BlendShapeData shapes;
    float weight = 0.0f;

    explicit BlendFixture(std::vector<float> fullWeights)
    {
        for (std::size_t i = 0; i < fullWeights.size(); ++i)
        {
            // Steps of 1, 10 and 100 let the result tell which frames took part and by how much.
            const float step = std::pow(10.0f, float(i));
            shapes.vertices.push_back({Vector3f(step, 0, 0), Vector3f(0, step, 0), Vector3f(0, 0, 0), 1});
            shapes.shapes.push_back({std::uint32_t(i), 1, true, false});
            shapes.fullWeights.push_back(fullWeights[i]);
        }
        MeshBlendShapeChannel channel;
        // One channel owns all the frames, in the order of their full weights.
        channel.frameCount = std::int32_t(fullWeights.size());
        shapes.channels.push_back(channel);
    }

    // Vertex 1's position x and normal y after the deformation at the weight.
    std::pair<float, float> Apply(float channelWeight)
    {
        weight = channelWeight;
        // No influences or matrices are set, so the blend shapes alone move the vertices.
        SkinMeshInfo info;
        info.source = vertices.data();
        std::vector<float> out(12, -1.0f);
        info.destination = out.data();
        info.sourceStride = info.destinationStride = 24;
        info.normalOffset = 12;
        info.hasNormals = true;
        info.vertexCount = 2;
        info.blendShapeWeights = &weight;
        info.blendShapeCount = 1;
        info.blendShapes = &shapes;
        DeformSkinnedMesh(info);
        // Vertex 1 starts at float 6, and its normal's y is at 6 + 3 + 1 = 10. The normal is not
        // brought to unit length here; the tests expect the raw sum.
        return {out[6], out[10]};
    }
};

TEST(MeshSkinning, BlendShapeFramesMixByTheirFullWeights)
{
    struct Case
    {
        std::vector<float> fullWeights;
        float weight;
        float expected;
    };
    // Between two frames the weight mixes them: 60 is (60 - 50) / 25 = 0.4 of the way, giving 4.6.
    // Below the first frame that frame is scaled from zero, 25 / 50 = 0.5, and past the last it
    // holds at 100. The small weights are judged against a tolerance of 1e-4, so 0.0002 on a full
    // weight of 1 must not be dropped. Where two frames share 50, weight 50 takes the second and
    // 49 gives 49 / 50 of the first.
    const Case cases[] = {
        {{50, 75, 100}, 60, 0.6f * 1 + 0.4f * 10},
        {{50, 75, 100}, 150, 100},
        {{50, 75, 100}, 25, 0.5f},
        {{100}, 50, 0.5f},
        {{100}, 0.0001f, 0},
        {{1}, 0.0002f, 0.0002f},
        // Two frames at the same full weight are a step, never a division by zero.
        {{50, 50, 100}, 50, 10},
        {{50, 50, 100}, 49, 0.98f},
    };
    for (const Case& c : cases)
    {
        BlendFixture fixture(c.fullWeights);
        const std::pair<float, float> moved = fixture.Apply(c.weight);
        EXPECT_NEAR(moved.first, c.expected, 1e-4f) << c.weight;
        EXPECT_NEAR(moved.second, c.expected, 1e-4f) << c.weight;
    }
}

// Jobs of the device's skinning group deform straight into the mapped buffers.
TEST(MeshSkinning, DeviceJobsWriteIntoMappedBuffers)
{
    ScopedMeshRuntime runtime;
    // The scheduler and the hooks have to be in place before the device starts a skinning group.
    CreateJobScheduler();
    Meshes::InstallSkinningHooks();
    const int kMeshes = 12;
    SkinFixture fixture(9, 3);
    std::vector<std::unique_ptr<CpuCopyVBO>> buffers;
    std::vector<float> zero(fixture.vertices.size(), 0.0f);
    for (int i = 0; i < kMeshes; ++i)
    {
        buffers.push_back(std::make_unique<CpuCopyVBO>());
        CpuCopyVBO& vbo = *buffers.back();
        VertexBufferData data{};
        // Only the position is declared, but the stride of 40 bytes leaves room for the normal and
        // tangent that skinning also writes.
        data.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        data.streams[0] = {1u << kShaderChannelVertex, 0, 0, SkinFixture::kStride, 0};
        data.buffer = reinterpret_cast<std::uint8_t*>(zero.data());
        data.bufferSize = std::uint32_t(zero.size() * 4);
        data.vertexCount = std::uint32_t(fixture.count);
        vbo.SetVertexStreamMode(0, 1);
        vbo.UpdateSourceVertices(data, true);
    }
    runtime.device.BeginSkinning(kMeshes);
    for (int i = 0; i < kMeshes; ++i)
    {
        // i % 3 of 0, 1 and 2 gives 1, 2 and 4 bones. The destination is null because the device
        // writes to the buffer passed to SkinMesh.
        SkinMeshInfo info = fixture.Request(1 + (i % 3 == 2 ? 3 : i % 3), true, true, nullptr);
        // Kept before AllocateSkinBlock, which gives the request a matrix array of its own; the
        // fixture's palette is then copied into it.
        const Matrix4x4f* palette = info.matrices;
        AllocateSkinBlock(info);
        std::memcpy(info.matrices, palette, sizeof(Matrix4x4f) * std::size_t(info.boneCount));
        ASSERT_TRUE(runtime.device.SkinMesh(info, buffers[std::size_t(i)].get()));
    }
    // Ends the group before any result is read; the streams must be unmapped by then.
    runtime.device.EndSkinning();
    std::vector<float> expected[3];
    for (int k = 0; k < 3; ++k)
    {
        expected[k].resize(fixture.vertices.size());
        // k of 0, 1 and 2 stands for 1, 2 and 4 bones, the same order as i % 3 above, so
        // expected[i % 3] matches mesh i.
        SkinMeshInfo info = fixture.Request(k == 2 ? 4 : k + 1, true, true, expected[k].data());
        DeformSkinnedMesh(info);
    }
    for (int i = 0; i < kMeshes; ++i)
    {
        EXPECT_FALSE(buffers[std::size_t(i)]->IsVertexStreamMapped(0));
        const float* written = reinterpret_cast<const float*>(buffers[std::size_t(i)]->GetCopy());
        EXPECT_EQ(std::memcmp(written, expected[i % 3].data(), expected[i % 3].size() * 4), 0) << i;
    }
    // The hooks are removed before the scheduler is destroyed, the reverse of the setup.
    ClearGfxSkinningHooks();
    DestroyJobScheduler();
}
} // namespace
