#pragma once

// The player's whole life: start-up in a fixed order, the message loop until the player quits and
// the shut-down in the reverse order. Fatal start-up failures end the process with exit code 1
// through the fatal-error report, after printing the accumulated player error text.
#include "Runtime/Foundation/Strings/EngineString.h"

// The entry point's arguments, unchanged. Answers the exit code (0 after an orderly quit).
int PlayerMain(int argumentCount, char** arguments);

// Once per process: the runtime's registrations, the main thread and the runtime initialisation
// callbacks; the final clean-up is registered to run at process exit as well.
void PlayerInitializeRuntime();

// "There should be '<executable name without extension>_Data'\r\nfolder next to the executable".
EngineString MissingDataFolderText(const char* executablePath);
// The log path before the MORVO_LOG_FILE substitution: empty with -nolog, else the value of
// -logfile, else <data folder>/output_log.txt.
EngineString ChoosePlayerLogPath(const char* dataFolder);

// The windowed start-up's steps that belong to layers built elsewhere; empty cells are skipped
// (the configuration dialog then answers "go on").
struct SDL_Window;
struct WindowedStartupHooks
{
    // False: the user chose to quit (no level, no loop).
    bool (*showConfigurationDialog)() = nullptr;
    void (*initInput)(SDL_Window* window) = nullptr;
    void (*setInputFullscreen)(SDL_Window* window, bool fullscreen) = nullptr;
};
WindowedStartupHooks& GetWindowedStartupHooks();

// Applies the quality level, then switches at once to the stored screen size and mode (else the
// player settings' defaults; the desktop's size in fullscreen with defaultIsNativeResolution when
// no size is stored) and shows the cursor. A switch that cannot be made ends the process.
bool PlayerSwitchToStartupResolution();

// The product and version the crash handler reports.
extern const char kPlayerCrashApplicationName[];
extern const char kPlayerCrashInformation[];
