/*
 * Checks camera-facing ribbons, from the vertex builder up to the line and trail renderers that
 * draw with them. The builder tests call it directly on hand-made points. The fixture tests make
 * real game objects, render through a recording device and read the vertices back from its dynamic
 * buffer. Trails take their time from a clock the tests move by hand, so points age only when
 * g_Now changes between UpdateRenderer calls. The storage tests write an object to memory, read it
 * back with a plain reader and one guided by a type tree, and damage the bytes to show that the
 * result can still be drawn.
 */
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/LineRenderer.h"
#include "Runtime/Particles/LineStripBuilder.h"
#include "Runtime/Particles/LineStripDrawing.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/TrailRenderer.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr float kEps = 1e-4f;
// Writing, type tree generation and both readers must be given the same options, or the tree would
// not describe the bytes.
constexpr std::uint32_t kOwnFields = TransferOptions::InMemoryCopy;

// A failure is reported at the lines in here, not at the caller, so the label has to tell which
// check it was.
void ExpectNear(const Vector3f& a, const Vector3f& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, kEps) << what;
    EXPECT_NEAR(a.y, b.y, kEps) << what;
    EXPECT_NEAR(a.z, b.z, kEps) << what;
}

// Runs the builder on a copy of the parameters, so the caller's base can be used again and never
// keeps a pointer into out. The builder writes two vertices per point: point i fills slots 2i
// (minus side) and 2i + 1 (plus side), so the buffer must hold twice the number of points. Any
// bounds set in base are replaced, by null when none are passed.
std::vector<LineStripVertex> Build(const LineParameters& base, const std::vector<Vector3f>& points,
                                   MinMaxBounds* bounds = nullptr)
{
    std::vector<LineStripVertex> out(points.size() * 2);
    LineParameters p = base;
    p.output = out.data();
    p.bounds = bounds;
    BuildLineStrip(p, points.data(), points.size());
    return out;
}

// Cases of the ribbon's side offsets in camera space: a line across the view, one seen end-on, and
// two points at one place.
TEST(LineStripBuilderTest, SideOffsetsWidthsAndUVsAlongTheLine)
{
    LineParameters p;
    p.startWidth = 1.0f;
    p.endWidth = 3.0f;
    MinMaxBounds bounds;
    const std::vector<LineStripVertex> v =
        Build(p, {Vector3f(0, 0, -10), Vector3f(1, 0, -10), Vector3f(2, 0, -10)}, &bounds);
    // Half widths 0.5, 1.0 and 1.5; the side is up on the screen for a line along x; the last
    // point keeps the direction of the segment before it.
    const float half[3] = {0.5f, 1.0f, 1.5f};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        ExpectNear(v[i * 2].position, Vector3f(float(i), -half[i], -10.0f), "minus side");
        ExpectNear(v[i * 2 + 1].position, Vector3f(float(i), half[i], -10.0f), "plus side");
        // u runs from 0 to 1 by point index, here 0, 0.5 and 1, and is the same on both sides; v
        // tells the sides apart.
        EXPECT_EQ(v[i * 2].uv.x, 0.5f * float(i));
        EXPECT_EQ(v[i * 2 + 1].uv.x, 0.5f * float(i));
        EXPECT_EQ(v[i * 2].uv.y, 1.0f);
        EXPECT_EQ(v[i * 2 + 1].uv.y, 0.0f);
    }
    // The bounds take in the points alone. Their y stays 0 although the vertices reach 1.5 up and
    // down, so a caller that needs the ribbon's full box has to add the half width itself.
    EXPECT_EQ(bounds.m_Min, Vector3f(0, 0, -10));
    EXPECT_EQ(bounds.m_Max, Vector3f(2, 0, -10));

    // Seen end-on (along the view direction), or two points at one place: no width.
    for (const std::vector<Vector3f>& points :
         {std::vector<Vector3f>{Vector3f(0, 0, -5), Vector3f(0, 0, -10)},
          std::vector<Vector3f>{Vector3f(1, 2, -5), Vector3f(1, 2, -5)}})
    {
        const std::vector<LineStripVertex> flat = Build(p, points);
        // With no usable side direction the offset is zero, so both vertices of a point fall
        // together and the ribbon has no area there, rather than holding NaN from a division by
        // zero length.
        for (int i = 0; i < 2; ++i)
            ExpectNear(flat[i * 2].position, flat[i * 2 + 1].position, "collapsed");
        ExpectNear(flat[0].position, points[0], "at the point");
    }

    // The world-to-camera matrix moves the points before the offsets are taken.
    LineParameters moved = p;
    moved.worldToCamera.SetTranslate(Vector3f(0.0f, 0.0f, -10.0f));
    // The start point moves from the origin to z = -10, and half the start width of 1 puts its
    // plus side at y = 0.5. An offset taken before the move would see a point at the eye itself.
    const std::vector<LineStripVertex> w = Build(moved, {Vector3f(0, 0, 0), Vector3f(1, 0, 0)});
    ExpectNear(w[1].position, Vector3f(0.0f, 0.5f, -10.0f), "camera space");
}

TEST(LineStripBuilderTest, ColoursBlendEndsOrStepThroughTheTable)
{
    LineParameters p;
    p.startColor = ColorRGBA8(0, 0, 0, 0);
    p.endColor = ColorRGBA8(255, 255, 255, 255);
    const std::vector<Vector3f> three = {Vector3f(0, 0, -1), Vector3f(1, 0, -1), Vector3f(2, 0, -1)};
    std::vector<LineStripVertex> v = Build(p, three);
    EXPECT_EQ(v[0].color, ColorRGBA8(0, 0, 0, 0));
    // Halfway between 0 and 255 is 127.5, which becomes 128 here; the table below cuts fractions
    // off instead.
    EXPECT_EQ(v[2].color, ColorRGBA8(128, 128, 128, 128)) << "0.5 rounds up";
    EXPECT_EQ(v[3].color, v[2].color) << "both vertices of a point";
    EXPECT_EQ(v[4].color, ColorRGBA8(255, 255, 255, 255));

    // The table: t = 0 is colour 0; t = 0.5 is 255/256 of the way from colour 1 to 2; t = 1 is
    // 255/256 of the way from colour 3 to 4.
    const ColorRGBA8 table[5] = {ColorRGBA8(1, 2, 3, 4), ColorRGBA8(0, 0, 0, 0), ColorRGBA8(255, 200, 100, 50),
                                 ColorRGBA8(10, 250, 30, 200), ColorRGBA8(250, 10, 200, 30)};
    // Once a table is set it replaces the start and end colours. The parameters hold only a
    // pointer, so the array has to outlive the Build calls.
    p.gradient = table;
    v = Build(p, three);
    EXPECT_EQ(v[0].color, table[0]);
    // Red is 255 × 255 / 256 = 254.004, green 199.2, blue 99.6 and alpha 49.8, each cut to a whole
    // number. A middle point therefore never quite reaches colour 2.
    EXPECT_EQ(v[2].color, ColorRGBA8(254, 199, 99, 49));
    // Falling channels are cut the same way: green goes from 250 toward 10 by 240 × 255 / 256 =
    // 239.06, leaving 10.94, so 10. Red rises from 10 to 249.06.
    EXPECT_EQ(v[4].color, ColorRGBA8(249, 10, 199, 30));

    // Devices that take vertex colours the other way round get red and blue exchanged.
    ScopedGraphicsCaps caps;
    caps.caps.needsBGRAVertexColors = true;
    v = Build(p, three);
    // Colour 0 is (1, 2, 3, 4): only red and blue change places, green and alpha stay.
    EXPECT_EQ(v[0].color, ColorRGBA8(3, 2, 1, 4));
}

TEST(LineStripBuilderTest, HelpersNormaliseInTwoDimensions)
{
    // A zero vector stays zero instead of being divided by its length; (3, 4) has length 5 and
    // gives (0.6, 0.8).
    EXPECT_EQ(Normalize2D(Vector2f(0.0f, 0.0f)).x, 0.0f);
    EXPECT_NEAR(Normalize2D(Vector2f(3.0f, 4.0f)).y, 0.8f, kEps);
    // cross((0, 0, -1), (1, 0, 0)) = (0, -1, 0): the side of a line along x.
    const Vector2f o = StripSideOffset(Vector3f(0, 0, -1), Vector3f(1, 0, 0), 2.0f);
    EXPECT_NEAR(o.x, 0.0f, kEps);
    EXPECT_NEAR(o.y, -2.0f, kEps);
    // A direction along the line of sight has a zero cross product, so the offset is exactly zero.
    const Vector2f none = StripSideOffset(Vector3f(0, 0, -1), Vector3f(0, 0, 1), 2.0f);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);

    LinePointScratch small;
    // 166 points are the most that fit without the heap and 167 the fewest that need it. The
    // drawing test further down uses 167 for the same reason, so both have to move if the limit
    // does.
    ASSERT_NE(small.Acquire(166), nullptr);
    EXPECT_FALSE(small.IsOnHeap());
    LinePointScratch large;
    ASSERT_NE(large.Acquire(167), nullptr);
    EXPECT_TRUE(large.IsOnHeap());
}

// The clock trails read in these tests. Being a global, it can be used by the time source lambda
// without a capture.
float g_Now = 0.0f;

// Line and trail renderers on game objects, a camera at the origin looking along +z, and a
// recording device whose dynamic buffer keeps the last chunk.
class LineRendererTest : public ::testing::Test
{
protected:
    // The clock goes back to 0 because tests leave it changed. The class implementations are
    // supplied before the object runtime starts, and the recording device goes in last, once the
    // runtime is up.
    void SetUp() override
    {
        g_Now = 0.0f;
        TrailRenderer::SetTimeSource([] { return g_Now; });
        SceneObjects::SupplyClassImplementations();
        Cameras::SupplyClassImplementations();
        Meshes::SupplyClassImplementations();
        Lighting::SupplyClassImplementations();
        Particles::SupplyClassImplementations();
        InitializeObjectRuntime();
        InitializeManagerContextClassIDs();
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        SetGfxDevice(&device);
    }
    // The device is a member of the fixture, so the global pointer to it is cleared before the
    // fixture goes away. The objects are destroyed while the time source is still set.
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        SceneObjects::DestroyObjectsAndStopRuntime();
        TrailRenderer::SetTimeSource(nullptr);
    }

    // Also makes the camera the current one, which rendering depends on: without a current camera
    // a line draws nothing. The camera stays at the origin unless the test moves it.
    Camera* MakeCamera()
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject("camera");
        auto* camera = static_cast<Camera*>(AddComponentUnchecked(*gameObject, ClassID::Camera, nullptr, nullptr));
        CameraRegistry::Get().SetCurrentCamera(camera);
        return camera;
    }
    // T::kClassID chooses the class that is made, so the static_cast matches it. The object
    // belongs to the object runtime: it lives until a test destroys its game object or TearDown
    // destroys what is left.
    template <typename T>
    static T* Make(const char* name = "line")
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject(name);
        return static_cast<T*>(AddComponentUnchecked(*gameObject, T::kClassID, nullptr, nullptr));
    }
    static Transform* TransformOf(Component* component)
    {
        return component->GetGameObject()->QueryComponent<Transform>();
    }
    // Copies the recorded bytes into vertices, since the byte buffer need not be aligned for them.
    // The buffer still holds the previous chunk after a Render that drew nothing, so tests for no
    // drawing look at drawCount instead. An empty buffer skips memcpy, as its pointer may be null.
    std::vector<LineStripVertex> Drawn()
    {
        const std::vector<UInt8>& bytes = device.GetRecordingDynamicVBO().lastVertices;
        std::vector<LineStripVertex> out(bytes.size() / sizeof(LineStripVertex));
        if (!out.empty())
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(LineStripVertex));
        return out;
    }
    // The argument text the recording device gives SetWorldMatrix for m.
    static std::string WorldMatrixArguments(const Matrix4x4f& m)
    {
        // A second device formats the matrix, so the fixture's own call list gets no extra entry
        // and both texts are made by the same code.
        RecordingGfxDevice other;
        other.SetWorldMatrix(m.GetPtr());
        return other.Calls().back().arguments;
    }

    RecordingGfxDevice device;
};

TEST_F(LineRendererTest, ResetPointsAndVertexCountsDecideDrawability)
{
    LineRenderer* line = Make<LineRenderer>();
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->GetPositions().size(), 2u);
    EXPECT_EQ(line->GetPositions()[1], Vector3f(0, 0, 1));
    EXPECT_EQ(line->GetParameters().startColor, ColorRGBA8(255, 255, 255, 255));
    EXPECT_EQ(line->GetParameters().startWidth, 1.0f);
    EXPECT_TRUE(line->GetUseWorldSpace());
    EXPECT_TRUE(line->GetVisible());

    LogCapture log;
    // The count decides visibility: below two points there is no segment to draw.
    line->SetVertexCount(1);
    EXPECT_FALSE(line->GetVisible()) << "one point draws nothing";
    line->SetVertexCount(3);
    EXPECT_TRUE(line->GetVisible());
    EXPECT_EQ(line->GetPositions()[2], Vector3f(0, 0, 0)) << "new points at the origin";
    // A negative count is logged and then treated as 0, so the points are dropped rather than
    // kept.
    line->SetVertexCount(-1);
    EXPECT_TRUE(log.Contains("LineRenderer.SetVertexCount: Vertex count can't be set to negative value!"));
    EXPECT_TRUE(line->GetPositions().empty());
    EXPECT_FALSE(line->GetVisible());

    line->SetVertexCount(3);
    // The first value is one past the limit; the second is so large that two vertices per point
    // would no longer fit an int. Unlike a negative count, both leave the three points as they
    // are.
    for (int tooMany : {static_cast<int>(kMaxLineStripPoints) + 1, std::numeric_limits<int>::max()})
    {
        line->SetVertexCount(tooMany);
        EXPECT_EQ(line->GetPositions().size(), 3u) << tooMany << " points are refused, the line stays";
    }
    EXPECT_EQ(log.CountContaining("LineRenderer.SetVertexCount: Vertex count is larger than a line can draw!"), 2);

    line->SetVertexCount(2);
    // Asking for the box brings it up to date, so the dirty flag checked below can only come from
    // the refused SetPosition.
    line->GetWorldBounds();
    line->SetPosition(2, Vector3f(5, 5, 5));
    EXPECT_TRUE(log.Contains("LineRenderer.SetPosition index out of bounds!"));
    EXPECT_TRUE(line->IsBoundsDirty()) << "dirtied even when the index is refused";
    // Not the (0, 0, 1) of a reset line: the points were dropped by the negative count, and new
    // ones start at the origin.
    EXPECT_EQ(line->GetPositions()[1], Vector3f(0, 0, 0));
    line->SetPosition(-1, Vector3f(5, 5, 5));
    EXPECT_EQ(log.CountContaining("LineRenderer.SetPosition index out of bounds!"), 2);

    line->SetColors(ColorRGBA(2.0f, 0.5f, -1.0f, 1.0f), ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f));
    // Channels are clamped to 0 to 1 before scaling: 2 gives 255 and -1 gives 0, while 0.5 gives
    // 127.5, rounded to 128.
    EXPECT_EQ(line->GetParameters().startColor, ColorRGBA8(255, 128, 0, 255));
}

TEST_F(LineRendererTest, DrawsACameraSpaceStripUnderTheCameraToWorldMatrix)
{
    Camera* camera = MakeCamera();
    // Moving the camera off the origin makes world and camera space differ, so vertices left in
    // world space would fail the checks.
    TransformOf(camera)->SetPosition(Vector3f(1.0f, 2.0f, 0.0f));
    LineRenderer* line = Make<LineRenderer>();
    line->SetVertexCount(3);
    line->SetPosition(0, Vector3f(1, 2, 10));
    line->SetPosition(1, Vector3f(2, 2, 10));
    line->SetPosition(2, Vector3f(3, 2, 10));
    line->Render(0);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    ASSERT_EQ(vbo.drawCount, 1);
    EXPECT_EQ(vbo.lastKind, kDrawTriangleStrip);
    EXPECT_EQ(vbo.GetChannelMask(), kLineStripChannelMask);
    EXPECT_EQ(vbo.GetVertexStride(), sizeof(LineStripVertex));
    const std::vector<LineStripVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Camera space: the camera at (1, 2, 0) looks along +z, so the first point is 10 ahead.
    ExpectNear(v[0].position, Vector3f(0.0f, -0.5f, -10.0f), "first point, minus side");
    // The last point is 2 to the right of the camera and 10 ahead, which is z = -10 in camera
    // space; half the default width of 1 puts the plus side at y = 0.5.
    ExpectNear(v[5].position, Vector3f(2.0f, 0.5f, -10.0f), "last point, plus side");
    const std::vector<RecordedGfxCall> calls = device.Calls();
    bool sawWorld = false;
    for (const RecordedGfxCall& call : calls)
        if (std::string(call.name) == "SetWorldMatrix")
        {
            // The vertices are already in camera space, so the world matrix has to carry them back
            // to the world for the unchanged view to place them rightly.
            sawWorld = true;
            EXPECT_EQ(call.arguments, WorldMatrixArguments(camera->GetCameraToWorldMatrix()));
        }
    EXPECT_TRUE(sawWorld);
    EXPECT_EQ(device.CountCalls("SetViewMatrix"), 0) << "the camera's view stays";

    // A long line takes its points from the heap and is drawn whole.
    line->SetVertexCount(167);
    line->Render(0);
    // Two vertices for each of the 167 points; a shorter result would mean the line was cut at the
    // scratch buffer's own size.
    EXPECT_EQ(Drawn().size(), 334u);

    // Nothing without a camera, or with one point.
    vbo.drawCount = 0;
    line->SetVertexCount(1);
    line->Render(0);
    EXPECT_EQ(vbo.drawCount, 0);
    // Two points make the line drawable again, so the missing camera is the only thing left that
    // can stop the draw.
    line->SetVertexCount(2);
    DestroyObjectImmediate(camera->GetGameObject());
    line->Render(0);
    EXPECT_EQ(vbo.drawCount, 0);
}

TEST_F(LineRendererTest, LocalPointsFollowTheTransformChainWorldPointsOnlyTheirBounds)
{
    MakeCamera();
    LineRenderer* line = Make<LineRenderer>();
    // The parent only lends its transform; its line renderer is never drawn.
    Transform* parent = TransformOf(Make<LineRenderer>("parent"));
    Transform* transform = TransformOf(line);
    transform->SetParent(parent);
    parent->SetPosition(Vector3f(0.0f, 0.0f, 10.0f));
    transform->SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    transform->SetLocalRotation(Quaternionf(0.0f, 0.0f, 0.70710677f, 0.70710677f)); // a quarter about z
    line->SetVertexCount(2);
    line->SetPosition(0, Vector3f(0, 0, 0));
    line->SetPosition(1, Vector3f(1, 0, 0));

    line->SetUseWorldSpace(false);
    line->Render(0);
    std::vector<LineStripVertex> v = Drawn();
    // Both vertices of a point lie equally far from it, so their midpoint gives the point back
    // whatever the width and side direction are.
    ASSERT_EQ(v.size(), 4u);
    // The second point: one unit along x, scaled by 2 and turned onto +y, 10 ahead.
    ExpectNear((v[2].position + v[3].position) * 0.5f, Vector3f(0.0f, 2.0f, -10.0f), "local point through the chain");
    const AABB& world = line->GetWorldBounds();
    ExpectNear(world.GetMax(), Vector3f(0.0f, 2.0f, 10.0f), "world box through the transform");

    line->SetUseWorldSpace(true);
    line->Render(0);
    v = Drawn();
    // The same point now skips scale, turn and parent: it stays (1, 0, 0), and with the camera at
    // the origin its depth is 0.
    ExpectNear((v[2].position + v[3].position) * 0.5f, Vector3f(1.0f, 0.0f, 0.0f), "world point as given");
    const AABB& same = line->GetWorldBounds();
    ExpectNear(same.GetMax(), Vector3f(1.0f, 0.0f, 0.0f), "world box is the points");
    // The local box is the world box in the transform's space: moved back, turned back a quarter
    // and halved.
    ExpectNear(line->GetLocalAABB().m_Center, Vector3f(0.0f, -0.25f, -5.0f), "local box centre");
    // The world box has centre (0.5, 0, 0) and extent (0.5, 0, 0). Taking off the parent's 10
    // gives (0.5, 0, -10), the quarter turn back gives (0, -0.5, -10) and halving gives (0, -0.25,
    // -5). The extent turns from x to y and halves to 0.25.
    ExpectNear(line->GetLocalAABB().m_Extent, Vector3f(0.0f, 0.25f, 0.0f), "local box extent");
}

TEST_F(LineRendererTest, StoredLinesSurviveNaNsRenamesAndDamage)
{
    MakeCamera();
    LineRenderer* source = Make<LineRenderer>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two finite points surround a NaN and an infinity, so both the box and the drawing have to
    // cope with bad points in the middle of a line.
    source->SetVertexCount(4);
    source->SetPosition(0, Vector3f(1, 2, 3));
    source->SetPosition(1, Vector3f(nan, 0, 0));
    source->SetPosition(2, Vector3f(std::numeric_limits<float>::infinity(), 0, 0));
    source->SetPosition(3, Vector3f(-1, 0, 5));
    source->SetWidth(0.5f, 2.0f);
    source->SetUseWorldSpace(false);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, kOwnFields);
    TypeTree tree;
    GenerateTypeTree(*source, tree, kOwnFields);

    for (bool safeReader : {false, true})
    {
        LineRenderer* read = Make<LineRenderer>();
        if (safeReader)
            EXPECT_FALSE(SafeReadObject(*read, bytes, tree, kOwnFields).failed);
        else
            ReadObjectFromMemory(*read, bytes, kOwnFields);
        // Loading ends with this call, so it comes after the read and before anything is asked of
        // the renderer.
        read->AwakeAfterLoad(0);
        ASSERT_EQ(read->GetPositions().size(), 4u);
        EXPECT_EQ(read->GetParameters().endWidth, 2.0f);
        EXPECT_FALSE(read->GetUseWorldSpace());
        // The points that are not finite are left out of the box.
        const AABB& box = read->GetWorldBounds();
        // Only (1, 2, 3) and (-1, 0, 5) count. The line is in local space, but its transform was
        // never moved, so the world box has the same numbers.
        ExpectNear(box.GetMin(), Vector3f(-1, 0, 3), "finite points only");
        ExpectNear(box.GetMax(), Vector3f(1, 2, 5), "finite points only");
        read->Render(0);
    }

    // A file that calls the switch by its former name.
    TypeTree renamed = tree;
    for (TypeTree& child : renamed.m_Children)
        if (std::strcmp(child.m_Name.c_str(), "m_UseWorldSpace") == 0)
            child.m_Name = "m_WorldSpace";
    LineRenderer* old = Make<LineRenderer>();
    // A new line starts with the switch on, so finding it off after the read proves that the
    // stored value arrived.
    ASSERT_TRUE(old->GetUseWorldSpace());
    SafeReadObject(*old, bytes, renamed, kOwnFields);
    EXPECT_FALSE(old->GetUseWorldSpace());

    // Flipped bytes and cut-off data: whatever is read stays drawable without faults.
    LogCapture log;
    // Each byte is damaged in turn with three masks: 0xA5 flips half its bits, 0x7F all but the
    // top one and 0xFF all of them. The read's result is not checked, as some damage still gives a
    // valid object; box and draw just have to finish.
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (std::uint8_t mask : {std::uint8_t(0xA5u), std::uint8_t(0x7Fu), std::uint8_t(0xFFu)})
        {
            ByteArray damaged = bytes;
            damaged[at] ^= mask;
            for (bool safeReader : {false, true})
            {
                LineRenderer* read = Make<LineRenderer>();
                if (safeReader)
                    SafeReadObject(*read, damaged, tree, kOwnFields);
                else
                    ReadObjectFromMemory(*read, damaged, kOwnFields);
                read->AwakeAfterLoad(0);
                read->GetWorldBounds();
                read->Render(0);
                // Destroyed in each round, or the objects of thousands of rounds would pile up
                // until TearDown.
                DestroyObjectImmediate(read->GetGameObject());
            }
        }
    // Starts with no data at all and stays below the full size, so each round lacks at least the
    // last byte.
    for (std::size_t length = 0; length < bytes.size(); length += 3)
    {
        ByteArray cut = bytes;
        cut.resize(length);
        LineRenderer* read = Make<LineRenderer>();
        SafeReadObject(*read, cut, tree, kOwnFields);
        read->AwakeAfterLoad(0);
        read->GetWorldBounds();
        read->Render(0);
        DestroyObjectImmediate(read->GetGameObject());
    }
}

// --- Trails ---

TEST_F(LineRendererTest, TrailsRecordMovesBeyondTheMinimumDistanceAndAgeOut)
{
    TrailRenderer* trail = Make<TrailRenderer>("trail");
    Transform* transform = TransformOf(trail);
    // A time of 1 and a distance of 0.5 set the limits that the steps below cross one at a time.
    trail->SetTime(1.0f);
    trail->SetMinVertexDistance(0.5f);
    trail->UpdateRenderer();
    ASSERT_EQ(trail->GetPoints().size(), 1u) << "the first update records where the object is";
    trail->UpdateRenderer();
    EXPECT_EQ(trail->GetPoints().size(), 1u) << "an object that does not move records nothing more";

    g_Now = 0.25f;
    // 0.4 from the recorded point at the origin is too little. The distance is measured from the
    // last recorded point, so small moves add up: the next position, 1.0 away, is recorded.
    transform->SetPosition(Vector3f(0.4f, 0.0f, 0.0f));
    trail->UpdateRenderer();
    EXPECT_EQ(trail->GetPoints().size(), 1u) << "within the minimum distance";
    g_Now = 0.5f;
    transform->SetPosition(Vector3f(1.0f, 0.0f, 0.0f));
    trail->UpdateRenderer();
    ASSERT_EQ(trail->GetPoints().size(), 2u);
    EXPECT_EQ(trail->GetPoints().front(), Vector3f(1, 0, 0)) << "newest first";
    EXPECT_EQ(trail->GetPointTimes().front(), 0.5f);
    EXPECT_TRUE(trail->IsArmed());
    EXPECT_TRUE(trail->IsInUpdateList()) << "the trail stays in the renderer update";

    // The first point, recorded at 0, lives while now <= 0 + time.
    g_Now = 1.0f;
    trail->UpdateRenderer();
    EXPECT_EQ(trail->GetPoints().size(), 2u) << "exactly at its end it stays";
    // Just past 0 + 1 the first point goes, while the second, recorded at 0.5, could stay until
    // 1.5.
    g_Now = 1.0001f;
    trail->UpdateRenderer();
    ASSERT_EQ(trail->GetPoints().size(), 1u);
    EXPECT_EQ(trail->GetPoints().front(), Vector3f(1, 0, 0)) << "the oldest goes first";

    // Bounds only grow in the frame update: boxes of half the larger width round each new point.
    trail->SetStartWidth(2.0f);
    transform->SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
    trail->UpdateRenderer();
    // A start width of 2 puts a box of half size 1 round (3, 0, 0), so the maximum is (4, 1, 1).
    // The minimum still comes from the first point at the origin with half the earlier width of 1,
    // although that point has gone.
    EXPECT_EQ(trail->GetTrailBounds().m_Max, Vector3f(4.0f, 1.0f, 1.0f));
    EXPECT_EQ(trail->GetTrailBounds().m_Min.x, -0.5f) << "still holds where the trail was";

    // With no minimum distance, a turn that leaves the object where it was records nothing.
    trail->SetMinVertexDistance(0.0f);
    // The clock stands still from here on, so no point can age out and the count changes only when
    // one is recorded.
    const std::size_t before = trail->GetPoints().size();
    transform->SetRotation(Quaternionf(0.0f, 0.70710677f, 0.0f, 0.70710677f));
    trail->UpdateRenderer();
    EXPECT_EQ(trail->GetPoints().size(), before);
    transform->SetPosition(Vector3f(3.0f, 0.0f, 1e-3f));
    trail->UpdateRenderer();
    EXPECT_EQ(trail->GetPoints().size(), before + 1);
}

TEST_F(LineRendererTest, TrailsDrawFromTheObjectToTheTailAndTightenTheirBounds)
{
    MakeCamera();
    TrailRenderer* trail = Make<TrailRenderer>("trail");
    Transform* transform = TransformOf(trail);
    trail->SetStartWidth(1.0f);
    trail->SetEndWidth(3.0f);
    // g_Now stays 0, so the three points are kept however many updates run.
    for (int i = 0; i < 3; ++i)
    {
        transform->SetPosition(Vector3f(float(i), 0.0f, 10.0f));
        trail->UpdateRenderer();
    }
    ASSERT_EQ(trail->GetPoints().size(), 3u);
    // The object moved on since the last record: the ribbon starts where it is now.
    transform->SetPosition(Vector3f(2.0f, 0.05f, 10.0f));
    // There is no UpdateRenderer after the last move, so the new position can reach the ribbon
    // only through Render itself.
    trail->Render(0);
    const std::vector<LineStripVertex> v = Drawn();
    // Three pairs for three recorded points: the object's present position does not add a fourth.
    ASSERT_EQ(v.size(), 6u);
    ExpectNear((v[0].position + v[1].position) * 0.5f, Vector3f(2.0f, 0.05f, -10.0f), "starts at the object");
    ExpectNear((v[4].position + v[5].position) * 0.5f, Vector3f(0.0f, 0.0f, -10.0f), "ends at the oldest point");
    EXPECT_NEAR(Vector3f::Magnitude(v[5].position - v[4].position), 3.0f, 1e-3f) << "end width at the tail";
    EXPECT_EQ(v[0].uv.x, 0.0f);
    EXPECT_EQ(v[0].color, ColorRGBA8(255, 255, 255, 255)) << "colour 0 at the object";
    EXPECT_EQ(v[4].color, ColorRGBA8(255, 255, 255, 0)) << "255/256 of the way to colour 4 at the tail";

    // The draw made the bounds exact: the drawn points grown by half the larger width.
    ExpectNear(trail->GetTrailBounds().m_Min, Vector3f(-1.5f, -1.5f, 8.5f), "exact minimum");
    ExpectNear(trail->GetTrailBounds().m_Max, Vector3f(3.5f, 1.55f, 11.5f), "exact maximum");
    const AABB& world = trail->GetWorldBounds();
    ExpectNear(world.GetMax(), Vector3f(3.5f, 1.55f, 11.5f), "world box from the trail");
    // The transform is neither turned nor scaled, so going to local space only takes off its
    // position.
    ExpectNear(trail->GetLocalAABB().m_Center, world.m_Center - transform->GetPosition(), "local box");

    // A still object draws nothing with one point.
    TrailRenderer* still = Make<TrailRenderer>("still");
    still->UpdateRenderer();
    // The first trail has already raised the count, so it is cleared to show this draw alone.
    device.GetRecordingDynamicVBO().drawCount = 0;
    still->Render(0);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 0);
}

TEST_F(LineRendererTest, AutodestructFiresOnlyAfterTheTrailHadTwoPoints)
{
    // SetUp makes no delayed call manager, and this test needs one: autodestruct puts the object's
    // end off until that manager is updated.
    SetManagerInContext(kDelayedCallManagerSlot,
                        ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault));
    TrailRenderer* never = Make<TrailRenderer>("never");
    never->SetAutodestruct(true);
    never->SetTime(0.5f);
    // The IDs are kept because the component pointers must not be used once the objects are
    // destroyed; looking an ID up then gives null.
    const std::int32_t neverID = never->GetGameObject()->GetInstanceID();
    TrailRenderer* trail = Make<TrailRenderer>("trail");
    trail->SetAutodestruct(true);
    trail->SetTime(0.5f);
    const std::int32_t trailID = trail->GetGameObject()->GetInstanceID();
    // One trail moves a unit each round and gets points at 0, 0.1 and 0.2; the other stands still
    // and keeps a single point.
    for (int i = 0; i < 3; ++i)
    {
        g_Now = 0.1f * float(i);
        TransformOf(trail)->SetPosition(Vector3f(float(i), 0.0f, 0.0f));
        trail->UpdateRenderer();
        never->UpdateRenderer();
    }
    EXPECT_TRUE(trail->IsArmed());
    EXPECT_FALSE(never->IsArmed());
    // With a time of 0.5 the points end at 0.5, 0.6 and 0.7, so at 0.65 one is left. Falling below
    // two points after having had them is what sets off the destruction.
    g_Now = 0.65f;
    trail->UpdateRenderer();
    never->UpdateRenderer();
    ASSERT_EQ(trail->GetPoints().size(), 1u);
    // The object is destroyed in here, so trail must not be used after this call.
    GetDelayedCallManager()->Update(kRunDynamicFrameRate);
    EXPECT_EQ(FindObjectByInstanceID(trailID), nullptr) << "ran out after having two points";
    EXPECT_NE(FindObjectByInstanceID(neverID), nullptr) << "never had two points";
}

TEST_F(LineRendererTest, ScriptTrailTimesThatAreNoNumberLetPointsGoAsStoredOnesDo)
{
    // An infinite time would keep points for ever, and NaN makes comparisons with the clock come
    // out false, so both are turned into 0.
    for (float time : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(time);
        TrailRenderer* trail = Make<TrailRenderer>("trail");
        trail->SetTime(time);
        EXPECT_EQ(trail->GetTime(), 0.0f);
        for (int frame = 0; frame < 20; ++frame)
        {
            // With a time of 0 a point ends as soon as the clock passes the moment it was
            // recorded, so each one-second step drops the point before.
            g_Now = float(frame);
            TransformOf(trail)->SetPosition(Vector3f(float(frame), 0.0f, 0.0f));
            trail->UpdateRenderer();
        }
        EXPECT_EQ(trail->GetPoints().size(), 1u) << "a trail of no time keeps only the newest point";
    }
}

TEST_F(LineRendererTest, StoredTrailsReadTheirColoursAndSurviveDamage)
{
    MakeCamera();
    TrailRenderer* source = Make<TrailRenderer>("trail");
    source->SetTime(2.0f);
    // Neither value gives a usable ribbon; after the round trip below both widths must read as 0.
    source->SetStartWidth(std::numeric_limits<float>::quiet_NaN());
    source->SetEndWidth(std::numeric_limits<float>::infinity());
    source->GetColors().colors[2] = ColorRGBA8(1, 2, 3, 4);
    source->SetAutodestruct(true);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, kOwnFields);
    TypeTree tree;
    GenerateTypeTree(*source, tree, kOwnFields);
    const TypeTree* colors = FindTypeTreeChildByPath(tree, "m_Colors");
    ASSERT_NE(colors, nullptr);
    // Checked with ASSERT, because the next line takes the last child and an empty list has none.
    ASSERT_EQ(colors->m_Children.size(), 5u);
    EXPECT_STREQ(colors->m_Children.back().m_Name.c_str(), "m_Color[4]");
    EXPECT_STREQ(colors->m_Type.c_str(), "Gradient");

    for (bool safeReader : {false, true})
    {
        TrailRenderer* read = Make<TrailRenderer>("read");
        if (safeReader)
            EXPECT_FALSE(SafeReadObject(*read, bytes, tree, kOwnFields).failed);
        else
            ReadObjectFromMemory(*read, bytes, kOwnFields);
        // Time, colour and autodestruct come back unchanged beside the two widths, so correcting
        // those does not disturb the other fields.
        EXPECT_EQ(read->GetTime(), 2.0f);
        EXPECT_EQ(read->GetColors().colors[2], ColorRGBA8(1, 2, 3, 4));
        EXPECT_TRUE(read->GetAutodestruct());
        // Widths no ribbon can have read as 0.
        EXPECT_EQ(read->GetStartWidth(), 0.0f);
        EXPECT_EQ(read->GetEndWidth(), 0.0f);
    }

    LogCapture log;
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (std::uint8_t mask : {std::uint8_t(0xA5u), std::uint8_t(0x7Fu), std::uint8_t(0xFFu)})
        {
            ByteArray damaged = bytes;
            damaged[at] ^= mask;
            for (bool safeReader : {false, true})
            {
                TrailRenderer* read = Make<TrailRenderer>("read");
                if (safeReader)
                    SafeReadObject(*read, damaged, tree, kOwnFields);
                else
                    ReadObjectFromMemory(*read, damaged, kOwnFields);
                // Three updates at different places give the trail a chance to hold enough points
                // for a ribbon, so that Render has something to build from the damaged widths,
                // time and colours.
                for (int frame = 0; frame < 3; ++frame)
                {
                    TransformOf(read)->SetPosition(Vector3f(float(frame), 0.0f, 5.0f));
                    read->UpdateRenderer();
                }
                read->Render(0);
                // The midpoint of minus and plus infinity is NaN, so a box with endless limits
                // needs care when its centre is taken. A NaN there would also make later
                // comparisons with the box come out false.
                const AABB& box = read->GetWorldBounds();
                // Huge widths may make the box endless, never undefined.
                for (int k = 0; k < 3; ++k)
                    EXPECT_FALSE(std::isnan(box.m_Center[k]) || std::isnan(box.m_Extent[k])) << at;
                DestroyObjectImmediate(read->GetGameObject());
            }
        }
}
} // namespace
