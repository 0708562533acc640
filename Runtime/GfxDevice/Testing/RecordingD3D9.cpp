#include "Runtime/GfxDevice/Testing/RecordingD3D9.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Runtime/GfxDevice/D3DLibraryLoader.h"

static D3D9Recorder* sCurrent = nullptr;

namespace
{
std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

std::string Size(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

template <class Interface>
class RecordedBase : public Interface
{
public:
    RecordedD3DObject* record = nullptr;

    std::uint32_t AddRef() override { return std::uint32_t(++record->references); }
    std::uint32_t Release() override
    {
        if (record->references <= 0)
        {
            D3D9Recorder::Current()->errors.push_back("released too often: " + record->kind + " " +
                                                      std::to_string(record->id));
            return 0;
        }
        return std::uint32_t(--record->references);
    }
};

template <class T>
T* MakeObject(const std::string& kind, std::string description)
{
    D3D9Recorder* recorder = D3D9Recorder::Current();
    std::shared_ptr<T> object = std::make_shared<T>();
    recorder->Own(object);
    object->record = &recorder->AddObject(static_cast<const void*>(object.get()), kind, std::move(description));
    return object.get();
}

class Query : public RecordedBase<IDirect3DQuery9>
{
public:
    int pollsLeft = 0;
    D3D9Recorder& R() { return *D3D9Recorder::Current(); }
    HRESULT Issue(std::uint32_t flags) override
    {
        R().Record("Issue " + R().Name(this) + " " + std::to_string(flags));
        pollsLeft = R().hardware.queryPollsBeforeDone;
        return R().Failure("Issue");
    }
    HRESULT GetData(void*, std::uint32_t size, std::uint32_t flags) override
    {
        R().Record("GetData " + R().Name(this) + " " + std::to_string(size) + " " + std::to_string(flags));
        if (pollsLeft > 0)
        {
            --pollsLeft;
            return S_FALSE;
        }
        return S_OK;
    }
};

std::string FloatText(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", double(value));
    return text;
}

std::string ColorText(const D3DCOLORVALUE& c)
{
    return FloatText(c.r) + "," + FloatText(c.g) + "," + FloatText(c.b) + "," + FloatText(c.a);
}

std::string VectorText(const D3DVECTOR& v)
{
    return FloatText(v.x) + "," + FloatText(v.y) + "," + FloatText(v.z);
}

// The first and last register of a constant write, as "x,y,z,w .. x,y,z,w".
std::string RegistersText(const float* values, std::uint32_t count)
{
    if (values == nullptr || count == 0)
        return "null";
    const float* last = values + 4 * (count - 1);
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += (i != 0 ? "," : "") + FloatText(values[i]);
    text += " ..";
    for (int i = 0; i < 4; ++i)
        text += (i != 0 ? "," : " ") + FloatText(last[i]);
    return text;
}

class Buffer : public RecordedBase<ID3DXBuffer>
{
public:
    void* GetBufferPointer() override { return record->bytes.data(); }
    std::uint32_t GetBufferSize() override { return std::uint32_t(record->bytes.size()); }
};

template <class Interface>
class Shader : public RecordedBase<Interface>
{
};

// The stand-in's "tokens": the text itself, zero-terminated and padded to whole words; a text
// with a line reading "bad" does not assemble.
HRESULT RecordedAssembleShader(const char* text, std::uint32_t length, const void*, void*, std::uint32_t flags,
                               ID3DXBuffer** shader, ID3DXBuffer** errors)
{
    D3D9Recorder* recorder = D3D9Recorder::Current();
    const std::string source(text, length);
    recorder->Record("D3DXAssembleShader " + std::to_string(length) + " flags " + Hex(flags));
    *shader = nullptr;
    if (errors != nullptr)
        *errors = nullptr;
    if (source.find("\nbad") != std::string::npos)
    {
        if (errors != nullptr)
        {
            Buffer* error = MakeObject<Buffer>("AssemblerErrors", "");
            const std::string message = "(2): error X5000: unknown instruction";
            error->record->bytes.assign(message.begin(), message.end());
            error->record->bytes.push_back(0);
            *errors = error;
        }
        return E_FAIL;
    }
    Buffer* result = MakeObject<Buffer>("AssembledShader", "");
    result->record->bytes.assign(source.begin(), source.end());
    result->record->bytes.resize((source.size() / 4 + 1) * 4, 0);
    *shader = result;
    return S_OK;
}

// Bytes in one row of pixels (of 4x4 blocks for the compressed formats) and the rows of a level.
void LevelLayout(D3DFORMAT format, std::uint32_t width, std::uint32_t height, std::uint32_t& pitch,
                 std::uint32_t& rows)
{
    if (format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5)
    {
        pitch = (width + 3) / 4 * (format == D3DFMT_DXT1 ? 8 : 16);
        rows = (height + 3) / 4;
        return;
    }
    std::uint32_t bytes = 4;
    if (format == D3DFMT_A8 || format == D3DFMT_L8)
        bytes = 1;
    else if (format == D3DFMT_A4R4G4B4 || format == D3DFMT_R5G6B5 || format == D3DFMT_L16 || format == D3DFMT_A8L8 ||
             format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5 || format == D3DFMT_X4R4G4B4)
        bytes = 2;
    pitch = width * bytes;
    rows = height;
}

std::string RectText(const D3DRECT9* rect)
{
    if (rect == nullptr)
        return "";
    return " " + std::to_string(rect->left) + "," + std::to_string(rect->top) + "," + std::to_string(rect->right) + "," +
           std::to_string(rect->bottom);
}

// A surface's pixels are its record's bytes (0xCD at creation), rows of width x pixel bytes. The
// levels of textures come as surfaces without pixels of their own.
class Surface : public RecordedBase<IDirect3DSurface9>
{
public:
    D3DSURFACE_DESC desc = {};
    bool locked = false;
    D3D9Recorder& R() { return *D3D9Recorder::Current(); }

    void MakePixels()
    {
        std::uint32_t pitch = 0, rows = 0;
        LevelLayout(desc.Format, desc.Width, desc.Height, pitch, rows);
        record->bytes.assign(std::size_t(pitch) * rows, 0xCD);
    }
    std::uint32_t Pitch() const
    {
        std::uint32_t pitch = 0, rows = 0;
        LevelLayout(desc.Format, desc.Width, desc.Height, pitch, rows);
        return pitch;
    }
    HRESULT GetDesc(D3DSURFACE_DESC* out) override
    {
        *out = desc;
        return S_OK;
    }
    HRESULT LockRect(D3DLOCKED_RECT* out, const D3DRECT9* rect, std::uint32_t flags) override
    {
        R().Record("LockRect " + R().Name(this) + RectText(rect) + " " + Hex(flags));
        out->pBits = nullptr;
        out->Pitch = 0;
        if (HRESULT failure = R().Failure("LockRect"))
            return failure;
        const std::uint32_t pitch = Pitch();
        std::uint32_t pixelBytes = 0, rows = 0;
        LevelLayout(desc.Format, 1, 1, pixelBytes, rows);
        D3DRECT9 whole = {0, 0, std::int32_t(desc.Width), std::int32_t(desc.Height)};
        const D3DRECT9& r = rect != nullptr ? *rect : whole;
        if (locked || record->bytes.empty() || r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
            std::uint32_t(r.right) > desc.Width || std::uint32_t(r.bottom) > desc.Height)
        {
            R().errors.push_back("bad lock of " + R().Name(this));
            return D3DERR_INVALIDCALL;
        }
        locked = true;
        out->pBits = record->bytes.data() + std::size_t(r.top) * pitch + std::size_t(r.left) * pixelBytes;
        out->Pitch = std::int32_t(pitch);
        return S_OK;
    }
    HRESULT UnlockRect() override
    {
        R().Record("UnlockRect " + R().Name(this));
        if (!locked)
            R().errors.push_back("unlock without lock of " + R().Name(this));
        locked = false;
        return S_OK;
    }
};

// A texture's images (face by face, each face's levels from the largest) lie one after the
// other in its record's bytes (0xCD until written), with rows and slices of exactly the pitches
// a lock reports.
template <class Interface>
class LevelStore : public RecordedBase<Interface>
{
public:
    struct Image
    {
        std::uint32_t offset, pitch, rows, depth, width, height;
    };
    D3DFORMAT format = D3DFMT_UNKNOWN;
    std::uint32_t usage = 0, pool = 0;
    std::vector<Image> images;
    std::map<std::uint32_t, Surface*> surfaces; // by image, made on first request
    std::uint32_t levelCount = 0;
    int lockedImage = -1;
    D3D9Recorder& R() { return *D3D9Recorder::Current(); }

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
                w = std::max(w / 2, 1u);
                h = std::max(h / 2, 1u);
                d = std::max(d / 2, 1u);
            }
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
            if (rect->left < 0 || rect->top < 0 || rect->right < rect->left || rect->bottom < rect->top ||
                std::uint32_t(rect->right) * pixelBytes > image.pitch || std::uint32_t(rect->bottom) > image.rows)
            {
                R().errors.push_back("bad lock rectangle of " + R().Name(this));
                result = D3DERR_INVALIDCALL;
                return nullptr;
            }
            offset += std::uint32_t(rect->top) * image.pitch + std::uint32_t(rect->left) * pixelBytes;
        }
        lockedImage = int(index);
        return this->record->bytes.data() + offset;
    }
    // The surface of one image, with a reference for the caller.
    HRESULT GetSurface(const std::string& call, std::uint32_t face, std::uint32_t level, IDirect3DSurface9** out)
    {
        R().Record(call);
        *out = nullptr;
        const std::uint32_t index = face * levelCount + level;
        if (level >= levelCount || index >= images.size())
            return D3DERR_INVALIDCALL;
        Surface*& surface = surfaces[index];
        if (surface == nullptr)
        {
            surface = MakeObject<Surface>("TextureSurface", R().Name(this) + " image " + std::to_string(index));
            const Image& image = images[index];
            surface->desc = {format, D3DRTYPE_SURFACE, usage, pool, 0, 0, image.width, image.height};
        }
        surface->AddRef();
        *out = surface;
        return S_OK;
    }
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
        locked->pBits = box == nullptr ? Lock("LockBox", 0, level, nullptr, result) : nullptr;
        if (box != nullptr)
            result = D3DERR_INVALIDCALL;
        locked->RowPitch = locked->pBits != nullptr ? std::int32_t(images[level].pitch) : 0;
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

class Device : public RecordedBase<IDirect3DDevice9>
{
public:
    D3DPRESENT_PARAMETERS params = {};
    Surface* backBuffer = nullptr;
    IDirect3DSurface9* renderTarget = nullptr;
    bool needsReset = false;
    struct BoundStream
    {
        IDirect3DVertexBuffer9* buffer;
        std::uint32_t offset, stride;
    };
    BoundStream streams[16] = {};
    IDirect3DIndexBuffer9* indices = nullptr;

    D3D9Recorder& R() { return *D3D9Recorder::Current(); }

    // The device holds its back buffer until it goes.
    std::uint32_t Release() override
    {
        const std::uint32_t left = RecordedBase<IDirect3DDevice9>::Release();
        if (left == 0 && backBuffer != nullptr && record->references == 0)
        {
            backBuffer->Release();
            backBuffer = nullptr;
        }
        return left;
    }

    void MakeBackBuffer()
    {
        backBuffer = MakeObject<Surface>("BackBuffer", Size(params.BackBufferWidth, params.BackBufferHeight) +
                                                           " fmt " + std::to_string(params.BackBufferFormat));
        backBuffer->desc = {params.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, 0,
                            params.MultiSampleType, params.MultiSampleQuality, params.BackBufferWidth,
                            params.BackBufferHeight};
        backBuffer->MakePixels();
        renderTarget = backBuffer;
        R().backBuffer = backBuffer->record;
    }

    template <class Interface>
    HRESULT MakeShader(const char* call, const char* kind, const std::uint32_t* tokens, Interface** out)
    {
        const std::string text = tokens != nullptr ? std::string(reinterpret_cast<const char*>(tokens)) : "";
        R().Record(std::string(call) + " " + std::to_string(text.size()));
        *out = nullptr;
        if (HRESULT failure = R().Failure(call))
            return failure;
        if (tokens == nullptr)
            return D3DERR_INVALIDCALL;
        Shader<Interface>* shader = MakeObject<Shader<Interface>>(kind, "");
        shader->record->bytes.assign(text.begin(), text.end());
        *out = shader;
        return S_OK;
    }
    HRESULT CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                          D3DFORMAT format, std::uint32_t pool, IDirect3DTexture9** out, void*) override
    {
        const std::string line = "CreateTexture " + Size(width, height) + " levels " + std::to_string(levels) +
                                 " usage " + Hex(usage) + " fmt " + std::to_string(format) + " pool " +
                                 std::to_string(pool);
        R().Record(line);
        *out = nullptr;
        if (HRESULT failure = R().Failure("CreateTexture"))
            return failure;
        Texture* texture = MakeObject<Texture>("Texture", line);
        texture->format = format;
        texture->usage = usage;
        texture->pool = pool;
        texture->MakeLevels(width, height, 1, levels, 1);
        *out = texture;
        return S_OK;
    }
    template <class Interface>
    HRESULT MakeBuffer(const char* call, const char* kind, std::uint32_t length, std::uint32_t usage,
                       std::uint32_t format, std::uint32_t pool, Interface** out)
    {
        const std::string line = std::string(call) + " " + std::to_string(length) + " usage " + Hex(usage) + " fmt " +
                                 std::to_string(format) + " pool " + std::to_string(pool);
        R().Record(line);
        *out = nullptr;
        if (HRESULT failure = R().Failure(call))
            return failure;
        if (length == 0)
            return D3DERR_INVALIDCALL;
        GeometryBuffer<Interface>* buffer = MakeObject<GeometryBuffer<Interface>>(kind, line);
        buffer->record->bytes.assign(length, 0xCD);
        *out = buffer;
        return S_OK;
    }
    // Recorded as "CreateVertexDeclaration s:o:type:usage:index ..." up to the end element.
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out) override
    {
        std::string line = "CreateVertexDeclaration";
        for (const D3DVERTEXELEMENT9* e = elements; e != nullptr && e->Stream != 0xFF; ++e)
            line += " " + std::to_string(e->Stream) + ":" + std::to_string(e->Offset) + ":" + std::to_string(e->Type) +
                    ":" + std::to_string(e->Usage) + ":" + std::to_string(e->UsageIndex);
        R().Record(line);
        *out = nullptr;
        if (HRESULT failure = R().Failure("CreateVertexDeclaration"))
            return failure;
        *out = MakeObject<Shader<IDirect3DVertexDeclaration9>>("VertexDeclaration", line);
        return S_OK;
    }
    HRESULT CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, std::uint32_t pool,
                               IDirect3DVertexBuffer9** out, void*) override
    {
        return MakeBuffer("CreateVertexBuffer", "VertexBuffer", length, usage, fvf, pool, out);
    }
    HRESULT CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, D3DFORMAT format, std::uint32_t pool,
                              IDirect3DIndexBuffer9** out, void*) override
    {
        return MakeBuffer("CreateIndexBuffer", "IndexBuffer", length, usage, format, pool, out);
    }
    HRESULT CreateCubeTexture(std::uint32_t edge, std::uint32_t levels, std::uint32_t usage, D3DFORMAT format,
                              std::uint32_t pool, IDirect3DCubeTexture9** out, void*) override
    {
        const std::string line = "CreateCubeTexture " + std::to_string(edge) + " levels " + std::to_string(levels) +
                                 " usage " + Hex(usage) + " fmt " + std::to_string(format) + " pool " +
                                 std::to_string(pool);
        R().Record(line);
        *out = nullptr;
        if (HRESULT failure = R().Failure("CreateCubeTexture"))
            return failure;
        CubeTexture* texture = MakeObject<CubeTexture>("CubeTexture", line);
        texture->format = format;
        texture->usage = usage;
        texture->pool = pool;
        texture->MakeLevels(edge, edge, 1, levels, 6);
        *out = texture;
        return S_OK;
    }
    HRESULT CreateVolumeTexture(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t levels,
                                std::uint32_t usage, D3DFORMAT format, std::uint32_t pool, IDirect3DVolumeTexture9** out,
                                void*) override
    {
        const std::string line = "CreateVolumeTexture " + Size(width, height) + "x" + std::to_string(depth) +
                                 " levels " + std::to_string(levels) + " usage " + Hex(usage) + " fmt " +
                                 std::to_string(format) + " pool " + std::to_string(pool);
        R().Record(line);
        *out = nullptr;
        if (HRESULT failure = R().Failure("CreateVolumeTexture"))
            return failure;
        VolumeTexture* texture = MakeObject<VolumeTexture>("VolumeTexture", line);
        texture->format = format;
        texture->usage = usage;
        texture->pool = pool;
        texture->MakeLevels(width, height, depth, levels, 1);
        *out = texture;
        return S_OK;
    }
    HRESULT SetTexture(std::uint32_t sampler, IDirect3DBaseTexture9* texture) override
    {
        R().Record("SetTexture " + std::to_string(sampler) + " " + R().Name(texture));
        return S_OK;
    }
    HRESULT SetSamplerState(std::uint32_t sampler, D3DSAMPLERSTATETYPE type, std::uint32_t value) override
    {
        R().Record("SetSamplerState " + std::to_string(sampler) + " " + std::to_string(type) + " " +
                   std::to_string(value));
        return S_OK;
    }
    HRESULT CreateVertexShader(const std::uint32_t* tokens, IDirect3DVertexShader9** shader) override
    {
        return MakeShader("CreateVertexShader", "VertexShader", tokens, shader);
    }
    HRESULT CreatePixelShader(const std::uint32_t* tokens, IDirect3DPixelShader9** shader) override
    {
        return MakeShader("CreatePixelShader", "PixelShader", tokens, shader);
    }
    HRESULT TestCooperativeLevel() override
    {
        R().Record("TestCooperativeLevel");
        return R().cooperativeLevel;
    }
    HRESULT Reset(D3DPRESENT_PARAMETERS* p) override;
    HRESULT Present(const D3DRECT9*, const D3DRECT9*, void*, const void*) override
    {
        R().Record("Present");
        return R().presentResult;
    }
    HRESULT GetRenderTarget(std::uint32_t index, IDirect3DSurface9** surface) override
    {
        R().Record("GetRenderTarget " + std::to_string(index));
        *surface = index == 0 ? renderTarget : nullptr;
        if (*surface == nullptr)
            return D3DERR_NOTFOUND;
        (*surface)->AddRef();
        return S_OK;
    }
    HRESULT SetRenderTarget(std::uint32_t index, IDirect3DSurface9* surface) override
    {
        R().Record("SetRenderTarget " + std::to_string(index) + " " + R().Name(surface));
        if (index == 0)
            renderTarget = surface;
        return surface == nullptr && index == 0 ? D3DERR_INVALIDCALL : S_OK;
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override
    {
        R().Record("SetDepthStencilSurface " + R().Name(surface));
        return S_OK;
    }
    HRESULT MakeSurface(const std::string& call, const char* kind, std::uint32_t width, std::uint32_t height,
                        D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, std::uint32_t quality, const std::string& extra,
                        std::uint32_t usage, IDirect3DSurface9** out, std::uint32_t pool = D3DPOOL_DEFAULT)
    {
        const std::string line = call + " " + Size(width, height) + " fmt " + std::to_string(format) + " ms " +
                                 std::to_string(samples) + " q " + std::to_string(quality) + extra;
        R().Record(line);
        *out = nullptr;
        if (HRESULT failure = R().Failure(call))
            return failure;
        if (width == 0 || height == 0)
            return D3DERR_INVALIDCALL;
        Surface* surface = MakeObject<Surface>(kind, line);
        surface->desc = {format, D3DRTYPE_SURFACE, usage, pool, samples, quality, width, height};
        surface->MakePixels();
        *out = surface;
        return S_OK;
    }
    HRESULT CreateRenderTarget(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                               D3DMULTISAMPLE_TYPE samples, std::uint32_t quality, std::int32_t lockable,
                               IDirect3DSurface9** surface, void*) override
    {
        return MakeSurface("CreateRenderTarget", "RenderTarget", width, height, format, samples, quality,
                           " lockable " + std::to_string(lockable), D3DUSAGE_RENDERTARGET, surface);
    }
    HRESULT CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE samples, std::uint32_t quality, std::int32_t discard,
                                      IDirect3DSurface9** surface, void*) override
    {
        return MakeSurface("CreateDepthStencilSurface", "DepthStencil", width, height, format, samples, quality,
                           " discard " + std::to_string(discard), D3DUSAGE_DEPTHSTENCIL, surface);
    }
    // Copies the pixels when both surfaces hold them and are alike in size and format (a resolve).
    HRESULT StretchRect(IDirect3DSurface9* source, const D3DRECT9* sourceRect, IDirect3DSurface9* dest,
                        const D3DRECT9* destRect, D3DTEXTUREFILTERTYPE filter) override
    {
        R().Record("StretchRect " + R().Name(source) + RectText(sourceRect) + " " + R().Name(dest) +
                   RectText(destRect) + " filter " + std::to_string(filter));
        if (HRESULT failure = R().Failure("StretchRect"))
            return failure;
        if (source == nullptr || dest == nullptr)
            return D3DERR_INVALIDCALL;
        Surface* from = static_cast<Surface*>(source);
        Surface* to = static_cast<Surface*>(dest);
        if (sourceRect != nullptr)
        {
            const D3DRECT9& r = *sourceRect;
            if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
                std::uint32_t(r.right) > from->desc.Width || std::uint32_t(r.bottom) > from->desc.Height)
            {
                R().errors.push_back("StretchRect outside " + R().Name(source));
                return D3DERR_INVALIDCALL;
            }
        }
        if (sourceRect == nullptr && destRect == nullptr && from->desc.Width == to->desc.Width &&
            from->desc.Height == to->desc.Height && from->desc.Format == to->desc.Format &&
            from->record->bytes.size() == to->record->bytes.size())
            to->record->bytes = from->record->bytes;
        return S_OK;
    }
    HRESULT CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, D3DFORMAT format, std::uint32_t pool,
                                        IDirect3DSurface9** surface, void*) override
    {
        return MakeSurface("CreateOffscreenPlainSurface", "OffscreenPlain", width, height, format, D3DMULTISAMPLE_NONE,
                           0, " pool " + std::to_string(pool), 0, surface, pool);
    }
    // Like the platform: same size and format, a single-sample source, a system-memory target.
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override
    {
        R().Record("GetRenderTargetData " + R().Name(renderTarget) + " " + R().Name(destination));
        if (HRESULT failure = R().Failure("GetRenderTargetData"))
            return failure;
        if (renderTarget == nullptr || destination == nullptr)
            return D3DERR_INVALIDCALL;
        Surface* from = static_cast<Surface*>(renderTarget);
        Surface* to = static_cast<Surface*>(destination);
        if (from->desc.Width != to->desc.Width || from->desc.Height != to->desc.Height ||
            from->desc.Format != to->desc.Format || from->desc.MultiSampleType != D3DMULTISAMPLE_NONE ||
            to->desc.Pool != D3DPOOL_SYSTEMMEM)
        {
            R().errors.push_back("bad GetRenderTargetData " + R().Name(renderTarget));
            return D3DERR_INVALIDCALL;
        }
        to->record->bytes = from->record->bytes;
        return S_OK;
    }
    HRESULT SetStreamSource(std::uint32_t stream, IDirect3DVertexBuffer9* buffer, std::uint32_t offset,
                            std::uint32_t stride) override
    {
        R().Record("SetStreamSource " + std::to_string(stream) + " " + R().Name(buffer) + " " +
                   std::to_string(offset) + " " + std::to_string(stride));
        if (stream >= 16)
            return D3DERR_INVALIDCALL;
        streams[stream] = {buffer, offset, stride};
        return S_OK;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override
    {
        R().Record("SetIndices " + R().Name(buffer));
        indices = buffer;
        return S_OK;
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override
    {
        R().Record("SetVertexDeclaration " + R().Name(declaration));
        return S_OK;
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, std::uint32_t startVertex, std::uint32_t primitiveCount) override
    {
        R().Record("DrawPrimitive " + std::to_string(type) + " " + std::to_string(startVertex) + " " +
                   std::to_string(primitiveCount));
        if (HRESULT failure = R().Failure("DrawPrimitive"))
            return failure;
        CheckVertexRange(std::uint64_t(startVertex) + VerticesOf(type, primitiveCount));
        return S_OK;
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, std::int32_t baseVertex, std::uint32_t minVertex,
                                 std::uint32_t vertexCount, std::uint32_t startIndex,
                                 std::uint32_t primitiveCount) override
    {
        R().Record("DrawIndexedPrimitive " + std::to_string(type) + " " + std::to_string(baseVertex) + " " +
                   std::to_string(minVertex) + " " + std::to_string(vertexCount) + " " + std::to_string(startIndex) +
                   " " + std::to_string(primitiveCount));
        if (HRESULT failure = R().Failure("DrawIndexedPrimitive"))
            return failure;
        const RecordedD3DObject* indexRecord = R().Find(indices);
        const std::uint64_t end = std::uint64_t(startIndex) + VerticesOf(type, primitiveCount);
        if (indexRecord == nullptr || end * 2 > indexRecord->bytes.size())
            R().errors.push_back("draw beyond the index buffer " + R().Name(indices));
        if (baseVertex < 0)
            R().errors.push_back("negative base vertex");
        else
            CheckVertexRange(std::uint64_t(baseVertex) + minVertex + vertexCount);
        return S_OK;
    }
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, std::uint32_t primitiveCount, const void* vertices,
                            std::uint32_t stride) override
    {
        R().Record("DrawPrimitiveUP " + std::to_string(type) + " " + std::to_string(primitiveCount) + " stride " +
                   std::to_string(stride));
        if (vertices == nullptr || primitiveCount == 0)
            R().errors.push_back("DrawPrimitiveUP without vertices");
        return R().Failure("DrawPrimitiveUP");
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, std::uint32_t minVertex, std::uint32_t vertexCount,
                                   std::uint32_t primitiveCount, const void* indexData, D3DFORMAT indexFormat,
                                   const void* vertices, std::uint32_t stride) override
    {
        R().Record("DrawIndexedPrimitiveUP " + std::to_string(type) + " " + std::to_string(minVertex) + " " +
                   std::to_string(vertexCount) + " " + std::to_string(primitiveCount) + " fmt " +
                   std::to_string(indexFormat) + " stride " + std::to_string(stride));
        if (vertices == nullptr || indexData == nullptr || indexFormat != D3DFMT_INDEX16)
            R().errors.push_back("DrawIndexedPrimitiveUP without data");
        else
        {
            const std::uint16_t* list = static_cast<const std::uint16_t*>(indexData);
            const std::uint64_t count = VerticesOf(type, primitiveCount);
            for (std::uint64_t i = 0; i < count; ++i)
                if (list[i] < minVertex || list[i] >= std::uint64_t(minVertex) + vertexCount)
                {
                    R().errors.push_back("DrawIndexedPrimitiveUP index outside the vertices");
                    break;
                }
        }
        return R().Failure("DrawIndexedPrimitiveUP");
    }
    HRESULT SetSoftwareVertexProcessing(std::int32_t software) override
    {
        R().Record("SetSoftwareVertexProcessing " + std::to_string(software));
        return S_OK;
    }

    // Vertices (or indices) a draw of that many primitives reads.
    static std::uint64_t VerticesOf(D3DPRIMITIVETYPE type, std::uint32_t primitives)
    {
        switch (type)
        {
        case D3DPT_POINTLIST: return primitives;
        case D3DPT_LINELIST: return std::uint64_t(primitives) * 2;
        case D3DPT_LINESTRIP: return std::uint64_t(primitives) + 1;
        case D3DPT_TRIANGLELIST: return std::uint64_t(primitives) * 3;
        case D3DPT_TRIANGLESTRIP: return std::uint64_t(primitives) + 2;
        default: return 0;
        }
    }
    // A draw that reaches past the end of stream 0 is an error of the caller.
    void CheckVertexRange(std::uint64_t endVertex)
    {
        const BoundStream& stream = streams[0];
        const RecordedD3DObject* record = R().Find(stream.buffer);
        if (record == nullptr || stream.stride == 0)
        {
            R().errors.push_back("draw without stream 0");
            return;
        }
        if (stream.offset + endVertex * stream.stride > record->bytes.size())
            R().errors.push_back("draw beyond the vertex buffer " + R().Name(stream.buffer));
    }
    HRESULT BeginScene() override
    {
        R().Record("BeginScene");
        return S_OK;
    }
    HRESULT EndScene() override
    {
        R().Record("EndScene");
        return S_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, std::uint32_t value) override
    {
        R().Record("SetRenderState " + std::to_string(state) + " " + std::to_string(value));
        R().renderStates[state] = value;
        return S_OK;
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, std::uint32_t* value) override
    {
        R().Record("GetRenderState " + std::to_string(state));
        auto found = R().renderStates.find(state);
        *value = found != R().renderStates.end() ? found->second : 0;
        return S_OK;
    }
    HRESULT SetViewport(const D3DVIEWPORT9* v) override
    {
        R().Record("SetViewport " + std::to_string(v->X) + " " + std::to_string(v->Y) + " " + Size(v->Width, v->Height) +
                   " " + FloatText(v->MinZ) + " " + FloatText(v->MaxZ));
        return S_OK;
    }
    HRESULT SetScissorRect(const D3DRECT9* r) override
    {
        R().Record("SetScissorRect " + std::to_string(r->left) + " " + std::to_string(r->top) + " " +
                   std::to_string(r->right) + " " + std::to_string(r->bottom));
        return S_OK;
    }
    HRESULT Clear(std::uint32_t rectCount, const D3DRECT9*, std::uint32_t flags, D3DCOLOR color, float depth,
                  std::uint32_t stencil) override
    {
        R().Record("Clear " + std::to_string(rectCount) + " flags " + Hex(flags) + " color " + Hex(color) + " depth " +
                   FloatText(depth) + " stencil " + std::to_string(stencil));
        return S_OK;
    }
    HRESULT SetVertexShaderConstantF(std::uint32_t first, const float* values, std::uint32_t count) override
    {
        R().Record("SetVertexShaderConstantF " + std::to_string(first) + " " + std::to_string(count) + " " +
                   RegistersText(values, count));
        return S_OK;
    }
    HRESULT SetPixelShaderConstantF(std::uint32_t first, const float* values, std::uint32_t count) override
    {
        R().Record("SetPixelShaderConstantF " + std::to_string(first) + " " + std::to_string(count) + " " +
                   RegistersText(values, count));
        return S_OK;
    }
    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override
    {
        R().Record("CreateQuery " + std::to_string(type) + (query == nullptr ? " null" : ""));
        const bool timer = type == D3DQUERYTYPE_TIMESTAMP || type == D3DQUERYTYPE_TIMESTAMPFREQ;
        if (timer && !R().hardware.timerQueries)
            return D3DERR_NOTAVAILABLE;
        if (query != nullptr)
            *query = MakeObject<Query>("Query", std::to_string(type));
        return S_OK;
    }
    HRESULT SetTextureStageState(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE type, std::uint32_t value) override
    {
        R().Record("SetTextureStageState " + std::to_string(stage) + " " + std::to_string(type) + " " + Hex(value));
        R().stageStates[stage * 256 + type] = value;
        return S_OK;
    }
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override
    {
        R().Record("SetVertexShader " + R().Name(shader));
        return S_OK;
    }
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override
    {
        R().Record("SetPixelShader " + R().Name(shader));
        return S_OK;
    }
    HRESULT SetVertexShaderConstantI(std::uint32_t first, const int* values, std::uint32_t count) override
    {
        std::string line = "SetVertexShaderConstantI " + std::to_string(first) + " " + std::to_string(count);
        for (std::uint32_t i = 0; values != nullptr && i < 4 * count; ++i)
            line += (i % 4 == 0 ? " " : ",") + std::to_string(values[i]);
        R().Record(line);
        return S_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override
    {
        std::string line = "SetTransform " + std::to_string(type);
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                line += (column == 0 ? " " : ",") + FloatText(matrix->m[row][column]);
        R().Record(line);
        return S_OK;
    }
    HRESULT SetMaterial(const D3DMATERIAL9* m) override
    {
        R().Record("SetMaterial d " + ColorText(m->Diffuse) + " a " + ColorText(m->Ambient) + " s " +
                   ColorText(m->Specular) + " e " + ColorText(m->Emissive) + " p " + FloatText(m->Power));
        return S_OK;
    }
    HRESULT SetLight(std::uint32_t index, const D3DLIGHT9* l) override
    {
        R().Record("SetLight " + std::to_string(index) + " type " + std::to_string(l->Type) + " d " +
                   ColorText(l->Diffuse) + " s " + ColorText(l->Specular) + " a " + ColorText(l->Ambient) + " pos " +
                   VectorText(l->Position) + " dir " + VectorText(l->Direction) + " range " + FloatText(l->Range) +
                   " falloff " + FloatText(l->Falloff) + " att " + FloatText(l->Attenuation0) + "," +
                   FloatText(l->Attenuation1) + "," + FloatText(l->Attenuation2) + " theta " + FloatText(l->Theta) +
                   " phi " + FloatText(l->Phi));
        return S_OK;
    }
    HRESULT LightEnable(std::uint32_t index, std::int32_t enable) override
    {
        R().Record("LightEnable " + std::to_string(index) + " " + std::to_string(enable));
        return S_OK;
    }
};

std::string ParamsText(const D3DPRESENT_PARAMETERS& p)
{
    return "bb " + Size(p.BackBufferWidth, p.BackBufferHeight) + " fmt " + std::to_string(p.BackBufferFormat) +
           " count " + std::to_string(p.BackBufferCount) + " ms " + std::to_string(p.MultiSampleType) + " q " +
           std::to_string(p.MultiSampleQuality) + " swap " + std::to_string(p.SwapEffect) + " windowed " +
           std::to_string(p.Windowed) + " autodepth " + std::to_string(p.EnableAutoDepthStencil) + " depthfmt " +
           std::to_string(p.AutoDepthStencilFormat) + " interval " + Hex(p.PresentationInterval) + " refresh " +
           std::to_string(p.FullScreen_RefreshRateInHz);
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* p)
{
    R().Record("Reset " + ParamsText(*p));
    if (HRESULT failure = R().Failure("Reset"))
        return failure;
    // The platform refuses while anything in the default pool is still held.
    for (const RecordedD3DObject* object : R().ObjectsOfKind("RenderTarget"))
        if (object->references > 0)
            return D3DERR_INVALIDCALL;
    for (const RecordedD3DObject* object : R().ObjectsOfKind("DepthStencil"))
        if (object->references > 0)
            return D3DERR_INVALIDCALL;
    for (const char* kind : {"VertexBuffer", "IndexBuffer"})
        for (const RecordedD3DObject* object : R().ObjectsOfKind(kind))
            if (object->references > 0 && object->description.ends_with(" pool 0"))
                return D3DERR_INVALIDCALL;
    if (backBuffer != nullptr && backBuffer->record->references > 1)
        return D3DERR_INVALIDCALL;
    if (backBuffer != nullptr)
        backBuffer->Release();
    params = *p;
    MakeBackBuffer();
    if (R().cooperativeLevel == D3DERR_DEVICENOTRESET)
        R().cooperativeLevel = D3D_OK;
    if (R().presentResult == D3DERR_DEVICELOST)
        R().presentResult = D3D_OK;
    return S_OK;
}

class Direct3D : public RecordedBase<IDirect3D9>
{
public:
    D3D9Recorder& R() { return *D3D9Recorder::Current(); }
    RecordedD3D9Hardware& H() { return R().hardware; }

    bool ValidAdapter(std::uint32_t adapter) { return int(adapter) < H().adapterCount; }
    bool ValidType(D3DDEVTYPE type) { return type == D3DDEVTYPE_HAL || (type == D3DDEVTYPE_REF && H().referenceDevice); }
    bool Listed(const std::vector<D3DFORMAT>& formats, D3DFORMAT format)
    {
        for (D3DFORMAT f : formats)
            if (f == format)
                return true;
        return false;
    }
    std::vector<D3DDISPLAYMODE> ModesOf(D3DFORMAT format)
    {
        std::vector<D3DDISPLAYMODE> found;
        for (const D3DDISPLAYMODE& mode : H().modes)
            if (mode.Format == format)
                found.push_back(mode);
        return found;
    }
    bool IsDisplayFormat(D3DFORMAT format) { return !ModesOf(format).empty() || format == H().desktopMode.Format; }

    std::uint32_t GetAdapterCount() override
    {
        R().Record("GetAdapterCount");
        return std::uint32_t(H().adapterCount);
    }
    HRESULT GetAdapterIdentifier(std::uint32_t adapter, std::uint32_t, D3DADAPTER_IDENTIFIER9* id) override
    {
        R().Record("GetAdapterIdentifier " + std::to_string(adapter));
        if (!ValidAdapter(adapter))
            return D3DERR_INVALIDCALL;
        *id = D3DADAPTER_IDENTIFIER9();
        std::snprintf(id->Description, sizeof(id->Description), "%s", H().adapterDescription.c_str());
        std::snprintf(id->Driver, sizeof(id->Driver), "%s", H().driverName.c_str());
        id->DriverVersion = H().driverVersion;
        id->VendorId = H().vendorId;
        id->DeviceId = H().deviceId;
        return S_OK;
    }
    std::uint32_t GetAdapterModeCount(std::uint32_t adapter, D3DFORMAT format) override
    {
        R().Record("GetAdapterModeCount " + std::to_string(adapter) + " " + std::to_string(format));
        return ValidAdapter(adapter) ? std::uint32_t(ModesOf(format).size()) : 0;
    }
    HRESULT EnumAdapterModes(std::uint32_t adapter, D3DFORMAT format, std::uint32_t index, D3DDISPLAYMODE* mode) override
    {
        const std::vector<D3DDISPLAYMODE> modes = ModesOf(format);
        if (!ValidAdapter(adapter) || index >= modes.size())
            return D3DERR_INVALIDCALL;
        *mode = modes[index];
        return S_OK;
    }
    HRESULT GetAdapterDisplayMode(std::uint32_t adapter, D3DDISPLAYMODE* mode) override
    {
        R().Record("GetAdapterDisplayMode " + std::to_string(adapter));
        if (HRESULT failure = R().Failure("GetAdapterDisplayMode"))
            return failure;
        if (!ValidAdapter(adapter))
            return D3DERR_INVALIDCALL;
        *mode = H().desktopMode;
        return S_OK;
    }
    HRESULT CheckDeviceType(std::uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                            D3DFORMAT backBufferFormat, std::int32_t) override
    {
        if (HRESULT failure = R().Failure("CheckDeviceType"))
            return failure;
        if (!ValidAdapter(adapter) || !ValidType(type) || !IsDisplayFormat(adapterFormat))
            return D3DERR_NOTAVAILABLE;
        return backBufferFormat == adapterFormat || Listed(H().backBufferFormats, backBufferFormat)
                   ? S_OK
                   : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDeviceFormat(std::uint32_t adapter, D3DDEVTYPE type, D3DFORMAT, std::uint32_t usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override
    {
        if (!ValidAdapter(adapter) || !ValidType(type) || Listed(H().missingFormats, format))
            return D3DERR_NOTAVAILABLE;
        if ((usage & D3DUSAGE_DEPTHSTENCIL) != 0)
            return Listed(resourceType == D3DRTYPE_TEXTURE ? H().depthTextureFormats : H().depthFormats, format)
                       ? S_OK
                       : D3DERR_NOTAVAILABLE;
        // Depth-texture and null formats exist only where a test lists them.
        if (format == kD3D9FormatINTZ || format == kD3D9FormatDF16 || format == kD3D9FormatRAWZ ||
            format == kD3D9FormatNULL || format == kD3D9FormatRESZ)
            return Listed(H().depthTextureFormats, format) ? S_OK : D3DERR_NOTAVAILABLE;
        return S_OK;
    }
    HRESULT CheckDeviceMultiSampleType(std::uint32_t adapter, D3DDEVTYPE type, D3DFORMAT, std::int32_t,
                                       D3DMULTISAMPLE_TYPE samples, std::uint32_t* qualityLevels) override
    {
        if (qualityLevels != nullptr)
            *qualityLevels = 0;
        if (!ValidAdapter(adapter) || !ValidType(type) || samples >= 32 || (H().sampleCountMask & (1u << samples)) == 0)
            return D3DERR_NOTAVAILABLE;
        if (qualityLevels != nullptr)
            *qualityLevels = 1;
        return S_OK;
    }
    HRESULT CheckDepthStencilMatch(std::uint32_t adapter, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT,
                                   D3DFORMAT depthFormat) override
    {
        return ValidAdapter(adapter) && ValidType(type) && Listed(H().depthFormats, depthFormat) ? S_OK
                                                                                                : D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDeviceCaps(std::uint32_t adapter, D3DDEVTYPE type, D3DCAPS9* caps) override
    {
        if (HRESULT failure = R().Failure("GetDeviceCaps"))
            return failure;
        if (!ValidAdapter(adapter) || !ValidType(type))
            return D3DERR_INVALIDCALL;
        *caps = H().caps;
        caps->DeviceType = type;
        caps->AdapterOrdinal = adapter;
        caps->PresentationIntervals = H().presentationIntervals;
        caps->DevCaps = H().devCaps;
        caps->RasterCaps = H().rasterCaps;
        caps->VertexShaderVersion = H().vertexShaderVersion;
        caps->PixelShaderVersion = H().pixelShaderVersion;
        return S_OK;
    }
    HRESULT CreateDevice(std::uint32_t adapter, D3DDEVTYPE type, void* window, std::uint32_t flags,
                         D3DPRESENT_PARAMETERS* p, IDirect3DDevice9** out) override
    {
        R().Record("CreateDevice adapter " + std::to_string(adapter) + " type " + std::to_string(type) + " window " +
                   (window != nullptr ? "set" : "null") + " flags " + Hex(flags) + " " + ParamsText(*p));
        *out = nullptr;
        if (HRESULT failure = R().Failure("CreateDevice"))
            return failure;
        if (!ValidAdapter(adapter) || !ValidType(type))
            return D3DERR_NOTAVAILABLE;
        Device* device = MakeObject<Device>("Device", "");
        device->params = *p;
        device->MakeBackBuffer();
        R().device = device;
        *out = device;
        return S_OK;
    }
};

IDirect3D9* RecordedDirect3DCreate9(std::uint32_t sdkVersion)
{
    D3D9Recorder* recorder = D3D9Recorder::Current();
    recorder->Record("Direct3DCreate9 " + std::to_string(sdkVersion));
    if (recorder->Failure("Direct3DCreate9") != S_OK)
        return nullptr;
    Direct3D* d3d = MakeObject<Direct3D>("Direct3D9", "");
    recorder->d3d = d3d;
    return d3d;
}

void* FindAssemblerEntry(const char* entryName)
{
    D3D9Recorder* recorder = D3D9Recorder::Current();
    if (recorder == nullptr || recorder->EntryHidden(entryName))
        return nullptr;
    if (std::strcmp(entryName, "D3DXAssembleShader") == 0)
        return reinterpret_cast<void*>(&RecordedAssembleShader);
    return nullptr;
}

void* FindEntry(const char* entryName)
{
    D3D9Recorder* recorder = D3D9Recorder::Current();
    if (recorder == nullptr || recorder->EntryHidden(entryName))
        return nullptr;
    if (std::strcmp(entryName, "Direct3DCreate9") == 0)
        return reinterpret_cast<void*>(&RecordedDirect3DCreate9);
    return nullptr;
}
} // namespace

D3DCAPS9 RecordedD3D9Hardware::DefaultCaps()
{
    D3DCAPS9 caps = {};
    caps.Caps2 = D3DCAPS2_CANAUTOGENMIPMAP;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
    caps.SrcBlendCaps = D3DPBLENDCAPS_SRCCOLOR;
    caps.DestBlendCaps = D3DPBLENDCAPS_DESTCOLOR;
    caps.TextureCaps = D3DPTEXTURECAPS_VOLUMEMAP;
    caps.MaxTextureWidth = 4096;
    caps.MaxTextureHeight = 8192;
    caps.MaxAnisotropy = 16;
    caps.StencilCaps = D3DSTENCILCAPS_TWOSIDED;
    caps.MaxSimultaneousTextures = caps.MaxTextureBlendStages = 8;
    caps.TextureOpCaps = D3DTexOpCap(D3DTOP_LERP + 1) - 1; // every operation up to the lerp
    caps.MaxActiveLights = 10;
    caps.MaxStreams = 16;
    caps.NumSimultaneousRTs = 4;
    caps.DeclTypes = D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    return caps;
}

D3D9Recorder::D3D9Recorder()
{
    sCurrent = this;
    SetD3DLibraryProvider("d3d9.dll", &FindEntry);
    SetD3DLibraryProvider("d3dx9_43.dll", &FindAssemblerEntry);
}

D3D9Recorder::~D3D9Recorder()
{
    SetD3DLibraryProvider("d3d9.dll", nullptr);
    SetD3DLibraryProvider("d3dx9_43.dll", nullptr);
    m_Storage.clear();
    if (sCurrent == this)
        sCurrent = nullptr;
}

D3D9Recorder* D3D9Recorder::Current()
{
    return sCurrent;
}

void D3D9Recorder::SetLibraryPresent(bool present)
{
    SetD3DLibraryProvider("d3d9.dll", present ? &FindEntry : nullptr);
}

void D3D9Recorder::HideEntryPoint(const std::string& entryName)
{
    m_Hidden.push_back(entryName);
}

bool D3D9Recorder::EntryHidden(const std::string& entryName) const
{
    for (const std::string& hidden : m_Hidden)
        if (hidden == entryName)
            return true;
    return false;
}

void D3D9Recorder::FailCall(const std::string& callName, int count, HRESULT result, int skip)
{
    m_Failing[callName] = {count, result, skip};
}

HRESULT D3D9Recorder::Failure(const std::string& callName)
{
    auto found = m_Failing.find(callName);
    if (found == m_Failing.end() || found->second.count == 0)
        return S_OK;
    if (found->second.skip > 0)
    {
        --found->second.skip;
        return S_OK;
    }
    if (found->second.count > 0)
        --found->second.count;
    return found->second.result;
}

void D3D9Recorder::LoseDevice()
{
    cooperativeLevel = D3DERR_DEVICELOST;
    presentResult = D3DERR_DEVICELOST;
}

void D3D9Recorder::AllowReset()
{
    cooperativeLevel = D3DERR_DEVICENOTRESET;
}

void D3D9Recorder::Record(std::string line)
{
    calls.push_back(std::move(line));
}

std::vector<std::string> D3D9Recorder::CallsNamed(const std::string& callName) const
{
    std::vector<std::string> found;
    for (const std::string& line : calls)
        if (line.compare(0, callName.size(), callName) == 0 &&
            (line.size() == callName.size() || line[callName.size()] == ' '))
            found.push_back(line);
    return found;
}

RecordedD3DObject& D3D9Recorder::AddObject(const void* object, const std::string& kind, std::string description)
{
    m_Objects.push_back(std::make_unique<RecordedD3DObject>());
    RecordedD3DObject& record = *m_Objects.back();
    record.id = int(m_Objects.size());
    record.kind = kind;
    record.description = std::move(description);
    record.object = object;
    return record;
}

RecordedD3DObject* D3D9Recorder::FindMutable(const void* object)
{
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->object == object)
            return record.get();
    return nullptr;
}

const RecordedD3DObject* D3D9Recorder::Find(const void* object) const
{
    return const_cast<D3D9Recorder*>(this)->FindMutable(object);
}

std::vector<const RecordedD3DObject*> D3D9Recorder::ObjectsOfKind(const std::string& kind) const
{
    std::vector<const RecordedD3DObject*> found;
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->kind == kind)
            found.push_back(record.get());
    return found;
}

int D3D9Recorder::LiveObjectCount() const
{
    int live = 0;
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->references > 0)
            ++live;
    return live;
}

std::string D3D9Recorder::Name(const void* object) const
{
    if (object == nullptr)
        return "null";
    const RecordedD3DObject* record = Find(object);
    return record != nullptr ? "#" + std::to_string(record->id) : "unknown";
}
