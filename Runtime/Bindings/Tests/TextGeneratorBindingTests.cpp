// The script text generator: a text laid out with a font of glyph records and read back into
// longer, shorter and null arrays (one character record per character and one for the end); no font or a destroyed one lays nothing out; a disposed
// generator raises instead of reading freed memory.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

TEST(TextGeneratorBindings, LayoutReadBackAndDisposal)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("TextGeneratorChecks", "Layout"),
              "True,True,3,1|True,42,255,255,1,0,3,0|False,0,0,0|False,0|"
              "System.NullReferenceException: GetRef|System.NullReferenceException: GetRef");
}
