// SceneObjectsTests run with the runtime started and the built-in type conversions registered.
// Each test builds and tears down its own object registry.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <gtest/gtest.h>

namespace
{
class SceneObjectsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};

::testing::Environment* const gSceneObjectsEnvironment =
    ::testing::AddGlobalTestEnvironment(new SceneObjectsEnvironment);
} // namespace
