/*
 * Turns particles into vertices and draws them, as quads built in view space or as copies of up to
 * four meshes. Render handles one renderer and RenderMultiple a batch; both finish the update
 * jobs, ask the camera source and lead to RenderParticles, which gathers child systems without a
 * renderer, sorts, and hands over to FillQuads or GenerateMeshParticles. The mesh path works from
 * slots that UpdateCachedMeshes packs beforehand and rebuilds when they are stale. Bounds arrive
 * through SetLocalAABB and become the world box in UpdateTransformInfo. Quad drawing replaces the
 * device's view matrix for the draw and then puts it back.
 */
#include "Runtime/Particles/ParticleSystemRenderer.h"

#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Geometry/TriangleStrip.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace
{
constexpr float kHalfPi = 1.5707963268f;
constexpr float kQuarterPi = 0.7853982f;
// Shared by all particle renderers. While it is null, Render and RenderMultiple draw nothing.
ParticleCameraSource g_CameraSource = nullptr;

Vector3f Rotate3(const Matrix4x4f& m, const Vector3f& v)
{
    return m.TransformDirection(v);
}

// A drawn size: NaN and negative sizes (from damaged data or scripts) draw nothing rather than a
// mirrored or NaN quad.
float DrawableSize(float size)
{
    return size > 0.0f ? size : 0.0f;
}

// Float to int by truncation for values that may be out of range or NaN (damaged particles).
int SaturatingTruncate(float value)
{
    if (!(value == value))
        return 0;
    // 2147483520 is the largest float below 2 to the 31st, so whatever passes both range tests
    // fits an int. Casting a float outside that range would be undefined behaviour.
    if (value >= 2147483520.0f)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

struct SheetCoordinates
{
    float uL, uR, vB, vT;
};

// Frames count from the top left, row by row, while v grows upwards. On a 4 by 2 sheet index 5 is
// column 1, row 1: u runs from 0.25 to 0.5 and v from 0 to 0.5. Index 8, asked for as the
// successor of the last frame, gives row 2 and v from -0.5 to 0, so what it shows depends on the
// texture's wrap mode.
SheetCoordinates SheetFrame(const ParticleRenderParams& params, long long index)
{
    const long long col = index % params.tilesX;
    const long long row = index / params.tilesX;
    SheetCoordinates c;
    c.uL = static_cast<float>(col) * params.invTilesX;
    c.uR = c.uL + params.invTilesX;
    c.vB = (1.0f - params.invTilesY) - static_cast<float>(row) * params.invTilesY;
    c.vT = c.vB + params.invTilesY;
    return c;
}

// The tangent slot carries no tangent here: it holds the next frame's texture coordinates and the
// weight for blending towards that frame.
void SetCorner(ParticleQuadVertex& v, const Vector3f& position, const Vector3f& normal, ColorRGBA8 color, float u,
               float vv, float nextU, float nextV, float blend)
{
    v.position = position;
    v.normal = normal;
    v.color = color;
    v.uv = Vector2f(u, vv);
    v.tangent[0] = nextU;
    v.tangent[1] = nextV;
    v.tangent[2] = blend;
    v.tangent[3] = 0.0f;
}
} // namespace

ParticleSystemRenderer::ParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(kRendererType, label, mode), m_MeshUsers{MeshUserNode(this), MeshUserNode(this), MeshUserNode(this), MeshUserNode(this)}
{
    // Nothing to draw and no bounds until the system's first frame: its update hands over the
    // bounds, and the renderer update then makes the renderer drawable.
    SetVisible(false);
}

ParticleSystemRenderer::~ParticleSystemRenderer() = default;

void ParticleRendererSettings::Clamp()
{
    // NaN reads as 0 in both.
    maxParticleSize = maxParticleSize > 0.0f ? maxParticleSize : 0.0f;
    // A stored 1.7 becomes 1 and -0.3 becomes 0. MakeRenderParams turns this range into an angle
    // between 0 and 90 degrees. maxParticleSize has no upper limit.
    normalDirection = normalDirection > 0.0f ? std::min(normalDirection, 1.0f) : 0.0f;
}

void ParticleSystemRenderer::CheckConsistency()
{
    Renderer::CheckConsistency();
    m_Settings.Clamp();
}

void ParticleSystemRenderer::ResetFromContext()
{
    Renderer::ResetFromContext();
    m_Settings = ParticleRendererSettings();
    for (PPtr<Mesh>& mesh : m_Meshes)
        mesh = PPtr<Mesh>();
    // With all links cleared first, this empties the cached slots and takes their nodes out of the
    // meshes' user lists.
    UpdateCachedMeshes();
    m_ParticleBounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
}

void ParticleSystemRenderer::SetLocalAABB(const AABB& bounds)
{
    m_ParticleBounds = bounds;
    // The scene's copy of the world box is refreshed from the new bounds.
    SetBoundsDirty();
    // Asks for UpdateRenderer, which makes the renderer visible if its object has a particle
    // system.
    SetInUpdateList(true);
}

void ParticleSystemRenderer::UpdateTransformInfo()
{
    // The base part runs first because the two boxes it leaves are replaced below. Without a
    // transform its results stand.
    Renderer::UpdateTransformInfo();
    Transform* transform = GetRenderingTransform();
    if (transform == nullptr)
        return;
    // A scaled emitter would otherwise scale boxes that already hold the particles' true extent.
    m_LocalAABB = m_ParticleBounds;
    TransformAABBByTR(m_ParticleBounds, transform->GetPosition(), transform->GetRotation(), m_WorldAABB);
}

void ParticleSystemRenderer::UpdateRenderer()
{
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && gameObject->QueryComponent<ParticleSystem>() != nullptr)
    {
        SetVisible(true);
        SetBoundsDirty();
    }
    else
    {
        // A renderer without a particle system has nothing to wait for and leaves the update list;
        // one with a system stays in it.
        SetInUpdateList(false);
    }
    Renderer::UpdateSceneMembership();
}

void ParticleSystemRenderer::SetCameraSource(ParticleCameraSource source)
{
    g_CameraSource = source;
}

// --- Per-draw values ---

ParticleRenderParams ParticleSystemRenderer::MakeRenderParams(const Matrix4x4f& view, const Matrix4x4f& simulationToWorld,
                                                              const ParticleCameraInfo& camera, int tilesX, int tilesY,
                                                              bool hasSheetFrames) const
{
    ParticleRenderParams params;
    params.settings = m_Settings;
    params.view = view;
    // A view without an inverse, such as one scaled to zero, falls back to identity so that the
    // normals are still computed from defined values.
    if (!InvertAffineMatrix(view, params.viewInverse))
        params.viewInverse.SetIdentity();
    // Takes a particle from simulation space straight to view space, so FillQuads needs one
    // transform per position.
    MatrixProduct4x4(view, simulationToWorld, params.modelView);
    params.cameraVelocityView = Rotate3(view, camera.velocity);
    // At least one tile each way keeps the divisions below, and the remainder in SheetFrame, away
    // from zero.
    params.tilesX = std::max(tilesX, 1);
    params.tilesY = std::max(tilesY, 1);
    // Multiplied as floats, since the product of two large tile counts could overflow an int.
    params.frameCount = static_cast<float>(params.tilesX) * static_cast<float>(params.tilesY);
    params.invTilesX = 1.0f / static_cast<float>(params.tilesX);
    params.invTilesY = 1.0f / static_cast<float>(params.tilesY);
    params.hasSheetFrames = hasSheetFrames;

    // A particle at view depth z is drawn no larger than the viewport's world width there times
    // the stored fraction.
    const float widest = camera.viewportWidthAtFar * m_Settings.maxParticleSize;
    if (camera.orthographic)
    {
        params.maxSizeSlope = 0.0f;
        params.maxSizeConstant = widest;
    }
    else
    {
        // View z is negative in front of the camera, hence the minus sign. With a width of 200 at
        // the far plane, a far distance of 100 and a fraction of 0.5, widest is 100 and the slope
        // -1: at z = -10 the limit is 10, half of the 20 units visible there. Without a positive
        // far distance the limit is 0 and the quads have no size.
        params.maxSizeSlope = camera.farClip > 0.0f ? -widest / camera.farClip : 0.0f;
        params.maxSizeConstant = 0.0f;
    }

    // These starting axes lay a horizontal quad in the world's xz plane; right cross up is (0, 1,
    // 0), so it faces up.
    Vector3f right(-1.0f, 0.0f, 0.0f);
    Vector3f up(0.0f, 0.0f, 1.0f);
    if (m_Settings.renderMode == kVertical)
    {
        up = Vector3f(0.0f, 1.0f, 0.0f);
        // The camera's z axis in the world is the third row of the view rotation (its third column
        // is the world's z axis seen from the camera, which skews the quad by twice the camera's
        // yaw): the quad's right axis is that axis turned a quarter about the world's up.
        const Vector3f a(view[2], view[6], view[10]);
        // With an unrotated camera a is (0, 0, 1) and right becomes (1, 0, 0). Looking straight up
        // or down leaves nothing to normalize: right is then zero and the quad collapses to a
        // line.
        right = Vector3f::NormalizeWithFallback(Vector3f(a.z, 0.0f, -a.x), Vector3f(0.0f, 0.0f, 0.0f));
    }
    params.axisRight = Rotate3(view, right);
    params.axisUp = Rotate3(view, up);

    // Splits each normal between the quad's facing and the direction of its corner: 0 gives pure
    // corner directions, 1 the plain facing. The billboard offsets in FillQuads have length √2,
    // which the factor 0.7071 cancels; the other modes already use unit directions.
    const float theta = m_Settings.normalDirection * kHalfPi;
    params.cornerNormalScale = std::cos(theta) * (m_Settings.renderMode == kBillboard ? 0.70710677f : 1.0f);
    Vector3f facing(0.0f, 0.0f, 1.0f);
    if (m_Settings.renderMode == kHorizontal || m_Settings.renderMode == kVertical)
    {
        // The quad's own plane normal, from the world axes, taken into view space once.
        facing = Rotate3(view, Vector3f::NormalizeWithFallback(Vector3f::Cross(right, up), Vector3f(0.0f, 0.0f, 0.0f)));
    }
    // Taken back through the inverse view, so normals leave in world space although the positions
    // are in view space. FillQuads does the same with each corner's part.
    params.normalBase = Rotate3(params.viewInverse, facing * std::sin(theta));
    return params;
}

// --- Quads ---

void ParticleSystemRenderer::FillQuads(const ParticleRenderParams& params, const ParticleSystemParticles& particles,
                                       const ParticleDrawData& data, std::size_t begin, std::size_t end,
                                       ParticleQuadVertex* out)
{
    const Matrix4x4f& c = params.modelView;
    const Matrix4x4f& vi = params.viewInverse;
    const float t = params.cornerNormalScale;
    const int mode = params.settings.renderMode;
    // Frames are used when they reach the end of this range; otherwise each quad shows the whole
    // texture.
    const bool sheet = params.hasSheetFrames && data.sheetFrames.size() >= end;
    for (std::size_t i = begin; i < end; ++i, out += 4)
    {
        const Vector3f p = c.TransformPoint(particles.position[i]);
        const float drawSize = DrawableSize(data.sizes[i]);
        const float limit = p.z * params.maxSizeSlope + params.maxSizeConstant;
        // A size of 3 under a limit of 2 gives h = 1. Behind a perspective camera z is positive
        // and the limit negative, which the outer DrawableSize turns into an empty quad.
        const float h = DrawableSize(std::min(drawSize, limit)) * 0.5f;
        const ColorRGBA8 color = data.colors[i];

        SheetCoordinates now{0.0f, 1.0f, 0.0f, 1.0f};
        SheetCoordinates next = now;
        float blend = 0.0f;
        if (sheet)
        {
            // Frames outside the sheet (damaged or script-set values, NaN) keep to its ends.
            float f = data.sheetFrames[i] * params.frameCount;
            // Written as a negated test so that NaN takes this branch too.
            if (!(f > 0.0f))
                f = 0.0f;
            else if (f >= params.frameCount)
                f = params.frameCount - 1.0f;
            // On a sheet of 8 frames a stored 0.3 gives f = 2.4: frame 2, blended 0.4 of the way
            // to frame 3. A stored 1.0 gives 8, which was held to 7 above, so the last frame shows
            // unblended.
            const float whole = std::floor(f);
            const long long index = static_cast<long long>(whole);
            blend = f - whole;
            now = SheetFrame(params, index);
            next = SheetFrame(params, index + 1);
        }

        Vector3f q[4];
        Vector3f n[4];
        if (mode == kStretched)
        {
            // The stretch follows the total motion as the camera sees it: own plus animated
            // velocity, turned into view space, less the scaled share of the camera's velocity.
            const Vector3f velocity = particles.velocity[i] + particles.animatedVelocity[i];
            const Vector3f v =
                Rotate3(c, velocity) - params.cameraVelocityView * params.settings.cameraVelocityScale;
            const float lengthSquared = Vector3f::SqrMagnitude(v);
            Vector3f tail = p;
            Vector2f d(1.0f, 0.0f);
            // Multiplied by v this gives a tail of size times lengthScale plus speed times
            // velocityScale. For size 0.5, lengthScale 2, speed 4 and velocityScale 0.1, k is 0.25
            // + 0.1 = 0.35 and the tail 1.4 long. It uses drawSize, so the view limit narrows the
            // quad but does not shorten it. A speed of zero makes k useless, which the next test
            // catches.
            const float k = drawSize * params.settings.lengthScale / std::sqrt(lengthSquared) +
                            params.settings.velocityScale;
            // An endless length (infinite size or speed) has no tail to draw.
            if (lengthSquared > 1e-5f && std::isfinite(lengthSquared) && std::isfinite(k))
            {
                tail = p - v * k;
                // The x and y of tail cross p, the normal of the plane through the eye and both
                // ends, so the width is laid across the streak as seen on screen. Motion straight
                // towards the eye makes the product zero, and the quad then has no width.
                const Vector2f across(tail.y * p.z - tail.z * p.y, tail.z * p.x - tail.x * p.z);
                const float length = std::sqrt(across.x * across.x + across.y * across.y);
                d = length > 0.0f ? Vector2f(across.x / length, across.y / length) : Vector2f(0.0f, 0.0f);
            }
            // Corners 0 and 3 sit at the head and 1 and 2 at the tail. When no tail was computed
            // both ends coincide and the quad covers no area.
            const Vector3f side(d.x * h, d.y * h, 0.0f);
            q[0] = p + side;
            q[1] = tail + side;
            q[2] = tail - side;
            q[3] = p - side;
            const Vector3f e = Rotate3(vi, Vector3f(d.x * t, d.y * t, 0.0f));
            n[0] = n[1] = params.normalBase + e;
            n[2] = n[3] = params.normalBase - e;
        }
        else if (mode == kHorizontal || mode == kVertical)
        {
            // The extra 45 degrees turns the axes onto the diagonals. At rotation 0 axisA points
            // between right and up, and axisB between up and minus right, so plus and minus of the
            // two are the four corners in order round the quad, each at distance h from the
            // centre.
            const float a = particles.rotation[i] + kQuarterPi;
            const float sa = std::sin(a);
            const float ca = std::cos(a);
            const Vector3f axisA = params.axisRight * ca + params.axisUp * sa;
            const Vector3f axisB = params.axisUp * ca - params.axisRight * sa;
            q[0] = p + axisA * h;
            q[1] = p + axisB * h;
            q[2] = p - axisA * h;
            q[3] = p - axisB * h;
            const Vector3f ea = Rotate3(vi, axisA * t);
            const Vector3f eb = Rotate3(vi, axisB * t);
            n[0] = params.normalBase + ea;
            n[1] = params.normalBase + eb;
            n[2] = params.normalBase - ea;
            n[3] = params.normalBase - eb;
        }
        else
        {
            // The offsets lie in the view's xy plane, so the quad faces the camera whatever the
            // view. At rotation 0 they are (-1, 1) and (1, 1), the top left and top right corners;
            // their negatives give bottom right and bottom left.
            const float r = particles.rotation[i];
            const float sr = std::sin(r);
            const float cr = std::cos(r);
            const Vector3f o0(sr - cr, cr + sr, 0.0f);
            const Vector3f o1(cr + sr, cr - sr, 0.0f);
            q[0] = p + o0 * h;
            q[1] = p + o1 * h;
            q[2] = p - o0 * h;
            q[3] = p - o1 * h;
            const Vector3f e0 = Rotate3(vi, o0 * t);
            const Vector3f e1 = Rotate3(vi, o1 * t);
            n[0] = params.normalBase + e0;
            n[1] = params.normalBase + e1;
            n[2] = params.normalBase - e0;
            n[3] = params.normalBase - e1;
        }
        // The texture corners go round in the same order as q: left top, right top, right bottom,
        // left bottom. On a stretched quad u therefore runs from head to tail.
        SetCorner(out[0], q[0], n[0], color, now.uL, now.vT, next.uL, next.vT, blend);
        SetCorner(out[1], q[1], n[1], color, now.uR, now.vT, next.uR, next.vT, blend);
        SetCorner(out[2], q[2], n[2], color, now.uR, now.vB, next.uR, next.vB, blend);
        SetCorner(out[3], q[3], n[3], color, now.uL, now.vB, next.uL, next.vB, blend);
    }
}

// --- Sorting ---

void ParticleSystemRenderer::SortParticles(const Matrix4x4f& m, ParticleSystemParticles& particles, int sortMode,
                                           ParticleDrawData* data)
{
    const std::size_t count = particles.array_size();
    if (sortMode == kUnsorted || count < 2)
        return;
    // Just the keys and original indices are sorted; the particles, spread over many arrays, are
    // moved afterwards with as few swaps as the order needs.
    std::vector<std::pair<int, std::uint32_t>> keys(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        float key;
        if (sortMode == kByDepth)
        {
            const Vector3f& p = particles.position[i];
            // This is view z without the translation, which is the same for every particle and
            // cannot change the order. The farthest particle has the smallest z and comes first,
            // so drawing goes from back to front. The factor lets depths 1/40000 apart differ
            // after truncation; beyond roughly 53687 units the keys saturate and compare equal.
            key = 40000.0f * (m[2] * p.x + m[6] * p.y + m[10] * p.z);
        }
        else
        {
            const float age = particles.startLifetime[i] - particles.lifetime[i];
            // Keys sort upwards, so a positive factor puts the smallest age first. With the
            // negative factor the oldest particle leads.
            key = (sortMode == kYoungestFirst ? 40000.0f : -40000.0f) * age;
        }
        keys[i] = {SaturatingTruncate(key), static_cast<std::uint32_t>(i)};
    }
    // Integer keys give a consistent order even for particles whose float key was NaN. Particles
    // with equal keys may come out in either order.
    std::sort(keys.begin(), keys.end(),
              [](const std::pair<int, std::uint32_t>& a, const std::pair<int, std::uint32_t>& b) {
                  return a.first < b.first;
              });

    // Particle k takes the one at keys[k]: each cycle of the permutation is walked with swaps.
    const bool withData = data != nullptr && data->colors.size() >= count && data->sizes.size() >= count;
    const bool withFrames = withData && data->sheetFrames.size() >= count;
    std::vector<bool> placed(count, false);
    for (std::size_t start = 0; start < count; ++start)
    {
        if (placed[start])
            continue;
        // Suppose the keys ask for particles 2, 0, 1. Swapping places 0 and 2 settles place 0,
        // swapping 2 and 1 settles place 2, and place 1 then already holds particle 0, which ends
        // the cycle. Each swap puts one particle in its final place, and placed keeps later starts
        // from walking the same cycle again.
        std::size_t at = start;
        for (;;)
        {
            placed[at] = true;
            const std::size_t from = keys[at].second;
            if (from == start)
                break;
            particles.SwapParticles(at, from);
            if (withData)
            {
                std::swap(data->colors[at], data->colors[from]);
                std::swap(data->sizes[at], data->sizes[from]);
                if (withFrames)
                    std::swap(data->sheetFrames[at], data->sheetFrames[from]);
            }
            at = from;
        }
    }
}

// --- Trees of systems ---

namespace
{
Transform* TransformOfSystem(ParticleSystem& system)
{
    Morvo::GameObject* gameObject = system.GetGameObject();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

// Calls visit for each child system that a renderer higher up draws: children with a system of
// their own and no renderer.
template <typename Visit>
void ForEachContributingChild(ParticleSystem& system, Visit visit)
{
    Transform* transform = TransformOfSystem(system);
    if (transform == nullptr)
        return;
    for (int c = 0; c < transform->GetChildCount(); ++c)
    {
        Transform* child = transform->GetChild(c);
        Morvo::GameObject* gameObject = child != nullptr ? child->GetGameObject() : nullptr;
        // A child with its own renderer draws itself. Since the tree walk continues only through
        // visited systems, everything below such a child is left out too, as is whatever hangs
        // below a child without a system.
        if (gameObject == nullptr || gameObject->QueryComponent<ParticleSystemRenderer>() != nullptr)
            continue;
        if (ParticleSystem* childSystem = gameObject->QueryComponent<ParticleSystem>())
            visit(*childSystem);
    }
}

// Calls visit for the system and every child system it draws, each before its own children and
// children in their order, as a depth-first walk meets them. An explicit stack, not recursion:
// a script may nest systems as deep as it likes.
template <typename Visit>
void ForEachSystemInTree(ParticleSystem& root, Visit visit)
{
    dynamic_array<ParticleSystem*> pending(kMemTempAlloc);
    pending.push_back(&root);
    while (!pending.empty())
    {
        ParticleSystem& system = *pending.back();
        pending.pop_back();
        visit(system);
        // Kept as an index because the pushes that follow may move the stack's storage. The system
        // reference above is unaffected: it refers to the system, not to the stack entry.
        const std::size_t first = pending.size();
        ForEachContributingChild(system, [&pending](ParticleSystem& child) { pending.push_back(&child); });
        // The stack hands out the last first: reversed, the first child comes next.
        std::reverse(pending.begin() + first, pending.end());
    }
}

// The emitter's transform without scale.
Matrix4x4f EmitterMatrix(ParticleSystem& system)
{
    Matrix4x4f m;
    m.SetIdentity();
    if (Transform* transform = TransformOfSystem(system))
        m.SetTR(transform->GetPosition(), transform->GetRotation());
    return m;
}
} // namespace

std::size_t ParticleSystemRenderer::CountParticlesInTree(ParticleSystem& system, bool isRoot)
{
    std::size_t count = 0;
    // Includes the system it starts from, so a result above that system's own count means that
    // children contribute.
    ForEachSystemInTree(system, [&count](ParticleSystem& member) { count += member.GetParticleStorage().array_size(); });
    (void)isRoot;
    return count;
}

void ParticleSystemRenderer::EnableAxisOfRotationInTree(ParticleSystem& system, bool force)
{
    // Without force, a system that has its own renderer is left alone. RenderParticles passes true
    // because it starts from such a system.
    if (!force)
    {
        Morvo::GameObject* gameObject = system.GetGameObject();
        if (gameObject != nullptr && gameObject->QueryComponent<ParticleSystemRenderer>() != nullptr)
            return;
    }
    // The walk meets only descendants without a renderer of their own.
    ForEachSystemInTree(system, [](ParticleSystem& member) { member.EnsureAxisOfRotation(); });
}

namespace
{
// One system's share of GatherTree.
void GatherSystem(std::size_t& offset, ParticleSystemParticles& destination, ParticleDrawData& data,
                  ParticleSystem& system)
{
    const ParticleSystemParticles& source = system.GetParticleStorage();
    // Copies no more than the room left, even if offset is already past the end. With space for
    // 100, an offset of 90 and 25 particles, 10 are taken.
    const std::size_t n = std::min(source.array_size(), destination.array_size() - std::min(offset, destination.array_size()));
    // Particles that move with their emitter are stored relative to it, so each member goes
    // through its own matrix to meet the others in world space. The rest are in world space
    // already and are copied as they are.
    const bool toWorld = system.GetReadOnlyState().moveWithTransform;
    const Matrix4x4f m = toWorld ? EmitterMatrix(system) : Matrix4x4f::identity;
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::size_t to = offset + i;
        destination.position[to] = toWorld ? m.TransformPoint(source.position[i]) : source.position[i];
        destination.velocity[to] = toWorld ? m.TransformDirection(source.velocity[i]) : source.velocity[i];
        destination.animatedVelocity[to] =
            toWorld ? m.TransformDirection(source.animatedVelocity[i]) : source.animatedVelocity[i];
        destination.rotation[to] = source.rotation[i];
        destination.size[to] = source.size[i];
        destination.color[to] = source.color[i];
        destination.randomSeed[to] = source.randomSeed[i];
        destination.lifetime[to] = source.lifetime[i];
        destination.startLifetime[to] = source.startLifetime[i];
        if (destination.UsesAxisOfRotation())
        {
            // A member that never switched its axes on contributes the same default, straight up,
            // that the storage itself fills in.
            const Vector3f axis = source.UsesAxisOfRotation() ? source.axisOfRotation[i] : Vector3f(0.0f, 1.0f, 0.0f);
            destination.axisOfRotation[to] = toWorld ? m.TransformDirection(axis) : axis;
        }
    }
    // The system's own draw values, moved to where its particles went.
    ParticleDrawData own;
    // Prepared after the copy and in source order, so value i belongs to the particle placed at
    // offset + i.
    system.PrepareRenderData(own, 0, n);
    for (std::size_t i = 0; i < n && i < own.colors.size(); ++i)
    {
        data.colors[offset + i] = own.colors[i];
        data.sizes[offset + i] = own.sizes[i];
    }
    if (own.sheetFrames.size() >= n && n > 0)
    {
        // The first member with sheet frames sizes the array for the whole tree. Members without
        // frames keep the zero fill and so show the first frame.
        if (data.sheetFrames.size() < data.colors.size())
            data.sheetFrames.resize(data.colors.size(), 0.0f);
        for (std::size_t i = 0; i < n; ++i)
            data.sheetFrames[offset + i] = own.sheetFrames[i];
    }
    // The walk reaches the next member with this value, so members lie one after another in the
    // order of the walk.
    offset += n;
}

// One descendant's share of CombineBoundsInTree: its box goes to the world (through its own
// emitter when it moves with it), then into the root's emitter space.
void EncapsulateDescendant(ParticleSystem& root, ParticleSystem& system, MinMaxBounds& bounds)
{
    const MinMaxBounds& b = system.GetState().bounds;
    const AABB box(b.GetCenter(), (b.m_Max - b.m_Min) * 0.5f);
    Matrix4x4f worldToRoot;
    if (!InvertAffineMatrix(EmitterMatrix(root), worldToRoot))
        worldToRoot.SetIdentity();
    Matrix4x4f toRoot = worldToRoot;
    // Reads from right to left: the member's emitter space to the world, then the world to the
    // root's emitter space. A member simulated in world space needs just the second step.
    if (system.GetReadOnlyState().moveWithTransform)
        MatrixProductAffine(worldToRoot, EmitterMatrix(system), toRoot);
    AABB moved;
    TransformAABBAffine(box, toRoot, moved);
    bounds.Encapsulate(moved);
}
} // namespace

void ParticleSystemRenderer::GatherTree(std::size_t& offset, ParticleSystemParticles& destination,
                                        ParticleDrawData& data, ParticleSystem& system, bool isRoot)
{
    (void)isRoot;
    ForEachSystemInTree(system, [&](ParticleSystem& member) { GatherSystem(offset, destination, data, member); });
}

void ParticleSystemRenderer::CombineBoundsInTree(ParticleSystem& root, ParticleSystem& system, MinMaxBounds& bounds,
                                                 bool isRoot)
{
    ForEachSystemInTree(system, [&](ParticleSystem& member) {
        // The root's own box replaces whatever bounds held, which works because the walk visits
        // the starting system first. With isRoot false the boxes are added to what the caller
        // passed in.
        if (isRoot && &member == &system)
        {
            const AABB own = system.GetBoundsInRendererSpace();
            bounds = MinMaxBounds(own.m_Center - own.m_Extent, own.m_Center + own.m_Extent);
        }
        else
            EncapsulateDescendant(root, member, bounds);
    });
}

// --- Drawing ---

void ParticleSystemRenderer::RenderParticles(ParticleSystem& system, const ChannelBinding& channels,
                                             ParticleQuadVertex* destination, const ParticleCameraInfo& camera)
{
    const std::size_t count = CountParticlesInTree(system);
    // Mesh particles have no quads to hand a destination.
    if (count == 0 || (m_Settings.renderMode == kMesh && destination != nullptr))
        return;
    const bool meshes = m_Settings.renderMode == kMesh;
    // Mesh particles turn about a stored axis, so each contributing system needs its axes before
    // they are gathered or drawn.
    if (meshes)
        EnableAxisOfRotationInTree(system, true);
    // Child systems without a renderer of their own are drawn here too: then every particle of the
    // tree is gathered, in world space, into one storage for this draw.
    const bool gathered = count > system.GetParticleStorage().array_size();
    ParticleSystemParticles scratch;
    if (gathered && !scratch.ArrayResize(count))
        return;
    // Comes after the resize because switching the axes on sizes them to the current particle
    // count.
    if (gathered && meshes)
        scratch.SetUsesAxisOfRotation();
    ParticleSystemParticles& particles = gathered ? scratch : system.GetParticleStorage();
    GfxDevice& device = GetGfxDevice();
    Matrix4x4f view;
    // A copy is needed: the quad path sets another view matrix on the device and later restores
    // this one from the copy.
    if (const float* deviceView = device.GetViewMatrix())
        std::memcpy(view.GetPtr(), deviceView, sizeof(float) * 16);
    else
        view.SetIdentity();

    Matrix4x4f simulationToWorld;
    simulationToWorld.SetIdentity();
    Transform* transform = system.GetGameObject() != nullptr ? system.GetGameObject()->QueryComponent<Transform>() : nullptr;
    // Gathered particles are in world space by now, so their matrix has to stay identity or the
    // emitter's transform would apply twice.
    if (system.GetReadOnlyState().moveWithTransform && transform != nullptr && !gathered)
        simulationToWorld.SetTR(transform->GetPosition(), transform->GetRotation());

    ParticleDrawData data;
    if (gathered)
    {
        // GatherSystem writes by index and does not grow these two, so both must have their full
        // length first.
        if (!data.colors.resize(count) || !data.sizes.resize(count))
            return;
        std::size_t offset = 0;
        GatherTree(offset, scratch, data, system);
        if (m_Settings.sortMode != kUnsorted)
            SortParticles(view, scratch, m_Settings.sortMode, &data);
    }
    else
    {
        if (m_Settings.sortMode != kUnsorted)
        {
            Matrix4x4f sortMatrix;
            // Includes the emitter's transform, so depth can be read straight from the stored
            // positions.
            MatrixProductAffine(view, simulationToWorld, sortMatrix);
            // This reorders the system's own storage, not a copy. The draw values are prepared
            // afterwards, in the new order, which is why no data is passed.
            SortParticles(sortMatrix, particles, m_Settings.sortMode, nullptr);
        }
        system.PrepareRenderData(data, 0, count);
    }
    if (m_Settings.renderMode == kMesh)
    {
        GenerateMeshParticles(view, simulationToWorld, particles, data, count, channels);
        return;
    }
    int tilesX = 1;
    int tilesY = 1;
    // The sheet layout comes from the root system and applies to the gathered children's frames as
    // well.
    system.GetUVModuleTiles(tilesX, tilesY);
    const ParticleRenderParams params =
        MakeRenderParams(view, simulationToWorld, camera, tilesX, tilesY, data.sheetFrames.size() >= count);

    // With a destination the caller owns the chunk and the draw: four vertices are written for
    // each particle, and the device is left alone.
    if (destination != nullptr)
    {
        FillQuads(params, particles, data, 0, count, destination);
        return;
    }
    DynamicVBO& vbo = device.GetDynamicVBO();
    Matrix4x4f identity;
    identity.SetIdentity();
    // Large systems are split, and each round draws its own chunk before the next is requested.
    for (std::size_t first = 0; first < count; first += kMaxParticlesPerChunk)
    {
        const std::size_t n = std::min(kMaxParticlesPerChunk, count - first);
        const UInt32 vertexCount = static_cast<UInt32>(n * 4);
        void* vertices = nullptr;
        if (!vbo.GetChunk(kQuadChannelMask, vertexCount, 0, kPrimitiveQuads, &vertices, nullptr) || vertices == nullptr)
            return;
        FillQuads(params, particles, data, first, first + n, static_cast<ParticleQuadVertex*>(vertices));
        vbo.ReleaseChunk(vertexCount, 0);
        // The vertices are in view space already: only the projection remains.
        device.SetViewMatrix(identity.GetPtr());
        vbo.DrawChunk(channels);
        // Restored in every round, so the early return for a chunk that could not be had also
        // leaves the caller's view in place.
        device.SetViewMatrix(view.GetPtr());
    }
}

void ParticleSystemRenderer::Render(int)
{
    // The jobs must be done before the particle storage is read, and sorting may even reorder it.
    ParticleSystem::SyncJobs();
    Morvo::GameObject* gameObject = GetGameObject();
    ParticleSystem* system = gameObject != nullptr ? gameObject->QueryComponent<ParticleSystem>() : nullptr;
    ParticleCameraInfo camera;
    if (system == nullptr || !IsGfxDeviceCreated() || g_CameraSource == nullptr || !g_CameraSource(camera))
        return;
    ChannelBinding channels;
    // The quads carry every channel in kQuadChannelMask, so each one is bound to itself.
    for (int channel = kShaderChannelVertex; channel < kShaderChannelCount; ++channel)
        if ((kQuadChannelMask >> channel) & 1u)
            channels.Bind(channel, channel);
    RenderParticles(*system, channels, nullptr, camera);
}

namespace
{
// The particle renderer behind a batch entry, or null.
ParticleSystemRenderer* EntryRenderer(const DrawBatchEntry& entry)
{
    // Entries may hold other kinds of renderer; comparing the type first spares those the
    // dynamic_cast.
    return entry.renderer != nullptr && entry.renderer->GetRendererType() == ParticleSystemRenderer::kRendererType
               ? dynamic_cast<ParticleSystemRenderer*>(entry.renderer)
               : nullptr;
}

ParticleSystem* SystemOf(const ParticleSystemRenderer& renderer)
{
    Morvo::GameObject* gameObject = renderer.GetGameObject();
    return gameObject != nullptr ? gameObject->QueryComponent<ParticleSystem>() : nullptr;
}
} // namespace

bool ParticleSystemRenderer::CanBatch(const Renderer& renderer)
{
    const auto* particles = dynamic_cast<const ParticleSystemRenderer*>(&renderer);
    // Mesh particles are kept out because RenderBatch writes quads alone into the shared chunk.
    return particles != nullptr && particles->m_Settings.renderMode != kMesh;
}

void ParticleSystemRenderer::RenderMultiple(const DrawBatchEntry* entries, int count, const ChannelBinding& channels)
{
    ParticleSystem::SyncJobs();
    ParticleCameraInfo camera;
    if (entries == nullptr || count <= 0 || !IsGfxDeviceCreated() || g_CameraSource == nullptr || !g_CameraSource(camera))
        return;
    int first = 0;
    std::size_t total = 0;
    // Gathers neighbouring entries until the next would overflow a chunk. If the limit were 100,
    // counts of 60, 30, 20 and 150 would give one group of 60 and 30, one of 20, and the 150 drawn
    // alone. Entries keep their order throughout.
    for (int i = 0; i < count; ++i)
    {
        ParticleSystemRenderer* renderer = EntryRenderer(entries[i]);
        ParticleSystem* system = renderer != nullptr ? SystemOf(*renderer) : nullptr;
        const std::size_t n = system != nullptr ? CountParticlesInTree(*system) : 0;
        // Mesh particles have no quads to share a chunk with (the batcher keeps them out; a
        // caller that does not is still served): they, and a renderer too big for one chunk,
        // close the group before them and are drawn on their own.
        const bool alone = n > kMaxParticlesPerChunk || (renderer != nullptr && renderer->m_Settings.renderMode == kMesh);
        // An entry that opens a group has nothing before it to flush, hence i > first.
        if (i > first && (alone || total + n > kMaxParticlesPerChunk))
        {
            RenderBatch(entries + first, i - first, total, channels, camera);
            first = i;
            total = 0;
        }
        total += n;
        if (alone)
        {
            if (n != 0)
                renderer->RenderParticles(*system, channels, nullptr, camera);
            // The entry drawn alone is not part of the next group, which starts behind it with an
            // empty total.
            first = i + 1;
            total = 0;
        }
    }
    // Draws the group still open when the entries run out; after a lone last entry first equals
    // count and nothing is left.
    if (count > first)
        RenderBatch(entries + first, count - first, total, channels, camera);
}

void ParticleSystemRenderer::RenderBatch(const DrawBatchEntry* first, int count, std::size_t total,
                                         const ChannelBinding& channels, const ParticleCameraInfo& camera)
{
    if (total == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    // One draw can carry a single property block, so the first entry's block applies to the whole
    // group.
    if (ParticleSystemRenderer* lead = EntryRenderer(first[0]))
        if (const MaterialPropertyBlock* block = lead->GetCustomProperties())
            device.SetMaterialPropertyBlock(block);
    DynamicVBO& vbo = device.GetDynamicVBO();
    const UInt32 vertexCount = static_cast<UInt32>(total * 4);
    void* vertices = nullptr;
    if (!vbo.GetChunk(kQuadChannelMask, vertexCount, 0, kPrimitiveQuads, &vertices, nullptr) || vertices == nullptr)
        return;
    // Every renderer writes its quads in view space after the particles of those before it.
    ParticleQuadVertex* out = static_cast<ParticleQuadVertex*>(vertices);
    std::size_t written = 0;
    int renderers = 0;
    for (int i = 0; i < count; ++i)
    {
        ParticleSystemRenderer* renderer = EntryRenderer(first[i]);
        ParticleSystem* system = renderer != nullptr ? SystemOf(*renderer) : nullptr;
        if (system == nullptr)
            continue;
        const std::size_t n = CountParticlesInTree(*system);
        // The group was counted after the jobs finished; a count that moved since (a callback
        // of an earlier draw) must not write past the chunk.
        if (n == 0 || written + n > total)
            continue;
        renderer->RenderParticles(*system, channels, out + written * 4, camera);
        written += n;
        ++renderers;
    }
    // Gives back the number of vertices actually claimed, which is below the chunk's size when an
    // entry was skipped.
    vbo.ReleaseChunk(static_cast<UInt32>(written * 4), 0);
    Matrix4x4f view;
    if (const float* deviceView = device.GetViewMatrix())
        std::memcpy(view.GetPtr(), deviceView, sizeof(float) * 16);
    else
        view.SetIdentity();
    Matrix4x4f identity;
    identity.SetIdentity();
    device.SetViewMatrix(identity.GetPtr());
    vbo.DrawChunk(channels);
    // Each particle is one quad, two triangles with four vertices, so 100 particles count as 200
    // and 400. A single renderer saved no draw and is not counted.
    if (renderers > 1)
        device.AddBatchingStats(static_cast<int>(written * 2), static_cast<int>(written * 4), renderers);
    device.SetViewMatrix(view.GetPtr());
}

// --- Mesh particles ---

namespace
{
void MeshDeleted(Object* receiver, int, MessageData& data)
{
    static_cast<ParticleSystemRenderer*>(receiver)->OnMeshDeleted(static_cast<const Mesh*>(data.GetPointer()));
}

void MeshModified(Object* receiver, int, MessageData&)
{
    static_cast<ParticleSystemRenderer*>(receiver)->OnMeshModified();
}

// One channel of a slot mesh: where its first vertex is and the step to the next; a missing
// channel reads its default through stride 0.
struct MeshChannelReader
{
    const std::uint8_t* data = nullptr;
    std::uint32_t stride = 0;
};

// A channel is read only in the form the writer expects (floats of at least the given dimension,
// or four colour bytes); any other form counts as missing rather than being misread.
bool ReadableChannel(const VertexData& vertexData, int channel, int minDimension, bool isColor,
                     MeshChannelReader& reader)
{
    if (!vertexData.HasChannel(channel))
        return false;
    const ChannelInfo& info = vertexData.GetChannel(channel);
    // For colours the format alone decides and minDimension is ignored.
    if (isColor ? info.format != kChannelFormatColor : (info.format != kChannelFormatFloat || info.dimension < minDimension))
        return false;
    reader.data = vertexData.GetChannelPointer(channel, &reader.stride);
    return reader.data != nullptr;
}

// What one draw needs from a slot mesh. The pointers lead into the mesh and the cached index list,
// so they hold for the length of one GenerateMeshParticles call.
struct UsableMesh
{
    std::uint32_t vertexCount = 0;
    const std::uint16_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    MeshChannelReader position, normal, color, uv, tangent;
    // The mesh keeps its colours in the other red/blue order than the particle colours, which
    // come in the device's order: bytes 0 and 2 are read crosswise.
    bool swapColour = false;
};

// Four floats cover the widest default read, a tangent of 16 bytes. White leaves the particle
// colour unchanged in the multiplication below.
const float kZeroes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
const std::uint8_t kWhite[4] = {255, 255, 255, 255};
} // namespace

void ParticleSystemRenderer::InitializeClass()
{
    RegisterMessageCallback(ClassID::ParticleSystemRenderer, kOnDidModifyMeshDelete, &MeshDeleted, ClassID::Mesh);
    RegisterMessageCallback(ClassID::ParticleSystemRenderer, kOnDidModifyMesh, &MeshModified, 0);
    SetBatchedDraw(kRendererType, &CanBatch, &RenderMultiple);
}

void ParticleSystemRenderer::CleanupClass()
{
    SetBatchedDraw(kRendererType, nullptr, nullptr);
}

void ParticleSystemRenderer::AwakeAfterLoad(int awakeMode)
{
    Renderer::AwakeAfterLoad(awakeMode);
    UpdateCachedMeshes();
}

void ParticleSystemRenderer::SetMesh(int slot, PPtr<Mesh> mesh)
{
    // The slot indexes the array directly, so it must be from 0 to kMeshSlotCount - 1.
    m_Meshes[slot] = mesh;
    UpdateCachedMeshes();
}

void ParticleSystemRenderer::UpdateCachedMeshes()
{
    // Rebuilds the caches with the usable meshes packed to the front: links in slots 1 and 3 alone
    // end up in cached slots 0 and 1. The packed index never passes the loop's, so a slot is reset
    // before it is filled and not wiped afterwards. Meshes without exactly one sub-mesh are left
    // out.
    m_MeshSlotsStale = false;
    int next = 0;
    for (int j = 0; j < kMeshSlotCount; ++j)
    {
        m_CachedMeshes[j] = nullptr;
        m_MeshUsers[j].Unlink();
        // A stored link may name an object of any class: only a mesh fills a slot.
        Mesh* mesh = static_cast<Mesh*>(InstanceIDToObjectOfClass(m_Meshes[j].GetInstanceID(), ClassID::Mesh));
        if (mesh == nullptr)
            continue;
        if (mesh->GetSubMeshCount() != 1)
        {
            m_MeshIndices[j].clear();
            m_MeshMaxIndex[j] = 0;
            continue;
        }
        const int k = next++;
        m_CachedMeshes[k] = mesh;
        dynamic_array<std::uint16_t>& out = m_MeshIndices[k];
        out.clear();
        m_MeshMaxIndex[k] = 0;
        const SubMesh& sub = mesh->GetSubMesh(0);
        const std::uint16_t* indices = mesh->GetSubMeshIndices16(0);
        // A sub-mesh reaching past the index buffer (damaged data) gives no triangles.
        const bool inside = indices != nullptr &&
                            std::size_t(sub.firstByte) + std::size_t(sub.indexCount) * 2 <= mesh->GetIndexBuffer().size();
        if (inside && sub.topology == kPrimitiveTriangleStripDeprecated)
        {
            const int count = static_cast<int>(sub.indexCount);
            if (out.resize(std::size_t(CountTrianglesInStrip(indices, count)) * 3))
                ConvertStripToTriangles(indices, count, out.data());
            else
                out.clear();
        }
        else if (inside && sub.topology == kPrimitiveTriangles)
        {
            // Rounds down to whole triangles: 10 indices give 9.
            const std::size_t count = (std::size_t(sub.indexCount) / 3) * 3;
            if (out.resize(count))
                std::copy(indices, indices + count, out.data());
            else
                out.clear();
        }
        // The highest index is kept so that each draw can check it against the vertex count with
        // one comparison.
        for (std::uint16_t index : out)
            m_MeshMaxIndex[k] = std::max<std::uint32_t>(m_MeshMaxIndex[k], index);
        // One node per mesh: the same mesh in two slots is told its messages once.
        bool listening = false;
        for (int other = 0; other < k; ++other)
            listening |= m_CachedMeshes[other] == mesh && m_MeshUsers[other].IsInList();
        // Linking the node lets the mesh tell this renderer about its changes and its deletion.
        if (!listening)
            mesh->GetUserList().PushBack(m_MeshUsers[k]);
    }
}

void ParticleSystemRenderer::OnMeshDeleted(const Mesh* mesh)
{
    // Goes through all slots without stopping, since one mesh may fill several. An emptied slot
    // ends the usable run in GenerateMeshParticles until the slots are packed again.
    for (int j = 0; j < kMeshSlotCount; ++j)
        if (m_CachedMeshes[j] == mesh)
        {
            m_CachedMeshes[j] = nullptr;
            m_MeshUsers[j].Unlink();
        }
}

std::uint32_t ParticleSystemRenderer::MeshChannelMask(const ChannelBinding& channels)
{
    // Normals and tangents are written only if the shader reads them, and tangents bring normals
    // along. A sourceMask of 0x21 keeps 0x20, becomes 0x22 and returns 0x2F. The bits of 0x0D are
    // always added for position, colour and texture coordinates, which the writer puts into every
    // vertex.
    std::uint32_t normalTangent = channels.sourceMask & 0x22u;
    if (normalTangent & 0x20u)
        normalTangent |= 0x02u;
    return normalTangent | 0x0Du;
}

void ParticleSystemRenderer::GenerateMeshParticles(const Matrix4x4f& view, const Matrix4x4f& simulationToWorld,
                                                   const ParticleSystemParticles& particles,
                                                   const ParticleDrawData& data, std::size_t count,
                                                   const ChannelBinding& channels)
{
    if (m_MeshSlotsStale)
        UpdateCachedMeshes();
    UsableMesh meshes[kMeshSlotCount];
    int n = 0;
    // Collects meshes up to the first slot that cannot be drawn; later slots are not looked at.
    // Afterwards n is the number of meshes to choose from.
    for (; n < kMeshSlotCount; ++n)
    {
        const Mesh* mesh = m_CachedMeshes[n];
        if (m_MeshIndices[n].empty() || mesh == nullptr || mesh->GetVertexCount() == 0 ||
            mesh->GetVertexData().GetDataPtr() == nullptr)
            break;
        const VertexData& vertexData = mesh->GetVertexData();
        UsableMesh& m = meshes[n];
        m.vertexCount = mesh->GetVertexCount();
        // Indices past the vertices (a mesh that shrank, damaged data) would address other
        // particles' vertices or beyond the chunk: such a mesh ends the usable run.
        if (m_MeshMaxIndex[n] >= m.vertexCount || !ReadableChannel(vertexData, kShaderChannelVertex, 3, false, m.position))
            break;
        m.indices = m_MeshIndices[n].data();
        m.indexCount = static_cast<std::uint32_t>(m_MeshIndices[n].size());
        if (!ReadableChannel(vertexData, kShaderChannelNormal, 3, false, m.normal))
            m.normal = {reinterpret_cast<const std::uint8_t*>(kZeroes), 0};
        // A missing colour channel needs no swap, because white reads the same in either byte
        // order.
        if (!ReadableChannel(vertexData, kShaderChannelColor, 0, true, m.color))
            m.color = {kWhite, 0};
        else
            m.swapColour = mesh->AreColoursInDeviceOrder() != gGraphicsCaps.needsBGRAVertexColors;
        if (!ReadableChannel(vertexData, kShaderChannelTexCoord0, 2, false, m.uv))
            m.uv = {reinterpret_cast<const std::uint8_t*>(kZeroes), 0};
        if (!ReadableChannel(vertexData, kShaderChannelTangent, 4, false, m.tangent))
            m.tangent = {reinterpret_cast<const std::uint8_t*>(kZeroes), 0};
    }
    if (n == 0 || count == 0)
        return;

    // Each particle's mesh, fixed by its random seed.
    dynamic_array<std::uint8_t> choice(kMemTempAlloc);
    if (!choice.resize(count))
        return;
    const float slots = static_cast<float>(n);
    for (std::size_t i = 0; i < count; ++i)
    {
        // Seeding from the particle's own seed gives the same mesh in every frame, without storing
        // the choice, as long as n stays the same.
        Rand rand(particles.randomSeed[i] + kMeshSeedOffset);
        const float r = rand.GetFloat();
        int j = 0;
        // Divides 0 to 1 into n equal parts. With four meshes r = 0.6 selects mesh 2, and r = 0.5,
        // on a border, selects the lower mesh 1. The last mesh takes whatever matched no earlier
        // part.
        while (j < n - 1 && !(static_cast<float>(j) / slots <= r && r <= static_cast<float>(j + 1) / slots))
            ++j;
        choice[i] = static_cast<std::uint8_t>(j);
    }

    const std::uint32_t mask = MeshChannelMask(channels);
    const std::uint32_t normalTangent = mask & 0x22u;
    const bool withNormal = (normalTangent & 0x02u) != 0;
    const bool withTangent = (normalTangent & 0x20u) != 0;
    if (normalTangent != 0x22u && normalTangent != 0x02u && normalTangent != 0x00u)
    {
        ErrorString("Invalid normalTangentMask");
        return;
    }
    const bool hasAxes = particles.UsesAxisOfRotation();
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    Matrix4x4f identity;
    identity.SetIdentity();

    std::size_t first = 0;
    while (first < count)
    {
        // The chunk: the first particle always, then while the totals fit 16-bit indexing.
        std::uint32_t vertexTotal = meshes[choice[first]].vertexCount;
        std::uint32_t indexTotal = meshes[choice[first]].indexCount;
        std::size_t end = first + 1;
        while (end < count)
        {
            const UsableMesh& m = meshes[choice[end]];
            // In 64 bits: a first mesh of any size must not wrap the sums round to a small total.
            if (std::uint64_t(vertexTotal) + m.vertexCount > kMaxMeshChunkVertices ||
                std::uint64_t(indexTotal) + m.indexCount > kMaxMeshChunkIndices)
                break;
            vertexTotal += m.vertexCount;
            indexTotal += m.indexCount;
            ++end;
        }
        void* vertexMemory = nullptr;
        void* indexMemory = nullptr;
        if (!vbo.GetChunk(mask, vertexTotal, indexTotal, kPrimitiveTriangles, &vertexMemory, &indexMemory) ||
            vertexMemory == nullptr || indexMemory == nullptr)
            return;
        std::uint8_t* out = static_cast<std::uint8_t*>(vertexMemory);
        std::uint16_t* outIndices = static_cast<std::uint16_t*>(indexMemory);
        // Vertices written so far in this chunk, which is the index offset of the next particle's
        // copy.
        std::uint32_t written = 0;
        for (std::size_t i = first; i < end; ++i)
        {
            const UsableMesh& m = meshes[choice[i]];
            // A zero axis, stored or used for want of axes, falls back to straight up.
            const Vector3f axis = Vector3f::NormalizeWithFallback(hasAxes ? particles.axisOfRotation[i] : Vector3f(0.0f, 0.0f, 0.0f),
                                                                  Vector3f(0.0f, 1.0f, 0.0f));
            // A quaternion takes half the angle: a rotation of π about the up axis gives (0, 1, 0,
            // 0).
            const float half = particles.rotation[i] * 0.5f;
            const float s = std::sin(half);
            Matrix4x4f r;
            r.SetTR(particles.position[i], Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(half)));
            // Two matrices are kept, so positions are scaled while normals and tangents are merely
            // turned and keep their length. The loop scales the 3 by 3 part, which leaves the
            // particle's position as it is.
            Matrix4x4f scaled = r;
            const float size = data.sizes[i];
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    scaled.Get(row, column) *= size;
            const ColorRGBA8 particleColor = data.colors[i];
            const std::uint8_t pc[4] = {particleColor.r, particleColor.g, particleColor.b, particleColor.a};
            for (std::uint32_t v = 0; v < m.vertexCount; ++v)
            {
                Vector3f position;
                // The bytes go out in the order position, normal, colour, texture coordinates,
                // tangent, with no gaps. A vertex thus takes 24 bytes, 36 with a normal and 52
                // with a tangent too, and this order has to agree with the channels in mask.
                std::memcpy(&position.x, m.position.data + std::size_t(m.position.stride) * v, 12);
                position = scaled.TransformPoint(position);
                std::memcpy(out, &position.x, 12);
                out += 12;
                if (withNormal)
                {
                    Vector3f normal;
                    std::memcpy(&normal.x, m.normal.data + std::size_t(m.normal.stride) * v, 12);
                    normal = r.TransformDirection(normal);
                    std::memcpy(out, &normal.x, 12);
                    out += 12;
                }
                const std::uint8_t* stored = m.color.data + std::size_t(m.color.stride) * v;
                // Swapping bytes 0 and 2 brings the mesh colour into the order of the particle
                // colour it is multiplied with.
                const std::uint8_t mc[4] = {stored[m.swapColour ? 2 : 0], stored[1], stored[m.swapColour ? 0 : 2],
                                            stored[3]};
                // Multiplies two bytes without a division. Adding 1 lets 255 act as exactly one:
                // 200 with 255 stays 200, and 200 with 127 gives 200 * 128 / 256 = 100.
                for (int c = 0; c < 4; ++c)
                    *out++ = static_cast<std::uint8_t>((std::uint32_t(pc[c]) * (std::uint32_t(mc[c]) + 1)) >> 8);
                std::memcpy(out, m.uv.data + std::size_t(m.uv.stride) * v, 8);
                out += 8;
                if (withTangent)
                {
                    float t[4];
                    std::memcpy(t, m.tangent.data + std::size_t(m.tangent.stride) * v, 16);
                    // Just the direction is turned; the fourth component passes through unchanged.
                    const Vector3f turned = r.TransformDirection(Vector3f(t[0], t[1], t[2]));
                    const float outTangent[4] = {turned.x, turned.y, turned.z, t[3]};
                    std::memcpy(out, outTangent, 16);
                    out += 16;
                }
            }
            // Shifts the mesh's indices to this particle's copy: in the second copy of a mesh with
            // 24 vertices, index 5 becomes 29.
            for (std::uint32_t k = 0; k < m.indexCount; ++k)
                *outIndices++ = static_cast<std::uint16_t>(m.indices[k] + written);
            written += m.vertexCount;
        }
        vbo.ReleaseChunk(vertexTotal, indexTotal);
        // Unlike the quads, these vertices are in simulation space, so the device gets both the
        // real view and the simulation matrix.
        device.SetViewMatrix(view.GetPtr());
        device.SetWorldMatrix(simulationToWorld.GetPtr());
        vbo.DrawChunk(channels);
        first = end;
    }
}

// --- Culling ---

namespace
{
// The system on the renderer's game object, found again by its ID after the Renderer's own part:
// that part sends messages whose handlers may destroy the system, the renderer or both.
std::int32_t SystemIDOf(const ParticleSystemRenderer& renderer)
{
    // Gives 0 when there is no game object or no system on it.
    Morvo::GameObject* gameObject = renderer.GetGameObject();
    const ParticleSystem* system = gameObject != nullptr ? gameObject->QueryComponent<ParticleSystem>() : nullptr;
    return system != nullptr ? system->GetInstanceID() : 0;
}
} // namespace

void ParticleSystemRenderer::OnBecameVisible()
{
    const std::int32_t systemID = SystemIDOf(*this);
    // After this call the renderer itself may be gone, so what follows relies on the local ID and
    // touches no member.
    Renderer::OnBecameVisible();
    if (ParticleSystem* system = static_cast<ParticleSystem*>(InstanceIDToObjectOfClass(systemID, ClassID::ParticleSystem)))
        system->RendererBecameVisible();
}

void ParticleSystemRenderer::OnBecameInvisible()
{
    const std::int32_t systemID = SystemIDOf(*this);
    Renderer::OnBecameInvisible();
    if (ParticleSystem* system = static_cast<ParticleSystem*>(InstanceIDToObjectOfClass(systemID, ClassID::ParticleSystem)))
        system->RendererBecameInvisible();
}

// --- Stored form ---

template <typename TransferFunction>
void ParticleSystemRenderer::Transfer(TransferFunction& transfer)
{
    // The base fields come first. The names and the order of these calls make up the stored form,
    // so changing either changes how saved renderers are read.
    Renderer::Transfer(transfer);
    transfer.Transfer(m_Settings.renderMode, "m_RenderMode");
    transfer.Transfer(m_Settings.maxParticleSize, "m_MaxParticleSize");
    transfer.Transfer(m_Settings.cameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_Settings.velocityScale, "m_VelocityScale");
    transfer.Transfer(m_Settings.lengthScale, "m_LengthScale");
    transfer.Transfer(m_Settings.sortingFudge, "m_SortingFudge");
    transfer.Transfer(m_Settings.normalDirection, "m_NormalDirection");
    transfer.Transfer(m_Settings.sortMode, "m_SortMode");
    transfer.Transfer(m_Meshes[0], "m_Mesh");
    transfer.Transfer(m_Meshes[1], "m_Mesh1");
    transfer.Transfer(m_Meshes[2], "m_Mesh2");
    transfer.Transfer(m_Meshes[3], "m_Mesh3");
    // Every read clamps at once, whichever path loads the renderer.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        m_Settings.Clamp();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ParticleSystemRenderer)

Object* ProduceParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ParticleSystemRenderer, label)(label, mode);
}
