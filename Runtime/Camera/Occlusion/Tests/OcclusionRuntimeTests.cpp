/*
 * Checks the memory and bookkeeping beneath occlusion queries: a runtime record placed in a
 * caller's block, the arena behind it, and the small handle records that carry results out. Most
 * tests build a RuntimeFixture and open an OcclusionQueryContext on it, which takes the arena's
 * remaining space as scratch and gives it back on closing. Results go through an
 * OcclusionResultWriter, bound after the context is opened and finished before it is closed,
 * because it takes its bits from the context's scratch and leaves its errors there. Buffers are
 * often passed at odd addresses or filled with junk, so that alignment and initialisation are
 * really exercised.
 */
#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>
#include <xmmintrin.h>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
// Drops the drawing calls and keeps the statistics in arrival order, so a test can compare names,
// values and order in one step. Names are copied into strings, so a record does not depend on how
// long the reported pointer lives.
class RecordingSink : public OcclusionDebugSink
{
public:
    void DrawLine(const float*, const float*, const float*) override {}
    void DrawBox(const float*, const float*, const float*) override {}
    void DrawQuad(const float*, const float*, const float*, const float*, const float*) override {}
    void ReportStatistic(const char* name, int32_t value) override { reports.push_back({name, value}); }
    std::vector<std::pair<std::string, int32_t>> reports;
};

// Owns both the data blob and the block that the runtime record lives in. The runtime holds
// pointers into the two, so the fixture must outlive its use, and a copy's runtime would still
// point into the source's block. The blob is declared before the block, and Data() is first called
// in the constructor body, when the blob is complete.
struct RuntimeFixture
{
    explicit RuntimeFixture(const Scene& scene) : blob(BuildOcclusionData(scene).bytes), block(kOcclusionRuntimeBlockBytes + 8)
    {
        // An odd start shows that the record is placed on its own boundary.
        runtime = CreateOcclusionRuntime(block.data() + 1, Data());
    }
    const OcclusionData* Data() { return reinterpret_cast<const OcclusionData*>(blob.data()); }
    AlignedBlob blob;
    std::vector<uint8_t> block;
    OcclusionRuntime* runtime;
};

Scene ObjectScene()
{
    Scene scene = MakeRoomGrid(4, 3, 2); // 12 rooms, 12 objects, 12 cells
    return scene;
}
} // namespace

TEST(OcclusionRuntime, CreatesTheArenaAfterTheRecord)
{
    RuntimeFixture f(ObjectScene());
    uintptr_t record = reinterpret_cast<uintptr_t>(f.runtime);
    uintptr_t begin = reinterpret_cast<uintptr_t>(f.runtime->arena.begin);
    // The 64-bit record is wider than a 32-bit one but stays within the
    // 120 bytes the arena leaves it.
    EXPECT_LE(sizeof(OcclusionRuntime), 120u);
    EXPECT_EQ(record % alignof(OcclusionRuntime), 0u);
    EXPECT_EQ(begin % 16, 0u);
    // The arena begins at the first 16-byte boundary at or after record + 120. Rounding up adds at
    // most 15 bytes, so the gap is 120 to 135.
    EXPECT_GE(begin - record, 120u);
    EXPECT_LT(begin - record, 136u);
    // The end is counted from the address passed in, not from the aligned record, so moving the
    // record up shrinks the arena instead of running past the block.
    EXPECT_EQ(f.runtime->arena.end, f.block.data() + 1 + kOcclusionRuntimeBlockBytes);
    EXPECT_EQ(f.runtime->data, f.Data());
    ASSERT_NE(f.runtime->tileTable, nullptr);
    // The shift divides the header's count by 32, so a count of 64 would give 2 table entries.
    EXPECT_EQ(f.runtime->tileTable->count, DataWord(f.Data(), kHeaderTileTreeCount) >> 5);
    ASSERT_NE(f.runtime->tilePath, nullptr);
    EXPECT_EQ(f.runtime->tilePathBits, DataWord(f.Data(), kHeaderTilePathBits));
    EXPECT_EQ(f.runtime->counters[0], 1);
    EXPECT_EQ(f.runtime->counters[1], 1);
}

// Takes the versions just below and just above 18, then an intact version number with a damaged
// header, so the last case can only be refused by a check of the contents.
TEST(OcclusionRuntime, BindsOnlyValidVersion18Data)
{
    struct Case
    {
        const char* name;
        uint32_t version;
        bool corrupt;
        bool bound;
    };
    for (Case c : {Case{"version 18", 18, false, true}, Case{"version 17", 17, false, false},
                   Case{"version 19", 19, false, false}, Case{"corrupt", 18, true, false}})
    {
        Scene scene = MakeRoomGrid(2, 1, 1);
        scene.version = c.version;
        std::vector<uint8_t> bytes = BuildOcclusionData(scene).bytes;
        if (c.corrupt)
            PutU32(bytes, kHeaderObjectBounds, uint32_t(bytes.size()));
        AlignedBlob blob(bytes);
        std::vector<uint8_t> block(kOcclusionRuntimeBlockBytes);
        OcclusionRuntime* runtime = CreateOcclusionRuntime(block.data(), reinterpret_cast<OcclusionData*>(blob.data()));
        EXPECT_EQ(runtime->data != nullptr, c.bound) << c.name;
        EXPECT_EQ(runtime->tileTable != nullptr, c.bound) << c.name;
        // Rebinding gives the arena back before taking the views again.
        BindOcclusionData(*runtime, nullptr);
        // In the bound case this proves that the views' memory was returned; in the refused cases,
        // that nothing stays taken.
        EXPECT_EQ(runtime->arena.current, runtime->arena.begin) << c.name;
    }
}

TEST(OcclusionRuntime, ScratchIsAlignedAndRefusedPastTheEnd)
{
    RuntimeFixture f(ObjectScene());
    OcclusionQueryContext context;
    uint8_t* before = f.runtime->arena.current;
    OpenQueryContext(context, *f.runtime, 0);
    EXPECT_EQ(context.sliceBase, before);
    // Sixteen bytes are held back for aligning the base, and the rest is rounded down to a
    // multiple of 16: with 1000 bytes left, 984 becomes 976.
    EXPECT_EQ(context.sliceSize, size_t(f.runtime->arena.end - before - 16) & ~size_t(15));
    // An open context claims the arena's whole remainder, and closing it puts the old position
    // back.
    EXPECT_EQ(f.runtime->arena.current, context.end);
    uint8_t* a = static_cast<uint8_t*>(AllocateScratch(context, 1));
    uint8_t* b = static_cast<uint8_t*>(AllocateScratch(context, 17));
    // Sizes are rounded up to 16, so 1 takes 16 bytes and 17 takes 32. A size of zero still yields
    // a usable position, not null.
    uint8_t* c = static_cast<uint8_t*>(AllocateScratch(context, 0));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(c - b, 32);
    uint8_t* current = context.current;
    // At least 48 bytes are already used, so a request for the full slice cannot fit. The refusal
    // must leave the position alone, so that smaller requests can still succeed.
    EXPECT_EQ(AllocateScratch(context, context.sliceSize), nullptr);
    EXPECT_EQ(context.current, current);
    CloseQueryContext(context);
    EXPECT_EQ(f.runtime->arena.current, before);
}

TEST(OcclusionRuntime, ContextMasksExceptionsAndRestoresTheCallersMasks)
{
    RuntimeFixture f(ObjectScene());
    const uint32_t original = _mm_getcsr();
    // Unmask division by zero and invalid operations for the caller.
    const uint32_t caller = (original & ~0x1F80u) | (0x1F80u & ~0x0280u);
    // In MXCSR a set bit masks its exception. The six mask bits are now 0x1D00, which is 0x1F80
    // without 0x0280, so both a context that left them alone and one that failed to restore them
    // would show.
    _mm_setcsr(caller);
    OcclusionQueryContext context;
    OpenQueryContext(context, *f.runtime, 0);
    const uint32_t during = _mm_getcsr();
    SetQueryError(context, kOcclusionOutsideData);
    SetQueryError(context, kOcclusionBadArgument);
    const int32_t error = context.error;
    CloseQueryContext(context);
    const uint32_t after = _mm_getcsr();
    // The original masks return before the expectations run, so the test framework does not
    // execute with exceptions unmasked. That is why the values were first saved in locals.
    _mm_setcsr(original);
    EXPECT_EQ(during & 0x1F80u, 0x1F80u);
    EXPECT_EQ(after & 0x1F80u, caller & 0x1F80u);
    EXPECT_EQ(error, kOcclusionOutsideData); // the first error stays
}

TEST(OcclusionRuntime, StatisticsAreReportedOnlyWhenAskedAndCounted)
{
    RuntimeFixture f(ObjectScene());
    RecordingSink sink;
    SetDebugSink(*f.runtime, &sink);
    struct Case
    {
        const char* name;
        uint32_t flags;
        std::vector<std::pair<std::string, int32_t>> expected;
    };
    const Case cases[] = {
        {"without 0x400", 0, {}},
        {"with 0x400", kQueryReportStatistics, {{"TILES_VISITED", 2}, {"CELL_REVISITS", 1}}},
    };
    for (const Case& c : cases)
    {
        // The sink is shared by both cases, so reports left from an earlier one would spoil the
        // comparison.
        sink.reports.clear();
        OcclusionQueryContext context;
        OpenQueryContext(context, *f.runtime, c.flags);
        // -1 stands for "not counted". Two counts must report 2 and one must report 1, so the
        // first count has to go from -1 to 1, not to 0.
        for (int i = 0; i < kStatisticCount; ++i)
            EXPECT_EQ(context.statistics[i], -1) << c.name;
        CountStatistic(context, kStatTilesVisited);
        CountStatistic(context, kStatTilesVisited);
        CountStatistic(context, kStatCellRevisits);
        CountStatistic(context, kStatObjectsTested); // counted, never reported
        CloseQueryContext(context);
        EXPECT_EQ(sink.reports, c.expected) << c.name;
    }
}

TEST(OcclusionRuntime, ResultWriterFiltersObjectsAndReportsShortLists)
{
    RuntimeFixture f(ObjectScene());
    int32_t objectItems[4], cellItems[64], filterItems[2] = {3, 7};
    uint8_t objectBuffer[kIndexArrayBufferBytes], cellBuffer[kIndexArrayBufferBytes], filterBuffer[kIndexArrayBufferBytes];
    uint8_t resultBuffer[kVisibilityResultBufferBytes];
    std::vector<uint8_t> holderBlock(kDepthHolderBlockBytes);
    // The start count of 9 exceeds the capacity of 4 and must be reset by BindResult. The same odd
    // address is passed to InitVisibilityResult below, and both uses have to arrive at one aligned
    // record.
    OcclusionIndexArray* objects = InitIndexArray(objectBuffer + 1, objectItems, 4, 9);
    OcclusionIndexArray* cells = InitIndexArray(cellBuffer, cellItems, 64, 0);
    InitIndexArray(filterBuffer, filterItems, 2, 2);
    VisibilityResult* result = InitVisibilityResult(resultBuffer + 3, objectBuffer + 1, holderBlock.data());
    SetResultCellList(result, cellBuffer);
    SetResultObjectFilter(result, filterBuffer);
    DepthHolder* holder = InitDepthHolder(holderBlock.data());

    OcclusionQueryContext context;
    OpenQueryContext(context, *f.runtime, 0);
    uint8_t* before = context.current;
    OcclusionView view;
    InitDepthView(view);
    view.planeCount = 6;
    OcclusionResultWriter writer;
    BindResult(writer, context, result, view, true);
    ASSERT_NE(writer.objectBits, nullptr);
    EXPECT_EQ(objects->count, 0);
    // Only the filter's objects 3 and 7 have clear bits, giving 0xFFFFFF77. The cells have no
    // filter and start all clear.
    EXPECT_EQ(writer.objectBits[0], ~((1u << 3) | (1u << 7)));
    EXPECT_EQ(writer.cellBits[0], 0u);
    EXPECT_EQ(cells->count, 0);
    EXPECT_EQ(holder->hasDepth, 1);
    EXPECT_EQ(holder->depthBuffer, holder->buffer);
    EXPECT_EQ(holder->view.planeCount, 6);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(holder->buffer) % 16, 0u);

    // Six appends go to four slots. The count still climbs to 6, telling the caller the size
    // needed, while indices 4 and 5 are not stored, so slot 3 keeps 3. The shortage becomes an
    // error in the context.
    for (int i = 0; i < 6; ++i)
        AppendIndex(writer.objectList, i);
    FinishResult(writer);
    EXPECT_EQ(context.current, before);
    EXPECT_EQ(context.error, kOcclusionOutOfMemory);
    EXPECT_EQ(objects->count, 6);
    EXPECT_EQ(GetStoredIndexCount(objects), 4);
    EXPECT_EQ(objectItems[3], 3);
    CloseQueryContext(context);
}

TEST(OcclusionRuntime, SameDepthHolderTwiceIsABadArgument)
{
    RuntimeFixture f(ObjectScene());
    std::vector<uint8_t> holderBlock(kDepthHolderBlockBytes);
    uint8_t resultBuffer[kVisibilityResultBufferBytes];
    VisibilityResult* result = InitVisibilityResult(resultBuffer, nullptr, holderBlock.data());
    OcclusionView view;
    InitDepthView(view);
    // A shift of 4 gives a different address that still overlaps the first holder's block, so
    // comparing for equal pointers alone would not catch it. Each pass opens a new context because
    // the first error sticks.
    for (size_t shift : {size_t(0), size_t(4)})
    {
        SetResultSecondDepthHolder(result, holderBlock.data() + shift);
        OcclusionQueryContext context;
        OpenQueryContext(context, *f.runtime, 0);
        OcclusionResultWriter writer;
        BindResult(writer, context, result, view, true);
        EXPECT_EQ(context.error, kOcclusionBadArgument) << shift;
        CloseQueryContext(context);
    }
}

TEST(OcclusionRuntime, HandleRecords)
{
    uint8_t buffer[kIndexArrayBufferBytes];
    int32_t items[10];
    // The count of 12 is kept as given although only 10 items fit; GetStoredIndexCount limits it
    // to the 10 that may be read.
    OcclusionIndexArray* array = InitIndexArray(buffer + 5, items, 10, 12);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array) % 8, 0u);
    EXPECT_LE(reinterpret_cast<uint8_t*>(array + 1), buffer + kIndexArrayBufferBytes);
    EXPECT_EQ(GetStoredIndexCount(array), 10);
    EXPECT_EQ(HandleWord0(array), items);
    EXPECT_EQ(HandleWord1(array), 10);
    EXPECT_EQ(HandleWord2(array), 12);
    array->reserved = 99;
    SetIndexCount(array, 3);
    EXPECT_EQ(array->count, 3);
    EXPECT_EQ(array->reserved, 0);
    EXPECT_EQ(array->capacity, 10);

    uint8_t resultBuffer[kVisibilityResultBufferBytes];
    // The junk fill shows that the optional fields are set to null by the initialiser and not
    // merely found zero.
    std::memset(resultBuffer, 0xAB, sizeof(resultBuffer));
    VisibilityResult* result = InitVisibilityResult(resultBuffer + 7, buffer, nullptr);
    EXPECT_EQ(HandleWord0(result), buffer);
    EXPECT_EQ(HandleWord1(result), nullptr);
    EXPECT_EQ(result->objectFilter, nullptr);
    EXPECT_EQ(result->secondDepthHolder, nullptr);
}

TEST(OcclusionRuntime, CameraSetters)
{
    uint8_t buffer[kOcclusionCameraBufferBytes];
    std::memset(buffer, 0xCD, sizeof(buffer));
    OcclusionCamera* camera = InitOcclusionCamera(buffer + 2);
    EXPECT_EQ(camera->matrix[0], 1.0f);
    EXPECT_EQ(camera->matrix[1], 0.0f);
    EXPECT_EQ(camera->planeCount, 0);
    EXPECT_EQ(camera->depthMode, 0);

    // A column-major perspective projection with clip depth -w..w, near 1, far 10.
    const float n = 1.0f, fa = 10.0f;
    const float columnMajor[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -(fa + n) / (fa - n), -1, 0, 0, -2 * fa * n / (fa - n), 0};
    const float eye[3] = {1, 2, 3};
    // The input gives z = -1, w = 1 at the near plane and z = 10, w = 10 at the far one. The
    // stored matrix must give 0 and w instead, as (z + w) / 2 does. The eye is kept separately and
    // does not shift the points.
    SetCameraMatrix(camera, columnMajor, eye, 1, 0);
    EXPECT_EQ(camera->depthMode, 1);
    EXPECT_EQ(camera->eye[2], 3.0f);
    float nearPoint[3] = {0, 0, -n}, farPoint[3] = {0, 0, -fa}, clip[4];
    TransformPoint4(camera->matrix, nearPoint, clip);
    EXPECT_NEAR(clip[2], 0.0f, 1e-6f);
    TransformPoint4(camera->matrix, farPoint, clip);
    EXPECT_NEAR(clip[2], clip[3], 1e-5f);

    float planes[17][4] = {};
    planes[0][3] = 5.0f;
    // A count above the limit is cut to 16 rather than refused, so the first plane still arrives.
    SetExtraPlanes(camera, &planes[0][0], 17);
    EXPECT_EQ(camera->planeCount, 16); // never more than the slots
    EXPECT_EQ(camera->planes[0][3], 5.0f);
}
