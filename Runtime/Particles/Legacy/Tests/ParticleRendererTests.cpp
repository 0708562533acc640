/*
 * Checks how the legacy particle renderer turns particles into quads of four vertices and what
 * reaches the graphics device. Geometry, size limits and texture frames are tested by calling
 * FillQuads with hand-made particles and a hand-made camera. Drawing is tested by Render with a
 * current camera and a recording device, whose last vertex chunk is read back. Other tests follow
 * the link with the emitter on the same game object, which supplies particles and bounds and puts
 * the renderer in the update. The stored-record test reads whole, older and damaged data and then
 * wakes, updates and draws the result.
 */
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"
#include "Runtime/Particles/Legacy/Tests/LegacyParticlesTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr float kEps = 1e-4f;
constexpr std::uint32_t kOwnFields = TransferOptions::InMemoryCopy;

void ExpectNear(const Vector3f& a, const Vector3f& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, kEps) << what;
    EXPECT_NEAR(a.y, b.y, kEps) << what;
    EXPECT_NEAR(a.z, b.z, kEps) << what;
}

EmitterParticle Particle(const Vector3f& position, float size = 1.0f, float rotation = 0.0f,
                         const Vector3f& velocity = Vector3f(0.0f, 0.0f, 0.0f))
{
    EmitterParticle p{};
    p.position = position;
    p.velocity = velocity;
    p.size = size;
    p.rotation = rotation;
    // Energy equal to the start energy makes a newborn, which shows the first texture frame unless
    // a test changes it.
    p.energy = 1.0f;
    p.startEnergy = 1.0f;
    // Four different channel values, so that swapped channels would show in the vertices.
    p.color = ColorRGBA8(10, 20, 30, 40);
    return p;
}

// Identity particle-to-view matrix, no size clamp within reach.
LegacyParticleCamera WideCamera()
{
    LegacyParticleCamera camera;
    camera.particleToView.SetIdentity();
    camera.sizeConstant = 1e6f;
    return camera;
}

// Legacy renderers beside emitters, a camera at the origin looking along +z, and a recording
// device whose dynamic buffer keeps the last chunk.
class LegacyRendererTest : public ParticleEmitterTest
{
protected:
    void SetUp() override
    {
        Cameras::SupplyClassImplementations();
        ParticleEmitterTest::SetUp();
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The device is a member of the fixture, so the global pointer must be cleared before the
        // fixture goes away with it.
        SetGfxDevice(nullptr);
        ParticleEmitterTest::TearDown();
    }

    static ParticleRenderer* AddRenderer(Morvo::GameObject& gameObject)
    {
        return static_cast<ParticleRenderer*>(AddComponentUnchecked(gameObject, ClassID::ParticleRenderer, nullptr, nullptr));
    }
    // A silent emitter holding the particles, with a renderer.
    ParticleRenderer* MakeDrawn(const std::vector<EmitterParticle>& particles, EllipsoidParticleEmitter** out = nullptr)
    {
        EllipsoidParticleEmitter* emitter = MakeEmitter();
        emitter->SetEmit(false);
        // Particles go straight into the array, past the emitter's own emission. Nothing here
        // updates GetInfo(), so tests that need its bounds or largest size must see to them.
        for (const EmitterParticle& p : particles)
            emitter->GetParticles().push_back(p);
        if (out != nullptr)
            *out = emitter;
        return AddRenderer(*emitter->GetGameObject());
    }
    Camera* MakeCamera()
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject("camera");
        auto* camera = static_cast<Camera*>(AddComponentUnchecked(*gameObject, ClassID::Camera, nullptr, nullptr));
        // Render draws for the current camera, so creating one is not enough.
        CameraRegistry::Get().SetCurrentCamera(camera);
        return camera;
    }
    std::vector<ParticleRendererVertex> Fill(const ParticleRenderer& renderer, const std::vector<EmitterParticle>& particles,
                                             const LegacyParticleCamera& camera = WideCamera())
    {
        dynamic_array<EmitterParticle> array;
        for (const EmitterParticle& p : particles)
            array.push_back(p);
        // FillQuads gets a bare pointer and no length, so room for four vertices a particle must
        // be there before the call.
        std::vector<ParticleRendererVertex> out(particles.size() * 4);
        renderer.FillQuads(array, camera, out.data());
        return out;
    }
    std::vector<ParticleRendererVertex> Drawn()
    {
        // Holds the last chunk alone; an earlier draw has to be read before the next one replaces
        // it.
        const std::vector<UInt8>& bytes = device.GetRecordingDynamicVBO().lastVertices;
        std::vector<ParticleRendererVertex> out(bytes.size() / sizeof(ParticleRendererVertex));
        // Copied byte by byte because a byte buffer need not be aligned for the vertex type. An
        // empty chunk is skipped, since its data pointer may be null.
        if (!out.empty())
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(ParticleRendererVertex));
        return out;
    }

    RecordingGfxDevice device;
};

TEST_F(LegacyRendererTest, FrameTablesFollowTheTileCounts)
{
    ParticleRenderer* renderer = MakeDrawn({});
    EXPECT_TRUE(renderer->GetUVFrames().empty()) << "one tile: the whole texture";
    renderer->SetUVAnimationXTile(2);
    // Each setter rebuilds the table from both counts, so 2 x 2 is in place without a further
    // call.
    renderer->SetUVAnimationYTile(2);
    ASSERT_EQ(renderer->GetUVFrames().size(), 4u);
    // Left to right along the top row first.
    const Rectf expected[4] = {Rectf(0.0f, 0.5f, 0.5f, 0.5f), Rectf(0.5f, 0.5f, 0.5f, 0.5f), Rectf(0.0f, 0.0f, 0.5f, 0.5f),
                               Rectf(0.5f, 0.0f, 0.5f, 0.5f)};
    // Texture v runs upwards, so the top row, which comes first, begins at y = 0.5.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(renderer->GetUVFrames()[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(renderer->GetUVFrames()[i].y, expected[i].y) << i;
        EXPECT_FLOAT_EQ(renderer->GetUVFrames()[i].width, 0.5f);
    }
    renderer->SetUVAnimationXTile(0);
    EXPECT_EQ(renderer->GetUVAnimationXTile(), 1) << "0 or less stores 1";
    // 1 column x 2 rows: the table follows the stored count, not the 0 that was passed.
    EXPECT_EQ(renderer->GetUVFrames().size(), 2u);
    renderer->SetUVAnimationCycles(-3.0f);
    EXPECT_EQ(renderer->GetUVAnimationCycles(), 0.0f);

    // Three frames of a script's own, a number that the stored 1 x 2 grid could not give.
    const Rectf own[3] = {Rectf(0, 0, 1, 1), Rectf(0.1f, 0.2f, 0.3f, 0.4f), Rectf(1, 1, 1, 1)};
    renderer->SetUVTiles(own, 3);
    dynamic_array<Rectf> read;
    renderer->GetUVTiles(read);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1].width, 0.3f);
    EXPECT_EQ(renderer->GetUVAnimationXTile(), 1) << "the tile counts stay";
}

TEST_F(LegacyRendererTest, QuadCornersOfEveryMode)
{
    ParticleRenderer* renderer = MakeDrawn({});
    const Vector3f at(1.0f, 2.0f, -10.0f);
    struct Case
    {
        const char* name;
        // A plain int, so that values outside the known modes can be passed as well.
        int mode;
        Vector3f velocity;
        // For a billboard the order is top left, top right, bottom right, bottom left. The texture
        // corners checked below rely on it.
        Vector3f corners[4];
    };
    const Case cases[] = {
        {"billboard", 0, Vector3f(0, 0, 0), {Vector3f(0.5f, 2.5f, -10), Vector3f(1.5f, 2.5f, -10), Vector3f(1.5f, 1.5f, -10), Vector3f(0.5f, 1.5f, -10)}},
        {"sorted billboard", 2, Vector3f(0, 0, 0), {Vector3f(0.5f, 2.5f, -10), Vector3f(1.5f, 2.5f, -10), Vector3f(1.5f, 1.5f, -10), Vector3f(0.5f, 1.5f, -10)}},
        // Length 2 x size / speed ahead along x; the width across it.
        {"stretched ahead", 1, Vector3f(1, 0, 0), {Vector3f(1, 2.5f, -10), Vector3f(3, 2.5f, -10), Vector3f(3, 1.5f, -10), Vector3f(1, 1.5f, -10)}},
        // Behind: the side from the cross product of the position and the direction.
        {"stretched behind", 3, Vector3f(1, 0, 0), {Vector3f(1, 1.5f, -10), Vector3f(-1, 1.5f, -10), Vector3f(-1, 2.5f, -10), Vector3f(1, 2.5f, -10)}},
        {"stretched ahead at rest", 1, Vector3f(0, 0, 0), {Vector3f(1, 2.5f, -10), Vector3f(1, 2.5f, -10), Vector3f(1, 1.5f, -10), Vector3f(1, 1.5f, -10)}},
        {"stretched behind at rest", 3, Vector3f(0, 0, 0), {at, at, at, at}},
        // In the X-Z plane of the particle space.
        {"horizontal", 4, Vector3f(0, 0, 0), {Vector3f(0.5f, 2, -9.5f), Vector3f(1.5f, 2, -9.5f), Vector3f(1.5f, 2, -10.5f), Vector3f(0.5f, 2, -10.5f)}},
        {"mode 6", 6, Vector3f(0, 0, 0), {Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0)}},
        {"mode -1", -1, Vector3f(0, 0, 0), {Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        renderer->SetRenderMode(c.mode);
        const std::vector<ParticleRendererVertex> v = Fill(*renderer, {Particle(at, 1.0f, 0.0f, c.velocity)});
        for (int k = 0; k < 4; ++k)
        {
            ExpectNear(v[k].position, c.corners[k], "corner");
            // Normal and colour are expected in every mode, also where the four corners fall
            // together.
            EXPECT_EQ(v[k].normal, Vector3f(0, 0, 1));
            EXPECT_EQ(v[k].color, ColorRGBA8(10, 20, 30, 40));
        }
        // The top left vertex takes the texture's top left, and the bottom right one the opposite
        // corner.
        EXPECT_EQ(v[0].uv, Vector2f(0, 1));
        EXPECT_EQ(v[2].uv, Vector2f(1, 0));
    }

    // From the first turned particle on, billboards and planes use the turned formula, even for
    // later particles without a turn: a plane of rotation 0 then is the square's diamond of half
    // its area.
    renderer->SetRenderMode(ParticleRenderer::kHorizontal);
    const Vector3f origin(0.0f, 0.0f, -10.0f);
    // The turned particle stands between two equal ones, so any difference between the first and
    // the third comes from their place after it.
    const std::vector<ParticleRendererVertex> v =
        Fill(*renderer, {Particle(origin), Particle(origin, 1.0f, 0.1f), Particle(origin)});
    ExpectNear(v[0].position, Vector3f(-0.5f, 0.0f, -9.5f), "first: the full square");
    // Four vertices a particle, so index 8 is the third particle's first vertex. The diamond has
    // its corners on the axes, 0.5 from the centre: diagonals of 1 and 1 enclose an area of 0.5.
    ExpectNear(v[8].position, Vector3f(0.5f, 0.0f, -10.0f), "third: the diamond");
    ExpectNear(v[9].position, Vector3f(0.0f, 0.0f, -9.5f), "third: the diamond");
}

TEST_F(LegacyRendererTest, SizesClampByDepthOrByTheOrthographicWidth)
{
    ParticleRenderer* renderer = MakeDrawn({});
    LegacyParticleCamera camera = WideCamera();
    // Perspective: the limit grows with the distance in front of the camera.
    camera.sizeConstant = 0.0f;
    // The limit is constant + slope x view z, and z is negative in front of the camera: -0.1 x -5
    // = 0.5 and -0.1 x -20 = 2. Both are below the size of 4, so the limit decides each width.
    camera.sizeSlope = -0.1f;
    std::vector<ParticleRendererVertex> v =
        Fill(*renderer, {Particle(Vector3f(0, 0, -5), 4.0f), Particle(Vector3f(0, 0, -20), 4.0f)}, camera);
    EXPECT_NEAR(v[1].position.x - v[0].position.x, 0.5f, kEps) << "0.5 at depth 5";
    EXPECT_NEAR(v[5].position.x - v[4].position.x, 2.0f, kEps) << "2 at depth 20";
    // Orthographic: one limit at every depth; a limit of 0 collapses every quad.
    camera.sizeSlope = 0.0f;
    camera.sizeConstant = 1.0f;
    v = Fill(*renderer, {Particle(Vector3f(0, 0, -5), 4.0f), Particle(Vector3f(0, 0, -500), 4.0f)}, camera);
    EXPECT_NEAR(v[1].position.x - v[0].position.x, 1.0f, kEps);
    EXPECT_NEAR(v[5].position.x - v[4].position.x, 1.0f, kEps);
    camera.sizeConstant = 0.0f;
    v = Fill(*renderer, {Particle(Vector3f(0, 0, -5), 4.0f)}, camera);
    // Opposite corners in one place mean that the whole quad has shrunk to its centre.
    ExpectNear(v[0].position, v[2].position, "a point");
}

TEST_F(LegacyRendererTest, FramesAdvanceAsTheEnergyRunsOut)
{
    ParticleRenderer* renderer = MakeDrawn({});
    renderer->SetUVAnimationXTile(2);
    renderer->SetUVAnimationYTile(2);
    struct Case
    {
        // F below is cycles x 4 frames x the share of life gone, cut to a whole number and wrapped
        // to the table. Two cycles with a quarter of the life left give 2 x 4 x 0.75 = 6, and 6
        // mod 4 = 2.
        float cycles, energy, startEnergy;
        // -1 stands for a case where any frame will do, as long as it comes from the table.
        int frame;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f, 0},   // newborn
        {1.0f, 2.0f, 1.0f, 0},   // energy above its start
        {1.0f, 0.5f, 1.0f, 2},   // half way: frame 2 of 4
        {0.75f, 0.0f, 1.0f, 3},  // spent: F = 3, 3 mod 4
        {1.0f, 0.0f, 1.0f, 0},   // spent: F = 4, 4 mod 4
        {2.0f, 0.25f, 1.0f, 2},  // two cycles: 6 mod 4
        {0.0f, 0.0f, 1.0f, 0},   // no cycles
        {1.0f, nan, 1.0f, 0},    // damaged energy: the spent end, F mod 4
        {1e30f, 0.5f, 1.0f, -1}, // endless cycles: some frame of the table
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cycles << " " << c.energy);
        renderer->SetUVAnimationCycles(c.cycles);
        EmitterParticle p = Particle(Vector3f(0, 0, -10));
        p.energy = c.energy;
        p.startEnergy = c.startEnergy;
        const std::vector<ParticleRendererVertex> v = Fill(*renderer, {p});
        // 1e30 cycles give an F far beyond an int, so no exact frame is asked for. The left edge
        // must still be that of one of the two columns, 0 or 0.5.
        if (c.frame < 0)
        {
            EXPECT_TRUE(v[3].uv.x == 0.0f || v[3].uv.x == 0.5f);
            continue;
        }
        const Rectf& r = renderer->GetUVFrames()[c.frame];
        // Vertex 3 is the bottom left and takes the frame's origin; vertex 1, the top right, takes
        // the opposite corner.
        EXPECT_EQ(v[3].uv, Vector2f(r.x, r.y));
        EXPECT_EQ(v[1].uv, Vector2f(r.x + r.width, r.y + r.height));
    }
}

TEST_F(LegacyRendererTest, SortingPutsTheFarthestFirstAndKeepsEqualKeysInOrder)
{
    dynamic_array<EmitterParticle> particles;
    const float depths[] = {-3.0f, -7.0f, -3.0f, -9.0f, -1.0f};
    for (int i = 0; i < 5; ++i)
    {
        EmitterParticle p = Particle(Vector3f(0, 0, depths[i]));
        // The red channel carries the place before sorting, which tells the two particles at depth
        // -3 apart afterwards.
        p.color.r = static_cast<std::uint8_t>(i);
        particles.push_back(p);
    }
    Matrix4x4f identity;
    identity.SetIdentity();
    // Under an identity matrix the view depth is the particle's own z. The camera looks along
    // negative z, so the farthest particle has the smallest value and comes first.
    ParticleRenderer::SortBackToFront(particles, identity);
    const float sorted[] = {-9.0f, -7.0f, -3.0f, -3.0f, -1.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(particles[i].position.z, sorted[i]) << i;
    // The particles at -3 were added as numbers 0 and 2 and must stay in that order; otherwise
    // equal depths could change places from frame to frame and flicker.
    EXPECT_EQ(particles[2].color.r, 0) << "equal keys keep their order";
    EXPECT_EQ(particles[3].color.r, 2);

    // Damaged positions are sorted somewhere and never lost.
    particles[1].position.z = std::numeric_limits<float>::quiet_NaN();
    particles[4].position.z = -std::numeric_limits<float>::infinity();
    // NaN has no place in any order, so the places are not checked, just that sorting ends with
    // the same number of particles.
    ParticleRenderer::SortBackToFront(particles, identity);
    EXPECT_EQ(particles.size(), 5u);
}

TEST_F(LegacyRendererTest, DrawsOneViewSpaceChunkAndLeavesSortedParticlesForScripts)
{
    Camera* camera = MakeCamera();
    EllipsoidParticleEmitter* emitter = nullptr;
    // The near particle is added first, so the sorted mode has to swap the two.
    ParticleRenderer* renderer = MakeDrawn({Particle(Vector3f(0, 0, 5)), Particle(Vector3f(1, 0, 9))}, &emitter);
    renderer->SetRenderMode(ParticleRenderer::kSortedBillboard);
    // A generous limit, so that the particles are drawn at their full size of 1 and the corner
    // below lies half a unit from the centre.
    renderer->SetMaxParticleSize(10.0f);
    // What the camera's frame set: its view on the device.
    const Matrix4x4f view = camera->GetWorldToCameraMatrix();
    // The device answers with this pointer and not with a copy of the matrix, so the matrix must
    // stay alive as long as anything is rendered.
    device.SetAnswer<const float*>(kRecordingGetViewMatrixOrdinal, view.GetPtr());
    renderer->Render(0);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    ASSERT_EQ(vbo.drawCount, 1);
    EXPECT_EQ(vbo.lastKind, kPrimitiveQuads);
    // The channel mask and the stride describe the vertex to the device. If they and the struct
    // disagreed, it would read the wrong bytes.
    EXPECT_EQ(vbo.GetChannelMask(), ParticleRenderer::kChannelMask);
    EXPECT_EQ(vbo.GetVertexStride(), sizeof(ParticleRendererVertex));
    const std::vector<ParticleRendererVertex> v = Drawn();
    ASSERT_EQ(v.size(), 8u);
    // Farthest first, in view space.
    ExpectNear(v[0].position, Vector3f(0.5f, 0.5f, -9.0f), "the far particle's top left");
    // The sort works on the emitter's own array and not on a copy, so an index into it may mean
    // another particle after drawing.
    EXPECT_EQ(emitter->GetParticles()[0].position.z, 9.0f) << "the emitter keeps the new order";
    // The view-space vertices are drawn under an identity view, then the view comes back.
    EXPECT_EQ(device.CountCalls("SetViewMatrix"), 2);

    // Nothing without particles, without an emitter or without a camera.
    vbo.drawCount = 0;
    MakeDrawn({})->Render(0);
    EXPECT_EQ(vbo.drawCount, 0);
    Morvo::GameObject* bare = Morvo::CreateGameObject("bare");
    AddRenderer(*bare)->Render(0);
    EXPECT_EQ(vbo.drawCount, 0);
    // This renderer still has both particles and drew before, so the missing camera is the one
    // thing that can stop it now.
    DestroyObjectImmediate(camera->GetGameObject());
    renderer->Render(0);
    EXPECT_EQ(vbo.drawCount, 0);
}

TEST_F(LegacyRendererTest, EmittersKeepTheRendererDrawableAndBoundedByTheirParticles)
{
    EllipsoidParticleEmitter* emitter = nullptr;
    ParticleRenderer* renderer = MakeDrawn({}, &emitter);
    emitter->SetEmit(true);
    emitter->minEmission = emitter->maxEmission = 100.0f;
    // One fixed size, so the margin is known: half the diagonal of a square of side 2 is 2 x
    // 0.7071 = 1.414.
    emitter->minSize = emitter->maxSize = 2.0f;
    EXPECT_FALSE(renderer->GetVisible());
    // Taken out by hand first, so the check after the frame proves that the emitter put it back.
    renderer->SetInUpdateList(false);
    RunFrames(1, 0.1f);
    EXPECT_TRUE(renderer->IsInUpdateList()) << "the emitter's frame puts the renderer in the update";
    // Visibility changes in the renderer's own update, not in the emitter's frame. Being in the
    // list is what gets it there.
    UpdateAllRenderers();
    EXPECT_TRUE(renderer->GetVisible());
    // The particles' box grown by the largest size's half diagonal; the emitter is at the origin.
    emitter->GetGameObject()->QueryComponent<Transform>()->SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    // The particles stay where they were while the object moves by 5, so the world box is kept and
    // the local box shifts by -5.
    renderer->SetTransformAndBoundsDirty();
    const AABB& world = renderer->GetWorldBounds();
    const MinMaxBounds& particles = emitter->GetInfo().bounds;
    ExpectNear(world.GetMax(), particles.m_Max + Vector3f(1, 1, 1) * (2.0f * 0.70710677f), "world-space particles");
    ExpectNear(renderer->GetLocalAABB().m_Center, world.m_Center - Vector3f(5, 0, 0), "local box");

    // Stretched behind: the tails join the box.
    emitter->SetEmit(false);
    emitter->ClearParticles();
    emitter->GetInfo().bounds = MinMaxBounds(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    // Bounds and largest size are set to nothing by hand, so whatever extent the box shows next
    // must come from the particle's tail.
    emitter->GetInfo().maxParticleSize = 0.0f;
    // Pushed straight into the array, so the emitter's bounds stay a single point at the origin.
    emitter->GetParticles().push_back(Particle(Vector3f(0, 0, 0), 1.0f, 0.0f, Vector3f(0, 0, 2)));
    renderer->SetRenderMode(ParticleRenderer::kStretchedBehind);
    // Changed particles or modes are followed by marking the box dirty before it is read again,
    // here and below.
    renderer->SetBoundsDirty();
    // The length scale 2 x size 1 / speed 2 = 1, and 1 x the velocity of 2 puts the tail 2 behind.
    ExpectNear(renderer->GetWorldBounds().GetMin(), Vector3f(0, 0, -2), "tail 2 x 1 / 2 x 2 behind");
    // Stretched ahead: the box stays the particles' own.
    renderer->SetRenderMode(ParticleRenderer::kStretchedAhead);
    renderer->SetBoundsDirty();
    ExpectNear(renderer->GetWorldBounds().GetMin(), Vector3f(0, 0, 0), "no tails ahead");
    ExpectNear(renderer->GetWorldBounds().GetMax(), Vector3f(0, 0, 0), "no tails ahead");

    // Without particles the renderer stops drawing; without an emitter it leaves the update.
    emitter->ClearParticles();
    renderer->UpdateRenderer();
    EXPECT_FALSE(renderer->GetVisible());
    // Destroys the component and not its game object, so the renderer lives on without an emitter.
    DestroyObjectImmediate(emitter);
    // Put back by hand, so that leaving the list is clearly the work of the update that follows.
    renderer->SetInUpdateList(true);
    renderer->UpdateRenderer();
    EXPECT_FALSE(renderer->IsInUpdateList());
    renderer->SetBoundsDirty();
    // Without an emitter the box must still be a valid one of no size, not the one left from
    // before.
    EXPECT_EQ(renderer->GetWorldBounds().m_Extent, Vector3f(0, 0, 0));
}

TEST_F(LegacyRendererTest, StoredRenderersReadOlderFrameCountsAndSurviveDamage)
{
    // Render needs a current camera to draw at all; without one, the damaged settings below would
    // never reach the vertex code.
    MakeCamera();
    ParticleRenderer* source = MakeDrawn({Particle(Vector3f(0, 0, 5)), Particle(Vector3f(1, 1, 6), 2.0f, 0.5f, Vector3f(1, 0, 0))});
    source->SetRenderMode(ParticleRenderer::kStretchedBehind);
    source->SetUVAnimationXTile(3);
    source->SetUVAnimationYTile(2);
    source->SetUVAnimationCycles(2.0f);
    // A NaN is put into the record itself, so the read has to turn it into a number.
    source->SetMaxParticleSize(std::numeric_limits<float>::quiet_NaN());
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, kOwnFields);
    TypeTree tree;
    GenerateTypeTree(*source, tree, kOwnFields);
    for (bool safeReader : {false, true})
    {
        ParticleRenderer* read = MakeDrawn({Particle(Vector3f(0, 0, 5))});
        if (safeReader)
            EXPECT_FALSE(SafeReadObject(*read, bytes, tree, kOwnFields).failed);
        else
            ReadObjectFromMemory(*read, bytes, kOwnFields);
        // The frame table is built here from the tile counts that were read: 3 x 2 = 6.
        read->AwakeAfterLoad(0);
        EXPECT_EQ(read->GetRenderMode(), ParticleRenderer::kStretchedBehind);
        EXPECT_EQ(read->GetUVFrames().size(), 6u) << "rebuilt after loading";
        EXPECT_EQ(read->GetUVAnimationCycles(), 2.0f);
        EXPECT_EQ(read->GetMaxParticleSize(), 0.0f) << "NaN reads as 0";
    }

    // An older file keeps a frame count where the grid is now: it becomes the column count.
    TypeTree older = tree;
    // The version in the tree tells the reader that the record is an older one and needs
    // converting.
    older.m_Version = 1;
    for (TypeTree& child : older.m_Children)
        if (std::strcmp(child.m_Name.c_str(), "UV Animation") == 0)
        {
            // Turns the nested group into a plain four-byte int without children. Type, size and
            // children must change together, or the reader would walk the bytes wrongly.
            child.m_Type = "int";
            child.m_Name = "m_AnimatedTextureCount";
            child.m_Children.clear();
            child.m_ByteSize = 4;
            child.m_MetaFlag = 0;
        }
    ByteArray olderBytes = bytes;
    // The group is the last thing in the record: two tile counts and the cycles, 3 x 4 = 12 bytes.
    // They are cut off and the single count is put in their place.
    olderBytes.resize(bytes.size() - 12);
    const std::int32_t count = 5;
    const std::uint8_t* countBytes = reinterpret_cast<const std::uint8_t*>(&count);
    // Appended in the machine's own byte order, as the rest of the in-memory record is.
    for (int i = 0; i < 4; ++i)
        olderBytes.push_back(countBytes[i]);
    ParticleRenderer* old = MakeDrawn({});
    EXPECT_FALSE(SafeReadObject(*old, olderBytes, older, kOwnFields).failed);
    EXPECT_EQ(old->GetUVAnimationXTile(), 5);
    // An old strip of 5 frames has one row, so the table keeps the same 5 frames.
    EXPECT_EQ(old->GetUVAnimationYTile(), 1);

    // Flipped bytes and cut-off data: whatever is read bounds, updates and draws without faults,
    // and tile counts of any size allocate no table beyond the limit.
    LogCapture log;
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (std::uint8_t mask : {std::uint8_t(0xA5u), std::uint8_t(0x7Fu), std::uint8_t(0xFFu)})
        {
            ByteArray damaged = bytes;
            damaged[at] ^= mask;
            for (bool safeReader : {false, true})
            {
                EllipsoidParticleEmitter* emitter = nullptr;
                ParticleRenderer* read =
                    MakeDrawn({Particle(Vector3f(0, 0, 5)), Particle(Vector3f(1, 1, 6), 2.0f, 0.5f, Vector3f(1, 0, 0))}, &emitter);
                if (safeReader)
                    SafeReadObject(*read, damaged, tree, kOwnFields);
                else
                    ReadObjectFromMemory(*read, damaged, kOwnFields);
                // Builds the table from whatever tile counts came out of the damaged bytes, so the
                // limit has to be kept here.
                read->AwakeAfterLoad(0);
                EXPECT_LE(read->GetUVFrames().size(), std::size_t(ParticleRenderer::kMaxUVFrames));
                // Results are not compared from here on: updating, bounding and drawing must
                // simply come to an end with any mode, size or cycle count.
                read->UpdateRenderer();
                read->GetWorldBounds();
                read->Render(0);
                DestroyObjectImmediate(read->GetGameObject());
            }
        }
    // Lengths in steps of 3 also cut through the middle of four-byte values, and 0 leaves no data
    // at all.
    for (std::size_t length = 0; length < bytes.size(); length += 3)
    {
        ByteArray cut = bytes;
        cut.resize(length);
        ParticleRenderer* read = MakeDrawn({Particle(Vector3f(0, 0, 5))});
        SafeReadObject(*read, cut, tree, kOwnFields);
        // Wakes the renderer even after a read that ran out of data, so that drawing starts from a
        // table matching the counts it ended up with.
        read->AwakeAfterLoad(0);
        read->Render(0);
        DestroyObjectImmediate(read->GetGameObject());
    }
}
} // namespace
