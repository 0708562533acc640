/*
 * Tests the particle renderer from single quad corners up to batched draws, culling and stored
 * settings. The geometry tests fill a particle storage by hand, take the parameters from a
 * renderer and let FillQuads write into a plain vector. The draw tests put a recording device and
 * a test camera in place, so that Render leaves its last chunk in a buffer that is read back as
 * vertices. The culling and update tests install a small scene and step playing systems. Device,
 * camera source, scene, job scheduler and the colour order flag are global state, so whatever sets
 * one must put it back before its own objects go away.
 */
#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Particles/Tests/ModuleTestParticles.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr float kEps = 1e-4f;
constexpr float kPi = 3.14159265f;

// A wide perspective camera: nothing within 100 units is clamped.
ParticleCameraInfo WideCamera()
{
    // The viewport is 1e6 wide at the far plane, so at depth 10 it is 1e6 x 10 / 100 = 1e5 wide.
    // Test sizes of a few units stay far below any share of that.
    ParticleCameraInfo camera;
    camera.farClip = 100.0f;
    camera.viewportWidthAtFar = 1e6f;
    return camera;
}

// The axis must have unit length, or the quaternion is no pure rotation. The halved angle is the
// usual quaternion form: half a turn about y gives roughly (0, 1, 0, 0).
Quaternionf AxisAngle(const Vector3f& axis, float radians)
{
    const float h = std::sin(radians * 0.5f);
    return Quaternionf(axis.x * h, axis.y * h, axis.z * h, std::cos(radians * 0.5f));
}

// Four consecutive vertices belong to one particle, in storage order. The pointer from Quad holds
// only while the vector is not resized.
struct Drawn
{
    std::vector<ParticleQuadVertex> vertices;
    const ParticleQuadVertex* Quad(std::size_t i) const { return &vertices[i * 4]; }
};

// The particles' draw data as the storage holds it (colours and sizes), sheet frames when given.
ParticleDrawData DrawDataOf(const ParticleSystemParticles& p, const std::vector<float>& sheetFrames = {})
{
    ParticleDrawData data;
    data.colors.resize(p.array_size(), ColorRGBA8(0, 0, 0, 0));
    data.sizes.resize(p.array_size(), 0.0f);
    for (std::size_t i = 0; i < p.array_size(); ++i)
    {
        // Copied as they are, without PrepareRenderData, so the device's colour order plays no
        // part in the geometry tests.
        data.colors[i] = p.color[i];
        data.sizes[i] = p.size[i];
    }
    for (float f : sheetFrames)
        data.sheetFrames.push_back(f);
    // Without frames the sheet list stays empty, which goes with passing sheet = false to Params.
    return data;
}

Drawn Fill(const ParticleRenderParams& params, const ParticleSystemParticles& p, const ParticleDrawData& data)
{
    Drawn drawn;
    // FillQuads writes through a bare pointer, so the space has to exist beforehand. Particles
    // without area take their four vertices as well, which keeps Quad(i) in step with particle i.
    drawn.vertices.resize(p.array_size() * 4);
    ParticleSystemRenderer::FillQuads(params, p, data, 0, p.array_size(), drawn.vertices.data());
    return drawn;
}

// A NaN component fails here because its difference is not within the tolerance, so the checks
// marked "no NaN" need no test of their own.
void ExpectNear(const Vector3f& a, const Vector3f& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, kEps) << what;
    EXPECT_NEAR(a.y, b.y, kEps) << what;
    EXPECT_NEAR(a.z, b.z, kEps) << what;
}

// Base of the tests that need no device. It hands out renderers together with the systems that own
// their particles, and turns a renderer's settings into fill parameters.
class ParticleRendererTest : public ParticleSystemTest
{
protected:
    // The renderer the system brought when it was added.
    static ParticleSystemRenderer* AddRenderer(ParticleSystem* system)
    {
        // Nothing is added here, whatever the name says: it looks up the renderer that came with
        // the system, so repeated calls return the same one.
        return system->GetGameObject()->QueryComponent<ParticleSystemRenderer>();
    }
    // A new system is made on each call, so settings changed on one renderer do not reach the next
    // one.
    ParticleSystemRenderer* MakeRenderer(int mode)
    {
        ParticleSystemRenderer* renderer = AddRenderer(MakeSystem());
        renderer->GetSettings().renderMode = mode;
        return renderer;
    }
    // The emitter matrix is the identity, so particle positions count as world positions and the
    // view alone moves them.
    static ParticleRenderParams Params(ParticleSystemRenderer* renderer, const Matrix4x4f& view,
                                       const ParticleCameraInfo& camera = WideCamera(), int tilesX = 1,
                                       int tilesY = 1, bool sheet = false)
    {
        Matrix4x4f identity;
        identity.SetIdentity();
        return renderer->MakeRenderParams(view, identity, camera, tilesX, tilesY, sheet);
    }
    static Matrix4x4f Identity()
    {
        Matrix4x4f m;
        m.SetIdentity();
        return m;
    }
};
} // namespace

TEST_F(ParticleRendererTest, BillboardsFaceTheCameraTurnedByTheirRotation)
{
    ParticleSystemRenderer* renderer = MakeRenderer(ParticleSystemRenderer::kBillboard);
    ParticleSystemParticles p;
    FillTestParticles(p, 2);
    p.position[0] = p.position[1] = Vector3f(1.0f, 2.0f, -10.0f);
    // The corners lie half the size from the centre: x runs from 1 - 1 = 0 to 2 and y from 2 - 1 =
    // 1 to 3.
    p.size[0] = p.size[1] = 2.0f;
    p.rotation[1] = kPi / 2.0f;
    p.color[1] = ColorRGBA8(10, 20, 30, 40);
    const Drawn d = Fill(Params(renderer, Identity()), p, DrawDataOf(p));

    // Unturned: top left, top right, bottom right, bottom left, the whole sheet.
    const Vector3f corners[4] = {Vector3f(0, 3, -10), Vector3f(2, 3, -10), Vector3f(2, 1, -10), Vector3f(0, 1, -10)};
    // v grows upwards, so the top corners have v = 1.
    const Vector2f uvs[4] = {Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0), Vector2f(0, 0)};
    for (int k = 0; k < 4; ++k)
    {
        ExpectNear(d.Quad(0)[k].position, corners[k], "unturned");
        EXPECT_EQ(d.Quad(0)[k].uv.x, uvs[k].x);
        EXPECT_EQ(d.Quad(0)[k].uv.y, uvs[k].y);
        // The third tangent component is the blend weight between two sheet frames; the first two
        // hold the uv of the next frame.
        EXPECT_EQ(d.Quad(0)[k].tangent[2], 0.0f) << "no blend without sheet frames";
        // A quarter turn moves each corner one place on.
        ExpectNear(d.Quad(1)[k].position, corners[(k + 1) % 4], "turned");
        EXPECT_EQ(d.Quad(1)[k].color, ColorRGBA8(10, 20, 30, 40));
    }
}

// A stretched quad has its head at the particle and its tail behind it against the motion. Corners
// 0 and 3 are the head, 1 and 2 the tail, and the width runs across.
TEST_F(ParticleRendererTest, StretchedQuadsRunBackAlongTheVelocity)
{
    ParticleSystemRenderer* renderer = MakeRenderer(ParticleSystemRenderer::kStretched);
    renderer->GetSettings().lengthScale = 2.0f;
    renderer->GetSettings().velocityScale = 0.5f;
    ParticleSystemParticles p;
    FillTestParticles(p, 3);
    for (std::size_t i = 0; i < 3; ++i)
        p.position[i] = Vector3f(0.0f, 0.0f, -10.0f);
    p.velocity[0] = Vector3f(2.0f, 0.0f, 0.0f);
    // The animated part of the velocity counts too.
    p.velocity[1] = Vector3f(1.0f, 0.0f, 0.0f);
    // 1 + 1 gives the speed of 2 that particle 0 has, so the loop below can expect the same quad
    // for both.
    p.animatedVelocity[1] = Vector3f(1.0f, 0.0f, 0.0f);
    // At rest: no area.
    p.velocity[2] = Vector3f(0.0f, 0.001f, 0.0f);
    const Drawn d = Fill(Params(renderer, Identity()), p, DrawDataOf(p));

    for (std::size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const ParticleQuadVertex* q = d.Quad(i);
        // Length: size 1 x length scale 2 + speed 2 x velocity scale 0.5; width: the size.
        ExpectNear(q[0].position, Vector3f(0.0f, -0.5f, -10.0f), "head");
        ExpectNear(q[1].position, Vector3f(-3.0f, -0.5f, -10.0f), "tail");
        ExpectNear(q[2].position, Vector3f(-3.0f, 0.5f, -10.0f), "tail");
        ExpectNear(q[3].position, Vector3f(0.0f, 0.5f, -10.0f), "head");
    }
    // A speed of 0.001 counts as rest. If its direction were used, the length scale alone would
    // still give a quad 2 long. Head and tail must coincide instead.
    const ParticleQuadVertex* rest = d.Quad(2);
    ExpectNear(rest[0].position, rest[1].position, "zero length");
    ExpectNear(rest[2].position, rest[3].position, "zero length");
}

// Horizontal and vertical quads are laid out in world space and then moved into the view. The test
// takes the corners back to the world, where the planes are easy to state.
TEST_F(ParticleRendererTest, HorizontalAndVerticalQuadsKeepTheirWorldPlanes)
{
    // A camera 5 up, looking down 30 degrees and turned 40 degrees about y.
    Quaternionf look;
    // The tilt is applied first and the turn about y second, so the camera tilts about its own x
    // axis. The other order would roll the horizon.
    QuaternionMultiply(look, AxisAngle(Vector3f(0, 1, 0), 40.0f * kPi / 180.0f),
                       AxisAngle(Vector3f(1, 0, 0), -30.0f * kPi / 180.0f));
    Matrix4x4f view;
    // The view matrix is the inverse of the camera's placement; inverting it again below gives the
    // way from view space back to the world.
    view.SetInverseTR(Vector3f(0.0f, 5.0f, 0.0f), look);
    Matrix4x4f viewInverse;
    ASSERT_TRUE(InvertAffineMatrix(view, viewInverse));
    const Vector3f centre(1.0f, 0.5f, -8.0f);

    for (int mode : {ParticleSystemRenderer::kHorizontal, ParticleSystemRenderer::kVertical})
        for (float rotation : {0.0f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " rotation " << rotation);
            ParticleSystemRenderer* renderer = MakeRenderer(mode);
            ParticleSystemParticles p;
            FillTestParticles(p, 1);
            p.position[0] = centre;
            // Here the size is the diagonal, not the side as with billboards: size 2 puts each
            // corner 1 from the centre and makes the sides about 1.41 long.
            p.size[0] = 2.0f;
            p.rotation[0] = rotation;
            const Drawn d = Fill(Params(renderer, view), p, DrawDataOf(p));
            Vector3f world[4];
            for (int k = 0; k < 4; ++k)
            {
                world[k] = viewInverse.TransformPoint(d.Quad(0)[k].position);
                // Half the diagonal is half the size.
                EXPECT_NEAR(Vector3f::Magnitude(world[k] - centre), 1.0f, kEps);
            }
            // The cross product of the two diagonals is perpendicular to the quad. Its sign
            // depends on the winding, and its length is left unnormalised until it is compared.
            const Vector3f normal = Vector3f::Cross(world[0] - world[2], world[1] - world[3]);
            if (mode == ParticleSystemRenderer::kHorizontal)
            {
                // Flat on the world's XZ plane at the particle's height.
                for (const Vector3f& w : world)
                    EXPECT_NEAR(w.y, centre.y, kEps);
            }
            else
            {
                // Upright, and facing the camera's horizontal view direction.
                EXPECT_NEAR(normal.y, 0.0f, kEps);
                const Vector3f forward = Quaternionf::RotateVector(look, Vector3f(0.0f, 0.0f, 1.0f));
                const Vector3f flat = Vector3f::Normalize(Vector3f(forward.x, 0.0f, forward.z));
                // The absolute value accepts both windings, so it does not matter here whether the
                // view looks along +z or -z.
                EXPECT_NEAR(std::fabs(Vector3f::Dot(Vector3f::Normalize(normal), flat)), 1.0f, kEps);
            }
        }
}

// Runs the same four sizes, one too big and three damaged, through billboards and stretched quads,
// which apply the limit to different sides.
TEST_F(ParticleRendererTest, SizesAreClampedToTheViewportShareAndBadSizesDrawNothing)
{
    // The viewport is as wide at the far plane as the plane is distant, so its width equals the
    // depth and the limits are easy to read off.
    ParticleCameraInfo camera;
    camera.farClip = 100.0f;
    camera.viewportWidthAtFar = 100.0f;
    ParticleSystemParticles p;
    FillTestParticles(p, 4);
    for (std::size_t i = 0; i < 4; ++i)
    {
        p.position[i] = Vector3f(0.0f, 0.0f, -10.0f);
        // Billboards ignore the velocity. Stretched quads need one above the rest threshold, or
        // they would have no area for that reason alone.
        p.velocity[i] = Vector3f(1.0f, 0.0f, 0.0f);
    }
    // At depth 10 the viewport is 10 wide: half of it is 5.
    p.size[0] = 8.0f;
    // NaN and negative sizes must collapse onto the particle. Infinity is a size that is merely
    // too big, so a billboard clamps it to the limit like any other.
    p.size[1] = std::numeric_limits<float>::quiet_NaN();
    p.size[2] = -3.0f;
    p.size[3] = std::numeric_limits<float>::infinity();

    ParticleSystemRenderer* billboard = MakeRenderer(ParticleSystemRenderer::kBillboard);
    const Drawn b = Fill(Params(billboard, Identity(), camera), p, DrawDataOf(p));
    EXPECT_NEAR(b.Quad(0)[1].position.x - b.Quad(0)[0].position.x, 5.0f, kEps);
    EXPECT_NEAR(b.Quad(3)[1].position.x - b.Quad(3)[0].position.x, 5.0f, kEps) << "infinity clamps too";
    for (std::size_t i : {1, 2})
        for (int k = 0; k < 4; ++k)
            ExpectNear(b.Quad(i)[k].position, Vector3f(0.0f, 0.0f, -10.0f), "no area, no NaN");

    // Stretched: only the width shrinks; the length stays size x length scale.
    ParticleSystemRenderer* stretched = MakeRenderer(ParticleSystemRenderer::kStretched);
    const Drawn s = Fill(Params(stretched, Identity(), camera), p, DrawDataOf(p));
    // 16 is twice the unclamped size of 8. A length taken from the clamped width of 5 would come
    // out as 10.
    EXPECT_NEAR(s.Quad(0)[0].position.x - s.Quad(0)[1].position.x, 16.0f, kEps);
    EXPECT_NEAR(s.Quad(0)[3].position.y - s.Quad(0)[0].position.y, 5.0f, kEps);
    for (std::size_t i : {1, 2})
        for (int k = 0; k < 4; ++k)
            ExpectNear(s.Quad(i)[k].position, Vector3f(0.0f, 0.0f, -10.0f), "no area, no NaN");
    // An endless length has no tail: the quad stays at the particle.
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(std::isfinite(s.Quad(3)[k].position.x) && std::isfinite(s.Quad(3)[k].position.y));

    // Orthographic: the same limit at every depth.
    camera.orthographic = true;
    p.position[0] = Vector3f(0.0f, 0.0f, -90.0f);
    const Drawn o = Fill(Params(billboard, Identity(), camera), p, DrawDataOf(p));
    EXPECT_NEAR(o.Quad(0)[1].position.x - o.Quad(0)[0].position.x, 8.0f, kEps);
}

TEST_F(ParticleRendererTest, SheetFramesPickTheirTileAndTheNext)
{
    ParticleSystemRenderer* renderer = MakeRenderer(ParticleSystemRenderer::kBillboard);
    ParticleSystemParticles p;
    FillTestParticles(p, 5);
    // v counts from the bottom while rows count from the top: row 2 of 4 starts at 1 - 3 x 0.25 =
    // 0.25. Frame 7.0 ends on tile 15, whose successor lies one row below the sheet, but with
    // weight 0.
    struct Case
    {
        float frame;
        Vector2f lowLeft;
        Vector2f nextLowLeft;
        float blend;
    } cases[] = {
        // Frame 8 of 4 x 4: column 0, row 2; the next is frame 9.
        {0.5f, Vector2f(0.0f, 0.25f), Vector2f(0.25f, 0.25f), 0.0f},
        {8.5f / 16.0f, Vector2f(0.0f, 0.25f), Vector2f(0.25f, 0.25f), 0.5f},
        {0.0f, Vector2f(0.0f, 0.75f), Vector2f(0.25f, 0.75f), 0.0f},
        // Damaged frames keep to the sheet's ends.
        {std::numeric_limits<float>::quiet_NaN(), Vector2f(0.0f, 0.75f), Vector2f(0.25f, 0.75f), 0.0f},
        {7.0f, Vector2f(0.75f, 0.0f), Vector2f(0.0f, -0.25f), 0.0f},
    };
    std::vector<float> frames;
    for (const Case& c : cases)
        frames.push_back(c.frame);
    // The tile counts, the sheet flag and the frame list belong together; the list must have one
    // frame per particle.
    const Drawn d = Fill(Params(renderer, Identity(), WideCamera(), 4, 4, true), p, DrawDataOf(p, frames));
    for (std::size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(cases[i].frame);
        const ParticleQuadVertex* q = d.Quad(i);
        // Corner 3 is the bottom left, corner 1 the top right.
        EXPECT_NEAR(q[3].uv.x, cases[i].lowLeft.x, kEps);
        EXPECT_NEAR(q[3].uv.y, cases[i].lowLeft.y, kEps);
        EXPECT_NEAR(q[1].uv.x, cases[i].lowLeft.x + 0.25f, kEps);
        EXPECT_NEAR(q[1].uv.y, cases[i].lowLeft.y + 0.25f, kEps);
        EXPECT_NEAR(q[3].tangent[0], cases[i].nextLowLeft.x, kEps);
        EXPECT_NEAR(q[3].tangent[1], cases[i].nextLowLeft.y, kEps);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(q[k].tangent[2], cases[i].blend, kEps);
    }
}

// Normal direction 1 gives all corners the flat normal of the quad, 0 lets each corner's normal
// point outward from the centre. The results are in world space although the positions are in view
// space.
TEST_F(ParticleRendererTest, NormalsBetweenFlatAndCorners)
{
    ParticleSystemParticles p;
    FillTestParticles(p, 1);
    p.position[0] = Vector3f(0.0f, 0.0f, -5.0f);
    // A camera turned half a turn about y: the normal that faces it is world -z.
    Matrix4x4f view;
    view.SetInverseTR(Vector3f(0.0f, 0.0f, 0.0f), AxisAngle(Vector3f(0, 1, 0), kPi));
    // The same camera tilted down 30 degrees: a horizontal quad still points its flat normal up.
    Matrix4x4f tilted;
    tilted.SetInverseTR(Vector3f(0.0f, 0.0f, 0.0f), AxisAngle(Vector3f(1, 0, 0), -30.0f * kPi / 180.0f));
    // Under the half turn the view's left is the world's +x. The top left corner's outward normal,
    // (-0.707, 0.707, 0) in the view, therefore reads (0.707, 0.707, 0) in the world.
    struct Case
    {
        int mode;
        float normalDirection;
        const Matrix4x4f* view;
        Vector3f corner0;
    } cases[] = {
        {ParticleSystemRenderer::kBillboard, 1.0f, &view, Vector3f(0.0f, 0.0f, -1.0f)},
        {ParticleSystemRenderer::kBillboard, 0.0f, &view, Vector3f(0.70710677f, 0.70710677f, 0.0f)},
        {ParticleSystemRenderer::kHorizontal, 1.0f, &view, Vector3f(0.0f, 1.0f, 0.0f)},
        {ParticleSystemRenderer::kHorizontal, 1.0f, &tilted, Vector3f(0.0f, 1.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " direction " << c.normalDirection);
        ParticleSystemRenderer* renderer = MakeRenderer(c.mode);
        renderer->GetSettings().normalDirection = c.normalDirection;
        const Drawn d = Fill(Params(renderer, *c.view), p, DrawDataOf(p));
        ExpectNear(d.Quad(0)[0].normal, c.corner0, "corner 0");
        // The exact comparison is fine because the values are the literals from the table above.
        if (c.normalDirection == 1.0f)
        {
            for (int k = 1; k < 4; ++k)
                ExpectNear(d.Quad(0)[k].normal, c.corner0, "flat");
        }
        else
        {
            ExpectNear(d.Quad(0)[2].normal, -c.corner0, "opposite corner");
        }
    }
}

// Sorting moves the particles themselves, not an index list, so the draw data prepared from the
// old order has to be moved along with them.
TEST_F(ParticleRendererTest, SortingReordersTheStorageAndItsDrawData)
{
    const float depths[] = {-3.0f, -9.0f, -1.0f, -5.0f, -7.0f};
    const float ages[] = {0.5f, 0.1f, 0.9f, 0.3f, 0.7f};
    struct Case
    {
        int mode;
        std::vector<float> expectedDepths;
    } cases[] = {
        // Farthest first.
        {ParticleSystemRenderer::kByDepth, {-9.0f, -7.0f, -5.0f, -3.0f, -1.0f}},
        // Youngest first: ages 0.1, 0.3, 0.5, 0.7, 0.9.
        {ParticleSystemRenderer::kYoungestFirst, {-9.0f, -5.0f, -3.0f, -7.0f, -1.0f}},
        {ParticleSystemRenderer::kOldestFirst, {-1.0f, -7.0f, -3.0f, -5.0f, -9.0f}},
        {ParticleSystemRenderer::kUnsorted, {-3.0f, -9.0f, -1.0f, -5.0f, -7.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        ParticleSystemParticles p;
        FillTestParticles(p, 5);
        for (std::size_t i = 0; i < 5; ++i)
        {
            p.position[i] = Vector3f(0.0f, 0.0f, depths[i]);
            // The lifetime counts down from the start lifetime. Age 0.1 therefore means that nine
            // tenths are left, and the youngest particle is the one at depth -9.
            p.lifetime[i] = p.startLifetime[i] * (1.0f - ages[i]);
            // The colour and size tell which particle is which.
            p.color[i] = ColorRGBA8(static_cast<std::uint8_t>(-depths[i]), 0, 0, 255);
            p.size[i] = -depths[i];
        }
        // Taken before the sort, so its sizes and colours are in the old order until SortParticles
        // rearranges them.
        ParticleDrawData data = DrawDataOf(p, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
        ParticleSystemRenderer::SortParticles(Identity(), p, c.mode, &data);
        for (std::size_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ(p.position[i].z, c.expectedDepths[i]) << i;
            EXPECT_EQ(p.color[i].r, static_cast<std::uint8_t>(-c.expectedDepths[i])) << "storage keeps together";
            EXPECT_EQ(data.sizes[i], -c.expectedDepths[i]) << "draw data follows";
            EXPECT_EQ(data.colors[i].r, static_cast<std::uint8_t>(-c.expectedDepths[i]));
        }
    }

    // Damaged particles (NaN and far-out positions, NaN ages) are sorted somewhere, never lost.
    ParticleSystemParticles p;
    // A NaN key compares false both ways, which breaks the ordering that comparison sorts depend
    // on. Careless handling could drop or repeat particles, or run outside the array.
    FillTestParticles(p, 4);
    p.position[0] = Vector3f(0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN());
    p.position[1] = Vector3f(0.0f, 0.0f, 1e30f);
    p.position[2] = Vector3f(0.0f, 0.0f, -1e30f);
    p.lifetime[3] = std::numeric_limits<float>::quiet_NaN();
    // The seeds serve as names here, since NaN positions could not be compared afterwards.
    for (std::size_t i = 0; i < 4; ++i)
        p.randomSeed[i] = 100 + static_cast<std::uint32_t>(i);
    // The sorts run one after another on the same storage, so each starts from what the one before
    // left. A null draw data pointer is allowed and sorts the storage alone.
    for (int mode : {1, 2, 3})
        ParticleSystemRenderer::SortParticles(Identity(), p, mode, nullptr);
    std::vector<std::uint32_t> seeds(p.randomSeed.begin(), p.randomSeed.end());
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(seeds, (std::vector<std::uint32_t>{100, 101, 102, 103}));
}

namespace
{
// Global because the camera source is a plain function pointer that can carry no state. SetUp sets
// it back to true for each test.
bool g_HasCamera = true;
// The return value decides whether there is a camera; the structure is filled in either way.
bool TestCamera(ParticleCameraInfo& camera)
{
    camera = WideCamera();
    return g_HasCamera;
}

// Renderers drawing through a recording device, whose dynamic buffer keeps the last chunk.
class ParticleRendererDrawTest : public ParticleRendererTest
{
protected:
    // Sets the flag again because a test that ended with no camera would otherwise leave later
    // ones drawing nothing.
    void SetUp() override
    {
        ParticleRendererTest::SetUp();
        SetGfxDevice(&device);
        g_HasCamera = true;
        ParticleSystemRenderer::SetCameraSource(&TestCamera);
    }
    // The globals hold bare addresses. They are cleared before the base class tears down and
    // before the device member is destroyed, so neither can reach a dead device.
    void TearDown() override
    {
        ParticleSystemRenderer::SetCameraSource(nullptr);
        SetGfxDevice(nullptr);
        ParticleRendererTest::TearDown();
    }
    // A system with n particles at rest, in a row along x in front of the camera.
    ParticleSystemRenderer* Drawable(std::size_t n)
    {
        // The particles are written straight into the storage, so the system needs neither Play
        // nor a frame update before it can be drawn.
        ParticleSystem* system = MakeSystem();
        ParticleSystemParticles& p = system->GetParticleStorage();
        FillTestParticles(p, n);
        for (std::size_t i = 0; i < n; ++i)
            p.position[i] = Vector3f(static_cast<float>(i), 0.0f, -10.0f);
        return AddRenderer(system);
    }

    // The test framework builds a fixture per test, so the recorded calls and counters start empty
    // in each one.
    RecordingGfxDevice device;
};
} // namespace

TEST_F(ParticleRendererDrawTest, QuadsGoToTheDynamicBufferInChunks)
{
    ParticleSystemRenderer* renderer = Drawable(3);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    renderer->Render(0);
    ASSERT_EQ(vbo.drawCount, 1);
    EXPECT_EQ(vbo.lastKind, kPrimitiveQuads);
    EXPECT_EQ(vbo.GetChannelMask(), ParticleSystemRenderer::kQuadChannelMask);
    EXPECT_EQ(vbo.GetVertexStride(), sizeof(ParticleQuadVertex));
    ASSERT_EQ(vbo.lastVertices.size(), 3 * 4 * sizeof(ParticleQuadVertex));
    ParticleQuadVertex last[4];
    // Skips the two particles before it, four vertices each, to reach the third quad.
    std::memcpy(last, vbo.lastVertices.data() + 2 * 4 * sizeof(ParticleQuadVertex), sizeof(last));
    // Particle 2 at (2, 0, -10), size 1: its top left corner.
    ExpectNear(last[0].position, Vector3f(1.5f, 0.5f, -10.0f), "view-space corner");
    // The view-space vertices are drawn under an identity view, then the view comes back.
    const std::vector<std::string> names = device.CallNames();
    // One call sets the identity and one restores the view. Without the identity the view would be
    // applied twice, as the vertices already include it.
    EXPECT_EQ(std::count(names.begin(), names.end(), "SetViewMatrix"), 2);

    // One chunk holds 5333 particles: one more needs a second draw.
    for (std::size_t n : {std::size_t(5333), std::size_t(5334)})
    {
        // A quad takes 6 indices: 5333 of them need 31998, and one more would need 32004, past the
        // 31999 that a chunk holds.
        SCOPED_TRACE(n);
        ParticleSystemRenderer* big = Drawable(n);
        vbo.drawCount = 0;
        big->Render(0);
        EXPECT_EQ(vbo.drawCount, n == 5333 ? 1 : 2);
        // The recorder keeps the last chunk alone, so after a split what is left to see is the
        // single particle that did not fit.
        EXPECT_EQ(vbo.lastVertices.size(), (n == 5333 ? 5333 : 1) * 4 * sizeof(ParticleQuadVertex));
    }
}

TEST_F(ParticleRendererDrawTest, NothingIsDrawnWithoutParticlesCameraOrSystem)
{
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    Drawable(0)->Render(0);
    EXPECT_EQ(vbo.drawCount, 0) << "no particles";
    g_HasCamera = false;
    Drawable(2)->Render(0);
    EXPECT_EQ(vbo.drawCount, 0) << "no camera";
    g_HasCamera = true;
    // A renderer whose system is gone.
    ParticleSystemRenderer* orphan = Drawable(2);
    // Removes the system component but leaves the game object and its renderer alive, which is the
    // state Render has to cope with.
    DestroyObjectImmediate(orphan->GetGameObject()->QueryComponent<ParticleSystem>());
    orphan->Render(0);
    EXPECT_EQ(vbo.drawCount, 0) << "no system";
    // Covers all three cases at once: not even a matrix may be set when there is nothing to draw.
    EXPECT_TRUE(device.CallNames().empty());
}

// Update jobs write the particle storage while the main thread destroys systems and draws others.
// Both actions must first wait for the job of the system they touch, or they would work on memory
// that a job is still changing.
TEST_F(ParticleRendererDrawTest, DrawsWaitForTheRunningJobsOfSystemsBeingDestroyed)
{
    JobScheduler scheduler(4);
    ParticleSystem::SetJobScheduler(&scheduler);
    std::vector<ParticleSystemRenderer*> renderers;
    for (int s = 0; s < 8; ++s)
    {
        // The storage starts empty because these particles come from the emission; the high rate
        // gives the jobs some work.
        ParticleSystemRenderer* renderer = Drawable(0);
        ParticleSystem* system = renderer->GetGameObject()->QueryComponent<ParticleSystem>();
        system->GetEmissionModule().GetRate().SetScalar(2000.0f);
        system->GetInitialModule().GetStartSpeed().SetScalar(1.0f);
        // Sorting makes Render write to the storage as well as read it, so drawing during a
        // running job would be a clash of two writers.
        renderer->GetSettings().sortMode = ParticleSystemRenderer::kByDepth;
        system->Play();
        renderers.push_back(renderer);
    }
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    for (int frame = 0; frame < 6; ++frame)
    {
        // Starts the update jobs and returns while they may still run. The work up to EndUpdateAll
        // happens in that window.
        ParticleSystem::BeginUpdateAll();
        // While the jobs run: half the systems go, then the others draw (and sort their storage).
        if (frame == 2)
            for (std::size_t s = 1; s < renderers.size(); s += 2)
            {
                DestroyObjectImmediate(renderers[s]->GetGameObject());
                // The slot is cleared so that the later loops, in this frame and the next ones,
                // skip the destroyed renderer.
                renderers[s] = nullptr;
            }
        for (ParticleSystemRenderer* renderer : renderers)
            if (renderer != nullptr)
                renderer->Render(0);
        // Must follow each BeginUpdateAll, also in the frame where systems disappeared in between.
        ParticleSystem::EndUpdateAll();
    }
    EXPECT_GT(vbo.drawCount, 0);
    for (ParticleSystemRenderer* renderer : renderers)
        if (renderer != nullptr)
        {
            ParticleSystem* system = renderer->GetGameObject()->QueryComponent<ParticleSystem>();
            EXPECT_GT(system->GetParticleCount(), 0);
            DestroyObjectImmediate(renderer->GetGameObject());
        }
    // The scheduler is a local variable, so the static pointer to it has to be cleared before the
    // test returns.
    ParticleSystem::SetJobScheduler(nullptr);
}

// Writes one renderer and reads it back with the native reader and, byte-swapped, with the reader
// that follows the type tree. Then it feeds both damaged data to see that the limits still hold.
TEST_F(ParticleRendererTest, StoredFieldsRoundTripAndAreClampedWhenRead)
{
    ParticleSystemRenderer* source = MakeRenderer(ParticleSystemRenderer::kVertical);
    ParticleRendererSettings& s = source->GetSettings();
    // This and the normal direction of 4 below are outside their ranges on purpose; after reading
    // they must come back as 0 and 1.
    s.maxParticleSize = -2.0f;
    s.cameraVelocityScale = 0.25f;
    s.velocityScale = 0.5f;
    s.lengthScale = 3.0f;
    s.sortingFudge = 7.0f;
    s.normalDirection = 4.0f;
    s.sortMode = ParticleSystemRenderer::kOldestFirst;
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    const std::vector<std::string> own = {"m_RenderMode:int",      "m_MaxParticleSize:float", "m_CameraVelocityScale:float",
                                          "m_VelocityScale:float", "m_LengthScale:float",     "m_SortingFudge:float",
                                          "m_NormalDirection:float", "m_SortMode:int",          "m_Mesh:PPtr<Mesh>",
                                          "m_Mesh1:PPtr<Mesh>",    "m_Mesh2:PPtr<Mesh>",      "m_Mesh3:PPtr<Mesh>"};
    ASSERT_GE(fields.size(), own.size());
    // Compares the tail of the list, because the fields of the base classes come first and are of
    // no interest here.
    EXPECT_EQ(std::vector<std::string>(fields.end() - static_cast<std::ptrdiff_t>(own.size()), fields.end()), own);

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // A copy, since the swap works in place and the unswapped bytes are still needed by the native
    // reader and the damage loops.
    ByteArray swapped = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    // Shared by both readers, so that they are held to the same values. The trace names the reader
    // that failed.
    auto check = [](ParticleSystemRenderer& read, const char* way) {
        SCOPED_TRACE(way);
        const ParticleRendererSettings& r = read.GetSettings();
        EXPECT_EQ(r.renderMode, ParticleSystemRenderer::kVertical);
        EXPECT_EQ(r.maxParticleSize, 0.0f);
        EXPECT_EQ(r.cameraVelocityScale, 0.25f);
        EXPECT_EQ(r.velocityScale, 0.5f);
        EXPECT_EQ(r.lengthScale, 3.0f);
        EXPECT_EQ(read.GetSortingFudge(), 7.0f);
        EXPECT_EQ(r.normalDirection, 1.0f);
        EXPECT_EQ(r.sortMode, ParticleSystemRenderer::kOldestFirst);
    };
    ParticleSystemRenderer* native = MakeRenderer(0);
    ReadObjectFromMemory(*native, bytes, 0);
    check(*native, "native");
    ParticleSystemRenderer* safe = MakeRenderer(0);
    EXPECT_FALSE(SafeReadObject(*safe, swapped, tree, TransferOptions::ByteSwapped).failed);
    check(*safe, "safe swapped");

    // Truncated records: the reader stops, and what it kept is clamped.
    LogCapture log;
    // Steps of 5 also cut inside four-byte fields, not just between them.
    for (std::size_t length = 0; length < bytes.size(); length += 5)
    {
        ByteArray cut = bytes;
        cut.resize(length);
        ParticleSystemRenderer* read = MakeRenderer(0);
        // A record that ends before this field leaves the value set here. The clamp must therefore
        // run over the settings after the read, even a broken one, and must turn NaN into
        // something within range.
        read->GetSettings().normalDirection = std::numeric_limits<float>::quiet_NaN();
        SafeReadObject(*read, cut, tree, 0);
        EXPECT_TRUE(read->GetSettings().normalDirection >= 0.0f && read->GetSettings().normalDirection <= 1.0f);
        EXPECT_GE(read->GetSettings().maxParticleSize, 0.0f);
    }
    // Each byte flipped in turn (the material count included): refused or clamped, both readers.
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        SCOPED_TRACE(at);
        ByteArray damaged = bytes;
        // Flips four of the byte's eight bits, enough to spoil counts, object links and float
        // exponents alike.
        damaged[at] ^= 0xA5u;
        for (bool safeReader : {false, true})
        {
            ParticleSystemRenderer* read = MakeRenderer(0);
            if (safeReader)
                SafeReadObject(*read, damaged, tree, 0);
            else
                ReadObjectFromMemory(*read, damaged, 0);
            const ParticleRendererSettings& r = read->GetSettings();
            // Written as two comparisons that must both hold, so NaN fails as well.
            EXPECT_TRUE(r.normalDirection >= 0.0f && r.normalDirection <= 1.0f);
            EXPECT_GE(r.maxParticleSize, 0.0f);
            DestroyObjectImmediate(read->GetGameObject());
        }
    }
}

// The system computes the bounds, but the renderer's mode decides how far they must reach. The
// test follows the box from the simulation's space into the one the renderer keeps.
TEST_F(ParticleRendererTest, TheSystemKeepsItsRendererBoundsAndStretchedTails)
{
    struct Case
    {
        int mode;
        bool moveWithTransform;
    } cases[] = {{ParticleSystemRenderer::kBillboard, true},
                 {ParticleSystemRenderer::kStretched, true},
                 {ParticleSystemRenderer::kStretched, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " local " << c.moveWithTransform);
        ParticleSystem* system = MakeSystem();
        ParticleSystemRenderer* renderer = AddRenderer(system);
        renderer->GetSettings().renderMode = c.mode;
        renderer->GetSettings().lengthScale = 2.0f;
        system->GetReadOnlyState().moveWithTransform = c.moveWithTransform;
        system->GetInitialModule().GetStartSpeed().SetScalar(1.0f);
        // Off the origin along x, so that a box in the world's space and one in the emitter's
        // space can be told apart.
        TransformOf(system)->SetPosition(Vector3f(10.0f, 0.0f, 0.0f));
        system->Play();
        RunFrames(16);
        ASSERT_GT(system->GetParticleCount(), 0);
        const bool stretched = c.mode == ParticleSystemRenderer::kStretched;
        EXPECT_EQ(system->CanUseProcedural(), !stretched);

        // Particles leave the emitter along +z at speed 1; stretched ones reach back size x 2.
        const MinMaxBounds& bounds = system->GetState().bounds;
        // A tail is twice the particle's size long. With a size of 1 it reaches from a fresh
        // particle back to about -2, while a billboard reaches back by roughly half its size; -1.5
        // separates the two.
        const float emitterZ = 0.0f;
        if (stretched)
        {
            EXPECT_LT(bounds.m_Min.z, emitterZ - 1.5f);
        }
        else
        {
            EXPECT_GT(bounds.m_Min.z, emitterZ - 1.5f);
        }
        // The renderer keeps the box in the emitter's space: a world-space box comes back by the
        // emitter's position.
        const AABB& kept = renderer->GetParticleLocalAABB();
        // Particles that do not move with the transform have world-space bounds, which contain the
        // emitter's 10 along x. The emitter is not turned, so subtracting its position is the
        // whole conversion.
        const Vector3f shift = c.moveWithTransform ? Vector3f(0.0f, 0.0f, 0.0f) : Vector3f(10.0f, 0.0f, 0.0f);
        ExpectNear(kept.m_Center, bounds.GetCenter() - shift, "centre");
        ExpectNear(kept.m_Extent, (bounds.m_Max - bounds.m_Min) * 0.5f, "extent");
        EXPECT_TRUE(renderer->IsInUpdateList());
        DestroyObjectImmediate(system->GetGameObject());
    }
}

namespace
{
// A scene that only hands out handles, so renderers can enter it.
class HandleScene : public CullingSceneInterface
{
public:
    // The handle is an index into both vectors, so they have to grow together.
    int AddRenderer(Renderer&) override
    {
        entries.emplace_back();
        bounds.emplace_back();
        return static_cast<int>(entries.size()) - 1;
    }
    // Removed entries keep their place. Closing the gap would shift the handles that other
    // renderers still hold.
    void RemoveNode(int) override {}
    void QueueBoundsUpdate(int) override {}
    // The reference becomes stale when a later AddRenderer makes the vector grow.
    SceneEntry& GetEntry(int handle) override { return entries[static_cast<std::size_t>(handle)]; }
    AABB& GetEntryBounds(int handle) override { return bounds[static_cast<std::size_t>(handle)]; }

    std::vector<SceneEntry> entries;
    std::vector<AABB> bounds;
};
} // namespace

// A system that is out of sight may stop simulating, provided that its state can be worked out
// again from the time it missed. The cases show one that may and two that must go on running.
TEST_F(ParticleRendererTest, SystemsOutOfSightStopAndCatchUpWhenSeenAgain)
{
    HandleScene scene;
    SetCullingSceneInterface(&scene);
    struct Case
    {
        const char* name;
        int mode;
        bool inScene;
        bool culls;
    } cases[] = {{"billboard in the scene", ParticleSystemRenderer::kBillboard, true, true},
                 {"stretched: never culled", ParticleSystemRenderer::kStretched, true, false},
                 {"not in the scene", ParticleSystemRenderer::kBillboard, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set back for each case, because the culled one moves the clock to 102.
        Inputs().currentTime = 100.0;
        ParticleSystem* system = MakeSystem();
        ParticleSystemRenderer* renderer = AddRenderer(system);
        renderer->GetSettings().renderMode = c.mode;
        system->Play();
        RunFrames(16);
        // The renderer update is what puts a renderer into the scene, so leaving it out gives the
        // third case.
        if (c.inScene)
            UpdateAllRenderers();
        ASSERT_EQ(renderer->IsInScene(), c.inScene);
        const int before = system->GetParticleCount();
        ASSERT_GT(before, 0);

        renderer->OnBecameInvisible();
        // Culling also takes the system off the active list, which is why the frames below do not
        // touch it.
        EXPECT_EQ(system->IsCulled(), c.culls);
        EXPECT_EQ(system->IsInActiveList(), !c.culls);
        RunFrames(8);
        // These systems were never stopped, so eight more frames must have added particles.
        if (!c.culls)
        {
            EXPECT_GT(system->GetParticleCount(), before);
            DestroyObjectImmediate(system->GetGameObject());
            continue;
        }
        EXPECT_EQ(system->GetParticleCount(), 0) << "a culled system drops its particles and stays empty";

        // Seen again two seconds later: it has run on in between, 10 a second from t = 0.5.
        Inputs().currentTime = 102.0;
        // The system was 0.5 seconds in when it was culled. Two seconds more make t = 2.5, and 10
        // particles a second make 25, none of them old enough to have died.
        renderer->OnBecameVisible();
        EXPECT_FALSE(system->IsCulled());
        EXPECT_TRUE(system->IsPlaying());
        EXPECT_TRUE(system->IsInActiveList());
        EXPECT_NEAR(system->GetParticleCount(), 25, 1);
        EXPECT_NEAR(system->GetState().t, 2.5f, 1e-3f);
        // Play while out of sight keeps it culled.
        renderer->OnBecameInvisible();
        // Play must not bring back a system nobody can see; it waits for OnBecameVisible.
        system->Play();
        EXPECT_TRUE(system->IsCulled());
        EXPECT_FALSE(system->IsInActiveList());
        DestroyObjectImmediate(system->GetGameObject());
    }
    // The scene is a local variable, so the global pointer to it is cleared before the function
    // ends.
    SetCullingSceneInterface(nullptr);
}

// Catching up cannot mean stepping through all the missed time when that is days. What counts is
// the end state: the right place in the cycle, the particles that would be alive, and whether the
// system still runs.
TEST_F(ParticleRendererTest, SystemsSeenAgainLongAfterCatchUpOrStayEnded)
{
    HandleScene scene;
    SetCullingSceneInterface(&scene);
    // A looping system settles at 10 a second x 5 seconds = 50 particles. The one-shot still
    // running is 0.5 + 0.25 = 0.75 seconds in, which makes 7 or 8.
    struct Case
    {
        const char* name;
        bool looping;
        float duration;
        float delay;
        double away;
        // Right after it is seen again (10 a second, 5-second lives for the looping system).
        int particles;
        bool playing;
    } cases[] = {{"looping, days out of sight", true, 5.0f, 0.0f, 300000.0, 50, true},
                 {"looping, culled in its start delay", true, 5.0f, 20.0f, 41.0, 50, true},
                 {"looping, a script's NaN start delay", true, 5.0f, std::nanf(""), 300000.0, 50, true},
                 {"one-shot still running", false, 1.0f, 0.0f, 0.25, 8, true},
                 {"one-shot that ran out meanwhile", false, 1.0f, 0.0f, 100.0, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Inputs().currentTime = 100.0;
        ParticleSystem* system = MakeSystem();
        system->GetReadOnlyState().looping = c.looping;
        system->GetReadOnlyState().lengthInSec = c.duration;
        system->GetReadOnlyState().startDelay = c.delay;
        // With one-second lives the particles of a one-shot are gone soon after its emission ends,
        // so the last case can expect none.
        if (!c.looping)
            system->GetInitialModule().GetStartLifetime().SetScalar(1.0f);
        ParticleSystemRenderer* renderer = AddRenderer(system);
        system->Play();
        RunFrames(16);
        UpdateAllRenderers();
        renderer->OnBecameInvisible();
        ASSERT_TRUE(system->IsCulled());
        // Read before the clock moves on; the time away is added to it below.
        const double atCull = system->GetState().t;

        Inputs().currentTime = 100.0 + c.away;
        // Starts listening just before the catch-up, so a message from it is counted and earlier
        // ones are not.
        LogCapture log;
        renderer->OnBecameVisible();
        EXPECT_EQ(log.Count(), 0u) << "nothing lost precision";
        EXPECT_NEAR(system->GetParticleCount(), c.particles, 1);
        EXPECT_EQ(system->IsPlaying(), c.playing);
        EXPECT_EQ(system->IsInActiveList(), c.playing);
        // A start delay is taken off the time that passed. NaN fails the comparison with 0 and so
        // counts as no delay, as the third case expects.
        if (c.looping)
            EXPECT_NEAR(system->GetState().t, std::fmod(c.away + atCull - (c.delay > 0.0f ? c.delay : 0.0f), c.duration), 0.02)
                << "as far into a cycle";
        // An ended system does not start its cycle again.
        RunFrames(16);
        if (!c.playing)
        {
            EXPECT_TRUE(system->IsStopped());
            EXPECT_EQ(system->GetParticleCount(), 0);
        }
        DestroyObjectImmediate(system->GetGameObject());
    }
    SetCullingSceneInterface(nullptr);
}

// Red and blue change places in the draw data when the device wants them so. The storage must stay
// as it is, since the simulation goes on using it.
TEST_F(ParticleRendererTest, DrawDataFollowsTheDevicesColourOrder)
{
    ParticleSystem* system = MakeSystem();
    ParticleSystemParticles& p = system->GetParticleStorage();
    FillTestParticles(p, 2);
    p.color[0] = ColorRGBA8(10, 20, 30, 40);
    p.color[1] = ColorRGBA8(50, 60, 70, 80);
    // A global that other tests read, so the old value is kept and put back at the end.
    const bool saved = gGraphicsCaps.needsBGRAVertexColors;
    for (bool bgra : {false, true})
    {
        SCOPED_TRACE(bgra);
        gGraphicsCaps.needsBGRAVertexColors = bgra;
        ParticleDrawData data;
        system->PrepareRenderData(data, 0, 2);
        EXPECT_EQ(data.colors[0], bgra ? ColorRGBA8(30, 20, 10, 40) : ColorRGBA8(10, 20, 30, 40));
        EXPECT_EQ(data.colors[1], bgra ? ColorRGBA8(70, 60, 50, 80) : ColorRGBA8(50, 60, 70, 80));
        EXPECT_EQ(p.color[0], ColorRGBA8(10, 20, 30, 40)) << "the storage keeps its order";
    }
    gGraphicsCaps.needsBGRAVertexColors = saved;
}

TEST_F(ParticleRendererTest, MeshParticlesGetTheirOwnRotationAxes)
{
    for (int mode : {ParticleSystemRenderer::kBillboard, ParticleSystemRenderer::kMesh})
    {
        SCOPED_TRACE(mode);
        ParticleSystem* system = MakeSystem();
        // Set before Play, so the system knows from its first particles on whether the renderer
        // needs rotation axes.
        AddRenderer(system)->GetSettings().renderMode = mode;
        system->GetShapeModule().SetEnabled(true);
        system->GetShapeModule().SetType(ShapeModule::kSphere);
        system->GetInitialModule().GetStartSpeed().SetScalar(1.0f);
        system->GetEmissionModule().GetRate().SetScalar(400.0f);
        system->Play();
        RunFrames(8);
        const ParticleSystemParticles& p = system->GetParticleStorage();
        // At 400 a second, eight frames give about 100 particles, enough to cover many directions
        // of the sphere.
        ASSERT_GT(p.array_size(), 50u);
        EXPECT_EQ(p.UsesAxisOfRotation(), mode == ParticleSystemRenderer::kMesh);
        // The billboard system keeps no axes, so there is nothing to read in the loop below.
        if (mode != ParticleSystemRenderer::kMesh)
            continue;
        // The shape gives particles an axis across their direction; only those leaving within about
        // 6 degrees of the z axis fall back to (0, 1, 0).
        for (std::size_t i = 0; i < p.array_size(); ++i)
        {
            EXPECT_NEAR(Vector3f::Magnitude(p.axisOfRotation[i]), 1.0f, kEps);
            const Vector3f d = Vector3f::Normalize(p.velocity[i]);
            if (p.axisOfRotation[i] == Vector3f(0.0f, 1.0f, 0.0f))
            {
                // The sine of 6 degrees is about 0.1, so the squared distance from the z axis may
                // be at most 0.01.
                EXPECT_LE(d.x * d.x + d.y * d.y, 0.01f + kEps) << i;
            }
            else
            {
                EXPECT_NEAR(Vector3f::Dot(p.axisOfRotation[i], d), 0.0f, kEps) << "across the direction";
            }
        }
        DestroyObjectImmediate(system->GetGameObject());
    }
}

// A renderer also draws the child systems that have no renderer of their own, and its bounds must
// cover them. A child with a renderer ends the walk, so the grandchild is left to its own.
TEST_F(ParticleRendererDrawTest, ChildSystemsWithoutARendererAreDrawnAndBoundedByTheirParent)
{
    // parent (2 particles) <- child at x 5 (3, no renderer) <- grandchild (4, own renderer);
    // parent <- world-space sibling (1, no renderer).
    ParticleSystemRenderer* renderer = Drawable(2);
    ParticleSystem* parent = renderer->GetGameObject()->QueryComponent<ParticleSystem>();
    parent->GetState().invalidateProcedural = true;
    // A system arrives with a renderer, so a child without one is made by destroying it
    // afterwards.
    auto childOf = [this](ParticleSystem* above, std::size_t n, bool withRenderer, bool local) {
        ParticleSystem* system = MakeSystem();
        system->GetReadOnlyState().moveWithTransform = local;
        FillTestParticles(system->GetParticleStorage(), n);
        // Bounds over the particles themselves, not the settings' closed form.
        system->GetState().invalidateProcedural = true;
        TransformOf(system)->SetParent(TransformOf(above));
        if (!withRenderer)
            DestroyObjectImmediate(AddRenderer(system));
        return system;
    };
    ParticleSystem* child = childOf(parent, 3, false, true);
    TransformOf(child)->SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    childOf(child, 4, true, true);
    ParticleSystem* sibling = childOf(parent, 1, false, false);
    // The sibling simulates in world space, so this is a world position; moving the parent must
    // not shift it.
    sibling->GetParticleStorage().position[0] = Vector3f(-7.0f, 0.0f, 0.0f);
    TransformOf(parent)->SetPosition(Vector3f(0.0f, 0.0f, -10.0f));
    TransformOf(child)->SetPosition(Vector3f(5.0f, 0.0f, -10.0f));

    // The grandchild's 4 particles are missing from the sum because its own renderer draws them.
    EXPECT_EQ(ParticleSystemRenderer::CountParticlesInTree(*parent), 2u + 3u + 1u);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    renderer->Render(0);
    ASSERT_EQ(vbo.drawCount, 1);
    ASSERT_EQ(vbo.lastVertices.size(), 6 * 4 * sizeof(ParticleQuadVertex));
    std::vector<float> centresX;
    for (std::size_t q = 0; q < 6; ++q)
    {
        ParticleQuadVertex v[4];
        std::memcpy(v, vbo.lastVertices.data() + q * 4 * sizeof(ParticleQuadVertex), sizeof(v));
        // Corners 0 and 2 are opposite, so the middle between them is the particle's centre
        // whatever its size.
        centresX.push_back((v[0].position.x + v[2].position.x) * 0.5f);
    }
    // Parent particles at x 0 and 1 of its space, the child's at its origin, the sibling's where the
    // world has them.
    std::sort(centresX.begin(), centresX.end());
    const std::vector<float> expected = {-7.0f, 0.0f, 1.0f, 5.0f, 5.0f, 5.0f};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(centresX[i], expected[i], kEps) << i;

    // The parent's renderer box reaches over the child and the sibling, in the parent's space.
    MinMaxBounds tree;
    // CombineBoundsInTree joins boxes that already exist, so each system's own box is computed
    // first.
    parent->UpdateBounds();
    child->UpdateBounds();
    sibling->UpdateBounds();
    ParticleSystemRenderer::CombineBoundsInTree(*parent, *parent, tree);
    EXPECT_LE(tree.m_Min.x, -7.0f + kEps);
    EXPECT_GE(tree.m_Max.x, 5.0f - kEps);
    // The world-space sibling at z 0 is 10 behind the parent, whose own particles are 10 ahead.
    EXPECT_GE(tree.m_Max.z, 10.0f - kEps);
    // The limits leave room for the quads' own extent around z 10 and -10, but not for a box that
    // counted the parent's place twice.
    EXPECT_LT(tree.m_Max.z, 12.0f);
    EXPECT_GT(tree.m_Min.z, -12.0f);
}

// The emitter's scale is left out because the local box is taken to be in a space without it;
// scaling again would blow the box up by 3, 2 and 5.
TEST_F(ParticleRendererTest, WorldBoundsFollowTheEmittersPlaceAndTurnButNotItsScale)
{
    ParticleSystemRenderer* renderer = MakeRenderer(ParticleSystemRenderer::kBillboard);
    Transform* transform = TransformOf(renderer->GetGameObject()->QueryComponent<ParticleSystem>());
    transform->SetPosition(Vector3f(10.0f, 0.0f, 0.0f));
    transform->SetLocalScale(Vector3f(3.0f, 2.0f, 5.0f));
    // A quarter turn about y takes the emitter's +x to the world's -z.
    transform->SetRotation(AxisAngle(Vector3f(0, 1, 0), kPi / 2.0f));
    // The turn takes centre (1, 0, 0) to (0, 0, -1), and adding the position gives (10, 0, -1).
    // The x and z extents change places: (1, 2, 0.5) becomes (0.5, 2, 1).
    renderer->SetLocalAABB(AABB(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(1.0f, 2.0f, 0.5f)));
    const AABB& world = renderer->GetWorldBounds();
    ExpectNear(world.m_Center, Vector3f(10.0f, 0.0f, -1.0f), "centre");
    ExpectNear(world.m_Extent, Vector3f(0.5f, 2.0f, 1.0f), "extent");
    // The next frame's bounds replace them.
    renderer->SetLocalAABB(AABB(Vector3f(0.0f, 0.0f, 2.0f), Vector3f(1.0f, 1.0f, 1.0f)));
    // The turn takes +z to +x, so a centre 2 along z ends up at 10 + 2 = 12. A world box kept from
    // the first call would still say 10.
    ExpectNear(renderer->GetWorldBounds().m_Center, Vector3f(12.0f, 0.0f, 0.0f), "moved centre");
}

TEST_F(ParticleRendererTest, AddedSystemsBringOneRenderer)
{
    // Counts the components by class, since QueryComponent returns a single one and would hide a
    // second.
    auto renderersOn = [](Morvo::GameObject& gameObject) {
        int count = 0;
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            count += gameObject.GetComponentClassIDAtIndex(i) == ClassID::ParticleSystemRenderer ? 1 : 0;
        return count;
    };
    ParticleSystem* system = MakeSystem();
    EXPECT_EQ(renderersOn(*system->GetGameObject()), 1);

    // A game object that already has a renderer keeps that one.
    Morvo::GameObject* gameObject = Morvo::CreateGameObject("renderer first");
    // The order is the point here: the renderer exists before the system that would otherwise
    // bring one.
    Component* first = Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystemRenderer, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystem, nullptr, nullptr), nullptr);
    EXPECT_EQ(renderersOn(*gameObject), 1);
    // Counting one is not enough, as the old one could have been replaced; the pointer shows that
    // it is the same object.
    EXPECT_EQ(gameObject->QueryComponent<ParticleSystemRenderer>(), first);
}

namespace
{
// A mesh made with the mesh's own setters: positions, one sub-mesh of the given topology, and
// optionally normals, a first uv set and colours.
Mesh* MakeMesh(const std::vector<Vector3f>& positions, const std::vector<std::uint16_t>& indices, int topology,
               const std::vector<Vector3f>& normals = {}, const std::vector<Vector2f>& uvs = {},
               const std::vector<ColorRGBA8>& colors = {})
{
    // The caller has to destroy the mesh. Neither a renderer nor the fixture does it in these
    // tests.
    Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    // Used as the length of the normals, uvs and colours too, which are passed as bare pointers. A
    // list that is not empty must therefore have as many elements as there are positions.
    const std::uint32_t n = static_cast<std::uint32_t>(positions.size());
    mesh->SetVertices(positions.data(), n);
    if (!normals.empty())
        mesh->SetNormals(normals.data(), n);
    if (!uvs.empty())
        mesh->SetUV(0, uvs.data(), n);
    if (!colors.empty())
        mesh->SetColors32(colors.data(), n);
    // The sub-mesh has to exist before its indices can be set.
    mesh->SetSubMeshCount(1);
    EXPECT_TRUE(mesh->SetIndices(indices.data(), static_cast<std::uint32_t>(indices.size()), 0, topology,
                                 kSetIndicesInput16Bit));
    return mesh;
}

// One triangle in the z = 0 plane facing +z, uv (0,0) (1,0) (0,1), the last corner half grey.
Mesh* MakeTriangleMesh()
{
    // The half grey of 127 turns into a factor of 128 / 256 when tinting, so it halves a colour
    // exactly apart from the rounding down.
    return MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 2}, kPrimitiveTriangles,
                    {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)},
                    {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)},
                    {ColorRGBA8(255, 255, 255, 255), ColorRGBA8(255, 255, 255, 255), ColorRGBA8(127, 127, 127, 127)});
}

// A unit quad as a four-index strip, no other channels.
Mesh* MakeStripQuad()
{
    // Four strip indices stand for two triangles that share an edge, so the expanded list has six.
    return MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)}, {0, 1, 2, 3},
                    kPrimitiveTriangleStripDeprecated);
}

// Mesh vertices as the full mask (0x2F) lays them out.
std::vector<ParticleQuadVertex> MeshVertices(const RecordingDynamicVBO& vbo)
{
    // Fits the full mask alone. The compact layout has shorter vertices, and reading those through
    // this type would mix up their fields.
    std::vector<ParticleQuadVertex> v(vbo.lastVertices.size() / sizeof(ParticleQuadVertex));
    std::memcpy(v.data(), vbo.lastVertices.data(), v.size() * sizeof(ParticleQuadVertex));
    return v;
}

// Repeats the renderer's choice of mesh, so the tests can predict it. The seed gives a number from
// 0 to 1, which is split into equal slices; with two meshes, 0.3 picks mesh 0 and 0.8 mesh 1. A
// number on a border belongs to the lower slice.
int ExpectedMeshChoice(std::uint32_t randomSeed, int meshCount)
{
    Rand rand(randomSeed + ParticleSystemRenderer::kMeshSeedOffset);
    const float r = rand.GetFloat();
    for (int j = 0; j < meshCount; ++j)
        if (static_cast<float>(j) / meshCount <= r && r <= static_cast<float>(j + 1) / meshCount)
            return j;
    // Reached if rounding leaves the number outside all slices; the last mesh is then the nearest
    // choice.
    return meshCount - 1;
}
} // namespace

// Each mesh vertex is scaled by the particle's size, turned about its axis and moved to its
// position, while the normal is only turned. Two particles with different turns in one draw show
// that nothing carries over.
TEST_F(ParticleRendererDrawTest, MeshParticlesAreTheirMeshMovedTurnedScaledAndTinted)
{
    Mesh* triangle = MakeTriangleMesh();
    ParticleSystemRenderer* renderer = Drawable(2);
    renderer->GetSettings().renderMode = ParticleSystemRenderer::kMesh;
    renderer->SetMesh(0, PPtr<Mesh>(triangle));
    ParticleSystemParticles& p = renderer->GetGameObject()->QueryComponent<ParticleSystem>()->GetParticleStorage();
    // Switched on before the axes are written; a storage has no use for them until then.
    p.SetUsesAxisOfRotation();
    // Particle 0: at (1, 2, 3), size 2, a quarter turn about z, orange. Particle 1: at (0, 0, -5),
    // size 1, half a turn about a zero axis, which turns about y.
    p.position[0] = Vector3f(1.0f, 2.0f, 3.0f);
    p.size[0] = 2.0f;
    // The length of 3 is deliberate: the axis must be normalised, or the turn would distort the
    // mesh.
    p.axisOfRotation[0] = Vector3f(0.0f, 0.0f, 3.0f);
    p.rotation[0] = kPi * 0.5f;
    p.color[0] = ColorRGBA8(200, 100, 50, 255);
    p.position[1] = Vector3f(0.0f, 0.0f, -5.0f);
    p.axisOfRotation[1] = Vector3f(0.0f, 0.0f, 0.0f);
    p.rotation[1] = kPi;

    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    renderer->Render(0);
    ASSERT_EQ(vbo.drawCount, 1);
    EXPECT_EQ(vbo.lastKind, kPrimitiveTriangles);
    EXPECT_EQ(vbo.GetChannelMask(), 0x2Fu);
    // The second particle's indices start at 3, behind the three vertices of the first, as both
    // share one vertex buffer.
    EXPECT_EQ(vbo.lastIndices, (std::vector<UInt16>{0, 1, 2, 3, 4, 5}));
    const std::vector<ParticleQuadVertex> v = MeshVertices(vbo);
    ASSERT_EQ(v.size(), 6u);
    ExpectNear(v[0].position, Vector3f(1.0f, 2.0f, 3.0f), "p0 corner at the origin");
    ExpectNear(v[1].position, Vector3f(1.0f, 4.0f, 3.0f), "p0 x corner turned onto y, doubled");
    ExpectNear(v[2].position, Vector3f(-1.0f, 2.0f, 3.0f), "p0 y corner turned onto -x");
    ExpectNear(v[4].position, Vector3f(-1.0f, 0.0f, -5.0f), "p1 x corner half turned about y");
    ExpectNear(v[5].position, Vector3f(0.0f, 1.0f, -5.0f), "p1 y corner on the axis");
    ExpectNear(v[0].normal, Vector3f(0.0f, 0.0f, 1.0f), "p0 normal");
    ExpectNear(v[3].normal, Vector3f(0.0f, 0.0f, -1.0f), "p1 normal turned over");
    EXPECT_EQ(v[2].uv.x, 0.0f);
    EXPECT_EQ(v[2].uv.y, 1.0f);
    EXPECT_EQ(v[1].uv.x, 1.0f);
    // (particle x (mesh + 1)) >> 8: white keeps the particle's colour, grey halves it.
    EXPECT_EQ(v[0].color, ColorRGBA8(200, 100, 50, 255));
    // Grey 127 gives (200 x 128) >> 8 = 100, (50 x 128) >> 8 = 25 and, for alpha, (255 x 128) >> 8
    // = 127.
    EXPECT_EQ(v[2].color, ColorRGBA8(100, 50, 25, 127));
    // The simulation-space vertices go under the view, then the emitter's matrix.
    const std::vector<std::string> names = device.CallNames();
    // The search for the world matrix starts at the view call, so it fails if the two come in the
    // other order.
    const auto view = std::find(names.begin(), names.end(), "SetViewMatrix");
    ASSERT_NE(view, names.end());
    EXPECT_NE(std::find(view, names.end(), "SetWorldMatrix"), names.end());

    // Without a bound normal or tangent the vertices shrink to position, colour and uv.
    ChannelBinding plain;
    plain.Bind(kShaderChannelVertex, kShaderChannelVertex);
    plain.Bind(kShaderChannelColor, kShaderChannelColor);
    plain.Bind(kShaderChannelTexCoord0, kShaderChannelTexCoord0);
    // Bits 0, 2 and 3. The full mask 0x2F has bits 1 and 5 in addition, for the normal and the
    // tangent, and these two come as a pair.
    EXPECT_EQ(ParticleSystemRenderer::MeshChannelMask(plain), 0x0Du);
    ChannelBinding tangentOnly = plain;
    tangentOnly.Bind(kShaderChannelTangent, kShaderChannelTangent);
    EXPECT_EQ(ParticleSystemRenderer::MeshChannelMask(tangentOnly), 0x2Fu) << "a tangent brings the normal";
    ParticleSystem& system = *renderer->GetGameObject()->QueryComponent<ParticleSystem>();
    // Called directly with a binding and a camera, so the layout follows that binding instead of
    // the one Render would use.
    renderer->RenderParticles(system, plain, nullptr, WideCamera());
    EXPECT_EQ(vbo.GetChannelMask(), 0x0Du);
    ASSERT_EQ(vbo.lastVertices.size(), 6u * 24u);
    Vector3f position;
    // A compact vertex is 12 bytes of position, 4 of colour and 8 of uv, so the second one starts
    // at byte 24. The copy fills the three floats of the position.
    std::memcpy(&position.x, vbo.lastVertices.data() + 24, 12);
    ExpectNear(position, Vector3f(1.0f, 4.0f, 3.0f), "compact layout");
    DestroyObjectImmediate(triangle);
}

// Rotation axes are switched on per storage. A child without a renderer cannot ask for them
// itself, so the renderer that draws it has to do so for the part of the tree it covers.
TEST_F(ParticleRendererDrawTest, MeshParticlesOfChildrenWithoutARendererTurnAboutTheirOwnAxes)
{
    // parent (mesh mode, 1 particle) <- child without a renderer (1) <- grandchild with its own renderer (1).
    Mesh* triangle = MakeTriangleMesh();
    ParticleSystemRenderer* renderer = Drawable(1);
    renderer->GetSettings().renderMode = ParticleSystemRenderer::kMesh;
    renderer->SetMesh(0, PPtr<Mesh>(triangle));
    ParticleSystem* parent = renderer->GetGameObject()->QueryComponent<ParticleSystem>();
    // World-space simulation throughout, so the emitters' transforms do not change the positions
    // given here.
    parent->GetReadOnlyState().moveWithTransform = false;
    auto childOf = [this](ParticleSystem* above, bool withRenderer) {
        ParticleSystem* system = MakeSystem();
        system->GetReadOnlyState().moveWithTransform = false;
        FillTestParticles(system->GetParticleStorage(), 1);
        TransformOf(system)->SetParent(TransformOf(above));
        if (!withRenderer)
            DestroyObjectImmediate(AddRenderer(system));
        return system;
    };
    ParticleSystem* child = childOf(parent, false);
    ParticleSystem* grandchild = childOf(child, true);

    // The first draw switches the axes on in the tree the renderer draws, and only there.
    renderer->Render(0);
    // The pending particles need the axes too, because they join the storage later and the two
    // must hold the same arrays.
    ASSERT_TRUE(child->GetParticleStorage().UsesAxisOfRotation());
    EXPECT_TRUE(child->GetPendingParticles().UsesAxisOfRotation());
    EXPECT_FALSE(grandchild->GetParticleStorage().UsesAxisOfRotation()) << "it has a renderer of its own";

    // The child's particle: at (3, 0, -10), size 1, a quarter turn about z.
    ParticleSystemParticles& p = child->GetParticleStorage();
    p.position[0] = Vector3f(3.0f, 0.0f, -10.0f);
    p.size[0] = 1.0f;
    p.rotation[0] = kPi * 0.5f;
    p.axisOfRotation[0] = Vector3f(0.0f, 0.0f, 1.0f);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    renderer->Render(0);
    const std::vector<ParticleQuadVertex> v = MeshVertices(vbo);
    // Three vertices from the parent's particle and three from the child's. The grandchild's would
    // make nine, and the child's start at index 3.
    ASSERT_EQ(v.size(), 6u);
    ExpectNear(v[3].position, Vector3f(3.0f, 0.0f, -10.0f), "child corner at its particle");
    ExpectNear(v[4].position, Vector3f(3.0f, 1.0f, -10.0f), "child x corner turned onto y, not about y onto -z");
    DestroyObjectImmediate(triangle);
}

// Follows the mesh slots through their life: unusable links are skipped and later ones move up, an
// edited mesh is picked up again, and deletion on either side breaks the link on the other.
TEST_F(ParticleRendererDrawTest, MeshSlotsTakeUsableMeshesInOrderAndHearTheirEditsAndDeletion)
{
    Mesh* twoParts = MakeTriangleMesh();
    // The second sub-mesh stays empty. The count alone is what makes the mesh unusable for
    // particles.
    twoParts->SetSubMeshCount(2);
    Mesh* quad = MakeStripQuad();
    ParticleSystemRenderer* renderer = Drawable(2);
    renderer->GetSettings().renderMode = ParticleSystemRenderer::kMesh;
    // Slot 0: a mesh of two sub-meshes is never drawn; the strip quad of m_Mesh2 moves up to slot 0.
    renderer->SetMesh(0, PPtr<Mesh>(twoParts));
    renderer->SetMesh(2, PPtr<Mesh>(quad));
    EXPECT_EQ(renderer->GetCachedMesh(0), quad);
    EXPECT_EQ(renderer->GetCachedMesh(1), nullptr);
    EXPECT_EQ(renderer->GetCachedMeshIndices(0).size(), 6u) << "the strip as two triangles";
    // A link naming an object that is not a mesh (a damaged or hand-edited file) fills no slot.
    renderer->SetMesh(1, PPtr<Mesh>(renderer->GetGameObject()));
    EXPECT_EQ(renderer->GetCachedMesh(0), quad);
    EXPECT_EQ(renderer->GetCachedMesh(1), nullptr);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    renderer->Render(0);
    ASSERT_EQ(vbo.drawCount, 1);
    EXPECT_EQ(vbo.lastIndices.size(), 12u);
    // The strip quad has four vertices, so the second copy starts at 4.
    EXPECT_EQ(vbo.lastIndices[6], 4) << "the second particle's indices follow the first's vertices";
    const std::vector<ParticleQuadVertex> v = MeshVertices(vbo);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[0].color, ColorRGBA8(255, 255, 255, 255)) << "a mesh without colours reads white";
    ExpectNear(v[0].normal, Vector3f(0.0f, 0.0f, 0.0f), "a mesh without normals reads zero");

    // An edit reaches the next draw: the quad becomes a single triangle.
    const std::uint16_t one[3] = {0, 1, 2};
    // The renderer is not told by the test. It has to learn from the mesh itself that its cached
    // indices are out of date.
    ASSERT_TRUE(quad->SetIndices(one, 3, 0, kPrimitiveTriangles, kSetIndicesInput16Bit));
    renderer->Render(0);
    ASSERT_EQ(vbo.drawCount, 2);
    // The fourth vertex is unused now but still copied, which is why the second particle starts at
    // 4 and not at 3.
    EXPECT_EQ(vbo.lastIndices, (std::vector<UInt16>{0, 1, 2, 4, 5, 6}));

    // A deleted mesh leaves the slot at once and nothing is drawn.
    Mesh* triangle = MakeTriangleMesh();
    // Replaces the quad in m_Mesh2, so the triangle becomes the one usable mesh and moves to the
    // front.
    renderer->SetMesh(2, PPtr<Mesh>(triangle));
    ASSERT_EQ(renderer->GetCachedMesh(0), triangle);
    DestroyObjectImmediate(triangle);
    EXPECT_EQ(renderer->GetCachedMesh(0), nullptr);
    renderer->Render(0);
    // The count stays where the previous draw left it.
    EXPECT_EQ(vbo.drawCount, 2);
    // A renderer destroyed before its mesh leaves the mesh's user list.
    renderer->SetMesh(2, PPtr<Mesh>(quad));
    // Being in this list is how the renderer hears of edits and deletion. An entry left behind by
    // a destroyed renderer would be a dangling pointer.
    EXPECT_FALSE(quad->GetUserList().Empty());
    DestroyObjectImmediate(renderer->GetGameObject());
    EXPECT_TRUE(quad->GetUserList().Empty());
    DestroyObjectImmediate(quad);
    DestroyObjectImmediate(twoParts);
}

TEST_F(ParticleRendererDrawTest, EachParticleKeepsTheMeshItsSeedPicksAndChunksStayIndexable)
{
    Mesh* triangle = MakeTriangleMesh();
    Mesh* quad = MakeStripQuad();
    ParticleSystemRenderer* renderer = Drawable(40);
    renderer->GetSettings().renderMode = ParticleSystemRenderer::kMesh;
    // Slots 1 and 3 are filled and the others are empty, so the usable meshes are 0, the triangle,
    // and 1, the quad.
    renderer->SetMesh(1, PPtr<Mesh>(triangle));
    renderer->SetMesh(3, PPtr<Mesh>(quad));
    ParticleSystemParticles& p = renderer->GetGameObject()->QueryComponent<ParticleSystem>()->GetParticleStorage();
    // Multiplying spreads the small indices over the whole range of 32-bit seeds; the cast keeps
    // the low half of the product.
    for (std::size_t i = 0; i < p.array_size(); ++i)
        p.randomSeed[i] = static_cast<std::uint32_t>(i * 2654435761u);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    std::size_t triangles = 0;
    std::size_t expectedVertices = 0;
    for (std::size_t i = 0; i < p.array_size(); ++i)
    {
        const int choice = ExpectedMeshChoice(p.randomSeed[i], 2);
        triangles += choice == 0;
        expectedVertices += choice == 0 ? 3 : 4;
    }
    // Both meshes have to occur, or the vertex count would prove nothing about the choice.
    ASSERT_GT(triangles, 0u);
    ASSERT_LT(triangles, p.array_size());
    // The choice depends on the seed and not on the frame, so a second draw must give the same
    // count. Otherwise particles would flicker between meshes.
    for (int frame = 0; frame < 2; ++frame)
    {
        renderer->Render(0);
        EXPECT_EQ(vbo.lastVertices.size() / sizeof(ParticleQuadVertex), expectedVertices) << frame;
    }

    // Quads of 6 indices: 5333 fill a chunk's 31999 indices, one more opens a second chunk.
    renderer->SetMesh(1, PPtr<Mesh>());
    for (std::size_t n : {std::size_t(5333), std::size_t(5334)})
    {
        SCOPED_TRACE(n);
        ParticleSystemRenderer* big = Drawable(n);
        big->GetSettings().renderMode = ParticleSystemRenderer::kMesh;
        big->SetMesh(0, PPtr<Mesh>(quad));
        vbo.drawCount = 0;
        big->Render(0);
        // The same limit as for quads, since 5334 x 6 = 32004 indices no longer fit.
        EXPECT_EQ(vbo.drawCount, n == 5333 ? 1 : 2);
        EXPECT_EQ(vbo.lastIndices.size(), (n == 5333 ? 5333u : 1u) * 6u);
        // The quad's last index is its fourth vertex. For 5333 particles that is 21331, and in the
        // second chunk the numbering starts again, giving 3.
        EXPECT_EQ(vbo.lastIndices.back(), (n == 5333 ? 5333 * 4 - 1 : 3));
        DestroyObjectImmediate(big->GetGameObject());
    }
    DestroyObjectImmediate(triangle);
    DestroyObjectImmediate(quad);
}

// The renderer update makes a renderer with a system drawable and enters it into the scene. One
// that lost its system has nothing to show and must drop out for good.
TEST_F(ParticleRendererTest, TheRendererUpdateKeepsRenderersOfSystemsAndDropsOrphans)
{
    HandleScene scene;
    SetCullingSceneInterface(&scene);
    ParticleSystem* system = MakeSystem();
    ParticleSystemRenderer* withSystem = AddRenderer(system);
    EXPECT_FALSE(withSystem->GetVisible()) << "not drawable before the renderer update";
    withSystem->SetLocalAABB(AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)));
    ParticleSystem* gone = MakeSystem();
    // Fetched while the system still exists; afterwards the renderer is left alone on its game
    // object.
    ParticleSystemRenderer* orphan = AddRenderer(gone);
    DestroyObjectImmediate(gone);
    // Queued by hand, so the update meets the orphan instead of skipping it because it was not in
    // the list.
    orphan->SetInUpdateList(true);
    UpdateAllRenderers();
    // A renderer with a system turns drawable again and enters the scene.
    EXPECT_TRUE(withSystem->GetVisible());
    EXPECT_TRUE(withSystem->IsInScene());
    // One without a system leaves the update and is not queued again, never drawable.
    EXPECT_FALSE(orphan->IsInUpdateList());
    EXPECT_FALSE(orphan->GetVisible());
    EXPECT_FALSE(orphan->IsInScene());
    // A second pass shows that the first one did not put it back in the queue.
    UpdateAllRenderers();
    EXPECT_FALSE(orphan->IsInUpdateList());
    DestroyObjectImmediate(system->GetGameObject());
    DestroyObjectImmediate(orphan->GetGameObject());
    SetCullingSceneInterface(nullptr);
}

namespace
{
// The draw batcher's entries for renderers, at the identity.
std::vector<DrawBatchEntry> Entries(const std::vector<ParticleSystemRenderer*>& renderers)
{
    std::vector<DrawBatchEntry> entries(renderers.size());
    for (std::size_t i = 0; i < renderers.size(); ++i)
    {
        // The matrix matters little to a shared run, whose vertices are already in view space.
        entries[i].worldMatrix.SetIdentity();
        entries[i].renderer = renderers[i];
    }
    return entries;
}

// Every shader channel the quads carry, bound to itself: the binding of a lit particle pass.
ChannelBinding QuadBinding()
{
    // Takes the channels from the renderer's own mask, so the binding stays right when the quad
    // layout changes.
    ChannelBinding channels;
    for (int channel = kShaderChannelVertex; channel < kShaderChannelCount; ++channel)
        if ((ParticleSystemRenderer::kQuadChannelMask >> channel) & 1u)
            channels.Bind(channel, channel);
    return channels;
}
} // namespace

// Neighbouring renderers are gathered into one draw as long as their quads fit a chunk of 5333. A
// renderer that does not fit starts a new group, and one that is larger than a chunk is drawn
// alone in several.
TEST_F(ParticleRendererDrawTest, RunsOfRenderersShareOneChunkWhileTheirParticlesFit)
{
    // A marker inside the counts, not a render mode; it hides the renderer's own constant of that
    // name, which is why the mode below is written with its class.
    constexpr int kMesh = -1;
    struct Case
    {
        std::vector<int> counts; // kMesh: a mesh-mode renderer with 100 particles
        int draws;
        bool batched; // batching statistics for two renderers reported
    };
    // 3000 + 2333 is exactly 5333. In the third case 6000 takes two chunks and the 10 a third; in
    // the fourth the leading 10 needs a draw of its own as well.
    const Case cases[] = {
        {{3000, 2333}, 1, true},
        {{3000, 2334}, 2, false},
        {{6000, 10}, 3, false},        // too big for one chunk: alone, in two
        {{10, 6000, 10}, 4, false},    // it also closes the group before it
        {{100, kMesh, 100}, 2, false}, // mesh particles (no meshes: nothing drawn) split the run
        {{0, 5}, 1, false},            // an empty renderer takes no part
    };
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.counts));
        std::vector<ParticleSystemRenderer*> renderers;
        for (int n : c.counts)
        {
            // The marker is negative and must not reach the cast, which would turn it into a huge
            // count.
            renderers.push_back(Drawable(n == kMesh ? 100 : static_cast<std::size_t>(n)));
            if (n == kMesh)
                renderers.back()->GetSettings().renderMode = ParticleSystemRenderer::kMesh;
        }
        vbo.drawCount = 0;
        device.ClearCalls();
        const std::vector<DrawBatchEntry> entries = Entries(renderers);
        ParticleSystemRenderer::RenderMultiple(entries.data(), static_cast<int>(entries.size()), QuadBinding());
        EXPECT_EQ(vbo.drawCount, c.draws);
        const std::vector<RecordedGfxCall> calls = device.Calls();
        const auto stats = std::find_if(calls.begin(), calls.end(),
                                        [](const RecordedGfxCall& call) { return std::string(call.name) == "AddBatchingStats"; });
        // Statistics are reported for a real batch alone: 5333 quads make 10666 triangles and
        // 21332 vertices.
        EXPECT_EQ(stats != calls.end(), c.batched);
        if (c.batched && stats != calls.end())
            EXPECT_EQ(stats->arguments, "10666, 21332, 2") << "triangles, vertices, renderers";
    }

    // The shared chunk: the second renderer's quads follow the first's, each in view space.
    ParticleSystemRenderer* first = Drawable(3);
    ParticleSystemRenderer* second = Drawable(2);
    TransformOf(second->GetGameObject()->QueryComponent<ParticleSystem>())->SetPosition(Vector3f(0.0f, 5.0f, 0.0f));
    // Gives a property block to one of the two, so that the number of calls shows whose block is
    // used.
    first->GetOrCreatePropertyBlock();
    device.ClearCalls();
    std::vector<DrawBatchEntry> entries = Entries({first, second});
    ParticleSystemRenderer::RenderMultiple(entries.data(), 2, QuadBinding());
    ASSERT_EQ(vbo.lastVertices.size(), 5u * 4u * sizeof(ParticleQuadVertex));
    ParticleQuadVertex corner;
    // The first renderer fills three quads, so the second one's vertices start right after them.
    std::memcpy(&corner, vbo.lastVertices.data() + 3 * 4 * sizeof(ParticleQuadVertex), sizeof(corner));
    ExpectNear(corner.position, Vector3f(-0.5f, 5.5f, -10.0f), "second renderer's first particle, moved with it");
    EXPECT_EQ(device.CountCalls("SetMaterialPropertyBlock"), 1) << "the first renderer's block";
    EXPECT_EQ(device.CountCalls("SetViewMatrix"), 2) << "identity for the chunk, then the view back";

    // Only the first renderer's block is set; no camera draws nothing.
    device.ClearCalls();
    // Now the renderer with the block comes second. The run takes its properties from its first
    // member, so no block may be set.
    entries = Entries({second, first});
    ParticleSystemRenderer::RenderMultiple(entries.data(), 2, QuadBinding());
    EXPECT_EQ(device.CountCalls("SetMaterialPropertyBlock"), 0);
    g_HasCamera = false;
    vbo.drawCount = 0;
    ParticleSystemRenderer::RenderMultiple(entries.data(), 2, QuadBinding());
    EXPECT_EQ(vbo.drawCount, 0);
}

// The batcher holds back renderers that can share a draw until a flush or a change of state.
// Whatever cannot be merged goes out during Add.
TEST_F(ParticleRendererDrawTest, TheDrawBatcherCollectsQuadRunsAndDrawsMeshParticlesAtOnce)
{
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    const ChannelBinding quads = QuadBinding();
    Matrix4x4f world;
    // Anything but the identity will do; the test counts the calls that set it and does not look
    // at positions.
    world.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    ParticleSystemRenderer* a = Drawable(3);
    ParticleSystemRenderer* b = Drawable(4);
    {
        DrawBatcher batcher;
        batcher.Add(*a, 0, quads, world, 0);
        batcher.Add(*b, 0, quads, world, 0);
        EXPECT_EQ(batcher.GetEntryCount(), 2);
        EXPECT_EQ(vbo.drawCount, 0) << "nothing drawn before the flush";
        batcher.Flush();
        EXPECT_EQ(vbo.drawCount, 1) << "two renderers, one draw";
        EXPECT_EQ(vbo.lastVertices.size(), 7u * 4u * sizeof(ParticleQuadVertex));
        EXPECT_EQ(device.CountCalls("AddBatchingStats"), 1);
        // A shared run has no single world matrix, and its vertices need none.
        EXPECT_EQ(device.CountCalls("SetWorldMatrixAndType"), 0);
        EXPECT_EQ(batcher.GetEntryCount(), 0);

        // One collected renderer is drawn on its own, under its world matrix.
        device.ClearCalls();
        batcher.Add(*a, 0, quads, world, 0);
        batcher.Flush();
        EXPECT_EQ(vbo.drawCount, 2);
        EXPECT_EQ(device.CountCalls("SetWorldMatrixAndType"), 1);
        EXPECT_EQ(device.CountCalls("AddBatchingStats"), 0);

        // A changed binding flushes what is collected first.
        ChannelBinding other = quads;
        other.Unbind(kShaderChannelTangent);
        // Collected first, then pushed out by the next Add, whose binding lacks the tangent. One
        // draw happens and the newer renderer stays in the list.
        batcher.Add(*a, 0, quads, world, 0);
        batcher.Add(*b, 0, other, world, 0);
        EXPECT_EQ(vbo.drawCount, 3);
        EXPECT_EQ(batcher.GetEntryCount(), 1);
        batcher.Flush();

        // Mesh particles, and bindings without target 1, are drawn at once, never collected.
        ParticleSystemRenderer* mesh = Drawable(2);
        mesh->GetSettings().renderMode = ParticleSystemRenderer::kMesh;
        device.ClearCalls();
        // This system has no mesh, so nothing reaches the buffer. The world matrix call is what
        // shows that the batcher passed it on.
        batcher.Add(*mesh, 0, quads, world, 0);
        EXPECT_EQ(batcher.GetEntryCount(), 0);
        EXPECT_EQ(device.CountCalls("SetWorldMatrixAndType"), 1);
        ChannelBinding positionsOnly;
        positionsOnly.Bind(kShaderChannelVertex, kShaderChannelVertex);
        // The count depends on the flushes above, so the check is made relative to it.
        const int before = vbo.drawCount;
        batcher.Add(*a, 0, positionsOnly, world, 0);
        EXPECT_EQ(batcher.GetEntryCount(), 0);
        EXPECT_EQ(vbo.drawCount, before + 1);
    }
}

// Particle colour and mesh colour are multiplied channel by channel, so both must be in the same
// order first. The mesh keeps the order that the device had when its colours were set, which may
// differ from today's.
TEST_F(ParticleRendererDrawTest, MeshColoursTintInTheDevicesOrderWhateverOrderTheMeshKeeps)
{
    // A red corner under an orange particle: (200, 100, 50) x (255, 0, 0) -> (200, 0, 0).
    const bool saved = gGraphicsCaps.needsBGRAVertexColors;
    struct Case
    {
        bool meshMadeForBGRA; // the device order when the mesh's colours were set
        bool deviceBGRA;
    };
    for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, true}, Case{true, false}})
    {
        SCOPED_TRACE(::testing::Message() << c.meshMadeForBGRA << " " << c.deviceBGRA);
        // Has to be set before the mesh is made, because that is when the order of its colours is
        // fixed.
        gGraphicsCaps.needsBGRAVertexColors = c.meshMadeForBGRA;
        Mesh* triangle = MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 2},
                                  kPrimitiveTriangles, {}, {},
                                  {ColorRGBA8(255, 0, 0, 255), ColorRGBA8(255, 0, 0, 255), ColorRGBA8(255, 0, 0, 255)});
        ASSERT_EQ(triangle->AreColoursInDeviceOrder(), c.meshMadeForBGRA);
        // Changed after the mesh exists, which gives the two mixed cases. Multiplied without a
        // conversion, the red corner would meet the particle's blue and give 50 instead of 200.
        gGraphicsCaps.needsBGRAVertexColors = c.deviceBGRA;
        ParticleSystemRenderer* renderer = Drawable(1);
        renderer->GetSettings().renderMode = ParticleSystemRenderer::kMesh;
        renderer->SetMesh(0, PPtr<Mesh>(triangle));
        renderer->GetGameObject()->QueryComponent<ParticleSystem>()->GetParticleStorage().color[0] =
            ColorRGBA8(200, 100, 50, 255);
        renderer->Render(0);
        // In BGRA the red of 200 is the third byte, so read as RGBA the colour looks blue.
        const std::vector<ParticleQuadVertex> v = MeshVertices(device.GetRecordingDynamicVBO());
        ASSERT_EQ(v.size(), 3u);
        // The bytes as the device reads them.
        EXPECT_EQ(v[0].color, c.deviceBGRA ? ColorRGBA8(0, 0, 200, 255) : ColorRGBA8(200, 0, 0, 255));
        DestroyObjectImmediate(triangle);
    }
    gGraphicsCaps.needsBGRAVertexColors = saved;
}

// The whole way in one piece: playing systems get bounds from their first frames, the renderer
// update puts them into the scene, and the batcher turns the visible ones into a single draw.
TEST_F(ParticleRendererDrawTest, PlayingSystemsEnterTheSceneAndTheirRunIsDrawnAsOne)
{
    HandleScene scene;
    SetCullingSceneInterface(&scene);
    Inputs().currentTime = 100.0;
    ParticleSystem* systems[2] = {MakeSystem("a"), MakeSystem("b")};
    for (ParticleSystem* system : systems)
        system->Play();
    // The frames come before the renderer update, which needs the bounds they produce.
    RunFrames(16);
    UpdateAllRenderers();
    std::size_t particles = 0;
    DrawBatcher batcher;
    for (ParticleSystem* system : systems)
    {
        ParticleSystemRenderer* renderer = AddRenderer(system);
        ASSERT_TRUE(renderer->GetVisible());
        ASSERT_TRUE(renderer->IsInScene()) << "the first frame's bounds made it drawable";
        // Summed while the systems stand still, so it is exactly what the flush has to draw.
        particles += system->GetParticleCount();
        // What a render loop does with the visible renderers of the scene.
        batcher.Add(*renderer, 0, QuadBinding(), renderer->GetWorldMatrix(), 0);
    }
    ASSERT_GT(particles, 0u);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    // The drawing happens here. The batcher refers to the renderers until then, so the systems are
    // destroyed afterwards.
    batcher.Flush();
    EXPECT_EQ(vbo.drawCount, 1);
    EXPECT_EQ(vbo.lastVertices.size(), particles * 4 * sizeof(ParticleQuadVertex));
    for (ParticleSystem* system : systems)
        DestroyObjectImmediate(system->GetGameObject());
    SetCullingSceneInterface(nullptr);
}
