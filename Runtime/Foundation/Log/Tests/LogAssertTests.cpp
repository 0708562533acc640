#include "Runtime/Foundation/Log/LogAssert.h"

#include <gtest/gtest.h>

TEST(LogSeverity, FollowsTheModeBitsInPrecedenceOrder)
{
    struct Case
    {
        const char* name;
        LogEntryMode mode;
        LogSeverity expected;
    };
    const Case cases[] = {
        {"managed exception", 0x20104, kLogSeverityException},
        {"script signature error", 0x804, kLogSeverityError},
        {"script warning", 0x200, kLogSeverityWarning},
        {"assert", 0x2, kLogSeverityAssert},
        {"memory fault", 0x8011, kLogSeverityError},
        {"plain log", 0x4, kLogSeverityLog},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogSeverityFromMode(c.mode), c.expected) << c.name;
}
