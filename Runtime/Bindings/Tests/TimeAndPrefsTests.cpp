// MorvoEngine.Time over the time manager and MorvoEngine.PlayerPrefs over the per-user store, as
// scripts reach them.
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
bool TestIdentity(EngineString& company, EngineString& product)
{
    company = "MorvoTests";
    product = "BindingPrefs";
    return true;
}

bool NoSettingsYet(EngineString&, EngineString&)
{
    return false;
}
} // namespace

TEST(TimeBindings, SettersClampRefuseAndKeepAsTheTimeManagerDoes)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture capture;
    // Scale kept against 1000 and -1; a step of 0 stored as 0.0001, of 20 as 10 (the maximum follows);
    // a maximum below the step stored as the step; NaN keeps both; the capture rate as it is.
    EXPECT_EQ(RunCheckOf("TimeChecks", "Setters"), "True|0.5|0.0001|10|10|True|True|True|-5");
    EXPECT_EQ(capture.Containing("Time.timeScale is out of range. Needs to be between 0 and 100.").size(), 2u);
}

TEST(TimeBindings, GettersFollowSteppedFrames)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::string before = RunCheckOf("TimeChecks", "Frames");
    StepFrames(3);
    const std::string after = RunCheckOf("TimeChecks", "Frames");
    EXPECT_EQ(std::atoi(after.c_str()), std::atoi(before.c_str()) + 3) << before << " then " << after;
    EXPECT_EQ(after.substr(after.find('|')), "|True|True|True|True");
}

TEST(PlayerPrefsBindings, TypedValuesRoundTripThroughTheStore)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    SetPlayerPrefsIdentityQuery(&TestIdentity);
    EXPECT_EQ(RunCheckOf("PrefsChecks", "RoundTrip"), "3|1.5|Ada \xc3\xa9|7|fallback|True|False|True|False|-1");
    SetPlayerPrefsIdentityQuery(nullptr);
}

TEST(PlayerPrefsBindings, AFailedWriteAnswersFalseAndTheSettersRaise)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    SetPlayerPrefsIdentityQuery(&NoSettingsYet);
    EXPECT_EQ(RunCheckOf("PrefsChecks", "Unwritable"),
              "False|MorvoEngine.PlayerPrefsException: Could not store preference value|"
              "MorvoEngine.PlayerPrefsException: Could not store preference value|False|9|ok");
    SetPlayerPrefsIdentityQuery(nullptr);
}
