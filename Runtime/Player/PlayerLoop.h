#pragma once

// One frame of the game, the pause state, focus and pause messages, and the quit protocol.
// Main thread only.

// Function cells through which modules take part in the frame. A cell is empty until its module
// fills it at registration; the loop calls only filled cells.
typedef void (*PlayerLoopFunction)();
struct PlayerLoopHooks
{
    PlayerLoopFunction physicsFirstFixedStep = nullptr;
    PlayerLoopFunction animatorFixedUpdate = nullptr;
    PlayerLoopFunction legacyAnimationUpdate = nullptr;
    PlayerLoopFunction physicsSimulate = nullptr;
    PlayerLoopFunction physics2DSimulate = nullptr;
    PlayerLoopFunction animatorFixedUpdateAfterPhysics = nullptr;
    PlayerLoopFunction physicsTimeScaleZero = nullptr;
    PlayerLoopFunction physicsAfterFixedSteps = nullptr;
    PlayerLoopFunction physics2DAfterFixedSteps = nullptr;
    PlayerLoopFunction navigationUpdate = nullptr;
    PlayerLoopFunction animatorUpdate = nullptr;
    PlayerLoopFunction animatorUpdateAfterLegacy = nullptr;
    PlayerLoopFunction physicsInterpolate = nullptr;
    PlayerLoopFunction canvasUpdate = nullptr;
    PlayerLoopFunction canvasPreRender = nullptr;
    PlayerLoopFunction canvasRenderOverlay = nullptr;
};
PlayerLoopHooks& GetPlayerLoopHooks();

// The frame's steps that belong to subsystems the core reaches without naming them (background
// loading, GUI, particles, audio, rendering, the network managers). Each is empty until its
// subsystem installs it; empty steps are skipped.
typedef void (*PlayerLoopSlotFunction)(int managerSlot);
struct PlayerLoopServices
{
    // The procedural materials' per-frame step: first in the frame, after the device-state check.
    PlayerLoopFunction updateProcedural = nullptr;
    PlayerLoopFunction updateWebStreams = nullptr;
    PlayerLoopFunction updatePreloading = nullptr;
    PlayerLoopFunction cullingSceneUpdate = nullptr;
    PlayerLoopFunction releaseTemporaryRenderTextures = nullptr;
    PlayerLoopFunction releaseTextCaches = nullptr;
    PlayerLoopFunction audioFixedUpdate = nullptr;
    PlayerLoopFunction processGUIEvents = nullptr;
    // Called when the build setting usesOnMouseEvents is set.
    PlayerLoopFunction sendMouseEvents = nullptr;
    // The per-frame operation of the network managers in slots 13 and 14.
    PlayerLoopSlotFunction networkManagerUpdate = nullptr;
    PlayerLoopFunction updateParticleSystems = nullptr;
    PlayerLoopFunction audioUpdate = nullptr;
    PlayerLoopFunction updateLegacyParticles = nullptr;
    PlayerLoopFunction syncParticleJobs = nullptr;
    PlayerLoopFunction applyRendererUpdates = nullptr;
    PlayerLoopFunction updateSkinnedMeshes = nullptr;
    PlayerLoopFunction audioPostRender = nullptr;
    // Renders the off-screen and on-screen cameras.
    PlayerLoopFunction renderCameras = nullptr;
    // The GUI repaint and the software cursor, once per eye on a stereoscopic screen.
    PlayerLoopFunction guiRepaint = nullptr;
    PlayerLoopFunction storeScreenshot = nullptr;
    PlayerLoopFunction cullingSceneEndOfFrame = nullptr;
    PlayerLoopFunction shaderFrameStep = nullptr;
    // Advances the font frame counter, after the end-of-frame input reset.
    PlayerLoopFunction advanceFontFrame = nullptr;
    // The shut-down of the quit protocol: audio, the network managers of slots 13 and 14, the
    // background loading thread.
    PlayerLoopFunction audioShutdown = nullptr;
    PlayerLoopSlotFunction networkManagerQuit = nullptr;
    PlayerLoopFunction stopPreloadThread = nullptr;
    PlayerLoopFunction destroyPreloadScheduler = nullptr;
    PlayerLoopFunction shutdownInput = nullptr;
    PlayerLoopFunction cleanupManagedRuntime = nullptr;
    PlayerLoopFunction cleanupHardwareStatistics = nullptr;
    // The last step: the web streams' workers stop, then the download cache goes (its scan thread
    // joined), so nothing of it runs while the process ends.
    PlayerLoopFunction shutdownDownloadCache = nullptr;
    // Pauses (true) or resumes the audio module.
    void (*audioSetPaused)(bool paused) = nullptr;
};
PlayerLoopServices& GetPlayerLoopServices();

// Called twice per frame: after the renderer updates and after the second update list.
typedef void (*PlayerLoopExtraCallback)(void* userData);
struct PlayerLoopCallback
{
    PlayerLoopExtraCallback function = nullptr;
    void* userData = nullptr;
};

// One frame. Answers false only when the frame was skipped because the device could not leave its
// invalid state. A call from inside a frame logs an error and answers true without doing anything.
bool PlayerLoop(bool batchMode, bool performRendering, const PlayerLoopCallback* extraCallback);
// The process-wide frame index, counted once per frame.
int GetPlayerLoopFrameIndex();

// 0 running, 1 pausing (one more frame, then paused), 2 paused (also while quitting).
enum PlayerPauseState
{
    kPlayerRunning = 0,
    kPlayerPausing = 1,
    kPlayerPaused = 2,
};
int GetPlayerPauseState();
void SetPlayerPauseState(int state);
// Sets the state without any of SetPlayerPauseState's effects (the quit protocol).
void SetPlayerPauseStateDirect(int state);

// The player setting runInBackground; false without player settings.
bool RunInBackgroundEnabled();
// Switching it on while the player is pausing or paused resumes it at once.
void SetRunInBackground(bool enabled);

// Resets the input axes on losing focus and sends OnApplicationFocus to every active game object,
// unless the data was built with version "2.6.1f3" or older. No effect without build settings.
void SendApplicationFocus(bool hasFocus);
// After the first level: OnApplicationPause with the paused state, then the focus.
void PlayerSendStartupFocusMessages();

// Sends OnApplicationQuit to every active game object (scripts may cancel unless forced) and, when
// the quit goes on, shuts audio, the network managers, the cursor state and the background
// loading thread down. True without player settings.
bool BroadcastApplicationQuit(bool force);
// The whole quit: pause, broadcast, stop loading and input, clean the engine up when asked, then
// the persistent object manager.
bool PlayerQuit(bool cleanUpEngine, bool force);

// Back to the start state (tests and a new start-up): no recursion, running, first frame presents
// at once, frame index 0.
void ResetPlayerLoopState();
