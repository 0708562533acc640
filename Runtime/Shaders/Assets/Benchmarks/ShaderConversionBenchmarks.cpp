// Building runtime shaders from the parser's corpus on the null device, against parsing the same
// texts alone in the same run: the "ratio" counter is build time over parse time.
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Shaders/Assets/ShaderConversion.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Tests/ShaderCorpusTexts.h"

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

// Each iteration goes over the whole corpus twice, first with ParseShaderText alone and then with
// ParseShader, which starts again from the text, so the second time holds the parse as well as the
// build. The ratio is taken from the sums over all iterations: 2 s of parsing against 5 s of
// building gives 2.5.
void BM_BuildCorpusAgainstParse(benchmark::State& state)
{
    NullGfxDevice device;
    SetGfxDevice(&device);
    CreateGlobalProperties();
    const std::vector<std::string> corpus = LoadShaderCorpusTexts(MORVO_SHADERS_TEST_DATA);
    const ShaderParseOptions options;
    ShaderDependencyList dependencies(kMemShader);
    double parseSeconds = 0;
    double buildSeconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& text : corpus)
        {
            // A fresh error list for each text, so messages do not pile up from one text to the
            // next.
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
    // Without a measurable parse time the counter reads 0 instead of dividing by zero.
    state.counters["ratio"] = parseSeconds > 0 ? buildSeconds / parseSeconds : 0.0;
    DestroyGlobalProperties();
    // The device is a local of this function, so it is unset before it goes out of scope.
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_BuildCorpusAgainstParse);
} // namespace
