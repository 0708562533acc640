// Light through scripts: the setters' clamps and refusals, cookies, and the query by kind and layer.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Drives the script-side light checks against native lights and textures, with a recording
// graphics device installed for the length of each test. The Make helpers note the instance ID of
// whatever they create, and Check hands the objects' wrappers to a named script method and returns
// its text for comparison. TearDown destroys what is left by those IDs, so a test must create its
// objects through the helpers.
class LightBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // Looking each ID up again, rather than keeping pointers, skips an object that is already
        // gone. The device is uninstalled only after the loop, so textures are destroyed while it
        // is still set.
        for (int instanceID : m_Made)
            if (Object* object = InstanceIDToObject(instanceID))
                DestroyObjectImmediate(object);
        SetGfxDevice(nullptr);
    }

    Light* MakeLight()
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject("light");
        m_Made.push_back(gameObject->GetInstanceID());
        return static_cast<Light*>(Morvo::AddComponentUnchecked(*gameObject, ClassID::Light, nullptr, nullptr));
    }

    Texture2D* MakeTexture(int width, int height)
    {
        auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1, 0));
        m_Made.push_back(texture->GetInstanceID());
        return texture;
    }

    static std::string Check(const char* method, std::initializer_list<Object*> objects)
    {
        // An object argument is passed as the wrapper itself, not as the address of a variable
        // holding it.
        std::vector<void*> arguments;
        for (Object* object : objects)
            arguments.push_back(WrapperForObject(object));
        return RunCheckWith("LightChecks", method, arguments.data(), static_cast<int>(arguments.size()));
    }

    // A member of the fixture, so it is still alive when TearDown uninstalls it.
    RecordingGfxDevice m_Device;
    std::vector<int> m_Made;
};
} // namespace

TEST_F(LightBindings, SettersClampStoreOrRefuse)
{
    Light* light = MakeLight();
    light->SetType(kLightSpot);
    EXPECT_EQ(Check("Setters", {light}),
              "0,8|0|1,179|20,10|0.5,0.25,1,0.75|"
              "System.ArgumentException: Invalid value for renderMode|"
              "System.ArgumentException: Invalid value for renderMode|0,2|2,0.5,0,9|True|Directional");
    // The text above reports two refused modes; the native getter confirms that the light still
    // ends with a valid one.
    EXPECT_EQ(light->GetRenderMode(), kLightRenderModeNotImportant);
}

TEST_F(LightBindings, CookiesFollowTheLightsKind)
{
    Light* light = MakeLight();
    // One texture is square and the other is twice as wide as it is high.
    EXPECT_EQ(Check("Cookies", {light, MakeTexture(16, 16), MakeTexture(64, 32)}), "True|True|True|True|True");
}

TEST_F(LightBindings, GetLightsByKindAndLayer)
{
    Light* first = MakeLight();
    Light* second = MakeLight();
    EXPECT_EQ(Check("Query", {first, second}), "2,True,True|1,True|0|2|1|System.NullReferenceException: ");
}
