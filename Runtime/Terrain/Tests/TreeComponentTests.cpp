// The tree component: the wind in the tree's own space as its mesh renderer's only custom property.
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"
#include "Runtime/Terrain/Tree.h"

#include <cmath>

namespace
{
class TreeComponentTest : public TerrainTest
{
protected:
    // Sends the render message straight to the object's components, so the tests need neither a
    // camera nor a rendered frame.
    static void WillRender(GameObject& gameObject)
    {
        MessageData none;
        gameObject.SendMessageToComponents(kOnWillRenderObject, none);
    }
};

TEST_F(TreeComponentTest, RotatedTreesGetTheWindInTheirOwnSpaceAsTheOnlyProperty)
{
    // A zone blowing along world +z.
    GameObject* wind = Morvo::CreateGameObject("Wind");
    EngineString error;
    ASSERT_NE(AddComponent(*wind, ClassID::WindZone, nullptr, &error), nullptr);

    GameObject* tree = MakeGameObject("Tree", {ClassID::Transform, ClassID::MeshRenderer, ClassID::Tree});
    auto* renderer = tree->QueryComponent<Renderer>();
    // The quaternion holds sine and cosine of half the angle: for 90 degrees both are sqrt(0.5),
    // about 0.707.
    const float half = std::sqrt(0.5f);
    // A quarter turn about y: world +z is the tree's -x.
    static_cast<Transform*>(tree->GetTransformComponent())->SetRotation(Quaternionf(0.0f, half, 0.0f, half));
    // Set beforehand so that the test can tell a replaced block from one that merely gained a wind
    // entry.
    renderer->GetOrCreatePropertyBlock().AddFloat(FastPropertyName("_Other"), 3.0f);
    const Vector4f world = ComputeTotalWind(renderer->GetWorldBounds());
    // Guards the comparisons below, which a wind of zero would pass without any rotation taking
    // place.
    ASSERT_GT(world.z, 1.0f);

    WillRender(*tree);
    const MaterialPropertyBlock* block = renderer->GetCustomProperties();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetFloat(FastPropertyName("_Other")), nullptr) << "replaced";
    const Vector4f* local = block->GetVector(FastPropertyName("_Wind"));
    ASSERT_NE(local, nullptr);
    // The turn carries the tree's +z to world +x, so its inverse takes a world wind of (0, 0, z)
    // to (-z, 0, 0).
    EXPECT_NEAR(local->x, -world.z, 1e-5f);
    EXPECT_NEAR(local->y, 0.0f, 1e-5f);
    EXPECT_NEAR(local->z, 0.0f, 1e-5f);
    // Compared exactly, unlike the rotated parts, because w has to come through untouched.
    EXPECT_EQ(local->w, world.w) << "the turbulence is not rotated";
}

// Covers the three ways a tree can lack a mesh renderer. The first and last have no result to
// inspect and pass by returning normally.
TEST_F(TreeComponentTest, WithoutAMeshRendererNothingHappens)
{
    GameObject* tree = MakeGameObject("Tree", {ClassID::Transform, ClassID::Tree});
    WillRender(*tree);
    // A tree with a renderer of another class: only a MeshRenderer counts.
    GameObject* skinned = MakeGameObject("Skinned", {ClassID::Transform, ClassID::SkinnedMeshRenderer, ClassID::Tree});
    WillRender(*skinned);
    EXPECT_EQ(skinned->QueryComponent<Renderer>()->GetCustomProperties(), nullptr);
    // Detached from any game object.
    auto* loose = static_cast<Tree*>(ProduceObject(ClassID::Tree, 0, kMemBaseObject, kCreateObjectDefault));
    // Called directly, since a component without a game object can't be reached through the
    // message.
    loose->UpdateWind();
    DeleteObject(loose);
}
} // namespace
