// Object, GameObject, Component and Transform calls at their edges, as scripts reach them.
#include "Runtime/Bindings/ObjectBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct SceneRow
{
    const char* method;
    const char* expected;
};

const SceneRow kSceneRows[] = {
    // Script components show their script class; a destroyed wrapper is "null" and equals null.
    {"ObjectTexts", "Crate (MorvoEngine.GameObject)|Crate (AddedByType)|Crate (MorvoEngine.Transform)|null|True|True|False"},
    {"FindByPath", "True|True|True|True|True"},
    {"LayerOutOfRange", "5"},
    {"RequiredReceiverMissing", "ok|ok"},
    // Depth first from the root; an inactive root gives an empty array, not null.
    {"InactiveAndOrder", "OrderRoot,A,A1,B,|0|4"},
    {"UpToTheRoot", "UpA1,UpA,UpRoot,"},
    // Forward turns from +Z onto +Y by a quarter turn about -X.
    {"LookStraightUp", "(0.000, 1.000, 0.000)|(-0.7071, 0.0000, 0.0000, 0.7071)"},
    {"PositionUnderScaledRotatedParent", "(-2.000, -1.333, 6.000)|(4.000, -2.000, 7.000)"},
    {"Siblings", "S2|S2|S1S0S2|2"},
    {"ChangedFlag", "False|True|False"},
    // About world X: forward goes to -Y. About the local X (world -Z under the turned parent):
    // forward stays.
    {"Rotations", "(0.000, -1.000, 0.000)|(0.000, 0.000, 1.000)"},
};

class SceneBindings : public testing::TestWithParam<SceneRow>
{
};
} // namespace

TEST_P(SceneBindings, ScriptSeesTheEdge)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("SceneChecks", GetParam().method), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, SceneBindings, testing::ValuesIn(kSceneRows),
                         [](const testing::TestParamInfo<SceneRow>& info) { return std::string(info.param.method); });

TEST(SceneBindingsText, MissingObjectDescribesAsNull)
{
    EXPECT_STREQ(DescribeObjectForScripts(nullptr).c_str(), "null");
}

TEST(SceneBindingsLog, LayerOutOfRangeLogsTheRangeError)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("SceneChecks", "LayerOutOfRange"), "5");
    EXPECT_EQ(log.Containing("A game object can only be in one layer. The layer needs to be in the range [0...31]").size(), 2u);
}

TEST(SceneBindingsLog, MissingRequiredReceiverLogsNothing)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("SceneChecks", "RequiredReceiverMissing"), "ok|ok");
    EXPECT_TRUE(log.Entries().empty()) << log.Entries().front().message;
}

TEST(SceneBindingsLog, UnknownComponentClassIsAPlainMessageWithTheGameObject)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    const std::string answer = RunCheckOf("SceneChecks", "UnknownComponentClass");
    ASSERT_EQ(answer.substr(0, 7), "True|1|");
    const std::vector<CapturedLogEntry> entries =
        log.Containing("Can't add component because class 'NoSuchComponentClass' doesn't exist!");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::to_string(entries[0].instanceID), answer.substr(7));
    EXPECT_EQ(entries[0].mode, static_cast<std::uint32_t>(kLogModeLog));
}

// Destroy of its own game object from Update: the behaviours of the object and its direct
// children stop at once, the objects go at the frame's delayed-call pass.
TEST(SceneBindingsFrames, DestroyFromUpdateDisablesAtOnceAndRemovesAtTheDelayedPass)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_EQ(RunCheckOf("DestroyChecks", "Arm"), "armed");
    EXPECT_EQ(RunCheckOf("DestroyChecks", "Outcome"), "|False|False");
    StepFrames(1);
    EXPECT_EQ(RunCheckOf("DestroyChecks", "Outcome"), "False|False|True|True|True");
}

TEST(SceneBindingsEdges, ComponentWithoutGameObjectAnswersInactiveAndRaisesForTagAndShortcuts)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Object* loose = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(loose, nullptr);
    void* arguments[] = {WrapperForObject(loose)};
    const std::string raised = "MorvoEngine.MorvoException: The component is not attached to any game object!";
    EXPECT_EQ(RunCheckWith("SceneChecks", "LooseComponent", arguments, 1),
              "False|True|" + raised + "|" + raised + "|" + raised);
    DestroyObjectImmediate(loose);
}

TEST(SceneBindingsEdges, TagNumberWithoutANameRaises)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* holder = Morvo::GameObject::CreateWithComponents("Untaggable", "Transform", nullptr);
    holder->SetTag(4000);
    void* arguments[] = {WrapperForObject(holder)};
    EXPECT_EQ(RunCheckWith("SceneChecks", "TagOf", arguments, 1),
              "MorvoEngine.MorvoException: GameObject has undefined tag!|"
              "MorvoEngine.MorvoException: GameObject has undefined tag!");
    DestroyObjectImmediate(holder);
}

TEST(SceneBindingsLog, PlayAndStopAnimationOnlyLogTheirTexts)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("SceneChecks", "RetiredAnimationCalls"), "ok|ok");
    EXPECT_EQ(log.Containing("gameObject.PlayAnimation(); is not supported anymore. Use animation.Stop();").size(), 1u);
    EXPECT_EQ(log.Containing("gameObject.StopAnimation(); is not supported anymore. Use animation.Stop();").size(), 1u);
}

// The asset flag does not protect a persistent object: both forms destroy it.
TEST(SceneBindingsEdges, DestroyImmediateOfAPersistentObjectIgnoresTheAssetFlag)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    for (const bool allow : {false, true})
    {
        Object* asset = ProduceObject(ClassID::TextAsset, 0, kMemBaseObject, kCreateObjectDefault);
        asset->SetPersistent(true);
        const std::int32_t instanceID = asset->GetInstanceID();
        std::uint8_t flag = allow ? 1 : 0;
        void* arguments[] = {WrapperForObject(asset), &flag};
        EXPECT_EQ(RunCheckWith("SceneChecks", "DestroyAsset", arguments, 2), "ok|True") << allow;
        EXPECT_EQ(FindObjectByInstanceID(instanceID), nullptr) << allow;
    }
}
