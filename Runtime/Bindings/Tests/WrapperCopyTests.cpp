// Wrappers over native records (curves, gradients, paths, text generators, property blocks, events,
// compute buffers, GUI records, downloads, pings, asynchronous operations) that a script copies field by field
// (object.MemberwiseClone through reflection, as deep-copy helpers do) share the record's pointer
// with their original.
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
    const std::string getRef = "NullReferenceException: GetRef";
    const struct
    {
        const char* kind;
        std::string first;     // what the first wrapper made reads
        std::string later;     // and what one made after it
        std::string released;  // what a wrapper without its record raises
    } kinds[] = {
        {"curve", "2.0", "8.0", getRef},
        {"gradient", "2.0", "8.0", getRef},
        {"path", "PathInvalid", "PathInvalid", getRef},
        {"generator", "0", "0", getRef},
        {"block", "2.0", "8.0", getRef},
        {"event", "2.0", "8.0", getRef},
        {"animationEvent", "2.0", "8.0", "NullReferenceException: Animation Event is out of scope"},
        {"buffer", "2.0", "8.0", getRef},
        {"style", "2.0", "8.0", getRef},
        {"offset", "2.0", "8.0", getRef},
        {"state", "2.0", "8.0", getRef},
        {"www", "2.0", "8.0", "NullReferenceException: WWW class has already been disposed."},
        {"ping", "2.0", "8.0", getRef},
        {"operation", "2.0", "8.0", getRef},
    };
    for (const auto& k : kinds)
    {
        void* arguments[] = {MONO(mono_string_new_wrapper)(k.kind)};
        EXPECT_EQ(RunCheckWith("WrapperCopyChecks", "CopyDroppedFirst", arguments, 1),
                  k.first + "," + k.later + "," + k.later)
            << k.kind;
        EXPECT_EQ(RunCheckWith("WrapperCopyChecks", "OriginalDroppedFirst", arguments, 1),
                  k.released + "," + k.released + "," + k.later + "," + k.later)
            << k.kind;
    }
}

// Calls that take a record's address instead of its wrapper (measuring and drawing with a style,
// assigning a state or an offset to a style, making an event current) read a copy as released, as
// the calls that take the wrapper do, whether its original lives or was freed or the copy was
// released; the original keeps its record. They used to read the original's record while it lived,
// and the record made later at the freed one's address once it was gone.
TEST(WrapperCopies, AddressCallsReadACopyAsReleased)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::string getRef = "NullReferenceException: GetRef";
    const struct
    {
        const char* kind;
        const char* released;  // what the address calls answer for a wrapper without its record
    } kinds[] = {
        {"style", "0.0 0.0 0.0"},
        {"state", "5.0"},
        {"offset", "5.0"},
        {"event", "MouseDown"},
    };
    const struct
    {
        const char* mode;
        std::string original;  // what the original reads afterwards
    } modes[] = {
        {"keep", "2.0"},
        {"releaseOriginal", getRef},
        {"releaseCopy", "2.0"},
    };
    for (const auto& k : kinds)
    {
        for (const auto& m : modes)
        {
            void* arguments[] = {MONO(mono_string_new_wrapper)(k.kind), MONO(mono_string_new_wrapper)(m.mode)};
            EXPECT_EQ(RunCheckWith("WrapperCopyChecks", "AddressCallsOfCopy", arguments, 2),
                      std::string(k.released) + "|" + m.original)
                << k.kind << " " << m.mode;
        }
    }
}
