#include "Runtime/Textures/Sprites/Tessellator.h"

#include <GL/glu.h>

#include <cstdint>
#include <cstring>

namespace
{
// What the callbacks fill while one polygon is tessellated.
struct TessellationOutput
{
    std::vector<Vector2f>* vertices;
    std::vector<int>* elements;
    bool failed = false;
};

void* IndexAsData(std::size_t index) { return reinterpret_cast<void*>(std::uintptr_t(index)); }

void OnBegin(GLenum, void*) {}
void OnEnd(void*) {}
// Having an edge-flag callback makes the tessellator emit separate triangles only (no fans or strips).
void OnEdgeFlag(GLboolean, void*) {}

void OnVertex(void* vertexData, void* polygonData)
{
    auto* output = static_cast<TessellationOutput*>(polygonData);
    output->elements->push_back(int(reinterpret_cast<std::uintptr_t>(vertexData)));
}

void OnCombine(GLdouble coords[3], void*[4], GLfloat[4], void** outData, void* polygonData)
{
    auto* output = static_cast<TessellationOutput*>(polygonData);
    *outData = IndexAsData(output->vertices->size());
    output->vertices->push_back(Vector2f(float(coords[0]), float(coords[1])));
}

void OnError(GLenum, void* polygonData) { static_cast<TessellationOutput*>(polygonData)->failed = true; }

typedef void (*TessCallback)();
template <typename Function>
TessCallback AsCallback(Function function)
{
    return reinterpret_cast<TessCallback>(function);
}
} // namespace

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

void Tessellator::Tessellate(TessellatorWindingRule rule)
{
    m_Vertices.clear();
    m_Elements.clear();
    GLUtesselator* tess = gluNewTess();
    if (tess == nullptr)
        return;
    TessellationOutput output{&m_Vertices, &m_Elements};
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, AsCallback(&OnBegin));
    gluTessCallback(tess, GLU_TESS_END_DATA, AsCallback(&OnEnd));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, AsCallback(&OnEdgeFlag));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, AsCallback(&OnVertex));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, AsCallback(&OnCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, AsCallback(&OnError));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE,
                    rule == kTessWindingOdd ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);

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
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    if (output.failed || m_Elements.size() % 3 != 0)
        m_Elements.clear();
}
