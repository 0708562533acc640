// Reading rendered pixels back to the CPU: screenshots and image read-back.

#include <cstring>

#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/Textures/Image.h"

void ConvertReadbackToRGBA(const UInt8* rows, UInt32 rowPitch, int width, int height, bool bgra, UInt8* out)
{
    for (int y = 0; y < height; ++y)
    {
        const UInt8* source = rows + std::size_t(y) * rowPitch;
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

template <class Reader>
bool D3D11GfxDevice::ReadColorTarget(int left, int bottom, int width, int height, bool allowBGRAVariants,
                                     const char* name, Reader&& read)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (device == nullptr || context == nullptr || width <= 0 || height <= 0)
        return false;
    if (m_TargetsBound && m_BoundSRGBWrite != m_SRGBWrite)
        BindRenderTargets(true);
    D3D11ColorSurface* surface = m_BoundColor[0] == &m_ColorPlaceholder ? m_RealBackColor : m_BoundColor[0];
    if (surface == nullptr)
        return false;
    ID3D11RenderTargetView* view = nullptr;
    context->OMGetRenderTargets(1, &view, nullptr);
    if (view == nullptr)
        return false;
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    bool done = false;
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    if (resource != nullptr)
        resource->GetType(&dimension);
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    {
        D3D11_TEXTURE2D_DESC desc;
        static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
        const DXGI_FORMAT f = desc.Format;
        const bool rgba = f == DXGI_FORMAT_R8G8B8A8_TYPELESS || f == DXGI_FORMAT_R8G8B8A8_UNORM ||
                          f == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
        const bool bgra = f == DXGI_FORMAT_B8G8R8A8_UNORM ||
                          (allowBGRAVariants && (f == DXGI_FORMAT_B8G8R8A8_TYPELESS || f == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB));
        ID3D11Resource* source = resource;
        bool readable = rgba || bgra;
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
        D3D11_TEXTURE2D_DESC stagingDesc = {std::uint32_t(width), std::uint32_t(height), 1, 1,
                                            bgra ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM,
                                            {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
        ID3D11Texture2D* staging = nullptr;
        if (readable && SUCCEEDED(device->CreateTexture2D(&stagingDesc, nullptr, &staging)) && staging != nullptr)
        {
            SetD3D11DebugName(staging, FormatString(name, width, height));
            const int targetHeight = m_CurrentTargetHeight;
            const D3D11_BOX box = {std::uint32_t(left), std::uint32_t(targetHeight - bottom - height), 0,
                                   std::uint32_t(left + width), std::uint32_t(targetHeight - bottom), 1};
            context->CopySubresourceRegion(staging, 0, 0, 0, 0, source, 0, &box);
            D3D11_MAPPED_SUBRESOURCE mapped;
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
                                   UInt8* target = image.GetRowPtr(destY + height - 1 - y);
                                   for (int x = 0; x < width; ++x)
                                   {
                                       const UInt8* p = source + x * 4;
                                       const UInt8 r = p[bgra ? 2 : 0], g = p[1], b = p[bgra ? 0 : 2], a = p[3];
                                       if (image.GetFormat() == kTexFormatARGB32)
                                       {
                                           UInt8* q = target + (destX + x) * 4;
                                           q[0] = a, q[1] = r, q[2] = g, q[3] = b;
                                       }
                                       else if (image.GetFormat() == kTexFormatRGB24)
                                       {
                                           UInt8* q = target + (destX + x) * 3;
                                           q[0] = r, q[1] = g, q[2] = b;
                                       }
                                   }
                               }
                           });
}
