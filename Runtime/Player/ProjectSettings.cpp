/*
 * Registers how the three settings managers are sized and created, and lets the preference store
 * ask for the game's company and product names. Only sizes and function pointers are handed over
 * here; no manager is created or looked up until one of those functions is called.
 */
#include "Runtime/Player/ProjectSettings.h"

#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"

namespace
{
// Each instantiation gives one manager class a plain function address for its class entry; the
// label serves both the allocation and the constructor.
template <typename Manager>
Object* ProduceManager(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Manager, label)(label, mode);
}

// The preference store's key is named after the game; without player settings it has none.
bool PlayerSettingsPrefsIdentity(EngineString& companyName, EngineString& productName)
{
    const PlayerSettings* settings = PlayerSettings::Get();
    // On this path both output strings are left untouched.
    if (settings == nullptr)
        return false;
    companyName = settings->companyName;
    productName = settings->productName;
    return true;
}
} // namespace

namespace ProjectSettings
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::PlayerSettings,
                           {static_cast<int>(sizeof(PlayerSettings)), &ProduceManager<PlayerSettings>,
                            &PlayerSettings::InitializeClass, &PlayerSettings::PostInitializeClass, nullptr});
    SetClassImplementation(ClassID::QualitySettings, {static_cast<int>(sizeof(QualitySettings)),
                                                      &ProduceManager<QualitySettings>, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::BuildSettings, {static_cast<int>(sizeof(BuildSettings)),
                                                    &ProduceManager<BuildSettings>, nullptr, nullptr, nullptr});
    SetPlayerPrefsIdentityQuery(&PlayerSettingsPrefsIdentity);
}
} // namespace ProjectSettings
