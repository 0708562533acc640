#pragma once

// The engine comes up in two halves: what needs no graphics device (classes, messages, the global
// managers of the start-up data), then, once the player has a window, the device and what
// depends on it. The clean-up undoes both at quit.
#include "Runtime/Foundation/Strings/EngineString.h"

// The engine version the player reports at graphics start-up.
extern const char* const kEngineVersionText;
// The main data file's name, relative to the data folder.
extern const char* const kMainDataFileName;

// The data folder beside an executable: "<executable without extension>_Data" when it holds
// mainData, else "Data" in the executable's folder when that holds mainData, else empty.
EngineString FindPlayerDataFolderFor(const char* executablePath);
// When no data folder was found: the reason an entry named mainData in one of those folders is
// no main data file (a folder, a named pipe, a broken link), or empty when there is none.
EngineString DescribeUnusableMainData(const char* executablePath);
// The same for this process's executable.
EngineString FindPlayerDataFolder();
// FindPlayerDataFolder computed on first request and kept.
EngineString PlayerDataFolderPath();
// The managed runtime's native folder: "<data>/Mono/x86_64" or "<data>/Mono/x86" when that folder
// exists, else "<data>/Mono".
EngineString PlayerMonoNativeFolder();
EngineString PlayerMonoNativeFolderFor(const char* dataFolder);

// Checks for the data folder's mainData, makes the persistent object manager, points the file
// layer at the data folder, initialises the engine and reads the global managers. Answers false
// (with a console line) on any failure; the caller decides how the process ends.
bool PlayerInitEngineNoGraphics(const char* dataFolder);
// The graphics half and the managers that need it; batchMode goes to the device choice.
bool PlayerInitEngineGraphics(bool batchMode);

// Class callbacks and registry, message handler, manager table, screen manager, the display list
// and the classes' initialisation, in that order (each step relies on the earlier ones).
bool InitializeEngine();
// The player's display inventory, run by InitializeEngine right after the screen manager exists;
// an empty cell (tests, tools) skips it.
typedef void (*EnumerateDisplaysFunction)();
void SetEnumerateDisplaysCell(EnumerateDisplaysFunction function);
// Once only: a second call answers true without doing anything.
bool InitializeEngineGraphics(bool batchMode);
bool IsEngineGraphicsInitialized();

// Maps the built-in resource paths of the persistent object manager into the data folder.
void RegisterBuiltinResourceFiles(const char* dataFolder);

// Steps of the graphics half that belong to subsystems built elsewhere. Empty cells are skipped;
// the default device creation makes the null device in batch mode and fails otherwise until the
// back ends register.
struct EngineGraphicsHooks
{
    bool (*createGfxDevice)(bool batchMode) = nullptr;
    // Answers an empty text when the device meets the minimum requirements, else the reason.
    EngineString (*checkGpuSupport)() = nullptr;
    void (*sendHardwareStatistics)() = nullptr;
    // Answers an empty text or the failure.
    EngineString (*loadGraphicsManagers)(const char* pathName) = nullptr;
    // Run by InitializeEngineGraphics right after the built-in resource table is registered, in
    // this order.
    void (*loadDefaultResources)() = nullptr;
    void (*loadBuiltinShaders)() = nullptr;
    // The last step of PlayerInitEngineGraphics.
    void (*loadDefaultFont)() = nullptr;
    // Run by the clean-up once every object is gone, before the classes are cleaned up.
    void (*cleanupShaderSystem)() = nullptr;
};
EngineGraphicsHooks& GetEngineGraphicsHooks();

// Waits for the device, destroys every object and the managers of slots 21 down to 1, cleans up
// the message tables, the classes, the job scheduler and the screen manager, and frees the log
// listeners.
void CleanupEngine();
void CleanupAllObjects();
// The quit's last engine step: the persistent object manager goes (whether or not the engine was
// cleaned up before).
void CleanupPlayerPersistentManager();

// -1 without player settings; 0 (gamma) when the device cannot read and write sRGB; else the
// project's colour space (1 linear).
int CurrentColorSpace();
