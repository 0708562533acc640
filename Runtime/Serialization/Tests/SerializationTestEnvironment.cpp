// SerializationTests run with the runtime started and the built-in type conversions registered.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <gtest/gtest.h>

namespace
{
class SerializationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};

::testing::Environment* const gSerializationEnvironment =
    ::testing::AddGlobalTestEnvironment(new SerializationEnvironment);
} // namespace
