/*
 * Builds the starting inputs by making real sprites and a renderer, writing them to memory and
 * packing each pair in the layout RunSpriteFuzzInput splits. One texture and one renderer serve
 * both mesh types, so the renderer's sprite and tint are put back after each round. The list holds
 * up to seven seeds: a native, a swapped and a not-a-number pair for each mesh type, then an empty
 * input.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Renderers/Fuzz/SpriteFuzz.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <cmath>
#include <cstring>

namespace
{
// 64 x 64, opaque inside a circle: large enough for a traced mesh.
Texture2D* MakeDiscTexture()
{
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->AwakeAfterLoad(0);
    texture->InitTexture(64, 64, kTexFormatRGBA32, 0, 1, 0);
    ImageReference image;
    if (texture->GetImageReference(&image, 0, 0))
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
            {
                const int dx = x - 32, dy = y - 32;
                // The circle has radius 26 around (32, 32). At y = 32, x = 57 gives 625, below
                // 676, and is opaque; x = 58 gives exactly 676 and is transparent.
                const ColorRGBA8 texel(255, 255, 255, dx * dx + dy * dy < 26 * 26 ? 255 : 0);
                std::memcpy(image.GetRowPtr(y) + x * 4, &texel, 4);
            }
    texture->Apply(false, false);
    return texture;
}

// Swapping walks the type tree of the same object, since the bytes alone don't tell where each
// value starts. A failed swap answers no bytes, which the caller takes as a sign to drop the pair.
ByteArray Written(Object& object, bool swapped)
{
    ByteArray bytes;
    WriteObjectToMemory(bytes, object, 0);
    if (swapped)
    {
        TypeTree tree;
        GenerateTypeTree(object, tree, 0);
        if (!SwapByteOrderByTypeTree(bytes, tree))
            bytes.clear();
    }
    return bytes;
}

// The length goes low byte first: 300 is stored as 0x2C, 0x01. Two bytes hold at most 65535, so
// the sprite must not be longer. The renderer needs no length because it takes the rest.
std::vector<std::uint8_t> Pair(const ByteArray& sprite, const ByteArray& renderer)
{
    std::vector<std::uint8_t> input = {std::uint8_t(sprite.size() & 0xFF), std::uint8_t(sprite.size() >> 8)};
    input.insert(input.end(), sprite.begin(), sprite.end());
    input.insert(input.end(), renderer.begin(), renderer.end());
    return input;
}
} // namespace

FuzzSeedList SpriteFuzzerSeeds()
{
    // The seed writer runs alone; the tests call this inside their own runtime.
    if (!IsClassRegistered(ClassID::Sprite))
    {
        SetGfxDevice(new RecordingGfxDevice());
        StartSpriteFuzzRuntime();
    }
    Texture2D* texture = MakeDiscTexture();
    auto* renderer =
        static_cast<SpriteRenderer*>(ProduceObject(ClassID::SpriteRenderer, 0, kMemBaseObject, kCreateObjectDefault));
    renderer->Reset();
    renderer->ResetFromContext();
    renderer->SetColor(ColorRGBA(1.0f, 0.5f, 0.25f, 0.75f));
    FuzzSeedList seeds;
    for (int meshType : {0, 1})
    {
        auto* sprite = static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault));
        sprite->Reset();
        sprite->Initialize(texture, Rectf(0.0f, 0.0f, 64.0f, 64.0f), Vector2f(0.25f, 0.5f), 100.0f, 1, meshType,
                           Vector4f(4.0f, 4.0f, 8.0f, 8.0f));
        // The link is set before writing so that the renderer's bytes hold a nonzero sprite ID,
        // which the reading side replaces with its own sprite.
        renderer->SetSprite(PPtr<Sprite>(sprite));
        for (bool swapped : {false, true})
        {
            const ByteArray spriteBytes = Written(*sprite, swapped);
            const ByteArray rendererBytes = Written(*renderer, swapped);
            if (!spriteBytes.empty() && !rendererBytes.empty())
                seeds.push_back(Pair(spriteBytes, rendererBytes));
        }
        // A tint that is not a number: the colour conversion must not meet it.
        const ColorRGBA tint = renderer->GetColor();
        renderer->SetColor(ColorRGBA(std::nanf(""), 0.5f, -std::nanf(""), 1.0f));
        seeds.push_back(Pair(Written(*sprite, false), Written(*renderer, false)));
        // The next mesh type uses this renderer again and needs the ordinary tint for its first
        // two seeds.
        renderer->SetColor(tint);
        // The renderer lets go of the sprite before it is deleted, so it never refers to a dead
        // one.
        renderer->SetSprite(PPtr<Sprite>());
        DeleteObject(sprite);
    }
    DeleteObject(renderer);
    DeleteObject(texture);
    // The empty input covers the early answer for fewer than two bytes.
    seeds.push_back({});
    return seeds;
}
