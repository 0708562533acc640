/*
 * Draws sprites along two paths that share the same sprite data and tint conversion. A lone
 * renderer writes its vertices into the device's dynamic buffer in Render, while
 * DrawSpriteRendererBatch cuts a queue of entries into runs and DrawSpriteBatch hands each run to
 * the device's dynamic batching. The texture travels separately: UpdateSpriteProperties puts it
 * into the renderer's property block when the sprite changes or the object awakes, and the block
 * is applied just before drawing. InitializeClass hooks the batched draw, the sprite animation
 * binding and the default material's loading into the engine, and CleanupClass takes them out
 * again.
 */
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"

#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Textures/Classes/Texture2D.h"

namespace
{
// Empty until LoadDefaultMaterial has run, and emptied again by CleanupClass. ResetFromContext
// copies the link, so a renderer reset before graphics start-up gets an empty material.
PPtr<Material> gDefaultSpriteMaterial;
constexpr const char* kDefaultSpriteMaterialName = "Sprites-Default.mat";

// Curves that swap the sprite: object curves of "m_Sprite" only.
class SpriteAnimationBinding : public CustomBindingHandler
{
public:
    // GenerateBinding refuses float curves, so the two float accessors have nothing to read or
    // write.
    float GetFloatValue(const AnimationBoundCurve&) override { return 0.0f; }
    void SetFloatValue(const AnimationBoundCurve&, float) override {}
    void SetPPtrValue(const AnimationBoundCurve& bound, std::int32_t instanceID) override
    {
        // Going through SetSprite refreshes bounds and texture with the link, and a curve that
        // repeats the sprite already held costs next to nothing.
        if (SpriteRenderer* renderer = dynamic_cast<SpriteRenderer*>(bound.targetObject))
            renderer->SetSprite(PPtr<Sprite>(instanceID));
    }
    std::int32_t GetPPtrValue(const AnimationBoundCurve& bound) override
    {
        SpriteRenderer* renderer = dynamic_cast<SpriteRenderer*>(bound.targetObject);
        return renderer != nullptr ? renderer->GetSprite().GetInstanceID() : 0;
    }
    bool GenerateBinding(const char* attributePath, bool objectReferenceCurve, std::uint32_t& attribute) override
    {
        // The null test has to come before strcmp, which may not be given a null pointer.
        if (!objectReferenceCurve || attributePath == nullptr || std::strcmp(attributePath, "m_Sprite") != 0)
            return false;
        // The binding serves a single property, so the attribute number has nothing to tell apart.
        attribute = 0;
        return true;
    }
    int BindValue(AnimationBoundCurve& bound) override
    {
        // The answer is the class of object the curve refers to; 0 tells that the target is no
        // sprite renderer.
        return dynamic_cast<SpriteRenderer*>(bound.targetObject) != nullptr ? ClassID::Sprite : 0;
    }
};
SpriteAnimationBinding* gSpriteBinding = nullptr;

bool BatchableSpriteRenderer(const Renderer&)
{
    // No sprite is turned away here. The size limits are applied later, when
    // DrawSpriteRendererBatch splits the entries into runs.
    return true;
}

SpriteRenderer* EntrySpriteRenderer(const DrawBatchEntry& entry)
{
    return entry.renderer != nullptr && entry.renderer->GetRendererType() == SpriteRenderer::kRendererType
               ? dynamic_cast<SpriteRenderer*>(entry.renderer)
               : nullptr;
}

// The sprite an entry draws, with its UVs current; null without one.
Sprite* EntrySprite(const DrawBatchEntry& entry)
{
    SpriteRenderer* renderer = EntrySpriteRenderer(entry);
    Sprite* sprite = renderer != nullptr ? renderer->GetSpritePointer() : nullptr;
    // Must come before the caller reads the render data, since the vertices carry the UVs that go
    // to the device.
    if (sprite != nullptr)
        sprite->UpdateUVs();
    return sprite;
}

std::uint8_t ColourByte(float value)
{
    // A stored tint may be NaN: it reads as 0, never reaching the conversion.
    const float clamped = !(value > 0.0f) ? 0.0f : (value > 1.0f ? 1.0f : value);
    // Adding 0.5 rounds to the nearest byte instead of cutting off: 0.5 gives 127.5 + 0.5 = 128.
    // The top value 1.0 gives 255.5, which truncates to 255, so the byte cannot overflow.
    return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}

// The sprite's vertices in the dynamic buffer's layout: the channels of the mask in order, each
// in its default size. The second UV is left zero, as the batched sprites leave it.
void WriteSpriteVertices(std::uint8_t* destination, std::uint16_t* indexDestination, std::uint32_t channelMask,
                         const SpriteRenderData& data, ColorRGBA8 color)
{
    // The destination must hold this stride times the vertex count, so the mask has to be the one
    // the buffer was requested with.
    const std::uint32_t stride = static_cast<std::uint32_t>(GetDefaultVertexStride(channelMask));
    const float normal[3] = {0.0f, 0.0f, -1.0f};
    const float tangent[4] = {1.0f, 0.0f, 0.0f, -1.0f};
    for (std::size_t v = 0; v < data.vertices.size(); ++v)
    {
        std::uint8_t* out = destination + v * stride;
        const SpriteVertex& vertex = data.vertices[v];
        // Walks the mask from the lowest bit up, packing the chosen channels without gaps.
        // Position, colour and first UV take 12 + 4 + 8 = 24 bytes. The copy sizes below must
        // agree with the default sizes, because the cursor advances by the default size and a
        // mismatch would shift the channels that follow.
        for (int c = 0; c < kShaderChannelCount; ++c)
        {
            if ((channelMask & (1u << c)) == 0)
                continue;
            const int size = GetDefaultChannelByteSize(c);
            switch (c)
            {
            case kShaderChannelVertex: std::memcpy(out, &vertex.pos, 12); break;
            case kShaderChannelNormal: std::memcpy(out, normal, 12); break;
            case kShaderChannelColor: std::memcpy(out, &color, 4); break;
            case kShaderChannelTexCoord0: std::memcpy(out, &vertex.uv, 8); break;
            case kShaderChannelTangent: std::memcpy(out, tangent, 16); break;
            default: std::memset(out, 0, static_cast<std::size_t>(size)); break;
            }
            out += size;
        }
    }
    // The indices are copied unchanged and count from the sprite's own first vertex, so this fits
    // a chunk that holds one sprite and no more.
    std::memcpy(indexDestination, data.indices.data(), data.indices.size() * sizeof(std::uint16_t));
}
} // namespace

SpriteRenderer::SpriteRenderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(kRendererType, label, mode)
{
    // Runs after the Renderer constructor, so these zeros replace whatever shadow settings the
    // base chose.
    m_CastShadows = 0;
    m_ReceiveShadows = 0;
}

Object* ProduceSpriteRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(SpriteRenderer, label)(label, mode);
}

void SpriteRenderer::InitializeClass()
{
    // The default material is fetched by callback because this registration may run before
    // graphics is up.
    GetGlobalCallbacks()[kAfterGraphicsInitializedCallbacks].Register(&SpriteRenderer::LoadDefaultMaterial);
    gSpriteBinding = new SpriteAnimationBinding();
    GetAnimationBindingRegistry().Register(ClassID::SpriteRenderer, kSpriteRendererSprite, gSpriteBinding);
    SetBatchedDraw(kRendererType, &BatchableSpriteRenderer, &DrawSpriteRendererBatch);
}

void SpriteRenderer::CleanupClass()
{
    // Undoes the registrations in reverse order. The binding must leave the registry before it is
    // deleted, or the registry would keep a dangling pointer.
    SetBatchedDraw(kRendererType, nullptr, nullptr);
    GetAnimationBindingRegistry().Unregister(ClassID::SpriteRenderer, kSpriteRendererSprite);
    delete gSpriteBinding;
    gSpriteBinding = nullptr;
    GetGlobalCallbacks()[kAfterGraphicsInitializedCallbacks].Unregister(&SpriteRenderer::LoadDefaultMaterial);
    gDefaultSpriteMaterial = PPtr<Material>();
}

void SpriteRenderer::LoadDefaultMaterial()
{
    // Without a material class no built-in material can have been read: asking would only report
    // the missing resource.
    const ClassInfo* material = FindClassInfo(ClassID::Material);
    // An entry without a factory counts the same as no entry. The default material link then stays
    // as it was.
    if (material == nullptr || material->factory == nullptr)
        return;
    gDefaultSpriteMaterial = ResourceManager::FindBuiltinResource(ClassID::Material, kDefaultSpriteMaterialName);
}

PPtr<Material> SpriteRenderer::GetDefaultMaterial()
{
    return gDefaultSpriteMaterial;
}

template <typename TransferFunction>
void SpriteRenderer::Transfer(TransferFunction& transfer)
{
    // One function serves the different transfer types, so the order of these calls is the order
    // of the stored data. Moving or renaming a field changes the format.
    Renderer::Transfer(transfer);
    transfer.Transfer(m_Sprite, "m_Sprite");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SpriteRenderer)

void SpriteRenderer::AwakeAfterLoad(int awakeMode)
{
    // Loading fills m_Sprite directly and bypasses SetSprite, so the bounds and the texture have
    // to be refreshed here.
    Renderer::AwakeAfterLoad(awakeMode);
    SetBoundsDirty();
    UpdateSpriteProperties();
}

void SpriteRenderer::ResetFromContext()
{
    Renderer::ResetFromContext();
    // The slot must exist before SetMaterial can fill index 0.
    SetMaterialCount(1);
    SetMaterial(gDefaultSpriteMaterial, 0);
}

Sprite* SpriteRenderer::GetSpritePointer() const
{
    // The class check in the lookup is what makes the static_cast valid. The link is resolved anew
    // on each call, so no raw sprite pointer is kept between calls.
    return static_cast<Sprite*>(InstanceIDToObjectOfClass(m_Sprite.GetInstanceID(), ClassID::Sprite));
}

void SpriteRenderer::SetSprite(PPtr<Sprite> sprite)
{
    if (sprite == m_Sprite)
        return;
    // Stored before the refresh, because UpdateSpriteProperties finds the sprite through this
    // field.
    m_Sprite = sprite;
    SetBoundsDirty();
    UpdateSpriteProperties();
}

void SpriteRenderer::UpdateSpriteProperties()
{
    Sprite* sprite = GetSpritePointer();
    if (sprite == nullptr)
        return;
    SetSpriteTexture(GetOrCreatePropertyBlock(), sprite->GetRenderData().ResolveTexture());
    // Comes after the block has changed; a hash taken earlier would still describe the old
    // texture.
    UpdatePropertiesHash();
}

void SetSpriteTexture(MaterialPropertyBlock& block, Texture2D* texture)
{
    // The two names are built once, on the first call, and reused afterwards.
    static const FastPropertyName mainTex("_MainTex");
    static const FastPropertyName texelSize("_MainTex_TexelSize");
    block.SetTexture(mainTex, 2, texture != nullptr ? texture->GetUnscaledTextureID() : 0);
    const Vector4f size = texture != nullptr
                              ? Vector4f(texture->GetTexelSizeX(), texture->GetTexelSizeY(),
                                         float(texture->GetDataWidth()), float(texture->GetDataHeight()))
                              : Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    // The vector holds the texel size in x and y and the texture's data width and height in z and
    // w.
    block.SetVector(texelSize, size);
}

void SpriteRenderer::UpdateLocalAABB()
{
    Sprite* sprite = GetSpritePointer();
    // A missing sprite leaves a zero box at the origin, so the world box computed from it is still
    // defined.
    m_LocalAABB = sprite != nullptr ? sprite->GetBounds() : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
}

void SpriteRenderer::UpdateTransformInfo()
{
    Transform* transform = GetRenderingTransform();
    // Without a transform, or with nothing changed, the earlier world matrix stays in use.
    if (m_TransformInfoDirty != 0 && transform != nullptr)
    {
        int transformType = 0;
        m_WorldMatrix = transform->GetCachedLocalToWorldMatrix(transformType);
        m_InvScale = 1.0f;
        // Sprites are never drawn with a uniform-scale shortcut: normals always renormalize.
        m_TransformType = (transformType & ~kUniformScaleTransform) | kNonUniformScaleTransform;
    }
    // The local box is brought up to date first because the world box is derived from it. The
    // world box is recomputed on every call, as either the matrix or the local box may have
    // changed.
    if (m_BoundsDirty != 0)
        UpdateLocalAABB();
    TransformAABBAffine(m_LocalAABB, m_WorldMatrix, m_WorldAABB);
}

ColorRGBA8 SpriteColorToDevice(const ColorRGBA& color)
{
    // Converts while the tint is still in floats, so rounding to bytes happens once, at the end.
    const ColorRGBA active = ColorToActiveSpace(color);
    ColorRGBA8 out;
    out.r = ColourByte(active.r);
    out.g = ColourByte(active.g);
    out.b = ColourByte(active.b);
    out.a = ColourByte(active.a);
    // On such devices red and blue change places: (255, 128, 0, 255) is stored as (0, 128, 255,
    // 255). The result is meant for vertex data and not for reading back as a colour.
    if (gGraphicsCaps.needsBGRAVertexColors)
        std::swap(out.r, out.b);
    return out;
}

void SpriteRenderer::Render(int, const ChannelBinding& channels)
{
    Sprite* sprite = GetSpritePointer();
    if (sprite == nullptr)
        return;
    sprite->UpdateUVs();
    const SpriteRenderData& data = sprite->GetRenderData();
    if (data.indices.empty() || data.vertices.empty())
        return;
    // The same mask sizes the chunk and lays out the vertices; two different masks would give two
    // different strides.
    const std::uint32_t channelMask = channels.sourceMask;
    DynamicVBO& vbo = GetGfxDevice().GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    const std::uint32_t vertexCount = static_cast<std::uint32_t>(data.vertices.size());
    const std::uint32_t indexCount = static_cast<std::uint32_t>(data.indices.size());
    // When the buffer gives no space, the sprite is left out of this draw and nothing has to be
    // released.
    if (!vbo.GetChunk(channelMask, vertexCount, indexCount, kDrawIndexedTriangles, &vertices, &indices) ||
        vertices == nullptr || indices == nullptr)
        return;
    WriteSpriteVertices(static_cast<std::uint8_t*>(vertices), static_cast<std::uint16_t*>(indices), channelMask, data,
                        SpriteColorToDevice(m_Color));
    // The chunk is filled and released with its full counts before it is drawn.
    vbo.ReleaseChunk(vertexCount, indexCount);
    // Carries the sprite's texture to the shader, so it has to be applied before DrawChunk.
    if (m_CustomProperties != nullptr)
        GetGfxDevice().SetMaterialPropertyBlock(m_CustomProperties);
    vbo.DrawChunk(channels);
}

void SpriteRenderer::Render(int subsetIndex)
{
    ChannelBinding channels;
    // Binds each channel to itself, which makes the source mask exactly these three channels.
    for (int channel : {kShaderChannelVertex, kShaderChannelColor, kShaderChannelTexCoord0})
        channels.Bind(channel, channel);
    Render(subsetIndex, channels);
}

void DrawSpriteBatch(const DrawBatchEntry* entries, int count, std::uint32_t indexCount, std::uint32_t vertexCount,
                     const ChannelBinding& channels)
{
    if (count <= 0)
        return;
    GfxDevice& device = GetGfxDevice();
    // The first entry's block serves the whole batch, so the entries of one batch must agree in
    // their properties, the texture included.
    if (const MaterialPropertyBlock* block = entries[0].renderer->GetCustomProperties())
        device.SetMaterialPropertyBlock(block);
    // The fence number is taken before the batch, stamped on each sprite drawn, and inserted after
    // the batch ends. Changing that order would tie the sprites to a different point in the
    // command stream.
    const std::uint32_t fence = device.GetNextCPUFence();
    device.BeginDynamicBatching(channels, channels.sourceMask, vertexCount, indexCount, kPrimitiveTriangles);
    for (int i = 0; i < count; ++i)
    {
        Sprite* sprite = EntrySprite(entries[i]);
        // The same sprites are passed over here as are counted as zero by DrawSpriteRendererBatch,
        // which keeps the announced totals equal to what is added.
        if (sprite == nullptr || sprite->GetRenderData().indices.empty())
            continue;
        const SpriteRenderData& data = sprite->GetRenderData();
        sprite->SetRenderFence(fence);
        // Each sprite is handed over with its own world matrix and tint. The renderer lookup
        // cannot yield null here, because EntrySprite has already found a sprite through it.
        device.DynamicBatchSprite(&entries[i].worldMatrix, reinterpret_cast<const UInt8*>(data.vertices.data()),
                                  static_cast<int>(data.vertices.size()), data.indices.data(),
                                  static_cast<int>(data.indices.size()),
                                  SpriteColorToDevice(EntrySpriteRenderer(entries[i])->GetColor()));
    }
    // The matrices went in with the sprites, so the batch as a whole is drawn with a neutral
    // inverse scale and transform type 0.
    device.SetInverseScale(1.0f);
    device.EndDynamicBatching(static_cast<TransformType>(0));
    device.InsertCPUFence();
}

void DrawSpriteRendererBatch(const DrawBatchEntry* entries, int count, const ChannelBinding& channels)
{
    // Entries from runStart up to i form the open run, and the totals count what they will draw.
    // Runs keep the order of the entries.
    int runStart = 0;
    std::uint32_t indexTotal = 0;
    std::uint32_t vertexTotal = 0;
    int i = 0;
    while (i < count)
    {
        Sprite* sprite = EntrySprite(entries[i]);
        if (sprite == nullptr)
        {
            // Passed over, but it stays inside the current run.
            ++i;
            continue;
        }
        const SpriteRenderData& data = sprite->GetRenderData();
        const std::uint32_t indices = static_cast<std::uint32_t>(data.indices.size());
        // A sprite without indices writes no vertices either (the batch draw passes it over).
        const std::uint32_t vertices = indices != 0 ? static_cast<std::uint32_t>(data.vertices.size()) : 0;
        // With three sprites of 1000 indices and few vertices, two make 2000 and fit. The third
        // would make 3000, over 2048, so the first two go out and the third is tested again
        // against zero totals.
        if (indexTotal + indices <= kSpriteBatchMaxIndices && vertexTotal + vertices <= kSpriteBatchMaxVertices)
        {
            indexTotal += indices;
            vertexTotal += vertices;
            ++i;
        }
        else if (indexTotal != 0)
        {
            // The run goes out; this sprite starts the next one and is looked at again.
            DrawSpriteBatch(entries + runStart, i - runStart, indexTotal, vertexTotal, channels);
            indexTotal = vertexTotal = 0;
            runStart = i;
        }
        else
        {
            // Reached with empty totals, so this sprite breaks a limit by itself. Entries before
            // it in the run had nothing to draw, and moving runStart past them loses nothing.
            DrawSpriteBatch(entries + i, 1, indices, vertices, channels);
            ++i;
            runStart = i;
        }
    }
    // Sends the run still open when the entries end; zero indices mean there is nothing left to
    // draw.
    if (indexTotal != 0)
        DrawSpriteBatch(entries + runStart, count - runStart, indexTotal, vertexTotal, channels);
}

bool GetSpriteRendererLocalBounds(Component& spriteRenderer, AABB& bounds)
{
    SpriteRenderer* renderer = dynamic_cast<SpriteRenderer*>(&spriteRenderer);
    Sprite* sprite = renderer != nullptr ? renderer->GetSpritePointer() : nullptr;
    // Asks the sprite itself and not the renderer's stored box, which may be out of date while its
    // bounds are dirty.
    bounds = sprite != nullptr ? sprite->GetBounds() : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    return sprite != nullptr;
}
