/*
 * Tests GPU skinning on a recorded D3D11 device, from uploading poses and source vertices to the
 * stream-output draw. The fixture builds meshes and their destination buffers; the tests then
 * compare the recorded calls, buffer contents and shader names. A mesh needs source data, poses
 * and a destination before SkinOnGPU accepts it. Consecutive calls form a run: the first mesh
 * switches the pipeline to skinning, and the call whose last argument is true restores what was
 * bound before. Tests clear the recorded calls between steps, so a count covers only what followed
 * the last clear.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/D3D11/Tests/D3D11TestFixture.h"

namespace
{
// Owns the skinning infos and vertex buffers its helpers create. Tests must not delete them, since
// the destructor does.
struct SkinFixture : D3D11DeviceFixture
{
    std::vector<GPUSkinningInfo*> infos;
    std::vector<VBO*> vbos;

    SkinFixture() { Make(); }
    // Runs before the base class is destroyed, so the device can still be used here. The infos
    // refer to the vertex buffers as destinations and therefore go first.
    ~SkinFixture() override
    {
        for (GPUSkinningInfo* info : infos)
            device->DeleteGPUSkinningInfo(info);
        for (VBO* vbo : vbos)
            device->DeleteVBO(vbo);
    }
    // A skinning target of `count` vertices of `stride` bytes in stream 0.
    VBO* Destination(UInt32 mask, UInt32 count, UInt8 stride)
    {
        // The buffer is marked as a skinning target before its data is uploaded, so the mark is
        // already known when UpdateVertexData runs. The bytes live only until this method returns.
        VBO* vbo = device->CreateVBO();
        vbo->UseAsGPUSkinningTarget();
        std::vector<UInt8> bytes(std::size_t(count) * stride);
        VertexBufferData data = {};
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        data.streams[0] = {mask, 0, 0, stride, 0};
        data.buffer = bytes.data();
        data.bufferSize = UInt32(bytes.size());
        data.vertexCount = count;
        vbo->UpdateVertexData(data);
        vbos.push_back(vbo);
        return vbo;
    }
    // Sets the format without uploading anything, so the result cannot be skinned yet. A null
    // destination is fine for tests that only look at uploads.
    GPUSkinningInfoD3D11* Info(UInt32 mask, int count, int stride, int bones, VBO* destination)
    {
        GPUSkinningInfo* info = device->CreateGPUSkinningInfo();
        infos.push_back(info);
        info->SetChannelMask(mask);
        info->SetVertexCount(count);
        info->SetStride(stride);
        info->SetBonesPerVertex(bones);
        info->SetDestVBO(destination);
        return static_cast<GPUSkinningInfoD3D11*>(info);
    }
    // A mesh ready to skin: source data, influences and poses given.
    GPUSkinningInfoD3D11* Ready(UInt32 mask, int count, int stride, int bones, int boneCount)
    {
        GPUSkinningInfoD3D11* info = Info(mask, count, stride, bones, Destination(mask, UInt32(count), UInt8(stride)));
        const std::vector<UInt8> vertices(std::size_t(count) * stride, 1);
        // 32 bytes per vertex cover the largest layout, four weights and four indices. Fewer bones
        // read only the front part.
        const std::vector<UInt8> influences(std::size_t(count) * 32, 0);
        device->UpdateSkinSourceData(info, vertices.data(), influences.data(), true);
        // At least one matrix is allocated, so a bone count of zero or less still passes a usable
        // pointer.
        const std::vector<Matrix4x4f> poses(static_cast<std::size_t>(std::max(boneCount, 1)));
        device->UpdateSkinBonePoses(info, boneCount, poses.data());
        return info;
    }
    // Returns the whole recorded line of the latest such call, with its arguments. When there is
    // none it returns "none", which is shorter than the 12 characters the callers cut off, so
    // their substr would throw.
    std::string DebugNameOfLast(const char* call) const
    {
        const std::vector<std::string> lines = recorder.CallsNamed(call);
        return lines.empty() ? "none" : lines.back();
    }
};
} // namespace

// A bone takes 48 bytes, three rows of four floats. 20 bones choose capacity 32 and a buffer of
// 1536 bytes; 33 bones choose 64 and 3072 bytes.
TEST_F(SkinFixture, BonePosesPickACapacityAndWriteTransposedRows)
{
    ASSERT_NE(device, nullptr);
    GPUSkinningInfoD3D11* info = Info(0x1, 4, 12, 1, nullptr);
    std::vector<Matrix4x4f> poses(2000);
    for (int i = 0; i < 16; ++i)
        poses[0][i] = float(i); // column-major: element (row r, column c) is 4c + r
    // The capacity follows the current count, while the buffer only grows. Going from 33 back to
    // 20 bones reports 32 but keeps the 3072 bytes, and a negative count behaves like a small one.
    const struct
    {
        int bones;
        int capacity;
        const char* newBuffer; // the constant buffer made by this call, or null when kept
    } rows[] = {
        {20, 32, "bytes 1536 usage 2 bind 0x4 cpu 0x10000 misc 0x0 stride 0"},
        {33, 64, "bytes 3072 usage 2 bind 0x4 cpu 0x10000 misc 0x0 stride 0"},
        {20, 32, nullptr}, // smaller: the larger buffer stays
        {-5, 32, nullptr},
        {1000, 1024, "bytes 49152 usage 2 bind 0x4 cpu 0x10000 misc 0x0 stride 0"},
    };
    for (const auto& row : rows)
    {
        recorder.calls.clear();
        device->UpdateSkinBonePoses(info, row.bones, poses.data());
        EXPECT_EQ(info->boneCapacity, row.capacity) << row.bones;
        const std::vector<std::string> made = recorder.CallsNamed("CreateBuffer");
        EXPECT_EQ(made.size(), row.newBuffer != nullptr ? 1u : 0u) << row.bones;
        if (row.newBuffer != nullptr && !made.empty())
            EXPECT_EQ(made[0], std::string("CreateBuffer ") + row.newBuffer);
        // The poses are written on each call through a single map, whether or not a buffer was
        // made.
        EXPECT_EQ(recorder.CallsNamed("Map").size(), 1u) << row.bones;
    }
    const std::vector<UInt8>& bytes = recorder.Find(info->boneConstantBuffer)->bytes;
    ASSERT_GE(bytes.size(), 48u);
    float first[12];
    std::memcpy(first, bytes.data(), sizeof(first));
    // A row of the shader's matrix collects elements 0, 4, 8 and 12. The fourth row, elements 3,
    // 7, 11 and 15, is not uploaded.
    EXPECT_EQ(std::vector<float>(first, first + 12),
              (std::vector<float>{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14}));
}

// A shader sees at most 4096 constant rows and the platform makes no larger constant buffer (the
// stand-in refuses one as it does): a mesh with more bones gets the largest buffer there is, 1365
// bones, and only those are written, never past its end; the excess is reported once per mesh.
TEST_F(SkinFixture, MoreBonesThanAConstantBufferHoldsFillTheLargestBufferThereIs)
{
    ASSERT_NE(device, nullptr);
    // This one mesh is used for the whole loop, so its buffer and its report carry over from count
    // to count.
    GPUSkinningInfoD3D11* info = Info(0x1, 4, 12, 1, nullptr);
    std::vector<Matrix4x4f> poses(2000);
    for (std::size_t bone = 0; bone < poses.size(); ++bone)
        poses[bone][12] = float(bone); // the translation's x: the fourth float of the first row
    LogCapture log;
    // 2000 comes first and makes the buffer and the report. 1366 is one bone too many, 0x7FFFFFFF
    // would overflow if multiplied by 48 in an int, and 1365 fits exactly. There are only 2000
    // poses, so the count must be limited before they are read.
    const int counts[] = {2000, 1366, 0x7FFFFFFF, 1365};
    for (int count : counts)
    {
        recorder.calls.clear();
        device->UpdateSkinBonePoses(info, count, poses.data());
        EXPECT_EQ(info->boneCapacity, 1365) << count;
        ASSERT_NE(info->boneConstantBuffer, nullptr) << count;
        const std::vector<UInt8>& bytes = recorder.Find(info->boneConstantBuffer)->bytes;
        ASSERT_EQ(bytes.size(), 65520u) << count;
        float lastX = 0.0f;
        // Bone 1364 is the last one that fits. Its first row starts at byte 65472, and the x of
        // its translation lies 12 bytes further on.
        std::memcpy(&lastX, bytes.data() + 1364 * 48 + 12, sizeof(lastX));
        EXPECT_EQ(lastX, 1364.0f) << count;
    }
    EXPECT_EQ(recorder.CallsNamed("CreateBuffer").size(), 0u) << "the buffer of the first call is kept";
    // Three of the counts exceed the limit, but only the first is reported. This is checked before
    // the next mesh is made, because that one is over the limit too.
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Contains("GPU skinning with 2000 bones is more than a constant buffer holds; only the first 1365 "
                             "are used"));

    // The largest class of programs reads it.
    recorder.calls.clear();
    GPUSkinningInfoD3D11* many = Ready(0x1, 4, 12, 1, 1500);
    ASSERT_EQ(many->boneCapacity, 1365);
    device->SkinOnGPU(many, true);
    EXPECT_EQ(recorder.CallsNamed("SOSetTargets").size(), 2u) << "skinned: targets set and cleared";
}

// Walks through the life of the two source buffers: created, left alone, rewritten in place, and
// replaced once the vertex count changes.
TEST_F(SkinFixture, SourceBuffersAreRemadeOnlyWhenTheirSizeChanges)
{
    ASSERT_NE(device, nullptr);
    // Three vertices of 40 bytes need 120 bytes. Two bones take two weights and two indices, 16
    // bytes per vertex, so the influences need 48.
    GPUSkinningInfoD3D11* info = Info(0x23, 3, 40, 2, nullptr);
    std::vector<UInt8> vertices(3 * 40), influences(3 * 16);
    for (std::size_t i = 0; i < vertices.size(); ++i)
        vertices[i] = UInt8(i);
    // Counts down from 200 so that the two buffers hold different data and a mix-up would show.
    for (std::size_t i = 0; i < influences.size(); ++i)
        influences[i] = UInt8(200 - i);
    // The update flag is false, yet both buffers are filled, because they did not exist before.
    device->UpdateSkinSourceData(info, vertices.data(), influences.data(), false);
    EXPECT_EQ(recorder.CallsNamed("CreateBuffer"),
              (std::vector<std::string>{"CreateBuffer bytes 120 usage 2 bind 0x1 cpu 0x10000 misc 0x0 stride 0",
                                        "CreateBuffer bytes 48 usage 2 bind 0x1 cpu 0x10000 misc 0x0 stride 0"}));
    EXPECT_EQ(recorder.Find(info->sourceBuffer)->bytes, vertices);
    EXPECT_EQ(recorder.Find(info->boneInfluenceBuffer)->bytes, influences);
    EXPECT_TRUE(info->HasSourceData());

    recorder.calls.clear();
    device->UpdateSkinSourceData(info, vertices.data(), influences.data(), false);
    EXPECT_TRUE(recorder.calls.empty()); // same sizes, nothing flagged: kept as they are
    // With the flag set both buffers are mapped and rewritten, and their sizes still fit, so none
    // is created.
    device->UpdateSkinSourceData(info, vertices.data(), influences.data(), true);
    EXPECT_EQ(recorder.CallsNamed("Map").size(), 2u);
    EXPECT_TRUE(recorder.CallsNamed("CreateBuffer").empty());

    // The recorder keeps an object's record after its last release, which is why the reference
    // count can be read as 0 below.
    const RecordedD3DObject* oldSource = recorder.Find(info->sourceBuffer);
    info->SetVertexCount(2);
    device->UpdateSkinSourceData(info, vertices.data(), influences.data(), false);
    EXPECT_EQ(oldSource->references, 0);
    EXPECT_EQ(recorder.Find(info->sourceBuffer)->description.rfind("bytes 80 ", 0), 0u);

    // Counts, strides and bones per vertex that describe no buffer make none.
    for (const auto& lie : {std::vector<int>{-3, 40, 2}, {3, 0, 2}, {3, 40, 3}, {0x7FFFFFFF, 40, 4}})
    {
        // The four cases are a negative vertex count, a stride of zero, three bones per vertex,
        // and a size of 0x7FFFFFFF times 40 that does not fit 32 bits. They must be refused before
        // the source is read, as it holds only 120 bytes.
        GPUSkinningInfoD3D11* bad = Info(0x23, lie[0], lie[1], lie[2], nullptr);
        recorder.calls.clear();
        LogCapture log;
        device->UpdateSkinSourceData(bad, vertices.data(), influences.data(), true);
        EXPECT_TRUE(recorder.CallsNamed("CreateBuffer").empty()) << lie[0] << " " << lie[1] << " " << lie[2];
        EXPECT_FALSE(bad->HasSourceData());
    }
}

// Skins two meshes in one run and compares the call order with the state that a triangle drawn
// beforehand left behind. It shows what is set once per run, what is set per mesh and what is
// restored at the end.
TEST_F(SkinFixture, ARunSwitchesShadersOnceAndPutsThePipelineBack)
{
    ASSERT_NE(device, nullptr);
    // The state before the run: a fixed-function triangle's shaders, constant buffer and topology.
    device->ImmediateBegin(kImmediateTriangles);
    for (int v = 0; v < 3; ++v)
        device->ImmediateAddVertex(float(v), 0.0f, 0.0f);
    device->ImmediateEnd();
    // "VSSetShader " and "PSSetShader " are 12 characters long, so what remains is the shader and
    // its arguments, ready to be compared with the restoring call.
    const std::string vertexBefore = DebugNameOfLast("VSSetShader").substr(12);
    const std::string pixelBefore = DebugNameOfLast("PSSetShader").substr(12);
    // Used when the triangle bound nothing at slot 0. Otherwise the loop keeps the arguments of
    // the last bind there, after a prefix of 23 characters.
    std::string slot0Before = "1 [null]";
    for (const std::string& line : recorder.CallsNamed("VSSetConstantBuffers"))
        if (line.rfind("VSSetConstantBuffers 0 ", 0) == 0)
            slot0Before = line.substr(23);
    // The name must begin with "#", meaning that a real shader was bound. With null the restore
    // check would prove little.
    ASSERT_NE(vertexBefore.rfind("#", 0), std::string::npos);

    // 20 and 30 bones both fit capacity 32, so the meshes share program 2 * 15 + 0 + 2 = 32
    // although their vertex counts differ.
    GPUSkinningInfoD3D11* first = Ready(0x23, 3, 40, 4, 20);
    GPUSkinningInfoD3D11* second = Ready(0x23, 5, 40, 4, 30);
    recorder.calls.clear();
    // False leaves the run open, so the pipeline is not restored between the two meshes.
    device->SkinOnGPU(first, false);
    device->SkinOnGPU(second, true);

    // One program for both meshes: position, normal and tangent, four bones, capacity class 0.
    const RecordedD3DObject* streamOut = recorder.FindByName("SkinningStreamOut-32");
    const RecordedD3DObject* vertexShader = recorder.FindByName("SkinningVertexShader-32");
    ASSERT_NE(streamOut, nullptr);
    ASSERT_NE(vertexShader, nullptr);
    EXPECT_EQ(recorder.ObjectsOfKind("VertexShader").size(), 2u); // the triangle's and the skinning one
    // The stride of 40 is 12 bytes of position, 12 of normal and 16 of tangent. 0xffffffff means
    // that no stream goes to the rasterizer.
    EXPECT_NE(streamOut->description.find(" 0:POSITION0:0:3:0 0:TEXCOORD0:0:3:0 0:TEXCOORD1:0:4:0 strides 40 "
                                          "rasterized 0xffffffff"),
              std::string::npos)
        << streamOut->description;
    const std::string destination = recorder.Name(static_cast<D3D11VBO*>(first->GetDestVBO())->GetVertexBuffer(0));
    const std::string destination2 = recorder.Name(static_cast<D3D11VBO*>(second->GetDestVBO())->GetVertexBuffer(0));
    const std::string noDepth = recorder.Name(recorder.FindByName("SkinningDepthStencil")->object);
    std::vector<std::string> expected = {
        "SOSetTargets 1 [" + destination + "] [0]",
        "VSSetShader #" + std::to_string(vertexShader->id) + " [] 0",
        "GSSetShader #" + std::to_string(streamOut->id) + " [] 0",
        "PSSetShader null [] 0",
        "VSSetConstantBuffers 0 1 [" + recorder.Name(first->boneConstantBuffer) + "]",
        "IASetVertexBuffers 0 2 [" + recorder.Name(first->sourceBuffer) + " " + recorder.Name(first->boneInfluenceBuffer) + "] [40 32] [0 0]",
    };
    // Both meshes share one program and layout: the second sets neither again.
    std::vector<std::string> seen;
    // Layout and creation calls are left out because the expected list covers only the switch
    // itself and the first mesh's bindings.
    for (const std::string& line : recorder.calls)
        if (line.rfind("IASetInputLayout", 0) != 0 && line.rfind("Create", 0) != 0)
            seen.push_back(line);
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 6), expected);
    EXPECT_EQ(recorder.CallsNamed("VSSetShader").size(), 2u); // the switch and the restore
    EXPECT_EQ(recorder.CallsNamed("IASetInputLayout").size(), 1u);
    // The draws use the meshes' own vertex counts, one vertex out for one in.
    EXPECT_EQ(recorder.CallsNamed("Draw"), (std::vector<std::string>{"Draw 3 0", "Draw 5 0"}));
    // Two calls per mesh: the skinning state before its draw and the previous state after it.
    const std::vector<std::string> depth = recorder.CallsNamed("OMSetDepthStencilState");
    ASSERT_EQ(depth.size(), 4u);
    EXPECT_EQ(depth[0], "OMSetDepthStencilState " + noDepth + " 0");
    EXPECT_EQ(depth[1].rfind("OMSetDepthStencilState ", 0), 0u);
    EXPECT_NE(depth[1], depth[0]); // the draws' own state comes back after each skin
    EXPECT_EQ(recorder.FindByName("SkinningDepthStencil")->description,
              "depth 0 write 1 func 2 stencil 0 masks 255/255 front 1/1/1/8 back 1/1/1/8");
    // The tail: the second skin's draw, the restore, then the target unbound.
    const std::vector<std::string> tail(recorder.calls.end() - 7, recorder.calls.end());
    // The stream-output target is unbound last. Until then the destination cannot serve as a
    // vertex buffer, because D3D11 does not allow a buffer to be bound for input and output at
    // once.
    EXPECT_EQ(tail, (std::vector<std::string>{
                        depth[3],
                        "VSSetShader " + vertexBefore,
                        "GSSetShader null [] 0",
                        "PSSetShader " + pixelBefore,
                        "IASetPrimitiveTopology 4",
                        "VSSetConstantBuffers 0 " + slot0Before,
                        "SOSetTargets 1 [null] [0]",
                    }));
    EXPECT_NE(std::find(recorder.calls.begin(), recorder.calls.end(), "SOSetTargets 1 [" + destination2 + "] [0]"),
              recorder.calls.end());

    // The next run starts again from the saved state: the skinning shaders are set anew.
    recorder.calls.clear();
    // A run of a single mesh both begins and ends here, hence one switch and one restore.
    device->SkinOnGPU(first, true);
    EXPECT_EQ(recorder.CallsNamed("VSSetShader").size(), 2u);
}

// Starts from a mesh that could be skinned, breaks one property at a time and expects no pipeline
// call. The later part covers a destination that is too small and a run that ends on a skipped
// mesh.
TEST_F(SkinFixture, LyingSizesAndUnreadableFormatsSkipTheMesh)
{
    ASSERT_NE(device, nullptr);
    const struct
    {
        const char* name;
        std::function<void(GPUSkinningInfoD3D11&)> lie;
    } cases[] = {
        {"colours in the mask", [](GPUSkinningInfoD3D11& i) { i.SetChannelMask(0x7); }},
        {"no position", [](GPUSkinningInfoD3D11& i) { i.SetChannelMask(0x22); }},
        {"more vertices than the buffers hold", [](GPUSkinningInfoD3D11& i) { i.SetVertexCount(4); }},
        {"more bones per vertex than the influences hold",
         [](GPUSkinningInfoD3D11& i) {
             // Two bones need 16 bytes per vertex, so three vertices want 48 bytes of influences
             // where the buffer holds 12.
             i.SetBonesPerVertex(2);
             i.SetVertexCount(3);
         }},
        {"a stride shorter than the channels", [](GPUSkinningInfoD3D11& i) { i.SetStride(24); }},
        {"bones per vertex without a program", [](GPUSkinningInfoD3D11& i) { i.SetBonesPerVertex(3); }},
        {"no destination", [](GPUSkinningInfoD3D11& i) { i.SetDestVBO(nullptr); }},
        {"no poses", [](GPUSkinningInfoD3D11& i) { i.boneConstantBuffer->Release(); i.boneConstantBuffer = nullptr; }},
    };
    for (const auto& c : cases)
    {
        // 3 vertices of 40 bytes, one bone each (12 bytes of influences).
        GPUSkinningInfoD3D11* info = Ready(0x23, 3, 40, 1, 8);
        // The lie comes after the uploads, so the buffers keep their true sizes and no longer
        // match what the info claims.
        c.lie(*info);
        recorder.calls.clear();
        // The run is left open on purpose: a skipped first mesh must not switch the pipeline, so
        // there is nothing to restore.
        device->SkinOnGPU(info, false);
        // The shaders of a known format may be made; nothing reaches the pipeline.
        for (const std::string& line : recorder.calls)
            EXPECT_EQ(line.rfind("Create", 0), 0u) << c.name << ": " << line;
    }
    // The destination smaller than the skinned vertices.
    GPUSkinningInfoD3D11* small = Info(0x23, 3, 40, 1, Destination(0x23, 2, 40));
    // 120 bytes serve as both vertices and influences, since one bone per vertex needs only 12 of
    // them. The destination has room for two vertices and the mesh has three.
    const std::vector<UInt8> bytes(3 * 40);
    device->UpdateSkinSourceData(small, bytes.data(), bytes.data(), true);
    device->UpdateSkinBonePoses(small, 1, nullptr);
    recorder.calls.clear();
    device->SkinOnGPU(small, false);
    EXPECT_TRUE(recorder.CallsNamed("Draw").empty());

    // A run whose last mesh is skipped still ends: the pipeline comes back.
    GPUSkinningInfoD3D11* good = Ready(0x1, 3, 12, 1, 8);
    recorder.calls.clear();
    device->SkinOnGPU(good, false);
    // The skipped mesh carries the flag that ends the run, so the flag has to be honoured even
    // though nothing is drawn for it.
    device->SkinOnGPU(small, true);
    EXPECT_EQ(recorder.CallsNamed("Draw").size(), 1u);
    EXPECT_EQ(recorder.CallsNamed("VSSetShader").size(), 2u);
    // Slot 0 had no buffer before this run, so the restore finishes by binding null there.
    EXPECT_EQ(recorder.calls.back(), "VSSetConstantBuffers 0 1 [null]");
}

// Reads the chosen program from the name of the shader the recorder holds. The number is the
// format times 15, plus the class times 3, plus the bone slot.
TEST_F(SkinFixture, CapacityClassAndFeatureLevelChooseTheProgram)
{
    ASSERT_NE(device, nullptr);
    const struct
    {
        UInt32 mask;
        int bones, boneCount;
        const char* program;
    } rows[] = {
        {0x1, 1, 20, "SkinningVertexShader-0"},
        {0x3, 2, 33, "SkinningVertexShader-19"},   // 64 bones: class 1
        {0x21, 4, 2000, "SkinningVertexShader-59"}, // 1365 bones, the most a buffer holds: class 4
    };
    for (const auto& row : rows)
    {
        // The strides match the masks: 12 for position, 24 with a normal and 28 with a tangent.
        GPUSkinningInfoD3D11* info = Ready(row.mask, 2, row.mask == 0x1 ? 12 : row.mask == 0x3 ? 24 : 28, row.bones,
                                           row.boneCount);
        device->SkinOnGPU(info, true);
        EXPECT_NE(recorder.FindByName(row.program), nullptr) << row.program;
    }
    // Lowering the count keeps the buffer but takes the smaller class's program.
    GPUSkinningInfoD3D11* info = Ready(0x1, 2, 12, 2, 200);
    // 200 bones made a buffer of 256 * 48 = 12288 bytes. Ten bones drop the capacity to 32 even
    // with null poses, which selects class 0 and, for two bones, program 1. The rows above did not
    // create that one, so finding it proves the choice.
    device->UpdateSkinBonePoses(info, 10, nullptr);
    device->SkinOnGPU(info, true);
    EXPECT_NE(recorder.FindByName("SkinningVertexShader-1"), nullptr);
    EXPECT_EQ(recorder.Find(info->boneConstantBuffer)->description.rfind("bytes 12288 ", 0), 0u);
}

// Uses its own recorder instead of the fixture, because the feature level must be lowered before
// the device is made and the fixture makes its device in its constructor.
TEST(D3D11Skinning, BelowFeatureLevel11TheStreamIsRasterized)
{
    D3D11Recorder recorder;
    // 0xA000 is feature level 10.0.
    recorder.hardware.maxFeatureLevel = 0xA000;
    testing::internal::CaptureStdout();
    D3D11GfxDevice* device = static_cast<D3D11GfxDevice*>(CreateD3D11GfxDevice());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(device, nullptr);
    const StreamOutSkinShader* entry = device->GetStreamOutSkinShader(0x1, 1, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(device->GetStreamOutSkinShader(0x1, 1, 0), entry); // cached
    // A mask without a program gives null, and the count below shows that no shader was created
    // for it.
    EXPECT_EQ(device->GetStreamOutSkinShader(0x7, 1, 0), nullptr);
    const std::string line = recorder.CallsNamed("CreateGeometryShaderWithStreamOutput").at(0);
    // The description ends in stream 0, where the feature level 11 device in the fixture records
    // 0xffffffff.
    EXPECT_NE(line.find("0:POSITION0:0:3:0 strides 12 rasterized 0x0"), std::string::npos) << line;
    EXPECT_EQ(recorder.CallsNamed("CreateGeometryShaderWithStreamOutput").size(), 1u);
    // Deleting the device must also release the cached skinning shader, or the live count below
    // would not reach zero.
    DeleteWithLabel(device, kMemGfxDevice);
    EXPECT_EQ(recorder.LiveObjectCount(), 0);
    gGraphicsCaps.ResetToStartValues();
}
