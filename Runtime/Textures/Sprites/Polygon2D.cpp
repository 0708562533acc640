/*
 * Holds a polygon as a list of point paths that can be resized, replaced, appended to or rebuilt
 * from a sprite's traced outline. The edits work directly on m_Paths, and SetPath is the one that
 * checks its index.
 */
#include "Runtime/Textures/Sprites/Polygon2D.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Textures/Sprites/Sprite.h"

Polygon2D::Polygon2D()
{
    m_Paths.emplace_back(kMemDynamicArray);
    m_Paths[0] = {Vector2f(-1.0f, -1.0f), Vector2f(-1.0f, 1.0f), Vector2f(1.0f, 1.0f), Vector2f(1.0f, -1.0f)};
}

void Polygon2D::SetPathCount(int count)
{
    // A negative count empties the list. Appended paths are copies of an empty path made with
    // kMemDynamicArray.
    m_Paths.resize(std::size_t(count < 0 ? 0 : count), Path(kMemDynamicArray));
}

void Polygon2D::SetPath(int index, const Vector2f* points, int count)
{
    if (index == 0 && m_Paths.empty())
        m_Paths.emplace_back(kMemDynamicArray);
    if (index < 0 || index >= GetPathCount())
    {
        ErrorString("Failed setting path. Index is out of bounds.");
        return;
    }
    m_Paths[std::size_t(index)].assign(points, points + (count > 0 ? count : 0));
}

void Polygon2D::SetPoints(const Vector2f* points, int count)
{
    SetPathCount(1);
    m_Paths[0].assign(points, points + (count > 0 ? count : 0));
}

void Polygon2D::AddPoint(int path, const Vector2f& point)
{
    // dynamic_array doubles its capacity (at least 1) when full.
    m_Paths[std::size_t(path)].push_back(point);
}

int Polygon2D::GetTotalPointCount() const
{
    int total = 0;
    for (const Path& path : m_Paths)
        total += int(path.size());
    return total;
}

void Polygon2D::GenerateFromSprite(const Sprite& sprite, const Vector2f& offset, float detail, int alphaTolerance,
                                   bool holeDetection)
{
    // Cleared first because the outline call leaves its output as it was when the pixels cannot be
    // read, and the old paths would survive.
    m_Paths.clear();
    sprite.GenerateOutline(detail, alphaTolerance, holeDetection, m_Paths);
    if (offset.x == 0.0f && offset.y == 0.0f)
        return;
    for (Path& path : m_Paths)
        for (Vector2f& p : path)
            p += offset;
}
