#pragma once
// Structural validation of baked occlusion data. The runtime resolves relative
// offsets on every access without bounds checks, so a blob is validated once
// (by the loader and again when a runtime binds it) before anything trusts
// it: every offset, count and index that the runtime reads is checked against
// the blob's extent, the trees are checked to be finite and shallow enough for
// the walkers' fixed stacks, and refinement chains are checked to end.

#include "Runtime/Camera/Occlusion/OcclusionFormat.h"

#include <cstddef>
#include <cstdint>

namespace Occlusion
{
enum OcclusionValidationCode : int32_t
{
    kValidationOk = 0,
    kValidationNullData,          // no data at all
    kValidationTooSmall,          // fewer bytes (or a size word) than the header needs
    kValidationMisaligned,        // blob not 16-byte aligned, or an offset not 4-byte aligned
    kValidationBadVersion,        // not magic 0xD600 with version 18
    kValidationSizeMismatch,      // size word larger than the bytes available, or not a multiple of 4
    kValidationOffsetOutOfRange,  // a table or record would reach outside the blob
    kValidationMissingTable,      // a table that a count says is used has offset 0
    kValidationIndexOutOfRange,   // an index or link names something that does not exist
    kValidationBadField,          // a field holds a value the runtime cannot interpret
    kValidationTreeMalformed,     // tree codes do not form a finite level-order tree
    kValidationTreeTooDeep,       // a walk would need more than the walkers' 40 stack entries
    kValidationRankMismatch,      // a rank directory disagrees with its codes
    kValidationRefinementCycle,   // a refinement chain loops or is too deep to end
    kValidationTilePathMismatch,  // a tile's path does not lead to its tree node
    kValidationStreamMalformed,   // an object or cell stream entry is empty or out of range
};

struct OcclusionValidationResult
{
    OcclusionValidationCode code = kValidationOk;
    // Byte offset (from the blob's start) of the field or record that failed.
    uint32_t offset = 0;
};

// Validates a blob of availableBytes bytes (the loader's read size). The blob
// must already be in host byte order.
OcclusionValidationResult ValidateOcclusionData(const OcclusionData* data, size_t availableBytes);

// Validates an implicit k-d tree: codes of nodeCount nodes followed by the
// rank directory. The caller has checked that the words lie in the blob.
OcclusionValidationCode ValidateKdTree(const uint32_t* codes, uint32_t nodeCount);

const char* OcclusionValidationCodeName(OcclusionValidationCode code);

// Most cells a tile may have: the traversal's per-tile cell state table.
constexpr uint32_t kMaxTileCells = 2047;

// Deepest refinement chain the validator accepts (and CellOfLeaf follows).
constexpr uint32_t kMaxRefinementDepth = 64;
} // namespace Occlusion
