#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// What the back end keeps per texture: the native texture and its sampling state. The record is
// the handle the process-wide texture ID map holds for the texture.
struct D3D9TextureRecord
{
    IDirect3DBaseTexture9* texture = nullptr;
    std::uint32_t addressMode = D3DTADDRESS_CLAMP;
    std::uint32_t minFilter = D3DTEXF_POINT;
    std::uint32_t magFilter = D3DTEXF_POINT;
    std::uint32_t mipFilter = D3DTEXF_NONE;
    std::uint32_t maxAnisotropy = 1;
    bool sRGB = false;
};

// Texture records in blocks of 255, reused as textures come and go.
class D3D9TextureRecordPool
{
public:
    enum { kBlockSize = 255 };
    D3D9TextureRecord* Allocate();
    void Release(D3D9TextureRecord* record);
    int BlockCount() const { return int(m_Blocks.size()); }

private:
    struct Block
    {
        D3D9TextureRecord records[kBlockSize];
        std::uint8_t nextFree[kBlockSize];
        std::uint8_t firstFree = 0;
        std::uint8_t freeCount = kBlockSize;
        Block();
    };
    Block* NewBlock();
    std::vector<std::unique_ptr<Block>> m_Blocks;
    Block* m_LastAllocated = nullptr;
    Block* m_LastFreed = nullptr;
};

// The back end's textures: records in the texture ID map, binding with sampling state, deletion.
class TexturesD3D9
{
public:
    ~TexturesD3D9();
    void AddTexture(TextureID id, IDirect3DBaseTexture9* texture);
    void SetNativeTexture(TextureID id, IDirect3DBaseTexture9* texture);
    IDirect3DBaseTexture9* FindTexture(TextureID id) const;
    D3D9TextureRecord* FindRecord(TextureID id) const;
    // Kind 1 vertex (samplers 257 and up), 2 pixel; false for an unknown ID.
    bool BindTexture(int shaderKind, int unit, TextureID id);
    void SetTextureParams(TextureID id, int dimension, int filter, int wrap, int anisoLevel, bool hasMipMap,
                          int colorSpace);
    // Creates the managed texture on the ID's first upload and fills its levels from data, never
    // reading past dataSize bytes.
    void UploadTexture2D(TextureID id, int dimension, const std::uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, int skipMipLevels, int usageMode, int colorSpace);
    // Writes width x height pixels at x, y of one level of an existing texture.
    void UploadTextureSubData2D(TextureID id, const std::uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format);
    // Six faces of faceDataSize bytes each, every face's levels from size down.
    void UploadTextureCube(TextureID id, const std::uint8_t* data, int dataSize, int faceDataSize, int size, int format,
                           int mipCount);
    // Each level's slices one after the other, from the largest level down.
    void UploadTexture3D(TextureID id, const std::uint8_t* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount);
    void DeleteTexture(TextureID id);
    // Takes the ID out without releasing its texture (render textures release their own).
    void ForgetTexture(TextureID id);
    const D3D9TextureRecordPool& Pool() const { return m_Pool; }

private:
    D3D9TextureRecordPool m_Pool;
    std::vector<TextureID> m_Owned; // IDs added here, forgotten with the table
};
