/*
 * Runs one fuzz input through bundle loading, lookups and unloading, and answers a text for the
 * first broken rule. The first byte picks the loader and the rest is the bundle. Objects that the
 * lookups return are traced through the persistent manager to the bundle's own file names, and the
 * manager's path table is searched for streams left mapped. The inputs of a process share that
 * table, so the runtime must be started first and each input must leave no stream mapped for the
 * next.
 */
#include "Runtime/Web/Fuzz/AssetBundleFuzz.h"

#include "Platform/Windows/FileSystem.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/Tests/AssetBundleFixtures.h"
#include "Runtime/Web/WebStream.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace
{
std::string gFuzzFolder;

// Each file-mode input overwrites this one path. It lies beside the data folder, not in it, so
// that folder stays empty.
std::string FuzzBundlePath()
{
    return gFuzzFolder + "/input.bundle";
}

std::string Std(const EngineString& text)
{
    return std::string(text.CStr(), text.size());
}

// Every mapped stream of the path table. Indices are handed out in order; a run of unused or
// empty names ends the table.
std::vector<std::string> MappedStreams()
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    std::vector<std::string> mapped;
    int emptyRun = 0;
    // With names at 0, 1 and 40 the search stops after index 104, when 64 empty names have passed.
    // A known name that is not mapped still resets the run.
    for (std::int32_t index = 0; emptyRun < 64; ++index)
    {
        const std::string name = manager.IndexToPathName(index);
        emptyRun = name.empty() ? emptyRun + 1 : 0;
        if (!name.empty() && manager.IsStreamLoaded(name))
            mapped.push_back(name);
    }
    return mapped;
}

std::set<std::string> BundleFiles(AssetBundle& bundle)
{
    std::set<std::string> names;
    if (bundle.m_FileList != nullptr)
        for (const BundleFileEntry& entry : *bundle.m_FileList)
            names.insert(Std(entry.name));
    // Names can come from the file list, the source stream's directory or both, and the set merges
    // repeats. The directory is read under its file lock.
    if (bundle.m_SourceStream != nullptr && bundle.m_SourceStream->GetReader() != nullptr)
    {
        WebStreamDirectory* reader = bundle.m_SourceStream->GetReader();
        MutexLock lock(reader->GetFileLock());
        for (const WebStreamFile& file : reader->GetFiles())
            names.insert(Std(file.name));
    }
    return names;
}

// Whether the object was read from one of the files.
bool ReadFromFiles(const Object& object, const std::set<std::string>& files)
{
    SerializedObjectIdentifier identifier;
    // An object without a serialized identity counts as foreign, so the lookup that gave it is
    // reported.
    if (!GetPersistentObjectManager().InstanceIDToSerializedObjectIdentifier(object.GetInstanceID(), identifier))
        return false;
    return files.count(GetPersistentObjectManager().IndexToPathName(identifier.serializedFileIndex)) != 0;
}

const char* RunLookups(AssetBundle& bundle)
{
    const std::set<std::string> files = BundleFiles(bundle);
    if (files.empty())
        return "a loaded bundle without files";
    const int anyClass = ClassID::Object;
    const AssetBundleTypeQuery anything = ClassIDQuery(anyClass);
    const int gameObject = ClassID::GameObject;
    const int transform = ClassID::Transform;
    std::vector<Object*> found = bundle.LoadAllOfType(anything);
    // The names are copied first: a lookup reads objects, and reading must not change the table.
    std::vector<EngineString> names;
    // Only neighbouring repeats are dropped: two entries named "twin" side by side give one name,
    // which is then looked up under three classes.
    for (const auto& entry : bundle.m_Container)
        if (names.empty() || !(names.back() == entry.first))
            names.push_back(entry.first);
    for (const EngineString& name : names)
    {
        for (int classID : {anyClass, gameObject, transform})
            if (Object* object = bundle.LoadNamed(std::string_view(name.CStr(), name.size()), ClassIDQuery(classID)))
                found.push_back(object);
        LoadAssetBundleAssetNow(bundle, name);
    }
    if (Object* main = bundle.GetMainAsset())
        found.push_back(main);
    for (Object* object : found)
        if (!ReadFromFiles(*object, files))
            return "a lookup gave an object that is not from the bundle's files";
    return nullptr;
}
} // namespace

std::string RunAssetBundleFuzzInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return std::string();
    // A first byte of 7 gives mode 1, the memory loader with checks. The byte is then skipped, as
    // it is not part of the bundle.
    const int mode = data[0] % 3;
    ++data;
    --size;
    LogCapture quiet;
    AssetBundle* bundle = nullptr;
    if (mode == 0)
    {
        if (!WriteWholeFile(data, size, FuzzBundlePath().c_str()))
            return "the input could not be written";
        bundle = CreateAssetBundleFromFile(FuzzBundlePath());
    }
    else
    {
        // The memory loaders read the caller's block in place: a copy of exactly its size, so that
        // a read past it is the sanitizer's.
        std::vector<std::uint8_t> block(data, data + size);
        bundle = CreateAssetBundleFromMemoryImmediate(block.data(), block.size(), mode == 1);
    }
    // Refusing a damaged input is a normal outcome and passes as long as no stream stayed mapped.
    if (bundle == nullptr)
        return MappedStreams().empty() ? std::string() : "a refused bundle left files mapped";
    std::string fault;
    if (const char* broken = RunLookups(*bundle))
        fault = broken;
    // Unloading takes the found objects with it, so it must follow the lookups. RunLookups answers
    // string literals, which outlive the bundle, and its fault is kept over the mapping one.
    UnloadAssetBundle(*bundle, true);
    if (fault.empty() && !MappedStreams().empty())
        fault = "an unloaded bundle left files mapped";
    return fault;
}

void StartAssetBundleFuzzRuntime()
{
    static const bool started = [] {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char folder[] = "/tmp/morvo-bundle-fuzz-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        gFuzzFolder = folder;
        std::atexit([] { DeleteFileOrFolder(gFuzzFolder.c_str()); });
        InitializeRuntime();
        RegisterDefaultTypeConversions();
        SupplyBundleTestClasses();
        StartObjectRuntime();
        // Nothing but the bundle's own files can be opened: the data folder is an empty folder.
        const std::string data = gFuzzFolder + "/data";
        CreateDirectoryRecursive(data);
        GetPersistentObjectManager().SetDataFolder(data);
        SetLevelDataFolder(data);
        WebStream::CreateBlockPool();
        WebStream::CreateStreamList();
        return true;
    }();
    (void)started;
}
