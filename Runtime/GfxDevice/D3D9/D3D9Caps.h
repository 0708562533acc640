#pragma once

#include <cstdint>

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"

struct GraphicsCaps;

// One row of the texture-format table: the engine format whose memory layout an upload writes,
// the Direct3D format of the texture and its bytes per pixel (0 for compressed and converted
// layouts).
struct D3D9FormatDesc
{
    int uploadFormat;
    D3DFORMAT d3dFormat;
    int bytesPerPixel;
};

// Fills the shared capabilities and the Direct3D 9 section from the context's Direct3D object,
// adapter and device type, prints the report and applies the vendor workarounds.
void FillD3D9Caps(GraphicsCaps& caps);
// `version` holds the high then the low half of the driver version.
void ApplyD3D9VendorWorkarounds(GraphicsCaps& caps, int vendorID, const std::uint32_t version[2]);

D3DFORMAT GetD3D9TextureFormat(int textureFormat);
// The row an upload of the format goes through (the ARGB32 row when the format cannot be used).
const D3D9FormatDesc* ChooseD3D9UploadFormat(int textureFormat, bool forceARGB32);
// Render-texture formats 0-20 to Direct3D formats (-1: none).
extern const int D3D9RenderTextureFormats[21];
