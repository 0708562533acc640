/*
 * Turns one raw input into a stored sprite and a stored sprite renderer, reads them in four ways
 * and answers the first broken rule as text. RunSpriteFuzzInput splits the bytes, and
 * RunWithReaderKind then builds a new texture, sprite, renderer and game object for each reader
 * kind, so nothing read by one kind reaches the next. The sprite's mesh is checked before it is
 * queried or drawn. DrawSprite judges the draws by what the recording device's dynamic vertex
 * buffer last received. A null fault means the rules held.
 */
#include "Runtime/Meshes/Renderers/Fuzz/SpriteFuzz.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Runtime/Textures/Sprites/Sprite.h"

#include <algorithm>
#include <cstring>

namespace
{
// Every channel a sprite draw writes.
const int kDrawChannels[] = {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelColor, kShaderChannelTexCoord0,
                             kShaderChannelTangent};

// Reset gives the object its default field values before a reader or a setter touches it. The
// caller owns the result until a game object takes it or DeleteObject ends it.
template <typename T>
T* NewObject(int classID)
{
    auto* object = static_cast<T*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}

TypeTree MakeTree(int classID)
{
    TypeTree tree;
    // A throwaway object is enough, because the tree is kept by value and outlives it.
    Object* object = NewObject<Object>(classID);
    GenerateTypeTree(*object, tree, 0);
    DeleteObject(object);
    return tree;
}

// Both trees are built on the first call, so the runtime must be started by then. Any ID other
// than the sprite's answers the renderer's tree.
const TypeTree& TreeOf(int classID)
{
    static const TypeTree sprite = MakeTree(ClassID::Sprite);
    static const TypeTree renderer = MakeTree(ClassID::SpriteRenderer);
    return classID == ClassID::Sprite ? sprite : renderer;
}

// 40 x 24: not a power of two, so the UVs divide by the device's padded size; opaque in a
// diagonal band, so the outline has something to trace.
Texture2D* MakeBandTexture()
{
    auto* texture = NewObject<Texture2D>(ClassID::Texture2D);
    texture->AwakeAfterLoad(0);
    texture->InitTexture(40, 24, kTexFormatRGBA32, 0, 1, 0);
    ImageReference image;
    if (texture->GetImageReference(&image, 0, 0))
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
            {
                // At y = 4, x = 20 gives 16 / 8 = 2, which is even and so opaque; x = 12 gives 1
                // and is transparent. Division rounds toward zero, so differences from -7 to 7
                // share one wider opaque band.
                const ColorRGBA8 texel(200, 100, 50, (x - y) / 8 % 2 == 0 ? 255 : 0);
                std::memcpy(image.GetRowPtr(y) + x * 4, &texel, 4);
            }
    texture->Apply(false, false);
    return texture;
}

// Answers null for a whole mesh, including an empty one. The message is a string literal, so it
// may be passed up and outlive the sprite.
const char* CheckSpriteMesh(const SpriteRenderData& data)
{
    if (data.indices.size() % 3 != 0)
        return "a sprite mesh with a partial triangle";
    for (std::uint16_t index : data.indices)
        if (index >= data.vertices.size())
            return "a sprite index past its vertices";
    return nullptr;
}

// The outline reads only the part of the rectangle inside the texture, whatever is stored.
void UseSprite(Sprite& sprite)
{
    sprite.GetBounds();
    sprite.GetPadding();
    sprite.GetOuterUV();
    sprite.GetInnerUV();
    sprite.GetMinSize();
    SpriteOutlinePaths paths;
    sprite.GenerateOutline(0.5f, 0, true, paths);
}

// Only the last chunk written can be checked here. Its vertex count is the byte size divided by
// the default stride of the channels bound, so the mask must be the one the draw used.
const char* CheckLastChunk(RecordingGfxDevice& device, std::uint32_t channelMask)
{
    const RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    const std::size_t vertices = vbo.lastVertices.size() / std::size_t(GetDefaultVertexStride(channelMask));
    for (std::uint16_t index : vbo.lastIndices)
        if (index >= vertices)
            return "a drawn index past the vertices written";
    return nullptr;
}

const char* DrawSprite(SpriteRenderer& renderer)
{
    RecordingGfxDevice& device = static_cast<RecordingGfxDevice&>(GetGfxDevice());
    ChannelBinding channels;
    for (int channel : kDrawChannels)
        channels.Bind(channel, channel);
    renderer.GetWorldBounds();
    // A draw that writes nothing leaves the old indices in place; clearing them keeps it from
    // being judged by an earlier draw's data.
    device.GetRecordingDynamicVBO().lastIndices.clear();
    renderer.Render(0, channels);
    if (const char* fault = CheckLastChunk(device, channels.sourceMask))
        return fault;
    // The same renderer fills three entries with identity matrices, which takes the batch path
    // without needing more objects.
    DrawBatchEntry entries[3];
    for (DrawBatchEntry& entry : entries)
    {
        entry.worldMatrix.SetIdentity();
        entry.renderer = &renderer;
    }
    device.GetRecordingDynamicVBO().lastIndices.clear();
    DrawSpriteRendererBatch(entries, 3, channels);
    const char* fault = CheckLastChunk(device, channels.sourceMask);
    device.ClearCalls();
    return fault;
}

const char* RunWithReaderKind(int kind, const ByteArray& spriteBytes, const ByteArray& rendererBytes)
{
    Texture2D* texture = MakeBandTexture();
    auto* sprite = NewObject<Sprite>(ClassID::Sprite);
    ReadWithReaderKind(kind, spriteBytes, TreeOf(ClassID::Sprite),
                       [&](auto& transfer) { sprite->VirtualRedirectTransfer(transfer); });
    SpriteRenderData& data = sprite->GetRenderData();
    // A stored link names the band texture, or (odd IDs) an object of another class, which must
    // read as no texture.
    const std::int32_t storedTexture = data.texture.GetInstanceID();
    // An ID from the input means nothing in this process, so it is replaced before the sprite
    // wakes: 8 becomes the band texture, 7 becomes the sprite itself as the wrong class, and 0
    // stays no texture.
    if (storedTexture != 0)
        data.texture = (storedTexture & 1) != 0 ? PPtr<Texture2D>(sprite) : PPtr<Texture2D>(texture);
    sprite->AwakeAfterLoad(kAwakeLoadedOnDemand);
    const char* fault = CheckSpriteMesh(data);
    if (fault == nullptr)
    {
        UseSprite(*sprite);
        auto* renderer = NewObject<SpriteRenderer>(ClassID::SpriteRenderer);
        ReadWithReaderKind(kind, rendererBytes, TreeOf(ClassID::SpriteRenderer),
                           [&](auto& transfer) { renderer->VirtualRedirectTransfer(transfer); });
        const PPtr<Sprite> stored = renderer->GetSprite();
        // Any nonzero stored sprite link becomes the sprite just read, while zero keeps the
        // renderer without one, so drawing with no sprite is covered too.
        renderer->SetSprite(stored.GetInstanceID() != 0 ? PPtr<Sprite>(sprite) : PPtr<Sprite>());
        auto* gameObject = NewObject<GameObject>(ClassID::GameObject);
        gameObject->AwakeAfterLoad(kAwakeCreatedAtRuntime);
        auto* transform = NewObject<Transform>(ClassID::Transform);
        gameObject->AddComponentInternal(transform);
        gameObject->AddComponentInternal(renderer);
        fault = DrawSprite(*renderer);
        // The renderer goes with its game object while the sprite it names still exists; the
        // sprite and its texture are deleted after it.
        DestroyGameObjectHierarchy(*gameObject);
    }
    DeleteObject(sprite);
    DeleteObject(texture);
    return fault;
}
} // namespace

std::string RunSpriteFuzzInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return std::string();
    // The low byte comes first: 0x34, 0x01 asks for 308 bytes. In a 100-byte input that is cut to
    // 98, leaving the renderer none. The size check above keeps size - 2 from wrapping round.
    const std::size_t spriteSize = std::min<std::size_t>(std::size_t(data[0]) | std::size_t(data[1]) << 8, size - 2);
    ByteArray spriteBytes, rendererBytes;
    spriteBytes.assign(data + 2, data + 2 + spriteSize);
    rendererBytes.assign(data + 2 + spriteSize, data + size);
    // The first fault ends the run, so later reader kinds are not tried for that input.
    for (int kind = 0; kind < 4; ++kind)
        if (const char* fault = RunWithReaderKind(kind, spriteBytes, rendererBytes))
            return fault;
    return std::string();
}

void StartSpriteFuzzRuntime()
{
    // The static's initializer runs once, so repeated calls cost nothing. The class
    // implementations are supplied before InitializeObjectRuntime, and the texture hooks are
    // installed after it.
    static const bool started = [] {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
        SceneObjects::SupplyClassImplementations();
        TextureClasses::SupplyClassImplementations();
        Meshes::SupplyClassImplementations();
        Sprites::SupplyClassImplementations();
        MeshRenderers::SupplyClassImplementations();
        InitializeObjectRuntime();
        TextureClasses::InstallHooks();
        return true;
    }();
    (void)started;
}
