// LoadAllOfType over a bundle of 10,000 small text assets (each read from the bundle's mapped file,
// matched by class and collected), against reading the same objects by instance ID from the same
// serialized file mapped plainly, in the same run.
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/Tests/AssetBundleFixtures.h"
#include "Runtime/Web/WebStream.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kAssets = 10000;

// The pointers are gathered into a list before the first deletion, so no object is destroyed while
// the search is still running. Asking for ClassID::Object, the base class, takes in derived
// classes as well.
void DeleteAllObjects()
{
    dynamic_array<Object*> objects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
}

void BM_BundleLoadAllOfType(benchmark::State& state)
{
    // The fixture classes, the object runtime and the web stream's pool and list must exist before
    // a container can be loaded. The end of the function takes them down again, also when the loop
    // stops early because the bundle did not load.
    SupplyBundleTestClasses();
    StartObjectRuntime();
    WebStream::CreateBlockPool();
    WebStream::CreateStreamList();
    BundleLayout layout;
    layout.fileName = "CAB-bench";
    for (int i = 0; i < kAssets; ++i)
        layout.assets.push_back({"text" + std::to_string(i), ClassID::TextAsset, false});
    const ByteArray file = WriteBundleFile(layout).bytes;
    const WebBytes container = WrapBundle({{"CAB-bench", file}}, false);
    // The same serialized file that was wrapped into the container is cut into 64 KB blocks, so
    // both passes read identical object data.
    const BlockList plainBlocks = SplitIntoBlocks(file, 1 << 16);
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const int textAsset = ClassID::TextAsset;

    double bundleSeconds = 0.0;
    double plainSeconds = 0.0;
    for (auto _ : state)
    {
        AssetBundle* bundle = CreateAssetBundleFromMemoryImmediate(container.data(), container.size(), true);
        if (bundle == nullptr)
        {
            state.SkipWithError("the bundle did not load");
            break;
        }
        // The clock starts after the bundle has been made, so mapping the container and the
        // compatibility check are not part of the measured time.
        auto start = Clock::now();
        const std::vector<Object*> found = bundle->LoadAllOfType(ClassIDQuery(textAsset));
        const double loaded = std::chrono::duration<double>(Clock::now() - start).count();
        bundleSeconds += loaded;
        state.SetIterationTime(loaded);
        benchmark::DoNotOptimize(found.size());
        UnloadAssetBundle(*bundle, true);

        manager.LoadStreamFromMemory("plain-bench", plainBlocks.blocks, 0, plainBlocks.size);
        start = Clock::now();
        // Local IDs 2 to 10001 give exactly kAssets lookups. The count of objects found gives
        // DoNotOptimize a result that depends on the reads.
        std::size_t read = 0;
        // Local ID 1 is the bundle object; the texts follow.
        for (int localID = 2; localID <= kAssets + 1; ++localID)
            read += InstanceIDToObject(manager.InstanceIDFromPathAndLocalID("plain-bench", localID)) != nullptr ? 1 : 0;
        plainSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(read);
        // The objects read from the plain file go before the file is unmapped, so the next round
        // has to read them again instead of finding them loaded.
        DeleteAllObjects();
        manager.UnloadStream("plain-bench");
    }
    // Both sums cover the same number of rounds, so a value of 2 means that loading through the
    // bundle took twice as long. It stays 0 when no plain pass ran.
    state.counters["ratio_bundle_to_plain_file"] = plainSeconds > 0.0 ? bundleSeconds / plainSeconds : 0.0;
    DestroyPreloadScheduler();
    DeleteAllObjects();
    WebStream::StopAll();
    WebStream::DestroyStreamList();
    WebStream::DestroyBlockPool();
    StopObjectRuntime();
}
BENCHMARK(BM_BundleLoadAllOfType)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
