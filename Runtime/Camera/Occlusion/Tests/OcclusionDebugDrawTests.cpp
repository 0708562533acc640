/*
 * Tests the debug drawing functions by handing them a sink that stores what it is given, then
 * comparing counts, positions and colours with values worked out by hand. The sink appends and
 * does not clear itself, so a test that draws into it twice has to clear the list it counts or
 * know what is already there. Views come from an orthographic box at the origin, which keeps
 * expected positions simple. The cell leaf test instead reads a tile from a built scene.
 */
#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/OcclusionWalkers.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
using Point = std::array<float, 3>;
using Colour = std::array<float, 4>;

// Copies the floats behind each pointer, so the records stay valid after the draw call returns. Of
// a quad only the first corner and the colour are kept, and statistics are dropped.
class RecordingSink : public OcclusionDebugSink
{
public:
    void DrawLine(const float* from, const float* to, const float* colour) override
    {
        lines.push_back({P(from), P(to)});
        lineColours.push_back(C(colour));
    }
    void DrawBox(const float* min, const float* max, const float* colour) override
    {
        boxes.push_back({P(min), P(max)});
        boxColours.push_back(C(colour));
    }
    void DrawQuad(const float* p0, const float*, const float*, const float*, const float* colour) override
    {
        quadStarts.push_back(P(p0));
        quadColours.push_back(C(colour));
    }
    void ReportStatistic(const char*, int32_t) override {}

    static Point P(const float* p) { return {p[0], p[1], p[2]}; }
    static Colour C(const float* c) { return {c[0], c[1], c[2], c[3]}; }

    std::vector<std::array<Point, 2>> lines, boxes;
    std::vector<Colour> lineColours, boxColours, quadColours;
    std::vector<Point> quadStarts;
};

float Distance(const Point& a, const float* b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The box runs from 0 to extent on each axis, so with extent 8 a depth of 0.5 lies at z = 4.
OcclusionView OrthoView(float extent)
{
    OcclusionCamera camera;
    InitDepthView(camera);
    const float min[3] = {0, 0, 0}, max[3] = {extent, extent, extent};
    OrthoMatrix(camera.matrix, min, max);
    OcclusionView view;
    SetupOcclusionView(view, camera, 0.0f, 0, 1);
    return view;
}
} // namespace

// The depth holder and the tile are null as well, so those functions have to return before reading
// them. Reaching the end without a crash is the whole check.
TEST(OcclusionDebugDraw, NothingWithoutASink)
{
    const float centre[3] = {0, 0, 0}, colour[4] = {1, 1, 1, 1};
    DrawDebugSphere(nullptr, centre, 1.0f, colour);
    DrawDebugBox(nullptr, centre, centre, colour, true);
    DrawViewOutline(nullptr, OrthoView(1.0f));
    DrawDepthBuffer(nullptr, nullptr);
    DrawCellLeaves(nullptr, nullptr, 0);
    SUCCEED();
}

TEST(OcclusionDebugDraw, SphereIsAWireOfPatchesAtItsRadius)
{
    RecordingSink sink;
    const float centre[3] = {1, 2, 3}, colour[4] = {0, 1, 0, 1};
    DrawDebugSphere(&sink, centre, 2.0f, colour);
    // 32 x 16 patches with four edges each make 2048 lines; an edge shared by two patches counts
    // for both.
    ASSERT_EQ(sink.lines.size(), 32u * 16u * 4u);
    for (const auto& line : sink.lines)
    {
        EXPECT_NEAR(Distance(line[0], centre), 2.0f, 1e-5f);
        EXPECT_NEAR(Distance(line[1], centre), 2.0f, 1e-5f);
    }
    EXPECT_EQ(sink.lineColours[0], (Colour{0, 1, 0, 1}));
}

TEST(OcclusionDebugDraw, HatchedBoxesDrawOutlinesAndBothHatchDirections)
{
    RecordingSink sink;
    const float min[3] = {0, 0, 0}, max[3] = {1, 2, 3}, colour[4] = {1, 0, 0, 1};
    DrawDebugBox(&sink, min, max, colour, false);
    EXPECT_EQ(sink.boxes.size(), 1u);
    EXPECT_TRUE(sink.lines.empty());

    // The sink is not cleared, but the plain box added no lines, so the lines counted below all
    // come from this call.
    DrawDebugBox(&sink, min, max, colour, true);
    ASSERT_EQ(sink.lines.size() % 6, 0u);
    size_t perFace = sink.lines.size() / 6;
    ASSERT_GT(perFace, 4u);
    size_t hatch = (perFace - 4) / 2;
    // The division above drops a remainder, so an odd number of hatch lines fails here: 25 lines
    // per face would give hatch 10 and a sum of 24.
    EXPECT_EQ(perFace, 4 + 2 * hatch); // as many lines in each direction
    EXPECT_GE(hatch, 10u);
    // Every line lies on the box's surface.
    for (const auto& line : sink.lines)
        for (const Point& p : line)
        {
            // Counts the axes on which the point lies on a lower or upper face: 1 inside a face, 2
            // on an edge, 3 at a corner.
            int onFace = 0;
            for (int a = 0; a < 3; ++a)
                onFace += std::fabs(p[a] - min[a]) < 1e-5f || std::fabs(p[a] - max[a]) < 1e-5f;
            EXPECT_GE(onFace, 1);
        }
}

TEST(OcclusionDebugDraw, ViewOutlineWithAndWithoutAFarPlane)
{
    RecordingSink sink;
    DrawViewOutline(&sink, OrthoView(4.0f));
    EXPECT_EQ(sink.lines.size(), 12u);
    EXPECT_EQ(sink.lineColours[0], (Colour{1, 1, 0, 1}));

    OcclusionView noFar = OrthoView(4.0f);
    noFar.hasFarPlane = 0;
    // Without this the 12 lines of the first outline would still be counted and the total would be
    // 16.
    sink.lines.clear();
    DrawViewOutline(&sink, noFar);
    EXPECT_EQ(sink.lines.size(), 4u);
}

TEST(OcclusionDebugDraw, DepthBufferBecomesASurfaceWithClosingQuads)
{
    // The holder lives inside a raw block that the test owns, so the block has to stay alive as
    // long as the holder is used.
    auto holderBlock = std::make_unique<uint8_t[]>(kDepthHolderBlockBytes);
    DepthHolder* holder = InitDepthHolder(holderBlock.get());
    RecordingSink sink;
    DrawDepthBuffer(holder, &sink); // no buffer bound yet
    EXPECT_TRUE(sink.quadStarts.empty());

    // Drawing needs both a view, to turn pixels and depths into positions, and a bound buffer;
    // here the holder's own storage is bound.
    holder->view = OrthoView(8.0f);
    holder->depthBuffer = holder->buffer;
    for (int i = 0; i < kDepthBufferPixels; ++i)
        holder->buffer[i] = 0.5f;
    DrawDepthBuffer(holder, &sink);
    // A flat buffer gives runs of 16 pixels: 8 runs per row (the last one
    // shorter) over 127 rows, plus the closing quads on the four borders.
    size_t surface = 0, rowBorders = 0, columnBorders = 0;
    // The kinds of quad are told apart by colour alone, so a change to either border colour in the
    // drawing code would move its quads into the surface count.
    for (const Colour& c : sink.quadColours)
    {
        if (c == Colour{0, 1, 0, 0.5f})
            ++rowBorders;
        else if (c == Colour{0, 0.5f, 0, 0.5f})
            ++columnBorders;
        else
            ++surface;
    }
    EXPECT_EQ(surface, 127u * 8u);
    // The two row borders get one quad per run, 2 x 8 = 16; the two column borders get one per
    // row, 2 x 127 = 254.
    EXPECT_EQ(rowBorders, 2u * 8u);
    EXPECT_EQ(columnBorders, 2u * 127u);
    // The surface lies at half depth in the orthographic box.
    EXPECT_NEAR(sink.quadStarts[0][2], 4.0f, 1e-4f);
    EXPECT_NEAR(sink.quadStarts[0][0], 0.0f, 1e-4f);

    // A different depth in one pixel splits its run.
    sink.quadColours.clear();
    holder->buffer[DepthBufferIndex(5, 0)] = 0.25f;
    DrawDepthBuffer(holder, &sink);
    size_t split = 0;
    for (const Colour& c : sink.quadColours)
        split += c != Colour{0, 1, 0, 0.5f} && c != Colour{0, 0.5f, 0, 0.5f};
    // One run of the first row becomes three: the pixels before the changed one, the pixel itself
    // and those after it. That takes the count from 1016 to 1018.
    EXPECT_EQ(split, 127u * 8u + 2u); // the pixel's own run and the rest of its row's run
}

TEST(OcclusionDebugDraw, CellLeavesOfARefinedCell)
{
    Scene scene = MakeRoomGrid(2, 2, 2);
    // Room 1 gets a chain of two refinement planes, yet like the plain rooms it has to come out as
    // a single box.
    scene.refinementDepth = {0, 2};
    BuiltData built = BuildOcclusionData(scene);
    AlignedBlob blob(built.bytes);
    // Both columns share one tile, so room 0's tile serves all four rooms.
    const uint8_t* tile = blob.data() + built.tileOffsetOfNode[built.tileNodeOfRoom[0]];
    for (int room = 0; room < 4; ++room)
    {
        RecordingSink sink;
        DrawCellLeaves(&sink, tile, built.localCellOfRoom[size_t(room)]);
        ASSERT_EQ(sink.boxes.size(), 1u) << room;
        EXPECT_EQ(sink.boxColours[0], (Colour{0.5f, 0.5f, 0.5f, 0.5f}));
        // Undoes RoomIndex for two rows: room 1 is column 0, row 1, so its box starts at x = 0 and
        // z = 10.
        int column = room / 2, row = room % 2;
        EXPECT_EQ(sink.boxes[0][0][0], column * 10.0f) << room;
        EXPECT_EQ(sink.boxes[0][0][2], row * 10.0f) << room;
    }
}
