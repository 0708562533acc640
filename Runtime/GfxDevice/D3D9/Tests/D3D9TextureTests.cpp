/*
 * Checks the device's texture table: how texture parameters become sampler states, which binds
 * reach Direct3D, and how records behind texture IDs are allocated and reused. Textures are
 * entered straight into the table, bound through the device, and the recorder's log is then read
 * from a moving mark. Each sampler remembers what it holds, so the order of binds, parameter
 * changes and deletions within a test decides which calls are expected.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"
#include "Runtime/GfxDevice/TextureIdMap.h"

namespace
{
// Adds a table entry helper and a reader of sampler calls to the device fixture; the mark divides
// calls already examined from new ones.
struct D3D9TextureTable : D3D9DeviceFixture
{
    void SetUp() override
    {
        ASSERT_TRUE(Create());
        // Forgets cached state, so the first bind of a test is not skipped as already current.
        device->InvalidateState();
        gGraphicsCaps.hasMipLevelBias = false; // bias calls only where a test asks for them
    }
    // A native texture entered under the ID, as uploads do.
    IDirect3DTexture9* Add(TextureID id)
    {
        IDirect3DTexture9* texture = nullptr;
        recorder.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        // The reference from creation passes to the table and is not released here; deleting the
        // ID is expected to bring the count to zero.
        Device().Textures().AddTexture(id, texture);
        return texture;
    }
    // The sampler calls since the last call, as "call sampler state value".
    std::vector<std::string> Sampled()
    {
        std::vector<std::string> found;
        // The space after each name matters: without it "SetTexture" would also match
        // SetTextureStageState.
        for (const std::string& call : CallsFrom(mark))
            if (call.rfind("SetTexture ", 0) == 0 || call.rfind("SetSamplerState ", 0) == 0)
                found.push_back(call);
        // Moving the mark makes each read consume its calls, so a second read with nothing in
        // between is empty.
        mark = recorder.calls.size();
        return found;
    }
    // Starts at the beginning of the log, so tests move it past their setup before the first read.
    std::size_t mark = 0;
};
} // namespace

TEST_F(D3D9TextureTable, SamplingStateFollowsTheTextureParameters)
{
    gGraphicsCaps.hasAnisoFilter = true;
    // The first case asks for 16 and must get 8.
    gGraphicsCaps.maxAnisoLevel = 8;
    struct Case
    {
        const char* name;
        int dimension, filter, wrap, aniso;
        bool mips;
        int colorSpace;
        std::vector<std::string> states; // address, min, mag, mip, anisotropy, sRGB
    };
    // Wrap 0 repeats (1) and wrap 1 clamps (3). Filters are point 1, linear 2 and anisotropic 3,
    // the last used for minification alone. Without mips, trilinear drops its mip filter to point,
    // and a requested anisotropy of 0 is raised to 1.
    const Case cases[] = {
        {"anisotropy limited", 2, 2, 0, 16, true, 0, {"1", "3", "2", "2", "8", "0"}},
        {"3D textures take none", 3, 2, 1, 16, true, 0, {"3", "2", "2", "2", "1", "0"}},
        {"trilinear without mips", 2, 2, 1, 1, false, 0, {"3", "2", "2", "1", "1", "0"}},
        {"point in sRGB", 2, 0, 1, 0, true, 2, {"3", "1", "1", "1", "1", "1"}},
    };
    TextureID id = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new ID for each case, so the bind is never skipped as a repeat of the previous one.
        const IDirect3DTexture9* texture = Add(++id);
        device->SetTextureParams(id, TextureDimension(c.dimension), c.filter, c.wrap, c.aniso, c.mips, c.colorSpace);
        mark = recorder.calls.size();
        device->SetTexture(kShaderFragment, 3, 3, id, TextureDimension(c.dimension), 0.0f);
        const std::vector<std::string>& s = c.states;
        // The order is part of the check: the texture, the three address states sharing one value,
        // then min before mag, mip, anisotropy and sRGB.
        EXPECT_EQ(Sampled(), (std::vector<std::string>{
                                 "SetTexture 3 " + recorder.Name(texture), "SetSamplerState 3 1 " + s[0],
                                 "SetSamplerState 3 2 " + s[0], "SetSamplerState 3 3 " + s[0],
                                 "SetSamplerState 3 6 " + s[1], "SetSamplerState 3 5 " + s[2],
                                 "SetSamplerState 3 7 " + s[3], "SetSamplerState 3 10 " + s[4],
                                 "SetSamplerState 3 11 " + s[5]}));
    }
}

TEST_F(D3D9TextureTable, SamplersBindOnlyChangesAndForgetTexturesThatChange)
{
    gGraphicsCaps.hasMipLevelBias = true;
    Add(200);
    Add(201);
    mark = recorder.calls.size();
    device->SetTexture(kShaderFragment, 0, 0, 200, kTexDim2D, 0.0f);
    // Nine calls are one SetTexture and eight sampler states.
    EXPECT_EQ(Sampled().size(), 9u + 1u); // the binding, then the first bias
    device->SetTexture(kShaderFragment, 0, 0, 200, kTexDim2D, 0.0f);
    EXPECT_TRUE(Sampled().empty());
    // An infinite bias is ignored, and the finite one that follows is still sent.
    device->SetTexture(kShaderFragment, 0, 0, 200, kTexDim2D, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(Sampled().empty());
    float half = 0.5f;
    std::uint32_t bits;
    // Sampler states are 32-bit integers, so the bias travels as the bits of the float: 0.5 is
    // 0x3F000000, or 1056964608.
    std::memcpy(&bits, &half, sizeof(bits));
    device->SetTexture(kShaderFragment, 0, 0, 200, kTexDim2D, 0.5f);
    EXPECT_EQ(Sampled(), (std::vector<std::string>{"SetSamplerState 0 8 " + std::to_string(bits)}));

    // New parameters make the next bind apply them; unknown IDs bind nothing.
    device->SetTextureParams(200, kTexDim2D, 1, 0, 1, true, 0);
    device->SetTexture(kShaderFragment, 0, 0, 200, kTexDim2D, 0.5f);
    // The bias is sent again with the binding although 0.5 has not changed.
    EXPECT_EQ(Sampled().size(), 9u + 1u);
    device->SetTexture(kShaderFragment, 1, 1, 999, kTexDim2D, 0.5f);
    // The bias still goes out for an unknown ID, since sampler 1 had none set before.
    EXPECT_EQ(Sampled(), (std::vector<std::string>{"SetSamplerState 1 8 " + std::to_string(bits)}));
    // Vertex samplers start at 257 and take no bias.
    device->SetTexture(kShaderVertex, 2, 2, 201, kTexDim2D, 0.5f);
    const std::vector<std::string> vertex = Sampled();
    ASSERT_EQ(vertex.size(), 9u);
    // Vertex unit 2 is sampler 257 + 2 = 259.
    EXPECT_EQ(vertex[0].rfind("SetTexture 259 ", 0), 0u);
    // Direct3D 9 has four vertex samplers, units 0 to 3, so unit 4 is dropped without a call.
    device->SetTexture(kShaderVertex, 4, 4, 201, kTexDim2D, 0.0f);
    EXPECT_TRUE(Sampled().empty());
}

TEST_F(D3D9TextureTable, DeletingReleasesTheTextureAndReusesItsRecord)
{
    const IDirect3DTexture9* texture = Add(300);
    // Kept for its address alone; after the delete it no longer describes ID 300.
    const D3D9TextureRecord* record = Device().Textures().FindRecord(300);
    device->SetTexture(kShaderFragment, 0, 0, 300, kTexDim2D, 0.0f);
    device->DeleteTexture(300);
    EXPECT_EQ(recorder.Find(texture)->references, 0);
    EXPECT_EQ(TextureIdMapGet(300), 0);
    Add(301);
    // The same address shows that the freed record was handed to the next ID.
    EXPECT_EQ(Device().Textures().FindRecord(301), record);
    // The deleted ID is no longer held by the sampler: the same ID entered again binds again.
    Add(300);
    mark = recorder.calls.size();
    device->SetTexture(kShaderFragment, 0, 0, 300, kTexDim2D, 0.0f);
    EXPECT_EQ(Sampled().size(), 9u);
}

TEST_F(D3D9TextureTable, RecordsComeInBlocksOf255)
{
    // IDs 1000 to 1254 are 255 entries and fill one block exactly; 1255 is the first to need
    // another. Null textures suffice, as only the records are counted.
    for (TextureID id = 1000; id < 1255; ++id)
        Device().Textures().AddTexture(id, nullptr);
    EXPECT_EQ(Device().Textures().Pool().BlockCount(), 1);
    Device().Textures().AddTexture(1255, nullptr);
    EXPECT_EQ(Device().Textures().Pool().BlockCount(), 2);
    // A freed record of the first block is taken before the second block grows.
    Device().Textures().ForgetTexture(1010);
    Device().Textures().AddTexture(2000, nullptr);
    EXPECT_EQ(Device().Textures().Pool().BlockCount(), 2);

    // The device leaves no ID pointing into its records.
    Destroy();
    // The ID map outlives the device, so an entry left behind would point into freed records.
    EXPECT_EQ(TextureIdMapGet(1000), 0);
    EXPECT_EQ(TextureIdMapGet(2000), 0);
}
