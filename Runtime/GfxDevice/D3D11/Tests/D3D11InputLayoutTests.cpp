/*
 * Checks the cache that turns vertex shader input signatures and vertex channel descriptions into
 * D3D11 input layouts. Small hand-made shader containers give control over which signatures are
 * equal, and the recorder's text for each layout shows the elements requested. A layout is looked
 * up in two steps: the bytecode yields a shared signature, and that pointer together with the
 * channels and skinning settings selects the layout. The tests cover sharing, vertex formats,
 * skinning streams, the default and immediate layouts, rejected input and release.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

namespace
{
// A vertex shader container: an input signature chunk with the given body and a shader chunk
// whose body tells shaders apart.
dynamic_array<UInt8> MakeShader(const std::string& signature, const std::string& code)
{
    std::vector<std::vector<UInt8>> chunks;
    for (const auto& [fourcc, body] : {std::pair{kDxbcChunkInputSignature, signature}, std::pair{kDxbcChunkShader4, code}})
    {
        // Each chunk has an 8-byte header, four for the code and four for the body size, then the
        // body. "SIG-A" therefore makes a 13-byte chunk.
        std::vector<UInt8> chunk(8 + body.size());
        const std::uint32_t size = std::uint32_t(body.size());
        std::memcpy(chunk.data(), &fourcc, 4);
        std::memcpy(chunk.data() + 4, &size, 4);
        std::memcpy(chunk.data() + 8, body.data(), body.size());
        chunks.push_back(chunk);
    }
    const UInt8* pointers[2] = {chunks[0].data(), chunks[1].data()};
    dynamic_array<UInt8> container(kMemDynamicArray);
    // EXPECT is used because the ASSERT macros return without a value, which a function with a
    // return type does not allow.
    EXPECT_TRUE(BuildDxbcContainer(pointers, 2, container));
    return container;
}

// Owns the recorder and the device under test, and puts the global caps back afterwards so that
// one test cannot influence the next.
struct LayoutFixture : ::testing::Test
{
    // Declared before the device so that it exists when the device is created, and it is destroyed
    // only after the destructor body has deleted the device.
    D3D11Recorder recorder;
    GfxDevice* device = nullptr;
    LayoutFixture()
    {
        // Captures and drops whatever device creation prints, which keeps it out of the test
        // output.
        testing::internal::CaptureStdout();
        device = CreateD3D11GfxDevice();
        testing::internal::GetCapturedStdout();
    }
    ~LayoutFixture() override
    {
        // Creation can yield null; the tests assert on that themselves, and the destructor still
        // runs.
        if (device != nullptr)
            DeleteWithLabel(device, kMemGfxDevice);
        gGraphicsCaps.ResetToStartValues();
    }
    // Joins the recorded elements and the debug name. Each element reads as semantic, DXGI format
    // number, stream and byte offset, so "NORMAL0:6:0:12" is three floats at byte 12 of stream 0.
    std::string LayoutText(ID3D11InputLayout* layout) const
    {
        const RecordedD3DObject* record = recorder.Find(layout);
        return record != nullptr ? record->description + " / " + record->debugName : "null";
    }
};
} // namespace

// Shaders that differ only in code must get the same signature pointer, and through it the same
// layout.
TEST_F(LayoutFixture, EqualSignaturesShareOneCopyAndItsLayouts)
{
    ASSERT_NE(device, nullptr);
    InputLayoutCacheD3D11& cache = GetD3D11InputLayouts();
    const dynamic_array<UInt8> a = MakeShader("SIG-A", "code one");
    // Same signature as the first shader but different code of another length, so matching on the
    // whole container would miss it.
    const dynamic_array<UInt8> b = MakeShader("SIG-A", "code two, longer");
    const dynamic_array<UInt8> c = MakeShader("SIG-B", "code one");
    const D3D11InputSignature* sa = cache.GetInputSignature(a.data(), a.size());
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(cache.GetInputSignature(b.data(), b.size()), sa);
    EXPECT_NE(cache.GetInputSignature(c.data(), c.size()), sa);
    // The stored signature is a container of that one chunk.
    ASSERT_NE(FindDxbcChunk(sa->data(), sa->size(), kDxbcChunkInputSignature), nullptr);
    // The shader code is left out of the stored copy, so the copy depends on the signature alone.
    EXPECT_EQ(FindDxbcChunk(sa->data(), sa->size(), kDxbcChunkShader4), nullptr);

    // Each entry is stream, offset, format and dimension. Channels left empty still appear in the
    // layout, at stream 0 and offset 0, as the colour does below.
    const ChannelInfo channels[kShaderChannelCount] = {{0, 0, 0, 3}, {0, 12, 0, 3}, {}, {1, 0, 0, 2}, {}, {}};
    ID3D11InputLayout* layout = cache.GetInputLayout(channels, sa, false, 0);
    EXPECT_EQ(cache.GetInputLayout(channels, cache.GetInputSignature(b.data(), b.size()), false, 0), layout);
    EXPECT_EQ(recorder.CallsNamed("CreateInputLayout").size(), 1u);
    EXPECT_EQ(LayoutText(layout), "POSITION0:6:0:0 NORMAL0:6:0:12 COLOR0:28:0:0 TEXCOORD0:16:1:0 TEXCOORD1:16:0:0 "
                                  "TANGENT0:2:0:0 signature " + std::to_string(sa->size()) + " / InputLayout-6");

    // Broken bytecode has no signature, and no signature no layout.
    const UInt8 junk[40] = {'D', 'X', 'B', 'C'};
    // The four magic bytes alone do not make a container; the rest of the array is zero.
    EXPECT_EQ(cache.GetInputSignature(junk, sizeof(junk)), nullptr);
    EXPECT_EQ(cache.GetInputSignature(nullptr, 0), nullptr);
    EXPECT_EQ(cache.GetInputLayout(channels, nullptr, false, 0), nullptr);
}

// Goes from single channel formats to whole layouts with skinning data, then releases the cache
// and checks the reference counts.
TEST_F(LayoutFixture, ChannelFormatsAndSkinningStreams)
{
    ASSERT_NE(device, nullptr);
    InputLayoutCacheD3D11& cache = GetD3D11InputLayouts();
    const dynamic_array<UInt8> shader = MakeShader("SIG", "code");
    const D3D11InputSignature* signature = cache.GetInputSignature(shader.data(), shader.size());
    // Float channels take one to four components. DXGI has no three-component 16-bit float format,
    // so "half 3" is unknown, while a colour is four bytes whatever its dimension.
    const struct
    {
        const char* name;
        int format, dimension;
        DXGI_FORMAT expected;
    } formats[] = {
        {"float 1", 0, 1, DXGI_FORMAT_R32_FLOAT},          {"float 4", 0, 4, DXGI_FORMAT_R32G32B32A32_FLOAT},
        {"float 5", 0, 5, DXGI_FORMAT_UNKNOWN},            {"half 2", 1, 2, DXGI_FORMAT_R16G16_FLOAT},
        {"half 3", 1, 3, DXGI_FORMAT_UNKNOWN},             {"half 4", 1, 4, DXGI_FORMAT_R16G16B16A16_FLOAT},
        {"colour any", 2, 3, DXGI_FORMAT_R8G8B8A8_UNORM}, {"other", 3, 4, DXGI_FORMAT_UNKNOWN},
    };
    for (const auto& f : formats)
        EXPECT_EQ(D3D11VertexFormat(f.format, f.dimension), f.expected) << f.name;

    const ChannelInfo channels[kShaderChannelCount] = {{0, 0, 0, 3}, {}, {}, {}, {}, {}};
    // Skinning data comes from stream 1, apart from the mesh in stream 0. Weights come first, so
    // indices start at 16 for four bones and at 8 for two; a single bone needs only an index.
    // Without skinning the bone count has no effect.
    const struct
    {
        bool skin;
        int bones;
        const char* tail;
    } skins[] = {
        {false, 4, "TANGENT0:2:0:0 signature"},
        {true, 4, "BLENDWEIGHT0:2:1:0 BLENDINDICES0:3:1:16 signature"},
        {true, 2, "BLENDWEIGHT0:16:1:0 BLENDINDICES0:17:1:8 signature"},
        {true, 1, "BONEINDEX0:42:1:0 signature"},
    };
    std::vector<ID3D11InputLayout*> made;
    for (const auto& s : skins)
    {
        ID3D11InputLayout* layout = cache.GetInputLayout(channels, signature, s.skin, s.bones);
        EXPECT_NE(LayoutText(layout).find(s.tail), std::string::npos) << LayoutText(layout);
        made.push_back(layout);
    }
    EXPECT_NE(made[0], made[1]);
    // Only the bone count differs here, so it must be part of what identifies a layout.
    EXPECT_NE(made[1], made[2]);

    // Default packing: position, colour and UV0 one after another in stream 0.
    ID3D11InputLayout* packed = cache.GetDefaultInputLayout(kVertexBit | (1u << kShaderChannelColor) |
                                                                (1u << kShaderChannelTexCoord0),
                                                            shader.data(), shader.size(), false, 0);
    // Position takes 12 bytes and colour 4, which puts the texture coordinates at 16. The normal
    // was not requested and falls back to offset 0.
    EXPECT_NE(LayoutText(packed).find("POSITION0:6:0:0 NORMAL0:6:0:0 COLOR0:28:0:12 TEXCOORD0:16:0:16 "),
              std::string::npos)
        << LayoutText(packed);

    ID3D11InputLayout* immediate = cache.GetImmediateInputLayout(signature);
    // A second request returns the same object, so the immediate layout is cached for each
    // signature too.
    EXPECT_EQ(cache.GetImmediateInputLayout(signature), immediate);
    const std::string text = LayoutText(immediate);
    EXPECT_NE(text.find("TEXCOORD7:6:0:112 TANGENT0:6:0:0 signature"), std::string::npos) << text;
    EXPECT_NE(text.find("/ InputLayoutImmediate"), std::string::npos) << text;

    cache.ReleaseAll();
    // The recorder keeps entries for released objects, so the old pointers still work as lookup
    // keys. A count of 0 shows that the cache held the last reference.
    for (ID3D11InputLayout* layout : made)
        EXPECT_EQ(recorder.Find(layout)->references, 0);
    EXPECT_EQ(cache.GetLayoutCount(), 0);
}
