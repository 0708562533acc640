#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

// The building blocks of the recording stand-in's objects, shared by its source files.

namespace D3D11Recording
{
using D3DRecording::Hex;

// Dereferences Current() without a null check, so a recorder must be alive whenever this is
// called.
inline D3D11Recorder& R()
{
    return *D3D11Recorder::Current();
}

// "#id" of a recorded object, "null" for null, "?" for one the stand-in did not make.
inline std::string Id(const void* object)
{
    // Null is tested first and goes to Name along with the recorded objects; only an unknown
    // non-null pointer gets the question mark.
    return object == nullptr || R().Find(object) != nullptr ? R().Name(object) : std::string("?");
}

template <class Interface>
using RecordedBase = D3DRecording::RecordedReferences<Interface, D3D11Recorder>;

template <class Interface>
class RecordedChild : public RecordedBase<Interface>
{
public:
    // The name is taken by its byte count, so it needs no terminating zero; other keys and null
    // data change nothing and still return S_OK.
    HRESULT SetPrivateData(D3DPrivateDataKey key, std::uint32_t byteCount, const void* data) override
    {
        if (key == WKPDID_D3DDebugObjectName && data != nullptr)
            this->record->debugName.assign(static_cast<const char*>(data), byteCount);
        return S_OK;
    }
};

// Makes an object of type T (derived from RecordedBase) for the current recorder.
template <class T>
T* MakeObject(const std::string& kind, std::string description)
{
    return D3DRecording::MakeObject<T>(*D3D11Recorder::Current(), kind, std::move(description));
}

// Copies the bytes into the object's record, so the caller may free its memory afterwards; null or
// empty input leaves the record as it was.
template <class T>
void StoreBytes(T* object, const void* bytes, std::size_t size)
{
    if (bytes != nullptr && size != 0)
        object->record->bytes.assign(static_cast<const std::uint8_t*>(bytes),
                                     static_cast<const std::uint8_t*>(bytes) + size);
}

// The shader-creating calls, mixed into the stand-in devices.
template <class Base>
class RecordingShaderCreation : public Base
{
    // The Shader type is deduced from the output pointer, so the public calls below pass only
    // their name and the kind to record.
    template <class Shader>
    HRESULT Create(const char* call, const char* kind, const void* bytecode, std::size_t size,
                   ID3D11ClassLinkage* linkage, Shader** shader, const std::string& extra = std::string())
    {
        D3D11Recorder* recorder = D3D11Recorder::Current();
        std::string line = std::string(call) + " " + std::to_string(size) + (linkage != nullptr ? " linkage" : "") + extra;
        // Logged before the checks, so refused and failing calls show up in the log too.
        recorder->Record(line);
        if (shader != nullptr)
            *shader = nullptr;
        // ShouldFail is asked only for usable bytecode; the second test then tells bad input
        // (E_INVALIDARG) from an injected failure (E_FAIL).
        if (bytecode == nullptr || size == 0 || recorder->ShouldFail(call))
            return bytecode == nullptr || size == 0 ? E_INVALIDARG : E_FAIL;
        if (shader == nullptr)
            return S_FALSE; // the platform's answer to a validation-only call
        // The log line doubles as the object's description, such as "CreatePixelShader 128
        // linkage".
        RecordedChild<Shader>* made = MakeObject<RecordedChild<Shader>>(kind, line);
        StoreBytes(made, bytecode, size);
        *shader = made;
        return S_OK;
    }

public:
    HRESULT CreateVertexShader(const void* b, std::size_t s, ID3D11ClassLinkage* l, ID3D11VertexShader** o) override
    {
        return Create("CreateVertexShader", "VertexShader", b, s, l, o);
    }
    HRESULT CreatePixelShader(const void* b, std::size_t s, ID3D11ClassLinkage* l, ID3D11PixelShader** o) override
    {
        return Create("CreatePixelShader", "PixelShader", b, s, l, o);
    }
    HRESULT CreateGeometryShader(const void* b, std::size_t s, ID3D11ClassLinkage* l,
                                 ID3D11GeometryShader** o) override
    {
        return Create("CreateGeometryShader", "GeometryShader", b, s, l, o);
    }
    // The declaration is flattened into text: stream 0, POSITION with index 0, four components
    // from component 0, slot 0 becomes " 0:POSITION0:0:4:0".
    HRESULT CreateGeometryShaderWithStreamOutput(const void* b, std::size_t s, const D3D11_SO_DECLARATION_ENTRY* entries,
                                                 std::uint32_t entryCount, const std::uint32_t* strides,
                                                 std::uint32_t strideCount, std::uint32_t rasterized,
                                                 ID3D11ClassLinkage* l, ID3D11GeometryShader** o) override
    {
        std::string extra;
        for (std::uint32_t i = 0; entries != nullptr && i < entryCount; ++i)
            extra += " " + std::to_string(entries[i].Stream) + ":" +
                     (entries[i].SemanticName != nullptr ? entries[i].SemanticName : "-") +
                     std::to_string(entries[i].SemanticIndex) + ":" + std::to_string(entries[i].StartComponent) + ":" +
                     std::to_string(entries[i].ComponentCount) + ":" + std::to_string(entries[i].OutputSlot);
        // Written even when no strides follow, so the parts of the line stay distinguishable.
        extra += " strides";
        for (std::uint32_t i = 0; strides != nullptr && i < strideCount; ++i)
            extra += " " + std::to_string(strides[i]);
        extra += " rasterized " + Hex(rasterized);
        return Create("CreateGeometryShaderWithStreamOutput", "GeometryShader", b, s, l, o, extra);
    }
    HRESULT CreateHullShader(const void* b, std::size_t s, ID3D11ClassLinkage* l, ID3D11HullShader** o) override
    {
        return Create("CreateHullShader", "HullShader", b, s, l, o);
    }
    HRESULT CreateDomainShader(const void* b, std::size_t s, ID3D11ClassLinkage* l, ID3D11DomainShader** o) override
    {
        return Create("CreateDomainShader", "DomainShader", b, s, l, o);
    }
    HRESULT CreateComputeShader(const void* b, std::size_t s, ID3D11ClassLinkage* l, ID3D11ComputeShader** o) override
    {
        return Create("CreateComputeShader", "ComputeShader", b, s, l, o);
    }
};

// The revision-2 device and context (tiled resources), made on query.
ID3D11Device2* MakeRecordedDevice2();
ID3D11DeviceContext2* MakeRecordedContext2();

// Entry points of the stand-in libraries, by name (null when absent or hidden).
void* FindCompilerEntry(const char* entryName);
void* FindDeviceEntry(const char* entryName);
void* FindDXGIEntry(const char* entryName);
} // namespace D3D11Recording
