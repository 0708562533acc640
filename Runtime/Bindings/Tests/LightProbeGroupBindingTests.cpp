// Light probe groups through scripts: positions always read as a new empty list, whatever was
// set (null, a large list) and whether or not the group is still there.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

TEST(LightProbeGroupBindings, PositionsReadEmptyWhateverWasSetAndAfterDestruction)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject =
        Morvo::GameObject::CreateWithComponents("Probes", "Transform", "LightProbeGroup", nullptr);
    ASSERT_NE(gameObject, nullptr);
    Object* group = gameObject->FindComponentByClassID(ClassID::LightProbeGroup);
    ASSERT_NE(group, nullptr);
    void* self[] = {WrapperForObject(group)};
    EXPECT_EQ(RunCheckWith("LightProbeGroupChecks", "Positions", self, 1), "0,0,0,0,False|0");
    DestroyObjectImmediate(gameObject);
}
