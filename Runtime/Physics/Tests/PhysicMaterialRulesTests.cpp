/*
 * Checks the material rules as plain functions: the two numberings of combine codes, the
 * correction of bounciness and friction, and the switch for anisotropic friction. The first three
 * tests call a rule directly with values inside and outside its limits and need no physics world.
 * The last one sends a mix of good and out-of-range fields through KitDescription and hands the
 * result to a Bullet kit that the test creates and destroys itself.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Physics/Kit/PhysicsKit.h"
#include "Runtime/Physics/PhysicMaterialRules.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace PhysicMaterialRules;

TEST(PhysicMaterialRules, CombineCodesTravelBetweenScriptAndKit)
{
    // Each row is checked in both directions, so two swapped codes fail here even if the functions
    // still undo each other.
    const struct
    {
        int script;
        int kit;
        const char* meaning;
    } cases[] = {{0, kPhysicsCombineAverage, "average"},
                 {1, kPhysicsCombineMultiply, "multiply"},
                 {2, kPhysicsCombineMinimum, "minimum"},
                 {3, kPhysicsCombineMaximum, "maximum"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(KitCombineFromScript(c.script), c.kit) << c.meaning;
        EXPECT_EQ(ScriptCombineFromKit(c.kit), c.script) << c.meaning;
    }
    // Codes outside the table give 0 instead of passing through; script code 0 is average.
    EXPECT_EQ(KitCombineFromScript(4), 0);
    EXPECT_EQ(KitCombineFromScript(-1), 0);
    EXPECT_EQ(ScriptCombineFromKit(9), 0);
}

TEST(PhysicMaterialRules, OutOfRangeValuesAreCorrectedWithTheirMessage)
{
    LogCapture log;
    EXPECT_EQ(CorrectBounciness("Ice", 1.5f), 1.0f);
    EXPECT_EQ(CorrectBounciness("Ice", -0.2f), 0.0f);
    // A value in range comes back unchanged and silent, which is why five calls leave three
    // messages.
    EXPECT_EQ(CorrectBounciness("Ice", 0.3f), 0.3f);
    EXPECT_EQ(CorrectFriction("Ice", "dynamicFriction", -1.0f), 0.0f);
    EXPECT_EQ(CorrectFriction("Ice", "staticFriction2", 0.5f), 0.5f);
    EXPECT_EQ(log.CountContaining("Physics material Ice cannot have bounciness = 1.500000"), 1);
    EXPECT_EQ(log.CountContaining("Physics material Ice cannot have bounciness = -0.200000"), 1);
    EXPECT_EQ(log.CountContaining("Physics material Ice cannot have dynamicFriction = -1.000000"), 1);
    EXPECT_EQ(log.Count(), 3u);
}

TEST(PhysicMaterialRules, AnisotropyNeedsADirectionOfLengthOneTenth)
{
    const struct
    {
        const char* name;
        // The limit of 0.1 is inclusive. An accepted direction is scaled to length one; a rejected
        // one, NaN included, leaves zero.
        Vector3f direction;
        bool on;
        Vector3f kitDirection;
    } cases[] = {{"length 0.05", Vector3f(0.05f, 0, 0), false, Vector3f(0, 0, 0)},
                 {"(0, 0, 2)", Vector3f(0, 0, 2), true, Vector3f(0, 0, 1)},
                 {"length 0.1", Vector3f(0, 0.1f, 0), true, Vector3f(0, 1, 0)},
                 {"zero", Vector3f(0, 0, 0), false, Vector3f(0, 0, 0)},
                 {"NaN", Vector3f(std::numeric_limits<float>::quiet_NaN(), 0, 0), false, Vector3f(0, 0, 0)}};
    for (const auto& c : cases)
    {
        PhysicsMaterialDesc desc;
        // Both flags start set, so a rejected direction has to clear the anisotropic one.
        desc.flags = kPhysicsMaterialAnisotropic | kPhysicsMaterialDisableFriction;
        ApplyAnisotropy(desc, c.direction);
        EXPECT_EQ((desc.flags & kPhysicsMaterialAnisotropic) != 0, c.on) << c.name;
        EXPECT_NE(desc.flags & kPhysicsMaterialDisableFriction, 0u) << c.name << ": other flags stay";
        EXPECT_EQ(desc.anisotropyDirection, c.kitDirection) << c.name;
    }
}

TEST(PhysicMaterialRules, TheKitDescriptionIsAcceptedByTheKit)
{
    Fields fields;
    fields.dynamicFriction = 0.3f;
    fields.staticFriction = 0.5f;
    fields.bounciness = 1.5f; // stored out of range by old data
    // Fields hold the kit's codes, not the script's: multiply passes straight through, while the
    // unknown 77 falls back to average.
    fields.frictionCombine = kPhysicsCombineMultiply;
    fields.bounceCombine = 77; // damaged
    fields.frictionDirection2 = Vector3f(0, 3, 0);
    fields.dynamicFriction2 = 0.1f;
    const PhysicsMaterialDesc desc = KitDescription(fields);
    EXPECT_EQ(desc.restitution, 1.0f);
    EXPECT_EQ(desc.frictionCombine, kPhysicsCombineMultiply);
    EXPECT_EQ(desc.restitutionCombine, kPhysicsCombineAverage);
    EXPECT_EQ(desc.anisotropyDirection, Vector3f(0, 1, 0));
    EXPECT_EQ(desc.dynamicFrictionV, 0.1f);
    PhysicsKit* kit = CreateBulletPhysicsKit(nullptr);
    PhysicsScene* scene = kit->CreateScene(PhysicsSceneDesc());
    const PhysicsMaterialIndex index = kit->CreateMaterial(scene, desc);
    EXPECT_NE(index, kPhysicsInvalidMaterial);
    EXPECT_EQ(kit->GetMaterial(scene, index).flags, kPhysicsMaterialAnisotropic);
    DestroyBulletPhysicsKit(kit);
}
} // namespace
