#pragma once

#include <cstdint>
#include <set>

#include "Runtime/Foundation/Pools/BlockPool.h"

class RenderTexture;

// Render textures handed out for a few draws at a time, by exact settings. A texture handed out
// is in the used set until it is released, then in the free list (oldest first) until a request
// with its settings takes it again or it stayed unused too long. Free textures keep their device
// surfaces, so a steady pattern of requests makes no new surfaces after its first frame. Main
// thread only.
class TempRenderTexturePool
{
public:
    // Flag bits of GetTemporary.
    enum : std::uint32_t
    {
        kFlagCube = 1,
        kFlagDiscardOnReuse = 2,
        kFlagDepthTextureSurface = 4,
    };
    // Read/write modes of GetTemporary.
    enum
    {
        kReadWriteDefault = 0,
        kReadWriteLinear = 1,
        kReadWriteSRGB = 2,
    };

    TempRenderTexturePool();
    ~TempRenderTexturePool();
    TempRenderTexturePool(const TempRenderTexturePool&) = delete;
    TempRenderTexturePool& operator=(const TempRenderTexturePool&) = delete;

    // Null for a cube that is not square and a power of two, anti-aliasing other than 1, 2, 4 or 8,
    // and a size taken from the current camera when there is none. Sizes below 1 come from the
    // current camera: negative n divides its size by |n|.
    RenderTexture* GetTemporary(int width, int height, int depthFormat, int colorFormat, std::uint32_t flags,
                                int readWrite, int antiAliasing);
    // Back into the free list; a texture the pool did not hand out is reported and left alone.
    void ReleaseTemporary(RenderTexture* texture);
    // Counts a frame and destroys free textures older than maxAge frames.
    void ReleaseUnused(int maxAge);
    // Destroys every texture of the pool.
    void ReleaseAll();

    int GetUsedCount() const { return int(m_Used.size()); }
    int GetFreeCount() const { return m_FreeCount; }
    int GetCreatedCount() const { return m_CreatedCount; }

private:
    // A free texture by instance ID (it may be destroyed behind the pool's back) and its frame
    // stamp; 16 bytes, so entries that come and go every frame are blocks of one small pool.
    struct FreeEntry
    {
        FreeEntry* next;
        std::int32_t instanceID;
        std::int32_t frame;
    };
    void AppendFree(std::int32_t instanceID);
    // Unlinks entry (after previous, or the head for null) and returns the one after it.
    FreeEntry* RemoveFree(FreeEntry* previous, FreeEntry* entry);

    BlockPool m_EntryPool;
    FreeEntry* m_FreeHead = nullptr;
    FreeEntry* m_FreeTail = nullptr;
    int m_FreeCount = 0;
    std::set<std::int32_t> m_Used;
    int m_CreatedCount = 0;
    int m_Frame = 0;
};

// The process's pool (engine initialisation makes it, shutdown destroys it); null outside.
TempRenderTexturePool* GetTempRenderTexturePool();
void CreateTempRenderTexturePool();
void DestroyTempRenderTexturePool();
