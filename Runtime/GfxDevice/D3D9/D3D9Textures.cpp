/*
 * Keeps each texture's native pointer and sampling state in a pooled record and applies both to a
 * device sampler when the texture is bound. The ID map stores the record's address as an integer,
 * so lookups go from ID to record to texture, and an ID without a record makes binding, parameter
 * changes and deletion do nothing. SetTextureParams only edits the record; the device sees the new
 * state at the next BindTexture. Forgetting a texture frees the record and the ID, while deleting
 * also releases the native texture first.
 */
#include "Runtime/GfxDevice/D3D9/D3D9Textures.h"

#include <algorithm>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"

// Record pool ----------------------------------------------------------------------------------

D3D9TextureRecordPool::Block::Block()
{
    // Each entry names the next free slot, so a new block hands out 0, 1, 2 and so on. Slot 254
    // holds 255, which is no slot; it is not followed, because freeCount is 0 once slot 254 is
    // taken.
    for (int i = 0; i < kBlockSize; ++i)
        nextFree[i] = std::uint8_t(i + 1);
}

D3D9TextureRecordPool::Block* D3D9TextureRecordPool::NewBlock()
{
    // Blocks are held by pointer so that records keep their address when the vector grows; the ID
    // map stores those addresses.
    m_Blocks.push_back(std::make_unique<Block>());
    return m_Blocks.back().get();
}

D3D9TextureRecord* D3D9TextureRecordPool::Allocate()
{
    // The block used last is tried first, and the search through the others runs only when it is
    // full.
    Block* block = m_LastAllocated;
    if (block == nullptr || block->freeCount == 0)
    {
        block = nullptr;
        for (const std::unique_ptr<Block>& candidate : m_Blocks)
            if (candidate->freeCount != 0)
            {
                block = candidate.get();
                break;
            }
        if (block == nullptr)
            block = NewBlock();
    }
    m_LastAllocated = block;
    const std::uint8_t index = block->firstFree;
    block->firstFree = block->nextFree[index];
    --block->freeCount;
    // A reused slot still holds the previous texture's state, so it goes back to the defaults.
    block->records[index] = D3D9TextureRecord();
    return &block->records[index];
}

// Finds the block whose address range holds the record, trying the last one freed into first, and
// puts the slot at the head of that block's free list, so it is the next one the block hands out.
// A pointer outside the blocks is ignored.
void D3D9TextureRecordPool::Release(D3D9TextureRecord* record)
{
    const auto holds = [record](const Block* block) {
        return block != nullptr && record >= block->records && record < block->records + kBlockSize;
    };
    Block* block = holds(m_LastFreed) ? m_LastFreed : nullptr;
    for (std::size_t i = 0; block == nullptr && i < m_Blocks.size(); ++i)
        if (holds(m_Blocks[i].get()))
            block = m_Blocks[i].get();
    if (block == nullptr)
        return;
    const std::uint8_t index = std::uint8_t(record - block->records);
    block->nextFree[index] = block->firstFree;
    block->firstFree = index;
    ++block->freeCount;
    m_LastFreed = block;
}

// Texture table ----------------------------------------------------------------------------------

TexturesD3D9::~TexturesD3D9()
{
    // A device leaves no ID pointing into its records.
    for (TextureID id : m_Owned)
        if (FindRecord(id) != nullptr)
            TextureIdMapRemove(id);
}

D3D9TextureRecord* TexturesD3D9::FindRecord(TextureID id) const
{
    return reinterpret_cast<D3D9TextureRecord*>(TextureIdMapGet(id));
}

IDirect3DBaseTexture9* TexturesD3D9::FindTexture(TextureID id) const
{
    const D3D9TextureRecord* record = FindRecord(id);
    return record != nullptr ? record->texture : nullptr;
}

void TexturesD3D9::AddTexture(TextureID id, IDirect3DBaseTexture9* texture)
{
    D3D9TextureRecord* record = m_Pool.Allocate();
    record->texture = texture;
    TextureIdMapSet(id, reinterpret_cast<std::intptr_t>(record));
    m_Owned.push_back(id);
}

void TexturesD3D9::SetNativeTexture(TextureID id, IDirect3DBaseTexture9* texture)
{
    if (D3D9TextureRecord* record = FindRecord(id))
        record->texture = texture;
    else
        AddTexture(id, texture);
}

bool TexturesD3D9::BindTexture(int shaderKind, int unit, TextureID id)
{
    const D3D9TextureRecord* record = FindRecord(id);
    IDirect3DDevice9* device = GetD3DDevice();
    if (record == nullptr || device == nullptr)
        return false;
    const std::uint32_t sampler = shaderKind == 1   ? D3DVERTEXTEXTURESAMPLER0 + std::uint32_t(unit)
                                  : shaderKind == 2 ? std::uint32_t(unit)
                                                    : 0;
    device->SetTexture(sampler, record->texture);
    device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, record->addressMode);
    device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, record->addressMode);
    device->SetSamplerState(sampler, D3DSAMP_ADDRESSW, record->addressMode);
    device->SetSamplerState(sampler, D3DSAMP_MINFILTER, record->minFilter);
    device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, record->magFilter);
    device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, record->mipFilter);
    device->SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, record->maxAnisotropy);
    device->SetSamplerState(sampler, D3DSAMP_SRGBTEXTURE, record->sRGB ? 1 : 0);
    return true;
}

void TexturesD3D9::SetTextureParams(TextureID id, int dimension, int filter, int wrap, int anisoLevel,
                                    bool hasMipMap, int colorSpace)
{
    D3D9TextureRecord* record = FindRecord(id);
    if (record == nullptr)
        return;
    // Clamped to 1 up to the device limit: level 0 gives 1, and level 16 on a device that allows 8
    // gives 8.
    record->maxAnisotropy = gGraphicsCaps.hasAnisoFilter && dimension != 3
                                ? std::uint32_t(std::max(1, std::min(anisoLevel, gGraphicsCaps.maxAnisoLevel)))
                                : 1;
    record->addressMode = wrap == 0 ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    // Without mip levels there is nothing to blend between, so filter 2 drops to 1: minification
    // stays linear and the mip filter becomes point.
    if (filter == 2 && !hasMipMap)
        filter = 1;
    record->minFilter = record->magFilter = filter == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    // Anisotropy overrides the chosen minification filter, even point; magnification follows only
    // where the device reports support for it.
    if (record->maxAnisotropy > 1)
    {
        record->minFilter = D3DTEXF_ANISOTROPIC;
        if ((GetD3D9DeviceCaps().d3dCaps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC) != 0)
            record->magFilter = D3DTEXF_ANISOTROPIC;
    }
    record->mipFilter = filter == 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    record->sRGB = colorSpace == 1 || colorSpace == 2;
}

void TexturesD3D9::ForgetTexture(TextureID id)
{
    D3D9TextureRecord* record = FindRecord(id);
    if (record == nullptr)
        return;
    m_Pool.Release(record);
    TextureIdMapRemove(id);
    m_Owned.erase(std::remove(m_Owned.begin(), m_Owned.end(), id), m_Owned.end());
}

void TexturesD3D9::DeleteTexture(TextureID id)
{
    D3D9TextureRecord* record = FindRecord(id);
    if (record == nullptr)
        return;
    if (record->texture != nullptr)
    {
        // Unregistered while the reference is still held, since Release may destroy the object.
        UnregisterExternalAllocation(record->texture, __FILE__, __LINE__);
        record->texture->Release();
        record->texture = nullptr;
    }
    ForgetTexture(id);
}
