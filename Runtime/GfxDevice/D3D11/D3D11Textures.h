#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Runtime/GfxDevice/D3D11/D3D11Api.h"
#include "Runtime/GfxDevice/D3D11/D3D11SparseTextures.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Textures/TextureFormat.h"

// How a texture is sampled; equal keys share one sampler object.
struct D3D11SamplerKey
{
    float mipBias = 0.0f;
    UInt8 filter = 0; // 0 point, 1 bilinear, 2 trilinear
    UInt8 wrap = 0;   // 0 repeat, 1 clamp
    UInt8 anisoLevel = 0;
    UInt8 flags = 0; // bit 0 has mip maps (keys only), bit 1 shadow-map comparison
};
static_assert(sizeof(D3D11SamplerKey) == 8, "the sampler key is compared as eight bytes");

// The platform objects of one texture ID (the value the texture ID map holds on this device).
struct D3D11TextureRecord
{
    ID3D11Resource* resource = nullptr;
    ID3D11ShaderResourceView* shaderView = nullptr;
    ID3D11UnorderedAccessView* randomWriteView = nullptr;
    D3D11SamplerKey samplerKey;
    // Wraps a view made outside: the objects are not the record's to release.
    bool external = false;
};

// Records in chunks of 255, reused through a free list: no allocation per texture once warm.
class D3D11TextureRecordPool
{
public:
    D3D11TextureRecord* Allocate();
    void Free(D3D11TextureRecord* record);

private:
    std::vector<std::unique_ptr<D3D11TextureRecord[]>> m_Chunks;
    std::vector<D3D11TextureRecord*> m_Free;
};

// The DXGI formats of a texture format for linear and sRGB data, at the device's feature level.
struct D3D11TextureFormats
{
    DXGI_FORMAT linear;
    DXGI_FORMAT srgb;
};
D3D11TextureFormats GetD3D11TextureFormats(TextureFormat format, int featureLevelIndex);

// Every texture the device holds, its uploads through cached staging textures, and the samplers.
class TexturesD3D11
{
public:
    TexturesD3D11() = default;
    ~TexturesD3D11() { ClearTextures(); }
    TexturesD3D11(const TexturesD3D11&) = delete;
    TexturesD3D11& operator=(const TexturesD3D11&) = delete;

    // dataSize bounds every read of data: levels past it are not uploaded.
    void UploadTexture2D(TextureID id, TextureDimension dimension, const UInt8* data, int dataSize, int width,
                         int height, TextureFormat format, int mipCount, UInt32 uploadFlags, int skipMipLevels,
                         int usageMode, int colorSpace);
    void UploadTextureCube(TextureID id, const UInt8* data, int dataSize, int faceDataSize, int size,
                           TextureFormat format, int mipCount, int colorSpace);
    // Uncompressed formats only (their rows have a byte pitch); levels past dataSize are skipped.
    void UploadTexture3D(TextureID id, const UInt8* data, int dataSize, int width, int height, int depth,
                         TextureFormat format, int mipCount);
    // Replaces a rectangle of one level of an existing 2D texture. Refused (nothing written) when
    // the rectangle leaves the level, the data is shorter than the rectangle, the format is
    // compressed or its texel size differs from the texture's.
    void UploadTextureSubData2D(TextureID id, const UInt8* data, int dataSize, int mipLevel, int x, int y, int width,
                                int height, TextureFormat format);
    // Points the ID at a view made outside the engine (no reference kept on it or its texture).
    void UpdateExternalTexture(TextureID id, ID3D11ShaderResourceView* view);
    // A record around an outside view for the caller to file under a new ID (null view: null).
    D3D11TextureRecord* WrapExternalTexture(ID3D11ShaderResourceView* view);
    void DeleteTexture(TextureID id);
    // Tiled textures (D3D11SparseTextures.cpp): {1, 1} when none could be made.
    SparseTextureInfo CreateSparseTexture(TextureID id, int width, int height, TextureFormat format, int mipCount,
                                          int colorSpace);
    // Data fills the tile (mapping a pool tile first); null data empties it.
    void UploadSparseTextureTile(TextureID id, int tileX, int tileY, int mipLevel, const UInt8* data, int dataSize,
                                 int dataPitch);
    void SetTextureParams(TextureID id, int filter, int wrap, int anisoLevel, bool hasMipMaps);
    // Binds the texture's view and sampler to a stage; false when nothing was bound. activeTarget
    // is the first bound colour target's texture (a texture is not sampled while drawn into).
    bool SetTexture(int stage, int slot, int samplerSlot, TextureID id, float mipBias, ID3D11Resource* activeTarget);
    ID3D11SamplerState* GetSampler(const D3D11SamplerKey& key);
    // 0 point clamp, 1 bilinear clamp, 2 point repeat, 3 bilinear repeat; null for other types.
    ID3D11SamplerState* GetBuiltinSampler(int type);
    D3D11TextureRecord* FindTexture(TextureID id) const;
    void AddTexture(TextureID id, ID3D11Resource* resource, ID3D11ShaderResourceView* view,
                    ID3D11UnorderedAccessView* randomWrite, bool shadowMap);
    void RemoveTexture(TextureID id);
    void InvalidateBoundSamplers();
    void ClearTextures();

    // Writes one level through a staging texture of its size (a taller chain for small compressed
    // levels) and copies it into subresource of texture.
    void UploadTextureLevel(const UInt8* data, std::int64_t dataBytes, TextureFormat format, int width, int height,
                            bool decompressed, ID3D11Resource* texture, DXGI_FORMAT dxgiFormat, bool gdiCompatible,
                            UInt32 subresource);

private:
    struct SamplerKeyLess
    {
        bool operator()(const D3D11SamplerKey& a, const D3D11SamplerKey& b) const;
    };
    std::map<D3D11SamplerKey, ID3D11SamplerState*, SamplerKeyLess> m_Samplers;
    std::map<std::uint64_t, ID3D11Texture2D*> m_StagingTextures;
    D3D11TextureRecord* Store(TextureID id, ID3D11Resource* resource, ID3D11ShaderResourceView* view);
    void Release(TextureID id, D3D11TextureRecord* record);

    ID3D11SamplerState* m_BoundSamplers[kShaderTypeCount][16] = {};
    D3D11TextureRecordPool m_Pool;
    // Every ID this device put into the process-wide map: the map outlives the device, so none
    // may be left pointing into the pool.
    std::map<TextureID, D3D11TextureRecord*> m_Ids;
    SparseTileData::Map m_SparseTiles;
    // Records handed out by WrapExternalTexture: the caller files them under IDs this class never
    // sees, so they are recognised by address.
    std::set<D3D11TextureRecord*> m_Wrapped;
};

// AlphaLum16 as grey from its high byte with opaque alpha; other formats through the image
// blitter, into 32-bit pixels in the byte order of dxgiFormat (RGBA or BGRA).
void ConvertPixelsToRGBA32(const UInt8* source, UInt8* destination, int width, int height, int destinationPitch,
                           TextureFormat format, DXGI_FORMAT dxgiFormat);
