// Texture uploads beside the 2D and cube paths: volumes, sub-rectangles, views made outside the
// engine, and the built-in samplers of compute kernels.

#include <algorithm>
#include <vector>

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"

namespace
{
// The texture behind an outside view; no reference is kept (the view's owner keeps it alive).
ID3D11Texture2D* TextureOfView(ID3D11ShaderResourceView* view)
{
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    if (resource == nullptr)
        return nullptr;
    void* texture = nullptr;
    // A view on something other than a 2D texture, such as a volume, gives null here.
    if (FAILED(resource->QueryInterface(kIID_ID3D11Texture2D, &texture)))
        texture = nullptr;
    // GetResource and QueryInterface each added a reference, and both are given back. The returned
    // pointer is borrowed and lasts only as long as the view holds the texture.
    resource->Release();
    if (texture != nullptr)
        static_cast<ID3D11Texture2D*>(texture)->Release();
    return static_cast<ID3D11Texture2D*>(texture);
}

// Formats that store the same bytes per texel in the same order read alike for a copy.
DXGI_FORMAT CopyClass(DXGI_FORMAT format)
{
    // Folds the sRGB variant into the plain one, so RGBA8 matches RGBA8 sRGB but not BGRA8.
    // Formats outside these two pairs match only themselves.
    switch (format)
    {
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: return DXGI_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: return DXGI_FORMAT_B8G8R8A8_UNORM;
    default: return format;
    }
}
} // namespace

// The first upload for an ID makes the texture and its shader view; later ones only write texels
// into it, so they must pass the size, format and mip count it was made with. Data holds the
// levels one after another, largest first, each as tightly packed slices.
void TexturesD3D11::UploadTexture3D(TextureID id, const UInt8* data, int dataSize, int width, int height, int depth,
                                    TextureFormat format, int mipCount)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (device == nullptr || context == nullptr || width <= 0 || height <= 0 || depth <= 0 ||
        IsCompressedTextureFormat(format) || GetBytesPerPixel(format) <= 0)
        return;
    if (gGraphicsCaps.noVolumeRenderTextureMipMaps || mipCount < 1)
        mipCount = 1;
    const DXGI_FORMAT dxgi = GetD3D11TextureFormats(format, gGraphicsCaps.d3d11.d3d11FeatureLevel).linear;
    D3D11TextureRecord* record = FindTexture(id);
    // An ID that m_Ids knows but that has no texture record gets no new texture; the null check
    // further down then ends the upload.
    if (record == nullptr && m_Ids.count(id) == 0)
    {
        const D3D11_TEXTURE3D_DESC desc = {std::uint32_t(width), std::uint32_t(height), std::uint32_t(depth),
                                           std::uint32_t(mipCount), dxgi, D3D11_USAGE_DEFAULT,
                                           D3D11_BIND_SHADER_RESOURCE, 0, 0};
        ID3D11Texture3D* texture = nullptr;
        ID3D11ShaderResourceView* view = nullptr;
        HRESULT result = device->CreateTexture3D(&desc, nullptr, &texture);
        if (FAILED(result) || texture == nullptr)
        {
            texture = nullptr;
            PrintConsole("d3d11: failed to create 3D texture id=%i s=%ix%ix%i mips=%i d3dfmt=%i [%x]\n", int(id), width,
                         height, depth, mipCount, int(dxgi), unsigned(result));
        }
        else
        {
            // An estimate for the memory bookkeeping only, with the factor as a rough allowance
            // for the smaller levels. A 64x64x64 RGBA32 volume has 1048576 bytes, booked as
            // 1394606 when it has mips.
            const double scale = mipCount >= 2 ? 1.33 : 1.0;
            RegisterExternalAllocation(
                texture, std::size_t(double(CalculateImageSize(width, height, format)) * depth * scale), this,
                __FILE__, __LINE__);
            SetD3D11DebugName(texture, FormatString("Texture3D-%d-%dx%dx%d", int(id), width, height, depth));
            D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
            viewDesc.Format = dxgi;
            viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
            viewDesc.MipLevels = std::uint32_t(mipCount);
            result = device->CreateShaderResourceView(texture, &viewDesc, &view);
            if (FAILED(result))
            {
                view = nullptr;
                PrintConsole("d3d11: failed to create 3D texture view id=%i [%x]\n", int(id), unsigned(result));
            }
            SetD3D11DebugName(view, FormatString("Texture3D-SRV-%d-%dx%dx%d", int(id), width, height, depth));
        }
        // Reached after a failed creation too, with null pointers; the check below then stops
        // before any texel is written.
        record = Store(id, texture, view);
    }
    if (record == nullptr || record->resource == nullptr || data == nullptr || dataSize <= 0)
        return;

    // The texture stores RGBA8 while the source texels are laid out in another way, so every level
    // has to be converted before it is copied.
    const bool convert = dxgi == DXGI_FORMAT_R8G8B8A8_UNORM && format != kTexFormatRGBA32;
    std::vector<UInt8> converted;
    std::int64_t offset = 0;
    for (int level = 0; level < mipCount; ++level)
    {
        // For a 4x4x4 RGBA32 volume with two levels, level 0 takes 256 bytes and level 1 takes 32
        // from offset 256. With 288 bytes both are written; with 280 only level 0 is.
        const std::int64_t sliceBytes = CalculateImageSize(width, height, format);
        const std::int64_t levelBytes = sliceBytes * depth;
        // Only levels that lie wholly inside the data are read.
        if (sliceBytes <= 0 || offset + levelBytes > std::int64_t(dataSize))
            break;
        const UInt8* source = data + offset;
        std::uint32_t rowPitch = std::uint32_t(GetRowBytes(width, format));
        if (convert)
        {
            // The first level converted is the largest: the buffer never grows past it.
            if (converted.empty())
                converted.resize(std::size_t(width) * height * depth * 4);
            // Source and converted slices have different sizes, so each side steps by its own
            // slice length.
            const std::size_t slicePitch = std::size_t(width) * height * 4;
            for (int slice = 0; slice < depth; ++slice)
                ConvertPixelsToRGBA32(source + sliceBytes * slice, converted.data() + slicePitch * slice, width,
                                      height, width * 4, format, DXGI_FORMAT_R8G8B8A8_UNORM);
            source = converted.data();
            rowPitch = std::uint32_t(width) * 4;
        }
        context->UpdateSubresource(record->resource, std::uint32_t(level), nullptr, source, rowPitch,
                                   rowPitch * std::uint32_t(height));
        offset += levelBytes;
        // Each side halves on its own and stops at 1, so 8x2x1 is followed by 4x1x1 and then
        // 2x1x1.
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        depth = std::max(depth / 2, 1);
    }
}

// Writes a rectangle into one level of an existing 2D texture and never creates one. A request
// that fails a check is dropped without a message, leaving the texture as it was.
void TexturesD3D11::UploadTextureSubData2D(TextureID id, const UInt8* data, int dataSize, int mipLevel, int x, int y,
                                           int width, int height, TextureFormat format)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    D3D11TextureRecord* record = FindTexture(id);
    if (context == nullptr || record == nullptr || record->resource == nullptr || data == nullptr || width <= 0 ||
        height <= 0 || x < 0 || y < 0 || mipLevel < 0 || IsCompressedTextureFormat(format) ||
        GetBytesPerPixel(format) <= 0)
        return;
    // The data must cover the whole rectangle; unlike the volume upload, there is no partial
    // write.
    if (CalculateImageSize(width, height, format) > std::int64_t(dataSize))
        return;
    // The record holds a plain resource pointer, so its real type has to be confirmed before the
    // cast to a 2D texture below.
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    record->resource->GetType(&dimension);
    if (dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
        return;
    D3D11_TEXTURE2D_DESC desc;
    static_cast<ID3D11Texture2D*>(record->resource)->GetDesc(&desc);
    // The rectangle must lie inside the level: the platform does not clip it.
    if (std::uint32_t(mipLevel) >= desc.MipLevels)
        return;
    // Level 2 of a 256-wide texture is 64 texels wide: x 48 with width 16 just fits, width 17 is
    // refused. The sums are done in 64 bits so that a large x cannot wrap around and pass.
    const std::int64_t levelWidth = std::max<std::int64_t>(desc.Width >> mipLevel, 1);
    const std::int64_t levelHeight = std::max<std::int64_t>(desc.Height >> mipLevel, 1);
    if (std::int64_t(x) + width > levelWidth || std::int64_t(y) + height > levelHeight)
        return;
    const DXGI_FORMAT dxgi = GetD3D11TextureFormats(format, gGraphicsCaps.d3d11.d3d11FeatureLevel).linear;
    const DXGI_FORMAT textureClass = CopyClass(desc.Format);
    // Converted texels go out in the texture's own byte order (drawable textures are BGRA).
    const bool convert = dxgi == DXGI_FORMAT_R8G8B8A8_UNORM;
    // RGBA32 data for a BGRA8 texture gets BGRA8 here and is converted below. For an RGBA8 sRGB
    // texture it stays RGBA8, and the bytes go out unchanged.
    const DXGI_FORMAT written = convert && textureClass == DXGI_FORMAT_B8G8R8A8_UNORM ? DXGI_FORMAT_B8G8R8A8_UNORM : dxgi;
    // Texels of another size would make the platform read past the rectangle's bytes.
    if (dxgi == DXGI_FORMAT_UNKNOWN || CopyClass(written) != textureClass)
        return;
    // Right, bottom and back are exclusive: x 8 with width 4 gives 8 to 12 and covers texels 8 to
    // 11. Back must be 1, since a box without depth would write nothing.
    const D3D11_BOX box = {std::uint32_t(x), std::uint32_t(y), 0, std::uint32_t(x + width), std::uint32_t(y + height),
                           1};
    std::uint32_t pitch = std::uint32_t(GetRowBytes(width, format));
    std::vector<UInt8> converted;
    // Only RGBA32 going into an RGBA8 texture can skip the conversion, because its bytes already
    // have the right order.
    if (convert && !(format == kTexFormatRGBA32 && written == DXGI_FORMAT_R8G8B8A8_UNORM))
    {
        converted.resize(std::size_t(width) * height * 4);
        ConvertPixelsToRGBA32(data, converted.data(), width, height, width * 4, format, written);
        data = converted.data();
        pitch = std::uint32_t(width) * 4;
    }
    // The mip level serves as the subresource number, which addresses the first slice if the
    // texture is an array.
    context->UpdateSubresource(record->resource, std::uint32_t(mipLevel), &box, data, pitch, 0);
}

// Points an ID at a view made outside the engine. The view and its texture are stored without
// adding a reference, so their owner must keep them alive while the record uses them. A null view
// changes nothing.
void TexturesD3D11::UpdateExternalTexture(TextureID id, ID3D11ShaderResourceView* view)
{
    if (view == nullptr)
        return;
    ID3D11Texture2D* texture = TextureOfView(view);
    D3D11TextureRecord* record = FindTexture(id);
    if (record == nullptr)
    {
        record = Store(id, texture, view);
        if (record != nullptr)
            record->external = true;
        return;
    }
    // A texture the engine made for this ID would be lost once the record points elsewhere.
    if (!record->external)
    {
        if (record->resource != nullptr)
        {
            // Unregistered while the pointer is still valid, since the bookkeeping is keyed by the
            // texture's address.
            UnregisterExternalAllocation(record->resource, __FILE__, __LINE__);
            record->resource->Release();
        }
        if (record->shaderView != nullptr)
            record->shaderView->Release();
        if (record->randomWriteView != nullptr)
            record->randomWriteView->Release();
        // This view belonged to the released texture. The other two pointers are replaced below,
        // but nothing would overwrite this one.
        record->randomWriteView = nullptr;
        // From now on the record owns nothing, so the next update swaps the pointers without
        // releasing the outside objects.
        record->external = true;
    }
    record->resource = texture;
    record->shaderView = view;
}

// Makes a record that has no texture ID: the caller identifies it by its address, and m_Wrapped
// keeps track of it. Returns null for a null view or when the pool gives no record.
D3D11TextureRecord* TexturesD3D11::WrapExternalTexture(ID3D11ShaderResourceView* view)
{
    if (view == nullptr)
        return nullptr;
    D3D11TextureRecord* record = m_Pool.Allocate();
    if (record == nullptr)
        return nullptr;
    record->resource = TextureOfView(view);
    record->shaderView = view;
    record->external = true;
    m_Wrapped.insert(record);
    return record;
}

ID3D11SamplerState* TexturesD3D11::GetBuiltinSampler(int type)
{
    if (type < 0 || type > 3)
        return nullptr;
    // The low bit of the type selects the filter and the upper half turns wrap off: types 0 to 3
    // give filter 0, 1, 0, 1 and wrap 1, 1, 0, 0.
    D3D11SamplerKey key;
    key.filter = UInt8(type & 1);
    key.wrap = UInt8(type < 2 ? 1 : 0);
    return GetSampler(key);
}

// The device's operations ---------------------------------------------------------------------------

void D3D11GfxDevice::UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height,
                                     int depth, int format, int mipCount, UInt32)
{
    // The upload may create a new view for this ID, so the cached binding is dropped first.
    UnbindTexture(texture);
    m_Textures.UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount);
}

// Needs no unbinding, unlike the volume upload: the texture and its views stay the same objects
// and only texels change.
void D3D11GfxDevice::UploadTextureSubData2D(TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x,
                                            int y, int width, int height, int format, int)
{
    m_Textures.UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format);
}

// The returned number is the address of the wrapped record, not the native view that was passed
// in; 0 means that no record was made.
std::intptr_t D3D11GfxDevice::WrapExternalTexture(std::intptr_t nativeTexture)
{
    return reinterpret_cast<std::intptr_t>(
        m_Textures.WrapExternalTexture(reinterpret_cast<ID3D11ShaderResourceView*>(nativeTexture)));
}

void D3D11GfxDevice::UpdateExternalTexture(TextureID texture, std::intptr_t nativeTexture)
{
    // The binding cache would otherwise keep the old view bound under this ID.
    UnbindTexture(texture);
    m_Textures.UpdateExternalTexture(texture, reinterpret_cast<ID3D11ShaderResourceView*>(nativeTexture));
}
