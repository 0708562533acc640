#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/D3DPlatformBasics.h"

// The part of the Direct3D 11 interface that creates shaders, and the shader compiler library's
// function-linking calls, as interfaces of our own shaped by what the back end calls. The runtime
// and the compiler library are loaded by name at start-up (D3DLibraryLoader.h); on this system
// none is installed unless a test installs the recording one, so the back end's creators fail
// cleanly.

// The only private data the back end sets is an object's debug name.
enum D3DPrivateDataKey
{
    WKPDID_D3DDebugObjectName = 0,
};

// The other interfaces an object may be asked for (the platform names them by GUID).
enum D3DInterfaceId : int
{
    kIID_ID3D11Device1,
    kIID_ID3D11Device2,
    kIID_ID3D11DeviceContext2,
    kIID_ID3D11Texture2D,
    kIID_IDXGIDevice,
    kIID_IDXGIAdapter,
    kIID_IDXGIFactory,
    kIID_IDXGIFactory2,
    kIID_IDXGISwapChain,
};

// Anything a device creates: it takes a debug name.
class ID3D11DeviceChild : public ID3DUnknown
{
public:
    virtual HRESULT SetPrivateData(D3DPrivateDataKey key, std::uint32_t byteCount, const void* data) = 0;
};

class ID3D11VertexShader : public ID3D11DeviceChild {};
class ID3D11PixelShader : public ID3D11DeviceChild {};
class ID3D11GeometryShader : public ID3D11DeviceChild {};
class ID3D11HullShader : public ID3D11DeviceChild {};
class ID3D11DomainShader : public ID3D11DeviceChild {};
class ID3D11ComputeShader : public ID3D11DeviceChild {};
// Never made by the back end: shaders are always created without class linkage.
class ID3D11ClassLinkage : public ID3D11DeviceChild {};

// One stream-output declaration entry (geometry shaders that write vertex buffers).
struct D3D11_SO_DECLARATION_ENTRY
{
    std::uint32_t Stream;
    const char* SemanticName;
    std::uint32_t SemanticIndex;
    std::uint8_t StartComponent;
    std::uint8_t ComponentCount;
    std::uint8_t OutputSlot;
};
constexpr std::uint32_t D3D11_SO_NO_RASTERIZED_STREAM = 0xFFFFFFFFu;

// The shader-creating calls of the device (the device interface derives from this).
class ID3D11ShaderCreator : public ID3DUnknown
{
public:
    virtual HRESULT CreateVertexShader(const void* bytecode, std::size_t size, ID3D11ClassLinkage* linkage,
                                       ID3D11VertexShader** shader) = 0;
    virtual HRESULT CreatePixelShader(const void* bytecode, std::size_t size, ID3D11ClassLinkage* linkage,
                                      ID3D11PixelShader** shader) = 0;
    virtual HRESULT CreateGeometryShader(const void* bytecode, std::size_t size, ID3D11ClassLinkage* linkage,
                                         ID3D11GeometryShader** shader) = 0;
    virtual HRESULT CreateGeometryShaderWithStreamOutput(const void* bytecode, std::size_t size,
                                                         const D3D11_SO_DECLARATION_ENTRY* entries,
                                                         std::uint32_t entryCount, const std::uint32_t* strides,
                                                         std::uint32_t strideCount, std::uint32_t rasterizedStream,
                                                         ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader) = 0;
    virtual HRESULT CreateHullShader(const void* bytecode, std::size_t size, ID3D11ClassLinkage* linkage,
                                     ID3D11HullShader** shader) = 0;
    virtual HRESULT CreateDomainShader(const void* bytecode, std::size_t size, ID3D11ClassLinkage* linkage,
                                       ID3D11DomainShader** shader) = 0;
    virtual HRESULT CreateComputeShader(const void* bytecode, std::size_t size, ID3D11ClassLinkage* linkage,
                                        ID3D11ComputeShader** shader) = 0;
};

// Function linking ---------------------------------------------------------------------------------

// Bytes handed back by the compiler library (linked shaders, error texts).
class ID3DBlob : public ID3DUnknown
{
public:
    virtual void* GetBufferPointer() = 0;
    virtual std::size_t GetBufferSize() = 0;
};

class ID3D11ModuleInstance : public ID3DUnknown
{
public:
    virtual HRESULT BindConstantBufferByName(const char* name, std::uint32_t destinationSlot,
                                             std::uint32_t destinationOffset) = 0;
    virtual HRESULT BindResource(std::uint32_t sourceSlot, std::uint32_t destinationSlot, std::uint32_t count) = 0;
    virtual HRESULT BindSampler(std::uint32_t sourceSlot, std::uint32_t destinationSlot, std::uint32_t count) = 0;
};

class ID3D11Module : public ID3DUnknown
{
public:
    // An empty namespace is given as null.
    virtual HRESULT CreateInstance(const char* nameSpace, ID3D11ModuleInstance** instance) = 0;
};

class ID3D11LinkingNode : public ID3DUnknown {};

enum D3D_SHADER_VARIABLE_CLASS
{
    D3D_SVC_SCALAR = 0,
    D3D_SVC_VECTOR = 1,
};
enum D3D_SHADER_VARIABLE_TYPE
{
    D3D_SVT_FLOAT = 3,
};
enum D3D_INTERPOLATION_MODE
{
    D3D_INTERPOLATION_UNDEFINED = 0,
    D3D_INTERPOLATION_LINEAR = 2,
};

// One parameter of a graph's input or output signature.
struct D3D11_PARAMETER_DESC
{
    const char* Name;
    const char* SemanticName;
    D3D_SHADER_VARIABLE_TYPE Type;
    D3D_SHADER_VARIABLE_CLASS Class;
    std::uint32_t Rows;
    std::uint32_t Columns;
    D3D_INTERPOLATION_MODE InterpolationMode;
    std::uint32_t Flags;
    std::uint32_t FirstInRegister;
    std::uint32_t FirstInComponent;
    std::uint32_t FirstOutRegister;
    std::uint32_t FirstOutComponent;
};

// The return value of a called function, as a parameter index of PassValue.
constexpr int D3D_RETURN_PARAMETER_INDEX = -1;

class ID3D11FunctionLinkingGraph : public ID3DUnknown
{
public:
    virtual HRESULT SetInputSignature(const D3D11_PARAMETER_DESC* parameters, std::uint32_t count,
                                      ID3D11LinkingNode** node) = 0;
    virtual HRESULT SetOutputSignature(const D3D11_PARAMETER_DESC* parameters, std::uint32_t count,
                                       ID3D11LinkingNode** node) = 0;
    virtual HRESULT CallFunction(const char* moduleInstanceNamespace, ID3D11Module* module, const char* functionName,
                                 ID3D11LinkingNode** node) = 0;
    virtual HRESULT PassValue(ID3D11LinkingNode* source, int sourceParameter, ID3D11LinkingNode* destination,
                              int destinationParameter) = 0;
    virtual HRESULT PassValueWithSwizzle(ID3D11LinkingNode* source, int sourceParameter, const char* sourceSwizzle,
                                         ID3D11LinkingNode* destination, int destinationParameter,
                                         const char* destinationSwizzle) = 0;
    // errors, when given, may receive a text blob (null when there is nothing to say).
    virtual HRESULT CreateModuleInstance(ID3D11ModuleInstance** instance, ID3DBlob** errors) = 0;
};

class ID3D11Linker : public ID3DUnknown
{
public:
    virtual HRESULT UseLibrary(ID3D11ModuleInstance* library) = 0;
    virtual HRESULT Link(ID3D11ModuleInstance* entry, const char* entryName, const char* target, std::uint32_t flags,
                         ID3DBlob** shader, ID3DBlob** errors) = 0;
};

// Entry points of "D3DCompiler_47.dll", looked up by these names.
typedef HRESULT (*D3DCreateLinkerFunction)(ID3D11Linker** linker);
typedef HRESULT (*D3DLoadModuleFunction)(const void* data, std::size_t size, ID3D11Module** module);
typedef HRESULT (*D3DCreateFunctionLinkingGraphFunction)(std::uint32_t flags, ID3D11FunctionLinkingGraph** graph);
