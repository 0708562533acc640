/*
 * Checks the recorder that stands in for Direct3D 11 and its shader compiler, through the same
 * calls a renderer would make. While a recorder is alive it provides the libraries and their entry
 * points, and it notes calls, objects and misuse for the tests to read back. A test creates the
 * recorder first, since loading a library fails without one, then gets its interfaces from the
 * recorder or by entry point name.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/GfxDevice/D3DLibraryLoader.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

// The stand-in itself: what the back end's tests rely on when they read its records.

TEST(D3D11Recording, LibrariesExistOnlyWhileARecorderProvidesThem)
{
    EXPECT_EQ(D3DLoadLibrary("d3d11.dll"), nullptr);
    {
        D3D11Recorder recorder;
        // The name is written in a different case from the one used further down; both must find
        // the library, as file names on Windows ignore case.
        D3DLibrary* compiler = D3DLoadLibrary("d3dcompiler_47.DLL");
        ASSERT_NE(compiler, nullptr);
        EXPECT_NE(D3DGetProcAddress(compiler, "D3DLoadModule"), nullptr);
        EXPECT_EQ(D3DGetProcAddress(compiler, "D3DNoSuchEntry"), nullptr);
        // Hiding takes effect on a library that is already loaded, so a test can remove an entry
        // point at any moment.
        recorder.HideEntryPoint("D3DLoadModule");
        EXPECT_EQ(D3DGetProcAddress(compiler, "D3DLoadModule"), nullptr);
        recorder.SetLibraryPresent("D3DCompiler_47.dll", false);
        EXPECT_EQ(D3DLoadLibrary("D3DCompiler_47.dll"), nullptr);
    }
    // The recorder has gone out of scope here, and its libraries with it.
    EXPECT_EQ(D3DLoadLibrary("D3DCompiler_47.dll"), nullptr);
}

TEST(D3D11Recording, ShadersKeepTheirBytesNameAndReferences)
{
    D3D11Recorder recorder;
    ID3D11ShaderCreator* device = recorder.ShaderCreator();
    const unsigned char bytecode[] = {1, 2, 3, 4, 5};
    ID3D11PixelShader* shader = nullptr;
    ASSERT_EQ(device->CreatePixelShader(bytecode, sizeof(bytecode), nullptr, &shader), S_OK);
    ASSERT_NE(shader, nullptr);
    // The size passed is 4 although the text is longer, so the recorded name must be cut to
    // "PS-9": the size counts and not the terminator.
    shader->SetPrivateData(WKPDID_D3DDebugObjectName, 4, "PS-9xx");
    const RecordedD3DObject* record = recorder.Find(shader);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, "PixelShader");
    EXPECT_EQ(record->debugName, "PS-9");
    EXPECT_EQ(record->bytes, std::vector<std::uint8_t>(bytecode, bytecode + sizeof(bytecode)));
    EXPECT_EQ(recorder.CallsNamed("CreatePixelShader"), std::vector<std::string>{"CreatePixelShader 5"});

    // The count of 1 makes just the next call fail; the same call succeeds right after it.
    recorder.FailCall("CreateVertexShader", 1);
    // The pointer starts out non-null on purpose. Otherwise the null check below could not show
    // that a failed call clears its output.
    ID3D11VertexShader* vertex = reinterpret_cast<ID3D11VertexShader*>(shader);
    EXPECT_LT(device->CreateVertexShader(bytecode, sizeof(bytecode), nullptr, &vertex), 0);
    EXPECT_EQ(vertex, nullptr);
    EXPECT_EQ(device->CreateVertexShader(bytecode, sizeof(bytecode), nullptr, &vertex), S_OK);
    EXPECT_EQ(device->CreateVertexShader(nullptr, 0, nullptr, &vertex), E_INVALIDARG);

    // The count is compared with its earlier value because the vertex shader is still alive as
    // well.
    int live = recorder.LiveObjectCount();
    shader->Release();
    EXPECT_EQ(recorder.LiveObjectCount(), live - 1);
    EXPECT_TRUE(recorder.errors.empty());
    // One Release too many must be noted as an error, so the recorder has to keep the object's
    // memory usable after its last reference is gone.
    shader->Release();
    EXPECT_EQ(recorder.errors.size(), 1u);
}

// Follows the real order of linking: load a module, make an instance, build a graph, turn the
// graph into an instance, then link the two. The resulting "shader" is a readable text of those
// steps, which lets other tests check a graph by comparing strings.
TEST(D3D11Recording, LinkedShaderCarriesTheGraphText)
{
    D3D11Recorder recorder;
    D3DLibrary* compiler = D3DLoadLibrary("D3DCompiler_47.dll");
    auto loadModule = reinterpret_cast<D3DLoadModuleFunction>(D3DGetProcAddress(compiler, "D3DLoadModule"));
    auto createGraph = reinterpret_cast<D3DCreateFunctionLinkingGraphFunction>(
        D3DGetProcAddress(compiler, "D3DCreateFunctionLinkingGraph"));
    auto createLinker = reinterpret_cast<D3DCreateLinkerFunction>(D3DGetProcAddress(compiler, "D3DCreateLinker"));

    const char library[] = "lib";
    ID3D11Module* module = nullptr;
    ASSERT_EQ(loadModule(library, 3, &module), S_OK);
    ID3D11ModuleInstance* libraryInstance = nullptr;
    ASSERT_EQ(module->CreateInstance(nullptr, &libraryInstance), S_OK);
    EXPECT_EQ(libraryInstance->BindConstantBufferByName("MorvoFFVertex", 0, 0), S_OK);

    ID3D11FunctionLinkingGraph* graph = nullptr;
    ASSERT_EQ(createGraph(0, &graph), S_OK);
    D3D11_PARAMETER_DESC input = {"vertex", "POSITION", D3D_SVT_FLOAT, D3D_SVC_VECTOR, 1, 4, D3D_INTERPOLATION_LINEAR,
                                  0, 0, 0, 0, 0};
    D3D11_PARAMETER_DESC output = {"overtex", "SV_POSITION", D3D_SVT_FLOAT, D3D_SVC_VECTOR, 1, 4,
                                   D3D_INTERPOLATION_UNDEFINED, 0, 0, 0, 0, 0};
    // Nodes are numbered in the order they are created, so these become n0, n1 and n2 in the text.
    ID3D11LinkingNode *in = nullptr, *call = nullptr, *out = nullptr;
    ASSERT_EQ(graph->SetInputSignature(&input, 1, &in), S_OK);
    ASSERT_EQ(graph->CallFunction(nullptr, module, "TransformVertex", &call), S_OK);
    ASSERT_EQ(graph->PassValue(in, 0, call, 0), S_OK);
    ASSERT_EQ(graph->SetOutputSignature(&output, 1, &out), S_OK);
    // The return value has index -1, which is why the text shows n1.-1. A pass with swizzles
    // prints them, while the plain PassValue above prints none.
    ASSERT_EQ(graph->PassValueWithSwizzle(call, D3D_RETURN_PARAMETER_INDEX, "xyzw", out, 0, "xyzw"), S_OK);
    // The refused call must leave no trace: the expected text has just the two passes that
    // succeeded.
    EXPECT_EQ(graph->PassValue(nullptr, 0, out, 0), E_INVALIDARG);

    ID3D11ModuleInstance* entry = nullptr;
    ASSERT_EQ(graph->CreateModuleInstance(&entry, nullptr), S_OK);
    ID3D11Linker* linker = nullptr;
    ASSERT_EQ(createLinker(&linker), S_OK);
    ASSERT_EQ(linker->UseLibrary(libraryInstance), S_OK);
    ID3DBlob* shader = nullptr;
    ID3DBlob* errors = nullptr;
    ASSERT_EQ(linker->Link(entry, "main", "vs_4_0", 0, &shader, &errors), S_OK);
    // The blob is read by its size, with no reliance on a terminator.
    std::string text(static_cast<const char*>(shader->GetBufferPointer()), shader->GetBufferSize());
    // The ids are looked up, since they depend on which objects the recorder has numbered before.
    const std::string libraryId = std::to_string(recorder.Find(libraryInstance)->id);
    const std::string moduleId = std::to_string(recorder.Find(module)->id);
    EXPECT_EQ(text, "vs_4_0\nlibraries " + libraryId +
                        "\n"
                        "n0 = input vertex:POSITION:1x4\n"
                        "n1 = call TransformVertex module " + moduleId + "\n"
                        "pass n0.0 -> n1.0\n"
                        "n2 = output overtex:SV_POSITION:1x4\n"
                        "pass n1.-1.xyzw -> n2.0.xyzw\n");

    // A failed link must give no shader but a non-empty error blob, so code that reports the
    // message has something to read.
    recorder.FailCall("Link");
    ID3DBlob* failed = nullptr;
    EXPECT_LT(linker->Link(entry, "main", "ps_4_0", 0, &failed, &errors), 0);
    EXPECT_EQ(failed, nullptr);
    ASSERT_NE(errors, nullptr);
    EXPECT_GT(errors->GetBufferSize(), 0u);
}
