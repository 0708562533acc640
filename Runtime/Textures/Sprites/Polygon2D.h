#pragma once

#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Serialization/MathTransfer.h"

class Sprite;

// A 2D polygon of several closed paths (outer boundaries and holes, or islands), stored and handed
// out as they are: no orientation or closure rule is enforced.
class Polygon2D
{
public:
    typedef dynamic_array<Vector2f> Path;

    // One path: the square of side 2 around the origin.
    Polygon2D();

    int GetPathCount() const { return int(m_Paths.size()); }
    // Truncates, or appends empty paths.
    void SetPathCount(int count);
    // The caller checks the index.
    const Path& GetPath(int index) const { return m_Paths[std::size_t(index)]; }
    // Index 0 of an empty polygon creates the path; any other index outside the list logs and
    // changes nothing.
    void SetPath(int index, const Vector2f* points, int count);
    // The polygon becomes the one path of these points.
    void SetPoints(const Vector2f* points, int count);
    void AddPoint(int path, const Vector2f& point);
    int GetTotalPointCount() const;
    // The sprite's outline as paths, moved by offset; no paths when the texture cannot be read.
    void GenerateFromSprite(const Sprite& sprite, const Vector2f& offset, float detail, int alphaTolerance,
                            bool holeDetection);

    static const char* GetTypeString() { return "Polygon2D"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Paths, "m_Paths");
    }

private:
    std::vector<Path> m_Paths;
};
