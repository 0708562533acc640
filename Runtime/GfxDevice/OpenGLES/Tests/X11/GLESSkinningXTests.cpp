// Skinning on the GPU through transform feedback (ES 3.0), with each way the bones reach the
// program, read back from the destination buffer.
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESSkinning.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Positions fill bytes 0 to 11 and normals 12 to 23, the same 24-byte layout that Skin declares
// for the destination buffer, so source and output share one stride.
struct SourceVertex
{
    float position[3];
    float normal[3];
};
// The influences of one vertex, 16 bytes with the weights ahead of the indices. Entry i of weights
// belongs to entry i of indices, and the count of two has to match SetBonesPerVertex(2).
struct TwoBones
{
    float weights[2];
    std::int32_t indices[2];
};

class GLESSkinningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Device = CreateTestDevice(true);
        ASSERT_NE(m_Device, nullptr);
        // Saved so that a test can overwrite the global limits; TearDown puts them back before it
        // destroys the device.
        m_Caps = gGraphicsCapsGLES;
    }
    void TearDown() override
    {
        gGraphicsCapsGLES = m_Caps;
        DestroyTestDevice(m_Device);
    }

    // Three vertices skinned by two bones (a translation and a scale), read back from the output.
    std::vector<float> Skin()
    {
        const SourceVertex vertices[3] = {{{1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 0, 1}}};
        // The first vertex gives bone 0 all its weight and the second gives bone 1 all of it, each
        // with a zero-weight second influence that must add nothing. The third splits evenly
        // between both.
        const TwoBones influences[3] = {{{1, 0}, {0, 1}}, {{1, 0}, {1, 0}}, {{0.5f, 0.5f}, {0, 1}}};
        Matrix4x4f poses[2];
        poses[0].SetIdentity();
        // Get takes row, then column, so the translation (1, 2, 3) sits in the fourth column.
        poses[0].Get(0, 3) = 1, poses[0].Get(1, 3) = 2, poses[0].Get(2, 3) = 3;
        poses[1].SetIdentity();
        poses[1].Get(0, 0) = poses[1].Get(1, 1) = poses[1].Get(2, 2) = 2;

        VBO* destination = m_Device->CreateVBO();
        VertexBufferData data{};
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        // Stream 0, 12 bytes into the vertex, three components. The upload gives the destination
        // its size and layout; its contents are then replaced by the skinned result.
        data.channels[kShaderChannelNormal] = {0, 12, 0, 3};
        data.streams[0] = {kVertexBit | kNormalBit, 0, 0, UInt8(sizeof(SourceVertex)), 0};
        data.buffer = reinterpret_cast<const UInt8*>(vertices);
        data.bufferSize = sizeof(vertices);
        data.vertexCount = 3;
        destination->UpdateVertexData(data);

        GPUSkinningInfo* info = m_Device->CreateGPUSkinningInfo();
        info->SetVertexCount(3);
        info->SetChannelMask(kVertexBit | kNormalBit);
        info->SetStride(sizeof(SourceVertex));
        info->SetDestVBO(destination);
        info->SetBonesPerVertex(2);
        // The source vertices and the poses both have to be in place before SkinOnGPU, which reads
        // them to fill the destination.
        m_Device->UpdateSkinSourceData(info, vertices, influences, true);
        m_Device->UpdateSkinBonePoses(info, 2, poses);
        m_Device->SkinOnGPU(info, true);

        // The filler matches no expected value, so a failed map shows up as wrong floats instead
        // of passing on leftovers.
        std::vector<float> out(18, -99.0f);
        GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, static_cast<GLESVBO*>(destination)->GetVertexBufferName());
        // Three vertices of six floats each, 72 bytes.
        if (const void* mapped = GLES_CALL(glMapBufferRange)(GL_ARRAY_BUFFER, 0, sizeof(float) * 18, GL_MAP_READ_BIT))
        {
            std::memcpy(out.data(), mapped, sizeof(float) * 18);
            GLES_CALL(glUnmapBuffer)(GL_ARRAY_BUFFER);
        }
        GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
        // The info refers to the destination buffer, so it goes first.
        m_Device->DeleteGPUSkinningInfo(info);
        m_Device->DeleteVBO(destination);
        return out;
    }

    GLESGfxDevice* m_Device = nullptr;
    GraphicsCapsGLES m_Caps;
};
} // namespace

TEST_F(GLESSkinningTest, BonesReachTheProgramByEachStorage)
{
    const struct
    {
        const char* name;
        // Each row takes away the storage of the row before: 40 uniform components are too few for
        // the bone array, and a block size of 0 then rules out the uniform block as well.
        int vertexUniformComponents, uniformBlockSize;
    } cases[] = {
        {"uniform array", 4096, 16384},
        {"uniform block", 40, 16384},
        {"float texture", 40, 0},
    };
    // Positions then normals per vertex: (1,0,0) by the translation, (0,1,0) by the scale, and
    // (0,0,1) half by each.
    const std::vector<float> expected = {2, 2, 3, 0, 0, 1, 0, 2, 0, 0, 0, 1, 0.5f, 1, 3, 0, 0, 1};
    for (const auto& c : cases)
    {
        // Changing the limits between rounds is enough, because Skin creates a new skinning info
        // on each call.
        gGraphicsCapsGLES.maxVertexUniformComponents = c.vertexUniformComponents;
        gGraphicsCapsGLES.maxUniformBlockSize = c.uniformBlockSize;
        const std::vector<float> out = Skin();
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(out[i], expected[i], 1e-5f) << c.name << " float " << i;
    }
}

// Skins into the mesh's own vertex buffer, draws it in the same frame and records which GL buffer
// held the result.
TEST_F(GLESSkinningTest, ASkinnedMeshDrawnInThreeFramesInARowWritesThreeBuffersInTurn)
{
    // A small square moved by its one bone to the left, the middle and the right in turn.
    const float corners[4][3] = {{-0.2f, -0.2f, 0}, {0.2f, -0.2f, 0}, {0.2f, 0.2f, 0}, {-0.2f, 0.2f, 0}};
    // One bone does all the work, but the layout still has two influences, so the second gets
    // weight 0.
    const TwoBones influences[4] = {{{1, 0}, {0, 0}}, {{1, 0}, {0, 0}}, {{1, 0}, {0, 0}}, {{1, 0}, {0, 0}}};
    const UInt16 indices[6] = {0, 1, 2, 0, 2, 3};
    VBO* mesh = m_Device->CreateVBO();
    VertexBufferData data{};
    data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    data.streams[0] = {kVertexBit, 0, 0, 12, 0};
    data.buffer = reinterpret_cast<const UInt8*>(corners);
    data.bufferSize = sizeof(corners);
    data.vertexCount = 4;
    mesh->UpdateVertexData(data);
    IndexBufferData indexData{indices, 6, 0};
    mesh->UpdateIndexData(indexData);
    GPUSkinningInfo* info = m_Device->CreateGPUSkinningInfo();
    info->SetVertexCount(4);
    info->SetChannelMask(kVertexBit);
    info->SetStride(12);
    info->SetDestVBO(mesh);
    info->SetBonesPerVertex(2);
    // The skinning source is a separate upload of the corners. Every frame therefore starts from
    // the unmoved square, although the output overwrites the mesh.
    m_Device->UpdateSkinSourceData(info, corners, influences, true);
    ChannelBinding positions;
    positions.Bind(kShaderChannelVertex, 1);
    RasterStateDesc noCulling;
    noCulling.cullMode = kCullOff;
    const std::vector<unsigned char> white{255, 255, 255, 255}, black{0, 0, 0, 255};
    // The square is a fifth of the window wide and the columns are a quarter apart, so it can
    // cover only one sampled column at a time.
    const int columns[3] = {kTestWindowWidth / 4, kTestWindowWidth / 2, kTestWindowWidth * 3 / 4};
    std::vector<unsigned> outputs;
    SetBuiltinPropertyStorage(&m_Device->GetBuiltinPropertyStorage());
    // The fourth frame repeats the pose of the first, which shows whether the buffers have come
    // round again.
    for (int frame = 0; frame < 4; ++frame)
    {
        m_Device->BeginFrame();
        m_Device->SetViewport(0, 0, kTestWindowWidth, kTestWindowHeight);
        const float clear[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, clear, 1.0f, 0);
        Matrix4x4f identity;
        identity.SetIdentity();
        m_Device->SetProjectionMatrix(identity);
        m_Device->SetViewMatrix(identity.GetPtr());
        m_Device->SetRasterState(m_Device->CreateRasterState(noCulling));
        Matrix4x4f pose[2];
        pose[0].SetIdentity();
        // Gives -0.5, 0 and 0.5 for frames 0, 1 and 2, the clip positions of the three columns.
        pose[0].Get(0, 3) = -0.5f + 0.5f * float(frame % 3);
        pose[1].SetIdentity();
        m_Device->UpdateSkinBonePoses(info, 2, pose);
        m_Device->SkinOnGPU(info, true);
        mesh->DrawVBO(positions, 0, 6, kPrimitiveTriangles, 0, 4);
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(ReadPixel(*m_Device, columns[column], kTestWindowHeight / 2), column == frame % 3 ? white : black)
                << "frame " << frame << " column " << column;
        outputs.push_back(static_cast<GLESVBO*>(mesh)->GetVertexBufferName());
        m_Device->EndFrame();
    }
    // The GPU may still read the last two frames' buffers: each frame writes the next of three.
    EXPECT_NE(outputs[0], outputs[1]);
    EXPECT_NE(outputs[1], outputs[2]);
    EXPECT_NE(outputs[0], outputs[2]);
    EXPECT_EQ(outputs[3], outputs[0]);
    // The storage belongs to the device, so the global pointer is cleared before TearDown destroys
    // it.
    SetBuiltinPropertyStorage(nullptr);
    m_Device->DeleteGPUSkinningInfo(info);
    m_Device->DeleteVBO(mesh);
}

TEST_F(GLESSkinningTest, ProgramTextFollowsTheConfiguration)
{
    const std::string thirtyTwo = BuildSkinningVertexShaderGLES30(kVertexBit, 4, 32, kBoneUniformArray);
    EXPECT_NE(thirtyTwo.find("const int max_bone_count = 32;"), std::string::npos);
    EXPECT_NE(thirtyTwo.find("in ivec4 in_boneIndices;\nin vec4  in_boneWeights;\n"), std::string::npos);
    // With one bone per vertex the index is a plain int and no weight input is declared, since the
    // single bone counts in full.
    const std::string oneBone = BuildSkinningVertexShaderGLES30(kVertexBit | kNormalBit | kTangentBit, 1, 8, kBoneTexture);
    EXPECT_NE(oneBone.find("in int in_boneIndices;\n"), std::string::npos);
    EXPECT_EQ(oneBone.find("in_boneWeights"), std::string::npos);
    EXPECT_NE(oneBone.find("out vec4 out_tangent;\n"), std::string::npos);
    EXPECT_NE(oneBone.find("uniform sampler2D bones;\n"), std::string::npos);
}

// Callers have to expect a null info here and skin some other way.
TEST(GLES20Skinning, TheES2DeviceHasNone)
{
    GLESGfxDevice* device = CreateTestDevice(false);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->CreateGPUSkinningInfo(), nullptr);
    DestroyTestDevice(device);
}
