// PlatformTests run with the runtime started, as the player runs the shell.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <gtest/gtest.h>

namespace
{
class PlatformRuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { InitializeRuntime(); }
};

::testing::Environment* const gPlatformEnvironment =
    ::testing::AddGlobalTestEnvironment(new PlatformRuntimeEnvironment);
} // namespace
