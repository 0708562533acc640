// A lens flare through scripts: settings stored as given (also while not registered with the flare
// manager), flare assets that are destroyed, and a destroyed lens flare.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Lighting/Flare.h"
#include "Runtime/Lighting/FlareManager.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <string>

// Passes a lens flare, a flare asset and a null reference to a script check, then uses the same
// lens flare again after its destruction. Between the two checks the native component is read to
// see which flare it still refers to.
TEST(LensFlareBindings, SettingsFlareAssetsAndADestroyedLensFlare)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents("Flaring", "Transform", "LensFlare", nullptr);
    ASSERT_NE(gameObject, nullptr);
    auto* lensFlare = dynamic_cast<LensFlare*>(gameObject->FindComponentByClassID(ClassID::LensFlare));
    ASSERT_NE(lensFlare, nullptr);
    Object* flare = ProduceObject(ClassID::Flare, 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(flare, nullptr);
    void* arguments[] = {WrapperForObject(lensFlare), WrapperForObject(flare), nullptr};
    // Negative numbers and a colour with channels of 2 and -1 come back unchanged, so nothing is
    // clamped on the way in.
    EXPECT_EQ(RunCheckWith("LensFlareChecks", "Settings", arguments, 3), "True|-2,0,2 0.5 -1 1|True,True,True");
    EXPECT_EQ(lensFlare->GetFlare().GetInstanceID(), 0);
    const std::string gone = "System.NullReferenceException: ";
    // The array is reused, but with a count of 1 only the lens flare's wrapper is passed. Each of
    // the three uses raises with an empty message.
    EXPECT_EQ(RunCheckWith("LensFlareChecks", "Destroyed", arguments, 1), gone + "|" + gone + "|" + gone);
    DestroyObjectImmediate(gameObject);
}
