// PlayerTests run with the runtime started and the built-in type conversions registered, as the
// player reads its settings.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <gtest/gtest.h>

namespace
{
class PlayerRuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};

::testing::Environment* const gPlayerEnvironment = ::testing::AddGlobalTestEnvironment(new PlayerRuntimeEnvironment);
} // namespace
