// AnimationTests run with the runtime started and the built-in type conversions registered.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <gtest/gtest.h>

namespace
{
class AnimationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};

::testing::Environment* const gAnimationEnvironment = ::testing::AddGlobalTestEnvironment(new AnimationEnvironment);
} // namespace
