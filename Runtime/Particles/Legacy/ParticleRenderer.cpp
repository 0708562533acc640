/*
 * Draws the particles of the emitter on the same game object as camera-facing, stretched or flat
 * quads. UpdateRenderer shows or hides the renderer by the particle count and marks the bounds
 * dirty, so that UpdateTransformInfo works out the boxes anew. Render gathers the camera values,
 * sorts the emitter's own array if the mode asks for it, and has FillQuads write four view-space
 * vertices per particle, which are drawn under an identity view matrix. The table of texture
 * frames comes from RebuildUVFrames or SetUVTiles, and FillQuads picks a frame by the particle's
 * age.
 */
#include "Runtime/Particles/Legacy/ParticleRenderer.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/LineStripBuilder.h"
#include "Runtime/Particles/LineStripDrawing.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr std::uint32_t kLegacyRendererSimpleField = 0x800;
// Half the diagonal of a unit square: a quad of side 2 reaches 1.414 from its centre, whatever its
// rotation.
constexpr float kHalfDiagonal = 0.70710677f;

// The sort keys of the back-to-front mode: one array for the process, grown to the largest
// particle count seen and never shrunk (main thread only).
std::vector<float>& SortKeys()
{
    static std::vector<float> keys;
    return keys;
}

// Float to a non-negative 64-bit count by truncation; NaN and negative values give 0, values
// beyond the range keep to its end (damaged or script-set cycles and energies).
std::uint64_t SaturatingCount(float value)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here.
    if (!(value > 0.0f))
        return 0;
    // Converting a float that the integer type cannot hold is undefined in C++, so large values
    // stop here, before the cast.
    if (value >= 9.2e18f)
        return std::uint64_t(9200000000000000000ull);
    return static_cast<std::uint64_t>(value);
}

void SetCorner(ParticleRendererVertex& v, const Vector3f& position, ColorRGBA8 color, float u, float vv)
{
    v.position = position;
    // In view space the camera looks along negative z, so this normal points back at the viewer
    // for every quad.
    v.normal = Vector3f(0.0f, 0.0f, 1.0f);
    v.color = color;
    v.uv = Vector2f(u, vv);
}
} // namespace

template <typename TransferFunction>
void UVAnimation::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(xTile, "x Tile", kLegacyRendererSimpleField);
    transfer.Transfer(yTile, "y Tile", kLegacyRendererSimpleField);
    transfer.Transfer(cycles, "cycles", kLegacyRendererSimpleField);
}

// The renderer starts hidden; UpdateRenderer makes it visible once the emitter has particles.
ParticleRenderer::ParticleRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(kRendererType, label, mode), m_UVFrames(label)
{
    // Nothing to draw until the emitter holds particles.
    SetVisible(false);
}

ParticleRenderer::~ParticleRenderer() = default;

void ParticleRenderer::Reset()
{
    Renderer::Reset();
    m_CameraVelocityScale = 0.0f;
    m_StretchParticles = kBillboard;
    // With the velocity scale at 0, a stretched particle is twice as long as its size, however
    // fast it moves.
    m_LengthScale = 2.0f;
    m_VelocityScale = 0.0f;
    // A share of the viewport's width: GetCameraValues turns it into a size limit, here a quarter
    // of the view.
    m_MaxParticleSize = 0.25f;
    m_UVAnimation = UVAnimation();
}

void ParticleRenderer::AwakeAfterLoad(int awakeMode)
{
    Renderer::AwakeAfterLoad(awakeMode);
    // The frame table is not stored; it is derived from the tile counts, so it has to be built
    // after they are loaded.
    RebuildUVFrames();
}

void ParticleRenderer::CheckConsistency()
{
    Renderer::CheckConsistency();
    // NaN reads as 0.
    m_MaxParticleSize = m_MaxParticleSize > 0.0f ? m_MaxParticleSize : 0.0f;
    // At least one column and one row, as the frame table divides by both counts.
    m_UVAnimation.xTile = std::max(m_UVAnimation.xTile, 1);
    m_UVAnimation.yTile = std::max(m_UVAnimation.yTile, 1);
    m_UVAnimation.cycles = m_UVAnimation.cycles > 0.0f ? m_UVAnimation.cycles : 0.0f;
}

// Fills the table row by row from the top of the texture, left to right. An empty table is a valid
// result and means that each quad shows the whole texture.
void ParticleRenderer::RebuildUVFrames()
{
    m_UVAnimation.xTile = std::max(m_UVAnimation.xTile, 1);
    m_UVAnimation.yTile = std::max(m_UVAnimation.yTile, 1);
    const std::int64_t x = m_UVAnimation.xTile;
    const std::int64_t y = m_UVAnimation.yTile;
    // The product is taken in 64 bits, since two large int counts would overflow 32 bits before
    // the limit below could reject them.
    const std::int64_t count = x * y;
    m_UVFrames.clear();
    // One tile is the whole texture: no table. Grids beyond any texture's use (damaged counts)
    // are drawn whole too rather than allocated.
    if (count <= 1 || count > kMaxUVFrames || !m_UVFrames.resize(static_cast<std::size_t>(count)))
    {
        // A failed allocation also ends here, so the table is either complete or empty.
        m_UVFrames.clear();
        return;
    }
    const float width = 1.0f / static_cast<float>(x);
    const float height = 1.0f / static_cast<float>(y);
    for (std::int64_t i = 0; i < count; ++i)
    {
        Rectf& frame = m_UVFrames[static_cast<std::size_t>(i)];
        frame.x = static_cast<float>(i % x) / static_cast<float>(x);
        // Texture v grows upwards while frames count downwards. With 4 by 2 tiles, frame 0 lies at
        // (0, 0.5), and frame 5, in column 1 of row 1, at (0.25, 1 - 0.5 - 0.5 = 0).
        frame.y = 1.0f - height - static_cast<float>(i / x) / static_cast<float>(y);
        frame.width = width;
        frame.height = height;
    }
}

void ParticleRenderer::SetUVAnimationXTile(int tiles)
{
    tiles = std::max(tiles, 1);
    // An unchanged count returns before the rebuild, so frames given through SetUVTiles survive; a
    // changed count replaces them with the regular grid.
    if (tiles == m_UVAnimation.xTile)
        return;
    m_UVAnimation.xTile = tiles;
    RebuildUVFrames();
}

void ParticleRenderer::SetUVAnimationYTile(int tiles)
{
    tiles = std::max(tiles, 1);
    if (tiles == m_UVAnimation.yTile)
        return;
    m_UVAnimation.yTile = tiles;
    RebuildUVFrames();
}

void ParticleRenderer::SetUVAnimationCycles(float cycles)
{
    // The cycles are no part of the frame table, so nothing is rebuilt. NaN passes this test, but
    // SaturatingCount later turns it into 0, which shows the first frame.
    m_UVAnimation.cycles = cycles < 0.0f ? 0.0f : cycles;
}

void ParticleRenderer::GetUVTiles(dynamic_array<Rectf>& out) const
{
    out.assign(m_UVFrames.begin(), m_UVFrames.end());
}

// Replaces the table with the caller's rectangles and leaves the tile counts alone. Null or an
// empty list clears it, which draws the whole texture. The next RebuildUVFrames overwrites what is
// set here.
void ParticleRenderer::SetUVTiles(const Rectf* frames, int count)
{
    m_UVFrames.clear();
    if (frames == nullptr || count <= 0)
        return;
    m_UVFrames.assign(frames, frames + count);
}

// Looked up on every call rather than kept, so no stale pointer remains when the emitter is
// removed. The result is null without a game object or an emitter, and callers must test for it.
ParticleEmitter* ParticleRenderer::GetEmitter() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? gameObject->QueryComponent<ParticleEmitter>() : nullptr;
}

void ParticleRenderer::UpdateRenderer()
{
    if (ParticleEmitter* emitter = GetEmitter())
    {
        const bool hasParticles = emitter->GetParticleCount() > 0;
        // Read before SetVisible, because afterwards this object may be gone and its members must
        // not be touched.
        const std::int32_t selfID = GetInstanceID();
        SetVisible(hasParticles);
        // Leaving the scene tells scripts the renderer became invisible; they may destroy it.
        if (FindObjectByInstanceID(selfID) != this)
            return;
        // Particles move without the transform changing, so the box has to be marked by hand.
        if (hasParticles)
            SetBoundsDirty();
    }
    else
    {
        // Without an emitter there is nothing to follow, so the renderer leaves the update list.
        SetInUpdateList(false);
    }
    Renderer::UpdateSceneMembership();
}

// Refreshes the world matrix and the two boxes, each only when its dirty flag is set. The box
// starts from the emitter's bounds of particle centres, takes in the tails of the stretched-behind
// mode, and is then padded for the quads' size.
void ParticleRenderer::UpdateTransformInfo()
{
    Transform* transform = GetRenderingTransform();
    if (transform == nullptr)
        return;
    if (m_TransformInfoDirty != 0)
        TakeFullWorldMatrix(*transform);
    if (m_BoundsDirty == 0)
        return;
    ParticleEmitter* emitter = GetEmitter();
    if (emitter == nullptr)
    {
        m_WorldAABB = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
        m_LocalAABB = m_WorldAABB;
        return;
    }
    const EmitterParticleInfo& info = emitter->GetInfo();
    // A copy, so that the tails and padding added below do not flow back into the emitter's shared
    // info.
    MinMaxBounds bounds = info.bounds;
    if (m_StretchParticles == kStretchedBehind)
    {
        for (const EmitterParticle& p : emitter->GetParticles())
        {
            const float speedSquared = Vector3f::SqrMagnitude(p.velocity);
            // The same threshold as in FillQuads: a particle this slow has no tail. The negated
            // form skips NaN speeds too.
            if (!(speedSquared > 1e-5f))
                continue;
            // The tail's length is the length scale times the size, plus the velocity scale times
            // the speed. With scales 2 and 0.1, size 0.5 and speed 4, s is 0.25 + 0.1 = 0.35 and
            // the tail is 1.4 long.
            const float s = m_LengthScale * p.size / std::sqrt(speedSquared) + m_VelocityScale;
            const Vector3f tail = p.position - p.velocity * s;
            // A tail no box can hold (damaged particles) is left out.
            if (IsFiniteLinePoint(tail))
                bounds.Encapsulate(tail);
        }
    }
    // An emitter without particles (or only damaged ones) has no box: a point at its origin.
    if (!IsFiniteLinePoint(bounds.m_Min) || !IsFiniteLinePoint(bounds.m_Max))
        bounds = MinMaxBounds(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    // Padding by the half diagonal covers a square quad at any rotation, where half the side would
    // cut off its corners.
    const float e = info.maxParticleSize * kHalfDiagonal;
    // An infinite or NaN size would spoil a usable box, so the padding is then left out.
    if (std::isfinite(e))
    {
        bounds.m_Min -= Vector3f(e, e, e);
        bounds.m_Max += Vector3f(e, e, e);
    }
    const AABB box = AABB::FromMinMaxBounds(bounds);
    const Vector3f position = transform->GetPosition();
    const Quaternionf rotation = transform->GetRotation();
    // The bounds are in the space the particles simulate in, so one box is taken as it is and the
    // other derived from it. Scale plays no part, in line with the unscaled matrix in
    // GetCameraValues.
    if (info.useWorldSpace)
    {
        m_WorldAABB = box;
        InverseTransformAABBByTR(m_WorldAABB, position, rotation, m_LocalAABB);
    }
    else
    {
        m_LocalAABB = box;
        TransformAABBByTR(m_LocalAABB, position, rotation, m_WorldAABB);
    }
}

// Orders the emitter's own array by view depth, farthest first, so that nearer particles blend
// over farther ones. The order stays in the array, so the next call usually starts nearly sorted
// and costs little more than one pass; a badly mixed array costs quadratic time.
void ParticleRenderer::SortBackToFront(dynamic_array<EmitterParticle>& particles, const Matrix4x4f& m)
{
    const std::size_t count = particles.size();
    if (count < 2)
        return;
    std::vector<float>& keys = SortKeys();
    if (keys.size() < count)
        keys.resize(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const Vector3f& p = particles[i].position;
        // The third row of the column-major matrix, which gives view-space z. The translation
        // m[14] is the same for all particles and cannot change their order. The camera looks
        // along negative z, so the smallest key is the farthest.
        keys[i] = m[2] * p.x + m[6] * p.y + m[10] * p.z;
    }
    // Neighbours out of order are exchanged and the smaller one walks back until it is in place;
    // NaN keys compare as in order and stay where they are.
    std::size_t i = 0;
    while (i + 1 < count)
    {
        if (keys[i + 1] < keys[i])
        {
            // Key and particle move together, or the later comparisons would use another
            // particle's depth.
            std::swap(keys[i], keys[i + 1]);
            std::swap(particles[i], particles[i + 1]);
            // Steps back to test the smaller key against the one before it. At the start there is
            // none, so the walk goes on at 1: keys 3, 1, 2 become 1, 3, 2 and then 1, 2, 3.
            i = i > 0 ? i - 1 : 1;
        }
        else
        {
            ++i;
        }
    }
}

// Collects what FillQuads needs from the camera, expressed in the particles' own space. Returns
// false without a camera or a transform, and Render then draws nothing.
bool ParticleRenderer::GetCameraValues(const ParticleEmitter& emitter, const Matrix4x4f& view,
                                       LegacyParticleCamera& out) const
{
    Camera* camera = GetLineDrawingCamera();
    Transform* transform = GetGameObject() != nullptr ? GetGameObject()->QueryComponent<Transform>() : nullptr;
    if (camera == nullptr || transform == nullptr)
        return false;
    const Vector3f cameraVelocity = camera->GetVelocity();
    if (emitter.GetUseWorldSpace())
    {
        out.particleToView = view;
        out.velocity = cameraVelocity;
    }
    else
    {
        MatrixProduct4x4(view, transform->GetLocalToWorldMatrixNoScale(), out.particleToView);
        // FillQuads subtracts this from particle velocities, so it must be turned into the
        // emitter's space like them.
        out.velocity = transform->InverseTransformDirection(cameraVelocity);
    }
    const float widest = camera->GetViewportWorldWidthAtFar() * m_MaxParticleSize;
    if (camera->GetOrthographic())
    {
        // All depths appear at the same scale in an orthographic view, so the limit is constant.
        out.sizeSlope = 0.0f;
        out.sizeConstant = widest;
    }
    else
    {
        // In perspective the limit grows with distance, and z is negative in front of the camera.
        // With far 100, a width of 200 there and a maximum of 0.25, widest is 50 and the slope
        // -0.5: at z = -10 a particle may be 5 wide, a quarter of the 20 visible there.
        out.sizeSlope = -widest / camera->GetFar();
        out.sizeConstant = 0.0f;
    }
    if (m_StretchParticles == kVertical)
    {
        out.axisB = Vector3f(0.0f, 1.0f, 0.0f);
        Morvo::GameObject* cameraObject = camera->GetGameObject();
        Transform* cameraTransform = cameraObject != nullptr ? cameraObject->QueryComponent<Transform>() : nullptr;
        const Quaternionf cameraRotation =
            cameraTransform != nullptr ? cameraTransform->GetRotation() : Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
        const Vector3f f = Quaternionf::RotateVector(cameraRotation, Vector3f(0.0f, 0.0f, 1.0f));
        // The camera's right direction laid flat: looking along +z gives (1, 0, 0). Looking
        // straight up or down leaves no horizontal part, and the zero fallback collapses the quads
        // to lines.
        out.axisA = Vector3f::NormalizeWithFallback(Vector3f(f.z, 0.0f, -f.x), Vector3f(0.0f, 0.0f, 0.0f));
    }
    else
    {
        // Horizontal quads lie in the xz plane of the particles' space.
        out.axisA = Vector3f(1.0f, 0.0f, 0.0f);
        out.axisB = Vector3f(0.0f, 0.0f, 1.0f);
    }
    return true;
}

// Writes four vertices per particle to out, which must have room for the whole array. Corners run
// from top left clockwise for an unrotated billboard, all in view space.
void ParticleRenderer::FillQuads(const dynamic_array<EmitterParticle>& particles, const LegacyParticleCamera& camera,
                                 ParticleRendererVertex* out) const
{
    const Matrix4x4f& m = camera.particleToView;
    const Vector3f& axisA = camera.axisA;
    const Vector3f& axisB = camera.axisB;
    auto maxSize = [&camera](float z) { return z * camera.sizeSlope + camera.sizeConstant; };

    // Sorting has been done by Render and the vertical mode differs only in its axes, so both
    // share the code of their plain counterparts.
    int mode = m_StretchParticles;
    if (mode == kSortedBillboard)
        mode = kBillboard;
    else if (mode == kVertical)
        mode = kHorizontal;

    const std::size_t frameCount = m_UVFrames.size();
    // The frames shown over a whole life: 8 frames at 2.5 cycles make 20.
    const std::uint64_t cycledFrames = SaturatingCount(m_UVAnimation.cycles * static_cast<float>(frameCount));
    bool rotated = false;
    const Vector3f origin(0.0f, 0.0f, 0.0f);

    for (std::size_t i = 0; i < particles.size(); ++i, out += 4)
    {
        const EmitterParticle& p = particles[i];
        Vector3f q[4] = {origin, origin, origin, origin};
        // Stays set from the first rotated particle on. For billboards this changes nothing but
        // the cost, since the rotated formulas give the plain corners at angle 0.
        if (mode == kBillboard || mode == kHorizontal)
            rotated = rotated || p.rotation != 0.0f;

        if (mode == kBillboard)
        {
            const Vector3f c = m.TransformPoint(p.position);
            const float h = std::min(p.size, maxSize(c.z)) * 0.5f;
            if (!rotated)
            {
                q[0] = Vector3f(c.x - h, c.y + h, c.z);
                q[1] = Vector3f(c.x + h, c.y + h, c.z);
                q[2] = Vector3f(c.x + h, c.y - h, c.z);
                q[3] = Vector3f(c.x - h, c.y - h, c.z);
            }
            else
            {
                const float sr = std::sin(p.rotation);
                const float cr = std::cos(p.rotation);
                // Sums of the turned half sides. At angle 0 both are h, the plain square; at 90
                // degrees a is h and b is -h, so the top left corner moves to the top right and
                // positive angles turn clockwise on screen.
                const float a = h * (cr + sr);
                const float b = h * (cr - sr);
                q[0] = c + Vector3f(-b, a, 0.0f);
                q[1] = c + Vector3f(a, b, 0.0f);
                q[2] = c + Vector3f(b, -a, 0.0f);
                q[3] = c + Vector3f(-a, -b, 0.0f);
            }
        }
        else if (mode == kStretchedAhead || mode == kStretchedBehind)
        {
            // Subtracting a share of the camera's velocity makes the stretch follow the motion
            // seen on screen.
            const Vector3f w = p.velocity - camera.velocity * m_CameraVelocityScale;
            const float speedSquared = Vector3f::SqrMagnitude(w);
            // A particle almost at rest gets no stretch, which also avoids dividing by a speed
            // near 0.
            const float s = speedSquared <= 1e-5f ? 0.0f : m_LengthScale * p.size / std::sqrt(speedSquared) + m_VelocityScale;
            const Vector3f p0 = m.TransformPoint(p.position);
            if (mode == kStretchedAhead)
            {
                const Vector3f p1 = m.TransformPoint(p.position + w * s);
                Vector2f d(p1.x - p0.x, p1.y - p0.y);
                // Motion straight along the view has no direction on screen; the x axis stands in
                // so that the division by length below stays valid.
                if (d.x * d.x + d.y * d.y < 1e-5f)
                    d = Vector2f(1.0f, 0.0f);
                const float h = std::min(p.size, maxSize(p1.z)) * 0.5f;
                const float length = std::sqrt(d.x * d.x + d.y * d.y);
                // The screen direction turned by 90 degrees and scaled to half the width: for d =
                // (3, 4) and h = 1 it is (-0.8, 0.6).
                const Vector3f o(-d.y * h / length, d.x * h / length, 0.0f);
                q[0] = p0 + o;
                q[1] = p1 + o;
                q[2] = p1 - o;
                q[3] = p0 - o;
            }
            else
            {
                const Vector3f p1 = m.TransformPoint(p.position - w * s);
                // The width limit is taken at the tail's end, not at the particle.
                const float h = std::min(p.size, maxSize(p1.z)) * 0.5f;
                const Vector2f side = StripSideOffset(p0, p0 - p1, h);
                const Vector3f o(side.x, side.y, 0.0f);
                q[0] = p0 + o;
                q[1] = p1 + o;
                q[2] = p1 - o;
                q[3] = p0 - o;
            }
        }
        else if (mode == kHorizontal)
        {
            const Vector3f c = m.TransformPoint(p.position);
            if (!rotated)
            {
                // The limit is taken half a diagonal farther away than the centre, because a flat
                // quad can reach that deep into the view.
                const float h = std::min(p.size, maxSize(c.z - p.size * kHalfDiagonal)) * 0.5f;
                const Vector3f a = axisA * h;
                const Vector3f b = axisB * h;
                q[0] = m.TransformPoint(p.position - a + b);
                q[1] = m.TransformPoint(p.position + a + b);
                q[2] = m.TransformPoint(p.position + a - b);
                q[3] = m.TransformPoint(p.position - a - b);
            }
            else
            {
                const float h = std::min(p.size, maxSize(c.z)) * 0.5f;
                const float sr = std::sin(p.rotation);
                const float cr = std::cos(p.rotation);
                // The two axes turned within the quad's plane. The corners lie on them, at
                // distance h from the centre.
                const Vector3f u = (axisA * cr + axisB * sr) * h;
                const Vector3f v = (axisB * cr - axisA * sr) * h;
                q[0] = m.TransformPoint(p.position + u);
                q[1] = m.TransformPoint(p.position + v);
                q[2] = m.TransformPoint(p.position - u);
                q[3] = m.TransformPoint(p.position - v);
            }
        }
        // Any other mode leaves every corner at the view-space origin.

        float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
        if (frameCount > 0)
        {
            float t = p.energy / p.startEnergy;
            // The share of life left. Energy above the start value counts as 1, and the NaN from 0
            // divided by 0 as 0.
            t = t > 0.0f ? std::min(t, 1.0f) : 0.0f;
            // Age picks the frame, and the remainder wraps it into the table. With 8 frames and 2
            // cycles, a particle with a quarter of its life gone is at 0.25 * 16 = frame 4, and at
            // half its life it is back at frame 0.
            const std::uint64_t frame = SaturatingCount((1.0f - t) * static_cast<float>(cycledFrames)) % frameCount;
            const Rectf& r = m_UVFrames[static_cast<std::size_t>(frame)];
            u0 = r.x;
            v0 = r.y;
            u1 = r.x + r.width;
            v1 = r.y + r.height;
        }
        // The first two corners take the upper edge of the frame. In the stretched modes u runs
        // from the particle to the far end of the stretch.
        SetCorner(out[0], q[0], p.color, u0, v1);
        SetCorner(out[1], q[1], p.color, u1, v1);
        SetCorner(out[2], q[2], p.color, u1, v0);
        SetCorner(out[3], q[3], p.color, u0, v0);
    }
}

void ParticleRenderer::Render(int materialIndex)
{
    Render(materialIndex, ChannelsForMask(kChannelMask));
}

void ParticleRenderer::Render(int, const ChannelBinding& channels)
{
    ParticleEmitter* emitter = GetEmitter();
    if (emitter == nullptr || emitter->GetParticleCount() == 0 || !IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    Matrix4x4f view;
    // Copied, because the device's view matrix is replaced for the draw and this copy is needed to
    // restore it.
    if (const float* deviceView = device.GetViewMatrix())
        std::memcpy(view.GetPtr(), deviceView, sizeof(float) * 16);
    else
        view.SetIdentity();
    LegacyParticleCamera camera;
    if (!GetCameraValues(*emitter, view, camera))
        return;
    dynamic_array<EmitterParticle>& particles = emitter->GetParticles();
    if (m_StretchParticles == kSortedBillboard)
        SortBackToFront(particles, camera.particleToView);

    // The emitter's limit keeps one renderer's quads within one chunk.
    const std::size_t count = std::min(particles.size(), std::size_t(kMaxLegacyParticles));
    const UInt32 vertexCount = static_cast<UInt32>(count * 4);
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertices = nullptr;
    // Without a chunk nothing is drawn; the device's view matrix is still untouched at this point.
    if (!vbo.GetChunk(kChannelMask, vertexCount, 0, kPrimitiveQuads, &vertices, nullptr) || vertices == nullptr)
        return;
    ParticleRendererVertex* out = static_cast<ParticleRendererVertex*>(vertices);
    if (count < particles.size())
    {
        // FillQuads writes every particle it is given, so a shortened copy keeps it within the
        // chunk.
        dynamic_array<EmitterParticle> kept(kMemTempAlloc);
        kept.assign(particles.begin(), particles.begin() + count);
        FillQuads(kept, camera, out);
    }
    else
    {
        FillQuads(particles, camera, out);
    }
    // The vertices are corrected in place, before the chunk is released, for devices that expect
    // blue first.
    if (gGraphicsCaps.needsBGRAVertexColors)
        for (UInt32 k = 0; k < vertexCount; ++k)
            std::swap(out[k].color.r, out[k].color.b);
    // Writing ends here: out must not be used after the release, and the draw follows it.
    vbo.ReleaseChunk(vertexCount, 0);
    // The vertices are in view space already: only the projection remains.
    Matrix4x4f identity;
    identity.SetIdentity();
    device.SetViewMatrix(identity.GetPtr());
    if (const MaterialPropertyBlock* block = GetCustomProperties())
        device.SetMaterialPropertyBlock(block);
    vbo.DrawChunk(channels);
    // Puts the camera's view back, so that whatever is drawn next is not placed by the identity
    // matrix.
    device.SetViewMatrix(view.GetPtr());
}

// Reads and writes the settings under their stored names. The frame table is not among them;
// AwakeAfterLoad builds it from the tile counts read here.
template <typename TransferFunction>
void ParticleRenderer::Transfer(TransferFunction& transfer)
{
    Renderer::Transfer(transfer);
    transfer.DeclareVersion(2);
    transfer.Transfer(m_CameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_StretchParticles, "m_StretchParticles", kLegacyRendererSimpleField);
    transfer.Transfer(m_LengthScale, "m_LengthScale", kLegacyRendererSimpleField);
    transfer.Transfer(m_VelocityScale, "m_VelocityScale");
    transfer.Transfer(m_MaxParticleSize, "m_MaxParticleSize");
    if (transfer.StoredVersionIsCurrent())
    {
        transfer.Transfer(m_UVAnimation, "UV Animation");
    }
    else
    {
        // Older data kept only a frame count, which becomes the column count.
        int animatedTextureCount = m_UVAnimation.xTile;
        transfer.Transfer(animatedTextureCount, "m_AnimatedTextureCount");
        // Taken over only when real values are being read; while writing or remapping, the local
        // variable holds nothing new.
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
            m_UVAnimation.xTile = animatedTextureCount;
    }
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // Every read clamps at once, whichever path loads the renderer.
        m_MaxParticleSize = m_MaxParticleSize > 0.0f ? m_MaxParticleSize : 0.0f;
        m_UVAnimation.xTile = std::max(m_UVAnimation.xTile, 1);
        m_UVAnimation.yTile = std::max(m_UVAnimation.yTile, 1);
        m_UVAnimation.cycles = m_UVAnimation.cycles > 0.0f ? m_UVAnimation.cycles : 0.0f;
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ParticleRenderer)

Object* ProduceParticleRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ParticleRenderer, label)(label, mode);
}
