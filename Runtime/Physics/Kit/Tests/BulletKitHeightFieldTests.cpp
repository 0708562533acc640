/*
 * Checks height field terrain in the Bullet kit through ray casts, falling spheres and refused
 * descriptions. The fixture fills a 33 x 33 sample buffer with a ramp; a test may edit that buffer
 * first, then creates a field from it and places it in the scene as a static actor. Interpolated
 * computes the expected height from the height function, independently of the kit, and RayDown
 * asks the kit for the height at the same fractional row and column. Rows run along world x and
 * columns along world z.
 */
#include "Runtime/Physics/Kit/Tests/BulletKitFixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
// 33 samples a side make 32 cells a side, so the last sample index is 32.
constexpr int kSize = 33;
constexpr std::uint32_t kSolid = kPhysicsHeightFieldTessellationFlag;

// Packs the height into the low 16 bits, the first triangle's material from bit 16 and the
// second's from bit 24. The cast through 16 bits keeps a negative height from spreading its sign
// into the material bits. The materials are not masked, so a large material0 would run into the
// bits of material1.
std::uint32_t Sample(int height, std::uint32_t material0 = 0, std::uint32_t material1 = 0)
{
    return std::uint32_t(std::uint16_t(height)) | (material0 << 16) | kSolid | (material1 << 24);
}

// A ramp rising along the rows, with every odd column raised, so that the cell diagonal matters.
int RampHeight(int row, int column)
{
    // Row 10, column 3 gives 1000 + 300 = 1300, which is 13 units at the fixture's height scale of
    // 0.01.
    return 100 * row + (column % 2) * 300;
}

class BulletKitHeightFieldTest : public BulletKitTest
{
protected:
    static constexpr float kHeightScale = 0.01f;
    static constexpr float kRowScale = 1.0f;
    static constexpr float kColumnScale = 0.5f;
    // The offset differs on each axis, so swapping rows with columns or dropping the actor's pose
    // moves the hit away from the expected point.
    const Vector3f kOrigin{10.0f, -2.0f, -5.0f};

    void SetUp() override
    {
        // The base comes first because it creates the kit and scene. The samples are plain test
        // data, so a test can overwrite some of them before it calls CreateHeightField.
        BulletKitTest::SetUp();
        samples.resize(kSize * kSize);
        for (int r = 0; r < kSize; ++r)
            for (int c = 0; c < kSize; ++c)
                samples[r * kSize + c] = Sample(RampHeight(r, c));
    }

    PhysicsHeightFieldDesc Description(int rows = kSize, int columns = kSize) const
    {
        PhysicsHeightFieldDesc desc;
        desc.rows = std::uint32_t(rows);
        desc.columns = std::uint32_t(columns);
        // Points straight into the member buffer, so the vector must not be resized while the
        // description is in use. Row and column counts other than 33 change how the same buffer is
        // read, not its size.
        desc.samples = samples.data();
        return desc;
    }

    PhysicsShapeDesc FieldShape(PhysicsHeightField* field, std::uint32_t holeMaterial = 1) const
    {
        PhysicsShapeDesc shape;
        shape.kind = kPhysicsShapeHeightField;
        shape.heightField = field;
        shape.heightScale = kHeightScale;
        shape.rowScale = kRowScale;
        shape.columnScale = kColumnScale;
        // Triangles that name this material are left out. The default 1 matches what the hole
        // tests write; material 0, used by the plain samples, stays solid, and passing 0 here
        // turns holes off.
        shape.holeMaterial = holeMaterial;
        shape.meshFlags = kPhysicsMeshSmoothSphereCollisions;
        return shape;
    }

    PhysicsActor* Terrain(PhysicsHeightField* field, std::uint32_t holeMaterial = 1)
    {
        return Static(FieldShape(field, holeMaterial), kOrigin);
    }

    // The world height the cell's triangles give at a fractional sample position (the diagonal
    // from (r, c) to (r + 1, c + 1)).
    float Interpolated(float row, float column, int (*height)(int, int) = RampHeight) const
    {
        // The conversion to int rounds down only for values that are not negative, so callers keep
        // row and column at 0 or above.
        const int r = int(row), c = int(column);
        const float fr = row - float(r), fc = column - float(c);
        const auto h = [&](int a, int b) { return float(height(a, b)) * kHeightScale; };
        // Walks from the cell's first corner along two edges of the triangle. At (3.75, 7.25) the
        // row part is larger: 6 + 0.75 * (7 - 6) + 0.25 * (4 - 7) = 6, so the world height is 4.
        // At (3.25, 7.75) the other branch gives 6 + 0.75 * (3 - 6) + 0.25 * (4 - 3) = 4, a world
        // height of 2.
        const float local = fc < fr ? h(r, c) + fr * (h(r + 1, c) - h(r, c)) + fc * (h(r + 1, c + 1) - h(r + 1, c))
                                    : h(r, c) + fc * (h(r, c + 1) - h(r, c)) + fr * (h(r + 1, c + 1) - h(r, c + 1));
        return kOrigin.y + local;
    }

    // A ray straight down at a fractional sample position.
    bool RayDown(float row, float column, PhysicsRaycastHit& hit)
    {
        PhysicsRay ray;
        ray.origin = Vector3f(kOrigin.x + row * kRowScale, 1000.0f, kOrigin.z + column * kColumnScale);
        ray.direction = Vector3f(0, -1, 0);
        // Starting at y = 1000 with a length of 2000, the ray ends at y = -1000, which spans the
        // ramp as well as the patch raised to 200 units. The closest hit is taken, so a test
        // should leave only one terrain under the ray.
        return kit->RaycastClosestShape(scene, ray, kPhysicsQueryAll, hit, 0xFFFFFFFFu, 2000.0f) != nullptr;
    }

    std::vector<std::uint32_t> samples;
};
} // namespace

TEST_F(BulletKitHeightFieldTest, RaysMeetTheInterpolatedHeightOfBothTrianglesOfACell)
{
    PhysicsHeightField* field = kit->CreateHeightField(Description());
    ASSERT_NE(field, nullptr);
    PhysicsActor* terrain = Terrain(field);
    ASSERT_NE(terrain, nullptr);
    PhysicsShape* shape = kit->GetShape(terrain, 0);

    const struct
    {
        const char* name;
        float row, column;
    } cases[] = {
        {"first sample", 0.0f, 0.0f},
        {"on a sample", 7.0f, 3.0f},
        {"below the diagonal", 3.75f, 7.25f},
        {"above the diagonal", 3.25f, 7.75f},
        {"on the diagonal", 12.5f, 12.5f},
        {"mid cell far out", 30.4f, 29.1f},
        {"next to the last sample", 31.9f, 31.95f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PhysicsRaycastHit hit;
        // Fatal, because the checks below read hit, which means something only after a hit.
        ASSERT_TRUE(RayDown(c.row, c.column, hit));
        EXPECT_EQ(hit.shape, shape);
        EXPECT_NEAR(hit.point.y, Interpolated(c.row, c.column), 1e-3f);
        EXPECT_GT(hit.normal.y, 0.0f);
    }
    PhysicsRaycastHit hit;
    EXPECT_FALSE(RayDown(-0.5f, 4.0f, hit)) << "before the first row";
    EXPECT_FALSE(RayDown(4.0f, 32.5f, hit)) << "past the last column";
    // Neither hits nor misses may log anything, including the two rays that pass outside the
    // field.
    EXPECT_TRUE(output.messages.empty());
}

TEST_F(BulletKitHeightFieldTest, HolesLetRaysAndBodiesThrough)
{
    // Cells (10..11, 10..11) are holes; cell (20, 20) is a hole in its second triangle only.
    for (int r = 10; r <= 11; ++r)
        for (int c = 10; c <= 11; ++c)
            samples[r * kSize + c] = Sample(RampHeight(r, c), 1, 1);
    // The first material belongs to the triangle where the row fraction is the larger, the second
    // to the other. So (20.75, 20.25) still hits and (20.25, 20.75) passes through.
    samples[20 * kSize + 20] = Sample(RampHeight(20, 20), 0, 1);
    PhysicsHeightField* field = kit->CreateHeightField(Description());
    ASSERT_NE(Terrain(field), nullptr);

    PhysicsRaycastHit hit;
    // Sample (11, 11) is the corner shared by the four hole cells, so no solid triangle touches
    // this ray even on its edge.
    EXPECT_FALSE(RayDown(11.0f, 11.0f, hit));
    EXPECT_FALSE(RayDown(10.2f, 11.9f, hit));
    EXPECT_TRUE(RayDown(12.5f, 11.0f, hit)) << "the next cell is solid";
    EXPECT_TRUE(RayDown(20.75f, 20.25f, hit)) << "the first triangle stays";
    EXPECT_NEAR(hit.point.y, Interpolated(20.75f, 20.25f), 1e-3f);
    EXPECT_FALSE(RayDown(20.25f, 20.75f, hit)) << "the second triangle is a hole";

    // Without a hole material the same samples are solid.
    kit->ReleaseActor(scene, kit->GetActor(scene, 0));
    // The hole material is a setting of the shape, not of the samples, so the same field serves
    // again without being rebuilt. The old terrain had to go first, or the ray could not tell the
    // two apart.
    ASSERT_NE(Terrain(field, 0), nullptr);
    EXPECT_TRUE(RayDown(11.0f, 11.0f, hit));
    EXPECT_NEAR(hit.point.y, Interpolated(11.0f, 11.0f), 1e-3f);
}

TEST_F(BulletKitHeightFieldTest, ABodyFallsThroughAHoleAndRestsBesideIt)
{
    // A flat field at height 0 with a 4 x 4 cell hole (2 x 4 units: columns are 0.5 apart).
    for (int r = 0; r < kSize; ++r)
        for (int c = 0; c < kSize; ++c)
            samples[r * kSize + c] = Sample(0, r >= 8 && r < 12 && c >= 8 && c < 16 ? 1 : 0,
                                            r >= 8 && r < 12 && c >= 8 && c < 16 ? 1 : 0);
    PhysicsHeightField* field = kit->CreateHeightField(Description());
    ASSERT_NE(Terrain(field), nullptr);
    const float ground = kOrigin.y;
    // Row 10 and column 6 / 0.5 = 12 are the centre of the hole, 2 units from each edge along both
    // axes, so the sphere of radius 0.3 drops without touching the rim.
    PhysicsActor* falling = Dynamic(SphereShape(0.3f), Vector3f(kOrigin.x + 10.0f, ground + 1.0f, kOrigin.z + 6.0f), 1.0f);
    // The same column at row 20 lies well outside the hole and gives the solid ground to compare
    // with.
    PhysicsActor* resting = Dynamic(SphereShape(0.3f), Vector3f(kOrigin.x + 20.0f, ground + 1.0f, kOrigin.z + 6.0f), 1.0f);
    ASSERT_NE(falling, nullptr);
    ASSERT_NE(resting, nullptr);
    // 75 steps are 1.5 seconds. Undamped free fall covers about 11 units in that time, far beyond
    // the 2 below ground that the check asks for.
    Step(75);
    EXPECT_LT(kit->GetGlobalPosition(falling).y, ground - 2.0f);
    EXPECT_NEAR(kit->GetGlobalPosition(resting).y, ground + 0.3f, 0.05f);
}

TEST_F(BulletKitHeightFieldTest, AReplacedRectangleIsSeenAtOnceAndAReloadReshapesTheField)
{
    PhysicsHeightField* field = kit->CreateHeightField(Description());
    ASSERT_NE(field, nullptr);
    ASSERT_NE(Terrain(field), nullptr);
    PhysicsRaycastHit hit;
    // The terrain is queried once before the change, so the later hit also shows that nothing
    // worked out from the old samples is still in use.
    ASSERT_TRUE(RayDown(5.5f, 6.5f, hit));

    // Rows 4..6, columns 5..8 raised to 20000 (200 units, far above the old highest sample), given
    // with a wider row stride than the rectangle.
    const int stride = 6;
    // The last two entries of each patch row stay filler with other height bits. Reading the patch
    // as tightly packed rows of four would pull them into the field and spoil the heights.
    std::vector<std::uint32_t> patch(3 * stride, 0xFFFFFFFFu);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            patch[r * stride + c] = Sample(20000);
    // The numbers are first row, first column, row count and column count, then the stride in
    // bytes: 6 samples * 4 = 24.
    kit->ReplaceHeightFieldSamples(field, 4, 5, 3, 4, patch.data(), stride * 4);
    // The corners of this cell are rows 5 and 6, columns 6 and 7, all inside the patch, so the
    // surface is flat here at 20000 * 0.01 = 200.
    ASSERT_TRUE(RayDown(5.5f, 6.5f, hit));
    EXPECT_NEAR(hit.point.y, kOrigin.y + 200.0f, 1e-3f);
    ASSERT_TRUE(RayDown(2.5f, 6.5f, hit)) << "outside the rectangle";
    EXPECT_NEAR(hit.point.y, Interpolated(2.5f, 6.5f), 1e-3f);

    // A rectangle that leaves the field, or a stride shorter than its row, changes nothing.
    const struct
    {
        const char* name;
        int firstRow, firstColumn, rows, columns, strideBytes;
    } refused[] = {
        {"past the last row", 31, 0, 3, 4, 16},
        {"negative first column", 0, -1, 3, 4, 16},
        {"negative count", 0, 0, -3, 4, 16},
        {"short stride", 0, 0, 3, 4, 12},
    };
    // Rows 31 to 33 pass the last index 32, and a stride of 12 bytes is shorter than a row of 4
    // samples, 16 bytes. The other two cases have a negative start or count.
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.name);
        // Cleared for each case, so that exactly one message can be expected from the call under
        // test.
        output.messages.clear();
        kit->ReplaceHeightFieldSamples(field, r.firstRow, r.firstColumn, r.rows, r.columns, patch.data(), r.strideBytes);
        ASSERT_EQ(output.messages.size(), 1u);
        EXPECT_NE(output.messages[0].find("ReplaceHeightFieldSamples"), std::string::npos);
    }
    // Cell (0, 0) lies under the refused rectangles that start at row 0. Had one been applied in
    // part, the patch's 20000 would show here in place of the ramp.
    ASSERT_TRUE(RayDown(0.5f, 0.2f, hit));
    EXPECT_NEAR(hit.point.y, Interpolated(0.5f, 0.2f), 1e-3f);

    // A reload in place to a flat 17 x 17 field at 500 (5 units).
    std::vector<std::uint32_t> flat(17 * 17, Sample(500));
    PhysicsHeightFieldDesc reload;
    reload.rows = 17;
    reload.columns = 17;
    reload.samples = flat.data();
    // The field keeps its handle and the terrain actor is not recreated, yet the rays below must
    // see both the new heights and the new extent. With 17 rows the last index is 16, so row 20 is
    // outside.
    kit->LoadHeightFieldFromDesc(field, reload);
    ASSERT_TRUE(RayDown(5.5f, 6.5f, hit));
    EXPECT_NEAR(hit.point.y, kOrigin.y + 5.0f, 1e-3f);
    EXPECT_FALSE(RayDown(20.0f, 6.5f, hit)) << "past the reloaded field's last row";
}

TEST_F(BulletKitHeightFieldTest, AFieldInUseIsNotReleasedAndUnknownFieldsAreRefused)
{
    PhysicsHeightField* field = kit->CreateHeightField(Description());
    PhysicsActor* terrain = Terrain(field);
    ASSERT_NE(terrain, nullptr);
    // A field still used by a shape must survive this call: it reports a message and the terrain
    // goes on answering rays.
    kit->ReleaseHeightField(field);
    ASSERT_EQ(output.messages.size(), 1u);
    EXPECT_EQ(output.messages[0], "ReleaseHeightField: unknown height field or still used by shapes");
    PhysicsRaycastHit hit;
    EXPECT_TRUE(RayDown(3.0f, 3.0f, hit));

    kit->ReleaseActor(scene, terrain);
    // Now that the actor and its shape are gone the release succeeds silently, so the message
    // count stays at 1. The repeat below finds the field unknown and raises it to 2.
    kit->ReleaseHeightField(field);
    EXPECT_EQ(output.messages.size(), 1u);
    kit->ReleaseHeightField(field);
    EXPECT_EQ(output.messages.size(), 2u);

    // Descriptions the kit refuses.
    const struct
    {
        const char* name;
        int rows, columns;
        bool samples;
        std::uint32_t stride;
    } refused[] = {
        {"one row", 1, 33, true, 4},
        {"no columns", 33, 0, true, 4},
        {"no samples", 33, 33, false, 4},
        {"stride 2", 33, 33, true, 2},
        {"stride 6", 33, 33, true, 6},
        {"too many samples", 5000, 5000, true, 4},
    };
    // A stride of 2 is shorter than a 4 byte sample and 6 is not a multiple of 4. The case of 5000
    // x 5000 must be refused before any samples are read, since the buffer holds only 33 * 33 =
    // 1089.
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.name);
        PhysicsHeightFieldDesc desc = Description(r.rows, r.columns);
        desc.samples = r.samples ? samples.data() : nullptr;
        desc.sampleStride = r.stride;
        EXPECT_EQ(kit->CreateHeightField(desc), nullptr);
    }
}

TEST_F(BulletKitHeightFieldTest, HeightFieldShapeRulesRefuseIllegalDescriptions)
{
    PhysicsHeightField* field = kit->CreateHeightField(Description());
    const struct
    {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(PhysicsShapeDesc&);
        bool accepted;
    } cases[] = {
        {"as given", [](PhysicsShapeDesc&) {}, true},
        {"negative height scale", [](PhysicsShapeDesc& d) { d.heightScale = -0.5f; }, true},
        {"tiny height scale", [](PhysicsShapeDesc& d) { d.heightScale = 1.0e-7f; }, false},
        {"zero row scale", [](PhysicsShapeDesc& d) { d.rowScale = 0.0f; }, false},
        {"NaN column scale", [](PhysicsShapeDesc& d) { d.columnScale = NAN; }, false},
        {"high bits 128", [](PhysicsShapeDesc& d) { d.materialIndexHighBits = 128; }, true},
        {"high bits with a low bit", [](PhysicsShapeDesc& d) { d.materialIndexHighBits = 129; }, false},
        {"hole material 127", [](PhysicsShapeDesc& d) { d.holeMaterial = 127; }, true},
        {"hole material 128", [](PhysicsShapeDesc& d) { d.holeMaterial = 128; }, false},
        {"mesh flags 2", [](PhysicsShapeDesc& d) { d.meshFlags = 2; }, false},
        {"no field", [](PhysicsShapeDesc& d) { d.heightField = nullptr; }, false},
        {"infinite pose", [](PhysicsShapeDesc& d) { d.localPose.position.x = INFINITY; }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's change does not reach the next.
        PhysicsShapeDesc shape = FieldShape(field);
        c.change(shape);
        PhysicsActor* actor = Static(shape, kOrigin);
        EXPECT_EQ(actor != nullptr, c.accepted);
        if (actor != nullptr)
            kit->ReleaseActor(scene, actor);
    }
    // A body cannot carry a height field.
    PhysicsActorDesc body;
    // The shape is the one that the first case accepted on an actor without a body.
    body.hasBody = true;
    const PhysicsShapeDesc shape = FieldShape(field);
    body.shapes = &shape;
    body.shapeCount = 1;
    EXPECT_EQ(kit->CreateActor(scene, body), nullptr);
}

TEST_F(BulletKitHeightFieldTest, EachTriangleTakesTheMaterialItsSampleNames)
{
    // Material 2 bounces fully; the field's samples name it in the first row half (low bits 2) and
    // leave the rest on the default material.
    PhysicsMaterialDesc plain;
    plain.dynamicFriction = plain.staticFriction = 0.5f;
    // Samples name materials by index, so the test depends on the kit handing out 1 and then 2,
    // which leaves 0 as the default.
    ASSERT_EQ(kit->CreateMaterial(scene, plain), 1);
    PhysicsMaterialDesc bouncy;
    bouncy.restitution = 1.0f;
    // With the maximum rule the contact uses the larger restitution, so the field's 1 wins over a
    // lower one on the sphere.
    bouncy.restitutionCombine = kPhysicsCombineMaximum;
    ASSERT_EQ(kit->CreateMaterial(scene, bouncy), 2);
    for (int r = 0; r < kSize; ++r)
        for (int c = 0; c < kSize; ++c)
            samples[r * kSize + c] = Sample(0, r < 16 ? 2 : 0, r < 16 ? 2 : 0);
    PhysicsHeightField* field = kit->CreateHeightField(Description());
    ASSERT_NE(Terrain(field), nullptr);
    // Row 8 is in the bouncing half (rows below 16); the second sphere lands at row 24, on the
    // default material.
    PhysicsActor* bouncing = Dynamic(SphereShape(0.3f), Vector3f(kOrigin.x + 8.0f, kOrigin.y + 2.0f, kOrigin.z + 8.0f), 1.0f);
    PhysicsActor* landing = Dynamic(SphereShape(0.3f), Vector3f(kOrigin.x + 24.0f, kOrigin.y + 2.0f, kOrigin.z + 8.0f), 1.0f);
    float highestAfterBounce = -1000.0f, landingHighest = -1000.0f;
    for (int i = 0; i < 60; ++i)
    {
        Step(1);
        // Falling from a centre height of 2 to 0.3 takes about 0.59 seconds, some 30 steps.
        // Looking only after step 36 leaves out the drop itself, whose starting height would pass
        // the bounce check. The bounce peaks near step 59, still inside the loop.
        if (i > 35)
        {
            highestAfterBounce = std::max(highestAfterBounce, kit->GetGlobalPosition(bouncing).y);
            landingHighest = std::max(landingHighest, kit->GetGlobalPosition(landing).y);
        }
    }
    EXPECT_GT(highestAfterBounce - kOrigin.y, 1.0f);
    EXPECT_LT(landingHighest - kOrigin.y, 0.4f);
}

// A terrain 1e20 tall (and taller) meets rays where its triangles are: the field is walked cell by
// cell in its own units, so neither the heights' squares nor the ray's length leave the float range.
TEST_F(BulletKitHeightFieldTest, RaysMeetFieldsOfAnyHeightWhereTheyAre)
{
    PhysicsHeightField* field = kit->CreateHeightField(Description());
    ASSERT_NE(field, nullptr);
    // The middle scale maps a raw height of 32766 to 1e20. At 1e30 the ramp is over 1e33 tall, and
    // squaring that overflows a float.
    for (const float heightScale : {kHeightScale, 1e20f / 32766.0f, 1e30f})
    {
        PhysicsShapeDesc shapeDesc = FieldShape(field);
        shapeDesc.heightScale = heightScale;
        // Placed at the world origin, so an expected point is just row, height and column times
        // their scales.
        PhysicsActor* terrain = Static(shapeDesc, Vector3f(0, 0, 0));
        ASSERT_NE(terrain, nullptr);
        const float top = 4000.0f * heightScale; // above the highest sample (3400)
        const auto height = [&](float row, float column) {
            // Interpolated returns a world height at the fixture's scale. Taking off the origin
            // and dividing by 0.01 gives the raw height, for example 600 at (3.75, 7.25), which is
            // then scaled anew.
            return (Interpolated(row, column) - kOrigin.y) / kHeightScale * heightScale;
        };
        struct Case
        {
            const char* name;
            Vector3f origin, direction;
            bool meets;
            Vector3f point; // in rows, raw heights and columns
        };
        const Case cases[] = {
            {"down below the diagonal", Vector3f(3.75f, 2.0f * top, 7.25f * kColumnScale), Vector3f(0, -1, 0), true,
             Vector3f(3.75f, height(3.75f, 7.25f) / heightScale, 7.25f)},
            {"down far out", Vector3f(30.4f, 2.0f * top, 29.1f * kColumnScale), Vector3f(0, -1, 0), true,
             Vector3f(30.4f, height(30.4f, 29.1f) / heightScale, 29.1f)},
            // Along the rows at a height the even columns reach half-way through row 15.
            {"along the rows", Vector3f(-1.0f, 1550.0f * heightScale, 8.0f * kColumnScale), Vector3f(1, 0, 0), true,
             Vector3f(15.5f, 1550.0f, 8.0f)},
            {"over the top", Vector3f(-1.0f, top, 8.0f * kColumnScale), Vector3f(1, 0, 0), false, Vector3f()},
        };
        for (const Case& c : cases)
        {
            PhysicsRay ray;
            ray.origin = c.origin;
            ray.direction = c.direction;
            PhysicsRaycastHit hit;
            // A downward ray starts at 2 * top, so a length of 4 * top carries it well below the
            // field. At the smallest scale that is 160 units, still enough for a ray along the
            // rows to cross the 32 unit field.
            const bool met = kit->RaycastClosestShape(scene, ray, kPhysicsQueryAll, hit, 0xFFFFFFFFu, 4.0f * top) != nullptr;
            ASSERT_EQ(met, c.meets) << heightScale << " " << c.name;
            if (!met)
                continue;
            EXPECT_NEAR(hit.point.x, c.point.x * kRowScale, 1e-3f) << heightScale << " " << c.name;
            // Compared in raw height units, because one absolute tolerance could not serve world
            // heights that range from tens to beyond 1e32.
            EXPECT_NEAR(hit.point.y / heightScale, c.point.y, 1e-2f) << heightScale << " " << c.name;
            EXPECT_NEAR(hit.point.z, c.point.z * kColumnScale, 1e-3f) << heightScale << " " << c.name;
            // The normal must face the ray's origin and keep unit length, even where the slope is
            // so steep that a plain float normalization would overflow.
            EXPECT_LT(Vector3f::Dot(hit.normal, c.direction), 0.0f) << heightScale << " " << c.name;
            EXPECT_NEAR(Vector3f::Magnitude(hit.normal), 1.0f, 1e-5f) << heightScale << " " << c.name;
        }
        // Left in the scene, this terrain could be the closest hit for the next scale's rays.
        kit->ReleaseActor(scene, terrain);
    }
    EXPECT_TRUE(output.messages.empty());
}
