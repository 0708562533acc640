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

// A message's argument is handed over as the reference it is, however large the graph behind it (a
// ten-million-element array, a chain a million links deep, a ten-million-character string, a boxed
// value): each receiver that takes it, an object or nothing gets the message at once; one that
// takes another type is reported and the send goes on.
TEST(ScriptStrings, MessagesWithHugeArgumentGraphsReachTheirReceiversByReference)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::string seen = "Int32[];Int32[];Link;Link;String;String;Matrix4x4;Matrix4x4;"
                             "array 10000000;array 10000000;"
                             "nothing;nothing;nothing;nothing;nothing;nothing;nothing;nothing;"
                             "matrix 2;matrix 2;";
    std::string raised;
    for (int send = 0; send < 16; ++send)
        raised += "ok,ok;";
    EXPECT_EQ(RunCheckOf("GraphReceiver", "Run"), seen + "|" + raised);
}
