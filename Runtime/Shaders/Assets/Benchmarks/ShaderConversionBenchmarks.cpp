// Building runtime shaders from the parser's corpus on the null device, against parsing the same
// texts alone in the same run: the "ratio" counter is build time over parse time.
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Shaders/Assets/ShaderConversion.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> LoadConversionCorpus()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(MORVO_SHADERS_TEST_DATA))
    {
        while (dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".shader") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> texts;
    for (const std::string& name : names)
    {
        std::ifstream file(std::string(MORVO_SHADERS_TEST_DATA) + "/" + name, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return texts;
}

void BM_BuildCorpusAgainstParse(benchmark::State& state)
{
    NullGfxDevice device;
    SetGfxDevice(&device);
    CreateGlobalProperties();
    const std::vector<std::string> corpus = LoadConversionCorpus();
    const ShaderParseOptions options;
    ShaderDependencyList dependencies(kMemShader);
    double parseSeconds = 0;
    double buildSeconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& text : corpus)
        {
            ShaderErrors errors;
            std::unique_ptr<ParsedShader> parsed = ParseShaderText(text.data(), text.size(), errors, options);
            benchmark::DoNotOptimize(parsed.get());
        }
        const auto parsed = std::chrono::steady_clock::now();
        for (const std::string& text : corpus)
        {
            ShaderErrors errors;
            std::unique_ptr<ShaderDefinition> definition(
                ParseShader(text.data(), text.size(), dependencies, false, nullptr, errors, options));
            benchmark::DoNotOptimize(definition.get());
        }
        const auto built = std::chrono::steady_clock::now();
        parseSeconds += std::chrono::duration<double>(parsed - start).count();
        buildSeconds += std::chrono::duration<double>(built - parsed).count();
    }
    state.counters["files"] = double(corpus.size());
    state.counters["ratio"] = parseSeconds > 0 ? buildSeconds / parseSeconds : 0.0;
    DestroyGlobalProperties();
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_BuildCorpusAgainstParse);
} // namespace
