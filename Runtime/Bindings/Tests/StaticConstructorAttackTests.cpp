// Script classes whose static constructor throws, against the engine that makes, calls, copies and
// destroys them.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

// The runtime answers every use of such a class with a TypeInitializationException, which reaches
// the engine from the script's constructor, Awake, messages and Update: the engine logs it and goes
// on. The scripts and the script asset are made (their methods never run), copied with their game
// object, stepped through frames and destroyed, and no script call made for them throws.
TEST(StaticConstructorAttack, ScriptsWhoseStaticConstructorThrowsAreMadeCalledAndDestroyed)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("StaticConstructorChecks", "Make"), "ok|ok|ok|ok|ok|made;made;made;");
    StepFrames(2);
    // Transform and the two scripts; nothing the scripts would have noted.
    EXPECT_EQ(RunCheckOf("StaticConstructorChecks", "Drop"), "made;made;made;|3|ok|ok");
}
