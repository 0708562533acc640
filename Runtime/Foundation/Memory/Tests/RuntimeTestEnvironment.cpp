// FoundationTests run with the runtime started: the main thread is attached,
// the allocator groups are built and every label routes to its allocator. The
// final clean-up runs at process exit (registered by the runtime start).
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
