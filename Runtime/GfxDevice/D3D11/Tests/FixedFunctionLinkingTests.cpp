/*
 * Checks fixed-function vertex and pixel shaders assembled by the shader linker, using a recording
 * Direct3D layer in place of the real compiler library. A test loads linking support, fills in a
 * state, builds a shader and parses the recorded linker text back into nodes and passes, so it can
 * ask which functions are called and what feeds them. The linked results are then compared with
 * the directly generated shaders, whose parameters and matrix offsets must agree. Linking support
 * is process-wide state, so each test that loads it has to release it before live objects are
 * counted.
 */
#include "Runtime/GfxDevice/D3D11/D3D11ConstantBuffers.h"
#include "Runtime/GfxDevice/D3D11/D3D11InputLayouts.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderApi.h"
#include "Runtime/GfxDevice/D3D11/FixedFunctionLinkingD3D11.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Strings = std::vector<std::string>;

// Stand-in library bytes: the recording compiler library takes any bytes as a module.
const char kLibrary[] = "function library";
const char kSampler[] = "sampling module";

// Gives every sampling module the same bytes, so tests tell modules apart by position rather than
// content. Both sizes come from sizeof on a char array and therefore include the terminating zero.
void LoadStandInSupport()
{
    const void* blobs[kFixedFunctionSamplingModules];
    std::size_t sizes[kFixedFunctionSamplingModules];
    for (std::uint32_t k = 0; k < kFixedFunctionSamplingModules; ++k)
    {
        blobs[k] = kSampler;
        sizes[k] = sizeof(kSampler);
    }
    LoadFunctionLinkingSupport("D3DCompiler_47.dll", kLibrary, sizeof(kLibrary), blobs, sizes);
}

class FunctionLinking : public ::testing::Test
{
protected:
    // Support is released first because the modules and instances it holds would otherwise count
    // as live objects. Shader pairs are locals of the test bodies and are already destroyed here,
    // so what remains must equal the baseline.
    void TearDown() override
    {
        ReleaseFunctionLinkingSupport();
        EXPECT_EQ(recorder.LiveObjectCount(), baseline);
        EXPECT_TRUE(recorder.errors.empty());
    }
    // Declared first so that it is built before the members below and destroyed after them. The
    // initialisers of device and baseline both use it, which makes the declaration order
    // significant.
    D3D11Recorder recorder;
    ID3D11ShaderCreator* device = recorder.ShaderCreator();
    // Taken after ShaderCreator has run, so anything that call creates belongs to the baseline and
    // is not reported as a leak.
    int baseline = recorder.LiveObjectCount();
    ConstantBuffersD3D11 buffers;
    InputLayoutCacheD3D11 layouts;
};

// A linked program of the recording linker, read back: its target, the libraries it used, every
// call by node, and every pass between nodes.
struct Linked
{
    std::string target;
    Strings libraries;
    std::map<int, std::string> nodes; // "call Name", "input ...", "output ..."
    struct PassLine
    {
        int from, fromParameter;
        std::string fromSwizzle;
        int to, toParameter;
    };
    std::vector<PassLine> passes;

    // Reads the text by position: the first line is the target, the second lists the libraries,
    // and the remaining lines are nodes or passes. Lines that match neither pattern are skipped.
    explicit Linked(const std::string& text)
    {
        std::istringstream lines(text);
        std::getline(lines, target);
        std::string line;
        std::getline(lines, line);
        // Drops the ten characters in front of the library list. Taking the minimum keeps substr
        // from throwing on a shorter line, which then simply yields no libraries.
        std::istringstream words(line.substr(std::min<std::size_t>(line.size(), 10)));
        for (std::string word; words >> word;)
            libraries.push_back(word);
        // Group 3 is set for calls alone, so a line starting "n4 = call Load3" stores "Load3"
        // under 4, while an input or output node stores group 2, its kind.
        const std::regex node(R"(n(\d+) = (call (\w+)|input|output).*)");
        // The source parameter may be negative, because -1 stands for a function's return value.
        // For example "pass n2.-1.aaaa -> n5.0" becomes {2, -1, "aaaa", 5, 0}; without a swizzle
        // the third field is empty.
        const std::regex pass(R"(pass n(\d+)\.(-?\d+)(\.(\w+))? -> n(\d+)\.(\d+).*)");
        std::smatch m;
        while (std::getline(lines, line))
        {
            if (std::regex_match(line, m, node))
                nodes[std::stoi(m[1])] = m[3].matched ? m[3].str() : m[2].str();
            else if (std::regex_match(line, m, pass))
                passes.push_back({std::stoi(m[1]), std::stoi(m[2]), m[4].str(), std::stoi(m[5]), std::stoi(m[6])});
        }
    }
    // The map iterates in ascending node number, so the names come out in that order, and the
    // order checks below depend on it. A function called twice appears twice.
    Strings Calls() const
    {
        Strings calls;
        for (const auto& [index, name] : nodes)
            if (name != "input" && name != "output")
                calls.push_back(name);
        return calls;
    }
    // Whether a value of `from` (parameter, swizzle when given) reaches parameter `toParameter` of `to`.
    bool Feeds(const std::string& from, int fromParameter, const std::string& to, int toParameter,
               const std::string& swizzle = "") const
    {
        // Nodes are matched by name, so when a function is called several times, one matching pass
        // from or to one of those calls is enough. A pass that mentions an unlisted node makes
        // at() throw, which fails the test.
        return std::any_of(passes.begin(), passes.end(), [&](const PassLine& p) {
            return nodes.at(p.from) == from && p.fromParameter == fromParameter && nodes.at(p.to) == to &&
                   p.toParameter == toParameter && (swizzle.empty() || p.fromSwizzle == swizzle);
        });
    }
};

// Takes ownership of the bytes: they are copied and then freed, so the caller must not use the
// pointer again. Callers check for null first.
std::string Take(std::uint8_t* bytes, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(bytes), size);
    MORVO_FREE(kMemGfxDevice, bytes);
    return text;
}

// Greedy search that allows gaps: {A, C} is found in {A, B, C}. Stepping past each match means a
// repeated name needs a second occurrence, so {A, A} is not found in {A, B}.
bool IsSubsequence(const Strings& wanted, const Strings& all)
{
    auto at = all.begin();
    for (const std::string& w : wanted)
    {
        at = std::find(at, all.end(), w);
        if (at == all.end())
            return false;
        ++at;
    }
    return true;
}

// Sorting makes the comparison independent of the order in which parameters were recorded.
// Duplicates are kept, so a parameter recorded twice makes two lists differ.
std::vector<std::tuple<int, int, int>> Params(const dynamic_array<FixedFunctionParamD3D11>& params)
{
    std::vector<std::tuple<int, int, int>> out;
    for (const FixedFunctionParamD3D11& p : params)
        out.emplace_back(p.builtinId, p.offset, p.size);
    std::sort(out.begin(), out.end());
    return out;
}

// Each case breaks one step of loading, and linking must then be unavailable as a whole; there is
// no partly usable support. A null result from the vertex build is how unavailability shows to a
// caller.
TEST(FunctionLinkingSupport, AvailableOnlyWhenTheLibraryItsEntryPointsAndTheFunctionLibraryLoad)
{
    struct Case
    {
        const char* name;
        void (*arrange)(D3D11Recorder&);
        bool available;
    };
    const Case cases[] = {
        {"everything loads", [](D3D11Recorder&) {}, true},
        {"no compiler library", [](D3D11Recorder& r) { r.SetLibraryPresent("D3DCompiler_47.dll", false); }, false},
        {"no graph entry point", [](D3D11Recorder& r) { r.HideEntryPoint("D3DCreateFunctionLinkingGraph"); }, false},
        {"library refused", [](D3D11Recorder& r) { r.FailCall("D3DLoadModule", 1); }, false},
        {"instance refused", [](D3D11Recorder& r) { r.FailCall("CreateInstance", 1); }, false},
        {"constant buffer not bound", [](D3D11Recorder& r) { r.FailCall("BindConstantBufferByName", 1); }, false},
        {"a sampling module refused", [](D3D11Recorder& r) { r.FailCall("BindSampler", 1); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        D3D11Recorder recorder;
        const int before = recorder.LiveObjectCount();
        c.arrange(recorder);
        LoadStandInSupport();
        // The comparison also runs in the cases where loading failed, so a failed attempt must be
        // remembered just like a successful one.
        const std::size_t calls = recorder.calls.size();
        LoadStandInSupport(); // once per process: no second attempt
        EXPECT_EQ(recorder.calls.size(), calls);
        FixedFunctionShaderPair pair;
        std::size_t size = 0;
        std::uint8_t* bytes = BuildFixedFunctionVertexShaderLinked(FixedFunctionStateD3D11{}, pair, pair.matrixBindings, size);
        EXPECT_EQ(bytes != nullptr, c.available);
        MORVO_FREE(kMemGfxDevice, bytes);
        if (c.available)
        {
            const Strings binds = recorder.CallsNamed("BindConstantBufferByName");
            ASSERT_EQ(binds.size(), 2u);
            EXPECT_NE(binds[0].find("MorvoFFVertex 0 0"), std::string::npos);
            EXPECT_NE(binds[1].find("MorvoFFPixel 0 0"), std::string::npos);
            const Strings samplers = recorder.CallsNamed("BindSampler");
            // Four groups of eight modules. The index is the unit plus a multiple of eight, so 13
            // = 8 + 5 belongs to unit 5, and the pixel test below finds unit 1's cube module at 24
            // + 1.
            ASSERT_EQ(samplers.size(), 32u);
            EXPECT_NE(samplers[13].find(" 5 5 1"), std::string::npos); // module 13 serves unit 5
        }
        ReleaseFunctionLinkingSupport();
        // Holds for the failing cases too, so whatever was loaded before the failing step must
        // also be given back.
        EXPECT_EQ(recorder.LiveObjectCount(), before);
    }
    // Without a built-in function library linking is never attempted.
    D3D11Recorder recorder;
    // The release at the end of each loop pass put the process-wide state back, so this part
    // begins with nothing loaded even though earlier cases succeeded.
    EXPECT_FALSE(IsFunctionLinkingAvailable());
    EXPECT_TRUE(recorder.CallsNamed("D3DLoadModule").empty());
    ReleaseFunctionLinkingSupport();
}

TEST_F(FunctionLinking, VertexGraphCallsTheStepsOfTheStateInOrder)
{
    LoadStandInSupport();
    FixedFunctionStateD3D11 state;
    state.lighting = true;
    state.specular = true;
    state.lightCount = 2;
    state.colorMaterial = 2;
    state.unitCount = 2;
    // Each unit has four bits. Unit 0 generates sphere map coordinates and needs no texture
    // coordinate input; unit 1 has the value 3 and reads TEXCOORD3, which is why uv3 is the single
    // coordinate input expected below.
    state.texGenSources = kTexGenSphereMapD3D11 | 3 << 4;
    state.colorCombiners[0] = state.alphaCombiners[0] = 0x01000100u;
    state.colorCombiners[1] = state.alphaCombiners[1] = 0x01000100u;
    state.fogMode = 3;
    FixedFunctionShaderPair linked;
    std::size_t size = 0;
    std::uint8_t* bytes = BuildFixedFunctionVertexShaderLinked(state, linked, linked.matrixBindings, size);
    ASSERT_NE(bytes, nullptr);
    const std::string text = Take(bytes, size);
    const Linked graph(text);
    EXPECT_EQ(graph.target, "vs_4_0");
    ASSERT_EQ(graph.libraries.size(), 1u);
    // Extra calls may sit between the listed ones, such as the second light's, so the list fixes
    // the order of the steps and not the complete program.
    EXPECT_TRUE(IsSubsequence({"LoadVertexColor", "LoadEyePos", "LoadEyeNormal", "LoadViewDir", "LoadEyeRefl",
                               "InitLightColor", "ComputeSpotLightSpec2", "Load3", "LoadLightingColor", "ModulateSpec",
                               "Saturate4", "Saturate3", "UVSphereMap", "MultiplyUV0", "MultiplyUV1", "FogExp2",
                               "TransformVertex"},
                              graph.Calls()))
        << text;
    // Colour material 2: the vertex colour is ambient and diffuse, the material's emission stays.
    const Strings calls = graph.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "LoadAmbientColor"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "LoadEmissionColor"), 1);
    EXPECT_TRUE(graph.Feeds("LoadVertexColor", -1, "ComputeSpotLightSpec2", 3));
    // A source parameter other than -1 is an out parameter of the call: here the light function's
    // parameter 4 is passed on, while its vertex colour came in through parameter 3.
    EXPECT_TRUE(graph.Feeds("ComputeSpotLightSpec2", 4, "Load3", 0));
    EXPECT_TRUE(graph.Feeds("input", 2, "LoadEyeNormal", 0)); // vertex, colour, normal, then uv3
    EXPECT_TRUE(graph.Feeds("input", 3, "MultiplyUV1", 0));
    // Output parameters count in signature order: colour 0, specular 1, two coordinates 2 and 3,
    // fog 4, position 5. Turning off specular or a unit would shift the later numbers.
    EXPECT_TRUE(graph.Feeds("FogExp2", -1, "output", 4));
    EXPECT_TRUE(graph.Feeds("TransformVertex", -1, "output", 5));
    EXPECT_NE(text.find("input vertex:POSITION:1x4 vertexColor:COLOR:1x4 normal:NORMAL:1x3 uv3:TEXCOORD3:1x4"),
              std::string::npos);
    EXPECT_NE(text.find("output ocolor:COLOR0:1x4 ospec:COLOR1:1x3 ouv0:TEXCOORD0:1x4 ouv1:TEXCOORD1:1x4 "
                        "ofog:FOG0:1x1 overtex:SV_POSITION:1x4"),
              std::string::npos);

    // The same parameters and matrix bindings as the generated shader, so one upload serves both.
    FixedFunctionShaderPair generated;
    // The generated bytes are freed at once, since the comparison needs just the parameters and
    // bindings that generation records in the pair.
    MORVO_FREE(kMemGfxDevice, GenerateFixedFunctionVertexShader(state, generated, generated.matrixBindings, size));
    EXPECT_EQ(Params(linked.vertexParams), Params(generated.vertexParams));
    for (int k = 0; k < BuiltinShaderParamIndices::kEntryCount; ++k)
        EXPECT_EQ(linked.matrixBindings.entries[k].index, generated.matrixBindings.entries[k].index) << k;
}

TEST_F(FunctionLinking, PixelGraphSamplesThroughTheUnitsModuleAndCombines)
{
    LoadStandInSupport();
    // Collects the instance ids straight after loading, so that the ids in the linked program's
    // library list can be traced back to the module each instance came from.
    const Strings instances = [&] {
        Strings ids;
        for (const RecordedD3DObject* o : recorder.ObjectsOfKind("ModuleInstance"))
            ids.push_back(std::to_string(o->id));
        return ids;
    }();
    // Also protects the indexing below, which goes up to instances[2 + 25].
    ASSERT_EQ(instances.size(), 34u); // vertex, pixel, then one per sampling module
    FixedFunctionStateD3D11 state;
    state.unitCount = 2;
    state.cubeMask = 0x2;
    // Unit 0: rgb = texture x constant, alpha = one minus the texture's alpha (replace).
    state.colorCombiners[0] = 0x01000100u | 2u;
    // Source 1 with modifier 3, meaning alpha and one-minus together. That gives a OneMinus4 call
    // on the sample, whose result is then read with the swizzle "aaaa" by CombReplace.
    state.alphaCombiners[0] = 0x01000000u | 3u << 18 | 1u << 16;
    // Unit 1: dot3 of texture and previous, whose alpha word adds nothing.
    state.colorCombiners[1] = 0x01000600u | 1u << 16;
    // This alpha word differs from the colour word, yet CombineAlpha must appear just once, for
    // unit 0, because dot3 in the colour word already settles unit 1.
    state.alphaCombiners[1] = 0x01000600u | 3u;
    state.alphaTest = 5;
    state.fogMode = 1;
    FixedFunctionShaderPair linked;
    std::size_t size = 0;
    std::uint8_t* bytes = BuildFixedFunctionPixelShaderLinked(state, linked, size);
    ASSERT_NE(bytes, nullptr);
    const std::string text = Take(bytes, size);
    const Linked graph(text);
    EXPECT_EQ(graph.target, "ps_4_0");
    // The units' sampling instances (unit 0 two-dimensional: module 0; unit 1 cube: 1 + 24), then
    // the pixel instance.
    EXPECT_EQ(graph.libraries, (Strings{instances[2 + 0], instances[2 + 25], instances[1]}));
    EXPECT_TRUE(IsSubsequence({"LoadTex0", "LoadConstantColor0", "CombModulate", "OneMinus4", "CombReplace",
                               "CombineAlpha", "LoadTex1", "CombDot3", "AlphaTestGreater", "ApplyFog"},
                              graph.Calls()))
        << text;
    const Strings calls = graph.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CombineAlpha"), 1);
    EXPECT_TRUE(graph.Feeds("LoadTex0", -1, "OneMinus4", 0));
    EXPECT_TRUE(graph.Feeds("OneMinus4", -1, "CombReplace", 0, "aaaa"));
    EXPECT_TRUE(graph.Feeds("LoadConstantColor0", -1, "CombModulate", 1, "rgba"));
    // Unit 0 has separate colour and alpha words, so its final value is the result of
    // CombineAlpha, and that is what unit 1 sees as previous.
    EXPECT_TRUE(graph.Feeds("CombineAlpha", -1, "CombDot3", 1)); // previous of unit 1
    // Without specular the pixel inputs are colour 0, two coordinates 1 and 2, then fog 3.
    EXPECT_TRUE(graph.Feeds("input", 3, "ApplyFog", 1));
    EXPECT_TRUE(graph.Feeds("ApplyFog", -1, "output", 0));

    FixedFunctionShaderPair generated;
    MORVO_FREE(kMemGfxDevice, GenerateFixedFunctionPixelShader(state, generated, size));
    EXPECT_EQ(Params(linked.pixelParams), Params(generated.pixelParams));
}

// The first bytes tell which path made a shader: linked programs are recorded as text starting
// with their target, while generated ones are containers starting with "DXBC". A failed link must
// still give a working pair, with both halves generated.
TEST_F(FunctionLinking, PairsAreLinkedAndFallBackToGenerationWhenLinkingFails)
{
    LoadStandInSupport();
    FixedFunctionStateD3D11 state;
    state.fogMode = 1;
    state.noVertexColor = true;
    {
        FixedFunctionShaderPair pair;
        ASSERT_TRUE(BuildFixedFunctionShaderPair(*device, buffers, layouts, state, pair));
        EXPECT_EQ(RecordedText(*recorder.Find(pair.vertexShader)).rfind("vs_4_0\n", 0), 0u);
        EXPECT_EQ(RecordedText(*recorder.Find(pair.pixelShader)).rfind("ps_4_0\n", 0), 0u);
    }
    // Filled by generation alone, this pair is the reference for the parameter lists after a
    // fallback.
    FixedFunctionShaderPair generated;
    std::size_t size = 0;
    MORVO_FREE(kMemGfxDevice, GenerateFixedFunctionVertexShader(state, generated, generated.matrixBindings, size));
    MORVO_FREE(kMemGfxDevice, GenerateFixedFunctionPixelShader(state, generated, size));
    for (const char* failing : {"Link", "CreateModuleInstance", "D3DCreateFunctionLinkingGraph"})
    {
        SCOPED_TRACE(failing);
        // The three names fail at different depths: creating the graph, creating a module instance
        // from it, and the final link. Parameters may already have been recorded by the time the
        // later ones fail.
        recorder.FailCall(failing, 1);
        FixedFunctionShaderPair pair;
        ASSERT_TRUE(BuildFixedFunctionShaderPair(*device, buffers, layouts, state, pair));
        EXPECT_EQ(RecordedText(*recorder.Find(pair.vertexShader)).rfind("DXBC", 0), 0u);
        EXPECT_EQ(RecordedText(*recorder.Find(pair.pixelShader)).rfind("DXBC", 0), 0u);
        // Nothing the linking attempt recorded is kept twice.
        EXPECT_EQ(Params(pair.vertexParams), Params(generated.vertexParams));
        EXPECT_EQ(Params(pair.pixelParams), Params(generated.pixelParams));
    }
}
} // namespace
