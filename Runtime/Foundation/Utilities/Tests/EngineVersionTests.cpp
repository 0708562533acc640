/*
 * Pins the version text, so changing the constant fails here.
 */
#include "Runtime/Foundation/Utilities/EngineVersion.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(EngineVersion, IsTheReleaseTheDataFolderExpects)
{
    EXPECT_EQ(std::string_view(morvo::kEngineVersion), "4.5.5f1");
}
