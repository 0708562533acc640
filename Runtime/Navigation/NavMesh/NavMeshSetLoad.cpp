#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"

#include <algorithm>
#include <cstring>

namespace
{
nmNavStatus ReadSetHeader(const unsigned char* data, int size, nmNavMeshSetHeader& header)
{
    if (data == nullptr || size < int(sizeof(nmNavMeshSetHeader)))
        return kNavFailure | kNavInvalidParam;
    std::memcpy(&header, data, sizeof(header));
    if (header.magic != kNavMeshSetMagic)
        return kNavFailure | kNavWrongMagic;
    if (header.version != kNavMeshSetVersion)
        return kNavFailure | kNavWrongVersion;
    if (header.tileCount < 0)
        return kNavFailure | kNavInvalidParam;
    return kNavSuccess;
}

// Reads the record header at `offset`; false when the record does not fit in the block.
bool ReadTileRecord(const unsigned char* data, int size, std::size_t offset, nmNavMeshTileRecordHeader& record)
{
    const std::size_t total = std::size_t(size);
    if (offset > total || total - offset < sizeof(record))
        return false;
    std::memcpy(&record, data + offset, sizeof(record));
    return record.dataSize >= 0 && std::size_t(record.dataSize) <= total - offset - sizeof(record);
}

// Walks the records up to `tileIndex`; false when the set is damaged or holds fewer tiles. On success
// `offset` is where the record's tile data starts. The block size bounds every record walked, so a
// short or corrupt set cannot be over-read.
bool FindTileRecord(const unsigned char* data, int size, int tileCount, int tileIndex,
                    nmNavMeshTileRecordHeader& record, std::size_t& offset)
{
    if (tileIndex < 0 || tileIndex >= tileCount)
        return false;
    offset = sizeof(nmNavMeshSetHeader);
    for (int i = 0;; ++i)
    {
        if (!ReadTileRecord(data, size, offset, record))
            return false;
        offset += sizeof(record);
        if (i == tileIndex)
            return true;
        offset += std::size_t(record.dataSize);
    }
}

unsigned char* CopyTileData(const unsigned char* source, int size)
{
    unsigned char* copy = static_cast<unsigned char*>(nmAlloc(std::size_t(size)));
    if (copy != nullptr)
        std::memcpy(copy, source, std::size_t(size));
    return copy;
}
}

nmNavStatus LoadNavMeshSet(nmTiledNavMesh* navMesh, const unsigned char* data, int size)
{
    if (navMesh == nullptr)
        return kNavFailure | kNavInvalidParam;
    nmNavMeshSetHeader header;
    const nmNavStatus headerStatus = ReadSetHeader(data, size, header);
    if (nmStatusFailed(headerStatus))
        return headerStatus;
    if (header.tileCount == 0)
    {
        // An empty set leaves the mesh uninitialised; callers treat it as having no tiles.
        navMesh->Clear();
        return kNavSuccess;
    }
    // Every claimed record must lie in the block before the tile table is sized
    // from the count: a few bytes could otherwise claim millions of tiles.
    std::size_t end = sizeof(nmNavMeshSetHeader);
    for (int i = 0; i < header.tileCount; ++i)
    {
        nmNavMeshTileRecordHeader record;
        if (!ReadTileRecord(data, size, end, record))
            return kNavFailure | kNavInvalidParam;
        end += sizeof(record) + std::size_t(record.dataSize);
    }
    const nmNavStatus initStatus = navMesh->Init(header.params, header.tileCount);
    if (nmStatusFailed(initStatus))
        return initStatus;

    std::size_t offset = sizeof(nmNavMeshSetHeader);
    for (int i = 0; i < header.tileCount; ++i)
    {
        nmNavMeshTileRecordHeader record;
        if (!ReadTileRecord(data, size, offset, record))
            return kNavFailure | kNavInvalidParam;
        offset += sizeof(record);
        if (record.tileRef != 0 && record.dataSize != 0)
        {
            // A tile is restored from the record at its slot's position (carving): a record naming
            // another slot would have that slot's tile lost at the first restore.
            if (navMesh->DecodePolyIdTile(record.tileRef) != std::uint32_t(i))
                return kNavFailure | kNavInvalidParam;
            unsigned char* copy = CopyTileData(data + offset, record.dataSize);
            if (copy == nullptr)
                return kNavFailure | kNavOutOfMemory;
            const nmNavStatus status = navMesh->AddTile(copy, record.dataSize, kNavTileFreeData, record.tileRef, nullptr);
            if (nmStatusFailed(status))
            {
                nmFree(copy);
                return status;
            }
        }
        offset += std::size_t(record.dataSize);
    }
    return kNavSuccess;
}

nmNavStatus RestoreTileFromSet(nmTiledNavMesh* navMesh, const unsigned char* setData, int size, int tileIndex,
                               const nmStoredTileIndex* index)
{
    if (navMesh == nullptr)
        return kNavFailure | kNavInvalidParam;
    nmNavMeshSetHeader header;
    const nmNavStatus headerStatus = ReadSetHeader(setData, size, header);
    if (nmStatusFailed(headerStatus))
        return headerStatus;

    const nmNavTile* current = navMesh->GetTile(tileIndex);
    if (current != nullptr && current->header != nullptr)
        navMesh->RemoveTile(navMesh->GetTileRef(current), nullptr, nullptr);
    if (tileIndex < 0 || tileIndex >= header.tileCount)
        return kNavFailure;
    // The indexed record is read again here: the bytes decide, the index only says where to look.
    std::size_t offset = 0;
    nmNavMeshTileRecordHeader record;
    const bool indexed = index != nullptr && index->FindRecordOffset(tileIndex, offset) &&
                         ReadTileRecord(setData, size, offset, record);
    if (indexed)
        offset += sizeof(record);
    else if (!FindTileRecord(setData, size, header.tileCount, tileIndex, record, offset))
        return kNavFailure | kNavInvalidParam;
    if (record.tileRef == 0 || record.dataSize == 0)
        return kNavFailure;
    unsigned char* copy = CopyTileData(setData + offset, record.dataSize);
    if (copy == nullptr)
        return kNavFailure | kNavOutOfMemory;
    const nmNavStatus status = navMesh->AddTile(copy, record.dataSize, kNavTileFreeData, 0, nullptr);
    if (nmStatusFailed(status))
        nmFree(copy);
    return status;
}

void nmStoredTileIndex::Build(const nmTiledNavMesh& navMesh, const unsigned char* setData, int size)
{
    Clear();
    nmNavMeshSetHeader header;
    if (nmStatusFailed(ReadSetHeader(setData, size, header)) || header.tileCount == 0)
        return;
    // The count is the set's word: no more tiles than record headers fit in the block.
    const std::size_t fitting = (std::size_t(size) - sizeof(header)) / sizeof(nmNavMeshTileRecordHeader);
    const int count = int(std::min(std::size_t(header.tileCount), fitting));
    if (count == 0)
        return;
    m_Tiles = nmAllocArray<StoredTile>(std::size_t(count));
    if (m_Tiles == nullptr)
        return;
    std::size_t offset = sizeof(nmNavMeshSetHeader);
    for (; m_TileCount < count; ++m_TileCount)
    {
        nmNavMeshTileRecordHeader record;
        if (!ReadTileRecord(setData, size, offset, record))
            break;
        offset += sizeof(record);
        // A tile the set holds no data for, or whose record names another slot, has no connections.
        StoredTile& tile = m_Tiles[m_TileCount];
        tile = {navMesh.DecodePolyIdSalt(record.tileRef), 0, 0, std::uint32_t(offset - sizeof(record))};
        if (record.tileRef != 0 && navMesh.DecodePolyIdTile(record.tileRef) == std::uint32_t(m_TileCount) &&
            std::size_t(record.dataSize) >= sizeof(nmNavTileHeader))
        {
            nmNavTileHeader stored;
            std::memcpy(&stored, setData + offset, sizeof(stored));
            tile.offMeshBase = stored.offMeshBase;
            tile.offMeshConCount = stored.offMeshConCount;
        }
        offset += std::size_t(record.dataSize);
    }
}

void nmStoredTileIndex::Clear()
{
    nmFree(m_Tiles);
    m_Tiles = nullptr;
    m_TileCount = 0;
}

bool nmStoredTileIndex::FindRecordOffset(int tileIndex, std::size_t& offset) const
{
    if (tileIndex < 0 || tileIndex >= m_TileCount)
        return false;
    offset = m_Tiles[tileIndex].recordOffset;
    return true;
}

nmNavPolyRef nmStoredTileIndex::Resolve(const nmTiledNavMesh& navMesh, nmNavPolyRef storedRef) const
{
    const std::uint32_t tileIndex = navMesh.DecodePolyIdTile(storedRef);
    if (storedRef == 0 || tileIndex >= std::uint32_t(m_TileCount))
        return 0;
    const StoredTile& tile = m_Tiles[tileIndex];
    if (tile.salt != navMesh.DecodePolyIdSalt(storedRef))
        return 0;
    // Counts read from the set are untrusted: widened so that a lying base cannot overflow.
    const std::int64_t conIndex = std::int64_t(navMesh.DecodePolyIdPoly(storedRef)) - tile.offMeshBase;
    if (conIndex < 0 || conIndex >= tile.offMeshConCount)
        return 0;
    return navMesh.EncodeOffMeshConnectionRef(int(tileIndex), int(conIndex));
}
