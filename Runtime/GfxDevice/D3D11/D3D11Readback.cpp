// Reading rendered pixels back to the CPU (screenshots and image read-back) and copying them into
// render textures.

#include <cstring>

#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/DeviceStates.h"
#include "Runtime/Shaders/Parser/ParsedShader.h"
#include "Runtime/Textures/Image.h"

// Moves rectangles of the bound colour target into CPU memory or into a render texture. CPU reads
// go through ReadColorTarget, which resolves multisampled targets, copies into a staging texture,
// maps it and passes the rows to the caller's reader. Rectangles are measured from the bottom
// while texture rows start at the top, so copy boxes are flipped with m_CurrentTargetHeight and
// the readers store rows in reverse. CopyBackBufferIntoRenderTexture copies directly when texel
// sizes match and otherwise draws through DrawTexturedQuad, then restores the targets, viewport
// and scissor it changed.
void ConvertReadbackToRGBA(const UInt8* rows, UInt32 rowPitch, int width, int height, bool bgra, UInt8* out)
{
    for (int y = 0; y < height; ++y)
    {
        // Rows are stepped by the pitch, which may be larger than width * 4 because the platform
        // can pad them. The cast keeps the product from overflowing int.
        const UInt8* source = rows + std::size_t(y) * rowPitch;
        // The output is tightly packed with the bottom row first: with height 3, source row 0
        // lands in row 2.
        UInt8* target = out + std::size_t(height - 1 - y) * width * 4;
        for (int x = 0; x < width; ++x)
        {
            target[x * 4 + 0] = source[x * 4 + (bgra ? 2 : 0)];
            target[x * 4 + 1] = source[x * 4 + 1];
            target[x * 4 + 2] = source[x * 4 + (bgra ? 0 : 2)];
            target[x * 4 + 3] = source[x * 4 + 3];
        }
    }
}

// Returns true only if the reader has run. The reader is called at most once, and its row pointer
// is valid only during that call. The name is a format string that takes the width and the height.
template <class Reader>
bool D3D11GfxDevice::ReadColorTarget(int left, int bottom, int width, int height, bool allowBGRAVariants,
                                     const char* name, Reader&& read)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (device == nullptr || context == nullptr || width <= 0 || height <= 0)
        return false;
    // Rebinds when the sRGB write setting has changed since the targets were bound, so that the
    // view fetched below belongs to the current setting.
    if (m_TargetsBound && m_BoundSRGBWrite != m_SRGBWrite)
        BindRenderTargets(true);
    // The placeholder stands in slot 0 for the back buffer, whose real surface is kept separately.
    D3D11ColorSurface* surface = m_BoundColor[0] == &m_ColorPlaceholder ? m_RealBackColor : m_BoundColor[0];
    if (surface == nullptr)
        return false;
    ID3D11RenderTargetView* view = nullptr;
    // This call and GetResource each add a reference, so the code after them runs on to the
    // releases at the end instead of returning early.
    context->OMGetRenderTargets(1, &view, nullptr);
    if (view == nullptr)
        return false;
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    bool done = false;
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    if (resource != nullptr)
        resource->GetType(&dimension);
    // The type is checked before the cast, since a view may also belong to a buffer or to another
    // kind of texture.
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    {
        D3D11_TEXTURE2D_DESC desc;
        static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
        const DXGI_FORMAT f = desc.Format;
        const bool rgba = f == DXGI_FORMAT_R8G8B8A8_TYPELESS || f == DXGI_FORMAT_R8G8B8A8_UNORM ||
                          f == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
        // The typeless and sRGB BGRA formats are accepted for ReadPixelsIntoImage but make
        // CaptureScreenshot fail.
        const bool bgra = f == DXGI_FORMAT_B8G8R8A8_UNORM ||
                          (allowBGRAVariants && (f == DXGI_FORMAT_B8G8R8A8_TYPELESS || f == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB));
        ID3D11Resource* source = resource;
        // The platform drops a copy whose box leaves the texture and the staging texture would
        // then be read as if it held the pixels.
        const std::int64_t targetHeight = m_CurrentTargetHeight;
        // The sums are made in 64 bits because left + width could overflow int for a large left.
        // The target height must also fit the texture, as the flipped rows are counted from it.
        const bool inside = left >= 0 && bottom >= 0 && std::int64_t(left) + width <= std::int64_t(desc.Width) &&
                            std::int64_t(bottom) + height <= targetHeight && targetHeight <= std::int64_t(desc.Height);
        bool readable = (rgba || bgra) && inside;
        // A multisampled texture can't be copied into the single-sample staging texture, so it is
        // resolved first and the copy reads from the result.
        if (readable && desc.SampleDesc.Count > 1)
        {
            ID3D11Texture2D* resolved = nullptr;
            GetResolveTexture(int(desc.Width), int(desc.Height), surface->format,
                              (surface->createFlags & kD3D11SurfaceSRGB) != 0, &resolved);
            if (resolved != nullptr)
                context->ResolveSubresource(resolved, 0, resource, 0, f);
            source = resolved;
            readable = resolved != nullptr;
        }
        // Just the size of the rectangle, with CPU read access. The plain UNORM format also serves
        // typeless and sRGB sources of the same family, as a copy moves the bytes without
        // converting them.
        D3D11_TEXTURE2D_DESC stagingDesc = {std::uint32_t(width), std::uint32_t(height), 1, 1,
                                            bgra ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM,
                                            {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
        ID3D11Texture2D* staging = nullptr;
        if (readable && SUCCEEDED(device->CreateTexture2D(&stagingDesc, nullptr, &staging)) && staging != nullptr)
        {
            SetD3D11DebugName(staging, FormatString(name, width, height));
            // Turns the bottom-based rectangle into top-based rows. With target height 600, bottom
            // 100 and height 200, the box covers rows 300 up to but not including 500. The depth
            // runs from 0 to 1 because an equal front and back would make the box empty.
            const D3D11_BOX box = {std::uint32_t(left), std::uint32_t(targetHeight - bottom - height), 0,
                                   std::uint32_t(left + width), std::uint32_t(targetHeight - bottom), 1};
            context->CopySubresourceRegion(staging, 0, 0, 0, 0, source, 0, &box);
            D3D11_MAPPED_SUBRESOURCE mapped;
            // Without a do-not-wait flag, mapping for read blocks until the GPU has finished the
            // copy, so the CPU stalls here.
            if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)))
            {
                read(static_cast<const UInt8*>(mapped.pData), mapped.RowPitch, bgra);
                context->Unmap(staging, 0);
                done = true;
            }
            staging->Release();
        }
    }
    if (resource != nullptr)
        resource->Release();
    view->Release();
    return done;
}

// The buffer must hold width * height * 4 bytes; it is filled as RGBA, bottom row first.
bool D3D11GfxDevice::CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba)
{
    if (rgba == nullptr)
        return false;
    return ReadColorTarget(left, bottom, width, height, false, "CaptureScreenshot-Texture2D-%dx%d",
                           [&](const UInt8* rows, UInt32 pitch, bool bgra) {
                               ConvertReadbackToRGBA(rows, pitch, width, height, bgra, rgba);
                           });
}

bool D3D11GfxDevice::ReadPixelsIntoImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                         int destY)
{
    // The rectangle must lie inside the image.
    if (destX < 0 || destY < 0 || width > image.GetWidth() - destX || height > image.GetHeight() - destY)
        return false;
    return ReadColorTarget(left, bottom, width, height, true, "Readback-Texture2D-%dx%d",
                           [&](const UInt8* rows, UInt32 pitch, bool bgra) {
                               for (int y = 0; y < height; ++y)
                               {
                                   const UInt8* source = rows + std::size_t(y) * pitch;
                                   // The first mapped row is the top one and goes to the highest
                                   // image row: with destY 10 and height 4, rows 0 to 3 land in 13
                                   // down to 10.
                                   UInt8* target = image.GetRowPtr(destY + height - 1 - y);
                                   for (int x = 0; x < width; ++x)
                                   {
                                       const UInt8* p = source + x * 4;
                                       const UInt8 r = p[bgra ? 2 : 0], g = p[1], b = p[bgra ? 0 : 2], a = p[3];
                                       if (image.GetFormat() == kTexFormatARGB32)
                                       {
                                           UInt8* q = target + (destX + x) * 4;
                                           // Alpha comes first in memory for this format.
                                           q[0] = a, q[1] = r, q[2] = g, q[3] = b;
                                       }
                                       else if (image.GetFormat() == kTexFormatRGB24)
                                       {
                                           // Three bytes per pixel, so alpha is dropped.
                                           UInt8* q = target + (destX + x) * 3;
                                           q[0] = r, q[1] = g, q[2] = b;
                                       }
                                   }
                               }
                           });
}

namespace
{
// Bits per texel of the formats render surfaces use (0 for any other).
int DXGIBitsPerPixel(DXGI_FORMAT format)
{
    // The range tests here rely on the order of the platform's format values, where formats of
    // equal size stand side by side.
    if (format >= DXGI_FORMAT_R32G32B32A32_TYPELESS && format <= DXGI_FORMAT_R32G32B32A32_SINT)
        return 128;
    if ((format >= DXGI_FORMAT_R16G16B16A16_TYPELESS && format <= DXGI_FORMAT_R16G16B16A16_UNORM) ||
        (format >= DXGI_FORMAT_R32G32_TYPELESS && format <= DXGI_FORMAT_R32G32_SINT))
        return 64;
    // The BGRA formats are listed one by one because their values lie outside the 32-bit range
    // tested first.
    if ((format >= DXGI_FORMAT_R10G10B10A2_TYPELESS && format <= DXGI_FORMAT_R24_UNORM_X8_TYPELESS) ||
        format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_TYPELESS ||
        format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB)
        return 32;
    if (format >= DXGI_FORMAT_R16_TYPELESS && format <= DXGI_FORMAT_R16_UINT)
        return 16;
    if (format == DXGI_FORMAT_R8_TYPELESS || format == DXGI_FORMAT_R8_UNORM || format == DXGI_FORMAT_A8_UNORM)
        return 8;
    return 0;
}
} // namespace

// The rectangle is measured from the bottom of the current target. A direct copy puts it at the
// destination's top-left corner, while the drawn path stretches it over the whole destination.
// Input that can't be used makes it return without any report.
void D3D11GfxDevice::CopyBackBufferIntoRenderTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle,
                                                     int x, int y, int width, int height)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || colorHandle == nullptr || !colorHandle->colorSurface || m_BoundColor[0] == nullptr)
        return;
    // The cast relies on the colorSurface test above, since depth surfaces come as the same handle
    // type.
    D3D11ColorSurface* destination = static_cast<D3D11ColorSurface*>(colorHandle);
    D3D11ColorSurface* source = m_BoundColor[0] == &m_ColorPlaceholder ? m_RealBackColor : m_BoundColor[0];
    const D3D11TextureRecord* record = m_Textures.FindTexture(destination->textureID);
    if (source == nullptr || source->texture == nullptr || record == nullptr || record->resource == nullptr ||
        width <= 0 || height <= 0)
        return;
    if (m_TargetsBound && m_BoundSRGBWrite != m_SRGBWrite)
        BindRenderTargets(true);
    const bool srgb = GetD3D11FeatureLevel() >= D3D_FEATURE_LEVEL_10_0 && (source->createFlags & kD3D11SurfaceSRGB) != 0;
    const D3D11RenderTextureFormats sourceFormats = GetD3D11RenderTextureFormats(source->format);
    ID3D11Resource* from = source->texture;
    ID3D11ShaderResourceView* fromView = source->shaderView;
    // Both later paths need single-sample pixels, so the resolve texture replaces the source for
    // the copy and its view replaces the source's view for the draw.
    if (source->samples > 1)
    {
        ID3D11Texture2D* resolved = nullptr;
        fromView = GetResolveTexture(source->width, source->height, source->format, srgb, &resolved);
        if (resolved == nullptr)
            return;
        // The resolve has to name a concrete format, and it follows the same sRGB choice as the
        // texture requested above.
        context->ResolveSubresource(resolved, 0, source->texture, 0, srgb ? sourceFormats.srgb : sourceFormats.linear);
        from = resolved;
    }
    const int targetHeight = m_CurrentTargetHeight;
    const int sourceBits = DXGIBitsPerPixel(sourceFormats.linear);
    // Zero means an unlisted format. Without this test two unlisted formats would compare as equal
    // and be copied as if their texels matched.
    if (sourceBits != 0 && sourceBits == DXGIBitsPerPixel(GetD3D11RenderTextureFormats(destination->format).linear))
    {
        // A copy is not clipped by the platform: the rectangle must lie in the source and fit the
        // destination.
        if (x < 0 || y < 0 || width > source->width - x || height > targetHeight - y ||
            targetHeight > source->height || width > destination->width || height > destination->height)
            return;
        // The same flip as for reading back: with target height 720, y 20 and height 100, rows 600
        // up to 700 are copied.
        const D3D11_BOX box = {std::uint32_t(x), std::uint32_t(targetHeight - y - height), 0,
                               std::uint32_t(x + width), std::uint32_t(targetHeight - y), 1};
        context->CopySubresourceRegion(record->resource, 0, 0, 0, 0, from, 0, &box);
        return;
    }

    // Different texel sizes: draw the rectangle into the destination instead.
    int viewport[4], scissor[4];
    GetViewport(viewport);
    GetScissorRect(scissor);
    const bool scissorOn = m_ScissorEnabled;
    // The bound surfaces are copied out before SetRenderTargets replaces them, as the members
    // could not be used to restore them afterwards.
    RenderSurfaceHandle colors[4];
    const int colorCount = m_BoundColorCount;
    for (int i = 0; i < 4; ++i)
        colors[i] = m_BoundColor[i];
    RenderSurfaceHandle depth = m_BoundDepth;
    const int mip = m_BoundMip, face = m_BoundFace;
    SetViewport(0, 0, destination->width, destination->height);
    DisableScissor();
    RenderSurfaceHandle target = destination;
    SetRenderTargets(1, &target, depthHandle, 0, 0);
    const float sourceWidth = float(source->width), sourceHeight = float(source->height);
    // Texture v grows downwards, so the bottom edge gets the larger value. With target and source
    // height 720, y 180 and height 360, bottom is 540 / 720 = 0.75 and top is 180 / 720 = 0.25.
    DrawTexturedQuad(fromView, float(x) / sourceWidth, float(x + width) / sourceWidth,
                     float(targetHeight - y) / sourceHeight, float(targetHeight - y - height) / sourceHeight);
    SetRenderTargets(colorCount, colors, depth, mip, face);
    SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // If the scissor was off, it simply stays disabled from before the draw.
    if (scissorOn)
        SetScissorRect(scissor[0], scissor[1], scissor[2], scissor[3]);
}

// Draws the view over the unit square with the fixed-function shaders; the four coordinates choose
// the part of the texture. Fog, lighting, programs, render states and texture unit 0 are left as
// set here, so callers must not count on their earlier values.
void D3D11GfxDevice::DrawTexturedQuad(ID3D11ShaderResourceView* view, float left, float right, float bottom, float top)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    // Has to be created before LoadOrtho replaces the matrices it saves.
    SavedDeviceMatrices savedMatrices(*this);
    LoadOrtho(*this, -1.0f, 100.0f, false);
    DisableFog();
    SetFFLighting(false, false, 0);
    DisableLights(0);
    // Clearing all programs makes ApplyPrograms choose a fixed-function pair, which follows the
    // unit settings made below.
    SetShadersThreadable(nullptr, nullptr, nullptr);
    SetBlendState(CreateBlendState(BlendStateDesc()), 0.0f);
    DepthStateDesc depthDesc;
    // The quad passes whatever depth is bound and leaves that depth unchanged.
    depthDesc.depthWrite = false;
    depthDesc.depthFunc = kFuncAlways;
    SetDepthState(CreateDepthState(depthDesc));
    RasterStateDesc rasterDesc;
    // With culling off, the quad shows whichever way its corners wind after projection.
    rasterDesc.cullMode = kCullOff;
    SetRasterState(CreateRasterState(rasterDesc));
    // One unit that outputs its texture.
    m_FFState.unitCount = 1;
    m_FFState.colorCombiners[0] = kCombinerDefaultColor;
    m_FFState.alphaCombiners[0] = kCombinerDefaultAlpha;
    // Clears the bit of unit 0, so that it is sampled as a 2D texture even if a cube or volume
    // texture was there before.
    m_FFState.cubeMask &= ~1u;
    m_FFState.volumeMask &= ~1u;
    SetTextureTransform(0, kTexDim2D, 0, true, nullptr);
    // The view may belong to no texture ID (a resolve texture): bound here, and the caches
    // forget pixel slot 0 so that the next texture there is set again.
    ID3D11SamplerState* sampler = m_Textures.GetBuiltinSampler(0);
    context->PSSetShaderResources(0, 1, &view);
    context->PSSetSamplers(0, 1, &sampler);
    m_BoundTextures[kShaderFragment][0] = kNoTexture;
    m_BoundSamplerTextures[kShaderFragment][0] = kNoTexture;
    m_Textures.InvalidateBoundSamplers();

    // Each row is x, y, u, v, and the corners go round the square in order, as a quad needs.
    const float corners[4][4] = {{0.0f, 0.0f, left, bottom}, {0.0f, 1.0f, left, top}, {1.0f, 1.0f, right, top},
                                 {1.0f, 0.0f, right, bottom}};
    ImmediateBegin(kImmediateQuads);
    ImmediateSetColor(1.0f, 1.0f, 1.0f, 1.0f);
    for (const float* corner : corners)
    {
        // The coordinate is set before its vertex, because adding the vertex takes the current
        // one.
        ImmediateSetTexCoord(0, corner[2], corner[3], 0.0f);
        ImmediateAddVertex(corner[0], corner[1], 0.0f);
    }
    ImmediateEnd();
    ID3D11ShaderResourceView* const none = nullptr;
    // Unbinds the view, because the caller binds the earlier targets again next, and a texture
    // cannot be a shader input and a render target at once.
    context->PSSetShaderResources(0, 1, &none);
}
