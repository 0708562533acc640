/*
 * Measures how fast ParseShaderText runs, once over the test corpus and once over one big
 * generated shader. Both benchmarks prepare their texts before the timed loop, parse them again in
 * each iteration and report the bytes handled, so the two rates can be compared.
 */
#include "Runtime/Shaders/Parser/ShaderParser.h"
#include "Runtime/Shaders/Tests/ShaderCorpusTexts.h"

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// Parse throughput over the whole test corpus (bytes/s is reported as MB/s).
void BM_ParseCorpus(benchmark::State& state)
{
    // Loaded outside the timed loop, so reading files does not count as parse time.
    std::vector<std::string> corpus = LoadShaderCorpusTexts(MORVO_SHADERS_TEST_DATA);
    size_t bytes = 0;
    for (const std::string& text : corpus)
        bytes += text.size();
    ShaderParseOptions options;
    for (auto _ : state)
    {
        for (const std::string& text : corpus)
        {
            // A fresh error list for each text keeps messages from piling up across iterations.
            // Destroying it and the parsed shader is part of the measured time.
            ShaderErrors errors;
            std::unique_ptr<ParsedShader> shader = ParseShaderText(text.data(), text.size(), errors, options);
            // Keeps the compiler from discarding a result that nothing else reads.
            benchmark::DoNotOptimize(shader.get());
        }
    }
    // The total over all iterations: 3 iterations of a 1000-byte corpus count as 3000 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["files"] = double(corpus.size());
}
BENCHMARK(BM_ParseCorpus);

// One large generated text: many passes with program blocks, to measure the
// scanner and grammar without the per-parse set-up.
void BM_ParseLargeShader(benchmark::State& state)
{
    std::string text = "Shader \"Bench/Large\" {\n Properties { _Color (\"C\", Color) = (1,1,1,1) }\n SubShader {\n";
    // Each pass has the same text, so the size grows linearly with this count.
    for (int i = 0; i < 2000; ++i)
    {
        text += "  Pass { Name \"P\" Tags { \"LightMode\" = \"ForwardBase\" } ZWrite Off Blend SrcAlpha OneMinusSrcAlpha\n";
        text += "   Program \"vp\" { SubProgram \"opengl \" { Keywords { \"SPOT\" } Vector 0 [_Color] Matrix 4 [_M] \"!!ARBvp1.0 MOV result.position, vertex.position; END\" } }\n";
        text += "   SetTexture [_MainTex] { Combine texture * primary Double, texture }\n  }\n";
    }
    text += " }\n}\n";
    ShaderParseOptions options;
    for (auto _ : state)
    {
        ShaderErrors errors;
        std::unique_ptr<ParsedShader> shader = ParseShaderText(text.data(), text.size(), errors, options);
        benchmark::DoNotOptimize(shader.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseLargeShader);
} // namespace

BENCHMARK_MAIN();
