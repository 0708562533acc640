// 2D colliders and materials through scripts: stored shapes with their clamps, edge points that are
// refused, polygon paths with the index checks and made-up counts, primitives, materials referenced
// and destroyed, and destroyed colliders.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Exercises 2D colliders and their materials through Collider2DChecks, where one call runs a whole
// script scenario and returns its readings as text with bars between groups. The tests find the
// typed component with this lookup, wrap it, run the check and compare the text exactly. Where
// input is refused, a log capture opened beforehand counts the messages, so text and counts
// together show what was rejected and what was kept. The lookup gives null when the cast fails.
template <typename T>
T* Find(Morvo::GameObject* gameObject)
{
    return dynamic_cast<T*>(gameObject->FindComponentDerivedFrom(T::kClassID));
}
} // namespace

TEST(Collider2DBindings, ShapesReadBackWhatWasSetWithTheirClamps)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "CircleCollider2D", "BoxCollider2D", nullptr);
    auto* circle = Find<CircleCollider2D>(a);
    auto* box = Find<BoxCollider2D>(a);
    ASSERT_NE(circle, nullptr);
    ASSERT_NE(box, nullptr);
    void* arguments[] = {WrapperForObject(circle), WrapperForObject(box)};
    // The third group shows the lower limit of 0.0001 for the circle's radius and the box's size.
    // The box is limited per axis: x is raised to 0.0001 while y keeps its 2.
    EXPECT_EQ(RunCheckWith("Collider2DChecks", "Shapes", arguments, 2),
              "1 2,2.5|-1 0.5,3 4|0.0001,0.0001 2|True,True,1,0,True,False");
    EXPECT_TRUE(circle->GetIsTrigger());
    DestroyObjectImmediate(a);
}

TEST(Collider2DBindings, EdgePointsFewerThanTwoOrNotFiniteAreRefusedAndLogged)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "EdgeCollider2D", nullptr);
    auto* edge = Find<EdgeCollider2D>(a);
    ASSERT_NE(edge, nullptr);
    void* arguments[] = {WrapperForObject(edge)};
    LogEntryCapture log;
    // The points 0 0, 1 0 and 1 1 are joined by two edges, which fits the opening 3,2. The same
    // points appear again in the second group, so refused assignments leave the old shape in
    // place.
    EXPECT_EQ(RunCheckWith("Collider2DChecks", "Edges", arguments, 1), "3,2,3: 0 0 1 0 1 1|3: 0 0 1 0 1 1|2");
    // One message per refused assignment, three in all.
    EXPECT_EQ(log.Containing("Invalid points assigned to 2D edge collider.").size(), 3u);
    DestroyObjectImmediate(a);
}

TEST(Collider2DBindings, PolygonPathsCheckTheirIndicesAndBoundScriptCounts)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "PolygonCollider2D", nullptr);
    auto* polygon = Find<PolygonCollider2D>(a);
    ASSERT_NE(polygon, nullptr);
    void* arguments[] = {WrapperForObject(polygon)};
    LogEntryCapture log;
    // With a single path only index 0 exists, so 1 is already out of range, and negative indices
    // get their own wording. The final path is a diamond around 1 0: its corners lie 2 away along
    // x and 1 away along y, listed clockwise from the top.
    EXPECT_EQ(RunCheckWith("Collider2DChecks", "Paths", arguments, 1),
              "3,1,3: 0 0 2 0 0 2,3|ArgumentException Path 1 does not exist.|"
              "ArgumentException Path -1 does not exist; negative path index is invalid.|"
              "ArgumentException Path -2 does not exist; negative path index is invalid.|"
              "1,3|0:,1,3: 0 0 1 0 0 1|0|0,1,4: 1 1 3 0 1 -1 -1 0");
    // Bad indices surface in two ways: as exceptions in the text above and as these logged
    // messages. A change to one does not cover the other.
    EXPECT_EQ(log.Containing("Failed setting path. Index is out of bounds.").size(), 2u);
    EXPECT_EQ(log.Containing("Cannot give a 2D polygon collider more than 65536 paths.").size(), 1u);
    // From here on the messages concern primitives with unusable sides or scale. Four requests are
    // refused: one for too few sides, two for scale and one for too many sides.
    EXPECT_EQ(log.Containing("with less than two sides.").size(), 1u);
    EXPECT_EQ(log.Containing("with an axis scale less than or equal to zero.").size(), 2u);
    EXPECT_EQ(log.Containing("with more than 65536 sides.").size(), 1u);
    DestroyObjectImmediate(a);
}

TEST(Collider2DBindings, MaterialsClampAndAreReferencedByInstanceID)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "BoxCollider2D", nullptr);
    void* arguments[] = {WrapperForObject(Find<BoxCollider2D>(a))};
    // Only the collider is passed in, so the material has to be created on the script side.
    EXPECT_EQ(RunCheckWith("Collider2DChecks", "Materials", arguments, 1), "Rubber,1,100000,0,0.25|True,True,True");
    DestroyObjectImmediate(a);
}

TEST(Collider2DBindings, DestroyedCollidersAndMaterialsRaise)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "CircleCollider2D", "PolygonCollider2D", nullptr);
    Object* material = ProduceObject(ClassID::PhysicsMaterial2D, 0, kMemBaseObject, kCreateObjectDefault);
    void* arguments[] = {WrapperForObject(Find<CircleCollider2D>(a)), WrapperForObject(Find<PolygonCollider2D>(a)),
                         WrapperForObject(material)};
    std::string expected;
    // Builds six entries with a bar before all but the first. The trailing space belongs to each
    // entry, and this check writes the exception name without the namespace and colon used by the
    // 3D checks.
    for (int i = 0; i < 6; ++i)
        expected += std::string(i == 0 ? "" : "|") + "NullReferenceException ";
    EXPECT_EQ(RunCheckWith("Collider2DChecks", "Destroyed", arguments, 3), expected);
    // The check may destroy the colliders but not their game object, which is destroyed here.
    DestroyObjectImmediate(a);
}
