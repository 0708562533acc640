// Colliders and physic materials through scripts: the stored shapes, the collider's own material
// copy against the shared one, bounds and ray casts without a kit shape, mesh references that are
// destroyed, the wheel's records and contact, and destroyed colliders.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/WheelCollider.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Checks 3D colliders and physic materials by running scenarios from ColliderChecks on natively
// created components. Wrappers travel to the script in a fixed order, the readings come back as
// one string, and native getters then confirm that chosen values reached the component itself.
// This lookup supplies the typed pointers and gives null when the cast fails. Game objects are
// released explicitly at the end of a test, so a check must not destroy those that the test still
// cleans up.
template <typename T>
T* Find(Morvo::GameObject* gameObject)
{
    return dynamic_cast<T*>(gameObject->FindComponentDerivedFrom(T::kClassID));
}
} // namespace

TEST(ColliderBindings, ShapesReadBackWhatWasSet)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "BoxCollider", nullptr);
    Morvo::GameObject* b = Morvo::GameObject::CreateWithComponents("B", "Transform", "SphereCollider", nullptr);
    Morvo::GameObject* c = Morvo::GameObject::CreateWithComponents("C", "Transform", "CapsuleCollider", nullptr);
    Morvo::GameObject* d = Morvo::GameObject::CreateWithComponents("D", "Transform", "RaycastCollider", nullptr);
    auto* box = Find<BoxCollider>(a);
    auto* capsule = Find<CapsuleCollider>(c);
    ASSERT_NE(box, nullptr);
    // The order matters: the groups in the expected string follow it, as box, sphere, capsule and
    // raycast collider.
    void* arguments[] = {WrapperForObject(box), WrapperForObject(Find<SphereCollider>(b)), WrapperForObject(capsule),
                         WrapperForObject(Find<RaycastCollider>(d))};
    EXPECT_EQ(RunCheckWith("ColliderChecks", "Shapes", arguments, 4),
              "1 2 3,4 5 6|0 1 0,2.5|0 0 1,0.25,3,2|0 -1 0,7");
    EXPECT_EQ(box->GetSize(), Vector3f(4, 5, 6));
    // This is the 2 that ends the capsule's group in the string.
    EXPECT_EQ(capsule->GetDirection(), 2);
    // Each collider sits on its own game object, so four separate destroys are needed.
    for (Morvo::GameObject* gameObject : {a, b, c, d})
        DestroyObjectImmediate(gameObject);
}

TEST(ColliderBindings, TheOwnMaterialIsACopyMadeOnceAndTheSharedOneStays)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "BoxCollider", nullptr);
    Morvo::GameObject* b = Morvo::GameObject::CreateWithComponents("B", "Transform", "SphereCollider", nullptr);
    void* arguments[] = {WrapperForObject(Find<BoxCollider>(a)), WrapperForObject(Find<SphereCollider>(b))};
    // The collider's own material carries the suffix (Instance) and keeps the 0.05 of the
    // original, while the shared one still reads as plain Ice at the end of the second group.
    // Default (Instance) shows the same naming for a copy of the default material.
    EXPECT_EQ(RunCheckWith("ColliderChecks", "Materials", arguments, 2),
              "Ice,0.05,0.1,0.5,Minimum,Maximum,0 0 2,0.3,0.2|"
              "False,Ice (Instance),0.05,False,True,True,Ice|"
              "Default (Instance),True|True,True");
    DestroyObjectImmediate(a);
    DestroyObjectImmediate(b);
}

TEST(ColliderBindings, RaysHitThisColliderAloneAtUnitDistances)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "BoxCollider", nullptr);
    // Moving the box off the origin makes world and local coordinates differ, so a result given in
    // local space would not match.
    static_cast<Transform*>(a->GetTransformComponent())->SetPosition(Vector3f(1, 2, 3));
    auto* box = Find<BoxCollider>(a);
    void* arguments[] = {WrapperForObject(box)};
    // The size is never set here, and extents of 0.5 mean a unit box. Around the centre 1 2 3 its
    // top face lies at 2 + 0.5 = 2.5, which gives the hit point 1 2.5 3 with an upward normal and
    // the upper bounds corner 1.5 2.5 3.5.
    EXPECT_EQ(RunCheckWith("ColliderChecks", "Queries", arguments, 1),
              "False,True,True,True,2.5,1 2.5 3,0 1 0,False,True,False,False|1 2 3,0.5 0.5 0.5,1.5 2.5 3.5|True,False,True");
    EXPECT_TRUE(box->GetIsTrigger());
    DestroyObjectImmediate(a);
}

TEST(ColliderBindings, AMeshDestroyedAfterBeingSetReadsAsNone)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "MeshCollider", nullptr);
    auto* collider = Find<MeshCollider>(a);
    ASSERT_NE(collider, nullptr);
    // The check takes over the mesh and destroys it, so there is no cleanup for it below and the
    // pointer is stale afterwards.
    Object* mesh = ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault);
    void* arguments[] = {WrapperForObject(collider), WrapperForObject(mesh)};
    EXPECT_EQ(RunCheckWith("ColliderChecks", "Mesh", arguments, 2), "True,True,True,True,True,True");
    // The stored reference reads as ID 0 once the mesh is gone, while the convex setting next to
    // it is kept.
    EXPECT_EQ(collider->GetSharedMesh().GetInstanceID(), 0);
    EXPECT_TRUE(collider->GetConvex());
    DestroyObjectImmediate(a);
}

TEST(ColliderBindings, AWheelInTheAirKeepsTheCallersContactRecord)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Nothing else is created for the wheel to touch, so asking for ground contact has to fail.
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "WheelCollider", nullptr);
    auto* wheel = Find<WheelCollider>(a);
    ASSERT_NE(wheel, nullptr);
    void* arguments[] = {WrapperForObject(wheel)};
    LogEntryCapture log;
    // The 42 is the caller's own value in the contact record. It comes back unchanged because a
    // failed query does not write to the record.
    EXPECT_EQ(RunCheckWith("ColliderChecks", "Wheel", arguments, 1),
              "0 -0.5 0,0.4,0.2,20,100 5 0.5,1 2 3 4 5,6|0,0,0,False,0,False,42,True|False");
    // The message is the whole effect for a wheel: the reference is still stored, and never used.
    EXPECT_EQ(log.Containing("Setting the Material property is not supported for Colliders of type WheelCollider.").size(), 1u);
    // This is the 6 that ends the first group, read from the native friction record.
    EXPECT_EQ(wheel->GetSidewaysFriction().stiffness, 6.0f);
    DestroyObjectImmediate(a);
}

TEST(ColliderBindings, DestroyedCollidersAndMaterialsRaise)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "BoxCollider", nullptr);
    Morvo::GameObject* b = Morvo::GameObject::CreateWithComponents("B", "Transform", "WheelCollider", "MeshCollider", nullptr);
    Object* material = ProduceObject(ClassID::PhysicMaterial, 0, kMemBaseObject, kCreateObjectDefault);
    // The wheel and mesh colliders share one game object, so they are looked up separately on b.
    // The material is an asset with no game object and is wrapped directly.
    void* arguments[] = {WrapperForObject(Find<BoxCollider>(a)), WrapperForObject(Find<WheelCollider>(b)),
                         WrapperForObject(Find<MeshCollider>(b)), WrapperForObject(material)};
    const std::string gone = "System.NullReferenceException: ";
    std::string expected;
    // Nine calls raise. Each entry ends with a bar, so the last bar also separates the exceptions
    // from the tail added in the comparison.
    for (int i = 0; i < 9; ++i)
        expected += gone + "|";
    // The tail True,9 9 9 is an ordinary answer and not an exception, so the check must still
    // return values after the nine raised calls.
    EXPECT_EQ(RunCheckWith("ColliderChecks", "Destroyed", arguments, 4), expected + "True,9 9 9");
    // Only b is destroyed here, so the check has to leave that game object alive even though its
    // colliders are gone.
    DestroyObjectImmediate(b);
}
