// ScriptableObject through scripts: by type, by name with its three errors, by `new` with its
// warning once per object.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoScript.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Builds a managed string from the name and hands it to the check as its only argument. The answer
// is the text "null" when no object was created, otherwise a description of the object.
std::string ByName(const char* className)
{
    void* arguments[] = {ManagedStringFromCString(className)};
    return RunCheckWith("ScriptableObjectChecks", "ByName", arguments, 1);
}
} // namespace

TEST(ScriptableObjectBindings, FromTypeGivesAUsableObjectAndSetDirtyResolvesSelf)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The last part ends right after the colon and space: the exception is expected with an empty
    // message, and the trailing space belongs to the compared text.
    EXPECT_EQ(RunCheckOf("ScriptableObjectChecks", "FromType"),
              "CheckSettings:True:7|CheckSettings:True:7|True|ok|System.NullReferenceException: ");
}

TEST(ScriptableObjectBindings, ByNameLogsEachErrorAndAnswersNull)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Run-time scripts for a script object class and a behaviour class of the checks.
    static MonoScript* const settings = MonoScript::CreateForClass(CheckClass("CheckSettings"));
    // Static locals create each script once per process, so a repeated run of this test reuses
    // them instead of registering the same class again. FrameCounter exists as a script but is no
    // ScriptableObject, which separates the wrong-base error from the missing-name error.
    static MonoScript* const behaviour = MonoScript::CreateForClass(CheckClass("FrameCounter"));
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(behaviour, nullptr);
    // Capturing starts only after the scripts exist, so anything logged while making them cannot
    // disturb the check that a successful creation logs nothing.
    LogEntryCapture log;
    EXPECT_EQ(ByName("CheckSettings"), "CheckSettings:True:7");
    EXPECT_TRUE(log.Entries().empty()) << log.Entries().front().message;
    EXPECT_EQ(ByName("NoSuchScript"), "null");
    // The capture keeps collecting through the whole test. Each searched text names its own class,
    // so a count of one holds for that call alone.
    EXPECT_EQ(log.Containing("Instance of NoSuchScript couldn't be created because there is no script with that name.").size(), 1u);
    EXPECT_EQ(ByName("FrameCounter"), "null");
    EXPECT_EQ(log.Containing("Instance of FrameCounter couldn't be created. The the script class needs to derive from ScriptableObject.").size(), 1u);
}

TEST(ScriptableObjectBindings, NewWarnsOncePerObjectAndStillGivesAUsableObject)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("ScriptableObjectChecks", "ByNew"), "CheckSettings:True:9|CheckSettings:True:7|True|ok|0");
    const std::vector<CapturedLogEntry> warnings =
        log.Containing("CheckSettings must be instantiated using the ScriptableObject.CreateInstance method instead of new CheckSettings.");
    // Two objects made with new give two warnings. The total of two entries then proves that
    // nothing else was logged, neither by those objects nor by the other steps of the check.
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(log.Entries().size(), 2u);
}
