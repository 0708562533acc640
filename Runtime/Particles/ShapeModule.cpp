/*
 * Places new particles on or in an emitter shape, turns the speed they already have into a
 * velocity along the shape's direction, and computes a box for the space they can reach.
 * AwakeFromLoad registers with the mesh, copies its vertices and triangles into a cache and seeds
 * the random stream; Start then draws from both and hands each placed particle to
 * ApplyShapeToParticle. CalculateProceduralBounds mirrors the shape and direction choices of Start
 * as boxes, so a change to one needs the same change in the other. All draws share m_Random, so
 * adding or reordering a draw changes the particles that follow.
 */
#include "Runtime/Particles/ShapeModule.h"

#include "Runtime/Foundation/Geometry/TriangleStrip.h"
#include "Runtime/Foundation/Math/ColorBlend.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Particles/InitialModule.h"
#include "Runtime/Particles/ParticleSystemParticles.h"
#include "Runtime/Particles/ShapeSampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace ShapeSampling;

namespace
{
constexpr float kPi = 3.14159265359f;

Vector3f NormalizeOrZero(const Vector3f& v)
{
    const float length = Vector3f::Magnitude(v);
    // Very short vectors become zero instead of being divided by almost nothing; callers must cope
    // with a zero result.
    return length > 0.00001f ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
}

Vector2f NormalizeOrZero(const Vector2f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y);
    return length > 0.00001f ? Vector2f(v.x / length, v.y / length) : Vector2f(0.0f, 0.0f);
}

Vector3f Scale(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x * b.x, a.y * b.y, a.z * b.z);
}

std::uint8_t FloatToByte(float value)
{
    // NaN fails the first comparison and becomes 0, so the cast below stays within a byte. Adding
    // 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}

ColorRGBA8 MixColors(const ColorRGBA8 (&c)[3], const Vector3f& w)
{
    // Reads channel k by stepping from r, which relies on the four bytes lying in a row in the
    // constructor's order. White, black and black with weights 0.5, 0.25 and 0.25 mix to 128.
    auto channel = [&](int k) {
        const float a = static_cast<float>((&c[0].r)[k]) / 255.0f;
        const float b = static_cast<float>((&c[1].r)[k]) / 255.0f;
        const float d = static_cast<float>((&c[2].r)[k]) / 255.0f;
        return FloatToByte(a * w.x + b * w.y + d * w.z);
    };
    return ColorRGBA8(channel(0), channel(1), channel(2), channel(3));
}

// A stored link may name an object of any class: only a mesh is emitted from.
Mesh* LinkedMesh(const PPtr<Mesh>& link)
{
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(link.GetInstanceID(), ClassID::Mesh));
}
} // namespace

ShapeModule::ShapeModule(Object* owner) : ParticleSystemModule(true), m_UserNode(owner) {}

void ShapeModule::CheckConsistency()
{
    m_Type = std::clamp(m_Type, 0, 9);
    m_PlacementMode = std::clamp(m_PlacementMode, 0, 2);
    // The angle and radius tests are comparisons that NaN fails, so a NaN angle becomes 0 and a
    // NaN radius 0.01.
    m_Angle = m_Angle >= 0.0f ? std::min(m_Angle, 90.0f) : 0.0f;
    m_Radius = m_Radius > 0.01f ? m_Radius : 0.01f;
    m_Length = PositiveOrZero(m_Length);
    m_BoxX = PositiveOrZero(m_BoxX);
    m_BoxY = PositiveOrZero(m_BoxY);
    m_BoxZ = PositiveOrZero(m_BoxZ);
}

ShapeModule::ConeSpread::ConeSpread(float angleDegrees)
{
    // Degrees to radians: 90 gives (0.25 + 0.25) · pi, a quarter turn.
    const float a = (angleDegrees / 360.0f + angleDegrees / 360.0f) * kPi;
    s = std::sin(a);
    // The float pi/2 is a hair above the true one: its cosine is -4e-8, which would tilt a flat
    // cone's particles below the base plane and out of the bounds that start at z = 0.
    c = std::max(std::cos(a), 0.0f);
}

Vector3f ShapeModule::ConeSpread::Direction(const Vector2f& discPoint) const
{
    // A point on the disc's rim leans by the full cone angle, and points nearer the centre lean
    // less, so the directions fan out from the axis.
    return NormalizeOrZero(Vector3f(s * discPoint.x, s * discPoint.y, c));
}

void ShapeModule::ResetSeed(std::uint32_t randomSeed)
{
    // A seed of 0 asks for an automatic one; any other value makes the sequence repeatable.
    m_Random.SetSeed(randomSeed != 0 ? randomSeed : InitialModule::NextAutoRandomSeed());
}

void ShapeModule::AwakeFromLoad(std::uint32_t randomSeed)
{
    // A repeated load may name another mesh, so the node first leaves the list it may still be in.
    m_UserNode.Unlink();
    // A module without an owner (not in a system) has nobody the mesh could tell.
    Mesh* mesh = LinkedMesh(m_Mesh);
    if (mesh != nullptr && m_UserNode.GetOwner() != nullptr)
        mesh->GetUserList().PushBack(m_UserNode);
    BuildMeshCache();
    ResetSeed(randomSeed);
}

void ShapeModule::DropCache()
{
    m_CachedMesh = nullptr;
    m_Vertices.clear();
    m_Triangles.clear();
    m_TotalArea = 0.0f;
}

void ShapeModule::OnMeshDeleted()
{
    // The copied vertices and triangles may stay: a null m_CachedMesh is enough to make SampleMesh
    // refuse, and it keeps the bounds code from reading the deleted mesh.
    m_CachedMesh = nullptr;
    m_UserNode.Unlink();
}

void ShapeModule::BuildMeshCache()
{
    // Starting from an empty cache means that an early return cannot leave the previous mesh's
    // data in use.
    DropCache();
    const Mesh* mesh = LinkedMesh(m_Mesh);
    if (mesh == nullptr)
        return;
    const std::uint32_t vertexCount = mesh->GetVertexCount();
    // If the memory cannot be had, m_CachedMesh is still null and the module behaves as if it had
    // no mesh.
    if (!m_Vertices.resize(vertexCount))
        return;
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    positions.resize(vertexCount);
    mesh->GetVertices(positions.data());
    const VertexData& vertexData = mesh->GetVertexData();
    std::uint32_t normalStride = 0;
    const std::uint8_t* normals = nullptr;
    const ChannelInfo& normalChannel = vertexData.GetChannel(kShaderChannelNormal);
    // Only float normals are read; any other form counts as none.
    if (vertexData.HasChannel(kShaderChannelNormal) && normalChannel.format == kChannelFormatFloat &&
        normalChannel.dimension >= 3)
        normals = vertexData.GetChannelPointer(kShaderChannelNormal, &normalStride);
    dynamic_array<ColorRGBA8> colors(kMemTempAlloc);
    const bool hasColors = vertexData.HasChannel(kShaderChannelColor);
    if (hasColors)
    {
        colors.resize(vertexCount);
        mesh->GetColors32(colors.data());
    }
    for (std::uint32_t v = 0; v < vertexCount; ++v)
    {
        MeshVertex& out = m_Vertices[v];
        out.position = positions[v];
        // Without usable normals this stays zero, and a zero direction later leaves the particle
        // with no velocity unless random directions are on.
        out.normal = Vector3f(0.0f, 0.0f, 0.0f);
        if (normals != nullptr)
            std::memcpy(&out.normal.x, normals + std::size_t(normalStride) * v, sizeof(float) * 3);
        // Start multiplies this into the particle's colour, so a mesh without colours supplies
        // white.
        out.color = hasColors ? colors[v] : ColorRGBA8::FromUInt32(0xFFFFFFFFu);
    }

    // Set before the sub-mesh is looked at: a mesh with no sub-mesh or no indices still supplies
    // its bounds, while the empty triangle list makes SampleMesh refuse.
    m_CachedMesh = mesh;
    if (mesh->GetSubMeshCount() == 0)
        return;
    const SubMesh& sub = mesh->GetSubMesh(0);
    const std::uint16_t* indices = mesh->GetSubMeshIndices16(0);
    const std::size_t indexBytes = mesh->GetIndexBuffer().size();
    if (sub.indexCount == 0)
        return;
    // A sub-mesh that reaches past the index buffer, or that is not made of triangles, cannot be
    // sampled.
    if (indices == nullptr || std::size_t(sub.firstByte) + std::size_t(sub.indexCount) * 2 > indexBytes ||
        (sub.topology != kPrimitiveTriangles && sub.topology != kPrimitiveTriangleStripDeprecated))
    {
        DropCache();
        return;
    }
    // Both topologies end as a plain triangle list. Left-over indices that fill no triangle are
    // cut: 11 indices keep (11 / 3) · 3 = 9.
    dynamic_array<std::uint16_t> list(kMemTempAlloc);
    if (sub.topology == kPrimitiveTriangleStripDeprecated)
        AppendStripAsTriangles(indices, static_cast<int>(sub.indexCount), list);
    else
        list.assign(indices, indices + (sub.indexCount / 3) * 3);
    const std::size_t triangleCount = list.size() / 3;
    if (!m_Triangles.resize(triangleCount))
    {
        DropCache();
        return;
    }
    for (std::size_t t = 0; t < triangleCount; ++t)
    {
        MeshTriangle& triangle = m_Triangles[t];
        for (int k = 0; k < 3; ++k)
        {
            triangle.index[k] = list[t * 3 + k];
            // An index past the vertices would be read by every job: the mesh is unusable.
            if (triangle.index[k] >= vertexCount)
            {
                DropCache();
                return;
            }
        }
        const Vector3f& a = m_Vertices[triangle.index[0]].position;
        const Vector3f& b = m_Vertices[triangle.index[1]].position;
        const Vector3f& c = m_Vertices[triangle.index[2]].position;
        // Half the length of the cross product of two edges is the triangle's area; a degenerate
        // triangle gets 0 and adds nothing to the total.
        triangle.area = 0.5f * Vector3f::Magnitude(Vector3f::Cross(b - a, c - a));
        m_TotalArea += triangle.area;
    }
    // With the largest triangles first, the linear search in SampleMesh tends to stop after few
    // steps. The indices travel with their triangle, so the order carries no other meaning.
    std::sort(m_Triangles.begin(), m_Triangles.end(),
              [](const MeshTriangle& x, const MeshTriangle& y) { return x.area > y.area; });
}

bool ShapeModule::SampleMesh(Vector3f& position, Vector3f& normal, ColorRGBA8& color)
{
    // Refuses before any draw is made. Vertex placement also needs triangles, although it does not
    // use them.
    if (m_CachedMesh == nullptr || m_Vertices.empty() || m_Triangles.empty())
        return false;
    if (m_PlacementMode == kVertex)
    {
        // Vertices are picked without regard to area, so densely modelled parts of the mesh emit
        // more.
        const MeshVertex& v = m_Vertices[static_cast<std::size_t>(RandomRangeInt(m_Random, 0, static_cast<int>(m_Vertices.size())))];
        position = v.position;
        normal = v.normal;
        color = v.color;
        return true;
    }
    // Picks a triangle in proportion to its area: with areas 3 and 1 the draw runs from 0 to 4, so
    // 2.5 falls in the first and 3.5 in the second.
    const float r = RandomRangeFloat(m_Random, 0.0f, m_TotalArea);
    // The total was summed in mesh order and the search sums in sorted order, so rounding can
    // leave the last sum just below r; the largest triangle then serves.
    const MeshTriangle* chosen = &m_Triangles[0];
    float sum = 0.0f;
    for (const MeshTriangle& triangle : m_Triangles)
    {
        sum += triangle.area;
        if (r <= sum)
        {
            chosen = &triangle;
            break;
        }
    }
    // Edge placement still chooses its triangle by area, and just the weights differ.
    const Vector3f w = m_PlacementMode == kEdge ? RandomBarycentricOnEdge(m_Random) : RandomBarycentric(m_Random);
    const MeshVertex& a = m_Vertices[chosen->index[0]];
    const MeshVertex& b = m_Vertices[chosen->index[1]];
    const MeshVertex& c = m_Vertices[chosen->index[2]];
    position = a.position * w.x + b.position * w.y + c.position * w.z;
    // A blend of unit normals can be shorter than 1; ApplyShapeToParticle normalizes it.
    normal = a.normal * w.x + b.normal * w.y + c.normal * w.z;
    const ColorRGBA8 colors[3] = {a.color, b.color, c.color};
    color = MixColors(colors, w);
    return true;
}

void ShapeModule::ApplyShapeToParticle(ParticleSystemParticles& p, std::size_t i, const Matrix4x4f& m,
                                       const Vector3f& emitterScale, Vector3f position, Vector3f direction,
                                       bool randomDirection)
{
    if (randomDirection)
        direction = RandomOnUnitSphere(m_Random);
    // A unit direction keeps the speed unchanged in the product below. The emitter scale touches
    // the position alone, so a stretched emitter does not bend the directions.
    direction = NormalizeOrZero(direction);
    position = Scale(position, emitterScale);
    // The particle must arrive with its start speed already in velocity: its length is read here
    // and its old direction is discarded.
    const float speed = Vector3f::Magnitude(p.velocity[i]);
    p.velocity[i] = m.TransformDirection(direction * speed);
    const Vector3f offset = m.TransformDirection(position);
    // Added to the position the particle already has, not put in its place.
    p.position[i] += offset;
    if (p.UsesAxisOfRotation())
    {
        // Perpendicular to the direction and lying in the xy plane. It shrinks as the direction
        // nears the z axis: (0.05, 0, 1) gives a squared length of 0.0025, so the offset is tried
        // next and the y axis last.
        Vector3f axis(-direction.y, direction.x, 0.0f);
        if (Vector3f::SqrMagnitude(axis) <= 0.01f)
            axis = Vector3f(-offset.y, offset.x, 0.0f);
        if (Vector3f::SqrMagnitude(axis) <= 0.01f)
            axis = Vector3f(0.0f, 1.0f, 0.0f);
        p.axisOfRotation[i] = NormalizeOrZero(axis);
    }
}

void ShapeModule::Start(ParticleSystemParticles& p, const Matrix4x4f& emissionMatrix, const Vector3f& emitterScale,
                        std::size_t first)
{
    const ConeSpread cone(m_Angle);
    const std::size_t count = p.array_size();
    for (std::size_t i = first; i < count; ++i)
    {
        Vector3f position;
        Vector3f direction;
        // A copy for each particle, because the cone case clears it.
        bool randomDirection = m_RandomDirection;
        switch (m_Type)
        {
        case kSphere:
        case kSphereShell:
        case kHemisphere:
        case kHemisphereShell:
        {
            const bool shell = m_Type == kSphereShell || m_Type == kHemisphereShell;
            position = (shell ? RandomOnUnitSphere(m_Random) : RandomInsideUnitSphere(m_Random)) * m_Radius;
            // Mirroring the lower half fills the hemisphere evenly without a second draw.
            if ((m_Type == kHemisphere || m_Type == kHemisphereShell) && position.z < 0.0f)
                position.z = -position.z;
            // Points outward from the centre; its length does not matter because it is normalized
            // later.
            direction = position;
            break;
        }
        case kCone:
        case kConeShell:
        {
            // The shell puts the point on the rim, the plain cone anywhere in the disc.
            const Vector2f v = m_Type == kCone ? RandomInsideUnitCircle(m_Random) : NormalizeOrZero(RandomOnUnitCircle(m_Random));
            // A random direction on a cone comes from a second point of the disc, not the sphere.
            const Vector2f w = m_RandomDirection ? RandomInsideUnitCircle(m_Random) : v;
            direction = cone.Direction(w);
            position = Vector3f(m_Radius * v.x, m_Radius * v.y, 0.0f);
            // The second disc point already made the direction random; left set, the flag would
            // replace it with one from the whole sphere.
            randomDirection = false;
            break;
        }
        case kBox:
            position = RandomInsideBox(m_Random, Vector3f(m_BoxX, m_BoxY, m_BoxZ) * 0.5f);
            direction = Vector3f(0.0f, 0.0f, 1.0f);
            break;
        case kConeVolume:
        case kConeVolumeShell:
        {
            const Vector2f v =
                m_Type == kConeVolume ? RandomInsideUnitCircle(m_Random) : NormalizeOrZero(RandomOnUnitCircle(m_Random));
            direction = cone.Direction(v);
            const Vector3f base(m_Radius * v.x, m_Radius * v.y, 0.0f);
            // Slides the base point along its own slanted direction by a random share of the
            // length. A random direction later changes the velocity but not this position.
            position = base + direction * (m_Random.GetFloat() * m_Length);
            break;
        }
        case kMesh:
        {
            ColorRGBA8 color;
            // Without a usable mesh the particle keeps its position, velocity and colour.
            if (!SampleMesh(position, direction, color))
                continue;
            ApplyShapeToParticle(p, i, emissionMatrix, emitterScale, position, direction, randomDirection);
            p.color[i] = ColorRGBA8::FromUInt32(MultiplyPackedBytes(p.color[i].GetUInt32(), color.GetUInt32()));
            // The shape has been applied above; falling through to the common call would apply it
            // twice.
            continue;
        }
        default:
            continue;
        }
        ApplyShapeToParticle(p, i, emissionMatrix, emitterScale, position, direction, randomDirection);
    }
}

void ShapeModule::CalculateProceduralBounds(MinMaxBounds& bounds, const Vector3f& emitterScale, float nearDistance,
                                            float farDistance) const
{
    const float r = m_Radius;
    const float s = ConeSpread(m_Angle).s;
    Vector3f shapeMin(0.0f, 0.0f, 0.0f);
    Vector3f shapeMax(0.0f, 0.0f, 0.0f);
    switch (m_Type)
    {
    case kSphere:
    case kSphereShell:
        shapeMin = Vector3f(-r, -r, -r);
        shapeMax = Vector3f(r, r, r);
        break;
    case kHemisphere:
    case kHemisphereShell:
        shapeMin = Vector3f(-r, -r, 0.0f);
        shapeMax = Vector3f(r, r, r);
        break;
    case kCone:
    case kConeShell:
        shapeMin = Vector3f(-r, -r, 0.0f);
        shapeMax = Vector3f(r, r, 0.0f);
        break;
    case kBox:
        shapeMax = Vector3f(m_BoxX, m_BoxY, m_BoxZ) * 0.5f;
        shapeMin = -shapeMax;
        break;
    // Without a cached mesh the box stays a point at the origin, matching Start, which then leaves
    // particles where they are. The bounds cover the whole mesh though sampling uses sub-mesh 0,
    // so they may be larger than needed.
    case kMesh:
        if (const Mesh* mesh = m_CachedMesh)
        {
            shapeMin = mesh->GetBounds().GetMin();
            shapeMax = mesh->GetBounds().GetMax();
        }
        break;
    default:
    {
        // A particle from the disc's centre goes straight up the axis: the volume reaches the
        // full length along z, not only its slanted mantle's height.
        const float spread = s * m_Length + r;
        // A rim point starts r from the axis and moves s · length further out: 30 degrees, length
        // 2 and radius 1 give 0.5 · 2 + 1 = 2.
        shapeMin = Vector3f(-spread, -spread, 0.0f);
        shapeMax = Vector3f(spread, spread, m_Length);
        break;
    }
    }
    // With a z scale of -1, a hemisphere's z range of 0 to r comes out as 0 and -r, in the wrong
    // order.
    shapeMin = Scale(shapeMin, emitterScale);
    shapeMax = Scale(shapeMax, emitterScale);
    // A negative scale swaps the corners.
    const Vector3f scaledMin = Vector3f::Min(shapeMin, shapeMax);
    const Vector3f scaledMax = Vector3f::Max(shapeMin, shapeMax);

    // The full box serves spheres, meshes and random directions, which can point anywhere.
    Vector3f directionMin(-1.0f, -1.0f, -1.0f);
    Vector3f directionMax(1.0f, 1.0f, 1.0f);
    // Flat cones count as following the shape even with random directions, because Start still
    // takes those from the disc. Cone volumes do not: theirs come from the whole sphere.
    const bool followsShape = !m_RandomDirection || m_Type == kCone || m_Type == kConeShell;
    if (followsShape)
    {
        switch (m_Type)
        {
        case kHemisphere:
        case kHemisphereShell:
            directionMin = Vector3f(-1.0f, -1.0f, 0.0f);
            break;
        case kCone:
        case kConeShell:
        case kConeVolume:
        case kConeVolumeShell:
            // The sideways part is largest at the rim, where it equals s; the z part reaches 1 on
            // the axis.
            directionMin = Vector3f(-s, -s, 0.0f);
            directionMax = Vector3f(s, s, 1.0f);
            break;
        case kBox:
            directionMin = Vector3f(0.0f, 0.0f, 0.0f);
            directionMax = Vector3f(0.0f, 0.0f, 1.0f);
            break;
        default:
            break;
        }
    }
    else
    {
        // The direction box is symmetric here, so the sign of a distance makes no difference to
        // the reach.
        nearDistance = std::fabs(nearDistance);
        farDistance = std::fabs(farDistance);
    }
    // A particle moves from its start by a distance in [near, far] times a direction inside the
    // direction box; per axis the product's extremes are at the corners. Grown from the shape's
    // box for every corner: a negative start speed (near below 0) carries particles backwards
    // from the shape, not only from the origin.
    Vector3f lo = scaledMin;
    Vector3f hi = scaledMax;
    // The axes are independent, so these four pairings cover the extremes. A box 2 deep with
    // distances -1 and 5 along z reaches from -1 - 1 = -2 to 1 + 5 = 6.
    for (float distance : {nearDistance, farDistance})
        for (const Vector3f& direction : {directionMin, directionMax})
        {
            lo = Vector3f::Min(lo, scaledMin + direction * distance);
            hi = Vector3f::Max(hi, scaledMax + direction * distance);
        }
    // The result carries the emitter scale but no emission matrix, so it is in the emitter's own
    // space.
    bounds = MinMaxBounds(lo, hi);
}
