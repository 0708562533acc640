/*
 * Links fixed-function vertex and pixel shaders out of precompiled shader functions, using the
 * Direct3D function linking graph. The compiler library, its entry points and the module instances
 * live in one global, g_Support, and both builders return null unless a load into it has
 * succeeded. A builder describes its inputs, chains library calls as graph nodes, passes the
 * results to an output signature and has LinkGraph turn the graph into bytecode. On the way it
 * records the offsets of constants in the shader pair and of matrices in the bindings. The two
 * builders must agree on the order of the values passed between the stages.
 */
#include "Runtime/GfxDevice/D3D11/FixedFunctionLinkingD3D11.h"

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderApi.h"
#include "Runtime/GfxDevice/D3DLibraryLoader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Parser/TextureCombiner.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace
{
struct FunctionLinkingSupport
{
    D3DLibrary* library = nullptr;
    D3DCreateLinkerFunction createLinker = nullptr;
    D3DLoadModuleFunction loadModule = nullptr;
    D3DCreateFunctionLinkingGraphFunction createGraph = nullptr;
    // Set after a load whatever its outcome, so that a failed one is not repeated; Release clears
    // it again.
    bool attempted = false;
    bool available = false;
    ID3D11Module* libraryModule = nullptr;
    ID3D11ModuleInstance* vertexInstance = nullptr;
    ID3D11ModuleInstance* pixelInstance = nullptr;
    // Indexed by unit + 8 * sampling kind, as the pixel builder computes it.
    ID3D11Module* samplingModules[kFixedFunctionSamplingModules] = {};
    ID3D11ModuleInstance* samplingInstances[kFixedFunctionSamplingModules] = {};

    ~FunctionLinkingSupport() { Release(); }

    // Clearing the pointer lets Release run more than once, for instance explicitly and then from
    // the destructor at exit.
    template <typename T>
    static void ReleaseOne(T*& object)
    {
        if (object != nullptr)
            object->Release();
        object = nullptr;
    }

    void Release()
    {
        // Instances go before the modules they came from, and the compiler library is unloaded
        // last because the code of all these objects lives in it.
        for (std::uint32_t k = 0; k < kFixedFunctionSamplingModules; ++k)
        {
            ReleaseOne(samplingInstances[k]);
            ReleaseOne(samplingModules[k]);
        }
        ReleaseOne(vertexInstance);
        ReleaseOne(pixelInstance);
        ReleaseOne(libraryModule);
        if (library != nullptr)
            D3DFreeLibrary(library);
        library = nullptr;
        createLinker = nullptr;
        loadModule = nullptr;
        createGraph = nullptr;
        attempted = false;
        available = false;
    }
};

FunctionLinkingSupport g_Support;

// On failure it returns at once and leaves what it has loaded so far in g_Support; the caller has
// to call Release.
bool LoadSupport(const char* libraryName, const void* library, std::size_t librarySize, const void* const* moduleBlobs,
                 const std::size_t* moduleSizes)
{
    FunctionLinkingSupport& s = g_Support;
    // Without the function library there is nothing to link.
    if (library == nullptr || librarySize == 0 || moduleBlobs == nullptr || moduleSizes == nullptr)
        return false;
    s.library = D3DLoadLibrary(libraryName);
    if (s.library == nullptr)
        return false;
    s.createLinker = reinterpret_cast<D3DCreateLinkerFunction>(D3DGetProcAddress(s.library, "D3DCreateLinker"));
    s.loadModule = reinterpret_cast<D3DLoadModuleFunction>(D3DGetProcAddress(s.library, "D3DLoadModule"));
    s.createGraph = reinterpret_cast<D3DCreateFunctionLinkingGraphFunction>(
        D3DGetProcAddress(s.library, "D3DCreateFunctionLinkingGraph"));
    if (s.createLinker == nullptr || s.loadModule == nullptr || s.createGraph == nullptr)
        return false;
    HRESULT result = s.loadModule(library, librarySize, &s.libraryModule);
    if (FAILED(result))
    {
        // Keeps Release from touching whatever the failed call may have left in the pointer.
        s.libraryModule = nullptr;
        PrintConsole("DX11: Failed to load compiled library: 0x%x\n", unsigned(result));
        return false;
    }
    // Bindings belong to an instance, not to the module. Two instances of the same library
    // therefore let the vertex and the pixel constant buffer each take slot 0 of their own stage.
    result = s.libraryModule->CreateInstance(nullptr, &s.vertexInstance);
    if (SUCCEEDED(result))
        result = s.vertexInstance->BindConstantBufferByName(kFixedFunctionVertexBufferName, 0, 0);
    if (SUCCEEDED(result))
        result = s.libraryModule->CreateInstance(nullptr, &s.pixelInstance);
    if (SUCCEEDED(result))
        result = s.pixelInstance->BindConstantBufferByName(kFixedFunctionPixelBufferName, 0, 0);
    if (FAILED(result))
    {
        PrintConsole("DX11: Failed to create compiled library instance: 0x%x\n", unsigned(result));
        return false;
    }
    for (std::uint32_t k = 0; k < kFixedFunctionSamplingModules; ++k)
    {
        // The modules come in runs of eight, one per unit: module 19 belongs to unit 3 and is
        // bound to texture and sampler slot 3.
        const std::uint32_t slot = k % 8;
        // The order matters, since each step uses the object made by the one before. A single
        // missing or broken module turns linking off altogether.
        if (moduleBlobs[k] == nullptr || FAILED(s.loadModule(moduleBlobs[k], moduleSizes[k], &s.samplingModules[k])) ||
            FAILED(s.samplingModules[k]->CreateInstance(nullptr, &s.samplingInstances[k])) ||
            FAILED(s.samplingInstances[k]->BindResource(slot, slot, 1)) ||
            FAILED(s.samplingInstances[k]->BindSampler(slot, slot, 1)))
            return false;
    }
    return true;
}

const char* const kDigits[9] = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};

// A name with the digit appended ("MultiplyUV" + 3), in a buffer that lives for the call.
struct Numbered
{
    char text[48];
    Numbered(const char* name, std::uint32_t digit)
    {
        // The remainder keeps the index inside the table; 0 to 8 come out unchanged.
        std::snprintf(text, sizeof(text), "%s%s", name, kDigits[digit % 9]);
    }
};

// A value of the graph: a node's parameter (D3D_RETURN_PARAMETER_INDEX for a call's result).
struct Value
{
    // A null node means there is no value. Handing such a value to Graph::Pass fails the graph.
    ID3D11LinkingNode* node = nullptr;
    int parameter = D3D_RETURN_PARAMETER_INDEX;
};

struct Argument
{
    Value value;
    const char* swizzle = nullptr; // read with this swizzle into "rgba" when set
};

// The graph being built; it releases every node it made and itself.
struct Graph
{
    ID3D11FunctionLinkingGraph* graph = nullptr;
    dynamic_array<ID3D11LinkingNode*> nodes = dynamic_array<ID3D11LinkingNode*>(kMemGfxDevice);
    // Once set it stays set, and Call and Signature then do nothing but return empty values. The
    // builders can thus chain calls without checks and test the flag once before linking.
    bool failed = false;

    ~Graph()
    {
        for (ID3D11LinkingNode* node : nodes)
            node->Release();
        if (graph != nullptr)
            graph->Release();
    }

    // Takes over the caller's reference to the node. If the list cannot grow, the node is released
    // here, as the destructor would not find it.
    ID3D11LinkingNode* Keep(HRESULT result, ID3D11LinkingNode* node)
    {
        if (FAILED(result) || node == nullptr)
        {
            failed = true;
            return nullptr;
        }
        if (!nodes.push_back(node))
        {
            node->Release();
            failed = true;
            return nullptr;
        }
        return node;
    }

    // Connects a value to one parameter of a node. A missing node at either end marks the graph as
    // failed, which is how a value that was never computed gets noticed.
    void Pass(const Argument& argument, ID3D11LinkingNode* to, int parameter)
    {
        if (argument.value.node == nullptr || to == nullptr)
        {
            failed = true;
            return;
        }
        const HRESULT result =
            argument.swizzle == nullptr
                ? graph->PassValue(argument.value.node, argument.value.parameter, to, parameter)
                : graph->PassValueWithSwizzle(argument.value.node, argument.value.parameter, argument.swizzle, to, parameter,
                                              "rgba");
        failed = failed || FAILED(result);
    }

    // The arguments go to the function's parameters 0, 1, 2 and so on in the order given. The
    // result refers to the return value; an out parameter is reached by wrapping it in Parameter.
    Value Call(ID3D11Module* module, const char* function, std::initializer_list<Argument> arguments)
    {
        ID3D11LinkingNode* node = nullptr;
        if (failed)
            return Value{};
        const HRESULT result = graph->CallFunction(nullptr, module, function, &node);
        node = Keep(result, node);
        int parameter = 0;
        for (const Argument& argument : arguments)
            Pass(argument, node, parameter++);
        return Value{node, D3D_RETURN_PARAMETER_INDEX};
    }

    // The node's parameters are the signature's entries, in array order: sources for an input
    // signature, destinations for an output signature.
    Value Signature(bool output, const D3D11_PARAMETER_DESC* parameters, std::uint32_t count)
    {
        ID3D11LinkingNode* node = nullptr;
        if (failed)
            return Value{};
        const HRESULT result = output ? graph->SetOutputSignature(parameters, count, &node)
                                      : graph->SetInputSignature(parameters, count, &node);
        return Value{Keep(result, node), 0};
    }
};

// Selects another parameter of the same node, such as one entry of the input signature.
Value Parameter(Value node, int index)
{
    return Value{node.node, index};
}

// The description holds only pointers to the two strings, so they must stay valid while it is in
// use. Interpolation is asked for on pixel shader inputs only.
D3D11_PARAMETER_DESC Vector(const char* name, const char* semantic, std::uint32_t columns, bool interpolated)
{
    return D3D11_PARAMETER_DESC{name, semantic, D3D_SVT_FLOAT, D3D_SVC_VECTOR, 1, columns,
                                interpolated ? D3D_INTERPOLATION_LINEAR : D3D_INTERPOLATION_UNDEFINED, 0, 0, 0, 0, 0};
}

// Literals in tables, since the descriptions outlive the statement that fills them and a temporary
// Numbered would be gone by then.
const char* const kUVNames[8] = {"uv0", "uv1", "uv2", "uv3", "uv4", "uv5", "uv6", "uv7"};
const char* const kOutUVNames[8] = {"ouv0", "ouv1", "ouv2", "ouv3", "ouv4", "ouv5", "ouv6", "ouv7"};
const char* const kTexcoordSemantics[8] = {"TEXCOORD0", "TEXCOORD1", "TEXCOORD2", "TEXCOORD3",
                                           "TEXCOORD4", "TEXCOORD5", "TEXCOORD6", "TEXCOORD7"};

// Tells where in the constant buffer the property with this id goes; offset and size are in bytes.
void AddParam(dynamic_array<FixedFunctionParamD3D11>& params, int id, int offset, int size)
{
    params.push_back(FixedFunctionParamD3D11{id, offset, size});
}

// Describes a 4x4 matrix; `offset` is its byte position in the named constant buffer.
void SetBinding(BuiltinShaderParamIndices& bindings, int binding, int offset, int bufferName)
{
    BuiltinShaderParamIndices::Entry& entry = bindings.entries[binding];
    entry.index = offset;
    entry.rows = 4;
    entry.columns = 4;
    entry.constantBuffer = bufferName;
}

// The view points into the blob, so it must be copied before the blob is released. The copy also
// supplies the terminating zero that printing needs.
std::string_view BlobText(ID3DBlob* blob)
{
    if (blob == nullptr)
        return std::string_view();
    return std::string_view(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
}

// Instances and links the graph's "main" against the library instances; the linked bytes copied.
std::uint8_t* LinkGraph(Graph& g, ID3D11Linker* linker, const char* target, const char* moduleError,
                        const char* linkError, std::size_t& size)
{
    size = 0;
    ID3D11ModuleInstance* entry = nullptr;
    ID3DBlob* errors = nullptr;
    if (FAILED(g.graph->CreateModuleInstance(&entry, &errors)) || entry == nullptr)
    {
        const std::string_view text = BlobText(errors);
        PrintConsole(moduleError, std::string(text).c_str());
        if (errors != nullptr)
            errors->Release();
        return nullptr;
    }
    // Messages can come with a success too. The pointer is cleared after the release because Link
    // gets the same variable, and a stale value would be released twice.
    if (errors != nullptr)
        errors->Release();
    errors = nullptr;
    ID3DBlob* shader = nullptr;
    std::uint8_t* bytes = nullptr;
    if (FAILED(linker->Link(entry, "main", target, 0, &shader, &errors)) || shader == nullptr)
        PrintConsole(linkError, std::string(BlobText(errors)).c_str());
    else if (shader->GetBufferSize() != 0)
    {
        // The bytes are copied so that the blob can go; they belong to the caller. If the
        // allocation fails, the result is null and the size stays 0.
        bytes = static_cast<std::uint8_t*>(MORVO_MALLOC_NULL(kMemGfxDevice, shader->GetBufferSize()));
        if (bytes != nullptr)
        {
            std::memcpy(bytes, shader->GetBufferPointer(), shader->GetBufferSize());
            size = shader->GetBufferSize();
        }
    }
    if (shader != nullptr)
        shader->Release();
    if (errors != nullptr)
        errors->Release();
    entry->Release();
    return bytes;
}

struct LinkerHolder
{
    // Releases the linker on every way out of a builder, early returns included.
    ID3D11Linker* linker = nullptr;
    ~LinkerHolder()
    {
        if (linker != nullptr)
            linker->Release();
    }
};

// Combiner operations and the sources each takes.
const char* const kCombinerFunctions[11] = {"CombReplace", "CombModulate", "CombAdd",      "CombAddSigned",
                                            "CombSubtract", "CombLerp",    "CombDot3",     "CombDot3rgba",
                                            "CombMulAdd",   "CombMulSub",  "CombMulAddSigned"};
// Runs parallel to kCombinerFunctions: operation 5, CombLerp, takes three sources, and operation
// 6, CombDot3, takes two.
const int kCombinerSources[11] = {1, 2, 2, 2, 2, 3, 2, 2, 3, 3, 3};

// One combiner step as graph calls; `out` receives its value (no node for a dot3 alpha part).
bool LinkCombiner(std::uint32_t stage, std::uint32_t combinerWord, std::uint32_t part, Graph& g, Value primary,
                  Value previous, Value texture, Value& out)
{
    // Part 0 handles all channels together, 1 the colour word and 2 the alpha word. The return
    // value says whether the unit's constant colour was read, so that the caller registers it only
    // when needed.
    out = Value{};
    ID3D11Module* module = g_Support.libraryModule;
    DecodedCombiner combiner;
    DecodeCombiner(combinerWord, true, combiner);
    // An operation outside the table falls back to 0, CombReplace.
    const int operation = combiner.operation >= 0 && combiner.operation <= 10 ? combiner.operation : 0;
    if ((operation == 6 || operation == 7) && part == 2)
        return false;
    bool constantUsed = false;
    Argument arguments[3];
    for (int k = 0; k < kCombinerSources[operation]; ++k)
    {
        Value source;
        switch (combiner.inputs[k])
        {
            case 1: source = texture; break;
            case 2:
                source = g.Call(module, Numbered("LoadConstantColor", stage).text, {});
                constantUsed = true;
                break;
            case 3: source = primary; break;
            // The first stage has no previous result; its `previous` is an empty value that would
            // fail the graph, so the primary colour takes its place.
            default: source = stage == 0 ? primary : previous; break;
        }
        // The inversion is a call on the whole source, and the alpha swizzle is applied to its
        // result when it is passed on.
        if ((combiner.modifiers[k] & kCombinerModifierOneMinus) != 0)
            source = g.Call(module, "OneMinus4", {Argument{source}});
        arguments[k] = Argument{source, (combiner.modifiers[k] & kCombinerModifierAlpha) != 0 ? "aaaa" : "rgba"};
    }
    // Graph::Call wants a list of fixed length, while the number of sources is known only at run
    // time, so its steps are repeated here.
    ID3D11LinkingNode* node = nullptr;
    if (!g.failed)
    {
        const HRESULT result = g.graph->CallFunction(nullptr, module, kCombinerFunctions[operation], &node);
        node = g.Keep(result, node);
    }
    for (int k = 0; k < kCombinerSources[operation]; ++k)
        g.Pass(arguments[k], node, k);
    out = Value{node, D3D_RETURN_PARAMETER_INDEX};
    // Any other scale leaves the value as it is.
    if (combiner.scale == 2 || combiner.scale == 4)
        out = g.Call(module, combiner.scale == 2 ? "Scale2" : "Scale4", {Argument{out}});
    return constantUsed;
}

// The vertex graph's coordinates for one unit, before the texture matrix.
Value UnitCoordinates(Graph& g, std::uint32_t source, Value input, const int (&setParameter)[8], Value eyePos,
                      Value normal, Value reflection)
{
    ID3D11Module* module = g_Support.libraryModule;
    // Numbers below 8 name a coordinate set. The vertex builder has added an input for each set in
    // use, so the entry is not -1 here.
    if (source < 8)
        return Parameter(input, setParameter[source]);
    switch (source)
    {
        case kTexGenSphereMapD3D11: return g.Call(module, "UVSphereMap", {Argument{reflection}});
        case kTexGenObjectLinearD3D11: return Parameter(input, 0);
        case kTexGenEyeLinearD3D11: return g.Call(module, "Float3to4", {Argument{eyePos}});
        case kTexGenCubeReflectD3D11: return g.Call(module, "Float3to4", {Argument{reflection}});
        case kTexGenCubeNormalD3D11: return g.Call(module, "Float3to4", {Argument{normal}});
        // An unknown source gives an empty value, which fails the graph in the MultiplyUV call.
        // The same happens when a mode needs an eye position, normal or reflection that was not
        // computed.
        default: return Value{};
    }
}
} // namespace

void LoadFunctionLinkingSupport(const char* libraryName, const void* library, std::size_t librarySize,
                                const void* const* moduleBlobs, const std::size_t* moduleSizes)
{
    if (g_Support.attempted)
        return;
    const bool available = LoadSupport(libraryName, library, librarySize, moduleBlobs, moduleSizes);
    // Release also clears the attempted flag, so it has to run before the flag is set below.
    if (!available)
        g_Support.Release();
    g_Support.attempted = true;
    g_Support.available = available;
}

// With no library given, its own load fails before the compiler library is opened, yet still
// counts as the attempt. A real LoadFunctionLinkingSupport call must therefore come first;
// afterwards it returns at once until ReleaseFunctionLinkingSupport has run.
bool IsFunctionLinkingAvailable()
{
    // The function library is compiled from HLSL by the platform's compiler, which this build does
    // not have: there is no built-in library yet, so linking stays off and pairs are generated.
    LoadFunctionLinkingSupport("D3DCompiler_47.dll", nullptr, 0, nullptr, nullptr);
    return g_Support.available;
}

// Also forgets the earlier attempt, so the next load starts afresh.
void ReleaseFunctionLinkingSupport()
{
    g_Support.Release();
}

// Returns vs_4_0 bytecode that the caller owns, or null. The pair and the matrix bindings are
// filled along the way, so they may hold entries even when null comes back.
std::uint8_t* BuildFixedFunctionVertexShaderLinked(const FixedFunctionStateD3D11& state, FixedFunctionShaderPair& pair,
                                                   BuiltinShaderParamIndices& matrixBindings, std::size_t& size)
{
    size = 0;
    if (!g_Support.available || state.unitCount > kFixedFunctionMaxUnitsD3D11 ||
        state.lightCount > kFixedFunctionMaxLightsD3D11)
        return nullptr;
    pair.vertexBufferName = FastPropertyName(kFixedFunctionVertexBufferName).index;
    pair.vertexBufferSize = kFixedFunctionVertexBufferSize;
    ID3D11Module* module = g_Support.libraryModule;
    Graph g;
    if (FAILED(g_Support.createGraph(0, &g.graph)) || g.graph == nullptr)
        return nullptr;
    const FixedFunctionNeedsD3D11 needs = DecideFixedFunctionNeeds(state);
    if (needs.eyePosition || needs.normal)
        SetBinding(matrixBindings, 1, 64, pair.vertexBufferName);

    // Room for position, colour, normal and eight coordinate sets.
    D3D11_PARAMETER_DESC inputs[11];
    std::uint32_t inputCount = 0;
    inputs[inputCount++] = Vector("vertex", "POSITION", 4, false);
    // An input's parameter index is the count before it is added. Without a vertex colour, for
    // example, the normal is parameter 1 instead of 2.
    const int colorParameter = state.noVertexColor ? -1 : int(inputCount);
    if (!state.noVertexColor)
        inputs[inputCount++] = Vector("vertexColor", "COLOR", 4, false);
    const int normalParameter = needs.normal ? int(inputCount) : -1;
    if (needs.normal)
        inputs[inputCount++] = Vector("normal", "NORMAL", 3, false);
    // Inputs are made per coordinate set, not per unit: if units 0 and 2 both read set 1, they
    // share a single TEXCOORD1 input.
    int setParameter[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    for (std::uint32_t unit = 0; unit < state.unitCount; ++unit)
    {
        const std::uint32_t set = state.TexGenSource(unit);
        if (set < 8 && setParameter[set] < 0)
        {
            setParameter[set] = int(inputCount);
            inputs[inputCount++] = Vector(kUVNames[set], kTexcoordSemantics[set], 4, false);
        }
    }
    const Value input = g.Signature(false, inputs, inputCount);

    Value color;
    if (state.noVertexColor)
    {
        // Without a vertex colour the colour comes from a constant right behind the two matrices,
        // at 2 * 64 = 128.
        AddParam(pair.vertexParams, 101, 128, 16);
        color = g.Call(module, "LoadVertexColorUniform", {});
    }
    else
        color = g.Call(module, "LoadVertexColor", {Argument{Parameter(input, colorParameter)}});
    const Value eyePos = needs.eyePosition ? g.Call(module, "LoadEyePos", {Argument{Parameter(input, 0)}}) : Value{};
    const Value normal = needs.normal ? g.Call(module, "LoadEyeNormal", {Argument{Parameter(input, normalParameter)}}) : Value{};
    // The light functions below take a view direction in every case, so a zero is loaded when none
    // is needed.
    const Value viewDir = needs.viewDir ? g.Call(module, "LoadViewDir", {Argument{eyePos}}) : g.Call(module, "LoadZero", {});
    const Value reflection = needs.reflection ? g.Call(module, "LoadEyeRefl", {Argument{viewDir}, Argument{normal}}) : Value{};

    Value specular;
    if (state.lighting)
    {
        // At this point `color` is still the unlit vertex colour. Mode 2 uses it for ambient and
        // diffuse, mode 1 for emission; otherwise the material constants are loaded.
        const Value ambient = state.colorMaterial == 2 ? color : g.Call(module, "LoadAmbientColor", {});
        const Value diffuse = state.colorMaterial == 2 ? color : g.Call(module, "LoadDiffuseColor", {});
        const Value emission = state.colorMaterial == 1 ? color : g.Call(module, "LoadEmissionColor", {});
        AddParam(pair.vertexParams, 32, 144, 16);
        AddParam(pair.vertexParams, 111, 688, 16);
        AddParam(pair.vertexParams, 112, 672, 16);
        AddParam(pair.vertexParams, 113, 704, 16);
        AddParam(pair.vertexParams, 110, 720, 16);
        Value lit = g.Call(module, "InitLightColor", {Argument{emission}, Argument{ambient}});
        specular = g.Call(module, "LoadZero", {});
        if (state.lightCount > 0)
        {
            // There is one library function per light count: three lights with specular call
            // ComputeSpotLightSpec3.
            const Numbered function(state.specular ? "ComputeSpotLightSpec" : "ComputeSpotLight", state.lightCount);
            const Value light = g.Call(module, function.text,
                                       {Argument{eyePos}, Argument{normal}, Argument{viewDir}, Argument{diffuse},
                                        Argument{specular}, Argument{lit}});
            lit = light;
            // Parameter 4 is the specular argument passed above, read back here as an output; the
            // return value carries the lit colour.
            specular = g.Call(module, "Load3", {Argument{Parameter(light, 4)}});
            for (int i = 0; i < int(state.lightCount); ++i)
            {
                // Four arrays of eight 16-byte vectors. Light 2 has its entries at 320, 448, 192
                // and 576, and the last array ends at 672, where the next constant starts.
                AddParam(pair.vertexParams, 8 + i, 288 + 16 * i, 16);
                AddParam(pair.vertexParams, 24 + i, 416 + 16 * i, 16);
                AddParam(pair.vertexParams, i, 160 + 16 * i, 16);
                AddParam(pair.vertexParams, 16 + i, 544 + 16 * i, 16);
            }
        }
        color = g.Call(module, "LoadLightingColor", {Argument{lit}, Argument{diffuse}});
        if (state.specular)
            specular = g.Call(module, "ModulateSpec", {Argument{specular}});
    }
    color = g.Call(module, "Saturate4", {Argument{color}});
    // The pixel builder uses the same condition; if the two differed, the stages would disagree
    // about COLOR1 and everything after it.
    const bool withSpecular = state.lighting && state.specular;
    if (withSpecular)
        specular = g.Call(module, "Saturate3", {Argument{specular}});

    // Entry k of `results` feeds entry k of `outputs`. Both are collected first because the output
    // signature is declared in one go.
    D3D11_PARAMETER_DESC outputs[12];
    Value results[12];
    std::uint32_t outputCount = 0;
    results[outputCount] = color;
    outputs[outputCount++] = Vector("ocolor", "COLOR0", 4, false);
    if (withSpecular)
    {
        results[outputCount] = specular;
        outputs[outputCount++] = Vector("ospec", "COLOR1", 3, false);
    }
    for (std::uint32_t unit = 0; unit < state.unitCount; ++unit)
    {
        // Each texture matrix takes 64 bytes: unit 3 has bytes 928 to 991, just ahead of the fog
        // constant at 992.
        SetBinding(matrixBindings, 6 + int(unit), 736 + 64 * int(unit), pair.vertexBufferName);
        const Value coordinates =
            UnitCoordinates(g, state.TexGenSource(unit), input, setParameter, eyePos, normal, reflection);
        results[outputCount] = g.Call(module, Numbered("MultiplyUV", unit).text, {Argument{coordinates}});
        // The semantic follows the unit here, not the set it was read from, because the pixel
        // shader looks coordinates up by unit.
        outputs[outputCount++] = Vector(kOutUVNames[unit], kTexcoordSemantics[unit], 4, false);
    }
    // The count here equals inputCount at the pixel builder's fog test, so both stages keep or
    // drop the fog value together.
    if (state.fogMode != 0 && outputCount < 8)
    {
        AddParam(pair.vertexParams, 117, 992, 16);
        const char* fog = state.fogMode == 1 ? "FogLinear" : state.fogMode == 2 ? "FogExp" : "FogExp2";
        results[outputCount] = g.Call(module, fog, {Argument{eyePos}});
        outputs[outputCount++] = Vector("ofog", "FOG0", 1, false);
    }
    // The position goes last, so that the values before it take the same places as in the pixel
    // shader's inputs, which have no position.
    SetBinding(matrixBindings, 0, 0, pair.vertexBufferName);
    results[outputCount] = g.Call(module, "TransformVertex", {Argument{Parameter(input, 0)}});
    outputs[outputCount++] = Vector("overtex", "SV_POSITION", 4, false);
    const Value output = g.Signature(true, outputs, outputCount);
    for (std::uint32_t k = 0; k < outputCount; ++k)
        g.Pass(Argument{results[k]}, output.node, int(k));
    if (g.failed)
        return nullptr;
    LinkerHolder linker;
    if (FAILED(g_Support.createLinker(&linker.linker)) || linker.linker == nullptr ||
        FAILED(linker.linker->UseLibrary(g_Support.vertexInstance)))
        return nullptr;
    return LinkGraph(g, linker.linker, "vs_4_0", "DX11: Failed to create FF VS module: %s\n",
                     "\nDX11: Failed to link FF VS: %s\n", size);
}

// Runs the colour through one combiner stage per unit, then the alpha test, the specular sum and
// the fog. Returns ps_4_0 bytecode that the caller owns, or null, in which case the pair may
// already be partly filled.
std::uint8_t* BuildFixedFunctionPixelShaderLinked(const FixedFunctionStateD3D11& state, FixedFunctionShaderPair& pair,
                                                  std::size_t& size)
{
    size = 0;
    if (!g_Support.available || state.unitCount > kFixedFunctionMaxUnitsD3D11)
        return nullptr;
    pair.pixelBufferName = FastPropertyName(kFixedFunctionPixelBufferName).index;
    pair.pixelBufferSize = kFixedFunctionPixelBufferSize;
    ID3D11Module* module = g_Support.libraryModule;
    Graph g;
    LinkerHolder linker;
    if (FAILED(g_Support.createGraph(0, &g.graph)) || g.graph == nullptr || FAILED(g_Support.createLinker(&linker.linker)) ||
        linker.linker == nullptr)
        return nullptr;

    const bool withSpecular = state.lighting && state.specular;
    D3D11_PARAMETER_DESC inputs[12];
    std::uint32_t inputCount = 0;
    // The order must be that of the vertex builder's outputs: colour, specular, coordinates, fog.
    inputs[inputCount++] = Vector("icolor", "COLOR0", 4, true);
    if (withSpecular)
        inputs[inputCount++] = Vector("ispec", "COLOR1", 3, true);
    // 2 with specular and 1 without, as the coordinates follow the colours.
    const std::uint32_t firstUV = inputCount;
    for (std::uint32_t unit = 0; unit < state.unitCount; ++unit)
        inputs[inputCount++] = Vector(kUVNames[unit], kTexcoordSemantics[unit], 4, true);
    const bool fog = state.fogMode != 0 && inputCount < 8;
    const int fogParameter = int(inputCount);
    if (fog)
        inputs[inputCount++] = Vector("ifog", "FOG0", 1, true);
    const Value input = g.Signature(false, inputs, inputCount);
    const Value primary = Parameter(input, 0);

    Value color;
    if (state.unitCount == 0)
        color = g.Call(module, "LoadVertexColor", {Argument{primary}});
    for (std::uint32_t unit = 0; unit < state.unitCount; ++unit)
    {
        const std::uint32_t bit = 1u << unit;
        // Volume wins over cube, and cube over projected. A cube map on unit 2 gives 2 + 8 * 3 =
        // 26, a module that LoadSupport bound to slot 26 % 8 = 2.
        const std::uint32_t kind = (state.volumeMask & bit) != 0 ? 2 : (state.cubeMask & bit) != 0 ? 3
                                                                 : (state.projectedMask & bit) != 0 ? 1 : 0;
        const std::uint32_t sampling = unit + 8 * kind;
        // Only the sampling modules in use are given to the linker.
        if (FAILED(linker.linker->UseLibrary(g_Support.samplingInstances[sampling])))
            g.failed = true;
        const Value texture = g.Call(g_Support.samplingModules[sampling], Numbered("LoadTex", unit).text,
                                     {Argument{Parameter(input, int(firstUV + unit))}});
        bool constant;
        Value combined;
        // Equal words need just one combiner for all four channels; otherwise colour and alpha are
        // computed apart and joined.
        if (state.colorCombiners[unit] == state.alphaCombiners[unit])
            constant = LinkCombiner(unit, state.colorCombiners[unit], 0, g, primary, color, texture, combined);
        else
        {
            Value rgb, alpha;
            constant = LinkCombiner(unit, state.colorCombiners[unit], 1, g, primary, color, texture, rgb);
            // The call stands to the left of the `||` on purpose: the other way round, a constant
            // used by the colour part would skip it and leave the alpha part unlinked.
            constant = LinkCombiner(unit, state.alphaCombiners[unit], 2, g, primary, color, texture, alpha) || constant;
            // A dot3 alpha word adds nothing: the colour part's product covers every channel.
            combined = alpha.node == nullptr ? rgb : g.Call(module, "CombineAlpha", {Argument{rgb}, Argument{alpha}});
        }
        // Unit 3, for instance, registers property 105 at byte 48.
        if (constant)
            AddParam(pair.pixelParams, 102 + int(unit), 16 * int(unit), 16);
        // Becomes the `previous` input of the next unit's combiners.
        color = combined;
    }
    static const char* const kAlphaTests[8] = {nullptr,           "AlphaTestNever",   "AlphaTestLess",
                                               "AlphaTestEqual",  "AlphaTestLEqual",  "AlphaTestGreater",
                                               "AlphaTestNotEqual", "AlphaTestGEqual"};
    // Entry 0 has no function and means no test; the upper bound keeps the index inside the table.
    // The reference value lies at 128, behind eight 16-byte constant colours.
    if (state.alphaTest != 0 && state.alphaTest < 8)
    {
        AddParam(pair.pixelParams, 115, 128, 4);
        color = g.Call(module, kAlphaTests[state.alphaTest], {Argument{color}});
    }
    // Added after the alpha test, which therefore sees the combiner result alone.
    if (withSpecular)
        color = g.Call(module, "AddSpec", {Argument{color}, Argument{Parameter(input, 1)}});
    if (fog)
    {
        AddParam(pair.pixelParams, 116, 144, 16);
        // Fog comes last, so it also covers the specular part.
        color = g.Call(module, "ApplyFog", {Argument{color}, Argument{Parameter(input, fogParameter)}});
    }
    const D3D11_PARAMETER_DESC target = Vector("ocolor", "SV_Target", 4, false);
    const Value output = g.Signature(true, &target, 1);
    g.Pass(Argument{color}, output.node, 0);
    // The function library is added with its pixel instance, whose slot 0 is the pixel constant
    // buffer.
    if (g.failed || FAILED(linker.linker->UseLibrary(g_Support.pixelInstance)))
        return nullptr;
    return LinkGraph(g, linker.linker, "ps_4_0", "DX11: Failed to create FF PS module: %s\n",
                     "\nDX11: Failed to link FF PS: %s\n", size);
}
