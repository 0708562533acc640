/*
 * Exercises the binding of animation curves to live scene objects, from a GenericBinding through
 * an AnimatorValueBinding record to reads and writes of the bound value. Each test builds a
 * binding, resolves it against a transform of a two-object hierarchy, then checks the return code,
 * the record and the effect on the object. The fixture starts the scene runtime before creating
 * objects and drops the property tables before stopping it. Custom bindings are served by a
 * recording handler, which must be registered before binding and stay alive while its records are
 * used.
 */
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Animation/AnimatorValueBindings.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <map>

#include <gtest/gtest.h>

namespace
{
using Morvo::GameObject;

// Binds words 7 and 9 only; values kept per word.
class RecordingHandler : public CustomBindingHandler
{
public:
    // Indexing the map inserts a zero for a word that was not there, so even a read adds an entry.
    float GetFloatValue(const AnimationBoundCurve& bound) override { return values[bound.attribute]; }
    void SetFloatValue(const AnimationBoundCurve& bound, float value) override { values[bound.attribute] = value; }
    void SetPPtrValue(const AnimationBoundCurve& bound, std::int32_t id) override { references[bound.attribute] = id; }
    std::int32_t GetPPtrValue(const AnimationBoundCurve& bound) override { return references[bound.attribute]; }
    bool GenerateBinding(const char*, bool, std::uint32_t&) override { return false; }
    int BindValue(AnimationBoundCurve& bound) override
    {
        if (bound.attribute != 7 && bound.attribute != 9)
            return 0;
        // The rewritten word is the key for later reads and writes: binding 7 stores its values
        // under 107, so a test can tell whether the rewrite was kept.
        bound.attribute += 100;
        return kBoundFloatValue;
    }
    std::map<std::uint32_t, float> values;
    std::map<std::uint32_t, std::int32_t> references;
};

class AnimatorValueBindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&AnimationClasses::SupplyClassImplementations);
        rootObject = MakeGameObject("root", {ClassID::Transform, ClassID::Animation});
        root = static_cast<Transform*>(rootObject->GetTransformComponent());
        childObject = MakeGameObject("child", {ClassID::Transform, ClassID::Animation});
        child = static_cast<Transform*>(childObject->GetTransformComponent());
        child->SetParent(root, 0);
    }
    void TearDown() override
    {
        // Class tables left over from one test would upset the next one that counts them, such as
        // the check for exactly one new table.
        DestroyAnimatablePropertyTables();
        StopSceneRuntime();
    }
    static GenericBinding Binding(int classID, const char* attribute, std::uint32_t path = 0)
    {
        GenericBinding binding;
        binding.classID = static_cast<std::uint16_t>(classID);
        // The whole string is hashed as one word, so a nested field must be spelled with its full
        // dotted path.
        binding.attribute = Crc32OfString(attribute);
        binding.path = path;
        return binding;
    }
    GameObject* rootObject = nullptr;
    GameObject* childObject = nullptr;
    Transform* root = nullptr;
    Transform* child = nullptr;
};

TEST_F(AnimatorValueBindingTest, FieldsBindByTheHashOfTheirWholePath)
{
    AnimatorValueBinding record;
    EXPECT_EQ(BindGenericFloatBinding(Binding(ClassID::Transform, "m_LocalPosition.y"), *child, record), kBoundFloatValue);
    EXPECT_EQ(record.kind, AnimatorBindingKind::FloatField);
    EXPECT_EQ(record.target, child);
    SetBoundFloatValue(record, 2.5f);
    EXPECT_EQ(child->GetLocalPosition().y, 2.5f);
    EXPECT_EQ(GetBoundFloatValue(record), 2.5f);

    // The structure's own name is no float; a name that is no field binds nothing.
    for (const char* attribute : {"m_LocalPosition", "y", "m_LocalPosition.w"})
    {
        SCOPED_TRACE(attribute);
        // The record still holds the successful binding from above, so these checks also show that
        // a failed bind clears its kind and target.
        EXPECT_EQ(BindGenericFloatBinding(Binding(ClassID::Transform, attribute), *child, record), -1);
        EXPECT_EQ(record.kind, AnimatorBindingKind::Unbound);
        EXPECT_EQ(record.target, nullptr);
    }
    // m_Enabled is a UInt8 that holds a boolean: it binds as a bool. Both components of the class
    // share the one table built from the first.
    const int tablesBefore = AnimatableClassTableCount();
    AnimatorValueBinding enabled;
    EXPECT_EQ(BindGenericFloatBinding(Binding(ClassID::Animation, "m_Enabled"), *root, enabled), kBoundBoolValue);
    EXPECT_EQ(BindGenericFloatBinding(Binding(ClassID::Animation, "m_Enabled"), *child, record), kBoundBoolValue);
    // Transform's table already existed when the count was taken, so the two Animation binds
    // account for the single addition.
    EXPECT_EQ(AnimatableClassTableCount(), tablesBefore + 1);
    auto* animation = static_cast<Animation*>(childObject->FindComponentByClassID(ClassID::Animation));
    // A bool is a value beyond +-0.001.
    const std::pair<float, bool> cases[] = {{0.0005f, false}, {-0.002f, true}, {0.0f, false}, {1.0f, true}};
    for (const auto& [value, expected] : cases)
    {
        // After the first case each write flips the state, so a write that did nothing would be
        // caught. Reading back gives 0 or 1, not the number written: -0.002 reads as 1.
        SetBoundFloatValue(record, value);
        EXPECT_EQ(animation->GetEnabled(), expected) << value;
        EXPECT_EQ(GetBoundFloatValue(record), expected ? 1.0f : 0.0f);
    }
}

TEST_F(AnimatorValueBindingTest, ActivityBindsBelowTheRootOnlyAndControllerCurvesBindNothing)
{
    AnimatorValueBinding record;
    EXPECT_EQ(BindGenericFloatBinding(Binding(ClassID::GameObject, "m_IsActive", 0), *root, record), -1);
    EXPECT_EQ(record.kind, AnimatorBindingKind::Unbound);
    EXPECT_EQ(BindGenericFloatBinding(Binding(ClassID::GameObject, "m_IsActive", 1234), *child, record), kBoundBoolValue);
    EXPECT_EQ(record.kind, AnimatorBindingKind::GameObjectActive);
    // The target is the game object itself, although the bind was given its transform.
    EXPECT_EQ(record.target, childObject);
    SetBoundFloatValue(record, 0.0f);
    EXPECT_FALSE(childObject->IsSelfActive());
    EXPECT_EQ(GetBoundFloatValue(record), 0.0f);
    SetBoundFloatValue(record, 1.0f);
    EXPECT_TRUE(childObject->IsSelfActive());

    // Success here comes with an unbound record, so the return code alone does not prove that
    // there is a target to write to.
    EXPECT_EQ(BindGenericFloatBinding(Binding(GenericBinding::kAnimatorClassID, "Speed"), *root, record), kBoundFloatValue);
    EXPECT_EQ(record.kind, AnimatorBindingKind::Unbound);
    // A script binding whose script reference is no script finds no behaviour.
    GenericBinding script = Binding(ClassID::MonoBehaviour, "speed");
    // The reference names an existing object, a Transform, so the bind fails on its type and not
    // on an empty reference.
    script.script = PPtr<Object>(root->GetInstanceID());
    EXPECT_EQ(BindGenericFloatBinding(script, *root, record), -1);
}

TEST_F(AnimatorValueBindingTest, CustomBindingsGoThroughTheHandlerOfTheirType)
{
    RecordingHandler handler;
    GetAnimationBindingRegistry().Register(ClassID::Behaviour, 23, &handler);
    GenericBinding binding = Binding(ClassID::Animation, "x");
    binding.customType = 23;
    // Replaces the hash of the name, since the handler accepts only the plain words 7 and 9.
    binding.attribute = 7;
    AnimatorValueBinding record;
    // Registered by a base class of the binding's class.
    EXPECT_EQ(BindGenericFloatBinding(binding, *child, record), kBoundFloatValue);
    // For a custom binding the record's kind is the custom type number itself.
    EXPECT_EQ(record.kind, 23);
    EXPECT_EQ(record.value, 107u);
    // A word the handler refuses leaves the record unbound.
    binding.attribute = 8;
    // A separate record keeps the bound one intact for the batch calls below.
    AnimatorValueBinding refused;
    EXPECT_EQ(BindGenericFloatBinding(binding, *child, refused), -1);
    EXPECT_EQ(refused.kind, AnimatorBindingKind::Unbound);
    // Not a custom binding: no object references.
    EXPECT_EQ(BindGenericPPtrBinding(Binding(ClassID::Animation, "m_Enabled"), *child, refused), -1);

    AnimatorValueBinding position;
    BindGenericFloatBinding(Binding(ClassID::Transform, "m_LocalPosition.x"), *child, position);
    const AnimatorValueBinding records[] = {record, refused, position};
    const float values[] = {4.0f, 99.0f, -3.0f};
    // Values pair with records by index: 99 falls on the unbound record and is dropped, while -3
    // still reaches the position.
    SetGenericFloatValues(records, 3, values);
    EXPECT_EQ(handler.values[107], 4.0f);
    // Uses count because indexing would create the very entry whose absence is being checked.
    EXPECT_EQ(handler.values.count(8), 0u);
    EXPECT_EQ(child->GetLocalPosition().x, -3.0f);
    EXPECT_EQ(GetBoundFloatValue(record), 4.0f);

    const std::int32_t references[] = {55, 66, 77};
    // Only the first record can take a reference; the others are an unbound record and a float
    // field.
    SetGenericPPtrValues(records, 3, references);
    EXPECT_EQ(GetBoundPPtrValue(record), 55);
    // The registry was given a pointer to a local handler, so the entry must go before the test
    // returns.
    GetAnimationBindingRegistry().Unregister(ClassID::Behaviour, 23);
}
} // namespace
