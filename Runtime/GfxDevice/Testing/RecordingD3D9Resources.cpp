/*
 * Implements surfaces, textures and geometry buffers whose contents are plain bytes in each
 * object's record, so locks hand out pointers into that memory. A call is first recorded, then
 * checked against a configured failure where it has one, then against the object's own limits; a
 * bad lock also adds to the recorder's error list. LevelLayout is the shared source of pitches and
 * row counts, both when storage is sized and when a lock computes its address. The three texture
 * kinds share LevelStore, which numbers images face by face, and the Make functions at the end
 * build the finished objects.
 */
#include <algorithm>
#include <map>
#include <vector>

#include "Runtime/GfxDevice/Testing/RecordingD3D9Objects.h"

// Surfaces, textures and vertex and index buffers of the recording stand-in.

namespace D3D9Recording
{
namespace
{
// Bytes in one row of pixels (of 4x4 blocks for the compressed formats) and the rows of a level.
void LevelLayout(D3DFORMAT format, std::uint32_t width, std::uint32_t height, std::uint32_t& pitch,
                 std::uint32_t& rows)
{
    // Compressed sizes round up to whole blocks. A 10x10 DXT1 level has (10 + 3) / 4 = 3 blocks
    // across at 8 bytes, so pitch is 24 and rows is 3; the other two formats use 16 bytes and give
    // 48.
    if (format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5)
    {
        pitch = (width + 3) / 4 * (format == D3DFMT_DXT1 ? 8 : 16);
        rows = (height + 3) / 4;
        return;
    }
    // Formats not named here count as 4 bytes per pixel, so a format of another size has to be
    // added below before its storage and lock offsets come out right.
    std::uint32_t bytes = 4;
    if (format == D3DFMT_A8 || format == D3DFMT_L8)
        bytes = 1;
    else if (format == D3DFMT_A4R4G4B4 || format == D3DFMT_R5G6B5 || format == D3DFMT_L16 || format == D3DFMT_A8L8 ||
             format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5 || format == D3DFMT_X4R4G4B4)
        bytes = 2;
    pitch = width * bytes;
    rows = height;
}
} // namespace

std::string RectText(const D3DRECT9* rect)
{
    if (rect == nullptr)
        return "";
    return " " + std::to_string(rect->left) + "," + std::to_string(rect->top) + "," + std::to_string(rect->right) + "," +
           std::to_string(rect->bottom);
}

// Needs desc filled in first, because format, width and height decide the size. The product is
// taken in size_t so that a large surface does not wrap at 32 bits.
void Surface::MakePixels()
{
    std::uint32_t pitch = 0, rows = 0;
    LevelLayout(desc.Format, desc.Width, desc.Height, pitch, rows);
    record->bytes.assign(std::size_t(pitch) * rows, 0xCD);
}

std::uint32_t Surface::Pitch() const
{
    std::uint32_t pitch = 0, rows = 0;
    LevelLayout(desc.Format, desc.Width, desc.Height, pitch, rows);
    return pitch;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* out)
{
    *out = desc;
    return S_OK;
}

// The output is cleared before anything can fail, so a caller that ignores the result finds a null
// pointer and not an old one. The call is recorded even when it is then refused.
HRESULT Surface::LockRect(D3DLOCKED_RECT* out, const D3DRECT9* rect, std::uint32_t flags)
{
    R().Record("LockRect " + R().Name(this) + RectText(rect) + " " + Hex(flags));
    out->pBits = nullptr;
    out->Pitch = 0;
    if (HRESULT failure = R().Failure("LockRect"))
        return failure;
    const std::uint32_t pitch = Pitch();
    std::uint32_t pixelBytes = 0, rows = 0;
    // A 1x1 level has exactly one pixel, so its pitch is the number of bytes per pixel.
    LevelLayout(desc.Format, 1, 1, pixelBytes, rows);
    // Stands in for a null rectangle. It is a named local because r below is a reference and may
    // refer to it until the function returns.
    D3DRECT9 whole = {0, 0, std::int32_t(desc.Width), std::int32_t(desc.Height)};
    const D3DRECT9& r = rect != nullptr ? *rect : whole;
    // Empty bytes mean a surface made without MakePixels, such as a texture's level surface, which
    // therefore cannot be locked. Empty rectangles are refused as well, and the signed left and
    // top are tested before right and bottom are compared as unsigned.
    if (locked || record->bytes.empty() || r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
        std::uint32_t(r.right) > desc.Width || std::uint32_t(r.bottom) > desc.Height)
    {
        R().errors.push_back("bad lock of " + R().Name(this));
        return D3DERR_INVALIDCALL;
    }
    locked = true;
    // With a 64 pixel wide surface of 4 byte pixels the pitch is 256, so a rectangle starting at
    // left 2, top 1 begins at byte 1 * 256 + 2 * 4 = 264.
    out->pBits = record->bytes.data() + std::size_t(r.top) * pitch + std::size_t(r.left) * pixelBytes;
    out->Pitch = std::int32_t(pitch);
    return S_OK;
}

// An unmatched unlock still returns S_OK; it shows up only in the recorder's errors.
HRESULT Surface::UnlockRect()
{
    R().Record("UnlockRect " + R().Name(this));
    if (!locked)
        R().errors.push_back("unlock without lock of " + R().Name(this));
    locked = false;
    return S_OK;
}

namespace
{
// A texture's images (face by face, each face's levels from the largest) lie one after the
// other in its record's bytes (0xCD until written), with rows and slices of exactly the pitches
// a lock reports.
template <class Interface>
class LevelStore : public RecordedBase<Interface>
{
public:
    // One level of one face: offset is where it starts in the record's bytes, and pitch and rows
    // come from LevelLayout, so rows counts block rows for compressed formats while height stays
    // in pixels.
    struct Image
    {
        std::uint32_t offset, pitch, rows, depth, width, height;
    };
    D3DFORMAT format = D3DFMT_UNKNOWN;
    std::uint32_t usage = 0, pool = 0;
    std::vector<Image> images;
    // Each entry keeps one reference of the texture's own, given up in Release.
    std::map<std::uint32_t, Surface*> surfaces; // by image, made on first request
    // Levels per face, not in total. An image's index is face * levelCount + level.
    std::uint32_t levelCount = 0;
    // Index of the image now locked, or -1. One value serves the whole texture, so a second image
    // cannot be locked until the first is unlocked.
    int lockedImage = -1;
    D3D9Recorder& R() { return *D3D9Recorder::Current(); }

    // Lays out all images and then allocates them in one block. Zero levels asks for the full
    // chain, and a count beyond the chain is cut short at 1x1x1: 8x4 gives 8x4, 4x2, 2x1 and 1x1,
    // four levels. The format must be set beforehand, since LevelLayout reads it.
    void MakeLevels(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t levels, int faces)
    {
        std::uint32_t offset = 0;
        for (int face = 0; face < faces; ++face)
        {
            std::uint32_t w = width, h = height, d = depth;
            for (std::uint32_t level = 0; levels == 0 || level < levels; ++level)
            {
                Image image = {offset, 0, 0, d, w, h};
                LevelLayout(format, w, h, image.pitch, image.rows);
                images.push_back(image);
                offset += image.pitch * image.rows * d;
                if (w == 1 && h == 1 && d == 1)
                    break;
                // Each side halves on its own and stops at 1, so a long thin texture goes on
                // shrinking along its longer side.
                w = std::max(w / 2, 1u);
                h = std::max(h / 2, 1u);
                d = std::max(d / 2, 1u);
            }
            // Every face adds the same number of images, so the quotient is the same after each: 4
            // / 1, then 8 / 2, and so on.
            levelCount = std::uint32_t(images.size()) / std::uint32_t(face + 1);
        }
        this->record->bytes.assign(offset, 0xCD);
    }
    // The locked image's first byte at the rectangle's corner; null (and an error) when outside.
    std::uint8_t* Lock(const std::string& call, std::uint32_t face, std::uint32_t level, const D3DRECT9* rect,
                       HRESULT& result)
    {
        result = R().Failure(call);
        if (result != S_OK)
            return nullptr;
        const std::uint32_t index = face * levelCount + level;
        // The level is tested apart from the index because a level too high would otherwise land
        // in the next face: with four levels, face 0 level 4 is index 4, which is face 1 level 0.
        if (level >= levelCount || index >= images.size() || lockedImage >= 0)
        {
            R().errors.push_back("bad lock of " + R().Name(this));
            result = D3DERR_INVALIDCALL;
            return nullptr;
        }
        const Image& image = images[index];
        std::uint32_t offset = image.offset;
        if (rect != nullptr)
        {
            // Whole pixels only: compressed levels are not locked by rectangle here.
            std::uint32_t pixelBytes = 0, rows = 0;
            LevelLayout(format, 1, 1, pixelBytes, rows);
            // Limits are checked in bytes against the pitch and in rows. Unlike Surface::LockRect,
            // this accepts a rectangle of zero width or height.
            if (rect->left < 0 || rect->top < 0 || rect->right < rect->left || rect->bottom < rect->top ||
                std::uint32_t(rect->right) * pixelBytes > image.pitch || std::uint32_t(rect->bottom) > image.rows)
            {
                R().errors.push_back("bad lock rectangle of " + R().Name(this));
                result = D3DERR_INVALIDCALL;
                return nullptr;
            }
            offset += std::uint32_t(rect->top) * image.pitch + std::uint32_t(rect->left) * pixelBytes;
        }
        // Set only once all checks have passed, so a refused lock leaves the texture unlocked.
        lockedImage = int(index);
        return this->record->bytes.data() + offset;
    }
    // The level surfaces' own holds end with the texture: afterwards a surface still counted is
    // one a caller took and never released.
    std::uint32_t Release() override
    {
        // Read before the base call lowers the count, so that only the release which takes it to
        // zero drops the surfaces. The object has to outlive that call, as surfaces is used after
        // it.
        const bool held = this->record->references > 0;
        const std::uint32_t left = RecordedBase<Interface>::Release();
        if (held && left == 0)
        {
            for (auto& entry : surfaces)
                entry.second->Release();
            surfaces.clear();
        }
        return left;
    }
    // The surface of one image, with a reference for the caller.
    HRESULT GetSurface(const std::string& call, std::uint32_t face, std::uint32_t level, IDirect3DSurface9** out)
    {
        R().Record(call);
        *out = nullptr;
        const std::uint32_t index = face * levelCount + level;
        if (level >= levelCount || index >= images.size())
            return D3DERR_INVALIDCALL;
        // Repeated requests for an image return the same surface object. The map slot is created
        // empty on first use and filled just below.
        Surface*& surface = surfaces[index];
        if (surface == nullptr)
        {
            surface = MakeObject<Surface>("TextureSurface", R().Name(this) + " image " + std::to_string(index));
            const Image& image = images[index];
            // The two zeros are the multisample type and quality. No pixels are made, so locking
            // this surface directly fails; contents are reached through the texture's own lock.
            surface->desc = {format, D3DRTYPE_SURFACE, usage, pool, 0, 0, image.width, image.height};
        }
        // The reference from creation stays with the map, and this one belongs to the caller, who
        // must release it.
        surface->AddRef();
        *out = surface;
        return S_OK;
    }
    // A mismatched face or level is noted as an error, yet the lock is cleared all the same, so
    // the next lock can succeed.
    void Unlock(std::uint32_t face, std::uint32_t level)
    {
        if (lockedImage != int(face * levelCount + level))
            R().errors.push_back("unlock without lock of " + R().Name(this));
        lockedImage = -1;
    }
};

class Texture : public LevelStore<IDirect3DTexture9>
{
public:
    HRESULT LockRect(std::uint32_t level, D3DLOCKED_RECT* locked, const D3DRECT9* rect, std::uint32_t flags) override
    {
        R().Record("LockRect " + R().Name(this) + " " + std::to_string(level) + RectText(rect) + " " + Hex(flags));
        HRESULT result = S_OK;
        locked->pBits = Lock("LockRect", 0, level, rect, result);
        // The level indexes images directly because there is a single face, and it is read only
        // after Lock has accepted it.
        locked->Pitch = locked->pBits != nullptr ? std::int32_t(images[level].pitch) : 0;
        return result;
    }
    HRESULT UnlockRect(std::uint32_t level) override
    {
        R().Record("UnlockRect " + R().Name(this) + " " + std::to_string(level));
        Unlock(0, level);
        return S_OK;
    }
    HRESULT GetSurfaceLevel(std::uint32_t level, IDirect3DSurface9** out) override
    {
        return GetSurface("GetSurfaceLevel " + R().Name(this) + " " + std::to_string(level), 0, level, out);
    }
};

class CubeTexture : public LevelStore<IDirect3DCubeTexture9>
{
public:
    HRESULT LockRect(D3DCUBEMAP_FACES face, std::uint32_t level, D3DLOCKED_RECT* locked, const D3DRECT9* rect,
                     std::uint32_t flags) override
    {
        R().Record("LockRect " + R().Name(this) + " face " + std::to_string(face) + " " + std::to_string(level) +
                   RectText(rect) + " " + Hex(flags));
        HRESULT result = S_OK;
        locked->pBits = Lock("LockRect", face, level, rect, result);
        locked->Pitch = locked->pBits != nullptr ? std::int32_t(images[face * levelCount + level].pitch) : 0;
        return result;
    }
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, std::uint32_t level) override
    {
        R().Record("UnlockRect " + R().Name(this) + " face " + std::to_string(face) + " " + std::to_string(level));
        Unlock(face, level);
        return S_OK;
    }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, std::uint32_t level, IDirect3DSurface9** out) override
    {
        return GetSurface("GetCubeMapSurface " + R().Name(this) + " face " + std::to_string(face) + " " +
                              std::to_string(level),
                          face, level, out);
    }
};

class VolumeTexture : public LevelStore<IDirect3DVolumeTexture9>
{
public:
    HRESULT LockBox(std::uint32_t level, D3DLOCKED_BOX* locked, const void* box, std::uint32_t flags) override
    {
        R().Record("LockBox " + R().Name(this) + " " + std::to_string(level) + " " + Hex(flags));
        HRESULT result = S_OK;
        // Only whole levels can be locked. A box is refused without calling Lock, so no lock is
        // taken and no configured failure is looked up.
        locked->pBits = box == nullptr ? Lock("LockBox", 0, level, nullptr, result) : nullptr;
        if (box != nullptr)
            result = D3DERR_INVALIDCALL;
        locked->RowPitch = locked->pBits != nullptr ? std::int32_t(images[level].pitch) : 0;
        // One slice is pitch * rows bytes, the same step MakeLevels used to reserve the level's
        // depth slices.
        locked->SlicePitch = locked->pBits != nullptr ? std::int32_t(images[level].pitch * images[level].rows) : 0;
        return result;
    }
    HRESULT UnlockBox(std::uint32_t level) override
    {
        R().Record("UnlockBox " + R().Name(this) + " " + std::to_string(level));
        Unlock(0, level);
        return S_OK;
    }
};

// A vertex or index buffer: its contents are the record's bytes. A lock outside them fails, as
// does a second lock before the unlock.
template <class Interface>
class GeometryBuffer : public RecordedBase<Interface>
{
public:
    bool locked = false;
    D3D9Recorder& R() { return *D3D9Recorder::Current(); }
    HRESULT Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) override
    {
        R().Record("Lock " + R().Name(this) + " " + std::to_string(offset) + " " + std::to_string(size) + " " +
                   Hex(flags));
        *data = nullptr;
        if (HRESULT failure = R().Failure("Lock"))
            return failure;
        std::vector<std::uint8_t>& bytes = this->record->bytes;
        // The sum is taken in 64 bits: offset 0xFFFFFFFF with size 2 would wrap to 1 in 32 bits
        // and pass. The size serves only this check, and a size of zero is accepted.
        if (locked || std::uint64_t(offset) + size > bytes.size())
        {
            R().errors.push_back("bad lock of " + R().Name(this));
            return D3DERR_INVALIDCALL;
        }
        locked = true;
        *data = bytes.data() + offset;
        return S_OK;
    }
    HRESULT Unlock() override
    {
        R().Record("Unlock " + R().Name(this));
        if (!locked)
            R().errors.push_back("unlock without lock of " + R().Name(this));
        locked = false;
        return S_OK;
    }
};

// The format has to be stored before MakeLevels runs, because the layout of every level depends on
// it.
template <class T>
T* MakeLevelStore(const char* kind, const std::string& line, D3DFORMAT format, std::uint32_t usage, std::uint32_t pool,
                  std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t levels, int faces)
{
    T* texture = MakeObject<T>(kind, line);
    texture->format = format;
    texture->usage = usage;
    texture->pool = pool;
    texture->MakeLevels(width, height, depth, levels, faces);
    return texture;
}
} // namespace

IDirect3DTexture9* MakeTexture(const std::string& line, D3DFORMAT format, std::uint32_t usage, std::uint32_t pool,
                               std::uint32_t width, std::uint32_t height, std::uint32_t levels)
{
    return MakeLevelStore<Texture>("Texture", line, format, usage, pool, width, height, 1, levels, 1);
}

// Six faces of edge x edge, so with four levels the store holds 24 images, and face 2 level 1 is
// image 9.
IDirect3DCubeTexture9* MakeCubeTexture(const std::string& line, D3DFORMAT format, std::uint32_t usage,
                                       std::uint32_t pool, std::uint32_t edge, std::uint32_t levels)
{
    return MakeLevelStore<CubeTexture>("CubeTexture", line, format, usage, pool, edge, edge, 1, levels, 6);
}

IDirect3DVolumeTexture9* MakeVolumeTexture(const std::string& line, D3DFORMAT format, std::uint32_t usage,
                                           std::uint32_t pool, std::uint32_t width, std::uint32_t height,
                                           std::uint32_t depth, std::uint32_t levels)
{
    return MakeLevelStore<VolumeTexture>("VolumeTexture", line, format, usage, pool, width, height, depth, levels, 1);
}

template <class Interface>
Interface* MakeGeometryBuffer(const char* kind, const std::string& line, std::uint32_t length)
{
    GeometryBuffer<Interface>* buffer = MakeObject<GeometryBuffer<Interface>>(kind, line);
    buffer->record->bytes.assign(length, 0xCD);
    return buffer;
}

// The header only declares the template, so these two instantiations are what other source files
// link against. Another interface type needs its own line here.
template IDirect3DVertexBuffer9* MakeGeometryBuffer(const char*, const std::string&, std::uint32_t);
template IDirect3DIndexBuffer9* MakeGeometryBuffer(const char*, const std::string&, std::uint32_t);
} // namespace D3D9Recording
