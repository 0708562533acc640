// Resolving render surfaces and reading rendered pixels back to the CPU.

#include <cstdint>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/Textures/Image.h"

namespace
{
// The driver copies the bound depth buffer into the depth texture on sampler 0 when the point
// size takes this code.
constexpr std::uint32_t kRESZCode = 0x7FA05000u;

// Direct3D rows count from the top, the engine's from the bottom.
D3DRECT9 FlippedRect(int x, int y, int width, int height, int targetHeight)
{
    // With a target 600 rows high, y = 10 and height = 20 give top 570 and bottom 590, so the
    // rectangle covers rows 570 to 589. The right and bottom edges are exclusive.
    return {x, targetHeight - y - height, x + width, targetHeight - y};
}

// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing.
void ReleaseSurface(IDirect3DSurface9*& surface)
{
    if (surface != nullptr)
        surface->Release();
    surface = nullptr;
}

// One pixel of a readable format as R, G, B, A.
struct Rgba
{
    std::uint8_t r, g, b, a;
};
bool IsReadableFormat(D3DFORMAT format)
{
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 ||
           format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5;
}
int PixelBytes(D3DFORMAT format)
{
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 ? 4 : 2;
}
Rgba ReadPixel(const std::uint8_t* p, D3DFORMAT format)
{
    // Direct3D names these formats from the high bits down, so on a little-endian machine the
    // bytes lie in memory as blue, green, red, alpha.
    if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8)
        return {p[2], p[1], p[0], p[3]};
    const unsigned v = unsigned(p[0]) | (unsigned(p[1]) << 8);
    // The channels are shifted up without filling the low bits, so full intensity stays below 255:
    // white, 0xFFFF, reads as 248, 252, 248. The format has no alpha, hence the constant 255.
    if (format == D3DFMT_R5G6B5)
        return {std::uint8_t(((v >> 11) & 31) << 3), std::uint8_t(((v >> 5) & 63) << 2), std::uint8_t((v & 31) << 3),
                255};
    // The one alpha bit reads as half.
    return {std::uint8_t(((v >> 10) & 31) << 3), std::uint8_t(((v >> 5) & 31) << 3), std::uint8_t((v & 31) << 3),
            std::uint8_t((v & 0x8000) != 0 ? 128 : 0)};
}

// The rows of a region of the bound render target, locked in a system-memory copy. Everything
// taken is released when it goes.
class LockedReadBack
{
public:
    // Also runs after a Lock that stopped half way, so it has to cope with any subset of the
    // surfaces being held. The unlock comes first because it needs m_System. An instance must not
    // be copied, since both copies would release the same surfaces.
    ~LockedReadBack()
    {
        if (m_Locked)
            m_System->UnlockRect();
        ReleaseSurface(m_System);
        ReleaseSurface(m_Copy);
        ReleaseSurface(m_Target);
    }
    // Copies the whole render target to system memory, then locks just the requested region, given
    // with y counted from the bottom. On failure it returns at once and leaves what it has taken
    // to the destructor. Call it once per object: a second call would overwrite the pointers the
    // destructor has to release.
    bool Lock(int x, int y, int width, int height)
    {
        IDirect3DDevice9* device = GetD3DDevice();
        if (device == nullptr)
            return false;
        if (FAILED(device->GetRenderTarget(0, &m_Target)) || m_Target == nullptr)
            return false;
        D3DSURFACE_DESC desc = {};
        if (FAILED(m_Target->GetDesc(&desc)))
            return false;
        IDirect3DSurface9* source = m_Target;
        if (desc.MultiSampleType != D3DMULTISAMPLE_NONE)
        {
            // Multisampled surfaces are not read: a single-sample copy is.
            if (FAILED(device->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, 0,
                                                  &m_Copy, nullptr)) ||
                m_Copy == nullptr ||
                FAILED(device->StretchRect(m_Target, nullptr, m_Copy, nullptr, D3DTEXF_NONE)))
                return false;
            source = m_Copy;
        }
        // GetRenderTargetData copies whole surfaces and demands a system-memory destination with
        // the source's size and format, so this surface is as large as the target even when one
        // pixel is wanted.
        if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                       &m_System, nullptr)) ||
            m_System == nullptr)
            return false;
        // The sums are made in 64 bits because x near the largest int plus a width would wrap in
        // 32 bits and pass the test. Empty regions are refused here too, so the callers' loops run
        // only with positive sizes.
        if (width <= 0 || x < 0 || std::int64_t(x) + width > std::int64_t(desc.Width) || height <= 0 || y < 0 ||
            std::int64_t(y) + height > std::int64_t(desc.Height))
        {
            ErrorString("Trying to read pixel out of bounds");
            return false;
        }
        if (FAILED(device->GetRenderTargetData(source, m_System)) || !IsReadableFormat(desc.Format))
            return false;
        const D3DRECT9 rect = FlippedRect(x, y, width, height, int(desc.Height));
        D3DLOCKED_RECT locked = {};
        if (FAILED(m_System->LockRect(&locked, &rect, D3DLOCK_READONLY)) || locked.pBits == nullptr)
            return false;
        // Set only after LockRect has succeeded, because the destructor uses it to decide whether
        // there is a lock to undo.
        m_Locked = true;
        m_Rows = static_cast<const std::uint8_t*>(locked.pBits);
        m_Pitch = locked.Pitch;
        m_Format = desc.Format;
        return true;
    }
    // Row 0 is the top row of the region.
    Rgba Pixel(int column, int row) const
    {
        // LockRect was given the region, so m_Rows already points at its top left pixel and column
        // and row are relative to it. Rows are m_Pitch bytes apart, which can be more than the
        // pixels of a row take up.
        return ReadPixel(m_Rows + std::ptrdiff_t(row) * m_Pitch + std::ptrdiff_t(column) * PixelBytes(m_Format),
                         m_Format);
    }

private:
    IDirect3DSurface9* m_Target = nullptr;
    IDirect3DSurface9* m_Copy = nullptr;
    IDirect3DSurface9* m_System = nullptr;
    bool m_Locked = false;
    const std::uint8_t* m_Rows = nullptr;
    int m_Pitch = 0;
    D3DFORMAT m_Format = D3DFMT_UNKNOWN;
};

// The first failed check of a resolve, or null.
const char* ResolveProblem(const RenderSurfaceD3D9* source, const RenderSurfaceD3D9* destination)
{
    // The null test has to come first, since the later checks read through both pointers. The
    // surfaces behind the records are tested separately further down, with the same message.
    if (source == nullptr || destination == nullptr)
        return "RenderTexture: Resolving NULL surfaces.";
    if (!source->colorSurface || !destination->colorSurface)
        return "RenderTexture: Resolving non-color surfaces.";
    if (source->m_Surface == nullptr || destination->m_Surface == nullptr)
        return "RenderTexture: Resolving NULL surfaces.";
    if (source->dim != destination->dim)
        return "RenderTexture: Resolving surfaces of different types.";
    if (source->format != destination->format)
        return "RenderTexture: Resolving surfaces of different formats.";
    if (source->width != destination->width || source->height != destination->height)
        return "RenderTexture: Resolving surfaces of different sizes.";
    return nullptr;
}
} // namespace

void D3D9GfxDevice::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    const RenderSurfaceD3D9* from = static_cast<const RenderSurfaceD3D9*>(source);
    const RenderSurfaceD3D9* to = static_cast<const RenderSurfaceD3D9*>(destination);
    // A failed check ends in a logged warning and leaves the destination untouched; the caller
    // gets no result to test.
    if (const char* problem = ResolveProblem(from, to))
    {
        ReportLogEntry(problem, 0, __FILE__, __LINE__, kLogModeScriptWarning);
        return;
    }
    if (IDirect3DDevice9* device = GetD3DDevice())
        device->StretchRect(from->m_Surface, nullptr, to->m_Surface, nullptr, D3DTEXF_NONE);
}

void D3D9GfxDevice::ResolveDepthIntoTexture(RenderSurfaceHandle, RenderSurfaceHandle depth)
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr || depth == nullptr)
        return;
    // The point size is moved off the code first, so that setting the code at the end is a real
    // change of the state.
    device->SetRenderState(D3DRS_POINTSIZE, 0);
    SetTexture(kShaderFragment, 0, 0, depth->textureID, kTexDim2D, 0.0f);
    const float point[3] = {0.0f, 0.0f, 0.0f};
    // Draws one dummy point with the depth texture bound, so that the binding reaches the driver
    // before the code does. The copy is triggered by the last SetRenderState, which therefore has
    // to stay behind both the binding and this draw.
    device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, point, sizeof(point));
    device->SetRenderState(D3DRS_POINTSIZE, kRESZCode);
}

// Fills rgba with tightly packed rows of width * 4 bytes, so the buffer must hold width * height *
// 4 bytes. A null buffer is refused before any surface is taken, and a failed Lock leaves the
// buffer unwritten.
bool D3D9GfxDevice::CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba)
{
    LockedReadBack region;
    if (rgba == nullptr || !region.Lock(left, bottom, width, height))
        return false;
    for (int row = 0; row < height; ++row)
    {
        // The bottom row of the region comes first.
        UInt8* target = rgba + std::size_t(height - 1 - row) * std::size_t(width) * 4;
        for (int column = 0; column < width; ++column)
        {
            const Rgba p = region.Pixel(column, row);
            target[column * 4 + 0] = p.r;
            target[column * 4 + 1] = p.g;
            target[column * 4 + 2] = p.b;
            target[column * 4 + 3] = p.a;
        }
    }
    return true;
}

// Reads a region of the bound render target into the image with its lower left corner at destX,
// destY. The destination test uses 64-bit sums so that large offsets cannot wrap past it.
bool D3D9GfxDevice::ReadPixelsIntoImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                        int destY)
{
    // Only pixels inside the image are written.
    if (destX < 0 || destY < 0 || std::int64_t(destX) + width > image.GetWidth() ||
        std::int64_t(destY) + height > image.GetHeight())
        return false;
    LockedReadBack region;
    // Zero or negative sizes can get through the destination test above; this call is what refuses
    // them.
    if (!region.Lock(left, bottom, width, height))
        return false;
    const TextureFormat format = image.GetFormat();
    if (format != kTexFormatARGB32 && format != kTexFormatRGB24)
        return true;
    for (int row = 0; row < height; ++row)
    {
        // Image rows count from the bottom while region rows count from the top. With destY = 4
        // and height = 3, region row 0 goes to image row 6 and region row 2 to image row 4.
        UInt8* target = image.GetRowPtr(destY + height - 1 - row);
        for (int column = 0; column < width; ++column)
        {
            const Rgba p = region.Pixel(column, row);
            if (format == kTexFormatARGB32)
            {
                // ARGB32 pixels are stored with alpha as the first byte, so the order differs from
                // the one CaptureScreenshot writes.
                UInt8* q = target + std::size_t(destX + column) * 4;
                q[0] = p.a, q[1] = p.r, q[2] = p.g, q[3] = p.b;
            }
            else
            {
                UInt8* q = target + std::size_t(destX + column) * 3;
                q[0] = p.r, q[1] = p.g, q[2] = p.b;
            }
        }
    }
    return true;
}

// Copies a region of the bound render target, with y counted from the bottom, into level 0 of the
// destination's texture. The second handle is ignored: the source is whatever is bound as target
// 0.
void D3D9GfxDevice::CopyBackBufferIntoRenderTexture(RenderSurfaceHandle destination, RenderSurfaceHandle, int x, int y,
                                                    int width, int height)
{
    IDirect3DDevice9* device = GetD3DDevice();
    const RenderSurfaceD3D9* to = static_cast<const RenderSurfaceD3D9*>(destination);
    // Only 2D textures have one level surface to copy into.
    if (device == nullptr || to == nullptr || to->dim != kTexDim2D)
        return;
    IDirect3DSurface9* target = nullptr;
    D3DSURFACE_DESC desc = {};
    if (FAILED(device->GetRenderTarget(0, &target)) || target == nullptr || FAILED(target->GetDesc(&desc)))
    {
        // GetRenderTarget hands out a reference, which is still held when it was GetDesc that
        // failed.
        ReleaseSurface(target);
        return;
    }
    IDirect3DTexture9* texture = static_cast<IDirect3DTexture9*>(m_Textures.FindTexture(to->textureID));
    IDirect3DSurface9* level = nullptr;
    // A region outside the target copies nothing (the platform refuses it too).
    const bool inside = width > 0 && height > 0 && x >= 0 && y >= 0 &&
                        std::int64_t(x) + width <= std::int64_t(desc.Width) &&
                        std::int64_t(y) + height <= std::int64_t(desc.Height);
    if (texture != nullptr && inside && SUCCEEDED(texture->GetSurfaceLevel(0, &level)) && level != nullptr)
    {
        const D3DRECT9 region = FlippedRect(x, y, width, height, int(desc.Height));
        // The null destination rectangle means the whole level, so a region of another size than
        // the level is stretched to fit it.
        device->StretchRect(target, &region, level, nullptr, D3DTEXF_NONE);
    }
    // Reached whether or not the copy took place; level is still null if it was never fetched,
    // which ReleaseSurface accepts.
    ReleaseSurface(level);
    ReleaseSurface(target);
}
