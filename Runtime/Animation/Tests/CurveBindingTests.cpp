/*
 * Checks how curve keys are hashed, numbered and tied to places in a scene. The first tests need
 * no scene and look at the hash, the table that gives each distinct key an index, and the parser
 * for material attributes. The fixture tests start the scene runtime, build small transform trees
 * and ask the binding cache for targets. A binding sits at the index its key has in the table, so
 * the order of the Insert calls decides which binding a check looks at.
 */
#include "Runtime/Animation/CurveBinding.h"

#include "Runtime/Animation/Motion.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// The script stays 0 unless a key means one particular script, as in Key("", 114, "speed", 10).
CurveKey Key(const char* path, int classID, const char* attribute, std::int32_t script = 0)
{
    CurveKey key;
    key.path = path;
    key.classID = classID;
    key.attribute = attribute;
    key.script = script;
    return key;
}

TEST(CurveKeyTest, HashesTakeBytesAsSignedAndNeverAnswerBelowTwo)
{
    EXPECT_EQ(ElfHash(""), 0u);
    EXPECT_EQ(ElfHash("a"), 0x61u);
    // Each step shifts the hash left by 4 bits and adds the next byte: 0x61 becomes 0x610, and
    // adding 0x62 gives 0x672.
    EXPECT_EQ(ElfHash("ab"), 0x672u);
    // 0x80 counts as -128: the high bits fold back into the low byte.
    EXPECT_EQ(ElfHash("\x80"), 0x0FFFFF70u);
    // The hashes of path and attribute are joined by xor with a constant 4, so two empty strings
    // leave 4. That this equals the class ID passed here is chance, as the last check shows.
    EXPECT_EQ(CurveKey::ComputeHash(Key("", 4, "")), 4u);
    // "a" ^ "e" ^ 4 is 0, which a key never carries.
    EXPECT_EQ(CurveKey::ComputeHash(Key("a", 4, "e")), 2u);
    // The class is not part of the hash.
    EXPECT_EQ(CurveKey::ComputeHash(Key("p", 4, "x")), CurveKey::ComputeHash(Key("p", 1, "x")));
}

TEST(CurveKeyTest, TableKeepsOneIndexPerDistinctKeyInInsertionOrder)
{
    CurveKeyTable table;
    EXPECT_EQ(table.Insert(Key("arm", 4, "m_LocalRotation")), 0);
    EXPECT_EQ(table.Insert(Key("arm", 4, "m_LocalPosition")), 1);
    // Another string object with the same text must find the first entry, so keys are compared by
    // content and not by address.
    std::string samePath = "arm";
    EXPECT_EQ(table.Insert(Key(samePath.c_str(), 4, "m_LocalRotation")), 0);
    // Same text on two scripts, or on two classes, are two keys.
    EXPECT_EQ(table.Insert(Key("", 114, "speed", 10)), 2);
    EXPECT_EQ(table.Insert(Key("", 114, "speed", 12)), 3);
    EXPECT_EQ(table.Insert(Key("", 1, "speed")), 4);
    EXPECT_EQ(table.Find(Key("", 114, "speed", 12)), 3);
    // A search that finds nothing answers -1 and adds no entry; the next insert below still gets
    // index 5.
    EXPECT_EQ(table.Find(Key("leg", 4, "m_LocalRotation")), -1);

    // Growing past the first buckets keeps every index.
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i)
        paths.push_back("bone" + std::to_string(i));
    // Five distinct keys are in the table already, so bone i gets index 5 + i.
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(table.Insert(Key(paths[i].c_str(), 4, "m_LocalScale")), 5 + i);
    for (int i = 0; i < 5000; i += 97)
        EXPECT_EQ(table.Find(Key(paths[i].c_str(), 4, "m_LocalScale")), 5 + i);
    // 5 + 5000: neither the repeated insert nor the searches added a key.
    EXPECT_EQ(table.Count(), 5005);
}

TEST(CurveKeyTest, MaterialAttributesNameIndexPropertyAndComponent)
{
    struct Case
    {
        const char* attribute;
        bool ok;
        std::int32_t index;
        std::uint32_t kind;
        std::uint32_t component;
        const char* property;
    };
    // For colours r and x are component 0, g is 1, z is 2 and a is 3. For textures scale.x and
    // scale.y are 0 and 1, offset.x and offset.y are 2 and 3. A number in brackets in front gives
    // the index, which is 0 without it. "_Color.xy" is accepted as component 0, while "_Color.rg"
    // is refused.
    const Case cases[] = {
        {"_Glossiness", true, 0, kMaterialFloat, 0, "_Glossiness"},
        {"[1]._Color.a", true, 1, kMaterialColorComponent, 3, "_Color"},
        {"_Color.r", true, 0, kMaterialColorComponent, 0, "_Color"},
        {"_Color.rg", false, 0, 0, 0, nullptr},
        {"_Color.xy", true, 0, kMaterialColorComponent, 0, "_Color"},
        {"_Color.g", true, 0, kMaterialColorComponent, 1, "_Color"},
        {"_Color.z", true, 0, kMaterialColorComponent, 2, "_Color"},
        {"_MainTex.scale.y", true, 0, kMaterialScaleOffsetComponent, 1, "_MainTex"},
        {"_MainTex.scale.x", true, 0, kMaterialScaleOffsetComponent, 0, "_MainTex"},
        {"[12]._MainTex.offset.x", true, 12, kMaterialScaleOffsetComponent, 2, "_MainTex"},
        {"_MainTex.offset.y", true, 0, kMaterialScaleOffsetComponent, 3, "_MainTex"},
        {"_Color.q", false, 0, 0, 0, nullptr},
        // A huge index saturates instead of wrapping into a negative one.
        {"[99999999999]._Color.a", true, 0x7FFFFFFF, kMaterialColorComponent, 3, "_Color"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attribute);
        // No case expects -5, so an index that the parser fails to write is noticed.
        std::int32_t index = -5;
        std::uint32_t kind = 77;
        ASSERT_EQ(ParseMaterialAttribute(c.attribute, index, kind), c.ok);
        // For a refused attribute just the answer is checked; the other columns of its row mean
        // nothing.
        if (!c.ok)
            continue;
        EXPECT_EQ(index, c.index);
        // The kind packs three values into 32 bits: the low 4 bits hold the kind itself, the next
        // 24 the property index and the top 4 the component.
        EXPECT_EQ(kind & 0xFu, c.kind);
        EXPECT_EQ(kind >> 28, c.component);
        EXPECT_EQ((kind >> 4) & 0xFFFFFFu, static_cast<std::uint32_t>(FastPropertyName(c.property).index) & 0xFFFFFFu);
    }
}

// Starts a scene runtime with the animation classes for each test. The binding cache is destroyed
// before the runtime stops, so it never outlives the runtime it was filled from.
class CurveBindingTest : public ::testing::Test
{
protected:
    void SetUp() override { StartSceneRuntime(&AnimationClasses::SupplyClassImplementations); }
    void TearDown() override
    {
        DestroyCurveBindingCache();
        StopSceneRuntime();
    }
    // Makes a game object with a transform and answers the transform. A null parent leaves it as
    // the root of a new tree.
    Transform* MakeChild(const char* name, Transform* parent)
    {
        GameObject* gameObject = MakeGameObject(name, {ClassID::Transform});
        auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        if (parent != nullptr)
            transform->SetParent(parent, 0);
        return transform;
    }
};

// Two refusals that end differently. "[3]_Color" has no dot and is turned down before any output
// is written, while "_Color.q" gets far enough to set index and kind to 0 before it fails on the
// component.
TEST_F(CurveBindingTest, MaterialAttributeWithBracketAndNoDotLeavesOutputsAlone)
{
    Transform* root = MakeChild("root", nullptr);
    // The outputs start with recognisable values, so the checks can tell an untouched output from
    // one that was reset.
    void* value = root;
    std::int32_t index = 7;
    std::uint32_t kind = 9;
    EXPECT_FALSE(GetCurveBindingCache().BindAttribute(ClassID::Material, *root, "[3]_Color", value, index, kind));
    EXPECT_EQ(value, root);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(kind, 9u);
    EXPECT_FALSE(GetCurveBindingCache().BindAttribute(ClassID::Material, *root, "_Color.q", value, index, kind));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(kind, 0u);
}

TEST_F(CurveBindingTest, KeysBindToTransformsFieldsAndGameObjectsOrStayUnbound)
{
    Transform* root = MakeChild("root", nullptr);
    Transform* arm = MakeChild("arm", root);
    Transform* hand = MakeChild("hand", arm);
    Transform* leg = MakeChild("leg", root);

    CurveKeyTable table;
    // The keys get the indices 0 to 10 in this order, and the checks below use those numbers for
    // the bindings.
    table.Insert(Key("arm", 4, "m_LocalRotation"));
    table.Insert(Key("arm/hand", 4, "m_LocalPosition"));
    table.Insert(Key("leg", 4, "m_LocalPosition.x"));
    table.Insert(Key("tail", 4, "m_LocalPosition"));
    table.Insert(Key("arm", 1, "m_IsActive"));
    table.Insert(Key("", 4, "m_Father"));
    table.Insert(Key("", 4, "m_LocalPosition.w"));
    table.Insert(Key("", 21, "_Color.a"));
    table.Insert(Key("arm", 114, "speed", 3));
    table.Insert(Key("", 23, "m_Enabled"));
    table.Insert(Key("leg", 4, "m_LocalScale"));

    dynamic_array<LegacyCurveBinding> bindings(kMemAnimation);
    std::vector<Transform*> roots;
    // Starts with all bits set: a build that merely added its bits to the old mask would leave -1.
    std::int32_t mask = -1;
    BuildLegacyCurveBindings(GetCurveBindingCache(), table, *root, bindings, roots, mask);
    ASSERT_EQ(bindings.size(), 11u);

    EXPECT_EQ(bindings[0].Kind(), kTransformRotation);
    EXPECT_EQ(bindings[0].targetObject, arm);
    EXPECT_EQ(bindings[0].targetInstanceID, arm->GetInstanceID());
    // The target is the address of the value inside the transform, not of a copy, so the binding
    // depends on the transform staying alive.
    EXPECT_EQ(bindings[0].targetValue, &arm->GetLocalRotation());
    EXPECT_EQ(bindings[1].Kind(), kTransformPosition);
    EXPECT_EQ(bindings[1].targetValue, &hand->GetLocalPosition());
    // A component of the position binds through the transform's fields as a float.
    EXPECT_EQ(bindings[2].Kind(), kFloatField);
    EXPECT_EQ(bindings[2].targetValue, &leg->GetLocalPosition().x);
    EXPECT_EQ(bindings[4].Kind(), kGameObjectActive);
    // The active flag belongs to the game object, so the target is that object and not the
    // transform found by the path.
    EXPECT_EQ(bindings[4].targetObject, arm->GetGameObject());
    EXPECT_EQ(bindings[10].Kind(), kTransformScale);
    // Missing path, a field that is no float, a missing field, no renderer, a script, no component.
    for (int unbound : {3, 5, 6, 7, 8, 9})
    {
        SCOPED_TRACE(unbound);
        // An unbound key keeps its slot with everything zeroed. Leaving it out would shift the
        // later bindings away from their indices in the table.
        EXPECT_EQ(bindings[unbound].kind, 0u);
        EXPECT_EQ(bindings[unbound].targetObject, nullptr);
        EXPECT_EQ(bindings[unbound].targetValue, nullptr);
        EXPECT_EQ(bindings[unbound].targetInstanceID, 0);
    }
    // Rotation comes from key 0, position from key 1 and scale from key 10.
    EXPECT_EQ(mask, kAnimatedRotationChannel | kAnimatedPositionChannel | kAnimatedScaleChannel);
    // The hand lies below the animated arm: only the arm counts as a root.
    EXPECT_EQ(roots, (std::vector<Transform*>{arm, leg}));
    // The keys that look up a transform field by name share one cached tree.
    EXPECT_EQ(GetCurveBindingCache().CachedTreeCount(), 1);

    // The root animated: it alone is the root of everything.
    CurveKeyTable rootTable;
    rootTable.Insert(Key("arm", 4, "m_LocalRotation"));
    rootTable.Insert(Key("", 4, "m_LocalScale"));
    BuildLegacyCurveBindings(GetCurveBindingCache(), rootTable, *root, bindings, roots, mask);
    // The list held 11 bindings before, so the build replaces its content and does not append.
    EXPECT_EQ(bindings.size(), 2u);
    EXPECT_EQ(roots, (std::vector<Transform*>{root}));
    EXPECT_EQ(mask, kAnimatedRotationChannel | kAnimatedScaleChannel);

    // A rebuild forgets the transforms the last build animated: the hand alone is a root now.
    CurveKeyTable handTable;
    handTable.Insert(Key("arm/hand", 4, "m_LocalRotation"));
    BuildLegacyCurveBindings(GetCurveBindingCache(), handTable, *root, bindings, roots, mask);
    EXPECT_EQ(roots, (std::vector<Transform*>{hand}));
    // The scale bit of the previous build is gone as well.
    EXPECT_EQ(mask, kAnimatedRotationChannel);
}
} // namespace
