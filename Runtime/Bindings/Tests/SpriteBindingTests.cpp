// Sprite and Sprites.DataUtility through scripts, and the sprite a 2D polygon collider takes its
// outline from.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Sprites/Sprite.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Textures need a device for their IDs; the bindings' process has none of its own.
struct ScopedRecordingDevice
{
    // Installs the device for the enclosing scope. Tests declare it before making their first
    // texture and delete their textures before the scope ends, so the device is there for a
    // texture's whole life.
    ScopedRecordingDevice() { SetGfxDevice(&device); }
    // The destructor body runs before the member is destroyed, so the global pointer is cleared
    // while the device still exists. An early return from a failed ASSERT clears it too.
    ~ScopedRecordingDevice() { SetGfxDevice(nullptr); }
    RecordingGfxDevice device;
};

Texture2D* MakeOpaqueTexture(int width, int height)
{
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    // EXPECT rather than ASSERT: ASSERT returns from the function without a value, which a
    // function returning a pointer can't do.
    EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1, 0));
    std::vector<ColorRGBA8> pixels(std::size_t(width) * height, ColorRGBA8(255, 255, 255, 255));
    texture->SetPixels32(0, pixels.data(), int(pixels.size()));
    return texture;
}

Sprite* MakeSprite(Texture2D* texture)
{
    auto* sprite = static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault));
    // The rectangle is fixed at 8 by 8, so a texture passed in has to be at least that large. Null
    // is accepted and gives a sprite without a texture.
    sprite->Initialize(texture, Rectf(0, 0, 8, 8), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, Vector4f(0, 0, 0, 0));
    return sprite;
}

std::string Check(const char* method, Object* argument)
{
    void* arguments[] = {WrapperForObject(argument)};
    return RunCheckWith("SpriteChecks", method, arguments, 1);
}
} // namespace

TEST(SpriteBindings, CreateFromATextureAndReadItBack)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedRecordingDevice device;
    EXPECT_EQ(RunCheckOf("SpriteChecks", "CreateFromNothing"), "null");
    // Unequal sides make a mix-up of width and height show in the UVs.
    Texture2D* texture = MakeOpaqueTexture(64, 32);
    // The UVs follow from rectangle (8,4,16,16) and border (1,2,3,4) on 64 by 32 pixels. Outer:
    // 8/64 = 0.125, 4/32 = 0.125, 24/64 = 0.375, 20/32 = 0.625. Inner, moved in by the border:
    // 9/64 = 0.140625, 6/32 = 0.1875, 21/64 = 0.328125, 16/32 = 0.5. The size (4,6) is the sum of
    // opposite borders, 1+3 and 2+4.
    EXPECT_EQ(Check("CreateAndRead", texture),
              "(8,4,16,16)|(8,4,16,16)|(0,0)|1,1,0.1|(1,2,3,4)|True|False|"
              "MorvoEngine.MorvoException: Sprite is not packed.|MorvoEngine.MorvoException: Sprite is not packed.|"
              "(0.125,0.125,0.375,0.625)|(0.140625,0.1875,0.328125,0.5)|(0,0,0,0)|(4,6)|"
              "System.NullReferenceException: ");
    DeleteObject(texture);
}

TEST(SpriteBindings, PackingStateDecidesWhatScriptsMayRead)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedRecordingDevice device;
    Texture2D* texture = MakeOpaqueTexture(8, 8);
    const struct
    {
        const char* name;
        // Bit 0 marks the sprite as packed, bit 1 chooses rectangle packing, and the rotation
        // starts at bit 2. So 0x1 | (5 << 2) = 21 reads back as mode 0, rotation 5, and 0x3 | (15
        // << 2) = 63 as mode 1, rotation 15.
        std::uint32_t settings;
        const char* answer;
    } cases[] = {
        {"tightly packed, rotation 5", 0x1u | (5u << 2),
         "MorvoEngine.MorvoException: Sprite is not rectangle-packed. TextureRect is invalid.|"
         "MorvoEngine.MorvoException: Sprite is not rectangle-packed. TextureRectOffset is invalid.|0|5"},
        {"rectangle packed", 0x3u | (15u << 2), "ok|ok|1|15"},
    };
    for (const auto& c : cases)
    {
        Sprite* sprite = MakeSprite(texture);
        // Bits are only added, never cleared, so each case needs a new sprite; a reused one would
        // carry the first case's rotation into the second.
        sprite->GetRenderData().settingsRaw |= c.settings;
        EXPECT_EQ(Check("ReadPacked", sprite), c.answer) << c.name;
        DeleteObject(sprite);
    }
    Sprite* bare = MakeSprite(nullptr);
    EXPECT_EQ(Check("WithoutTexture", bare), "(0,0,1,1)|(0,0,1,1)|True");
    // A stored texture link may name an object of another class: scripts see no texture.
    Sprite* misLinked = MakeSprite(nullptr);
    // The ID belongs to a live sprite, so the lookup meets an object of the wrong class rather
    // than no object. That is why bare is deleted only after this check.
    misLinked->GetRenderData().texture = PPtr<Texture2D>(bare->GetInstanceID());
    EXPECT_EQ(Check("WithoutTexture", misLinked), "(0,0,1,1)|(0,0,1,1)|True");
    DeleteObject(misLinked);
    DeleteObject(bare);
    DeleteObject(texture);
}

// A polygon collider added to an object that shows a sprite takes the sprite's outline, in the
// player as in the 2D physics library's own tests: the module's start-up connects the two.
TEST(SpriteBindings, APolygonColliderAddedToAShownSpriteTakesItsOutline)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedRecordingDevice device;
    Texture2D* texture = MakeOpaqueTexture(8, 8);
    Sprite* sprite = MakeSprite(texture);
    Morvo::GameObject* shown = Morvo::GameObject::CreateWithComponents("Shown", "Transform", "SpriteRenderer", nullptr);
    // The sprite has to be set before the collider is added, because adding is the moment the
    // outline is taken.
    static_cast<SpriteRenderer*>(shown->FindComponentByClassID(ClassID::SpriteRenderer))->SetSprite(PPtr<Sprite>(sprite));
    Morvo::ScriptAddComponentByName(*shown, "PolygonCollider2D");
    auto* collider = dynamic_cast<PolygonCollider2D*>(shown->FindComponentByClassID(ClassID::PolygonCollider2D));
    ASSERT_NE(collider, nullptr);

    Polygon2D expected;
    // These settings must agree with the ones used when a collider is added, or the points
    // compared below differ.
    expected.GenerateFromSprite(*sprite, Vector2f(0.0f, 0.0f), 0.25f, 200, true);
    // Without this, two empty outlines would compare equal and the test would pass with nothing
    // checked.
    ASSERT_GE(expected.GetPathCount(), 1);
    const Polygon2D& polygon = collider->GetPolygon();
    // Equal counts are asserted first because the loops index both outlines by the collider's
    // counts.
    ASSERT_EQ(polygon.GetPathCount(), expected.GetPathCount());
    for (int i = 0; i < polygon.GetPathCount(); ++i)
    {
        ASSERT_EQ(polygon.GetPath(i).size(), expected.GetPath(i).size()) << "path " << i;
        for (std::size_t k = 0; k < polygon.GetPath(i).size(); ++k)
            EXPECT_EQ(polygon.GetPath(i)[k], expected.GetPath(i)[k]) << "path " << i << ", point " << k;
    }
    // Users go before what they use: the object showing the sprite, then the sprite, then its
    // texture.
    DestroyObjectImmediate(shown);
    DeleteObject(sprite);
    DeleteObject(texture);
}
