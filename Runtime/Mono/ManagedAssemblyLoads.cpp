#include "Runtime/Mono/ManagedAssemblyLoads.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Mono/ManagedAssemblyCheck.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Platform/Windows/PlayerErrors.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace
{
constexpr int kImageOpenOk = 0;
// Room for a problem text copied out of its string before a managed exception is raised.
constexpr std::size_t kProblemTextSize = 1024;

std::string* g_ManagedFolder = nullptr;
std::mutex g_FilesLock;
std::set<std::string>* g_RefusedFiles = nullptr;
// Each name a checked assembly refers to, with the folder of the first assembly that asked for it:
// the runtime would look for it there, after the hooks, so the hook reads it there itself.
std::map<std::string, std::string>* g_ReferenceFolders = nullptr;

// The names of the assemblies this thread is loading or looking up in the hook. The runtime runs
// its search hooks for an assembly it is creating (is one of that name loaded already?) and for the
// name the hook asks it about; the hook answers neither, but it answers every other name, so the
// AssemblyLoad event's handlers, which run inside a load, reach the new assembly's dependencies.
thread_local std::vector<std::string> t_NamesInFlight;

struct NameInFlight
{
    explicit NameInFlight(const char* name) { t_NamesInFlight.emplace_back(name != nullptr ? name : ""); }
    ~NameInFlight() { t_NamesInFlight.pop_back(); }
    NameInFlight(const NameInFlight&) = delete;
    NameInFlight& operator=(const NameInFlight&) = delete;
};

// The runtime compares assembly names without regard to case.
bool IsNameInFlight(const char* name)
{
    for (const std::string& inFlight : t_NamesInFlight)
        if (::strcasecmp(inFlight.c_str(), name) == 0)
            return true;
    return false;
}

// The runtime looks for an assembly's references in the folder of the file name it was loaded
// under, after the hooks. Assemblies loaded from checked bytes name a folder inside their own
// file, which cannot exist, so that search never reaches a file the hook refused.
std::string BaseNameWithNothingBeside(const std::string& resolvedPath)
{
    const std::size_t slash = resolvedPath.rfind('/');
    return resolvedPath + "/" + resolvedPath.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReadFileBytes(const std::string& path, std::vector<char>& data)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// The runtime converts the names of images and assemblies to text and ends the process on bytes that
// are not UTF-8 (a game installed under a folder named in a legacy code page). Such a name reaches it
// with those bytes replaced; it only names the image, the bytes come from the file already read.
EngineString RuntimeSafeName(const char* name)
{
    EngineString safe;
    ReplaceInvalidUTF8(name != nullptr ? name : "", safe);
    return safe;
}

// Checked bytes as an image under imageName (null: the runtime makes one up), with the symbol file
// the caller has for them.
MonoImage* OpenCheckedImage(char* data, std::uint32_t size, const char* imageName, bool refOnly, MonoArray* symbols)
{
    int status = -1;
    const EngineString safeName = RuntimeSafeName(imageName);
    MonoImage* image = MONO(mono_image_open_from_data_with_name)(data, size, 1, &status, refOnly ? 1 : 0,
                                                                  imageName != nullptr ? safeName.c_str() : nullptr);
    if (status != kImageOpenOk || image == nullptr)
        return nullptr;
    if (symbols != nullptr)
        MONO(mono_debug_open_image_from_memory)(
            image, static_cast<const std::uint8_t*>(ManagedArrayElementAddress(symbols, 0, 1)),
            static_cast<int>(ManagedArrayLength(symbols)));
    return image;
}

MonoAssembly* LoadOpenedImage(MonoImage* image, const char* baseName, bool refOnly)
{
    // The image's name is the name its assembly table gives.
    NameInFlight inFlight(MONO(mono_image_get_name)(image));
    int status = -1;
    MonoAssembly* assembly =
        MONO(mono_assembly_load_from_full)(image, RuntimeSafeName(baseName).c_str(), &status, refOnly ? 1 : 0);
    // The assembly holds its own reference to the image.
    MONO(mono_image_close)(image);
    return assembly;
}

bool IsRefusedFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_FilesLock);
    return g_RefusedFiles != nullptr && g_RefusedFiles->count(path) != 0;
}

void RememberRefusedFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_FilesLock);
    if (g_RefusedFiles == nullptr)
        g_RefusedFiles = new std::set<std::string>();
    g_RefusedFiles->insert(path);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The string at `index` of the string heap; the check has seen it lie inside the heap.
std::string HeapString(const ManagedAssembly::Layout& layout, std::uint32_t index)
{
    if (!layout.strings.present || index >= layout.strings.size)
        return std::string();
    const char* text = reinterpret_cast<const char*>(layout.data + layout.strings.offset + index);
    const void* end = std::memchr(text, '\0', layout.strings.size - index);
    return end != nullptr ? std::string(text, static_cast<const char*>(end)) : std::string();
}

// Notes the folder of checked bytes for each assembly they refer to that has no folder yet.
void RememberReferenceFolders(const std::vector<char>& data, const std::string& folder)
{
    constexpr std::size_t kAssemblyRefName = 6;
    ManagedAssembly::Layout layout;
    std::string problem;
    if (!ManagedAssembly::ReadLayout(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), layout, problem))
        return;
    std::lock_guard<std::mutex> lock(g_FilesLock);
    if (g_ReferenceFolders == nullptr)
        g_ReferenceFolders = new std::map<std::string, std::string>();
    for (std::uint32_t row = 1; row <= layout.tables[ManagedAssembly::kAssemblyRef].rows; ++row)
    {
        const std::string name = HeapString(layout, layout.Cell(ManagedAssembly::kAssemblyRef, row, kAssemblyRefName));
        if (!name.empty())
            g_ReferenceFolders->emplace(name, folder);
    }
}

std::string ReferenceFolder(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_FilesLock);
    if (g_ReferenceFolders == nullptr)
        return std::string();
    const auto found = g_ReferenceFolders->find(name);
    return found != g_ReferenceFolders->end() ? found->second : std::string();
}

// The file a name stands for: in the Managed folder, or else beside a checked assembly that refers
// to it. Empty when there is none.
std::string CheckedFileFor(const char* simpleName)
{
    const std::string fileName = std::string("/") + simpleName + ".dll";
    if (IsRegularFile(*g_ManagedFolder + fileName))
        return *g_ManagedFolder + fileName;
    const std::string folder = ReferenceFolder(simpleName);
    return !folder.empty() && IsRegularFile(folder + fileName) ? folder + fileName : std::string();
}

// The runtime's search hook: the assembly a name stands for, when the Managed folder holds its
// file or the folder of an assembly that refers to it does. Culture-specific (satellite) names and
// names that would leave the folder are not answered.
MonoAssembly* AnswerFromCheckedFolders(MonoAssemblyName* name, void*)
{
    if (g_ManagedFolder == nullptr)
        return nullptr;
    const char* simpleName = MONO(mono_assembly_name_get_name)(name);
    const char* culture = MONO(mono_assembly_name_get_culture)(name);
    if (simpleName == nullptr || simpleName[0] == '\0' || std::strpbrk(simpleName, "/\\") != nullptr ||
        (culture != nullptr && culture[0] != '\0') || IsNameInFlight(simpleName))
        return nullptr;
    NameInFlight inFlight(simpleName);
    if (MonoAssembly* loaded = MONO(mono_assembly_loaded)(name))
        return loaded;
    const std::string path = CheckedFileFor(simpleName);
    if (path.empty() || IsRefusedFile(path))
        return nullptr;
    MonoAssembly* assembly = LoadCheckedAssemblyFile(path.c_str(), path);
    if (assembly == nullptr)
        RememberRefusedFile(path);
    return assembly;
}

MonoReflectionAssembly* CheckedLoadAssemblyRaw(MonoObject*, MonoArray* rawAssembly, MonoArray* rawSymbols,
                                               MonoObject*, std::uint8_t refOnly)
{
    if (rawAssembly == nullptr)
        RaiseNamedManagedException("System", "ArgumentNullException", "rawAssembly");
    char* data = static_cast<char*>(ManagedArrayElementAddress(rawAssembly, 0, 1));
    const std::uint32_t size = ManagedArrayLength(rawAssembly);
    char problem[kProblemTextSize] = {};
    {
        std::string text;
        if (!CheckManagedAssembly(reinterpret_cast<const std::uint8_t*>(data), size, text))
            std::snprintf(problem, sizeof(problem), "%s", text.empty() ? "damaged" : text.c_str());
    }
    if (problem[0] != '\0')
        RaiseNamedManagedException("System", "BadImageFormatException",
                                   "The assembly given as bytes is damaged and is not loaded: %s", problem);
    MonoImage* image = OpenCheckedImage(data, size, nullptr, refOnly != 0, rawSymbols);
    MonoAssembly* assembly = image != nullptr ? LoadOpenedImage(image, "", refOnly != 0) : nullptr;
    if (assembly == nullptr)
        RaiseNamedManagedException("System", "BadImageFormatException", "The runtime could not load the assembly bytes");
    return MONO(mono_assembly_get_object)(MONO(mono_domain_get)(), assembly);
}

// What a script's load from a path came to: the assembly, or the exception to raise once every
// native object of the load is gone.
struct PathLoadOutcome
{
    MonoAssembly* assembly = nullptr;
    const char* exceptionNamespace = "System";
    const char* exceptionClass = nullptr;
    char message[kProblemTextSize + 512] = {};
};

void LoadScriptAssemblyPath(MonoString* assemblyFile, bool refOnly, PathLoadOutcome& outcome)
{
    // Relative paths resolve against the process's current folder, as the runtime resolves them.
    std::error_code error;
    const std::string path =
        std::filesystem::absolute(EngineStringFromManaged(assemblyFile).c_str(), error).lexically_normal().string();
    std::vector<char> data;
    if (!IsRegularFile(path) || !ReadFileBytes(path, data))
    {
        outcome.exceptionNamespace = "System.IO";
        outcome.exceptionClass = "FileNotFoundException";
        std::snprintf(outcome.message, sizeof(outcome.message), "Could not load file or assembly '%s'", path.c_str());
        return;
    }
    std::string problem;
    if (!CheckManagedAssembly(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), problem))
    {
        outcome.exceptionClass = "BadImageFormatException";
        std::snprintf(outcome.message, sizeof(outcome.message), "The assembly %s is damaged and is not loaded: %s",
                      path.c_str(), problem.c_str());
        return;
    }
    // The runtime would look for its references beside the file: the hook does, through the check.
    // The runtime resolves no references of a reflection-only assembly by itself. The references are
    // noted before the load: the AssemblyLoad event's handlers run inside it.
    if (!refOnly)
        RememberReferenceFolders(data, FolderOf(path));
    MonoImage* image = OpenCheckedImage(data.data(), static_cast<std::uint32_t>(data.size()), path.c_str(), refOnly, nullptr);
    outcome.assembly = image != nullptr ? LoadOpenedImage(image, BaseNameWithNothingBeside(path).c_str(), refOnly) : nullptr;
    if (outcome.assembly == nullptr)
    {
        outcome.exceptionClass = "BadImageFormatException";
        std::snprintf(outcome.message, sizeof(outcome.message), "The runtime could not load the assembly %s", path.c_str());
    }
}

MonoReflectionAssembly* CheckedLoadFrom(MonoString* assemblyFile, std::uint8_t refOnly, void*)
{
    if (assemblyFile == nullptr)
        RaiseNamedManagedException("System", "ArgumentNullException", "assemblyFile");
    PathLoadOutcome outcome;
    LoadScriptAssemblyPath(assemblyFile, refOnly != 0, outcome);
    if (outcome.exceptionClass != nullptr)
        RaiseNamedManagedException(outcome.exceptionNamespace, outcome.exceptionClass, "%s", outcome.message);
    return MONO(mono_assembly_get_object)(MONO(mono_domain_get)(), outcome.assembly);
}

// Assembly.LoadFile: the same load as LoadFrom's. The runtime's own keeps each file apart from an
// assembly of the same name loaded already; through the public entry points a load by path joins
// the loaded one instead.
MonoReflectionAssembly* CheckedLoadFile(MonoString* assemblyFile, void* stackMark)
{
    return CheckedLoadFrom(assemblyFile, 0, stackMark);
}

const ManagedInternalCall kCheckedAssemblyLoadCalls[] = {
    {"System.AppDomain::LoadAssemblyRaw", reinterpret_cast<const void*>(&CheckedLoadAssemblyRaw)},
    {"System.Reflection.Assembly::LoadFrom", reinterpret_cast<const void*>(&CheckedLoadFrom)},
    {"System.Reflection.Assembly::LoadFile_internal", reinterpret_cast<const void*>(&CheckedLoadFile)},
};
} // namespace

MonoAssembly* LoadCheckedAssemblyFile(const char* shownPath, const std::string& resolvedPath)
{
    std::vector<char> data;
    if (!ReadFileBytes(resolvedPath, data))
        return nullptr;
    // The runtime trusts the metadata and code it is given; a damaged file would end the process
    // inside it instead of failing this load.
    std::string problem;
    if (!CheckManagedAssembly(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), problem))
    {
        ConsolePrintf("The assembly %s is damaged and is not loaded: %s\n", shownPath, problem.c_str());
        ConsolePrintf("Failed loading assembly %s\n", shownPath);
        return nullptr;
    }
    MonoImage* image =
        OpenCheckedImage(data.data(), static_cast<std::uint32_t>(data.size()), resolvedPath.c_str(), false, nullptr);
    if (image == nullptr)
    {
        ConsolePrintf("Failed loading assembly %s\n", shownPath);
        return nullptr;
    }
    ConsolePrintf("Loading %s into Morvo Child Domain\n", resolvedPath.c_str());
    // Noted before the load: the AssemblyLoad event's handlers run inside it.
    RememberReferenceFolders(data, FolderOf(resolvedPath));
    MonoAssembly* assembly = LoadOpenedImage(image, BaseNameWithNothingBeside(resolvedPath).c_str(), false);
    if (assembly == nullptr)
        ConsolePrintf("Failed loading assembly '%s'\n", shownPath);
    return assembly;
}

void InstallCheckedAssemblyLoads()
{
    const dynamic_array<EngineString>& folders = ManagedAssemblyFolderFullPaths();
    if (g_ManagedFolder == nullptr)
        g_ManagedFolder = new std::string();
    *g_ManagedFolder = folders.empty() ? std::string() : std::string(folders[0].c_str());
    {
        std::lock_guard<std::mutex> lock(g_FilesLock);
        if (g_RefusedFiles != nullptr)
            g_RefusedFiles->clear();
        if (g_ReferenceFolders != nullptr)
            g_ReferenceFolders->clear();
    }
    MONO(mono_install_assembly_search_hook)(&AnswerFromCheckedFolders, nullptr);
}

const ManagedInternalCall* CheckedAssemblyLoadCalls(int& count)
{
    count = static_cast<int>(sizeof(kCheckedAssemblyLoadCalls) / sizeof(kCheckedAssemblyLoadCalls[0]));
    return kCheckedAssemblyLoadCalls;
}
