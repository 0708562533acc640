/*
 * Checks sprite renderers from their default state through bounds, tinting, batching and
 * animation, mostly by reading back what a recording graphics device was told to draw. The tests
 * write geometry straight into a sprite's render data, hang the sprite on a game object's renderer
 * and draw it alone or as batch entries. The results come from the recorded call list or from the
 * last vertex and index chunk of the dynamic buffer. Tests that count calls clear the list just
 * before the draw, since setup may record calls too. The active device and the colour space query
 * are shared state, and whatever replaces them has to be undone before the next test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Runtime/GfxDevice/Tests/GfxClientTestSupport.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Meshes/Renderers/Tests/MeshRendererTestSupport.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

namespace
{
// Installed through SetActiveColorSpaceQuery by the tint test, whose expected red value goes
// through GammaToLinearSpace.
int LinearColorSpace()
{
    return 1;
}

// googletest builds a new fixture for each test, so every test gets its own runtime, and the
// helpers below must be called while that runtime is alive.
class SpriteRendererTest : public testing::Test
{
protected:
    // A destructor body runs before the members are destroyed and also after a failed ASSERT, so
    // the query is cleared while the runtime still exists and cannot carry over into the next
    // test.
    ~SpriteRendererTest() override { SetActiveColorSpaceQuery(nullptr); }

    // A sprite of `quads` quads: four vertices and six indices each.
    Sprite* MakeSprite(int quads)
    {
        Sprite* sprite = static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault));
        SpriteRenderData& data = sprite->GetRenderData();
        for (int q = 0; q < quads; ++q)
        {
            // Index of this quad's first vertex. The second quad has base 4 and so gets the
            // indices 4, 5, 6, 6, 5, 7. The 16-bit cast loses nothing here: the largest sprite,
            // 500 quads, has its last base at 1996.
            const std::uint16_t base = std::uint16_t(data.vertices.size());
            for (int corner = 0; corner < 4; ++corner)
            {
                SpriteVertex vertex;
                // The low bit of the corner number gives x and the high bit gives y: corners 0 to
                // 3 land on (0, 0), (1, 0), (0, 1) and (1, 1).
                vertex.pos = Vector3f(float(corner & 1), float(corner >> 1), 0.0f);
                vertex.uv = Vector2f(float(corner & 1), float(corner >> 1));
                data.vertices.push_back(vertex);
            }
            // Two triangles that share the edge between corners 1 and 2.
            for (std::uint16_t index : {0, 1, 2, 2, 1, 3})
                data.indices.push_back(std::uint16_t(base + index));
        }
        return sprite;
    }
    // A sprite of `vertexCount` vertices at x = tag and one triangle over its first, second and last.
    Sprite* MakeTaggedSprite(int vertexCount, float tag)
    {
        // The tag in x tells which sprite a drawn vertex came from, which DrawnTags relies on.
        Sprite* sprite = static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault));
        SpriteRenderData& data = sprite->GetRenderData();
        for (int v = 0; v < vertexCount; ++v)
        {
            SpriteVertex vertex;
            vertex.pos = Vector3f(tag, float(v), 0.0f);
            data.vertices.push_back(vertex);
        }
        // The last index is cut to 16 bits. For 4000 vertices it is 3999, but for 70000 it is
        // 69999 - 65536 = 4463, which still names a vertex of the same sprite.
        data.indices = {0, 1, std::uint16_t(vertexCount - 1)};
        return sprite;
    }
    SpriteRenderer* MakeSpriteRenderer(Sprite* sprite)
    {
        GameObject* gameObject = MakeGameObject("Sprite", {ClassID::Transform, ClassID::SpriteRenderer});
        gameObject->QueryComponent<Transform>()->Reset();
        SpriteRenderer* renderer = ComponentOf<SpriteRenderer>(*gameObject);
        // A null sprite is allowed here: the batching test uses it to get a renderer with nothing
        // to draw.
        renderer->SetSprite(PPtr<Sprite>(sprite));
        return renderer;
    }
    DrawBatchEntry Entry(SpriteRenderer* renderer)
    {
        DrawBatchEntry entry;
        // With an identity matrix the batch leaves positions as the sprite holds them, so tests
        // can compare drawn coordinates with the ones they stored.
        entry.worldMatrix.SetIdentity();
        entry.renderer = renderer;
        return entry;
    }

    ScopedMeshRendererRuntime runtime{&TextureClasses::SupplyClassImplementations};
};

TEST_F(SpriteRendererTest, NewRendererIsWhiteWithoutShadowsAndOneMaterial)
{
    SpriteRenderer* renderer =
        static_cast<SpriteRenderer*>(ProduceObject(ClassID::SpriteRenderer, 0, kMemBaseObject, kCreateObjectDefault));
    renderer->Reset();
    renderer->ResetFromContext();
    EXPECT_EQ(renderer->GetMaterialCount(), 1);
    // Compared by instance ID, so the slot has to name the default material itself and not merely
    // one that looks the same.
    EXPECT_EQ(renderer->GetMaterial(0).GetInstanceID(), SpriteRenderer::GetDefaultMaterial().GetInstanceID());
    EXPECT_EQ(renderer->GetColor(), ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(renderer->GetCastShadows());
    EXPECT_FALSE(renderer->GetReceiveShadows());
    EXPECT_EQ(renderer->GetRendererType(), 4);
}

TEST_F(SpriteRendererTest, SameSpriteTwiceTouchesNothingAndTransformTypeIsNeverUniform)
{
    Sprite* sprite = MakeSprite(1);
    SpriteRenderer* renderer = MakeSpriteRenderer(sprite);
    renderer->GetGameObject()->QueryComponent<Transform>()->SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    // Reading the world bounds first leaves them up to date. Without this the bounds could still
    // be dirty from the scale change, and the check after the second SetSprite would prove
    // nothing.
    const AABB bounds = renderer->GetWorldBounds();
    EXPECT_EQ(bounds.m_Extent, sprite->GetBounds().m_Extent * 2.0f);
    AABB local;
    EXPECT_TRUE(GetSpriteRendererLocalBounds(*renderer, local));
    // The local bounds leave out the scale of 2 that doubled the world extent above.
    EXPECT_EQ(local, sprite->GetBounds());
    EXPECT_FALSE(renderer->IsBoundsDirty());
    renderer->SetSprite(PPtr<Sprite>(sprite));
    EXPECT_FALSE(renderer->IsBoundsDirty());
    // The scale is 2 on all three axes, yet the renderer must report it as non-uniform.
    EXPECT_EQ(renderer->GetTransformType() & kUniformScaleTransform, 0);
    EXPECT_NE(renderer->GetTransformType() & kNonUniformScaleTransform, 0);
    // The sprite's texture (none) went into the property block.
    ASSERT_NE(renderer->GetCustomProperties(), nullptr);
    EXPECT_EQ(renderer->GetCustomProperties()->GetTexture(FastPropertyName("_MainTex")), 0u);
}

TEST_F(SpriteRendererTest, RenderWritesNormalsAndTheTintInTheActiveColourSpace)
{
    SetActiveColorSpaceQuery(&LinearColorSpace);
    SpriteRenderer* renderer = MakeSpriteRenderer(MakeSprite(1));
    renderer->SetColor(ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f));
    ChannelBinding channels;
    // The channels bound here decide the vertex layout. With these four the normal starts at byte
    // 12, the colour at 24 and the UV at 28, for a stride of 36.
    for (int channel : {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelColor, kShaderChannelTexCoord0})
        channels.Bind(channel, channel);
    renderer->Render(0, channels);
    const RecordingDynamicVBO& vbo = runtime.device.GetRecordingDynamicVBO();
    EXPECT_EQ(vbo.drawCount, 1);
    ASSERT_EQ(vbo.lastIndices, (std::vector<UInt16>{0, 1, 2, 2, 1, 3}));
    // Position 12, normal 12, colour 4, uv 8 bytes per vertex.
    ASSERT_EQ(vbo.lastVertices.size(), 4u * 36u);
    // Adding 0.5 before the cast rounds to the nearest byte instead of cutting down.
    const std::uint8_t expected = std::uint8_t(GammaToLinearSpace(0.5f) * 255.0f + 0.5f);
    for (int v = 0; v < 4; ++v)
    {
        float normal[3];
        // The recorded vertices are plain bytes, so the floats are copied out instead of being
        // read through a cast pointer.
        std::memcpy(normal, vbo.lastVertices.data() + v * 36 + 12, 12);
        EXPECT_EQ(Vector3f(normal[0], normal[1], normal[2]), Vector3f(0.0f, 0.0f, -1.0f));
        const std::uint8_t* colour = vbo.lastVertices.data() + v * 36 + 24;
        EXPECT_EQ(colour[0], expected);
        // Alpha is not converted to linear space: 0.5 * 255 + 0.5 is exactly 128.
        EXPECT_EQ(colour[3], 128);
    }
    // Components above 1 are clamped, so 2.0 becomes 255 and does not wrap round in the byte.
    EXPECT_EQ(SpriteColorToDevice(ColorRGBA(2.0f, -1.0f, 0.0f, 1.0f)).r, 255);
    // NaN needs a case of its own because it fails every ordered comparison, and converting it to
    // an integer is undefined. It has to come out as 0.
    const ColorRGBA8 notANumber = SpriteColorToDevice(ColorRGBA(std::nanf(""), std::nanf(""), 0.5f, 1.0f));
    EXPECT_EQ(notANumber.r, 0);
    EXPECT_EQ(notANumber.g, 0);
}

TEST_F(SpriteRendererTest, BatchesHoldAtMost2048Indices)
{
    // 1200, 600 and 600 indices: 200, 100 and 100 quads; then one sprite of 3000 alone.
    SpriteRenderer* big = MakeSpriteRenderer(MakeSprite(200));
    SpriteRenderer* mid = MakeSpriteRenderer(MakeSprite(100));
    SpriteRenderer* mid2 = MakeSpriteRenderer(MakeSprite(100));
    // A renderer without a sprite placed between two that batch together must neither draw nor
    // split the batch.
    SpriteRenderer* empty = MakeSpriteRenderer(nullptr);
    const DrawBatchEntry entries[4] = {Entry(big), Entry(empty), Entry(mid), Entry(mid2)};
    ChannelBinding channels;
    channels.Bind(kShaderChannelVertex, kShaderChannelVertex);
    runtime.device.ClearCalls();
    DrawSpriteRendererBatch(entries, 4, channels);
    const std::vector<std::string> begins = CallsContaining(runtime.device, "BeginDynamicBatching");
    ASSERT_EQ(begins.size(), 2u);
    // The big sprite and the first middle one make 1200 + 600 = 1800 indices and 800 + 400 = 1200
    // vertices. Another 600 would bring the indices to 2400, past 2048, so the last sprite opens a
    // second batch.
    EXPECT_NE(begins[0].find(", 1, 1200, 1800, 0)"), std::string::npos) << begins[0];
    EXPECT_NE(begins[1].find(", 1, 400, 600, 0)"), std::string::npos) << begins[1];
    // Four entries give three sprite calls, as the empty one is skipped.
    EXPECT_EQ(runtime.device.CountCalls("DynamicBatchSprite"), 3);
    EXPECT_EQ(CallsContaining(runtime.device, "EndDynamicBatching"),
              (std::vector<std::string>{"EndDynamicBatching(0)", "EndDynamicBatching(0)"}));

    // With 3000 indices this sprite is over the limit by itself. It must still be drawn, in a
    // batch of its own after the middle sprite's batch has closed.
    SpriteRenderer* huge = MakeSpriteRenderer(MakeSprite(500));
    const DrawBatchEntry second[2] = {Entry(mid), Entry(huge)};
    runtime.device.ClearCalls();
    DrawSpriteRendererBatch(second, 2, channels);
    const std::vector<std::string> alone = CallsContaining(runtime.device, "BeginDynamicBatching");
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_NE(alone[1].find(", 1, 2000, 3000, 0)"), std::string::npos) << alone[1];
}

// Position-only chunks: the x of every vertex an index of the last drawn chunk names.
std::vector<float> DrawnTags(const RecordingDynamicVBO& vbo)
{
    std::vector<float> tags;
    for (UInt16 index : vbo.lastIndices)
    {
        // An index whose 12 bytes do not fit in the recorded vertices gives a lone -1. No sprite
        // here has a negative tag, so the caller's comparison fails and nothing is read out of
        // range.
        if (std::size_t(index) * 12 + 12 > vbo.lastVertices.size())
            return {-1.0f};
        float x = 0.0f;
        std::memcpy(&x, vbo.lastVertices.data() + std::size_t(index) * 12, 4);
        tags.push_back(x);
    }
    return tags;
}

TEST_F(SpriteRendererTest, BatchesCloseBeforeTheirIndicesCanNoLongerAddressTheVertices)
{
    // Seventeen sprites of 4000 vertices: 68000 in all, more than 16-bit indices reach.
    std::vector<DrawBatchEntry> entries;
    for (int s = 0; s < 17; ++s)
        entries.push_back(Entry(MakeSpriteRenderer(MakeTaggedSprite(4000, float(s)))));
    ChannelBinding channels;
    // Binding the position alone gives the 12-byte stride that DrawnTags assumes.
    channels.Bind(kShaderChannelVertex, kShaderChannelVertex);
    runtime.device.ClearCalls();
    DrawSpriteRendererBatch(entries.data(), int(entries.size()), channels);
    const std::vector<std::string> begins = CallsContaining(runtime.device, "BeginDynamicBatching");
    ASSERT_EQ(begins.size(), 2u);
    // Sixteen sprites fill the first batch with 64000 vertices and 16 * 3 = 48 indices. The
    // seventeenth would bring it to 68000 vertices, so here the vertex count closes the batch long
    // before the index limit does.
    EXPECT_NE(begins[0].find(", 1, 64000, 48, 0)"), std::string::npos) << begins[0];
    EXPECT_NE(begins[1].find(", 1, 4000, 3, 0)"), std::string::npos) << begins[1];
    // The last sprite's triangle is drawn over its own vertices, not wrapped onto the first's.
    EXPECT_EQ(DrawnTags(runtime.device.GetRecordingDynamicVBO()), (std::vector<float>{16.0f, 16.0f, 16.0f}));

    // A sprite of more vertices than an index reaches goes out alone, its indices unrebased.
    const DrawBatchEntry withHuge[2] = {entries[0], Entry(MakeSpriteRenderer(MakeTaggedSprite(70000, 5.0f)))};
    // The 4000-vertex sprite goes first so that the huge one arrives while a batch is already
    // open.
    runtime.device.ClearCalls();
    DrawSpriteRendererBatch(withHuge, 2, channels);
    const std::vector<std::string> alone = CallsContaining(runtime.device, "BeginDynamicBatching");
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_NE(alone[1].find(", 1, 70000, 3, 0)"), std::string::npos) << alone[1];
    // The expected last index is 4463, the value MakeTaggedSprite stored, passed on unchanged.
    EXPECT_EQ(runtime.device.GetRecordingDynamicVBO().lastIndices, (std::vector<UInt16>{0, 1, 69999 & 0xFFFF}));
    EXPECT_EQ(DrawnTags(runtime.device.GetRecordingDynamicVBO()), (std::vector<float>{5.0f, 5.0f, 5.0f}));
}

TEST_F(SpriteRendererTest, ThroughAThreadedDeviceRewrittenUVsAreDrawnAndTheSpriteMayGoAtOnce)
{
    auto* texture =
        static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    // The texture needs a real size before the sprite refers to it, because the UVs are to be
    // derived from it.
    ASSERT_TRUE(texture->InitTexture(16, 16, kTexFormatRGBA32, 0, 1, 0));
    Sprite* sprite = MakeSprite(1);
    SpriteRenderData& data = sprite->GetRenderData();
    // UVs derived from a texture that does not resolve yet (as before its bundle loads).
    data.settingsRaw |= kSpriteSettingUVFromTransform;
    data.uvTransform = Vector4f(16.0f, 0.0f, 16.0f, 0.0f);
    const DrawBatchEntry entries[2] = {Entry(MakeSpriteRenderer(sprite)), Entry(MakeSpriteRenderer(sprite))};
    ChannelBinding channels;
    channels.Bind(kShaderChannelVertex, kShaderChannelVertex);
    channels.Bind(kShaderChannelTexCoord0, kShaderChannelTexCoord0);
    std::vector<UInt8> drawn;
    {
        // The threaded client lives only in this block, so the runtime's own device has to be made
        // current again before the block ends.
        ClientFixture threaded(true);
        SetGfxDevice(threaded.client);
        DrawSpriteRendererBatch(entries, 2, channels);
        // The texture resolves: the UVs are rewritten in the vertices the worker may still be reading,
        // and the sprite goes while the worker may still read the second batch; both wait on the
        // batches' fence, which must be one the worker passes.
        data.texture = PPtr<Texture2D>(texture);
        DrawSpriteRendererBatch(entries, 2, channels);
        // The reference named data points into the sprite and must not be used after this.
        DeleteObject(sprite);
        // The worker fills the recording buffer, so the test waits for it before reading the
        // vertices.
        threaded.Sync();
        // Assignment copies the bytes, so they can be checked after the threaded device has gone.
        drawn = threaded.device->GetRecordingDynamicVBO().lastVertices;
        SetGfxDevice(&runtime.device);
    }
    // Position then UV, 20 bytes a vertex: the second batch's last vertex has the rewritten UV.
    ASSERT_EQ(drawn.size(), 8u * 20u);
    float uv[2];
    // Two quads make eight vertices. The last one, number 7, starts at byte 140, and its UV
    // follows the 12 bytes of position at byte 152.
    std::memcpy(uv, drawn.data() + 7 * 20 + 12, 8);
    EXPECT_EQ(Vector2f(uv[0], uv[1]), Vector2f(1.0f, 1.0f));
}

TEST_F(SpriteRendererTest, AnimationCurvesSwapTheSprite)
{
    Sprite* first = MakeSprite(1);
    Sprite* second = MakeSprite(2);
    SpriteRenderer* renderer = MakeSpriteRenderer(first);
    CustomBindingHandler* handler = GetAnimationBindingRegistry().Find(ClassID::SpriteRenderer, 23);
    ASSERT_NE(handler, nullptr);
    // Starts at a value other than the expected 0, so the check below shows that GenerateBinding
    // really wrote it.
    std::uint32_t attribute = 7;
    // The name and the flag must both fit: the first call has the right name with the flag off,
    // the second has the flag on with another name.
    EXPECT_FALSE(handler->GenerateBinding("m_Sprite", false, attribute));
    EXPECT_FALSE(handler->GenerateBinding("m_Color", true, attribute));
    ASSERT_TRUE(handler->GenerateBinding("m_Sprite", true, attribute));
    EXPECT_EQ(attribute, 0u);
    AnimationBoundCurve bound;
    bound.targetObject = renderer;
    EXPECT_EQ(handler->BindValue(bound), ClassID::Sprite);
    // The handler takes an instance ID, and the new sprite must then show both on the renderer and
    // through the handler's own getter.
    handler->SetPPtrValue(bound, second->GetInstanceID());
    EXPECT_EQ(renderer->GetSprite().GetInstanceID(), second->GetInstanceID());
    EXPECT_EQ(handler->GetPPtrValue(bound), second->GetInstanceID());
}

TEST_F(SpriteRendererTest, DamagedStoredRendererLoadsAndDrawsSafely)
{
    SpriteRenderer* renderer = MakeSpriteRenderer(MakeSprite(1));
    // Gives the renderer one material slot, so that Render(0) in the callback has an index to ask
    // for.
    renderer->SetMaterialCount(1);
    // The callback has no expectations of its own: each damaged copy passes if updating its bounds
    // and drawing it both return.
    ForEachDamagedCopy(*renderer, [](Object& copy) {
        SpriteRenderer& read = static_cast<SpriteRenderer&>(copy);
        read.UpdateLocalAABB();
        read.Render(0);
    });
}
} // namespace
