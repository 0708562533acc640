// The procedural tests run with the runtime started: the main thread is recorded (waits run the
// update only there) and the memory system routes the Procedural label.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <gtest/gtest.h>

namespace
{
class RuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { InitializeRuntime(); }
};

::testing::Environment* const gRuntimeEnvironment = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
} // namespace
