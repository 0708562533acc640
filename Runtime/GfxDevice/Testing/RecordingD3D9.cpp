/*
 * Plays a Direct3D 9 runtime for tests: calls are logged and answered from settings instead of
 * reaching a driver. While a D3D9Recorder lives, library lookups land in FindEntry and
 * FindAssemblerEntry; from there Direct3DCreate9 gives a Direct3D, CreateDevice a Device, and the
 * Device its resources. The objects share state through the current recorder, which holds the log,
 * hardware answers, injected failures and caller errors. Calls that make textures, buffers and
 * surfaces log first, null the output, then ask for an injected failure. The recorder must exist
 * before the first lookup and outlive the use of its objects.
 */
#include "Runtime/GfxDevice/Testing/RecordingD3D9.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Runtime/GfxDevice/D3DLibraryLoader.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D9Objects.h"

using namespace D3D9Recording;

// Not owned: a recorder's constructor points it at itself, and the destructor clears it again.
static D3D9Recorder* sCurrent = nullptr;

namespace
{
std::string Size(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// Answers polls by counting: Issue loads the count and each GetData uses one up. With
// queryPollsBeforeDone at 2, GetData returns S_FALSE, S_FALSE, then S_OK.
class Query : public RecordedBase<IDirect3DQuery9>
{
public:
    // Zero before the first Issue, so a query never issued reports done at once.
    int pollsLeft = 0;
    D3D9Recorder& R() { return *D3D9Recorder::Current(); }
    HRESULT Issue(std::uint32_t flags) override
    {
        R().Record("Issue " + R().Name(this) + " " + std::to_string(flags));
        // Reloaded even when the next line returns an injected failure, and issuing again restarts
        // the count.
        pollsLeft = R().hardware.queryPollsBeforeDone;
        return R().Failure("Issue");
    }
    // The result pointer is left untouched, so a caller sees its own initial value even on S_OK.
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
    // "%g" keeps up to six significant digits and drops trailing zeros: 1.0f gives "1" and 0.25f
    // gives "0.25", which fits well inside 32 characters.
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
    // Also keeps the step below from going before the array when count is 0.
    if (values == nullptr || count == 0)
        return "null";
    // A register is four floats: with count 3 the last one starts at values + 8. With count 1 both
    // halves of the text show the same register.
    const float* last = values + 4 * (count - 1);
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += (i != 0 ? "," : "") + FloatText(values[i]);
    text += " ..";
    for (int i = 0; i < 4; ++i)
        text += (i != 0 ? "," : " ") + FloatText(last[i]);
    return text;
}

// Hands out the record's own bytes; the pointer holds only until those bytes are resized or
// reassigned.
class Buffer : public RecordedBase<ID3DXBuffer>
{
public:
    void* GetBufferPointer() override { return record->bytes.data(); }
    std::uint32_t GetBufferSize() override { return std::uint32_t(record->bytes.size()); }
};

// Adds no behaviour to the recorded base; it serves vertex and pixel shaders and also vertex
// declarations.
template <class Interface>
class Shader : public RecordedBase<Interface>
{
};

// The stand-in's "tokens": the text itself, zero-terminated and padded to whole words; a text
// with a line reading "bad" does not assemble.
HRESULT RecordedAssembleShader(const char* text, std::uint32_t length, const void*, void*, std::uint32_t flags,
                               ID3DXBuffer** shader, ID3DXBuffer** errors)
{
    // text and shader are used without a null check; errors may be null.
    D3D9Recorder* recorder = D3D9Recorder::Current();
    const std::string source(text, length);
    recorder->Record("D3DXAssembleShader " + std::to_string(length) + " flags " + Hex(flags));
    *shader = nullptr;
    if (errors != nullptr)
        *errors = nullptr;
    // The newline is part of the match, so the word counts at the start of a line after the first.
    if (source.find("\nbad") != std::string::npos)
    {
        if (errors != nullptr)
        {
            Buffer* error = MakeObject<Buffer>("AssemblerErrors", "");
            const std::string message = "(2): error X5000: unknown instruction";
            error->record->bytes.assign(message.begin(), message.end());
            // The string's iterators leave out its terminator; it is added so the message can be
            // read as a C string.
            error->record->bytes.push_back(0);
            *errors = error;
        }
        return E_FAIL;
    }
    Buffer* result = MakeObject<Buffer>("AssembledShader", "");
    result->record->bytes.assign(source.begin(), source.end());
    // Rounds up past the next word so at least one zero byte follows: 5 characters become 8 bytes,
    // and 8 become 12. MakeShader depends on that zero to find the end of the text.
    result->record->bytes.resize((source.size() / 4 + 1) * 4, 0);
    *shader = result;
    return S_OK;
}


// Logs device calls and keeps just enough bindings to check draws: vertex streams, index buffer
// and render target. Draw mistakes go to the recorder's errors while the call itself can still
// succeed.
class Device : public RecordedBase<IDirect3DDevice9>
{
public:
    // What the back buffer is made from; set by CreateDevice and replaced by a successful Reset.
    D3DPRESENT_PARAMETERS params = {};
    // Holds one reference of the device's own, which Reset and the last Release give back.
    Surface* backBuffer = nullptr;
    // A plain pointer without a reference, as are the stream and index bindings below.
    IDirect3DSurface9* renderTarget = nullptr;
    bool needsReset = false;
    struct BoundStream
    {
        IDirect3DVertexBuffer9* buffer;
        std::uint32_t offset, stride;
    };
    // Sixteen slots match both the bound in SetStreamSource and MaxStreams in DefaultCaps. Zeroed
    // slots have stride 0, which CheckVertexRange takes as unset.
    BoundStream streams[16] = {};
    IDirect3DIndexBuffer9* indices = nullptr;

    D3D9Recorder& R() { return *D3D9Recorder::Current(); }

    // The device holds its back buffer until it goes.
    std::uint32_t Release() override
    {
        // The base goes first to learn whether references remain; record is read after that, so
        // the object has to stay in memory past its last reference.
        const std::uint32_t left = RecordedBase<IDirect3DDevice9>::Release();
        if (left == 0 && backBuffer != nullptr && record->references == 0)
        {
            backBuffer->Release();
            // Clearing the pointer keeps a further Release from giving the same reference back
            // twice.
            backBuffer = nullptr;
        }
        return left;
    }

    // Needs params filled in first. It overwrites backBuffer without releasing it, so Reset drops
    // the old one before calling.
    void MakeBackBuffer()
    {
        backBuffer = MakeObject<Surface>("BackBuffer", Size(params.BackBufferWidth, params.BackBufferHeight) +
                                                           " fmt " + std::to_string(params.BackBufferFormat));
        backBuffer->desc = {params.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, 0,
                            params.MultiSampleType, params.MultiSampleQuality, params.BackBufferWidth,
                            params.BackBufferHeight};
        backBuffer->MakePixels();
        // As on the platform, a new or reset device draws to its back buffer until told otherwise.
        renderTarget = backBuffer;
        // Refreshed here so the recorder follows the current back buffer across resets.
        R().backBuffer = backBuffer->record;
    }

    template <class Interface>
    HRESULT MakeShader(const char* call, const char* kind, const std::uint32_t* tokens, Interface** out)
    {
        const std::string text = tokens != nullptr ? std::string(reinterpret_cast<const char*>(tokens)) : "";
        R().Record(std::string(call) + " " + std::to_string(text.size()));
        *out = nullptr;
        // S_OK is 0, so any nonzero result from Failure leaves here, with the output already null.
        // The other creating calls of the device use the same pattern.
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
        *out = MakeTexture(line, format, usage, pool, width, height, levels);
        return S_OK;
    }
    // Shared by vertex and index buffers; Interface is deduced from out.
    template <class Interface>
    HRESULT MakeBuffer(const char* call, const char* kind, std::uint32_t length, std::uint32_t usage,
                       std::uint32_t format, std::uint32_t pool, Interface** out)
    {
        // Reset matches the end of this text to find default-pool buffers, so " pool N" has to
        // stay last.
        const std::string line = std::string(call) + " " + std::to_string(length) + " usage " + Hex(usage) + " fmt " +
                                 std::to_string(format) + " pool " + std::to_string(pool);
        R().Record(line);
        *out = nullptr;
        if (HRESULT failure = R().Failure(call))
            return failure;
        // Refused after the injected failure, so a test's chosen error wins over the length check.
        if (length == 0)
            return D3DERR_INVALIDCALL;
        *out = MakeGeometryBuffer<Interface>(kind, line, length);
        return S_OK;
    }
    // Recorded as "CreateVertexDeclaration s:o:type:usage:index ..." up to the end element.
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out) override
    {
        std::string line = "CreateVertexDeclaration";
        // Stream 0xFF marks the end element, which a non-null list must contain. A three-float
        // position at the start of stream 0 adds " 0:0:2:0:0".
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
        // The vertex format flags land in the line's "fmt" field, where index buffers put their
        // index format.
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
        *out = MakeCubeTexture(line, format, usage, pool, edge, levels);
        return S_OK;
    }
    HRESULT CreateVolumeTexture(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t levels,
                                std::uint32_t usage, D3DFORMAT format, std::uint32_t pool, IDirect3DVolumeTexture9** out,
                                void*) override
    {
        // Width, height and depth join into one field, such as "64x64x16".
        const std::string line = "CreateVolumeTexture " + Size(width, height) + "x" + std::to_string(depth) +
                                 " levels " + std::to_string(levels) + " usage " + Hex(usage) + " fmt " +
                                 std::to_string(format) + " pool " + std::to_string(pool);
        R().Record(line);
        *out = nullptr;
        if (HRESULT failure = R().Failure("CreateVolumeTexture"))
            return failure;
        *out = MakeVolumeTexture(line, format, usage, pool, width, height, depth, levels);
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
        // Changed by LoseDevice and AllowReset, and set back to D3D_OK by a Reset that follows
        // AllowReset.
        return R().cooperativeLevel;
    }
    // Defined after ParamsText, which it needs for its log line.
    HRESULT Reset(D3DPRESENT_PARAMETERS* p) override;
    HRESULT Present(const D3DRECT9*, const D3DRECT9*, void*, const void*) override
    {
        R().Record("Present");
        return R().presentResult;
    }
    // Hands the caller a reference to release; one left on the back buffer makes Reset refuse.
    // Indices other than 0 report D3DERR_NOTFOUND.
    HRESULT GetRenderTarget(std::uint32_t index, IDirect3DSurface9** surface) override
    {
        R().Record("GetRenderTarget " + std::to_string(index));
        *surface = index == 0 ? renderTarget : nullptr;
        if (*surface == nullptr)
            return D3DERR_NOTFOUND;
        (*surface)->AddRef();
        return S_OK;
    }
    // Index 0 is remembered for GetRenderTarget; other indices are just logged.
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
    // Common path of the three surface-creating calls. kind matters beyond the log: Reset looks up
    // "RenderTarget" and "DepthStencil" by that name.
    HRESULT MakeSurface(const std::string& call, const char* kind, std::uint32_t width, std::uint32_t height,
                        D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, std::uint32_t quality, const std::string& extra,
                        std::uint32_t usage, IDirect3DSurface9** out, std::uint32_t pool = D3DPOOL_DEFAULT)
    {
        // With no multisampling a target reads "CreateRenderTarget 640x480 fmt 21 ms 0 q 0
        // lockable 0".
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
            // Negative edges are ruled out before the casts to unsigned, since left and top are at
            // least 0 and right and bottom exceed them. Right and bottom are exclusive: 640 is
            // allowed on a 640-wide surface, 641 is not.
            if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
                std::uint32_t(r.right) > from->desc.Width || std::uint32_t(r.bottom) > from->desc.Height)
            {
                R().errors.push_back("StretchRect outside " + R().Name(source));
                return D3DERR_INVALIDCALL;
            }
        }
        // Calls with a rectangle succeed without touching pixels. The sample type is not compared,
        // which is what lets a multisampled source resolve into a plain surface when the byte
        // counts agree.
        if (sourceRect == nullptr && destRect == nullptr && from->desc.Width == to->desc.Width &&
            from->desc.Height == to->desc.Height && from->desc.Format == to->desc.Format &&
            from->record->bytes.size() == to->record->bytes.size())
            to->record->bytes = from->record->bytes;
        return S_OK;
    }
    HRESULT CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, D3DFORMAT format, std::uint32_t pool,
                                        IDirect3DSurface9** surface, void*) override
    {
        // The pool is passed twice: into the text and into the surface's description, where
        // GetRenderTargetData checks it.
        return MakeSurface("CreateOffscreenPlainSurface", "OffscreenPlain", width, height, format, D3DMULTISAMPLE_NONE,
                           0, " pool " + std::to_string(pool), 0, surface, pool);
    }
    // Like the platform: same size and format, a single-sample source, a system-memory target.
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override
    {
        // The parameter hides the member of the same name; the bound target plays no part here.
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
        // Equal size and format were established above, so the copy takes over the bytes as a
        // whole.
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
        // Widened to 64 bits first, so a huge start vertex cannot wrap round and pass the check.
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
        // Indices are counted at two bytes each: a list of 2 triangles from index 6 ends at 12 and
        // needs 24 bytes.
        const std::uint64_t end = std::uint64_t(startIndex) + VerticesOf(type, primitiveCount);
        if (indexRecord == nullptr || end * 2 > indexRecord->bytes.size())
            R().errors.push_back("draw beyond the index buffer " + R().Name(indices));
        // A negative base is reported and skips the vertex check, since it would turn into a huge
        // unsigned number. Otherwise the range the caller declared is checked; the index values
        // themselves are not read.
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
        // The mistake is listed, yet the return value depends on Failure alone.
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
        // The format test comes before the cast, as the list is then read as 16-bit values.
        if (vertices == nullptr || indexData == nullptr || indexFormat != D3DFMT_INDEX16)
            R().errors.push_back("DrawIndexedPrimitiveUP without data");
        else
        {
            const std::uint16_t* list = static_cast<const std::uint16_t*>(indexData);
            const std::uint64_t count = VerticesOf(type, primitiveCount);
            // Accepts indices from minVertex up to but not including minVertex + vertexCount: 4
            // and 4 allow 4 to 7. The loop stops at the first bad one, so a draw adds a single
            // error.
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
        // For 2 primitives this gives 2 vertices for points, 4 for a line list, 3 for a line
        // strip, 6 for a triangle list and 4 for a triangle strip. The casts keep the sums and
        // products in 64 bits.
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
        // Stream 0 alone is measured; the other streams are stored but not checked.
        const BoundStream& stream = streams[0];
        const RecordedD3DObject* record = R().Find(stream.buffer);
        // A stream never set has stride 0 and ends here, before it could pass as needing no bytes.
        if (record == nullptr || stream.stride == 0)
        {
            R().errors.push_back("draw without stream 0");
            return;
        }
        // Offset plus the end vertex times the stride: 100 vertices of 32 bytes from offset 64
        // need 3264 bytes.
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
        // Looks up without inserting, so reading leaves the stored states alone; a state never set
        // reads as 0.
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
        // Logs the first and last register only, so a long upload stays on a short line; values in
        // between are not visible to a test.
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
        // Only the timestamp types depend on the hardware settings; other types are granted.
        if (timer && !R().hardware.timerQueries)
            return D3DERR_NOTAVAILABLE;
        // A null output is the platform's way of asking whether a type is supported, so no object
        // is made.
        if (query != nullptr)
            *query = MakeObject<Query>("Query", std::to_string(type));
        return S_OK;
    }
    HRESULT SetTextureStageState(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE type, std::uint32_t value) override
    {
        R().Record("SetTextureStageState " + std::to_string(stage) + " " + std::to_string(type) + " " + Hex(value));
        // Packs stage and type into one key, unique while types stay below 256: stage 1, type 4 is
        // stored under 260.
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
        // Four integers per register, a blank before each register and commas inside it: two
        // registers read " 1,2,3,4 5,6,7,8". Unlike the float calls, this logs all the values.
        for (std::uint32_t i = 0; values != nullptr && i < 4 * count; ++i)
            line += (i % 4 == 0 ? " " : ",") + std::to_string(values[i]);
        R().Record(line);
        return S_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override
    {
        std::string line = "SetTransform " + std::to_string(type);
        // Rows are separated by blanks and columns by commas, sixteen values in all; matrix must
        // not be null.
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

// Shared by CreateDevice and Reset, so a test can compare the two log lines field by field.
std::string ParamsText(const D3DPRESENT_PARAMETERS& p)
{
    return "bb " + Size(p.BackBufferWidth, p.BackBufferHeight) + " fmt " + std::to_string(p.BackBufferFormat) +
           " count " + std::to_string(p.BackBufferCount) + " ms " + std::to_string(p.MultiSampleType) + " q " +
           std::to_string(p.MultiSampleQuality) + " swap " + std::to_string(p.SwapEffect) + " windowed " +
           std::to_string(p.Windowed) + " autodepth " + std::to_string(p.EnableAutoDepthStencil) + " depthfmt " +
           std::to_string(p.AutoDepthStencilFormat) + " interval " + Hex(p.PresentationInterval) + " refresh " +
           std::to_string(p.FullScreen_RefreshRateInHz);
}

// Checks come before changes, so a refused Reset leaves the device with its old back buffer and
// params.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* p)
{
    R().Record("Reset " + ParamsText(*p));
    if (HRESULT failure = R().Failure("Reset"))
        return failure;
    // The platform refuses while anything in the default pool is still held.
    for (const RecordedD3DObject* object : R().ObjectsOfKind("RenderTarget"))
        if (object->references > 0)
            return D3DERR_INVALIDCALL;
    // Released objects can still be listed, with 0 references, so being in the list alone is no
    // reason to refuse.
    for (const RecordedD3DObject* object : R().ObjectsOfKind("DepthStencil"))
        if (object->references > 0)
            return D3DERR_INVALIDCALL;
    // Pool 0 is the default pool, read from the end of the text MakeBuffer wrote; managed buffers
    // (" pool 1") may stay alive through a reset.
    for (const char* kind : {"VertexBuffer", "IndexBuffer"})
        for (const RecordedD3DObject* object : R().ObjectsOfKind(kind))
            if (object->references > 0 && object->description.ends_with(" pool 0"))
                return D3DERR_INVALIDCALL;
    // One reference is the device's own; a second means a caller still holds the surface, for
    // example from GetRenderTarget.
    if (backBuffer != nullptr && backBuffer->record->references > 1)
        return D3DERR_INVALIDCALL;
    // The old buffer goes while the pointer is still known; MakeBackBuffer overwrites it.
    if (backBuffer != nullptr)
        backBuffer->Release();
    // Has to come before MakeBackBuffer, which takes size, format and samples from params.
    params = *p;
    MakeBackBuffer();
    // Completes the cycle LoseDevice, AllowReset, Reset: both results return to D3D_OK.
    if (R().cooperativeLevel == D3DERR_DEVICENOTRESET)
        R().cooperativeLevel = D3D_OK;
    if (R().presentResult == D3DERR_DEVICELOST)
        R().presentResult = D3D_OK;
    return S_OK;
}

// Answers capability questions from the recorder's hardware settings, read afresh in each call, so
// a test can change them between calls.
class Direct3D : public RecordedBase<IDirect3D9>
{
public:
    D3D9Recorder& R() { return *D3D9Recorder::Current(); }
    RecordedD3D9Hardware& H() { return R().hardware; }

    bool ValidAdapter(std::uint32_t adapter) { return int(adapter) < H().adapterCount; }
    // The hardware type is accepted outright, the reference type only when the settings offer it,
    // and others are refused.
    bool ValidType(D3DDEVTYPE type) { return type == D3DDEVTYPE_HAL || (type == D3DDEVTYPE_REF && H().referenceDevice); }
    bool Listed(const std::vector<D3DFORMAT>& formats, D3DFORMAT format)
    {
        for (D3DFORMAT f : formats)
            if (f == format)
                return true;
        return false;
    }
    // Keeps the order of the settings' list, so the index in EnumAdapterModes runs over exactly
    // the modes GetAdapterModeCount counted.
    std::vector<D3DDISPLAYMODE> ModesOf(D3DFORMAT format)
    {
        std::vector<D3DDISPLAYMODE> found;
        for (const D3DDISPLAYMODE& mode : H().modes)
            if (mode.Format == format)
                found.push_back(mode);
        return found;
    }
    // The desktop format counts even if no listed mode uses it.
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
        // snprintf cuts long names to the fixed arrays and terminates them; the "%s" keeps a
        // percent sign in a name literal.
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
        // A back buffer may differ from the display format only when the settings list it; whether
        // the device is windowed is not considered.
        return backBufferFormat == adapterFormat || Listed(H().backBufferFormats, backBufferFormat)
                   ? S_OK
                   : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDeviceFormat(std::uint32_t adapter, D3DDEVTYPE type, D3DFORMAT, std::uint32_t usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override
    {
        if (!ValidAdapter(adapter) || !ValidType(type) || Listed(H().missingFormats, format))
            return D3DERR_NOTAVAILABLE;
        // Depth formats for textures and for surfaces come from separate lists, so a test can
        // offer one without the other.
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
        // Zeroed before the checks, so a refused call leaves no stale count.
        if (qualityLevels != nullptr)
            *qualityLevels = 0;
        // The bound of 32 keeps the shift defined. Bit n stands for sample type n: a mask of 0x11
        // allows types 0 and 4.
        if (!ValidAdapter(adapter) || !ValidType(type) || samples >= 32 || (H().sampleCountMask & (1u << samples)) == 0)
            return D3DERR_NOTAVAILABLE;
        // One level means quality 0 is the only one on offer.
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
        // Written over the copied caps, so from here on the separate hardware settings win over
        // the same fields in caps.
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
        // p is read here already, so it must not be null even when a failure is injected.
        R().Record("CreateDevice adapter " + std::to_string(adapter) + " type " + std::to_string(type) + " window " +
                   (window != nullptr ? "set" : "null") + " flags " + Hex(flags) + " " + ParamsText(*p));
        *out = nullptr;
        if (HRESULT failure = R().Failure("CreateDevice"))
            return failure;
        if (!ValidAdapter(adapter) || !ValidType(type))
            return D3DERR_NOTAVAILABLE;
        Device* device = MakeObject<Device>("Device", "");
        // Filled before MakeBackBuffer, the same order Reset keeps.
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
    // This entry point has no result code, so a failure of whatever kind shows as null.
    if (recorder->Failure("Direct3DCreate9") != S_OK)
        return nullptr;
    Direct3D* d3d = MakeObject<Direct3D>("Direct3D9", "");
    recorder->d3d = d3d;
    return d3d;
}

void* FindAssemblerEntry(const char* entryName)
{
    D3D9Recorder* recorder = D3D9Recorder::Current();
    // No recorder or a hidden entry gives null, the way a missing export would look to the loader.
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
    // Compared exactly, case included; other names give null.
    if (std::strcmp(entryName, "Direct3DCreate9") == 0)
        return reinterpret_cast<void*>(&RecordedDirect3DCreate9);
    return nullptr;
}
} // namespace

D3DCAPS9 RecordedD3D9Hardware::DefaultCaps()
{
    // Starts from zero, so capabilities not named below are absent.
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
    // The bit of the operation after the lerp, less one, sets all the bits under it.
    caps.TextureOpCaps = D3DTexOpCap(D3DTOP_LERP + 1) - 1; // every operation up to the lerp
    caps.MaxActiveLights = 10;
    caps.MaxStreams = 16;
    caps.NumSimultaneousRTs = 4;
    caps.DeclTypes = D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    return caps;
}

D3D9Recorder::D3D9Recorder()
{
    // Set before the providers, which read Current() when asked.
    sCurrent = this;
    SetD3DLibraryProvider("d3d9.dll", &FindEntry);
    SetD3DLibraryProvider("d3dx9_43.dll", &FindAssemblerEntry);
}

D3D9Recorder::~D3D9Recorder()
{
    // The providers go first so no new lookup reaches a recorder being torn down. ReleaseObjects
    // runs while sCurrent is still set, since the objects' methods go through Current().
    SetD3DLibraryProvider("d3d9.dll", nullptr);
    SetD3DLibraryProvider("d3dx9_43.dll", nullptr);
    ReleaseObjects();
    // A newer recorder may have taken over, and its pointer must stay.
    if (sCurrent == this)
        sCurrent = nullptr;
}

D3D9Recorder* D3D9Recorder::Current()
{
    return sCurrent;
}

void D3D9Recorder::SetLibraryPresent(bool present)
{
    // Covers d3d9.dll alone; the assembler library stays registered.
    SetD3DLibraryProvider("d3d9.dll", present ? &FindEntry : nullptr);
}

void D3D9Recorder::FailCall(const std::string& callName, int count, HRESULT result, int skip)
{
    // callName has to be a name some method passes to Failure, such as "CreateTexture" or "Reset";
    // SetTexture, for one, never asks.
    SetFailing(callName, count, result, skip);
}

void D3D9Recorder::LoseDevice()
{
    // TestCooperativeLevel then reports the loss until AllowReset, and Present until a Reset
    // succeeds.
    cooperativeLevel = D3DERR_DEVICELOST;
    presentResult = D3DERR_DEVICELOST;
}

void D3D9Recorder::AllowReset()
{
    // Lets Reset bring the device back; presentResult is left alone, so Present still fails until
    // then.
    cooperativeLevel = D3DERR_DEVICENOTRESET;
}
