/*
 * Turns caller-supplied points and triangles into a checked mesh, can replace that mesh by its
 * convex hull, and converts it to and from a compact byte stream. ReadPhysicsCookingMesh fills a
 * PhysicsCookedMesh, MakePhysicsConvexHull optionally rewrites it in place, WritePhysicsCookedMesh
 * serializes it and ReadPhysicsCookedMesh restores it. Writer and reader share one little-endian
 * layout: header, vertices, indices, then a checksum over everything before it. A change to that
 * layout has to be made on both sides.
 */
#include "Runtime/Physics/Kit/PhysicsCookedMesh.h"

#include <LinearMath/btConvexHullComputer.h>

#include <cmath>
#include <cstring>

namespace
{
const std::uint8_t kMagic[4] = {'M', 'P', 'H', 'C'};
// Magic, version, kind, vertex count, triangle count and flags: 20 bytes, so the vertices start at
// offset 20.
constexpr std::size_t kHeaderSize = 4 + 2 + 2 + 4 + 4 + 4;

// 32-bit FNV-1a: each byte is xored in before the multiply, and the unsigned product wraps modulo
// 2^32 by design.
std::uint32_t Fnv1a(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// Shifting instead of copying memory keeps the stream the same on any host: 0x01020304 goes out as
// 04 03 02 01.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::uint32_t Get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
} // namespace

// Returns false on the first bad value, which can leave the mesh partly filled, so its contents
// count only after true. Kind and flags are not set here, yet the writer stores them as it finds
// them.
bool ReadPhysicsCookingMesh(const PhysicsCookingMesh& input, PhysicsCookedMesh& mesh)
{
    if (input.pointCount > kPhysicsCookedMeshMaxVertices || input.triangleCount > kPhysicsCookedMeshMaxTriangles)
        return false;
    // Null arrays are accepted when their count is zero, so an empty input gives an empty mesh and
    // true.
    if ((input.pointCount > 0 && (input.points == nullptr || input.pointStride < 12)) ||
        (input.triangleCount > 0 && input.triangles == nullptr))
        return false;
    const std::uint32_t indexSize = input.indices16 ? 2 : 4;
    // A row must hold three indices: at least 6 bytes with 16-bit indices, 12 with 32-bit ones.
    if (input.triangleCount > 0 && input.triangleStride < 3 * indexSize)
        return false;
    mesh.vertices.resize(input.pointCount);
    const auto* points = static_cast<const std::uint8_t*>(input.points);
    for (std::uint32_t i = 0; i < input.pointCount; ++i)
    {
        float xyz[3];
        // Copied bytewise because a caller's stride need not keep the floats aligned.
        std::memcpy(xyz, points + std::size_t(i) * input.pointStride, sizeof(xyz));
        mesh.vertices[i] = Vector3f(xyz[0], xyz[1], xyz[2]);
        if (!IsFinite(mesh.vertices[i]))
            return false;
    }
    mesh.triangles.resize(std::size_t(input.triangleCount) * 3);
    const auto* triangles = static_cast<const std::uint8_t*>(input.triangles);
    for (std::uint32_t t = 0; t < input.triangleCount; ++t)
    {
        const std::uint8_t* row = triangles + std::size_t(t) * input.triangleStride;
        for (int k = 0; k < 3; ++k)
        {
            std::uint32_t index;
            if (input.indices16)
            {
                std::uint16_t small;
                std::memcpy(&small, row + 2 * k, 2);
                index = small;
            }
            else
                std::memcpy(&index, row + 4 * k, 4);
            // With no points at all, this rejects every triangle.
            if (index >= input.pointCount)
                return false;
            mesh.triangles[std::size_t(t) * 3 + k] = index;
        }
        // Swapping two corners reverses the winding: (0, 1, 2) becomes (0, 2, 1), which turns the
        // normal round.
        if (input.flipNormals)
            std::swap(mesh.triangles[std::size_t(t) * 3 + 1], mesh.triangles[std::size_t(t) * 3 + 2]);
    }
    return true;
}

// Works on local arrays and swaps them in only at the end, so a failed call leaves the mesh as it
// was. Existing triangles are ignored and replaced, since the hull numbers its own vertices.
bool MakePhysicsConvexHull(PhysicsCookedMesh& mesh)
{
    if (mesh.vertices.size() < 4)
        return false;
    btConvexHullComputer hull;
    // Bullet steps through the points by the size of Vector3f, so x, y and z must be consecutive
    // floats. The two zeros ask for no shrinking.
    const btScalar volume = hull.compute(&mesh.vertices[0].x, sizeof(Vector3f), static_cast<int>(mesh.vertices.size()),
                                         0.0f, 0.0f);
    if (volume < 0.0f || hull.faces.size() < 4 || hull.vertices.size() < 4)
        return false;
    std::vector<Vector3f> vertices;
    for (int i = 0; i < hull.vertices.size(); ++i)
        vertices.emplace_back(hull.vertices[i].x(), hull.vertices[i].y(), hull.vertices[i].z());
    std::vector<std::uint32_t> triangles;
    for (int f = 0; f < hull.faces.size(); ++f)
    {
        // Each face is a loop of edges; fan it into triangles from its first vertex.
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const int a = first->getSourceVertex();
        const btConvexHullComputer::Edge* edge = first->getNextEdgeOfFace();
        int b = edge->getSourceVertex();
        edge = edge->getNextEdgeOfFace();
        // A loop of n vertices gives n - 2 triangles: a, b, c, d becomes (a, b, c) and (a, c, d).
        while (edge != first)
        {
            const int c = edge->getSourceVertex();
            triangles.push_back(static_cast<std::uint32_t>(a));
            triangles.push_back(static_cast<std::uint32_t>(b));
            triangles.push_back(static_cast<std::uint32_t>(c));
            b = c;
            edge = edge->getNextEdgeOfFace();
        }
    }
    // A flat point set gives a hull without volume, which no body can use.
    Vector3f minimum = vertices[0], maximum = vertices[0];
    for (const Vector3f& v : vertices)
    {
        minimum = Vector3f::Min(minimum, v);
        maximum = Vector3f::Max(maximum, v);
    }
    const Vector3f size = maximum - minimum;
    if (size.x <= 0.0f || size.y <= 0.0f || size.z <= 0.0f || triangles.empty())
        return false;
    mesh.vertices.swap(vertices);
    mesh.triangles.swap(triangles);
    return true;
}

void WritePhysicsCookedMesh(const PhysicsCookedMesh& mesh, std::vector<std::uint8_t>& stream)
{
    stream.clear();
    for (std::uint8_t byte : kMagic)
        stream.push_back(byte);
    Put16(stream, kPhysicsCookedMeshVersion);
    Put16(stream, mesh.kind);
    Put32(stream, static_cast<std::uint32_t>(mesh.vertices.size()));
    Put32(stream, static_cast<std::uint32_t>(mesh.triangles.size() / 3));
    Put32(stream, mesh.flags);
    for (const Vector3f& v : mesh.vertices)
    {
        for (float component : {v.x, v.y, v.z})
        {
            std::uint32_t bits;
            // The raw bits are stored, so a coordinate comes back exactly as it was.
            std::memcpy(&bits, &component, 4);
            Put32(stream, bits);
        }
    }
    for (std::uint32_t index : mesh.triangles)
        Put32(stream, index);
    // The hash is computed before Put32 appends it, so it covers the header and body but not
    // itself.
    Put32(stream, Fnv1a(stream.data(), stream.size()));
}

// The checks run from cheap to costly, and each one makes the next read valid. The mesh is
// untouched until the checksum has matched; a false after that can leave it partly filled.
bool ReadPhysicsCookedMesh(const std::uint8_t* data, std::size_t size, std::uint16_t expectedKind,
                           PhysicsCookedMesh& mesh)
{
    if (data == nullptr || size < kHeaderSize + 4 || std::memcmp(data, kMagic, 4) != 0)
        return false;
    if (Get16(data + 4) != kPhysicsCookedMeshVersion || Get16(data + 6) != expectedKind)
        return false;
    const std::uint32_t vertexCount = Get32(data + 8);
    const std::uint32_t triangleCount = Get32(data + 12);
    if (vertexCount > kPhysicsCookedMeshMaxVertices || triangleCount > kPhysicsCookedMeshMaxTriangles)
        return false;
    // The counts are capped before they size anything. Four vertices and four triangles need 20 +
    // 48 + 48 + 4 = 120 bytes, and a stream one byte shorter or longer is refused, which keeps the
    // loops below inside the data.
    const std::size_t bodySize = std::size_t(vertexCount) * 12 + std::size_t(triangleCount) * 12;
    if (size != kHeaderSize + bodySize + 4)
        return false;
    if (Fnv1a(data, size - 4) != Get32(data + size - 4))
        return false;
    mesh.kind = expectedKind;
    mesh.flags = Get32(data + 16);
    mesh.vertices.resize(vertexCount);
    const std::uint8_t* p = data + kHeaderSize;
    for (std::uint32_t i = 0; i < vertexCount; ++i, p += 12)
    {
        float xyz[3];
        std::memcpy(xyz, p, 12);
        mesh.vertices[i] = Vector3f(xyz[0], xyz[1], xyz[2]);
        // A matching checksum says nothing about the values themselves, so coordinates and indices
        // are tested again here.
        if (!IsFinite(mesh.vertices[i]))
            return false;
    }
    mesh.triangles.resize(std::size_t(triangleCount) * 3);
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i, p += 4)
    {
        mesh.triangles[i] = Get32(p);
        if (mesh.triangles[i] >= vertexCount)
            return false;
    }
    return true;
}
