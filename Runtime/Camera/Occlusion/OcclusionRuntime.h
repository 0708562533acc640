#pragma once
// The runtime that queries run on, its bump arena, the per-query context and
// the small handle records that callers place in their own memory. Nothing
// here allocates: the caller hands over one block for the runtime and buffers
// for every record; records are placed at the next suitably aligned address.

#include "Runtime/Camera/Occlusion/OcclusionData.h"
#include "Runtime/Camera/Occlusion/OcclusionDebugSink.h"
#include "Runtime/Camera/Occlusion/OcclusionView.h"

#include <cstddef>
#include <cstdint>

namespace Occlusion
{
constexpr size_t kOcclusionRuntimeBlockBytes = 102400;
constexpr size_t kDepthHolderBlockBytes = 67584;
constexpr size_t kOcclusionCameraBufferBytes = 512;
constexpr size_t kIndexArrayBufferBytes = 32;
constexpr size_t kVisibilityResultBufferBytes = 48;
constexpr int kDepthBufferPixels = kOcclusionScreenSize * kOcclusionScreenSize;

// Query flag bits.
enum QueryFlags : uint32_t
{
    kQueryDebugLightSpheres = 0x1,
    kQueryStartFromRectangle = 0x2,
    kQueryRayCast = 0x4,
    kQueryDebugStartCells = 0x10,
    kQueryDebugPortals = 0x20,
    kQueryDebugDepthBuffer = 0x40,
    kQueryDebugVisibleBoxes = 0x80,
    kQueryDebugViewOutline = 0x200,
    kQueryReportStatistics = 0x400,
};

enum OcclusionStatistic
{
    kStatTilesVisited = 0,
    kStatPortalsProcessed = 1,
    kStatExtPortalsProcessed = 2,
    kStatCellsProcessed = 3,
    kStatCellsTakenEarly = 4,
    kStatNeighbourScansStopped = 5,
    kStatCellRevisits = 6,
    kStatObjectsTested = 7,
    kStatObjectsVisible = 8,
    kStatObjectsOutsidePlanes = 9,
    kStatObjectsOutsideDistance = 10,
    kStatisticCount = 11,
};

// A bump region: allocations are 16-byte aligned multiples of 16 bytes and are
// released in stack order by moving `current` back.
struct OcclusionArena
{
    uint8_t* begin;
    uint8_t* end;
    uint8_t* current;
    size_t size;
};

// A view over one of the blob's tables, kept in the arena.
struct OcclusionArrayView
{
    const uint8_t* base;
    uint32_t count;
    uint32_t elementSize;
    int32_t savedCounter; // runtime counter when the view was taken
};

struct OcclusionRuntime
{
    const OcclusionData* data;
    OcclusionArrayView* tileTable;
    uint32_t* portalStateWords;
    OcclusionArrayView* tilePath;
    uint32_t tilePathBits;
    OcclusionDebugSink* debugSink;
    OcclusionArena arena;
    OcclusionArena* arenaPointer;
    int32_t counters[2];
};

// The runtime record must leave room for the arena to start on the first
// 16-byte boundary at least 120 bytes after it (a 64-bit build widens the
// pointers but keeps within that).
static_assert(sizeof(OcclusionRuntime) <= 120, "runtime record outgrows its slot");

struct OcclusionQueryContext
{
    OcclusionRuntime* runtime;
    OcclusionArena* arena;
    uint8_t* sliceBase;
    uint8_t* end;
    uint8_t* current;
    size_t sliceSize;
    uint32_t extra[2];
    uint32_t flags;
    int32_t error;
    int32_t* restoreTarget; // written with restoreValue at closing, when set
    int32_t restoreValue;
    int32_t counters[2];
    uint32_t savedExceptionMasks;
    int32_t* statistics; // kStatisticCount counters, or null
};

struct OcclusionIndexArray
{
    int32_t* items;
    int32_t capacity;
    int32_t count;
    int32_t reserved;
};

struct DepthHolder;

// Each field is the caller's buffer (records are aligned on use) or null.
struct VisibilityResult
{
    void* objectList;
    void* cellList;
    void* depthHolder;
    void* objectFilter;
    void* secondDepthHolder;
};

struct alignas(16) DepthHolder
{
    OcclusionView view;
    float* depthBuffer;
    int32_t hasDepth;
    alignas(16) float buffer[kDepthBufferPixels];
};

static_assert(sizeof(DepthHolder) + 15 <= kDepthHolderBlockBytes, "depth holder outgrows its block");
static_assert(sizeof(OcclusionCamera) + 3 <= kOcclusionCameraBufferBytes, "camera outgrows its buffer");
static_assert(sizeof(OcclusionIndexArray) + 7 <= kIndexArrayBufferBytes, "index array outgrows its buffer");
static_assert(sizeof(VisibilityResult) + 7 <= kVisibilityResultBufferBytes, "result outgrows its buffer");

// Builds the runtime and the result bookkeeping of one query.
struct OcclusionResultWriter
{
    OcclusionQueryContext* context;
    OcclusionIndexArray* objectList;
    OcclusionIndexArray* cellList;
    uint32_t* objectBits; // set: the object is not to be reported
    uint32_t* cellBits;
    DepthHolder* depthHolder;
    float* combineDepth; // the second holder's buffer
};

// Record placement inside caller buffers.
template <typename T>
T* AlignRecord(void* buffer, uintptr_t alignment)
{
    uintptr_t p = (reinterpret_cast<uintptr_t>(buffer) + alignment - 1) & ~(alignment - 1);
    return reinterpret_cast<T*>(p);
}

// Runtime
OcclusionRuntime* CreateOcclusionRuntime(void* block, const OcclusionData* data);
void InitOcclusionArena(OcclusionRuntime& runtime, uint8_t* arenaBegin, size_t arenaLength);
void BindOcclusionData(OcclusionRuntime& runtime, const OcclusionData* data);
void SetPortalStates(OcclusionRuntime& runtime, const PortalStateBits& view);
void SetDebugSink(OcclusionRuntime& runtime, OcclusionDebugSink* sink);

// Scratch memory
void* AllocateScratch(OcclusionQueryContext& context, size_t bytes);
void* AllocateScratch(OcclusionArena& arena, size_t bytes);
// A block released as a whole: a 16-byte header whose first word is `headerWord`.
void* AllocateScratchBlock(OcclusionQueryContext& context, size_t payloadBytes, uint32_t headerWord);
void ReleaseScratchBlock(OcclusionQueryContext& context, void* payload);
// Bitsets of `bits` bits as scratch blocks (header word = length in words).
uint32_t* AllocateBitset(OcclusionQueryContext& context, uint32_t bits);

void OpenQueryContext(OcclusionQueryContext& context, OcclusionRuntime& runtime, uint32_t flags);
void CloseQueryContext(OcclusionQueryContext& context);
// Queries run with every floating-point exception masked: MaskFloatExceptions masks them and answers
// the masks it found, which RestoreFloatExceptionMasks puts back.
uint32_t MaskFloatExceptions();
void RestoreFloatExceptionMasks(uint32_t saved);
void CountStatistic(OcclusionQueryContext& context, OcclusionStatistic statistic);
void SetQueryError(OcclusionQueryContext& context, int32_t error); // the first error stays

// Results
void BindResult(OcclusionResultWriter& writer, OcclusionQueryContext& context, const VisibilityResult* result,
                const OcclusionView& view, bool withDepth);
void FinishResult(OcclusionResultWriter& writer);
// Appends `value` to a result list, counting past its capacity.
void AppendIndex(OcclusionIndexArray* list, int32_t value);

// Camera
OcclusionCamera* InitOcclusionCamera(void* buffer);
void SetExtraPlanes(OcclusionCamera* camera, const float* planes, int count);
void SetCameraMatrix(OcclusionCamera* camera, const float matrix[16], const float eye[3], int depthMode,
                     int rowLayout);

// Handle records
OcclusionIndexArray* InitIndexArray(void* buffer, int32_t* items, int32_t capacity, int32_t count);
int32_t* HandleWord0(const OcclusionIndexArray* array);
int32_t HandleWord1(const OcclusionIndexArray* array);
int32_t HandleWord2(const OcclusionIndexArray* array);
void* HandleWord0(const VisibilityResult* result);
void* HandleWord1(const VisibilityResult* result);
void* HandleWord2(const VisibilityResult* result);
int32_t GetStoredIndexCount(const OcclusionIndexArray* array);
void SetIndexCount(OcclusionIndexArray* array, int32_t count);
VisibilityResult* InitVisibilityResult(void* buffer, void* objectList, void* depthHolder);
void SetResultCellList(VisibilityResult* result, void* cellList);
void SetResultObjectFilter(VisibilityResult* result, void* filterList);
void SetResultSecondDepthHolder(VisibilityResult* result, void* holder);
DepthHolder* InitDepthHolder(void* block);
} // namespace Occlusion
