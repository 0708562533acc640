// Gizmo drawing through scripts in the player: every call runs, nothing is kept, colour and
// matrix read back as white and the identity.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

TEST(GizmosBindings, CallsRunAndColourAndMatrixReadBackAsDefaults)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("GizmosChecks", "SetAndRead"), "1 1 1 1|1 0 1 1");
}
