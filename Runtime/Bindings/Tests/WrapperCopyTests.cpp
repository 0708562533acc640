// Curve, gradient, path and text generator wrappers that a script copies field by field
// (object.MemberwiseClone through reflection, as deep-copy helpers do) share the engine value's
// pointer with their original.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <gtest/gtest.h>

#include <string>

// Only the wrapper that made a value owns it: the copy reads as a released wrapper, and its
// finalizer frees nothing. The copy's finalizer used to free the value its original still read
// (the original then read the next value made in its place), and the original's finalizer freed
// it again; a copy kept after its original read freed memory.
TEST(WrapperCopies, ACopyOwnsNothingOfItsOriginal)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const struct
    {
        const char* kind;
        std::string first;  // what the first wrapper made reads
        std::string later;  // and what one made after it
    } kinds[] = {
        {"curve", "2.0", "8.0"},
        {"gradient", "2.0", "8.0"},
        {"path", "PathInvalid", "PathInvalid"},
        {"generator", "0", "0"},
    };
    const std::string released = "NullReferenceException: GetRef";
    for (const auto& k : kinds)
    {
        void* arguments[] = {MONO(mono_string_new_wrapper)(k.kind)};
        EXPECT_EQ(RunCheckWith("WrapperCopyChecks", "CopyDroppedFirst", arguments, 1),
                  k.first + "," + k.later + "," + k.later)
            << k.kind;
        EXPECT_EQ(RunCheckWith("WrapperCopyChecks", "OriginalDroppedFirst", arguments, 1),
                  released + "," + released + "," + k.later + "," + k.later)
            << k.kind;
    }
}
