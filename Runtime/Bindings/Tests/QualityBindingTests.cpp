// The render and quality settings through scripts: fog and ambient reaching the device, the sky
// material, quality levels chosen by index and step, the per-level setters' clamps, the device's
// frame queue and the colour space; and nothing at all without the managers.
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"

#include <gtest/gtest.h>

namespace
{
bool QualityTestIdentity(EngineString& company, EngineString& product)
{
    company = "MorvoTests";
    product = "BindingQuality";
    return true;
}

class QualityBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        SetGfxDevice(&m_Device);
        SetPlayerPrefsIdentityQuery(&QualityTestIdentity);
    }
    void TearDown() override
    {
        PlayerPrefsStore::DeleteKey(kGraphicsQualityPreference);
        SetPlayerPrefsIdentityQuery(nullptr);
        for (int slot : {kRenderSettingsSlot, kQualitySettingsSlot, kPlayerSettingsSlot})
            SetManagerInContext(slot, nullptr);
        for (Object* object : m_Made)
            DestroyObjectImmediate(object);
        SetGfxDevice(nullptr);
    }
    template <typename T>
    T* Make(int classID)
    {
        auto* object = static_cast<T*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
        object->Reset();
        m_Made.push_back(object);
        return object;
    }

    ScopedGraphicsCaps m_Caps{GraphicsCapsPreset::kDesktop};
    RecordingGfxDevice m_Device;
    std::vector<Object*> m_Made;
};
} // namespace

TEST_F(QualityBindings, RenderSettingsReachTheDevice)
{
    auto* settings = Make<RenderSettings>(ClassID::RenderSettings);
    SetManagerInContext(kRenderSettingsSlot, settings);
    Object* sky = Make<Object>(ClassID::Material);
    Object* gone = ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault);
    void* arguments[] = {WrapperForObject(sky), WrapperForObject(gone)};
    DestroyObjectImmediate(gone);
    m_Device.ClearCalls();
    EXPECT_EQ(RunCheckWith("QualityChecks", "Render", arguments, 2), "False,Linear|0.5,0.25,0.5,2,40,0.75,2,4|True,True,True");
    // Fog off reaches the device as mode 0 while the stored mode stays.
    EXPECT_EQ(CurrentFogMode(), 0);
    EXPECT_EQ(settings->GetFogMode(), kFogLinear);
    // Every fog and ambient setter hands the ambient colour over at once.
    EXPECT_EQ(m_Device.CountCalls("SetAmbient"), 8);
    EXPECT_EQ(settings->GetSkyboxMaterialReference().GetInstanceID(), 0);
}

TEST_F(QualityBindings, LevelsClampAndSettersStoreTheirForms)
{
    auto* quality = Make<QualitySettings>(ClassID::QualitySettings);
    SetManagerInContext(kQualitySettingsSlot, quality);
    auto* player = Make<PlayerSettings>(ClassID::PlayerSettings);
    player->m_ActiveColorSpace = 1;
    SetManagerInContext(kPlayerSettingsSlot, player);
    m_Caps.caps.hasSRGBReadWrite = false;
    // A negative light count is stored, then the consistency check after the next applying setter
    // brings it to 0.
    const std::string levels = RunCheckOf("QualityChecks", "Levels");
    EXPECT_EQ(levels, "Fastest,Fast,Simple,Good,Beautiful,Fantastic|0,5,5,0|2 1 4 1 2 |1,0,0,True,2.5,2,1,64,TwoBones,"
                      "Enable|10,-1|Linear,Gamma");
    EXPECT_EQ(PlayerPrefsStore::GetInt(kGraphicsQualityPreference, -1), 0);
    m_Caps.caps.hasSRGBReadWrite = true;
    const std::string again = RunCheckOf("QualityChecks", "Levels");
    EXPECT_EQ(again.substr(again.rfind('|')), "|Linear,Linear");
}

TEST_F(QualityBindings, WithoutManagersEverythingReadsZero)
{
    EXPECT_EQ(RunCheckOf("QualityChecks", "NoManagers"), "False,0,True,0,0,0");
}
