// 2D bodies through scripts: the clamps of the stored values, the body's pose and motion with the
// frame conversions, values that are not finite refused, a component without a body, destroyed bodies.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

#include <gtest/gtest.h>

namespace
{
// Looks the component up by class ID and narrows it with a checked cast, so a game object without
// a Rigidbody2D gives null instead of a wrong pointer. Tests that use the result further assert on
// it first where a null would hide the real cause.
Rigidbody2D* BodyOf(Morvo::GameObject* gameObject)
{
    return dynamic_cast<Rigidbody2D*>(gameObject->FindComponentDerivedFrom(Rigidbody2D::kClassID));
}
} // namespace

TEST(Rigidbody2DBindings, StoredValuesAreClampedAndValuesNotFiniteRefused)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody2D", nullptr);
    ASSERT_NE(BodyOf(a), nullptr);
    // Script arguments travel as an array of pointers. An object argument is its managed wrapper,
    // and the count passed to RunCheckWith must match the array's length.
    void* arguments[] = {WrapperForObject(BodyOf(a))};
    EXPECT_EQ(RunCheckWith("Rigidbody2DChecks", "Stored", arguments, 1), "0.0001,-5,0,1000000|0.0001,2,0,1,True");
    DestroyObjectImmediate(a);
}

TEST(Rigidbody2DBindings, TheBodysPoseMotionAndFrames)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody2D", nullptr);
    ASSERT_NE(BodyOf(a), nullptr);
    // The component alone is not enough here. Without a physics body the script would take the
    // path that the inactive-object test covers, so the body is asserted before the check runs.
    ASSERT_NE(BodyOf(a)->GetBody(), nullptr);
    void* arguments[] = {WrapperForObject(BodyOf(a))};
    EXPECT_EQ(RunCheckWith("Rigidbody2DChecks", "WithBody", arguments, 1),
              "1 2,90,3 0,90,True,True|1 0,1 3,1 0,0 1,1 2|1 2,True,0 0,True");
    DestroyObjectImmediate(a);
}

TEST(Rigidbody2DBindings, WithoutABodyTheTransformIsReadAndMovesAreIgnored)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody2D", nullptr);
    // The position is set while the object is still active, and z is 3 so that a mix-up of axes
    // would show: the script's 2D position must read "1 2".
    static_cast<Transform*>(a->GetTransformComponent())->SetPosition(Vector3f(1, 2, 3));
    a->SetActive(false);
    // Deactivating the game object leaves the component in place but without a body, which is the
    // state under test. The assert keeps the expected text from being compared against the wrong
    // state.
    ASSERT_EQ(BodyOf(a)->GetBody(), nullptr);
    void* arguments[] = {WrapperForObject(BodyOf(a))};
    EXPECT_EQ(RunCheckWith("Rigidbody2DChecks", "WithoutBody", arguments, 1), "1 2,0 0,0,True,False,False,0 0,0 0");
    DestroyObjectImmediate(a);
}

TEST(Rigidbody2DBindings, DestroyedBodiesRaise)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody2D", nullptr);
    // The wrapper is made while the component is alive, since the check needs a reference that
    // outlives its native object. The game object itself must survive the script, because it is
    // destroyed through its native pointer below.
    void* arguments[] = {WrapperForObject(BodyOf(a))};
    EXPECT_EQ(RunCheckWith("Rigidbody2DChecks", "Destroyed", arguments, 1), "raised,raised");
    DestroyObjectImmediate(a);
}
