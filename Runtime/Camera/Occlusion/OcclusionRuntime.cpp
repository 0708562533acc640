/*
 * Runs occlusion queries out of one block of caller memory: the runtime record sits at the front
 * and the rest is a bump arena, which holds views of the bound data's tables and lends a slice to
 * an open query. A query goes through OpenQueryContext, BindResult, its own traversal,
 * FinishResult and CloseQueryContext in that order. Scratch memory comes back by moving a cursor
 * backwards, so releases must mirror allocations. Results go straight into the caller's lists and
 * depth holder, while the first error and the statistics collect in the context.
 */
#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"

#include "Runtime/Camera/Occlusion/OcclusionDataValidator.h"

#include <cstring>
#include <xmmintrin.h>

namespace Occlusion
{
namespace
{
// The exception mask bits of the SSE control register MXCSR, bits 7 to 12. A set bit keeps that
// exception from trapping.
constexpr uint32_t kExceptionMaskBits = 0x1F80;
// 16 bytes rather than the 4 in use, so that the payload behind the header stays 16-byte aligned.
constexpr size_t kScratchHeaderBytes = 16;
constexpr size_t kArrayViewBytes = 48;

size_t RoundUp16(size_t bytes)
{
    return (bytes + 15) & ~size_t(15);
}

// Takes the next `bytes`, rounded up to 16, from a region. On failure it answers null and leaves
// the cursor where it was, so a smaller request can still succeed. A null cursor marks a region
// without memory, as in a context that got no slice.
void* Bump(uint8_t*& current, uint8_t* end, size_t bytes)
{
    size_t rounded = RoundUp16(bytes);
    // Comparing with the space left avoids forming a pointer beyond the region's end.
    if (!current || rounded > size_t(end - current))
        return nullptr;
    void* p = current;
    current += rounded;
    return p;
}

// Places a view of a table of 4-byte elements in the arena; null when the arena is full. The table
// itself is not copied, so the bound data must outlive the view.
OcclusionArrayView* TakeArrayView(OcclusionRuntime& runtime, const uint8_t* base, uint32_t count)
{
    OcclusionArrayView* view = static_cast<OcclusionArrayView*>(AllocateScratch(runtime.arena, kArrayViewBytes));
    if (view)
        *view = {base, count, 4, runtime.counters[0]};
    return view;
}

// Fills whole 32-bit words, so bits past `count` in the last word change too: 33 bits touch 2
// words, or 64 bits.
void ClearBits(uint32_t* bits, uint32_t count, bool set)
{
    std::memset(bits, set ? 0xFF : 0x00, ((size_t(count) + 31) >> 5) * 4);
}

uint8_t* BlockHeader(void* payload)
{
    return static_cast<uint8_t*>(payload) - kScratchHeaderBytes;
}
} // namespace

// Lays out the runtime and its arena inside the caller's block, which must hold
// kOcclusionRuntimeBlockBytes. The answer can lie past `block` because of alignment, so callers
// have to keep both pointers if they need to free the block.
OcclusionRuntime* CreateOcclusionRuntime(void* block, const OcclusionData* data)
{
    OcclusionRuntime* runtime = AlignRecord<OcclusionRuntime>(block, alignof(OcclusionRuntime));
    // Adding 120 + 15 and rounding down finds the first 16-byte boundary at least 120 bytes on: a
    // runtime at 0x1008 gives 0x108F, then 0x1080, exactly 120 bytes later.
    uintptr_t arenaBegin = (reinterpret_cast<uintptr_t>(runtime) + 135) & ~uintptr_t(15);
    uint8_t* blockEnd = static_cast<uint8_t*>(block) + kOcclusionRuntimeBlockBytes;
    uint8_t* begin = reinterpret_cast<uint8_t*>(arenaBegin);
    InitOcclusionArena(*runtime, begin, size_t(blockEnd - begin));
    BindOcclusionData(*runtime, data);
    return runtime;
}

// Zeroing the record first matters to BindOcclusionData, which takes non-null table views as a
// sign of an earlier binding to undo.
void InitOcclusionArena(OcclusionRuntime& runtime, uint8_t* arenaBegin, size_t arenaLength)
{
    std::memset(&runtime, 0, sizeof(runtime));
    runtime.arena.begin = runtime.arena.current = arenaBegin;
    runtime.arena.end = arenaBegin + arenaLength;
    runtime.arena.size = arenaLength;
    runtime.arenaPointer = &runtime.arena;
    runtime.counters[0] = runtime.counters[1] = 1;
}

// Replaces the bound data. The arena is rewound to its start, which drops whatever was in it, so
// no query context may be open during the call. Null data, another version or data that fails
// validation leaves the runtime with null data and null views.
void BindOcclusionData(OcclusionRuntime& runtime, const OcclusionData* data)
{
    // Views are undone in reverse order of creation, so counters[0] ends at the value it had when
    // the tile table's view was taken.
    if (runtime.tilePath)
    {
        runtime.counters[0] = runtime.tilePath->savedCounter;
        runtime.arena.current = reinterpret_cast<uint8_t*>(runtime.tilePath);
    }
    if (runtime.tileTable)
    {
        runtime.counters[0] = runtime.tileTable->savedCounter;
        runtime.arena.current = reinterpret_cast<uint8_t*>(runtime.tileTable);
    }
    runtime.arena.current = runtime.arena.begin;
    runtime.arena.size = size_t(runtime.arena.end - runtime.arena.begin);
    runtime.data = nullptr;
    runtime.tileTable = nullptr;
    runtime.tilePath = nullptr;

    if (!data || (DataWord(data, kHeaderMagicVersion) & 0xFFFF) != kOcclusionVersion)
        return;
    // Queries resolve offsets without checks; data that does not hold together
    // is treated like data of another version.
    if (ValidateOcclusionData(data, DataWord(data, kHeaderSize)).code != kValidationOk)
        return;
    runtime.data = data;
    runtime.tileTable = TakeArrayView(runtime, DataTable(data, kHeaderTileOffsets),
                                      DataWord(data, kHeaderTileTreeCount) >> 5);
    // The path entries are packed without padding, so the table's length is the total bit count
    // rounded up to words: 5 bits for 13 tiles is 65 bits, or 3 words. The 64-bit product keeps
    // large tables from wrapping before the division.
    uint64_t pathBits = uint64_t(DataWord(data, kHeaderTilePathBits)) * DataWord(data, kHeaderTileCount);
    runtime.tilePath = TakeArrayView(runtime, DataTable(data, kHeaderTilePathTable), uint32_t((pathBits + 31) >> 5));
    runtime.tilePathBits = DataWord(data, kHeaderTilePathBits);
}

// Keeps a pointer to the caller's words instead of a copy, so they must stay alive while the
// runtime refers to them.
void SetPortalStates(OcclusionRuntime& runtime, const PortalStateBits& view)
{
    runtime.portalStateWords = view.words;
}

// The sink is not owned. Null turns off the statistics report in CloseQueryContext.
void SetDebugSink(OcclusionRuntime& runtime, OcclusionDebugSink* sink)
{
    runtime.debugSink = sink;
}

void* AllocateScratch(OcclusionQueryContext& context, size_t bytes)
{
    return Bump(context.current, context.end, bytes);
}

void* AllocateScratch(OcclusionArena& arena, size_t bytes)
{
    return Bump(arena.current, arena.end, bytes);
}

// Only the header is cleared; the payload holds whatever earlier users of the memory left, so
// callers initialise it themselves.
void* AllocateScratchBlock(OcclusionQueryContext& context, size_t payloadBytes, uint32_t headerWord)
{
    uint8_t* block = static_cast<uint8_t*>(AllocateScratch(context, kScratchHeaderBytes + payloadBytes));
    if (!block)
        return nullptr;
    std::memset(block, 0, kScratchHeaderBytes);
    std::memcpy(block, &headerWord, 4);
    return block + kScratchHeaderBytes;
}

// Moves the cursor back to the block's header, which also frees whatever was allocated after it.
// Null is accepted, so a block that could not be allocated needs no check.
void ReleaseScratchBlock(OcclusionQueryContext& context, void* payload)
{
    if (payload)
        context.current = BlockHeader(payload);
}

// The bits are not initialised; BindResult follows up with ClearBits. Widening to 64 bits keeps
// the rounding from wrapping for counts near the 32-bit limit.
uint32_t* AllocateBitset(OcclusionQueryContext& context, uint32_t bits)
{
    uint32_t words = uint32_t((uint64_t(bits) + 31) >> 5);
    return static_cast<uint32_t*>(AllocateScratchBlock(context, size_t(words) * 4, words));
}

// Starts a query: carves its scratch slice out of the arena, masks floating-point exceptions and
// sets up the counters. Each opened context needs a CloseQueryContext on the same thread, since
// the exception masks belong to the thread.
void OpenQueryContext(OcclusionQueryContext& context, OcclusionRuntime& runtime, uint32_t flags)
{
    std::memset(&context, 0, sizeof(context));
    context.runtime = &runtime;
    context.arena = runtime.arenaPointer;
    OcclusionArena& arena = *context.arena;
    ptrdiff_t free = arena.end - arena.current;
    // With less than 32 bytes free the slice pointers stay null, and scratch allocations from this
    // context then answer null.
    if (free >= 32)
    {
        // Leaves at least 16 bytes and rounds the slice down to a multiple of 16: 100 free bytes
        // give 84, then 80. The 16 to 31 bytes left over are too few for a second slice, so a
        // context opened before this one closes gets none.
        size_t length = size_t(free - 16) & ~size_t(15);
        context.sliceBase = context.current = arena.current;
        context.end = arena.current + length;
        context.sliceSize = length;
        arena.current = context.end;
    }
    context.flags = flags;
    context.restoreValue = -1;
    context.counters[0] = context.counters[1] = runtime.counters[0];

    context.savedExceptionMasks = MaskFloatExceptions();

    // Without room for the statistics the query keeps none.
    int32_t* counters = static_cast<int32_t*>(AllocateScratchBlock(context, 48, kStatisticCount));
    // -1 stands for a statistic that was never counted, which CloseQueryContext leaves out of its
    // report.
    if (counters)
        for (int i = 0; i < kStatisticCount; ++i)
            counters[i] = -1;
    context.statistics = counters;
}

// Changes just the mask bits, leaving rounding mode and the other control bits alone. The answer
// holds the old masks and nothing else.
uint32_t MaskFloatExceptions()
{
    uint32_t csr = _mm_getcsr();
    _mm_setcsr(csr | kExceptionMaskBits);
    return csr & kExceptionMaskBits;
}

// Puts back the masks but keeps the register's other bits as they are now, including status flags
// raised since the masking.
void RestoreFloatExceptionMasks(uint32_t saved)
{
    _mm_setcsr((_mm_getcsr() & ~kExceptionMaskBits) | (saved & kExceptionMaskBits));
}

// Ends a query. The report comes first because the counters live in the slice that is given back
// at the end; pointers into that slice are invalid afterwards.
void CloseQueryContext(OcclusionQueryContext& context)
{
    OcclusionDebugSink* sink = context.runtime->debugSink;
    if (sink && context.statistics && (context.flags & kQueryReportStatistics))
    {
        static const struct
        {
            OcclusionStatistic index;
            const char* name;
        } kReported[] = {{kStatTilesVisited, "TILES_VISITED"},
                         {kStatPortalsProcessed, "PORTALS_PROCESSED"},
                         {kStatExtPortalsProcessed, "EXT_PORTALS_PROCESSED"},
                         {kStatCellsProcessed, "CELLS_PROCESSED"},
                         {kStatCellRevisits, "CELL_REVISITS"}};
        for (const auto& entry : kReported)
            if (context.statistics[entry.index] >= 0)
                sink->ReportStatistic(entry.name, context.statistics[entry.index]);
    }
    ReleaseScratchBlock(context, context.statistics);
    context.statistics = nullptr;
    RestoreFloatExceptionMasks(context.savedExceptionMasks);
    if (context.restoreTarget)
        *context.restoreTarget = context.restoreValue;
    // Returns the whole slice at once, including blocks that were not released singly. A context
    // without a slice must leave the arena's cursor alone, as another context may own the memory
    // below it.
    if (context.sliceBase)
        context.arena->current = context.sliceBase;
}

// The first count turns -1 into 1, later ones add 1.
void CountStatistic(OcclusionQueryContext& context, OcclusionStatistic statistic)
{
    if (!context.statistics)
        return;
    int32_t& counter = context.statistics[statistic];
    counter = counter < 0 ? 1 : counter + 1;
}

void SetQueryError(OcclusionQueryContext& context, int32_t error)
{
    if (context.error == 0)
        context.error = error;
}

// Prepares the writer for one query: aligns the caller's records, empties the lists, allocates the
// bitsets and stamps the view into the depth holder. A null result leaves a writer with just its
// context set, and lists without bound data get no bitset.
void BindResult(OcclusionResultWriter& writer, OcclusionQueryContext& context, const VisibilityResult* result,
                const OcclusionView& view, bool withDepth)
{
    std::memset(&writer, 0, sizeof(writer));
    writer.context = &context;
    if (!result)
        return;
    result = AlignRecord<const VisibilityResult>(const_cast<VisibilityResult*>(result), alignof(VisibilityResult));
    writer.objectList = result->objectList ? AlignRecord<OcclusionIndexArray>(result->objectList, 8) : nullptr;
    writer.cellList = result->cellList ? AlignRecord<OcclusionIndexArray>(result->cellList, 8) : nullptr;

    DepthHolder* holder = result->depthHolder ? AlignRecord<DepthHolder>(result->depthHolder, 16) : nullptr;
    DepthHolder* second =
        result->secondDepthHolder ? AlignRecord<DepthHolder>(result->secondDepthHolder, 16) : nullptr;
    // Overlapping holders would have the query read the buffer it writes.
    if (holder && second)
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(holder), b = reinterpret_cast<uintptr_t>(second);
        // Catches the same holder given twice (distance 0) as well as partial overlap. The
        // distance is taken from the larger address because the subtraction is unsigned.
        if ((a > b ? a - b : b - a) < sizeof(DepthHolder))
        {
            SetQueryError(context, kOcclusionBadArgument);
            return;
        }
    }

    const OcclusionData* data = context.runtime->data;
    if (writer.objectList && data)
    {
        uint32_t objects = DataWord(data, kHeaderObjectCount);
        writer.objectBits = AllocateBitset(context, objects);
        const OcclusionIndexArray* filter =
            result->objectFilter ? AlignRecord<OcclusionIndexArray>(result->objectFilter, 8) : nullptr;
        if (writer.objectBits && filter)
        {
            // A set bit keeps an object out of the report, so a filter starts with every bit set
            // and clears those it lists. Index 37 clears bit 5 of word 1. Repeated indices do no
            // harm.
            ClearBits(writer.objectBits, objects, true);
            int32_t stored = GetStoredIndexCount(filter);
            for (int32_t i = 0; i < stored; ++i)
            {
                uint32_t index = uint32_t(filter->items[i]);
                // Negative indices became large unsigned values above, so this one test rejects
                // both ends of the range.
                if (index < objects)
                    writer.objectBits[index >> 5] &= ~(1u << (index & 31));
            }
        }
        else if (writer.objectBits)
            ClearBits(writer.objectBits, objects, false);
        // Reset after the filter has been read: if filter and output are the same array, an
        // earlier reset would make the filter look empty.
        writer.objectList->count = 0;
    }
    if (writer.cellList && data)
    {
        uint32_t cells = DataWord(data, kHeaderCellCount);
        writer.cellBits = AllocateBitset(context, cells);
        if (writer.cellBits)
            ClearBits(writer.cellBits, cells, false);
        writer.cellList->count = 0;
    }
    if (holder)
    {
        // hasDepth becomes 1 with or without depth; a null depthBuffer is what tells that no
        // buffer was asked for.
        holder->hasDepth = 1;
        std::memcpy(&holder->view, &view, sizeof(view));
        holder->depthBuffer = withDepth ? holder->buffer : nullptr;
        writer.depthHolder = holder;
    }
    if (second)
        writer.combineDepth = second->buffer;
}

// Releases the bitsets and reports lists that ran over. Must run while the context is still open.
void FinishResult(OcclusionResultWriter& writer)
{
    OcclusionQueryContext& context = *writer.context;
    // Cell bits were allocated after object bits, so they go first; the other order would move the
    // cursor forward again over freed memory.
    if (writer.cellBits)
        ReleaseScratchBlock(context, writer.cellBits);
    if (writer.objectBits)
        ReleaseScratchBlock(context, writer.objectBits);
    writer.cellBits = writer.objectBits = nullptr;
    if ((writer.objectList && writer.objectList->count > writer.objectList->capacity) ||
        (writer.cellList && writer.cellList->count > writer.cellList->capacity))
        SetQueryError(context, kOcclusionOutOfMemory);
}

// Counts values that no longer fit, so the caller learns the size needed: six appends to a
// capacity of 4 store 4 values and leave count at 6, which FinishResult turns into an error.
void AppendIndex(OcclusionIndexArray* list, int32_t value)
{
    if (list->count >= 0 && list->count < list->capacity)
        list->items[list->count] = value;
    ++list->count;
}

OcclusionCamera* InitOcclusionCamera(void* buffer)
{
    OcclusionCamera* camera = AlignRecord<OcclusionCamera>(buffer, alignof(OcclusionCamera));
    InitDepthView(*camera);
    return camera;
}

// Replaces the camera's extra planes, four floats each. Planes beyond kMaxExtraPlanes are dropped
// without notice.
void SetExtraPlanes(OcclusionCamera* camera, const float* planes, int count)
{
    // More planes than slots would write past the camera.
    if (count < 0)
        count = 0;
    if (count > kMaxExtraPlanes)
        count = kMaxExtraPlanes;
    std::memcpy(camera->planes, planes, size_t(count) * 4 * sizeof(float));
    camera->planeCount = count;
}

// Stores a copy of the matrix, converted to the layout and depth range used here; the caller's
// matrix is unchanged. A rowLayout of 0 means it has to be transposed.
void SetCameraMatrix(OcclusionCamera* camera, const float matrix[16], const float eye[3], int depthMode, int rowLayout)
{
    std::memcpy(camera->matrix, matrix, sizeof(camera->matrix));
    if (rowLayout == 0)
        TransposeMatrix(camera->matrix);
    // Averaging the depth row with the w row maps depths of -w..w to 0..w: with w = 3, a depth of
    // -3 becomes 0 and 3 stays 3. It has to follow the transpose, which puts those rows at
    // elements 8 and 12.
    if (depthMode == 1)
        for (int k = 0; k < 4; ++k)
            camera->matrix[8 + k] = (camera->matrix[8 + k] + camera->matrix[12 + k]) * 0.5f;
    camera->eye[0] = eye[0];
    camera->eye[1] = eye[1];
    camera->eye[2] = eye[2];
    camera->depthMode = depthMode;
}

// The record points at the caller's `items`, which must outlive it. `count` is given so that an
// already filled array can serve as an object filter.
OcclusionIndexArray* InitIndexArray(void* buffer, int32_t* items, int32_t capacity, int32_t count)
{
    OcclusionIndexArray* array = AlignRecord<OcclusionIndexArray>(buffer, 8);
    *array = {items, capacity, count, 0};
    return array;
}

int32_t* HandleWord0(const OcclusionIndexArray* array) { return array->items; }
int32_t HandleWord1(const OcclusionIndexArray* array) { return array->capacity; }
int32_t HandleWord2(const OcclusionIndexArray* array) { return array->count; }
void* HandleWord0(const VisibilityResult* result) { return result->objectList; }
void* HandleWord1(const VisibilityResult* result) { return result->cellList; }
void* HandleWord2(const VisibilityResult* result) { return result->depthHolder; }

// The number of items that can be read: count may exceed capacity after AppendIndex, and a
// negative value is taken as 0.
int32_t GetStoredIndexCount(const OcclusionIndexArray* array)
{
    int32_t n = array->count < array->capacity ? array->count : array->capacity;
    return n < 0 ? 0 : n;
}

void SetIndexCount(OcclusionIndexArray* array, int32_t count)
{
    array->count = count;
    array->reserved = 0;
}

// Handles are stored as given, unaligned; BindResult aligns them on use. The optional ones start
// out null and are set by the functions below.
VisibilityResult* InitVisibilityResult(void* buffer, void* objectList, void* depthHolder)
{
    VisibilityResult* result = AlignRecord<VisibilityResult>(buffer, alignof(VisibilityResult));
    std::memset(result, 0, sizeof(*result));
    result->objectList = objectList;
    result->depthHolder = depthHolder;
    return result;
}

void SetResultCellList(VisibilityResult* result, void* cellList) { result->cellList = cellList; }
void SetResultObjectFilter(VisibilityResult* result, void* filterList) { result->objectFilter = filterList; }
void SetResultSecondDepthHolder(VisibilityResult* result, void* holder) { result->secondDepthHolder = holder; }

// The pixel buffer is left uninitialised, with the null depthBuffer showing that none is in use
// yet.
DepthHolder* InitDepthHolder(void* block)
{
    DepthHolder* holder = AlignRecord<DepthHolder>(block, 16);
    InitDepthView(holder->view);
    holder->depthBuffer = nullptr;
    holder->hasDepth = 0;
    return holder;
}
} // namespace Occlusion
