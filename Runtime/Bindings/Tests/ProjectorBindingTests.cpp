// A projector's settings through scripts: stored as given (no clamps), the material reference kept
// unresolved, and a destroyed projector.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Lighting/Projector.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <string>

// The wrapper is made while the projector is alive and handed to both script calls, so the second
// call meets the same managed object once its native side is gone.
TEST(ProjectorBindings, SettingsAreStoredAsGivenAndADestroyedProjectorRaises)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents("Projecting", "Transform", "Projector", nullptr);
    ASSERT_NE(gameObject, nullptr);
    auto* projector = dynamic_cast<Projector*>(gameObject->FindComponentByClassID(ClassID::Projector));
    ASSERT_NE(projector, nullptr);
    void* arguments[] = {WrapperForObject(projector)};
    EXPECT_EQ(RunCheckWith("ProjectorChecks", "Settings", arguments, 1),
              "0.1,100,60,1,False,10,0,True|-1,0,400,-2,True,-3,-1|True,True,True");
    // The layer mask is unsigned here, so the -1 ending the script's second group reads as all 32
    // bits set.
    EXPECT_EQ(projector->GetIgnoreLayers(), 0xFFFFFFFFu);
    EXPECT_EQ(projector->GetMaterial().GetInstanceID(), 0);
    const std::string gone = "System.NullReferenceException: ";
    // Three accesses must each raise with an empty message, hence nothing between the colon and
    // the separator.
    EXPECT_EQ(RunCheckWith("ProjectorChecks", "DestroyedProjector", arguments, 1), gone + "|" + gone + "|" + gone);
    DestroyObjectImmediate(gameObject);
}
