// Script text that holds a lone surrogate, as the subsystems a script reaches take it.
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

namespace
{
bool TestIdentity(EngineString& company, EngineString& product)
{
    company = "MorvoTests";
    product = "BindingStrings";
    return true;
}
} // namespace

TEST(ScriptStrings, LoneSurrogatesReachTheEngineAsReplacementCharacters)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    SetPlayerPrefsIdentityQuery(&TestIdentity);
    EXPECT_EQ(RunCheckOf("ScriptStringChecks", "LoneSurrogates"),
              "object name:True;preference:True;property name:True;style name:True;");
    SetPlayerPrefsIdentityQuery(nullptr);
}

// A message name with a NUL inside names no method: it used to reach the receivers cut at the NUL,
// so "Ping\0Pong" called Ping. Half a surrogate pair names none either.
TEST(ScriptStrings, MessageNamesWithANulOrALoneSurrogateReachNoReceiver)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("ScriptStringChecks", "OddMessageNames"), "plain:3;nul:0;surrogate:0;");
}
