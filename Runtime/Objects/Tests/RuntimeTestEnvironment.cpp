// ObjectsTests run with the runtime started (main thread recorded and attached, allocators by
// label). Each test builds and tears down its own object registry.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <gtest/gtest.h>

namespace
{
class ObjectsRuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { InitializeRuntime(); }
};

::testing::Environment* const gObjectsRuntimeEnvironment =
    ::testing::AddGlobalTestEnvironment(new ObjectsRuntimeEnvironment);
} // namespace
