/*
 * Brings the engine up in two stages and takes it down again. PlayerInitEngineNoGraphics checks
 * the data folder, creates the persistent object manager, registers the classes and loads the
 * global managers. PlayerInitEngineGraphics then creates the graphics device, completes the class
 * set-up and runs the optional hooks, relying on the first stage. A stage that fails returns false
 * and writes the cause to the console. CleanupEngine destroys the objects before the services they
 * depend on, while the persistent object manager has a clean-up call of its own.
 */
#include "Runtime/Player/EngineInitialization.h"

#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ManagerLoading.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>

const char* const kEngineVersionText = "4.5.5f1 (7684ad0c5a44)";
const char* const kMainDataFileName = "mainData";

namespace
{
// Set near the end of InitializeEngineGraphics and cleared by CleanupEngine, it makes repeated
// initialisation a no-op in between.
bool gEngineGraphicsInitialized = false;
// Set once PlayerInitEngineNoGraphics made the persistent object manager.
bool gHasPersistentManager = false;

// Plain system checks: the working directory is not set yet when the data folder is looked for.
bool IsRegularFile(const std::string& path)
{
    // stat follows links, so a link to a regular file passes too.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}


bool CreateDefaultGfxDevice(bool batchMode)
{
    GfxDeviceCreationContext context;
    context.batchMode = batchMode;
    return CreateGfxDevice(context);
}

// Collects the instance IDs first and destroys afterwards, so the list being walked does not
// change while objects disappear.
template <typename Predicate>
void DestroyObjectsWhere(int classID, Predicate predicate, bool fullDestruction)
{
    dynamic_array<std::int32_t> ids(kMemBaseObject);
    Object::FindAllDerivedObjects(classID, &ids, true);
    for (std::int32_t id : ids)
    {
        Object* object = FindObjectByInstanceID(id);
        // Destroying an earlier object may have taken this one with it, which is why each ID is
        // looked up again instead of keeping pointers.
        if (object == nullptr || !predicate(*object))
            continue;
        if (fullDestruction)
            DestroyObjectImmediate(object, true);
        else
            DeleteObject(object);
    }
}

bool IsGameManager(const Object& object)
{
    return IsDerivedFrom(object.GetClassID(), ClassID::GameManager);
}

bool IsDontSave(const Object& object)
{
    return (object.GetHideFlags() & kHideFlagDontSave) != 0;
}
// Gives an empty string when the file can be read, otherwise the message for the user.
EngineString CheckMainDataReadable(const std::string& dataFolder)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    // The lock covers both the path lookup and the stream request. The stream pointer is only
    // compared with null and does not outlive the lock.
    manager.Lock();
    const bool readable = manager.GetStream(manager.PathNameToIndex(kMainDataFileName, true)) != nullptr;
    manager.Unlock();
    if (readable)
        return EngineString();
    // Data files are read only from inside the data folder: a link that leads out of it (an install
    // that shares its files through links) is refused whole, and calling it damaged would send the
    // user after the wrong cause.
    std::error_code error;
    // Both paths are resolved through their links before they are compared, so a data folder that
    // is itself reached through a link does not count as outside.
    const std::string target =
        std::filesystem::weakly_canonical(std::filesystem::path(dataFolder) / kMainDataFileName, error).string();
    // The closing slash makes the prefix test stop at a folder boundary. Without it
    // "/games/A_Data2/mainData" would count as inside "/games/A_Data".
    const std::string folder = std::filesystem::weakly_canonical(dataFolder, error).string() + "/";
    if (!error && target.compare(0, folder.size(), folder) != 0)
        return FormatString("The main data file 'mainData' is a link to '%s', outside the data folder: the player "
                            "reads data files only from inside the data folder",
                            target.c_str());
    return EngineString("The main data file 'mainData' is damaged: it cannot be read as a data file of this player");
}
} // namespace

namespace
{
// The folders that may be the data folder, in the order they are tried.
std::vector<std::string> CandidateDataFolders(const char* executablePath)
{
    if (executablePath == nullptr || executablePath[0] == '\0')
        return {};
    // For "/opt/game/Run.x86_64" the candidates are "/opt/game/Run_Data" and then
    // "/opt/game/Data". An executable path without a slash gives a plain "Data", relative to the
    // working directory.
    const std::string named = std::string(StripPathExtension(executablePath).c_str()) + "_Data";
    std::string folder = executablePath;
    const std::size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    return {named, folder + "Data"};
}

const char* KindOfNonRegularFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    // Callers have already ruled out a regular file, so this covers the kinds not named above.
    return "not a regular file";
}
} // namespace

EngineString FindPlayerDataFolderFor(const char* executablePath)
{
    // The first candidate with a regular mainData wins, so the folder named after the executable
    // comes before the shared "Data" name.
    for (const std::string& folder : CandidateDataFolders(executablePath))
        if (IsRegularFile(folder + "/" + kMainDataFileName))
            return EngineString(folder.c_str());
    return EngineString();
}

EngineString DescribeUnusableMainData(const char* executablePath)
{
    // Only the entry's kind is looked at: opening a named pipe would wait for a writer.
    for (const std::string& folder : CandidateDataFolders(executablePath))
    {
        const std::string path = folder + "/" + kMainDataFileName;
        struct stat info;
        // stat looks at the target of a link and lstat at the link itself. When stat fails but
        // lstat succeeds, an entry exists whose target cannot be reached; when both fail, there is
        // no usable entry to describe and the next candidate is tried.
        if (::stat(path.c_str(), &info) == 0)
        {
            if (!S_ISREG(info.st_mode))
                return FormatString("The main data file '%s' is %s: it must be a regular file", path.c_str(),
                                    KindOfNonRegularFile(info.st_mode));
        }
        else if (::lstat(path.c_str(), &info) == 0)
            return FormatString("The main data file '%s' is a link to nothing that can be read", path.c_str());
    }
    return EngineString();
}

EngineString FindPlayerDataFolder()
{
    return FindPlayerDataFolderFor(GetExecutablePath().c_str());
}

EngineString PlayerDataFolderPath()
{
    // The search runs once, on the first call, and its result is kept for the process. An empty
    // result is kept too, so a folder that appears later is not noticed.
    static const EngineString path = FindPlayerDataFolder();
    return path;
}

EngineString PlayerMonoNativeFolderFor(const char* dataFolder)
{
    const std::string mono = std::string(dataFolder != nullptr ? dataFolder : "") + "/Mono";
    // The 64-bit folder is preferred when both exist. When neither does, the plain "Mono" folder
    // is returned without a check that it exists.
    for (const char* architecture : {"/x86_64", "/x86"})
    {
        if (IsFolder(mono + architecture))
            return EngineString((mono + architecture).c_str());
    }
    return EngineString(mono.c_str());
}

EngineString PlayerMonoNativeFolder()
{
    return PlayerMonoNativeFolderFor(PlayerDataFolderPath().c_str());
}

int CurrentColorSpace()
{
    const PlayerSettings* settings = PlayerSettings::Get();
    // -1 means that the settings are not loaded yet, as opposed to 0, which is a real colour space
    // value.
    if (settings == nullptr)
        return -1;
    // Without sRGB read and write support the stored setting is overruled and the answer is 0.
    if (!gGraphicsCaps.hasSRGBReadWrite)
        return 0;
    return settings->m_ActiveColorSpace;
}

EngineGraphicsHooks& GetEngineGraphicsHooks()
{
    // Built on first use and returned by reference, so hooks have to be filled in before the
    // start-up step that reads them.
    static EngineGraphicsHooks hooks;
    return hooks;
}

void RegisterBuiltinResourceFiles(const char* dataFolder)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    // Builds a std::string from the folder, so dataFolder must not be null.
    manager.SetPathRemap("library/morvo default resources",
                         std::string(dataFolder) + "/Resources/morvo default resources");
    manager.SetPathRemap("resources/morvo_builtin_extra", "Resources/morvo_builtin_extra");
}

namespace
{
EnumerateDisplaysFunction g_EnumerateDisplays = nullptr;
}

void SetEnumerateDisplaysCell(EnumerateDisplaysFunction function)
{
    // Takes effect only when set before InitializeEngine, which calls it once, right after the
    // screen manager is made. Null skips the call.
    g_EnumerateDisplays = function;
}

bool InitializeEngine()
{
    // The calling thread becomes the main thread for the engine, so start-up has to run on the
    // thread that will stay the main one.
    RecordCurrentThreadAsMainThread();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    CreateIMGUI();
    InitializeMessageHandler();
    InitializeManagerContextClassIDs();
    CreateScreenManager();
    if (g_EnumerateDisplays != nullptr)
        g_EnumerateDisplays();
    // Comes last: the classes are registered and the message handler, the manager slots' class IDs
    // and the screen manager are set up by now.
    InitializeAllClasses();
    return true;
}

bool PlayerInitEngineNoGraphics(const char* dataFolder)
{
    const std::string folder = dataFolder != nullptr ? dataFolder : "";
    // Checked before anything is created, so a wrong folder leaves no manager behind to clean up.
    if (folder.empty() || !IsRegularFile(folder + "/" + kMainDataFileName))
    {
        PrintConsole("No mainData file was found, quitting player!\n");
        return false;
    }
    CreatePersistentObjectManager();
    // Tells CleanupAllObjects that it may ask the persistent object manager to let go of the
    // managers.
    gHasPersistentManager = true;
    // The main data file is passed on by its bare name further down, so the working directory and
    // the data folder have to be set first.
    SetWorkingDirectory(folder.c_str());
    GetPersistentObjectManager().SetDataFolder(folder);
    RegisterBuiltinResourceFiles(folder.c_str());
    if (!InitializeEngine())
    {
        PrintConsole("PlayerInitEngineNoGraphics: InitializeEngine failed\n");
        return false;
    }
    // A start-up data file that does not read as a serialized file is damaged, not an empty game.
    EngineString error = CheckMainDataReadable(folder);
    // The managers are loaded only from a file that proved readable, so a damaged file keeps its
    // own message.
    if (error.empty())
        error = PlayerLoadGlobalManagers(kMainDataFileName);
    if (!error.empty())
    {
        AppendPlayerError("%s", error.c_str());
        PrintConsole("PlayerInitEngineNoGraphics settings: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool IsEngineGraphicsInitialized()
{
    return gEngineGraphicsInitialized;
}

bool InitializeEngineGraphics(bool batchMode)
{
    if (gEngineGraphicsInitialized)
        return true;
    PrintConsole("Initialize engine version: %s\n", kEngineVersionText);
    const EngineGraphicsHooks& hooks = GetEngineGraphicsHooks();
    // A hook replaces the default device creation completely; there is no fallback when it fails.
    const bool created = hooks.createGfxDevice != nullptr ? hooks.createGfxDevice(batchMode)
                                                          : CreateDefaultGfxDevice(batchMode);
    if (!created)
        return false;
    // A scheduler that exists already is kept. CleanupEngine destroys it whichever way it was
    // made.
    if (GetJobScheduler() == nullptr)
        CreateJobScheduler();
    CreateGlobalProperties();
    PostInitializeAllClasses();
    BuildMessageHandlerTable();
    // The engine's own resources become reachable by name; the built-in shaders load from them
    // (from the engine resource file of the data folder) before anything can draw or fail.
    RegisterBuiltinResources();
    if (hooks.loadDefaultResources != nullptr)
        hooks.loadDefaultResources();
    if (hooks.loadBuiltinShaders != nullptr)
        hooks.loadBuiltinShaders();
    // Set before the callbacks run, so a callback that asks sees the graphics as initialised, and
    // one that calls InitializeEngineGraphics returns at once.
    gEngineGraphicsInitialized = true;
    GetGlobalCallbacks()[kAfterGraphicsInitializedCallbacks].Invoke();
    return true;
}

bool PlayerInitEngineGraphics(bool batchMode)
{
    if (!InitializeEngineGraphics(batchMode))
    {
        AppendPlayerError("InitializeEngineGraphics failed");
        PrintConsole("PlayerInitEngineGraphics: InitializeEngineGraphics failed\n");
        return false;
    }
    const EngineGraphicsHooks& hooks = GetEngineGraphicsHooks();
    if (hooks.checkGpuSupport != nullptr)
    {
        // An empty reason means that the GPU is supported. After a refusal the graphics remain
        // marked as initialised, so another call skips the device creation and repeats the steps
        // from here.
        const EngineString reason = hooks.checkGpuSupport();
        if (!reason.empty())
        {
            AppendPlayerError("%s", reason.c_str());
            PrintConsole("PlayerInitEngineGraphics: GPU not supported; %s\n", reason.c_str());
            return false;
        }
    }
    if (hooks.sendHardwareStatistics != nullptr)
        hooks.sendHardwareStatistics();
    if (hooks.loadGraphicsManagers != nullptr)
    {
        const EngineString error = hooks.loadGraphicsManagers(kMainDataFileName);
        if (!error.empty())
        {
            PrintConsole("PlayerInitEngineGraphics: %s\n", error.c_str());
            return false;
        }
    }
    if (hooks.loadDefaultFont != nullptr)
        hooks.loadDefaultFont();
    return true;
}

void CleanupAllObjects()
{
    // Scene objects made at run time go first, through their full destruction; the ones kept
    // across scenes (don't-save) after the others.
    DestroyObjectsWhere(
        ClassID::GameObject, [](const Object& object) { return !object.IsPersistent() && !IsDontSave(object); },
        true);
    // The first pass has removed the other run-time scene objects, so this one takes the
    // don't-save ones that remain. Persistent objects are left for the passes below.
    DestroyObjectsWhere(
        ClassID::GameObject, [](const Object& object) { return !object.IsPersistent(); }, true);
    // From here on objects are deleted directly. Persistent ones are included, but game managers
    // are spared so that their slots can be emptied in order.
    DestroyObjectsWhere(
        ClassID::Object, [](const Object& object) { return !IsGameManager(object) && !IsDontSave(object); },
        false);
    DestroyObjectsWhere(
        ClassID::Object, [](const Object& object) { return !IsGameManager(object); }, false);
    // The player settings (slot 0) stay until the very end of the process.
    for (int slot = kManagerSlotCount - 1; slot >= 1; --slot)
    {
        Object* manager = GetManagerFromContext(slot);
        if (manager == nullptr)
            continue;
        if (gHasPersistentManager)
            GetPersistentObjectManager().MakeObjectUnpersistent(manager->GetInstanceID(), 0);
        // The slot is emptied before the deletion, so code that runs during it gets null from
        // GetManagerFromContext and not a manager that is half destroyed.
        SetManagerInContext(slot, nullptr);
        DeleteObject(manager);
    }
    // Spares nothing: it takes the player settings, which the loop skipped, and managers that sat
    // in no slot. The settings slot is cleared afterwards because its pointer would otherwise
    // outlive the object.
    DestroyObjectsWhere(ClassID::Object, [](const Object&) { return true; }, false);
    SetManagerInContext(kPlayerSettingsSlot, nullptr);
}

void CleanupPlayerPersistentManager()
{
    DestroyPersistentObjectManager();
    // A later CleanupAllObjects then skips the calls into the manager that is gone.
    gHasPersistentManager = false;
}

void CleanupEngine()
{
    // Runs before the objects are destroyed. The device is asked for only if it was created, since
    // start-up can stop before that point.
    if (IsGfxDeviceCreated())
        GetGfxDevice().FinishRendering();
    CleanupAllObjects();
    // After the objects: destroyed behaviours forget their control IDs in the manager, and the
    // windows still let go of their managed handles while the runtime runs.
    DestroyIMGUI();
    // The hook is optional and runs once the objects are gone.
    if (GetEngineGraphicsHooks().cleanupShaderSystem != nullptr)
        GetEngineGraphicsHooks().cleanupShaderSystem();
    CleanupMessageHandler();
    // Destroying objects searches by class and tests class ancestry, so the class data has to
    // outlast CleanupAllObjects.
    CleanupAllClasses();
    DestroyGlobalProperties();
    DestroyJobScheduler();
    ReleaseScreenManager();
    CleanupLogListeners();
    // Lets a later InitializeEngineGraphics run in full again instead of returning early.
    gEngineGraphicsInitialized = false;
}
