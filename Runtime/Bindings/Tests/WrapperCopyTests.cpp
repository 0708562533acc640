// Curve and gradient wrappers that a script copies field by field (object.MemberwiseClone through
// reflection, as deep-copy helpers do) share the engine value's pointer with their original.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <gtest/gtest.h>

// Only the wrapper that made a value owns it: the copy reads as a released wrapper, and its
// finalizer frees nothing. The copy's finalizer used to free the value its original still read
// (the original then read the next value made in its place), and the original's finalizer freed
// that again; a copy kept after its original read freed memory.
TEST(WrapperCopies, ACopyOfACurveOrGradientOwnsNothing)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const struct
    {
        const char* check;
        const char* expected;
    } cases[] = {
        {"CopyDroppedFirst", "2.0,8.0,8.0"},
        {"OriginalDroppedFirst",
         "NullReferenceException: GetRef,NullReferenceException: GetRef,8.0,8.0"},
    };
    for (const char* kind : {"curve", "gradient"})
    {
        for (const auto& c : cases)
        {
            void* arguments[] = {MONO(mono_string_new_wrapper)(kind)};
            EXPECT_EQ(RunCheckWith("WrapperCopyChecks", c.check, arguments, 1), c.expected) << kind << " " << c.check;
        }
    }
}
