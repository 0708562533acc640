// The component shortcuts (transform, renderer, collider...): exact rows answer only their own
// class, derived rows any class derived from it. Every component class this runtime can produce
// is put on a game object of its own and every shortcut is asked.
#include "Runtime/Bindings/GameObjectBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

namespace
{
// One shortcut with the class it looks for. The exact flag decides whether a component must have
// that very class ID or may also be of a class derived from it.
struct ShortcutRow
{
    ComponentShortcut shortcut;
    const char* className;
    bool exact;
};

// The array takes its size from the shortcut count, so an extra row does not compile, but a
// missing one would leave a zeroed row with a null class name. A new shortcut therefore needs its
// row here.
const ShortcutRow kShortcutRows[kComponentShortcutCount] = {
    {kShortcutTransform, "Transform", true},         {kShortcutRigidbody, "Rigidbody", false},
    {kShortcutRigidbody2D, "Rigidbody2D", true},     {kShortcutCamera, "Camera", true},
    {kShortcutLight, "Light", true},                 {kShortcutAnimation, "Animation", true},
    {kShortcutConstantForce, "ConstantForce", false}, {kShortcutRenderer, "Renderer", false},
    {kShortcutAudio, "AudioSource", false},          {kShortcutGUIText, "GUIText", false},
    {kShortcutNetworkView, "NetworkView", false},    {kShortcutGUIElement, "GUIElement", false},
    {kShortcutGUITexture, "GUITexture", false},      {kShortcutCollider, "Collider", false},
    {kShortcutCollider2D, "Collider2D", false},      {kShortcutHingeJoint, "HingeJoint", false},
    {kShortcutParticleEmitter, "ParticleEmitter", false}, {kShortcutParticleSystem, "ParticleSystem", false},
};

// States the rule independently of the lookup under test. For example, a BoxCollider satisfies the
// derived Collider row, while the exact Transform row accepts nothing but the Transform class ID
// itself.
bool RowAnswers(const ShortcutRow& row, int componentClassID)
{
    const int wanted = NameToClassIDFromCString(row.className);
    return row.exact ? componentClassID == wanted : IsDerivedFrom(componentClassID, wanted);
}
} // namespace

TEST(ComponentShortcuts, ExactRowsAnswerTheirOwnClassAndDerivedRowsAnySubclass)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // An unknown class name resolves to -1, which would make a row quietly expect no match.
    // Checking the names first turns a misspelt or unregistered class into a clear failure.
    for (const ShortcutRow& row : kShortcutRows)
        ASSERT_NE(NameToClassIDFromCString(row.className), -1) << row.className;

    // Trying every component class can log messages for those that cannot be added. The capture
    // holds them for the length of the test, and its content is not checked.
    LogCapture quiet;
    dynamic_array<int> classes(kMemTempAlloc);
    FindAllDerivedClasses(ClassID::Component, classes, true);
    int produced = 0;
    for (int classID : classes)
    {
        Morvo::GameObject* holder = Morvo::GameObject::CreateWithComponents("ShortcutProbe", "Transform", nullptr);
        EngineString error;
        // The holder already has its Transform, so that class skips the add and counts as
        // produced. For the others a null result means the class cannot be put on this object, and
        // it is left out rather than failed.
        if (classID != ClassID::Transform && AddComponent(*holder, classID, nullptr, &error) == nullptr)
        {
            // The probe object is destroyed on this path too, since the continue skips the cleanup
            // at the end of the loop.
            DestroyObjectImmediate(holder);
            continue;
        }
        ++produced;
        for (const ShortcutRow& row : kShortcutRows)
        {
            // The expectation comes from everything on the holder, not just the class being tried:
            // its Transform is there as well, and adding one component may bring others it
            // requires. With a HingeJoint and a Rigidbody on one object, both of their shortcuts
            // must answer.
            bool expected = false;
            for (int i = 0; i < holder->GetComponentCount(); ++i)
                expected = expected || RowAnswers(row, holder->GetComponentClassIDAtIndex(i));
            EXPECT_EQ(FindShortcutComponent(*holder, row.shortcut) != nullptr, expected)
                << row.className << " with " << ClassIDToName(classID).c_str();
        }
        DestroyObjectImmediate(holder);
    }
    // Skipped classes do not fail the test, so the printed counts show how much was really
    // covered. The check below only sets a lower bound.
    std::printf("produced %d of %d component classes\n", produced, static_cast<int>(classes.size()));
    // The modules' real subclasses take part, not only the core's Transform.
    EXPECT_GE(produced, 9);
}

TEST(ComponentShortcuts, RealSubclassesThroughScripts)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Goes through the managed properties, where a shortcut without a matching component must read
    // as null, unlike the native loop above, which calls the lookup directly.
    EXPECT_EQ(RunCheckOf("ComponentClassChecks", "RealShortcuts"),
              "Rigidbody|BoxCollider|null|null|null|True|True|True|null|SphereCollider|SphereCollider|SphereCollider");
}

TEST(ComponentShortcuts, JointWrappersCarryTheirClasses)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The wrapper's managed class must be the concrete joint type, not a shared base, because
    // scripts cast and compare by it.
    EXPECT_EQ(RunCheckOf("ComponentClassChecks", "JointClasses"),
              "HingeJoint|FixedJoint|SpringJoint|CharacterJoint|ConfigurableJoint|HingeJoint|Rigidbody|5");
}

TEST(ComponentShortcuts, TerrainColliderDataThroughScripts)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("ComponentClassChecks", "TerrainColliderData"), "TerrainCollider|True|True|TerrainCollider");
}

// Each primitive gets the collider of its shape (the plane's a MeshCollider) between its mesh filter and mesh renderer.
TEST(ComponentShortcuts, PrimitivesCarryTheirColliders)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The capture must be in place before the primitives are made, because a component that cannot
    // be produced shows up as a log message and not only as a gap in the returned text.
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("ComponentClassChecks", "Primitives"),
              "Cube|Transform|BoxCollider|SphereCollider|CapsuleCollider|MeshCollider|MeshRenderer|4|4|True|True");
    EXPECT_EQ(log.Containing("can't be produced").size(), 0u);
    EXPECT_EQ(log.Containing("'MeshCollider' can't be produced").size(), 0u);
}
