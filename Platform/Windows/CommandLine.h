#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

// The process's command line: switches of the form -name and -name value, matched without regard
// to ASCII letter case. The vector is kept, not copied: it must outlive every query.

struct CommandLineState
{
    int argumentCount = 0;
    const char* const* arguments = nullptr;
    bool batchMode = false;
    bool automated = false;
};

// Device threading modes and forced renderer kinds that the graphics switches choose.
enum GraphicsThreadingMode
{
    kGfxThreadingDirect = 0,       // no render thread
    kGfxThreadingRenderThread = 1, // recording client with a render thread
    kGfxThreadingSingleThreaded = 2,
    kGfxThreadingAutomatic = 3,
};
enum ForcedRendererKind
{
    kForcedRendererNone = -1,
    kForcedRendererOpenGL = 0,
    kForcedRendererD3D9 = 1,
    kForcedRendererD3D11 = 2,
    kForcedRendererGLES20 = 8,
    kForcedRendererGLES30 = 11,
};
struct GraphicsCommandLineChoice
{
    GraphicsThreadingMode threadingMode = kGfxThreadingAutomatic;
    ForcedRendererKind forcedRenderer = kForcedRendererNone;
    bool referenceRasterizer = false;
};
// Reads the -force-gfx-* and -force-<renderer> switches of the current command line; a later
// switch of the renderer list overrides an earlier one.
GraphicsCommandLineChoice ReadGraphicsCommandLineSwitches();

// The Direct3D 11 switches, kept for the device choice: each present -force-feature-level-* switch
// adds its feature level, in the fixed order 9_1, 9_2, 9_3, 10_0, 10_1, 11_0; an empty list lets
// the device take its own default levels.
struct FeatureLevelOptions
{
    static constexpr int kMaxFeatureLevels = 6;
    int featureLevels[kMaxFeatureLevels] = {};
    int featureLevelCount = 0;
    // Cleared by -force-d3d11-no-singlethreaded.
    bool singleThreadedDevice = true;
};
FeatureLevelOptions ReadFeatureLevelOptions();

// The audio kit's switches, kept for the sound-system set-up: -audioprofiler turns its profiler on,
// -audiodebuglevel N sets its debug level (0 without a value).
struct AudioCommandLineOptions
{
    bool profiler = false;
    int debugLevel = 0;
};
AudioCommandLineOptions ReadAudioCommandLine();

// What ParsePlayerCommandLine read for the rest of the player.
struct PlayerCommandLineValues
{
    int requestedScreenWidth = -1;
    int requestedScreenHeight = -1;
    int requestedQualityLevel = -1;
    int d3d9AdapterOrdinal = 0;
    int d3d11AdapterIndex = 0;
    int selectedMonitorIndex = -1;
    bool popupWindow = false;
    GraphicsCommandLineChoice graphics;
    FeatureLevelOptions featureLevels;
    AudioCommandLineOptions audio;
};

void SetupCommandLine(int argumentCount, const char* const* arguments);
const CommandLineState& GetCommandLineState();
bool IsBatchMode();
// Neither -batchmode nor -automated.
bool IsInteractiveRun();

// Some argument (the program name included) equals "-" + name.
bool CommandLineHasOption(const char* name);
// The arguments after the first "-" + name up to the next one that starts with '-'.
dynamic_array<EngineString> CommandLineOptionValues(const char* name);
// The first of those values, or "".
EngineString CommandLineOptionValue(const char* name);


// Sets up the command line from the process's vector and reads the switches the player main acts
// on before the engine starts. False means: stop now, without an error (another instance runs and
// was told).
bool ParsePlayerCommandLine(int argumentCount, const char* const* arguments);
const PlayerCommandLineValues& GetPlayerCommandLineValues();
// The configuration dialog uses the -monitor choice once, then forgets it.
void ResetSelectedMonitorIndex();
