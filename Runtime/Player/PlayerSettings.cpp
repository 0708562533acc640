/*
 * Implements the settings manager: it limits loaded values to their valid ranges, decides whether
 * a screen size may be offered, and passes the default cursor on through the installed hooks. The
 * cursor is applied from AwakeAfterLoad when a graphics device already exists, and from
 * PostInitializeClass otherwise, so the hooks must be set before either runs.
 */
#include "Runtime/Player/PlayerSettings.h"

#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>

const float kAspectRatioValues[AspectRatios::kCount] = {0.0f, 4.0f / 3.0f, 1.25f, 1.6f, 16.0f / 9.0f};

namespace
{
PlayerSettingsHooks g_Hooks;
}

void SetPlayerSettingsHooks(const PlayerSettingsHooks& hooks)
{
    g_Hooks = hooks;
}

std::int32_t RemapTargetResolution(std::int32_t value)
{
    // The results 6 and 0 map to themselves, so repeating this on each transfer changes nothing
    // further.
    if (value == 1)
        return 6;
    if (value == 2)
        return 0;
    return value;
}

PlayerSettings::PlayerSettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), iPhoneBundleIdentifier("com.Company.ProductName")
{
}

PlayerSettings::~PlayerSettings() = default;

PlayerSettings* PlayerSettings::Get()
{
    return static_cast<PlayerSettings*>(GetManagerFromContext(kPlayerSettingsSlot));
}

void PlayerSettings::CheckConsistency()
{
    // Out-of-range values move to the nearest valid one: a stored 5 becomes 2, and -1 becomes 0.
    m_RenderingPath = m_RenderingPath < 0 ? 0 : (m_RenderingPath > 2 ? 2 : m_RenderingPath);
    m_ActiveColorSpace = m_ActiveColorSpace < 0 ? 0 : (m_ActiveColorSpace > 1 ? 1 : m_ActiveColorSpace);
}

bool PlayerSettings::IsSupportedAspectRatio(int width, int height) const
{
    bool matched = false;
    for (int index = AspectRatios::k4by3; index <= AspectRatios::k16by9; ++index)
    {
        // An empty size matches no ratio, which avoids the division and leaves the answer to the
        // "Others" flag.
        if (width == 0 || height == 0)
            continue;
        const float ratio = static_cast<float>(width) / static_cast<float>(height);
        const float difference = ratio - kAspectRatioValues[index];
        if (std::fabs(static_cast<double>(difference)) < 0.05)
        {
            // A cleared flag does not end the search, because the ranges of 4:3 and 5:4 overlap:
            // 1290 x 1000 gives 1.29, within 0.05 of both 1.333 and 1.25, and either flag admits
            // it.
            if (m_SupportedAspectRatios.flags[index])
                return true;
            matched = true;
        }
    }
    // A size near a known ratio follows that ratio's flags only; any other size follows "Others".
    return matched ? false : m_SupportedAspectRatios.flags[AspectRatios::kOthers];
}

void PlayerSettings::ApplyDefaultCursor()
{
    // Tested before the lookup, so no texture is loaded when nothing can take it.
    if (g_Hooks.setDefaultCursor == nullptr)
        return;
    // May load the texture; a reference to nothing gives null and so the system arrow.
    Object* texture = InstanceIDToObject(defaultCursor.GetInstanceID());
    g_Hooks.setDefaultCursor(texture, cursorHotspot);
}

void PlayerSettings::AwakeAfterLoad(int awakeMode)
{
    GlobalGameManager::AwakeAfterLoad(awakeMode);
    if ((awakeMode == 1 || awakeMode == 2) && g_Hooks.isGfxDeviceCreated != nullptr && g_Hooks.isGfxDeviceCreated())
        ApplyDefaultCursor();
}

void PlayerSettings::InitializeClass()
{
    // Data stored under the first field name is read into the field that Transfer names by the
    // second.
    RegisterRenamedField("PlayerSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb");
    RegisterRenamedField("PlayerSettings", "defaultWebScreenHeight", "defaultScreenHeightWeb");
}

void PlayerSettings::PostInitializeClass()
{
    if (PlayerSettings* settings = Get())
        settings->ApplyDefaultCursor();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(PlayerSettings)
