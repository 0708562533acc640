// Loading a generated 50 MB serialized file (format 9, with type trees) through the persistent
// object manager: every object read with ReadObject, against one read() of the file's bytes timed
// in the same iteration. Game objects, transforms and text assets of about 11 KB make ~14,000
// objects. The streamed variant stores the current layouts; the safe one stores layouts of
// another version, so every object goes through the converting reader.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/Benchmarks/ReadWholeFile.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace
{
constexpr std::size_t kTargetFileSize = 50u * 1024u * 1024u;
constexpr int kChunks = 4700;          // each a game object, its transform and a text asset
constexpr int kObjectsPerChunk = 3;
constexpr std::size_t kTextSize = kTargetFileSize / kChunks - 300;

void SupplyTextAsset()
{
    SetClassImplementation(ClassID::TextAsset,
                           {static_cast<int>(sizeof(TextAsset)), &ProduceTextAsset, nullptr, nullptr, nullptr});
}

std::string MakeText(int index)
{
    std::string text;
    text.reserve(kTextSize);
    while (text.size() < kTextSize)
        text += "line " + std::to_string(index) + " of a generated text asset\n";
    return text;
}

// One chunk of the file: a game object with its transform, parented under the previous chunk's
// transform every so often, and a text asset.
std::vector<Object*> MakeChunk(int index, Transform* parent)
{
    GameObject* gameObject = MakeGameObject(("Object " + std::to_string(index)).c_str(), {ClassID::Transform});
    Transform* transform = static_cast<Transform*>(gameObject->GetComponentAtIndex(0));
    transform->SetLocalPosition(Vector3f(static_cast<float>(index), 1.0f, 2.0f));
    if (parent != nullptr)
        transform->SetParent(parent, false);
    TextAsset* text = static_cast<TextAsset*>(ProduceObject(ClassID::TextAsset, 0, kMemBaseObject, kCreateObjectDefault));
    text->SetName(("Text " + std::to_string(index)).c_str());
    text->AssignScript(EngineString(MakeText(index).c_str()));
    return {gameObject, transform, text};
}

// Writes the file's objects with their type trees; `storedVersion` 0 keeps the current layouts.
void WriteLoadingFile(const std::filesystem::path& path, int chunks, int storedVersion)
{
    std::vector<Object*> sources;
    Transform* parent = nullptr;
    for (int i = 0; i < chunks; ++i)
    {
        std::vector<Object*> chunk = MakeChunk(i, i % 8 == 0 ? nullptr : parent);
        parent = static_cast<Transform*>(chunk[1]);
        sources.insert(sources.end(), chunk.begin(), chunk.end());
    }
    TestSerializedFile description = DescribeObjectsAsFile(sources);
    for (Object* source : {sources[0], sources[1], sources[2]})
    {
        TestFileType type;
        type.key = source->GetClassID();
        GenerateTypeTree(*source, type.tree, 0);
        if (storedVersion != 0)
            type.tree.m_Version = storedVersion;
        description.types.push_back(std::move(type));
    }
    DeleteAllSceneObjects();
    const ByteArray bytes = WriteSerializedFile(description);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct LoadingFiles
{
    std::filesystem::path folder;
    std::filesystem::path streamed;
    std::filesystem::path safe;
    int objectCount = 0;

    LoadingFiles()
    {
        InitializeRuntime();
        StartSceneRuntime(&SupplyTextAsset);
        CreatePersistentObjectManager();
        char pattern[] = "/tmp/morvo-file-loading-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        folder = made != nullptr ? made : std::filesystem::temp_directory_path();
        streamed = folder / "streamed.assets";
        safe = folder / "safe.assets";
        objectCount = kChunks * kObjectsPerChunk;
        WriteLoadingFile(streamed, kChunks, 0);
        WriteLoadingFile(safe, kChunks, 77);
        // Both files come from the page cache in every run, as the baseline does.
        ReadWholeFile(streamed);
        ReadWholeFile(safe);
    }
    ~LoadingFiles() { std::filesystem::remove_all(folder); }
};

const LoadingFiles& GetLoadingFiles()
{
    static const LoadingFiles files;
    return files;
}

// Opens the file as a stream, reads every object and answers the seconds it took; the objects
// and the stream are gone again afterwards (not timed). As every caller of ReadObject does, an
// object already brought in by an earlier one's references (a game object's transform, a
// transform's children) is not read again: a second read would make a second object under the
// same instance ID, which the registry refuses and nothing frees.
// The calling thread's processor time in seconds: on a shared machine it leaves out the time the
// thread waited for a core, which the wall time of a load includes.
double ThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double LoadEveryObject(const std::filesystem::path& path, int objectCount, double& threadSeconds)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const double threadStart = ThreadSeconds();
    const auto start = std::chrono::steady_clock::now();
    manager.LoadExternalStream("bench.assets", path.string());
    for (int localID = 1; localID <= objectCount; ++localID)
    {
        const std::int32_t instanceID = manager.InstanceIDFromPathAndLocalID("bench.assets", localID);
        if (FindObjectByInstanceID(instanceID) == nullptr)
            benchmark::DoNotOptimize(manager.ReadObject(instanceID));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    threadSeconds = ThreadSeconds() - threadStart;
    DeleteAllSceneObjects();
    manager.UnloadStream("bench.assets");
    return seconds;
}

void RunLoading(benchmark::State& state, const std::filesystem::path& path)
{
    const LoadingFiles& files = GetLoadingFiles();
    double baseline = 0.0;
    double measured = 0.0;
    double threadMeasured = 0.0;
    for (auto _ : state)
    {
        baseline += ReadWholeFile(path);
        double threadSeconds = 0.0;
        const double seconds = LoadEveryObject(path, files.objectCount, threadSeconds);
        measured += seconds;
        threadMeasured += threadSeconds;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
    state.counters["objects"] = files.objectCount;
    state.counters["ratio_to_read"] = baseline > 0.0 ? measured / baseline : 0.0;
    // Milliseconds of the loading thread's processor time per load.
    state.counters["load_thread_ms"] = state.iterations() > 0 ? threadMeasured * 1e3 / static_cast<double>(state.iterations()) : 0.0;
}

void BM_LoadFileStreamed(benchmark::State& state)
{
    RunLoading(state, GetLoadingFiles().streamed);
}
BENCHMARK(BM_LoadFileStreamed)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadFileSafe(benchmark::State& state)
{
    RunLoading(state, GetLoadingFiles().safe);
}
BENCHMARK(BM_LoadFileSafe)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
