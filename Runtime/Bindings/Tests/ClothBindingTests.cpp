// Cloth components through scripts: the shared settings with their clamps and messages, the free
// cloth's settings, vertices and attach/force calls without a simulated cloth, meshes that are
// destroyed, the skinned cloth's coefficient count rule, the renderer's switch, destroyed cloths.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/ClothRenderer.h"
#include "Runtime/Physics/InteractiveCloth.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/SkinnedCloth.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Drives cloth components from script checks in ClothChecks and verifies the outcome three ways:
// by the returned string, by captured log messages and by native getters. The tests build game
// objects from component names, use this lookup to get typed pointers, and pass wrappers in the
// order the check expects. The lookup goes by class ID and accepts derived classes, so asking for
// a base type works too. It yields null when the cast fails. The objects are destroyed by hand,
// with no fixture to do it.
template <typename T>
T* Find(Morvo::GameObject* gameObject)
{
    return dynamic_cast<T*>(gameObject->FindComponentDerivedFrom(T::kClassID));
}
} // namespace

TEST(ClothBindings, InteractiveClothSettingsClampWithTheirMessages)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject =
        Morvo::GameObject::CreateWithComponents("Sheet", "Transform", "InteractiveCloth", "BoxCollider", nullptr);
    ASSERT_NE(gameObject, nullptr);
    auto* cloth = Find<InteractiveCloth>(gameObject);
    ASSERT_NE(cloth, nullptr);
    // Find<Collider> asks for the base class and gets the BoxCollider that was added to the sheet.
    void* arguments[] = {WrapperForObject(cloth), WrapperForObject(Find<Collider>(gameObject))};
    LogEntryCapture log;
    // Out of range values are clamped as well as reported: bending -1 becomes 0 and stretching 2
    // becomes 1, which fits the 0,1 that opens the string.
    EXPECT_EQ(RunCheckWith("ClothChecks", "InteractiveSettings", arguments, 2),
              "0,1,0.25,0,1 2 3,-1 0 0.5,False,True|1,3,0,0.5,1.5,2,0.75,False|0,0,True,False,True");
    // These three checks ask for at least one matching message, not an exact number, so repeated
    // messages do not fail the test.
    EXPECT_FALSE(log.Containing("value must be greater than or equal to 0").empty()) << "bending -1";
    EXPECT_FALSE(log.Containing("value must be smaller than or equal to 1").empty()) << "stretching 2";
    EXPECT_FALSE(log.Containing("value must be greater than 0").empty()) << "thickness 0";
    // The message asks for more than 0, yet the stored thickness ends at 0. A logged message
    // therefore does not mean that the value was raised.
    EXPECT_EQ(cloth->GetThickness(), 0.0f);
    EXPECT_EQ(cloth->GetExternalAcceleration(), Vector3f(1, 2, 3));
    EXPECT_FALSE(cloth->GetUseGravity());
    // EXPECT failures do not leave the test, so this cleanup is reached even when a comparison
    // above fails.
    DestroyObjectImmediate(gameObject);
}

TEST(ClothBindings, AMeshDestroyedAfterBeingSetReadsAsNone)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents("Sheet", "Transform", "InteractiveCloth", nullptr);
    auto* cloth = Find<InteractiveCloth>(gameObject);
    ASSERT_NE(cloth, nullptr);
    // Made natively and handed to the check, which is where it gets destroyed. The pointer must
    // not be used after the check returns.
    Object* mesh = ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault);
    // The third slot passes null to the check, and the count of 3 below has to include it.
    void* arguments[] = {WrapperForObject(cloth), WrapperForObject(mesh), nullptr};
    EXPECT_EQ(RunCheckWith("ClothChecks", "MeshThatGoes", arguments, 3), "True,True,True");
    // Instance ID 0 stands for no object, so the native reference itself is empty, not just the
    // script's view of it.
    EXPECT_EQ(cloth->GetMesh().GetInstanceID(), 0) << "a destroyed mesh is stored as none";
    DestroyObjectImmediate(gameObject);
}

TEST(ClothBindings, SkinnedCoefficientsMustMatchAndTheRendererSwitchIsStored)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* skinnedObject =
        Morvo::GameObject::CreateWithComponents("Skinned", "Transform", "SkinnedMeshRenderer", "SkinnedCloth", nullptr);
    Morvo::GameObject* drawnObject =
        Morvo::GameObject::CreateWithComponents("Drawn", "Transform", "InteractiveCloth", "ClothRenderer", nullptr);
    auto* skinned = Find<SkinnedCloth>(skinnedObject);
    auto* renderer = Find<ClothRenderer>(drawnObject);
    ASSERT_NE(skinned, nullptr);
    ASSERT_NE(renderer, nullptr);
    void* arguments[] = {WrapperForObject(skinned), WrapperForObject(renderer)};
    LogEntryCapture log;
    EXPECT_EQ(RunCheckWith("ClothChecks", "Skinned", arguments, 2), "0,0,3,-2,True|True,False");
    // The count is exact on purpose. One message means that only the three coefficients were
    // refused, and a second would mean that an empty or null array no longer counts as length 0.
    EXPECT_EQ(log.Containing("Number of coefficients must match number of vertices!").size(), 1u)
        << "three refused; empty and null match a cloth without vertices";
    // Asking the native renderer confirms that the False at the end of the string was really
    // stored.
    EXPECT_FALSE(renderer->GetPauseWhenNotVisible());
    DestroyObjectImmediate(skinnedObject);
    DestroyObjectImmediate(drawnObject);
}

TEST(ClothBindings, DestroyedClothsRaise)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* sheet = Morvo::GameObject::CreateWithComponents("Sheet", "Transform", "InteractiveCloth", nullptr);
    Morvo::GameObject* skinnedObject =
        Morvo::GameObject::CreateWithComponents("Skinned", "Transform", "SkinnedMeshRenderer", "SkinnedCloth", nullptr);
    Morvo::GameObject* drawnObject =
        Morvo::GameObject::CreateWithComponents("Drawn", "Transform", "InteractiveCloth", "ClothRenderer", nullptr);
    // The wrappers are made while the components are alive, since the check needs script objects
    // that outlast their native side.
    void* arguments[] = {WrapperForObject(Find<InteractiveCloth>(sheet)), WrapperForObject(Find<SkinnedCloth>(skinnedObject)),
                         WrapperForObject(Find<ClothRenderer>(drawnObject))};
    // A std::string rather than a literal, because two string literals cannot be joined with +.
    const std::string gone = "System.NullReferenceException: ";
    // Eight entries for three components, so some components are tried with more than one call.
    EXPECT_EQ(RunCheckWith("ClothChecks", "Destroyed", arguments, 3),
              gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone);
    // These two game objects must survive the check, whatever happens to their components, because
    // they are destroyed here.
    DestroyObjectImmediate(skinnedObject);
    DestroyObjectImmediate(drawnObject);
}
