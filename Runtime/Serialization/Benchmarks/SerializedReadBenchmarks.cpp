// Reading a generated 50 MB file of records (warm page cache) with the streamed and the safe
// reader straight over the file cacher, each timed against one read() of the whole file measured
// in the same iteration. FileLoadingBenchmarks measures the same through the serialized-file layer.
// The file is made in a temporary folder at start-up and removed at exit. A variant of the file
// whose records carry one large array each (64 KB to 1 MB) measures the ranges read straight from
// the file into their destination.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Serialization/Benchmarks/ReadWholeFile.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

namespace
{
constexpr std::size_t kFileSize = 50u * 1024u * 1024u;
// The block size and count of the player's file cacher.
constexpr std::size_t kBlockSize = 7168;
constexpr std::size_t kCachedBlocks = 2;

// A record like an asset's: scalars, a name, a bulk array, an array of small structs and a map.
struct BenchRecord
{
    std::int32_t id = 0;
    float weight = 0.0f;
    bool enabled = false;
    std::uint8_t layer = 0;
    double time = 0.0;
    EngineString name;
    std::vector<float> samples;
    std::vector<Vector3f> points;
    std::vector<std::int32_t> indices;
    Quaternionf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    ColorRGBA color;

    static const char* GetTypeString() { return "BenchRecord"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(id, "m_ID");
        transfer.Transfer(weight, "m_Weight");
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Transfer(layer, "m_Layer");
        transfer.Align();
        transfer.Transfer(time, "m_Time");
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(samples, "m_Samples");
        transfer.Transfer(points, "m_Points");
        transfer.Transfer(indices, "m_Indices");
        transfer.Transfer(rotation, "m_Rotation");
        transfer.Transfer(color, "m_Color");
    }
};

constexpr int kSamplesPerRecord = 512;

BenchRecord MakeRecord(int index, int sampleCount)
{
    BenchRecord record;
    record.id = index;
    record.weight = 0.25f * static_cast<float>(index);
    record.enabled = index % 2 == 0;
    record.layer = static_cast<std::uint8_t>(index);
    record.time = index * 0.001;
    record.name = EngineString(("record " + std::to_string(index)).c_str());
    for (int i = 0; i < sampleCount; ++i)
        record.samples.push_back(static_cast<float>(i + index));
    for (int i = 0; i < 96; ++i)
        record.points.push_back(Vector3f(static_cast<float>(i), 1.0f, static_cast<float>(index)));
    for (int i = 0; i < 128; ++i)
        record.indices.push_back(i * 3 + index);
    return record;
}

// The generated file: records back to back, with each record's range as an object table would
// hold it.
struct BenchFile
{
    std::filesystem::path folder;
    std::filesystem::path path;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    TypeTree tree;

    explicit BenchFile(int sampleCount)
    {
        InitializeRuntime();
        char pattern[] = "/tmp/morvo-serialized-read-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        folder = made != nullptr ? made : std::filesystem::temp_directory_path();
        path = folder / "records.assets";
        BenchRecord prototype = MakeRecord(0, sampleCount);
        tree = BuildTypeTree(prototype);
        std::ofstream out(path, std::ios::binary);
        std::size_t written = 0;
        for (int index = 0; written < kFileSize; ++index)
        {
            BenchRecord record = MakeRecord(index, sampleCount);
            const ByteArray bytes = WriteValue(record);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ranges.emplace_back(written, bytes.size());
            written += bytes.size();
        }
        out.close();
        ReadWholeFile(path); // warms the page cache
    }
    ~BenchFile() { std::filesystem::remove_all(folder); }
};

const BenchFile& GetBenchFile(int sampleCount = kSamplesPerRecord)
{
    static std::map<int, std::unique_ptr<BenchFile>> files;
    std::unique_ptr<BenchFile>& file = files[sampleCount];
    if (file == nullptr)
        file = std::make_unique<BenchFile>(sampleCount);
    return *file;
}

template <typename ReadAll>
void RunAgainstBaseline(benchmark::State& state, ReadAll readAll, int sampleCount = kSamplesPerRecord)
{
    const BenchFile& file = GetBenchFile(sampleCount);
    double baseline = 0.0;
    double measured = 0.0;
    for (auto _ : state)
    {
        baseline += ReadWholeFile(file.path);
        const auto start = std::chrono::steady_clock::now();
        readAll(file);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file.ranges.back().first + file.ranges.back().second));
    state.counters["ratio_to_read"] = baseline > 0.0 ? measured / baseline : 0.0;
}

void BM_ReadWholeFile(benchmark::State& state)
{
    const BenchFile& file = GetBenchFile();
    for (auto _ : state)
        state.SetIterationTime(ReadWholeFile(file.path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(BM_ReadWholeFile)->UseManualTime()->Unit(benchmark::kMillisecond);

void ReadAllStreamed(const BenchFile& file)
{
    FileCacheReader cacher(file.path.c_str(), kBlockSize, kCachedBlocks);
    for (const auto& [start, size] : file.ranges)
    {
        BenchRecord record;
        StreamedBinaryRead<false> transfer(0);
        transfer.GetCachedReader().Attach(&cacher, start, size);
        transfer.Transfer(record, "Base");
        transfer.GetCachedReader().End();
        benchmark::DoNotOptimize(record.samples.data());
    }
}

void BM_StreamedBinaryRead(benchmark::State& state)
{
    RunAgainstBaseline(state, &ReadAllStreamed);
}
BENCHMARK(BM_StreamedBinaryRead)->UseManualTime()->Unit(benchmark::kMillisecond);

// Records whose sample arrays hold the argument's count of floats.
void BM_StreamedBinaryReadLargeArrays(benchmark::State& state)
{
    RunAgainstBaseline(state, &ReadAllStreamed, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_StreamedBinaryReadLargeArrays)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(256 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SafeBinaryRead(benchmark::State& state)
{
    RunAgainstBaseline(state, [](const BenchFile& file) {
        FileCacheReader cacher(file.path.c_str(), kBlockSize, kCachedBlocks);
        for (const auto& [start, size] : file.ranges)
        {
            BenchRecord record;
            SafeBinaryRead transfer;
            transfer.SetupForReading(&cacher, start, size, file.tree, 0);
            transfer.Transfer(record, "Base");
            transfer.End();
            benchmark::DoNotOptimize(record.samples.data());
        }
    });
}
BENCHMARK(BM_SafeBinaryRead)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
