#pragma once

#include <cstdint>
#include <string>

#include "Runtime/GfxDevice/Testing/RecordingD3D9.h"

// The building blocks of the recording stand-in's objects, shared by its source files: the
// device and runtime in RecordingD3D9.cpp, surfaces, textures and buffers in
// RecordingD3D9Resources.cpp.

namespace D3D9Recording
{
using D3DRecording::Hex;

template <class Interface>
using RecordedBase = D3DRecording::RecordedReferences<Interface, D3D9Recorder>;

// Makes an object of type T (derived from RecordedBase) for the current recorder.
template <class T>
T* MakeObject(const std::string& kind, std::string description)
{
    return D3DRecording::MakeObject<T>(*D3D9Recorder::Current(), kind, std::move(description));
}

// " left,top,right,bottom", or nothing for a null rectangle.
std::string RectText(const D3DRECT9* rect);

// A surface's pixels are its record's bytes (0xCD at creation), rows of width x pixel bytes. The
// levels of textures come as surfaces without pixels of their own.
class Surface : public RecordedBase<IDirect3DSurface9>
{
public:
    D3DSURFACE_DESC desc = {};
    bool locked = false;
    D3D9Recorder& R() { return *D3D9Recorder::Current(); }

    void MakePixels();
    std::uint32_t Pitch() const;
    HRESULT GetDesc(D3DSURFACE_DESC* out) override;
    HRESULT LockRect(D3DLOCKED_RECT* out, const D3DRECT9* rect, std::uint32_t flags) override;
    HRESULT UnlockRect() override;
};

// Textures with their levels laid out (0xCD until written); `line` is the creation call's record.
IDirect3DTexture9* MakeTexture(const std::string& line, D3DFORMAT format, std::uint32_t usage, std::uint32_t pool,
                               std::uint32_t width, std::uint32_t height, std::uint32_t levels);
IDirect3DCubeTexture9* MakeCubeTexture(const std::string& line, D3DFORMAT format, std::uint32_t usage,
                                       std::uint32_t pool, std::uint32_t edge, std::uint32_t levels);
IDirect3DVolumeTexture9* MakeVolumeTexture(const std::string& line, D3DFORMAT format, std::uint32_t usage,
                                           std::uint32_t pool, std::uint32_t width, std::uint32_t height,
                                           std::uint32_t depth, std::uint32_t levels);
// A vertex or index buffer of `length` bytes (0xCD until written).
template <class Interface>
Interface* MakeGeometryBuffer(const char* kind, const std::string& line, std::uint32_t length);
} // namespace D3D9Recording
