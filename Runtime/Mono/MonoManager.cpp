/*
 * Brings the game's script assemblies into the Mono runtime by name, keeps their images in
 * m_Images, and derives the class tables, vtables and common classes from them. The constructor
 * makes the first manager the active one and registers the native library lookups. AwakeAfterLoad
 * then runs ReloadAssembly, which checks the names, cuts objects off from managed code, loads the
 * engine assembly before the game's, and rebuilds the tables. Class, method and script lookups
 * read what that run left behind. Values passed in through the setters must be in place before the
 * step that reads them: construction for the library lookups, the reload for the drain.
 */
#include "Runtime/Mono/MonoManager.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogReloadHook.h"
#include "Runtime/Mono/ManagedAssemblyLoads.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/MissingScriptAssemblies.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Not an owning pointer: the first manager constructed puts itself here and its destructor takes
// itself out. A second manager alive at that moment does not move up.
MonoManager* g_MonoManager = nullptr;
EngineString* g_NativeLibraryFolder = nullptr;
// Kept so that the fallback loader is registered once per process; a later manager finds it
// non-null and skips the registration.
void* g_FallbackRegistration = nullptr;
BackgroundLoadingDrainFunction g_BackgroundLoadingDrain = nullptr;
NativePluginLookupFunction g_NativePluginLookup = nullptr;
constexpr int kEngineImageIndex = 0;
// Slots below this belong to the engine and editor assemblies and follow other rules in
// LoadAssemblies: a filled one is left alone instead of being loaded again.
constexpr int kFirstGameAssembly = 2;
// Set by ReloadAssembly and not cleared again in this code, so after one refused name every later
// reload stops early as well.
bool g_AssemblyNamesRefused = false;

// A plain function handed to the class cache in the constructor. It looks up the active manager at
// each call, so it answers null once that manager is gone. The first argument is ignored.
MonoClass* FindClassThroughManager(const char*, const char* nameSpace, const char* name)
{
    return g_MonoManager != nullptr ? g_MonoManager->FindClass(nameSpace, name) : nullptr;
}

// Relative paths resolve against the engine's working directory (the data folder in the player);
// without one, against the process's current directory.
std::string WorkingDirectoryPath(const char* path)
{
    if (path[0] == '/')
        return path;
    if (!GetWorkingDirectory().empty())
        return ResolvePathAgainstWorkingDirectory(path).c_str();
    // With a current directory of "/opt/game", "Managed/A.dll" becomes "/opt/game/Managed/A.dll".
    // If getcwd fails, the path goes back unchanged and the system call that uses it does the
    // resolving.
    char buffer[4096];
    std::string base = getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
    return base.empty() ? std::string(path) : base + "/" + path;
}

// Only a readable regular file counts: a folder named like an assembly is no assembly.
bool FileExists(const std::string& path)
{
    const std::string resolved = WorkingDirectoryPath(path.c_str());
    struct stat info;
    // stat follows symbolic links, so a link to a regular file passes. The order matters: info is
    // only filled in once stat has returned 0.
    return ::stat(resolved.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(resolved.c_str(), R_OK) == 0;
}

// The runtime's trust callback answers in its own boolean.
int IsPlatformAssemblyCallback(const char* path)
{
    return IsPlatformAssembly(path) ? 1 : 0;
}

// Search state passed through the untyped context pointer of mono_assembly_foreach. The name is
// borrowed and must outlive the walk; image stays null until something matches.
struct AssemblyByName
{
    const char* name;
    MonoImage* image;
};

void MatchAssemblyImageName(void* assembly, void* context)
{
    AssemblyByName* search = static_cast<AssemblyByName*>(context);
    MonoImage* image = MONO(mono_assembly_get_image)(static_cast<MonoAssembly*>(assembly));
    // The walk goes on after a hit, so the null test on search->image is what makes the first
    // match win.
    if (search->image == nullptr && image != nullptr && std::strcmp(MONO(mono_image_get_name)(image), search->name) == 0)
        search->image = image;
}
// The runtime's fallback loader: names that are not absolute paths are looked for in the native
// library folder. A non-null error slot means the runtime wants failures reported.
void* FallbackLoadLibrary(const char* name, int, char** error, void*)
{
    if (name == nullptr || name[0] == '/')
        return nullptr;
    // A name of "libfoo.so" with the folder "/game/Mono" is opened as "/game/Mono/libfoo.so".
    // RTLD_NOW binds every undefined symbol at once, so an unmet dependency fails here and not at
    // the first call into the library.
    const std::string path = std::string(GetManagedNativeLibraryFolder().c_str()) + "/" + name;
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr && error != nullptr)
        ConsolePrintf("Fallback handler could not load library %s\n", path.c_str());
    return handle;
}

void* FallbackLoadSymbol(void* handle, const char* name, char** error, void*)
{
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr && error != nullptr)
        ConsolePrintf("Fallback handler could not load symbol %s\n", name);
    return symbol;
}

void* FallbackCloseLibrary(void* handle, void*)
{
    dlclose(handle);
    return nullptr;
}

// Every object's wrapper is dropped before assemblies load, so none refers to a stale class.
void DropAllManagedWrappers()
{
    // The pointers are gathered into a list first and the wrappers dropped afterwards, so the
    // search is over before any object changes.
    dynamic_array<Object*> objects;
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, false);
    for (Object* object : objects)
    {
        if (object->GetManagedWrapper() != nullptr)
            object->SetManagedWrapper(nullptr);
    }
}
} // namespace

void SetBackgroundLoadingDrain(BackgroundLoadingDrainFunction drain)
{
    g_BackgroundLoadingDrain = drain;
}

// The constructor reads this value once and hands it to the runtime, so a lookup set after the
// manager is made reaches the runtime only if another manager is constructed.
void SetNativePluginLookup(NativePluginLookupFunction lookup)
{
    g_NativePluginLookup = lookup;
}

// A null folder is stored as an empty string. The string object is created at the first call and
// then reassigned, so references from GetManagedNativeLibraryFolder see later changes, except
// those taken before that first call, which stay bound to the empty static.
void SetManagedNativeLibraryFolder(const char* folder)
{
    if (g_NativeLibraryFolder == nullptr)
        g_NativeLibraryFolder = new EngineString();
    *g_NativeLibraryFolder = EngineString(folder != nullptr ? folder : "");
}

const EngineString& GetManagedNativeLibraryFolder()
{
    static const EngineString kNone;
    return g_NativeLibraryFolder != nullptr ? *g_NativeLibraryFolder : kNone;
}

MonoManager* FetchMonoManager()
{
    // The slot's object is accepted only if its class ID is MonoManager's, which is what makes the
    // static_cast valid. Otherwise the active manager answers, for instance while a manager has
    // been constructed but not yet put in its slot.
    Object* manager = GetManagerFromContext(kMonoManagerSlot);
    if (manager != nullptr && manager->GetClassIDVirtual() == ClassID::MonoManager)
        return static_cast<MonoManager*>(manager);
    return g_MonoManager;
}

const CommonManagedClasses* ActiveCommonManagedClasses()
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? &manager->GetCommonClasses() : nullptr;
}

Object* ProduceMonoManager(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(MonoManager, label)(label, mode);
}

namespace MonoBridge
{
void SupplyClassImplementations()
{
    // Each entry pairs the object's size with the function that constructs it, so the two must
    // name the same type. MonoBehaviour alone also supplies a class initializer.
    SetClassImplementation(ClassID::MonoManager,
                           {static_cast<int>(sizeof(MonoManager)), &ProduceMonoManager, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::TextAsset,
                           {static_cast<int>(sizeof(TextAsset)), &ProduceTextAsset, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::MonoScript,
                           {static_cast<int>(sizeof(MonoScript)), &ProduceMonoScript, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::MonoBehaviour, {static_cast<int>(sizeof(MonoBehaviour)), &ProduceMonoBehaviour,
                                                    &InitializeMonoBehaviourClass, nullptr, nullptr});
}
} // namespace MonoBridge

MonoManager::MonoManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_CommonClasses{}, m_ClassCache(&FindClassThroughManager)
{
    // This comes before ResetClassTables below, which touches the process-wide vtable table only
    // when the manager is already the active one.
    if (g_MonoManager == nullptr)
        g_MonoManager = this;
    // The empty second entry holds the editor's place, so that game assemblies start at index 2.
    // SetAssemblyNames replaces the whole list, so its callers have to keep these positions.
    m_AssemblyNames = {EngineString(kEngineAssemblyName), EngineString()};
    // The plugin lookup goes in before the fallback loader, so plugin folders are asked first.
    if (g_NativePluginLookup != nullptr && IsManagedRuntimeLoaded())
        MONO(mono_set_find_plugin_callback)(reinterpret_cast<void*>(g_NativePluginLookup));
    // A manager read from data before the runtime is loaded (tests, tools) has nothing to register.
    if (g_FallbackRegistration == nullptr && IsManagedRuntimeLoaded())
        g_FallbackRegistration = MONO(mono_dl_fallback_register)(reinterpret_cast<void*>(&FallbackLoadLibrary),
                                                                 reinterpret_cast<void*>(&FallbackLoadSymbol),
                                                                 reinterpret_cast<void*>(&FallbackCloseLibrary), nullptr);
    ResetClassTables();
}

MonoManager::MonoManager() : MonoManager(kMemScriptManager, kCreateObjectDefault)
{
}

MonoManager::~MonoManager()
{
    // The process-wide table points into m_ClassVTables, whose storage dies with this object, so
    // it is withdrawn first. It has to happen before g_MonoManager is cleared, because
    // IsActiveManager compares against that pointer.
    if (IsActiveManager())
        SetClassIDVTableTable(nullptr, 0);
    m_MethodCache.Clear();
    if (g_MonoManager == this)
        g_MonoManager = nullptr;
}

bool MonoManager::IsActiveManager() const
{
    return g_MonoManager == this;
}

// The result code of the reload is dropped here. A caller who needs to know about refused names
// asks ScriptAssemblyNamesRefused afterwards.
void MonoManager::AwakeAfterLoad(int)
{
    if (IsManagedRuntimeLoaded())
        ReloadAssembly();
}

void MonoManager::ResetClassTables()
{
    m_ClassIDToClass.clear();
    m_ClassToClassID.clear();
    m_ClassVTables.clear();
    // Only the active manager's tables are the process's.
    if (IsActiveManager())
        SetClassIDVTableTable(nullptr, 0);
    ClearCommonClasses();
}

void MonoManager::ClearCommonClasses()
{
    // With all slots null, code that asks for a common method gets the same answer as when the
    // method does not exist, and InitializeClassLibrary and PostprocessStackTrace then return
    // early.
    std::fill(std::begin(m_CommonClasses.slots), std::end(m_CommonClasses.slots), nullptr);
}

MonoAssembly* LoadAssemblyFromFile(const char* path)
{
    const std::string resolved = WorkingDirectoryPath(path);
    // The stream would throw from its first read of a folder; anything but a regular file is a
    // failed load. A missing file stays quiet: callers skip assemblies a build did not ship.
    std::error_code error;
    // The overload with an error_code does not throw; a failed query shows up in the returned
    // status, so the error value itself is not read.
    const std::filesystem::file_status status_of_path = std::filesystem::status(resolved, error);
    if (!std::filesystem::exists(status_of_path))
        return nullptr;
    if (!std::filesystem::is_regular_file(status_of_path))
    {
        ConsolePrintf("Failed loading assembly %s\n", path);
        return nullptr;
    }
    return LoadCheckedAssemblyFile(path, resolved);
}

// The answer is true on failure. One failed assembly does not stop the loop: its slot stays null,
// an error is logged, and the rest are still tried. Only indexes present in both the selection and
// the name list are visited.
bool MonoManager::LoadAssemblies(const std::vector<bool>& selection)
{
    bool failed = false;
    bool initializeClassLibrary = false;
    const std::size_t count = std::min(selection.size(), m_AssemblyNames.size());
    for (std::size_t index = 0; index < count; ++index)
    {
        if (!selection[index])
        {
            // An unselected slot is emptied if it exists but not created. With a selection of
            // {true, false, false, true} and one image loaded so far, m_Images stays at size 1
            // through indexes 1 and 2, then grows to 4 at index 3 with nulls between, so image
            // indexes keep matching name indexes.
            if (index < m_Images.size())
                m_Images[index] = nullptr;
            continue;
        }
        if (m_Images.size() < index + 1)
            m_Images.resize(index + 1, nullptr);
        if (index < kFirstGameAssembly)
        {
            // This is why ReloadAssembly may select index 0 again in its second pass: the engine
            // image from the first pass is kept and the initializer below is not run twice.
            if (m_Images[index] != nullptr)
                continue;
            initializeClassLibrary = true;
        }
        const std::string path = std::string("Managed/") + m_AssemblyNames[index].c_str();
        m_Images[index] = nullptr;
        MonoAssembly* assembly = LoadAssemblyFromFile(path.c_str());
        m_Images[index] = assembly != nullptr ? MONO(mono_assembly_get_image)(assembly) : nullptr;
        if (assembly == nullptr)
        {
            failed = true;
            ErrorString((std::string("Loading script assembly \"") + path + "\" failed!").c_str());
        }
    }
    // Runs only in a pass that tried to load a slot below kFirstGameAssembly, and after the loop,
    // because FindEngineMethod searches the images the loop stored. An exception from Init is
    // logged but does not count as a failed load.
    if (initializeClassLibrary)
    {
        MonoObject* exception = nullptr;
        MonoMethod* init = FindEngineMethod("ClassLibraryInitializer", "Init");
        if (init != nullptr)
            InvokeManagedMethod(init, nullptr, nullptr, &exception);
        if (exception != nullptr)
            LogManagedException(exception, 0, "");
    }
    return failed;
}

// Works on the text alone and does not touch the file system. An empty name passes, which the
// placeholder in the editor's slot relies on.
bool IsAssemblyNameInsideManagedFolder(const char* name)
{
    if (name == nullptr)
        return false;
    const std::string text(name);
    // Absolute in either separator style, or with a drive letter.
    if (!text.empty() && (text[0] == '/' || text[0] == '\\'))
        return false;
    if (text.size() >= 2 && text[1] == ':')
        return false;
    // Splits at both kinds of slash and compares whole components. "a/../b.dll" yields "a" and
    // then "..", and is refused; "a..b.dll" is a single component and passes. At the last
    // component end equals the text's size, so start moves one past it and the loop ends.
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool ScriptAssemblyNamesRefused()
{
    return g_AssemblyNamesRefused;
}

// The steps depend on their order: names are checked before anything is torn down, objects let go
// of managed code before the images are replaced, and tables are rebuilt only after the game's
// assemblies are in. A failed game assembly still leaves the engine usable and gives 1; a refused
// name or a failed engine gives 2 with empty tables.
int MonoManager::ReloadAssembly()
{
    ConsolePrintf("Begin MonoManager ReloadAssembly\n");
    CallLogReloadHook(GetInstanceID());
    // Every assembly comes from the data folder's Managed folder; names from the data that lead
    // elsewhere mean damaged or hostile data, and then no script code is loaded at all.
    for (const EngineString& name : m_AssemblyNames)
    {
        // The loop carries on after a bad name, so that each one is reported before the reload
        // gives up.
        if (IsAssemblyNameInsideManagedFolder(name.c_str()))
            continue;
        g_AssemblyNamesRefused = true;
        ErrorString((std::string("Script assembly name \"") + name.c_str() +
                     "\" leaves the Managed folder; no script assembly is loaded").c_str());
        AppendPlayerError("Script assembly name \"%s\" leaves the Managed folder", name.c_str());
    }
    if (g_AssemblyNamesRefused)
    {
        ResetClassTables();
        return 2;
    }
    // No object may be read on the loading thread while wrappers drop and classes rebuild.
    if (g_BackgroundLoadingDrain != nullptr)
        g_BackgroundLoadingDrain();
    const auto start = std::chrono::steady_clock::now();
    if (!m_Images.empty())
        ErrorString("Reload Assembly may not be called multiple times in the player");
    DetachAllBehaviours();
    DropAllManagedWrappers();
    ClearCommonClasses();
    m_ClassCache.Clear();
    m_MethodCache.Clear();
    for (std::size_t index = kFirstGameAssembly; index < m_Images.size(); ++index)
        m_Images[index] = nullptr;
    // The engine slots must be null here, or LoadAssemblies would take them as already loaded and
    // skip them.
    for (std::size_t index = 0; index < m_Images.size() && index < kFirstGameAssembly; ++index)
        m_Images[index] = nullptr;
    MONO(mono_security_set_core_clr_platform_callback)(&IsPlatformAssemblyCallback);
    MONO(mono_security_set_mode)(0);
    MONO(mono_verifier_set_mode)(0);
    MONO(mono_morvo_socket_security_enabled_set)(0);

    // The engine goes in alone first, because the game's assemblies are only tried once it is
    // known to work.
    std::vector<bool> engineOnly(2, false);
    engineOnly[0] = true;
    // A stored list without the engine's entry (damaged data) has no engine assembly to load.
    const bool engineListed = !m_AssemblyNames.empty() && !m_AssemblyNames[0].empty();
    if (!engineListed)
        ErrorString("Loading script assembly \"Managed/\" failed! The stored assembly list names no engine assembly.");
    // When no engine entry is listed, the short circuit keeps LoadAssemblies from being called at
    // all.
    const bool engineFailed = !engineListed || LoadAssemblies(engineOnly);
    MONO(mono_gc_collect)(MONO(mono_gc_max_generation)());
    if (engineFailed)
    {
        for (std::size_t index = 0; index < m_Images.size() && index < kFirstGameAssembly; ++index)
            m_Images[index] = nullptr;
        ResetClassTables();
        return 2;
    }
    // Needs the engine image, since FindClass searches m_Images, and so cannot move above the
    // first load pass.
    ReadManagedEngineObjectLayout(FindClass("MorvoEngine", "Object"));

    // A game assembly whose file is absent is left unselected, so it is skipped without failing
    // the reload. With names {engine, empty, A.dll, B.dll} and no B.dll on disk the selection is
    // {true, false, true, false}, and the result is still 0 if A.dll loads. Only a file that
    // exists and then fails to load gives 1. Index 0 can be written because engineListed has
    // proved the list non-empty.
    std::vector<bool> selection(m_AssemblyNames.size(), false);
    selection[0] = true;
    for (std::size_t index = kFirstGameAssembly; index < m_AssemblyNames.size(); ++index)
        selection[index] = FileExists(std::string("Managed/") + m_AssemblyNames[index].c_str());
    const bool gameFailed = LoadAssemblies(selection);
    RebuildClassVTables();
    InitializeClassLibrary();
    // Script components and scripts are expected to be read after the assemblies are in. Finding
    // some here is logged and does not change the result.
    if (Object::FindAllDerivedObjects(ClassID::MonoBehaviour, nullptr, false) != 0)
        ErrorString("Object::FindAllDerivedObjects (ClassID(MonoBehaviour), NULL) != 0");
    if (Object::FindAllDerivedObjects(ClassID::MonoScript, nullptr, false) != 0)
        ErrorString("Object::FindAllDerivedObjects (ClassID(MonoScript), NULL) != 0");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ConsolePrintf("- Completed reload, in %6.3f seconds\n", seconds);
    return gameFailed ? 1 : 0;
}

void MonoManager::RebuildClassVTables()
{
    BuildClassIDTables();
    // The vtable array runs parallel to m_ClassIDToClass, indexed by class ID; an ID without a
    // managed class keeps a null entry.
    m_ClassVTables.assign(m_ClassIDToClass.size(), nullptr);
    MonoDomain* domain = MONO(mono_domain_get)();
    for (std::size_t classID = 0; classID < m_ClassIDToClass.size(); ++classID)
    {
        if (m_ClassIDToClass[classID] != nullptr)
            m_ClassVTables[classID] = MONO(mono_class_vtable)(domain, m_ClassIDToClass[classID]);
    }
    // Publishes a raw pointer into the vector, so any later change to the size of m_ClassVTables
    // has to be followed by a new call or a reset to null.
    if (IsActiveManager())
        SetClassIDVTableTable(m_ClassVTables.data(), static_cast<int>(m_ClassVTables.size()));
}

void MonoManager::InitializeClassLibrary()
{
    // Must come first, because the method used below is read from the common classes this call
    // fills in.
    FillCommonManagedClasses();
    const ManagedMethod* setProjectFolder = m_CommonClasses.Method(kCommon_StackTraceUtility_SetProjectFolder);
    if (setProjectFolder == nullptr)
        return;
    char buffer[4096];
    std::string folder = getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
    // The folder is passed with a trailing slash, "/opt/game" becoming "/opt/game/". If getcwd
    // fails, the managed side receives an empty string.
    if (!folder.empty())
        folder += '/';
    void* arguments[1] = {ManagedStringFromCString(folder.c_str())};
    MonoObject* exception = nullptr;
    InvokeManagedMethod(setProjectFolder->method, nullptr, arguments, &exception);
    if (exception != nullptr)
        LogManagedException(exception, 0, "");
}

MonoImage* MonoManager::GetAssemblyImage(int index) const
{
    return index >= 0 && index < static_cast<int>(m_Images.size()) ? m_Images[index] : nullptr;
}

int MonoManager::GetAssemblyIndex(MonoImage* image) const
{
    for (std::size_t index = 0; index < m_Images.size(); ++index)
    {
        if (m_Images[index] == image)
            return static_cast<int>(index);
    }
    return -1;
}

// A name from the stored list is resolved by its index alone: if that slot is empty the answer is
// null, with no search among the runtime's other assemblies. Only unlisted names reach that
// search. A class missing from a loaded image is reported; a missing image is not.
MonoClass* MonoManager::GetMonoClass(const char* className, const char* nameSpace, const char* assemblyName)
{
    MonoImage* image = nullptr;
    auto found = std::find(m_AssemblyNames.begin(), m_AssemblyNames.end(), assemblyName);
    if (found != m_AssemblyNames.end())
        image = GetAssemblyImage(static_cast<int>(found - m_AssemblyNames.begin()));
    else
    {
        std::string name(assemblyName);
        // The search compares image names that carry no extension, so "Game.dll" is cut to "Game".
        // The local string must live until the walk is over, since the search state only borrows
        // its characters.
        const std::size_t dll = name.rfind(".dll");
        if (dll != std::string::npos)
            name.resize(dll);
        // Without the runtime's name parser, the loaded assemblies are matched by their names.
        AssemblyByName search = {name.c_str(), nullptr};
        MONO(mono_assembly_foreach)(&MatchAssemblyImageName, &search);
        image = search.image;
    }
    if (image == nullptr)
        return nullptr;
    MonoClass* klass = MONO(mono_class_from_name)(image, nameSpace, className);
    if (klass == nullptr)
        ReportMissingScriptAssemblies(image, nameSpace, className);
    return klass;
}

// Looks only in slot 0 and only in the "MorvoEngine" namespace. An engine that is not loaded
// counts as a missing class, so it is also logged unless the caller passes optional.
MonoClass* MonoManager::GetEngineClass(const char* className, bool optional)
{
    MonoImage* image = GetAssemblyImage(kEngineImageIndex);
    MonoClass* klass = image != nullptr ? MONO(mono_class_from_name)(image, "MorvoEngine", className) : nullptr;
    if (klass == nullptr && !optional)
    {
        char message[512];
        std::snprintf(message, sizeof(message),
                      "Mono Class %s couldn't be found! This might lead to random crashes later on!", className);
        ErrorString(message);
    }
    return klass;
}

// The core library is asked first, then the images in index order, so a full name present in two
// assemblies resolves to the one with the lower index. Empty slots are normal here, such as the
// editor's, and are skipped.
MonoClass* MonoManager::FindClass(const char* nameSpace, const char* className)
{
    if (MonoClass* klass = MONO(mono_class_from_name)(MONO(mono_get_corlib)(), nameSpace, className))
        return klass;
    for (MonoImage* image : m_Images)
    {
        if (image == nullptr)
            continue;
        if (MonoClass* klass = MONO(mono_class_from_name)(image, nameSpace, className))
            return klass;
    }
    return nullptr;
}

MonoMethod* FindEngineMethod(const char* className, const char* methodName)
{
    MonoManager* manager = FetchMonoManager();
    if (manager == nullptr)
        return nullptr;
    static const char* const kNamespaces[] = {"MorvoEngine", "MorvoEditor", "MorvoEditorInternal"};
    for (const char* nameSpace : kNamespaces)
    {
        if (MonoClass* klass = manager->FindClass(nameSpace, className))
            return MONO(mono_class_get_method_from_name)(klass, methodName, -1);
    }
    return nullptr;
}

void PostprocessStackTrace(const char* text, EngineString& output)
{
    MonoManager* manager = FetchMonoManager();
    const ManagedMethod* postprocess =
        manager != nullptr ? manager->GetCommonClasses().Method(kCommon_StackTraceUtility_PostprocessStacktrace)
                           : nullptr;
    if (postprocess == nullptr)
        return;
    void* arguments[1] = {ManagedStringFromCString(text)};
    MonoObject* exception = nullptr;
    // The output is assigned only after the call has returned without an exception, so a failed
    // rewrite leaves the caller's text as it was.
    MonoObject* result = InvokeManagedMethod(postprocess->method, nullptr, arguments, &exception);
    if (exception != nullptr)
    {
        ConsolePrintf("Failed to postprocess stacktrace\n");
        return;
    }
    output = EngineStringFromManaged(reinterpret_cast<MonoString*>(result));
}

// Detaches in a fixed order: by the script's execution order, then by instance ID. Components with
// (order, ID) of (0, 20), (-50, 12) and (0, 8) go as 12, 8, 20. A component without a script
// counts as order 0. The list is complete before the first DetachForReload.
void MonoManager::DetachAllBehaviours()
{
    dynamic_array<Object*> objects;
    Object::FindAllDerivedObjectPointers(ClassID::MonoBehaviour, &objects, false);
    std::vector<std::pair<std::pair<int, std::int32_t>, MonoBehaviour*>> ordered;
    for (Object* object : objects)
    {
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(object);
        MonoScript* script = behaviour->GetScript();
        ordered.push_back({{script != nullptr ? script->GetExecutionOrder() : 0, behaviour->GetInstanceID()}, behaviour});
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : ordered)
        entry.second->DetachForReload();
}

// Walks the IDs in ascending order and returns the first script that matches. Stale IDs are erased
// on the way, so a search can change m_Scripts and must not run while someone iterates GetScripts.
// The walk stops at a hit, so stale IDs beyond it stay until a later search.
template <typename Match>
MonoScript* MonoManager::FindScriptWhere(Match match)
{
    for (auto it = m_Scripts.begin(); it != m_Scripts.end();)
    {
        Object* object = InstanceIDToObject(*it);
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::MonoScript))
        {
            it = m_Scripts.erase(it);
            continue;
        }
        MonoScript* script = static_cast<MonoScript*>(object);
        if (match(*script))
            return script;
        ++it;
    }
    return nullptr;
}

MonoScript* MonoManager::FindScriptForClass(MonoClass* klass)
{
    // Without this test, a script whose GetClass gives null would match a null class.
    if (klass == nullptr)
        return nullptr;
    return FindScriptWhere([klass](MonoScript& script) { return script.GetClass() == klass; });
}

MonoScript* MonoManager::FindScriptByClassName(const char* className)
{
    const std::string name(className != nullptr ? className : "");
    return FindScriptWhere([&name](MonoScript& script) { return name == script.GetScriptClassName().c_str(); });
}

// All three strings must match exactly, case included. They go straight to strcmp, so none may be
// null; a script without a namespace is asked for with an empty string.
MonoScript* MonoManager::FindScript(const char* className, const char* nameSpace, const char* assemblyName)
{
    return FindScriptWhere([=](MonoScript& script) {
        return std::strcmp(script.GetScriptClassName().c_str(), className) == 0 &&
               std::strcmp(script.GetNameSpace().c_str(), nameSpace) == 0 &&
               std::strcmp(script.GetAssemblyName().c_str(), assemblyName) == 0;
    });
}
