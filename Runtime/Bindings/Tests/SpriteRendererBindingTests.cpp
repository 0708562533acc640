// A sprite renderer's sprite and tint through scripts: references stored unresolved, missing
// sprites read as null, and a destroyed renderer.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Textures/Sprites/Sprite.h"

#include <gtest/gtest.h>

namespace
{
Sprite* MakeBareSprite()
{
    auto* sprite = static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault));
    sprite->Initialize(nullptr, Rectf(0, 0, 8, 8), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, Vector4f(0, 0, 0, 0));
    return sprite;
}
} // namespace

TEST(SpriteRendererBindings, SpriteReferenceAndColour)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject =
        Morvo::GameObject::CreateWithComponents("Sprite", "Transform", "SpriteRenderer", nullptr);
    ASSERT_NE(gameObject, nullptr);
    auto* renderer = static_cast<SpriteRenderer*>(gameObject->FindComponentByClassID(ClassID::SpriteRenderer));
    ASSERT_NE(renderer, nullptr);
    Sprite* sprite = MakeBareSprite();
    Sprite* gone = MakeBareSprite();
    const std::int32_t goneID = gone->GetInstanceID();
    void* arguments[] = {WrapperForObject(renderer), WrapperForObject(sprite), WrapperForObject(gone)};
    DestroyObjectImmediate(gone);

    // A destroyed sprite's ID is kept as it came (the renderer finds nothing to draw), and reads
    // back as null.
    EXPECT_EQ(RunCheckWith("SpriteRendererChecks", "Destroyed", arguments, 3), "True|True");
    EXPECT_EQ(renderer->GetSprite().GetInstanceID(), goneID);

    EXPECT_EQ(RunCheckWith("SpriteRendererChecks", "SpriteAndColour", arguments, 3), "True,1 1 1 1|True|2 -1 0.5 1|True");
    EXPECT_EQ(renderer->GetSprite().GetInstanceID(), sprite->GetInstanceID());
    EXPECT_EQ(renderer->GetColor(), ColorRGBA(2, -1, 0.5f, 1));

    // Damaged stored data naming an object of another class reads as no sprite.
    Object* notASprite = ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault);
    renderer->SetSprite(PPtr<Sprite>(notASprite->GetInstanceID()));
    void* self[] = {WrapperForObject(renderer)};
    EXPECT_EQ(RunCheckWith("SpriteRendererChecks", "Read", self, 1), "null");

    const std::string gone4 = "System.NullReferenceException: ";
    EXPECT_EQ(RunCheckWith("SpriteRendererChecks", "DestroyedRenderer", self, 1),
              gone4 + "|" + gone4 + "|" + gone4 + "|" + gone4);
    DestroyObjectImmediate(gameObject);
    DestroyObjectImmediate(notASprite);
    DestroyObjectImmediate(sprite);
}
