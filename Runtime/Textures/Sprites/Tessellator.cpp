/*
 * Triangulates closed contours with the GLU tessellator. Points are copied in as they are added; a
 * run first measures the input against the point and crossing limits, then feeds it to GLU, whose
 * callbacks append to the vertex and element lists. Vertices travel through GLU as indices rather
 * than addresses, so the vertex list may grow during the run. Contours stay stored after a run, so
 * another run covers them again together with those added since.
 */
#include "Runtime/Textures/Sprites/Tessellator.h"

#include <GL/glu.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// What the callbacks fill while one polygon is tessellated.
struct TessellationOutput
{
    // Both point at the Tessellator's own result lists and are not owned here.
    std::vector<Vector2f>* vertices;
    std::vector<int>* elements;
    bool failed = false;
};

// The pointer is only a carrier for the number and must never be dereferenced. An address into the
// vertex list would dangle once a crossing made the list reallocate.
void* IndexAsData(std::size_t index) { return reinterpret_cast<void*>(std::uintptr_t(index)); }

void OnBegin(GLenum, void*) {}
void OnEnd(void*) {}
// Having an edge-flag callback makes the tessellator emit separate triangles only (no fans or strips).
void OnEdgeFlag(GLboolean, void*) {}

// With separate triangles only, every three calls complete one triangle.
void OnVertex(void* vertexData, void* polygonData)
{
    auto* output = static_cast<TessellationOutput*>(polygonData);
    output->elements->push_back(int(reinterpret_cast<std::uintptr_t>(vertexData)));
}

// GLU asks for a new vertex where edges cross or points coincide. Its index is the list size
// before the push: after 8 input points (0 to 7) the first one gets 8. The contributing vertices
// and weights are ignored because a vertex carries only its position.
void OnCombine(GLdouble coords[3], void*[4], GLfloat[4], void** outData, void* polygonData)
{
    auto* output = static_cast<TessellationOutput*>(polygonData);
    *outData = IndexAsData(output->vertices->size());
    output->vertices->push_back(Vector2f(float(coords[0]), float(coords[1])));
}

void OnError(GLenum, void* polygonData) { static_cast<TessellationOutput*>(polygonData)->failed = true; }

// GLU takes all callbacks as one generic function type and calls each with the signature its enum
// value implies, so a function must match the enum it is registered under.
typedef void (*TessCallback)();
template <typename Function>
TessCallback AsCallback(Function function)
{
    return reinterpret_cast<TessCallback>(function);
}
// Twice the signed area of triangle o, a, b, positive when b lies left of the direction from o to
// a: (0, 0), (4, 0), (1, 2) gives 8.
double Cross(const Vector2f& o, const Vector2f& a, const Vector2f& b)
{
    return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

struct OutlineEdge
{
    Vector2f a, b;
    // EdgeBetween fills these by position, so their order matters.
    float minX, maxX, minY, maxY;
};

// Tests against the endless line through `line`, so two edges cross only if this holds both ways
// round. A zero counts as neither side, which is why an edge that merely touches does not count.
bool Straddles(const OutlineEdge& line, const OutlineEdge& other)
{
    const double c = Cross(line.a, line.b, other.a);
    const double d = Cross(line.a, line.b, other.b);
    return (c > 0.0 && d < 0.0) || (c < 0.0 && d > 0.0);
}

// Both on one line and sharing a stretch of it (not just a point): the boxes overlap already.
bool OverlapAlongALine(const OutlineEdge& line, const OutlineEdge& other)
{
    if (Cross(line.a, line.b, other.a) != 0.0 || Cross(line.a, line.b, other.b) != 0.0 ||
        Cross(other.a, other.b, line.a) != 0.0 || Cross(other.a, other.b, line.b) != 0.0)
        return false;
    // Strict comparison leaves out a shared point: x ranges 0 to 4 and 2 to 6 overlap (4 > 2), 0
    // to 2 and 2 to 4 do not. The y test is for vertical edges, whose x range has no length.
    return std::min(line.maxX, other.maxX) > std::max(line.minX, other.minX) ||
           std::min(line.maxY, other.maxY) > std::max(line.minY, other.minY);
}

OutlineEdge EdgeBetween(const Vector2f& a, const Vector2f& b)
{
    return {a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)};
}

// Edges of closed contours that pass strictly through each other or run over each other, counted
// until more than limit are found. Edges that only share an end never count, so neighbours need
// no exclusion.
std::size_t CountCrossings(std::vector<OutlineEdge>& edges, std::size_t limit)
{
    // In order of left ends, an open edge that ends left of the current one cannot meet any later
    // edge either and can be dropped for good.
    std::sort(edges.begin(), edges.end(), [](const OutlineEdge& l, const OutlineEdge& r) { return l.minX < r.minX; });
    // Edges whose x range still reaches the sweep position.
    std::vector<const OutlineEdge*> open;
    std::size_t crossings = 0;
    for (const OutlineEdge& edge : edges)
    {
        std::size_t kept = 0;
        for (const OutlineEdge* other : open)
        {
            if (other->maxX < edge.minX)
                continue;
            // Compacts the list while reading it; kept never passes the read position, so no
            // unread entry is overwritten.
            open[kept++] = other;
            if (other->maxY < edge.minY || edge.maxY < other->minY)
                continue;
            const bool cross = (Straddles(*other, edge) && Straddles(edge, *other)) || OverlapAlongALine(*other, edge);
            // The caller only needs to know that the limit is passed, so counting ends at limit +
            // 1.
            if (cross && ++crossings > limit)
                return crossings;
        }
        open.resize(kept);
        open.push_back(&edge);
    }
    return crossings;
}
} // namespace

bool Tessellator::WithinBounds() const
{
    std::size_t points = 0;
    for (const std::vector<Coordinates>& contour : m_Contours)
        points += contour.size();
    // The cheap count goes first and spares oversized input the sweep.
    if (points > kMaximumPoints)
        return false;
    std::vector<OutlineEdge> edges;
    edges.reserve(points);
    for (const std::vector<Coordinates>& contour : m_Contours)
    {
        for (std::size_t i = 0; i < contour.size(); ++i)
        {
            const Coordinates& from = contour[i];
            // The modulo closes the contour. A single point becomes an edge of no length, which
            // never counts as a crossing.
            const Coordinates& to = contour[(i + 1) % contour.size()];
            // The coordinates came from floats: they go back exactly.
            edges.push_back(EdgeBetween(Vector2f(float(from.xyz[0]), float(from.xyz[1])),
                                        Vector2f(float(to.xyz[0]), float(to.xyz[1]))));
        }
    }
    return CountCrossings(edges, kMaximumCrossings) <= kMaximumCrossings;
}

// Copies the points at once as doubles with z = 0, the form GLU reads.
void Tessellator::AddContour(const void* firstPoint, std::size_t stride, int count)
{
    if (count <= 0)
        return;
    std::vector<Coordinates>& contour = m_Contours.emplace_back();
    contour.reserve(std::size_t(count));
    const auto* record = static_cast<const unsigned char*>(firstPoint);
    for (int i = 0; i < count; ++i, record += stride)
    {
        float xy[2];
        std::memcpy(xy, record, sizeof xy);
        contour.push_back({{double(xy[0]), double(xy[1]), 0.0}});
    }
}

bool Tessellator::Tessellate(TessellatorWindingRule rule)
{
    m_Vertices.clear();
    m_Elements.clear();
    if (!WithinBounds())
        return false;
    GLUtesselator* tess = gluNewTess();
    if (tess == nullptr)
        return true;
    TessellationOutput output{&m_Vertices, &m_Elements};
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, AsCallback(&OnBegin));
    gluTessCallback(tess, GLU_TESS_END_DATA, AsCallback(&OnEnd));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, AsCallback(&OnEdgeFlag));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, AsCallback(&OnVertex));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, AsCallback(&OnCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, AsCallback(&OnError));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE,
                    rule == kTessWindingOdd ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);

    // All input points go in before GLU runs, in the same order as the index count below, so that
    // vertices made at crossings follow them.
    for (const std::vector<Coordinates>& contour : m_Contours)
        for (const Coordinates& c : contour)
            m_Vertices.push_back(Vector2f(float(c.xyz[0]), float(c.xyz[1])));
    gluTessBeginPolygon(tess, &output);
    std::size_t index = 0;
    for (std::vector<Coordinates>& contour : m_Contours)
    {
        gluTessBeginContour(tess);
        for (Coordinates& c : contour)
            gluTessVertex(tess, c.xyz, IndexAsData(index++));
        gluTessEndContour(tess);
    }
    // The output must live until here, as callbacks can still run during this call.
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    // Drops a partial result altogether: triangles emitted before an error would cover only part
    // of the shape.
    if (output.failed || m_Elements.size() % 3 != 0)
        m_Elements.clear();
    return true;
}
