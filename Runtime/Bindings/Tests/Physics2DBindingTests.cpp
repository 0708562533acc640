// The 2D physics settings and scene queries through scripts: clamped settings, the symmetric layer
// matrix, ignored pairs with null colliders, casts in their three forms with results arrays that
// are short, long or null, 3D rays through the colliders' planes, and overlaps ordered by depth.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Places the object at y 0, so tests vary only x and the depth z. The trailing nullptr ends the
// list of component names. The caller has to destroy the returned object.
Morvo::GameObject* Make(const char* name, const char* kind, float x, float z)
{
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents(name, "Transform", kind, nullptr);
    static_cast<Transform*>(gameObject->GetTransformComponent())->SetPosition(Vector3f(x, 0, z));
    return gameObject;
}
} // namespace

// Runs the same managed check twice, first with an empty settings slot and then with a settings
// object in it, so the two expected strings differ only through that object.
TEST(Physics2DBindings, SettingsClampAndTheLayerMatrixStaysSymmetric)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Without a settings object the calls answer defaults and change nothing.
    ASSERT_EQ(Physics2DSettings::Get(), nullptr);
    EXPECT_EQ(RunCheckWith("Physics2DChecks", "Settings", nullptr, 0),
              "0,0,0,0,0,0,0 0,False,False|False,False,False,False");
    auto* settings = static_cast<Physics2DSettings*>(
        ProduceObject(ClassID::Physics2DSettings, 0, kMemBaseObject, kCreateObjectDefault));
    settings->Reset();
    SetManagerInContext(kPhysics2DSettingsSlot, settings);
    settings->AwakeAfterLoad(0);
    // Capturing starts after the first run, so the counts of one below cover only the run with
    // settings present.
    LogEntryCapture log;
    EXPECT_EQ(RunCheckWith("Physics2DChecks", "Settings", nullptr, 0),
              "1,1,2,0.0001,1000000,360,0 -20,True,True|True,False,False,False");
    EXPECT_EQ(log.Containing("Failed IgnoreLayerCollision : layer numbers must be between 0 and 31").size(), 1u);
    EXPECT_EQ(log.Containing("Failed GetIgnoreLayerCollision : layer numbers must be between 0 and 31").size(), 1u);
    EXPECT_EQ(settings->GetTunable(Physics2DSettings::kTimeToSleep), 0.5f);
    // The slot is emptied before the object dies, so it never points at a destroyed manager, and
    // the null that this test asserts at its start is restored.
    SetManagerInContext(kPhysics2DSettingsSlot, nullptr);
    DestroyObjectImmediate(settings);
}

TEST(Physics2DBindings, IgnoredPairsIgnoreNullAndTheSameCollider)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Make("A", "BoxCollider2D", 0, 0);
    Morvo::GameObject* b = Make("B", "CircleCollider2D", 0, 0);
    // Looking up by the base class finds the box and the circle with the same class ID.
    void* arguments[] = {WrapperForObject(a->FindComponentDerivedFrom(ClassID::Collider2D)),
                         WrapperForObject(b->FindComponentDerivedFrom(ClassID::Collider2D))};
    EXPECT_EQ(RunCheckWith("Physics2DChecks", "Pairs", arguments, 2), "True,False,False,False");
    DestroyObjectImmediate(a);
    DestroyObjectImmediate(b);
}

TEST(Physics2DBindings, CastsInTheirThreeForms)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    std::vector<Morvo::GameObject*> boxes;
    // Box i sits at x 2i and depth i, so Box3 is at x 6, z 3, and depth grows with distance along
    // x.
    for (int i = 1; i <= 5; ++i)
        boxes.push_back(Make(("Box" + std::to_string(i)).c_str(), "BoxCollider2D", float(2 * i), float(i)));
    // Box1 is centred at x 2 and its near face is at 1.5, hence the hit point 1.5 0, the normal -1
    // 0 and the distance 1.5.
    EXPECT_EQ(RunCheckWith("Physics2DChecks", "Casts", nullptr, 0),
              "Box1|Box1,1.5 0,-1 0,1.5,1.5|Box2,0,0,-1 0|2 Box1 Box2,5 Box5 null,0|3,5,Box5,5,0,Box1,5|5,0,0|Box3,13,0,1");
    // The check receives no colliders and finds them in the scene, so boxes left behind could turn
    // up in later tests' queries.
    for (Morvo::GameObject* box : boxes)
        DestroyObjectImmediate(box);
}

TEST(Physics2DBindings, OverlapsComeInDepthOrder)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Far is made before Near at the same x, so creation order would give Far first; the expected
    // "2 Near Far" can only come from sorting by z, 1 before 5. Other, at z 0, leads where all
    // three are counted.
    Morvo::GameObject* far = Make("Far", "BoxCollider2D", 2, 5);
    Morvo::GameObject* near = Make("Near", "CircleCollider2D", 2, 1);
    Morvo::GameObject* other = Make("Other", "BoxCollider2D", 4, 0);
    EXPECT_EQ(RunCheckWith("Physics2DChecks", "Overlaps", nullptr, 0), "Near,2 Near Far,1 Near,0|Other,3,1|Other,3,1,1");
    for (Morvo::GameObject* gameObject : {far, near, other})
        DestroyObjectImmediate(gameObject);
}
