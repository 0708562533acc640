/*
 * Draws the small test images by switching on the alpha of chosen pixels, and provides the polygon
 * arithmetic that outlines are checked with. SetOpaque does not test its range, so the drawing
 * loops here keep their coordinates inside the image. The polygon functions treat the last point
 * as joined to the first.
 */
#include "Runtime/Textures/Sprites/Tests/SpriteTestShapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

AlphaImage ImageFromRows(std::initializer_list<const char*> rowsTopFirst)
{
    const int height = int(rowsTopFirst.size());
    // The first row sets the width: longer rows are cut there and shorter ones end transparent.
    // The height test avoids reading the first row of an empty list.
    const int width = height > 0 ? int(std::strlen(*rowsTopFirst.begin())) : 0;
    AlphaImage image(width, height);
    // Images are stored bottom row first, so the first row drawn goes to the highest y.
    int y = height - 1;
    for (const char* row : rowsTopFirst)
    {
        for (int x = 0; x < width && row[x] != '\0'; ++x)
            if (row[x] == '#')
                image.SetOpaque(x, y);
        --y;
    }
    return image;
}

AlphaImage FilledImage(int width, int height)
{
    AlphaImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetOpaque(x, y);
    return image;
}

namespace
{
void DrawRing(AlphaImage& image, float cx, float cy, float outer, float inner)
{
    // The box is one pixel wider than the ring and then clamped to the image: size 48 with radius
    // 20 scans 3 to 45.
    const int x0 = std::max(int(cx - outer) - 1, 0), x1 = std::min(int(cx + outer) + 1, image.width - 1);
    const int y0 = std::max(int(cy - outer) - 1, 0), y1 = std::min(int(cy + outer) + 1, image.height - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            // Distances are taken from pixel centres; an inner radius of 0 gives a full disc.
            const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (d <= outer && d >= inner)
                image.SetOpaque(x, y);
        }
}
} // namespace

AlphaImage RingImage(int size, float outerRadius, float innerRadius)
{
    AlphaImage image(size, size);
    DrawRing(image, float(size) * 0.5f, float(size) * 0.5f, outerRadius, innerRadius);
    return image;
}

AlphaImage BlobImage(int width, int height, unsigned seed)
{
    AlphaImage image(width, height);
    // The standard fixes this generator's sequence, so a seed draws the same image on every
    // platform.
    std::mt19937 random(seed);
    const int cell = 24;
    // Just whole cells are filled: 96 x 72 holds 4 x 3 shapes.
    for (int cy = 0; cy + cell <= height; cy += cell)
        for (int cx = 0; cx + cell <= width; cx += cell)
        {
            const float x = float(cx) + cell * 0.5f, y = float(cy) + cell * 0.5f;
            switch (random() % 3)
            {
            case 0: // a ring with a hole, like an 'o'
                DrawRing(image, x, y, 9.0f, 4.0f);
                break;
            case 1: // a bar with a foot, like an 'L'
                for (int py = cy + 3; py < cy + cell - 3; ++py)
                    for (int px = cx + 5; px < cx + 10; ++px)
                        image.SetOpaque(px, py);
                for (int px = cx + 5; px < cx + cell - 3; ++px)
                    for (int py = cy + 3; py < cy + 7; ++py)
                        image.SetOpaque(px, py);
                break;
            default:
                DrawRing(image, x, y, 7.0f, 0.0f);
                break;
            }
        }
    return image;
}

float SignedArea(const std::vector<OutlinePoint>& points)
{
    // Summed in double to limit rounding; no points give 0.
    double sum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const OutlinePoint& a = points[i];
        const OutlinePoint& b = points[(i + 1) % points.size()];
        sum += double(a.x) * b.y - double(b.x) * a.y;
    }
    return float(sum * 0.5);
}

bool PolygonContains(const std::vector<OutlinePoint>& points, float x, float y)
{
    bool inside = false;
    // With no points j wraps around, but the loop body never runs.
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++)
    {
        const OutlinePoint& a = points[i];
        const OutlinePoint& b = points[j];
        // Counts the edges to the right of the point. Comparing one end with > and negating the
        // same test for the other counts a shared vertex once and rules out a.y == b.y, so the
        // division is never by zero.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

std::vector<OutlinePoint> PointsOf(std::initializer_list<std::pair<float, float>> xy)
{
    std::vector<OutlinePoint> points;
    for (const auto& [x, y] : xy)
    {
        OutlinePoint p;
        p.x = x;
        p.y = y;
        points.push_back(p);
    }
    return points;
}
