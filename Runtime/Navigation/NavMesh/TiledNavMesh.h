#pragma once

#include "Runtime/Navigation/NavMesh/NavMeshTypes.h"

// The run-time nav mesh: a grid of tiles adopted from stored tile data, joined
// by link records and addressed by salted 32-bit polygon references.

struct nmNavTile
{
    std::uint32_t salt;
    std::uint32_t linksFreeList;
    nmNavTileHeader* header;
    nmNavPoly* polys;
    float* verts;
    nmNavLink* links;
    nmNavDetailMesh* detailMeshes;
    float* detailVerts;
    std::uint16_t* detailTris;
    nmNavBVNode* bvTree;
    nmNavOffMeshCon* offMeshCons;
    unsigned char* data;
    int dataSize;
    int flags;
    nmNavTile* next;
};

// A connection added while the game runs; it lives in the pool of its start tile.
struct nmDynamicOffMeshCon
{
    float start[3];
    float end[3];
    float radius;
    float costOverride;
    std::uint16_t reserved;
    std::uint8_t bidirectional;
    std::uint8_t side;
    std::uint32_t userId;
    std::int32_t firstLink;
    float snappedStart[3];
    float snappedEnd[3];
    std::uint32_t linkKind;
    std::uint32_t flags;
    std::uint32_t layer;
    std::int32_t next;
};

// Links kept beside the tile data of one slot: extra links of its polygons and
// the pool of its dynamic connections. Link `next` values of 0xFFFFFFFF end a chain.
struct nmTileRuntimeLinks
{
    std::int32_t polyCount;
    std::int32_t* heads;
    std::int32_t linkFreeHead;
    std::int32_t linkCapacity;
    nmNavLink* links;
    std::int32_t conFreeHead;
    std::int32_t conCapacity;
    nmDynamicOffMeshCon* cons;
    std::int32_t usedHead;
};

// Receives the polygons of a spatial query in batches of at most 32.
class nmNavPolyBatchCallback
{
public:
    virtual ~nmNavPolyBatchCallback() {}
    virtual void Process(const nmNavTile* tile, const nmNavPolyRef* refs, const nmNavPoly* const* polys, int count) = 0;
};

constexpr int kNavMaxLayersPerCell = 32;
constexpr int kNavPolyBatchSize = 32;

class nmTiledNavMesh
{
public:
    nmTiledNavMesh();
    ~nmTiledNavMesh();
    nmTiledNavMesh(const nmTiledNavMesh&) = delete;
    nmTiledNavMesh& operator=(const nmTiledNavMesh&) = delete;

    nmNavStatus Init(const nmNavParams& params, int tileCapacity);
    // Drops every tile (freeing the data it owns) and every slot: back to a new mesh.
    void Clear();
    const nmNavParams& GetParams() const { return m_Params; }

    nmNavStatus AddTile(unsigned char* data, int dataSize, int flags, nmNavPolyRef lastRef, nmNavPolyRef* result);
    nmNavStatus RemoveTile(nmNavPolyRef ref, unsigned char** data, int* dataSize);

    nmNavTile* GetTileAt(int x, int y, int layer) const;
    int GetTilesAt(int x, int y, nmNavTile** tiles, int maxTiles) const;
    int GetNeighbourTilesAt(int x, int y, int side, nmNavTile** tiles, int maxTiles) const;
    nmNavTile* GetTileByRef(nmNavPolyRef ref) const;
    nmNavTile* GetTile(int i);
    const nmNavTile* GetTile(int i) const;
    nmNavPolyRef GetTileRef(const nmNavTile* tile) const;
    int GetTileIndex(const nmNavTile* tile) const { return int(tile - m_Tiles); }
    int GetTileCapacity() const { return m_TileCapacity; }
    int GetTileCount() const { return m_TileCount; }
    std::uint32_t GetRevision() const { return m_Revision; }
    void BumpRevision();

    nmNavStatus GetTileAndPolyByRef(nmNavPolyRef ref, const nmNavTile** tile, const nmNavPoly** poly) const;
    void GetTileAndPolyByRefUnsafe(nmNavPolyRef ref, const nmNavTile** tile, const nmNavPoly** poly) const;
    bool IsValidPolyRef(nmNavPolyRef ref) const;

    nmNavStatus QueryPolygonsInTile(const nmNavTile* tile, const float* center, const float* extents,
                                    nmNavPolyBatchCallback* callback) const;
    nmNavStatus QueryPolygons(const float* center, const float* extents, nmNavPolyBatchCallback* callback) const;
    nmNavPolyRef FindNearestPolyInTile(const nmNavTile* tile, const float* center, const float* extents,
                                       float* nearestPoint) const;

    // Baked connections.
    bool GetOffMeshConnectionByRef(nmNavPolyRef ref, const nmNavOffMeshCon** con, const nmNavPoly** poly) const;
    int GetOffMeshConnectionIndex(nmNavPolyRef ref) const;
    nmNavPolyRef EncodeOffMeshConnectionRef(int tileIndex, int conIndex) const;
    nmNavStatus SetOffMeshConnectionUserId(nmNavPolyRef ref, std::uint32_t userId);

    // Connections added at run time, and what both kinds share.
    nmNavPolyRef AddDynamicOffMeshConnection(const float* start, const float* end, std::uint32_t userId,
                                             bool bidirectional, unsigned layer);
    bool RemoveDynamicOffMeshConnection(nmNavPolyRef ref);
    const nmDynamicOffMeshCon* GetDynamicOffMeshConnection(nmNavPolyRef ref) const;
    bool IsDynamicOffMeshConnection(nmNavPolyRef ref) const;
    nmNavStatus GetOffMeshConnectionPolyEndPoints(nmNavPolyRef prevRef, nmNavPolyRef ref, float* start,
                                                  float* end) const;
    nmNavStatus SetOffMeshConnectionActivated(nmNavPolyRef ref, bool activated);
    nmNavStatus SetOffMeshConnectionCostOverride(nmNavPolyRef ref, float cost);
    nmNavStatus GetOffMeshConnectionUserId(nmNavPolyRef ref, std::uint32_t* userId) const;
    bool GetOffMeshLinkInfo(nmNavPolyRef ref, std::uint32_t* userId, std::uint32_t* linkKind,
                            bool* activated) const;
    bool HasExtraLinkTo(nmNavPolyRef polyRef, nmNavPolyRef conRef) const;

    // Extra-link walk: the record holding the links of `ref` and the first index
    // (-1 for none); further links follow `next` inside the same record.
    const nmTileRuntimeLinks* GetRuntimeLinks(int tileIndex) const;
    int GetFirstExtraLink(nmNavPolyRef ref, const nmTileRuntimeLinks** record) const;

    void ResetRuntimeLinks(nmTileRuntimeLinks& record);
    void ResetAllRuntimeLinks();
    void ClearTileRuntimeLinks(int tileIndex);

    // Reference layout.
    nmNavPolyRef EncodePolyId(std::uint32_t salt, std::uint32_t tileIndex, std::uint32_t polyIndex) const
    {
        return (salt << (m_PolyBits + m_TileBits)) | (tileIndex << m_PolyBits) | polyIndex;
    }
    std::uint32_t DecodePolyIdSalt(nmNavPolyRef ref) const
    {
        return (ref >> (m_PolyBits + m_TileBits)) & m_SaltMask;
    }
    std::uint32_t DecodePolyIdTile(nmNavPolyRef ref) const { return (ref >> m_PolyBits) & m_TileMask; }
    std::uint32_t DecodePolyIdPoly(nmNavPolyRef ref) const { return ref & m_PolyMask; }
    nmNavPolyRef GetPolyRefBase(const nmNavTile* tile) const { return GetTileRef(tile); }
    int GetSaltBits() const { return m_SaltBits; }
    int GetTileBits() const { return m_TileBits; }
    int GetPolyBits() const { return m_PolyBits; }

private:
    void ConnectIntLinks(nmNavTile* tile);
    void BaseOffMeshLinks(nmNavTile* tile);
    void ConnectExtLinks(nmNavTile* tile, nmNavTile* target, int side);
    void ConnectExtOffMeshLinks(nmNavTile* tile, nmNavTile* target, int side);
    void UnconnectExtLinks(nmNavTile* tile, nmNavTile* target);
    int FindConnectingPolys(const float* va, const float* vb, const nmNavTile* tile, int side, nmNavPolyRef* con,
                            float* conarea, int maxcon) const;
    std::uint32_t AllocLink(nmNavTile* tile);
    void LinkTileSections(nmNavTile* tile, unsigned char* data);
    void UnlinkFromFreeList(nmNavTile* tile);
    void PushToFreeList(nmNavTile* tile);
    int ComputeTileHash(int x, int y) const;

    int AllocExtraLink(nmTileRuntimeLinks& record);
    int AllocDynamicCon(nmTileRuntimeLinks& record);
    void AddExtraLink(nmTileRuntimeLinks& record, std::int32_t* head, nmNavPolyRef target, std::uint8_t edge,
                      std::uint8_t side);
    void RemoveExtraLinksTo(nmNavPolyRef polyRef, nmNavPolyRef target);
    nmTileRuntimeLinks* GetRuntimeLinksMutable(nmNavPolyRef ref);
    nmDynamicOffMeshCon* GetDynamicOffMeshConnectionMutable(nmNavPolyRef ref);
    void FreeRuntimeLinks();

    nmTileRuntimeLinks* m_RuntimeLinks;
    nmNavParams m_Params;
    int m_TileCapacity;
    int m_LookupSize;
    int m_LookupMask;
    int m_TileCount;
    nmNavTile** m_Lookup;
    nmNavTile* m_FreeList;
    // Per slot, the slot before it in the free list (null at the head), so that a slot can leave
    // the list from anywhere at once; the tile records keep their own layout.
    nmNavTile** m_PrevFree;
    nmNavTile* m_Tiles;
    int m_SaltBits;
    int m_TileBits;
    int m_PolyBits;
    std::uint32_t m_Revision;

    std::uint32_t m_SaltMask;
    std::uint32_t m_TileMask;
    std::uint32_t m_PolyMask;
    // Grid cells that ever held a tile; spatial queries never walk cells outside.
    int m_CellMin[2];
    int m_CellMax[2];
};

nmTiledNavMesh* CreateTiledNavMesh();
void DestroyTiledNavMesh(nmTiledNavMesh* navMesh);

class nmStoredTileIndex;

nmNavStatus LoadNavMeshSet(nmTiledNavMesh* navMesh, const unsigned char* data, int size);
// Removes the tile in slot `tileIndex` and adds it back from the set's record for that slot. With
// the index read from the same set the record is found at once; without it (or when the index
// holds no sound record there) the records before it are walked.
nmNavStatus RestoreTileFromSet(nmTiledNavMesh* navMesh, const unsigned char* setData, int size, int tileIndex,
                               const nmStoredTileIndex* index = nullptr);
// Where each tile of a set lies and keeps its baked connections, read once from the set. Carving
// restores tiles from their records, as many as the set holds in one rebuild: walking the records
// before each one would make that quadratic in the tile count. It also re-adds tiles under a new
// salt and with their connections after a different number of ground polygons, so a reference kept
// from the set stops naming its connection; the index turns it into the live reference without
// walking the set's records again (links ask every frame).
class nmStoredTileIndex
{
public:
    nmStoredTileIndex() = default;
    ~nmStoredTileIndex() { Clear(); }
    nmStoredTileIndex(const nmStoredTileIndex&) = delete;
    nmStoredTileIndex& operator=(const nmStoredTileIndex&) = delete;

    // Reads the records of the set that built `navMesh`; a damaged record ends the index there.
    void Build(const nmTiledNavMesh& navMesh, const unsigned char* setData, int size);
    void Clear();
    // The live reference of the baked connection that `storedRef` names in the set's own tile. 0
    // when the set's tile (same index and salt) holds no such connection or the live tile has none
    // at that index.
    nmNavPolyRef Resolve(const nmTiledNavMesh& navMesh, nmNavPolyRef storedRef) const;
    // Where the record header of tile `tileIndex` starts in the set; false when the index holds
    // no record for it.
    bool FindRecordOffset(int tileIndex, std::size_t& offset) const;

private:
    struct StoredTile
    {
        std::uint32_t salt;
        std::int32_t offMeshBase;
        std::int32_t offMeshConCount;
        std::uint32_t recordOffset;
    };
    StoredTile* m_Tiles = nullptr;
    int m_TileCount = 0;
};

// Checks every count, offset and index of one tile before it is adopted.
// kNavSuccess, or a failure status with kNavWrongMagic, kNavWrongVersion or kNavInvalidParam.
nmNavStatus nmValidateTileData(const unsigned char* data, int dataSize, const nmNavParams* params);

// Where side s of a cell lies, and its opposite.
void nmCalcNeighbourCell(int x, int y, int side, int& nx, int& ny);
inline int nmOppositeSide(int side) { return (side + 4) & 7; }
