/*
 * Runs one frame per PlayerLoop call, and handles pause, focus and quit around it. A frame goes
 * through time and preloading, fixed steps, update phases, rendering and end-of-frame work; the
 * work of other subsystems is reached through the hook and service tables, whose null entries are
 * skipped. gState carries what must last between frames: the pause state, the recursion guard and
 * whether a rendered frame still waits to be presented. Pause changes go through
 * SetPlayerPauseState, which tells scripts, while PlayerQuit sets the state directly and asks
 * scripts before it shuts anything down.
 */
#include "Runtime/Player/PlayerLoop.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/BehaviourUpdateList.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Foundation/Utilities/PackedVersion.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/TimeManager.h"

#include <cmath>

namespace
{
struct PlayerLoopState
{
    int pauseState = kPlayerRunning;
    bool inPlayerLoop = false;
    // Set once a frame is rendered and cleared when it is presented or dropped.
    bool presentPending = false;
    // Makes the next rendered frame appear in its own loop call instead of at the start of the
    // following one; true at start and after a screen change, and used up by one frame.
    bool presentImmediately = true;
    int frameIndex = 0;
    // -1 until decided once per process from the data's build version.
    int focusMessagesAllowed = -1;
};
PlayerLoopState gState;

void Call(PlayerLoopFunction function)
{
    if (function != nullptr)
        function();
}

void DelayedCalls(int modeMask)
{
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->Update(modeMask);
}

// Takes the getter and not the list, so that the getter is called only once the lists exist.
void RunList(BehaviourUpdateList& (*list)())
{
    if (HasBehaviourUpdateLists())
        list().UpdateAll();
}

void CallExtra(const PlayerLoopCallback* callback)
{
    if (callback != nullptr && callback->function != nullptr)
        callback->function(callback->userData);
}

// A missing device counts as valid, so the services guarded by this test still run without
// graphics; only a device that exists and is lost holds them back.
bool DeviceIsValid()
{
    return !IsGfxDeviceCreated() || GetGfxDevice().IsValidState();
}

// The previous frame of a non-threaded device, presented at the start of the next one.
void PresentFrame()
{
    // The screen blit of texture-presenting back ends comes with the screen manager's back buffer.
    if (IsGfxDeviceCreated())
        GetGfxDevice().PresentFrameFromTexture(nullptr);
    gState.presentPending = false;
}

// The GUI and the software cursor go once per eye on a stereoscopic screen.
void RepaintGUI()
{
    const PlayerLoopServices& services = GetPlayerLoopServices();
    const ScreenManager* screen = ScreenManager::Get();
    if (screen == nullptr || !screen->IsStereoscopic() || !IsGfxDeviceCreated())
    {
        Call(services.guiRepaint);
        return;
    }
    // Eye 0 draws into the target that is already current; the target is switched for eye 1 and
    // set back to 0 after the loop, so later drawing starts from the first eye.
    for (int eye = 0; eye < 2; ++eye)
    {
        if (eye == 1)
            GetGfxDevice().SetStereoTarget(1);
        Call(services.guiRepaint);
    }
    GetGfxDevice().SetStereoTarget(0);
}

void RenderFrame(bool presentNow)
{
    const PlayerLoopServices& services = GetPlayerLoopServices();
    // A lost device gets two chances: BeginFrame may bring it back, and if not, HandleInvalidState
    // may. When both fail, the return comes before presentPending is set, so an undrawn frame is
    // not queued for presenting.
    if (IsGfxDeviceCreated() && !GetGfxDevice().IsValidState())
    {
        GetGfxDevice().BeginFrame();
        if (!GetGfxDevice().IsValidState() && !GetGfxDevice().HandleInvalidState())
        {
            LogString("Skipped rendering frame because GfxDevice is in invalid state (device lost)");
            return;
        }
    }
    Call(services.renderCameras);
    Call(GetPlayerLoopHooks().canvasRenderOverlay);
    RepaintGUI();
    gState.presentPending = true;
    if (presentNow)
    {
        if (IsGfxDeviceCreated())
            GetGfxDevice().EndFrame();
        PresentFrame();
    }
}

// Steps 14 to 18: input, timed delayed calls and the fixed-step loop.
void RunFixedSteps(bool playing)
{
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    const PlayerLoopServices& services = GetPlayerLoopServices();
    TimeManager* time = TimeManager::Get();
    if (playing && InputManager::Get() != nullptr)
        InputManager::Get()->ProcessInput();
    DelayedCalls(kRunStartupFrame);
    if (time != nullptr && std::fabs(time->GetTimeScale()) < 1e-6f)
        Call(hooks.physicsTimeScaleZero);
    bool firstStep = true;
    // StepFixedTime is called even when the world is not playing, so the fixed clock still catches
    // up with the frame; only the work of the step is left out.
    while (time != nullptr && time->StepFixedTime())
    {
        if (!playing)
            continue;
        // Runs before the first step of a frame only. A frame that takes three fixed steps calls
        // it once, and one that takes none does not call it.
        if (firstStep)
            Call(hooks.physicsFirstFixedStep);
        firstStep = false;
        Call(services.audioFixedUpdate);
        // Behaviours run before the simulation, so what they change takes part in the same step.
        // The animator gets one call before the simulation and one after both physics engines have
        // moved their bodies.
        RunList(GetFixedUpdateBehaviourList);
        Call(hooks.animatorFixedUpdate);
        Call(hooks.legacyAnimationUpdate);
        Call(hooks.physicsSimulate);
        Call(hooks.physics2DSimulate);
        Call(hooks.animatorFixedUpdateAfterPhysics);
        DelayedCalls(kRunFixedFrameRate);
    }
    // These run once per playing frame, also when no fixed step was due.
    if (playing)
    {
        Call(hooks.physicsAfterFixedSteps);
        Call(hooks.physics2DAfterFixedSteps);
    }
}

// Steps 19 to 27: GUI events, Update, animation, network managers, particles, LateUpdate.
void RunUpdatePhases(bool playing)
{
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    const PlayerLoopServices& services = GetPlayerLoopServices();
    Call(services.processGUIEvents);
    const BuildSettings* build = static_cast<const BuildSettings*>(GetManagerFromContext(kBuildSettingsSlot));
    // Mouse messages are sent only if the build settings say that some are used, which spares
    // other projects the work.
    if (playing && build != nullptr && build->usesOnMouseEvents)
        Call(services.sendMouseEvents);
    Call(hooks.navigationUpdate);
    // The behaviour lists and delayed calls run without a test of playing; the animation and
    // network steps below have one.
    RunList(GetUpdateBehaviourList);
    DelayedCalls(kRunDynamicFrameRate);
    if (playing)
    {
        Call(hooks.animatorUpdate);
        Call(hooks.legacyAnimationUpdate);
        Call(hooks.animatorUpdateAfterLegacy);
        if (services.networkManagerUpdate != nullptr)
        {
            services.networkManagerUpdate(kNetworkManagerSlot);
            services.networkManagerUpdate(kMasterServerInterfaceSlot);
        }
    }
    Call(services.updateParticleSystems);
    RunList(GetLateUpdateBehaviourList);
    // The second run with this mask serves delayed calls that became due during animation,
    // particles or LateUpdate, in the same frame.
    DelayedCalls(kRunDynamicFrameRate);
}

// Steps 28 to 36: audio, renderer updates, rendering, end-of-frame calls and the present.
void RunRenderPhases(bool batchMode, bool performRendering, bool playing, const PlayerLoopCallback* extraCallback)
{
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    const PlayerLoopServices& services = GetPlayerLoopServices();
    Call(services.audioUpdate);
    Call(services.updateLegacyParticles);
    if (playing && performRendering && DeviceIsValid())
        Call(hooks.physicsInterpolate);
    Call(services.syncParticleJobs);
    Call(services.applyRendererUpdates);
    // The caller's callback runs twice in a frame, here and after the second update list, so it
    // must bear being repeated.
    CallExtra(extraCallback);
    if (performRendering && DeviceIsValid())
        Call(services.updateSkinnedMeshes);
    RunList(GetSecondUpdateBehaviourList);
    CallExtra(extraCallback);
    if (performRendering && DeviceIsValid())
        Call(services.audioPostRender);
    Call(hooks.canvasPreRender);
    // Without rendering the phases end here, so end-of-frame delayed calls and the screenshot do
    // not run either.
    if (!performRendering)
        return;
    // RenderFrame is told not to present: the end-of-frame calls and the screenshot come next,
    // while the frame is still open, and EndFrame below closes it.
    if (!batchMode)
        RenderFrame(false);
    DelayedCalls(kEndOfFrame);
    Call(services.storeScreenshot);
    if (!batchMode && IsGfxDeviceCreated())
    {
        GetGfxDevice().EndFrame();
        // At start presentImmediately is true, so the first frame is shown here and presentPending
        // is cleared. The second frame only sets presentPending and is shown by PresentFrame at
        // the start of the third.
        if (gState.presentImmediately)
            PresentFrame();
        gState.presentImmediately = false;
    }
}
} // namespace

PlayerLoopHooks& GetPlayerLoopHooks()
{
    static PlayerLoopHooks hooks;
    return hooks;
}

PlayerLoopServices& GetPlayerLoopServices()
{
    static PlayerLoopServices services;
    return services;
}

int GetPlayerLoopFrameIndex()
{
    return gState.frameIndex;
}

void ResetPlayerLoopState()
{
    gState = PlayerLoopState();
}

bool PlayerLoop(bool batchMode, bool performRendering, const PlayerLoopCallback* extraCallback)
{
    // A script or service that calls back into the loop gets an error and true, and no nested
    // frame runs. Each return below this guard must clear inPlayerLoop, or later calls would all
    // be turned away.
    if (gState.inPlayerLoop)
    {
        ErrorString("PlayerLoop called recursively!");
        return true;
    }
    gState.inPlayerLoop = true;
    if (IsGfxDeviceCreated() && !GetGfxDevice().IsValidState())
    {
        // The image of a lost device is gone, so the waiting frame is dropped. If the device
        // cannot be restored, the call returns false before time, scripts or the frame index move
        // on.
        gState.presentPending = false;
        if (!GetGfxDevice().HandleInvalidState())
        {
            LogString("Skipped frame because GfxDevice is in invalid state (device lost)");
            gState.inPlayerLoop = false;
            return false;
        }
    }
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    const PlayerLoopServices& services = GetPlayerLoopServices();
    Call(services.updateProcedural);
    // Read once, so that all phases of the frame agree even if a script changes the state
    // meanwhile.
    const bool playing = IsWorldPlaying();
    if (IsGfxDeviceCreated())
    {
        if (!batchMode && gState.presentPending)
            PresentFrame();
        GetGfxDevice().ResetFrameStats();
    }
    UpdateFrameTime();
    Call(services.updateWebStreams);
    Call(services.updatePreloading);
    if (performRendering)
        Call(services.cullingSceneUpdate);
    Call(services.releaseTemporaryRenderTextures);
    Call(services.releaseTextCaches);
    Call(hooks.canvasUpdate);

    RunFixedSteps(playing);
    InputManager* input = InputManager::Get();
    // Taken before the GUI events are processed, so that EndOfFrameInput gets the state from
    // before the GUI as well as the current one.
    const bool textFieldInputBeforeGUI = input != nullptr && input->GetTextFieldInput();
    RunUpdatePhases(playing);
    RunRenderPhases(batchMode, performRendering, playing, extraCallback);

    Call(services.cullingSceneEndOfFrame);
    ScreenManager* screen = ScreenManager::Get();
    if (screen != nullptr && screen->UpdatePendingChanges())
    {
        // A frame rendered for the old screen settings must not be shown on the new ones, so it is
        // dropped and the next one is presented in its own loop call.
        gState.presentPending = false;
        gState.presentImmediately = true;
    }
    if (input != nullptr)
        EndOfFrameInput(*input, textFieldInputBeforeGUI);
    else
        InputEventQueue::Get().Clear();
    Call(services.advanceFontFrame);
    ++gState.frameIndex;
    Call(services.shaderFrameStep);
    GetMemorySystem().EndOfFrame(false);
    gState.inPlayerLoop = false;
    return true;
}

int GetPlayerPauseState()
{
    return gState.pauseState;
}

void SetPlayerPauseStateDirect(int state)
{
    gState.pauseState = state;
}

namespace
{
void SendPauseMessage(bool paused)
{
    MessageData data = MessageData::FromBool(paused);
    Morvo::SendMessageToAllActiveGameObjects(kOnApplicationPause, data);
}
} // namespace

// Moves between running, pausing and paused. A repeated state is ignored, and so is pausing once
// paused, since that would be a step back. Without build settings nothing happens, not even a
// change of the stored state.
void SetPlayerPauseState(int state)
{
    if (state == gState.pauseState || (gState.pauseState == kPlayerPaused && state == kPlayerPausing))
        return;
    if (GetManagerFromContext(kBuildSettingsSlot) == nullptr)
        return;
    if (GetPlayerLoopServices().audioSetPaused != nullptr)
        GetPlayerLoopServices().audioSetPaused(state != kPlayerRunning);
    if (TimeManager* time = TimeManager::Get())
        time->RequestShortStep();
    if (state == kPlayerPaused)
    {
        if (ScreenManager* screen = ScreenManager::Get())
        {
            screen->SetCursorInsideWindow(false);
            screen->SetAllowCursorLock(false);
        }
    }
    else if (state == kPlayerRunning)
    {
        if (InputManager* input = InputManager::Get())
            ResetInputAxes(*input);
    }
    // Stored before the message goes out, so a script that asks during the message sees the new
    // state. Pausing sends no message: running to pausing to paused sends a single true, on the
    // last step.
    gState.pauseState = state;
    if (state != kPlayerPausing)
        SendPauseMessage(state == kPlayerPaused);
}

bool RunInBackgroundEnabled()
{
    const PlayerSettings* settings = PlayerSettings::Get();
    return settings != nullptr && settings->runInBackground;
}

void SetRunInBackground(bool enabled)
{
    PlayerSettings* settings = PlayerSettings::Get();
    if (settings == nullptr || settings->runInBackground == enabled)
        return;
    settings->runInBackground = enabled;
    // Turning the setting on while the player is paused or pausing resumes it at once, with the
    // same steps as a change to running. Turning it off only stores the value.
    if (!enabled || gState.pauseState == kPlayerRunning || GetManagerFromContext(kBuildSettingsSlot) == nullptr)
        return;
    if (GetPlayerLoopServices().audioSetPaused != nullptr)
        GetPlayerLoopServices().audioSetPaused(false);
    if (TimeManager* time = TimeManager::Get())
        time->RequestShortStep();
    if (InputManager* input = InputManager::Get())
        ResetInputAxes(*input);
    gState.pauseState = kPlayerRunning;
    SendPauseMessage(false);
}

void SendApplicationFocus(bool hasFocus)
{
    const BuildSettings* build = static_cast<const BuildSettings*>(GetManagerFromContext(kBuildSettingsSlot));
    if (build == nullptr)
        return;
    if (!hasFocus)
    {
        if (InputManager* input = InputManager::Get())
        {
            // The keys held when the focus goes are released with their up edges, which scripts see
            // in the next frame: their key-up messages never come.
            const InputManager::KeyBits held = input->GetHeldKeys();
            ResetInputAxes(*input);
            input->ReleaseKeys(held);
        }
    }
    if (gState.focusMessagesAllowed < 0)
    {
        // The test is strictly greater: data built with 2.6.1f3 itself gets no focus messages,
        // only data from a newer version does. Lost focus has released the held keys by now in
        // either case.
        const bool newer = PackVersionString(build->m_Version.c_str()) > PackVersionString("2.6.1f3");
        gState.focusMessagesAllowed = newer ? 1 : 0;
    }
    if (gState.focusMessagesAllowed == 0)
        return;
    MessageData data = MessageData::FromBool(hasFocus);
    Morvo::SendMessageToAllActiveGameObjects(kOnApplicationFocus, data);
}

void PlayerSendStartupFocusMessages()
{
    SendPauseMessage(gState.pauseState == kPlayerPaused);
    const ScreenManager* screen = ScreenManager::Get();
    // Without a screen manager the player counts as focused.
    SendApplicationFocus(screen != nullptr ? screen->IsFocused() : true);
}

bool BroadcastApplicationQuit(bool force)
{
    // Without player settings the quit is allowed at once: no message is sent and the shutdown
    // steps below are not run.
    if (GetManagerFromContext(kPlayerSettingsSlot) == nullptr)
        return true;
    InputManager* input = InputManager::Get();
    // The flag is raised before the message so that a script can lower it to refuse the quit. A
    // forced quit ignores the answer, and without an input manager there is no way to refuse.
    if (input != nullptr)
        input->SetQuitRequested(true);
    MessageData data;
    Morvo::SendMessageToAllActiveGameObjects(kOnApplicationQuit, data);
    if (!force && input != nullptr && !input->GetQuitRequested())
        return false;
    const PlayerLoopServices& services = GetPlayerLoopServices();
    Call(services.audioShutdown);
    if (services.networkManagerQuit != nullptr)
    {
        services.networkManagerQuit(kNetworkManagerSlot);
        services.networkManagerQuit(kMasterServerInterfaceSlot);
    }
    // Gives the cursor back visible and unlocked, so the player does not leave it hidden or
    // captured.
    if (ScreenManager* screen = ScreenManager::Get())
    {
        screen->SetShowCursor(true);
        screen->SetCursorInsideWindow(false);
        screen->SetLockCursor(false);
        screen->SetAllowCursorLock(false);
    }
    Call(services.stopPreloadThread);
    return true;
}

bool PlayerQuit(bool cleanUpEngine, bool force)
{
    // Set directly, so scripts get the quit message without a pause message first. A refused quit
    // returns to running in the same way, before any shutdown step has run.
    SetPlayerPauseStateDirect(kPlayerPaused);
    if (!BroadcastApplicationQuit(force))
    {
        SetPlayerPauseStateDirect(kPlayerRunning);
        return false;
    }
    const PlayerLoopServices& services = GetPlayerLoopServices();
    // The scheduler goes after BroadcastApplicationQuit has had the preload thread stopped, so no
    // thread should still be using it.
    Call(services.destroyPreloadScheduler);
    Call(services.shutdownInput);
    if (cleanUpEngine)
    {
        // Engine objects are cleaned up while the managed runtime still exists, and the persistent
        // manager goes after both.
        CleanupEngine();
        Call(services.cleanupManagedRuntime);
    }
    CleanupPlayerPersistentManager();
    Call(services.cleanupHardwareStatistics);
    Call(services.shutdownDownloadCache);
    return true;
}
