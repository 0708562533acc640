#pragma once

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstdint>

class Texture2D;

// The stored reference type of the default cursor; the texture class itself lives with the
// textures, so only its type name is needed here.
template <>
inline const char* PPtrTypeString<Texture2D>()
{
    return "PPtr<Texture2D>";
}

// The aspect ratios that resolution lists may offer. Stored as five bools named "4:3", "5:4",
// "16:10", "16:9" and "Others"; held as flags indexed 0 "Others", 1 4:3, 2 5:4, 3 16:10, 4 16:9.
struct AspectRatios
{
    enum
    {
        kOthers = 0,
        k4by3 = 1,
        k5by4 = 2,
        k16by10 = 3,
        k16by9 = 4,
        kCount = 5,
    };
    bool flags[kCount] = {true, true, true, true, true};

    static const char* GetTypeString() { return "AspectRatios"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(flags[k4by3], "4:3");
        transfer.Transfer(flags[k5by4], "5:4");
        transfer.Transfer(flags[k16by10], "16:10");
        transfer.Transfer(flags[k16by9], "16:9");
        transfer.Transfer(flags[kOthers], "Others");
        transfer.Align();
    }
};

// The known ratios, as 32-bit floats, by flag index (index 0, "Others", has none).
extern const float kAspectRatioValues[AspectRatios::kCount];

// How the game presents itself: names, first-start screen, window behaviour, rendering defaults,
// logging and single-instance behaviour, the default cursor and the offered aspect ratios. The
// record also carries settings of other target platforms, read and kept but used by no part of
// this player. One instance lives in manager slot 0.
class PlayerSettings : public GlobalGameManager
{
public:
    PlayerSettings(MemoryLabel label, ObjectCreationMode mode);
    ~PlayerSettings() override;

    int GetClassIDVirtual() const override { return ClassID::PlayerSettings; }
    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;

    // The manager in slot 0; null before the global managers exist.
    static PlayerSettings* Get();

    bool IsSupportedAspectRatio(int width, int height) const;
    // Hands the default cursor texture (or null) and its hotspot to the cursor code.
    void ApplyDefaultCursor();

    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Class callbacks: the former field names; the default cursor once the device exists.
    static void InitializeClass();
    static void PostInitializeClass();

    // Carried only (other platforms).
    bool AndroidProfiler = false;
    std::int32_t defaultScreenOrientation = 4;
    std::int32_t targetDevice = 2;
    std::int32_t targetGlesGraphics = 1;
    std::int32_t targetResolution = 0;
    std::int32_t accelerometerFrequency = 60;

    EngineString companyName;
    EngineString productName;
    PPtr<Texture2D> defaultCursor;
    Vector2f cursorHotspot{0.0f, 0.0f};
    std::int32_t defaultScreenWidth = 1024;
    std::int32_t defaultScreenHeight = 768;
    std::int32_t defaultScreenWidthWeb = 960;
    std::int32_t defaultScreenHeightWeb = 600;
    std::int32_t m_RenderingPath = 1;       // 0 vertex lit, 1 forward, 2 deferred lighting
    std::int32_t m_MobileRenderingPath = 1; // carried only
    std::int32_t m_ActiveColorSpace = 0;    // 0 gamma, 1 linear
    bool m_MTRendering = true;              // carried only
    bool m_MobileMTRendering = false;       // carried only
    bool m_UseDX11 = true;
    bool m_Stereoscopic3D = false;

    // Carried only (other platforms).
    std::int32_t iosShowActivityIndicatorOnLoading = -1;
    std::int32_t androidShowActivityIndicatorOnLoading = -1;

    std::int32_t displayResolutionDialog = 1; // 1 shown, 2 shown when asked for, other never

    // Carried only (other platforms).
    bool allowedAutorotateToPortrait = true;
    bool allowedAutorotateToPortraitUpsideDown = true;
    bool allowedAutorotateToLandscapeRight = true;
    bool allowedAutorotateToLandscapeLeft = true;
    bool useOSAutorotation = true;
    bool use32BitDisplayBuffer = true;
    bool use24BitDepthBuffer = true;

    bool defaultIsFullScreen = true;
    bool defaultIsNativeResolution = true;
    bool runInBackground = false;
    bool captureSingleScreen = false;    // carried only
    bool overrideIPodMusic = false;      // carried only
    bool prepareIOSForRecording = false; // carried only
    bool enableHWStatistics = true;      // carried only
    bool usePlayerLog = true;
    bool stripPhysics = false; // carried only
    bool forceSingleInstance = false;
    bool resizableWindow = false;
    bool reservedFlag = false; // read and kept, used by nothing
    bool gpuSkinning = false;

    // Carried only (other platforms).
    bool xboxPIXTextureCapture = false;
    bool xboxEnableAvatar = false;
    bool xboxEnableKinect = false;
    bool xboxEnableKinectAutoTracking = false;
    bool xboxEnableFitness = false;
    bool visibleInBackground = false;
    std::int32_t macFullscreenMode = 2;

    std::int32_t d3d9FullscreenMode = 1; // 1 full-screen window keeping the display mode, else exclusive
    bool d3d11ForceExclusiveMode = false;

    // Carried only (other platforms).
    std::uint32_t xboxSpeechDB = 0;
    bool xboxEnableHeadOrientation = false;
    bool xboxEnableGuest = false;
    std::int32_t videoMemoryForVertexBuffers = 0;

    AspectRatios m_SupportedAspectRatios;

    // Carried only (other platforms).
    EngineString iPhoneBundleIdentifier;
    bool metroEnableIndependentInputSource = false;
    bool metroEnableLowLatencyPresentationAPI = false;

    // Not serialized; stay empty in this player.
    EngineString absoluteURL;
    EngineString srcValue;
};

// What applying the default cursor reaches: whether a graphics device exists, and the cursor code
// that takes the texture (null for the system arrow) and its hotspot. Installed by the graphics and
// cursor code; without them the cursor is left alone.
struct PlayerSettingsHooks
{
    bool (*isGfxDeviceCreated)() = nullptr;
    void (*setDefaultCursor)(Object* texture, Vector2f hotspot) = nullptr;
};
void SetPlayerSettingsHooks(const PlayerSettingsHooks& hooks);

// Stored values 1 and 2 of targetResolution are remapped on every transfer.
std::int32_t RemapTargetResolution(std::int32_t value);

template <typename TransferFunction>
void PlayerSettings::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    transfer.DeclareVersion(3);
    transfer.Transfer(AndroidProfiler, "AndroidProfiler");
    transfer.Align();
    transfer.Transfer(defaultScreenOrientation, "defaultScreenOrientation");
    transfer.Transfer(targetDevice, "targetDevice");
    transfer.Transfer(targetGlesGraphics, "targetGlesGraphics");
    transfer.Transfer(targetResolution, "targetResolution");
    // Every kind, writing and tree building included: old values 1 and 2 no longer exist.
    targetResolution = RemapTargetResolution(targetResolution);
    transfer.Transfer(accelerometerFrequency, "accelerometerFrequency");
    transfer.Align();

    transfer.Transfer(companyName, "companyName");
    transfer.Transfer(productName, "productName");
    transfer.Transfer(defaultCursor, "defaultCursor");
    transfer.Transfer(cursorHotspot, "cursorHotspot");
    transfer.Transfer(defaultScreenWidth, "defaultScreenWidth");
    transfer.Transfer(defaultScreenHeight, "defaultScreenHeight");
    transfer.Transfer(defaultScreenWidthWeb, "defaultScreenWidthWeb");
    transfer.Transfer(defaultScreenHeightWeb, "defaultScreenHeightWeb");
    transfer.Transfer(m_RenderingPath, "m_RenderingPath");
    transfer.Transfer(m_MobileRenderingPath, "m_MobileRenderingPath");
    transfer.Transfer(m_ActiveColorSpace, "m_ActiveColorSpace");
    transfer.Transfer(m_MTRendering, "m_MTRendering");
    transfer.Transfer(m_MobileMTRendering, "m_MobileMTRendering");
    transfer.Transfer(m_UseDX11, "m_UseDX11");
    transfer.Transfer(m_Stereoscopic3D, "m_Stereoscopic3D");
    transfer.Align();

    transfer.Transfer(iosShowActivityIndicatorOnLoading, "iosShowActivityIndicatorOnLoading");
    transfer.Transfer(androidShowActivityIndicatorOnLoading, "androidShowActivityIndicatorOnLoading");
    transfer.Transfer(displayResolutionDialog, "displayResolutionDialog");
    transfer.Transfer(allowedAutorotateToPortrait, "allowedAutorotateToPortrait");
    transfer.Transfer(allowedAutorotateToPortraitUpsideDown, "allowedAutorotateToPortraitUpsideDown");
    transfer.Transfer(allowedAutorotateToLandscapeRight, "allowedAutorotateToLandscapeRight");
    transfer.Transfer(allowedAutorotateToLandscapeLeft, "allowedAutorotateToLandscapeLeft");
    transfer.Transfer(useOSAutorotation, "useOSAutorotation");
    transfer.Transfer(use32BitDisplayBuffer, "use32BitDisplayBuffer");
    transfer.Transfer(use24BitDepthBuffer, "use24BitDepthBuffer");
    transfer.Align();

    transfer.Transfer(defaultIsFullScreen, "defaultIsFullScreen");
    transfer.Transfer(defaultIsNativeResolution, "defaultIsNativeResolution");
    transfer.Transfer(runInBackground, "runInBackground");
    transfer.Transfer(captureSingleScreen, "captureSingleScreen");
    transfer.Transfer(overrideIPodMusic, "Override IPod Music");
    transfer.Transfer(prepareIOSForRecording, "Prepare IOS For Recording");
    transfer.Transfer(enableHWStatistics, "enableHWStatistics");
    transfer.Transfer(usePlayerLog, "usePlayerLog");
    transfer.Transfer(stripPhysics, "stripPhysics");
    transfer.Transfer(forceSingleInstance, "forceSingleInstance");
    transfer.Transfer(resizableWindow, "resizableWindow");
    transfer.Transfer(reservedFlag, "reservedFlag");
    transfer.Transfer(gpuSkinning, "gpuSkinning");
    transfer.Transfer(xboxPIXTextureCapture, "xboxPIXTextureCapture");
    transfer.Transfer(xboxEnableAvatar, "xboxEnableAvatar");
    transfer.Transfer(xboxEnableKinect, "xboxEnableKinect");
    transfer.Transfer(xboxEnableKinectAutoTracking, "xboxEnableKinectAutoTracking");
    transfer.Transfer(xboxEnableFitness, "xboxEnableFitness");
    transfer.Transfer(visibleInBackground, "visibleInBackground");
    transfer.Align();

    transfer.Transfer(macFullscreenMode, "macFullscreenMode");
    transfer.Transfer(d3d9FullscreenMode, "d3d9FullscreenMode");
    transfer.Transfer(d3d11ForceExclusiveMode, "d3d11ForceExclusiveMode");
    transfer.Align();
    transfer.Transfer(xboxSpeechDB, "xboxSpeechDB");
    transfer.Transfer(xboxEnableHeadOrientation, "xboxEnableHeadOrientation");
    transfer.Transfer(xboxEnableGuest, "xboxEnableGuest");
    transfer.Align();
    transfer.Transfer(videoMemoryForVertexBuffers, "videoMemoryForVertexBuffers");
    transfer.Transfer(m_SupportedAspectRatios, "m_SupportedAspectRatios");
    transfer.Transfer(iPhoneBundleIdentifier, "iPhoneBundleIdentifier");
    transfer.Transfer(metroEnableIndependentInputSource, "metroEnableIndependentInputSource");
    transfer.Transfer(metroEnableLowLatencyPresentationAPI, "metroEnableLowLatencyPresentationAPI");
    transfer.Align();
}
