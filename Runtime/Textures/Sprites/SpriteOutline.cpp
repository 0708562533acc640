/*
 * Turns an image's alpha into simplified closed contours. TraceOutlines marks the corners of each
 * solid pixel in a grid, then TraceNextContour walks one boundary at a time and XorFillContour
 * inverts the area inside it, so that holes, and islands within them, become set areas for later
 * walks. The untouched initial grid tells outlines from holes. Kept contours are straightened and
 * offset at once, but simplified and rounded only after the last walk, because the automatic
 * tolerance depends on all of them.
 */
#include "Runtime/Textures/Sprites/SpriteOutline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

// Negative sizes become 0. The word count rounds up: 33 cells need (33 + 31) / 32 = 2 words.
CornerGrid::CornerGrid(int width, int height)
    : m_Width(std::max(width, 0)), m_Height(std::max(height, 0)),
      m_Bits((std::size_t(m_Width) * std::size_t(m_Height) + 31) / 32, 0u)
{
}

bool CornerGrid::Get(int x, int y) const
{
    // Cells outside read as unset, which lets the boundary walk probe past the edges.
    if (!Contains(x, y))
        return false;
    const std::size_t index = std::size_t(x) + std::size_t(y) * std::size_t(m_Width);
    // Cells are numbered row by row, 32 to a word: index 37 is bit 5 of word 1.
    return (m_Bits[index >> 5] >> (index & 31)) & 1u;
}

void CornerGrid::Set(int x, int y)
{
    if (!Contains(x, y))
        return;
    const std::size_t index = std::size_t(x) + std::size_t(y) * std::size_t(m_Width);
    m_Bits[index >> 5] |= 1u << (index & 31);
    // Words before the candidate must hold no set bit, or FindFirstSet would miss it. Clear can
    // leave the candidate alone, since it only removes bits.
    m_FirstCandidateWord = std::min(m_FirstCandidateWord, index >> 5);
}

void CornerGrid::Clear(int x, int y)
{
    if (!Contains(x, y))
        return;
    const std::size_t index = std::size_t(x) + std::size_t(y) * std::size_t(m_Width);
    m_Bits[index >> 5] &= ~(1u << (index & 31));
}

void CornerGrid::Toggle(int x, int y)
{
    if (!Contains(x, y))
        return;
    const std::size_t index = std::size_t(x) + std::size_t(y) * std::size_t(m_Width);
    m_Bits[index >> 5] ^= 1u << (index & 31);
    m_FirstCandidateWord = std::min(m_FirstCandidateWord, index >> 5);
}

bool CornerGrid::FindFirstSet(int& x, int& y) const
{
    for (std::size_t word = m_FirstCandidateWord; word < m_Bits.size(); ++word)
    {
        if (m_Bits[word] == 0)
        {
            // Remembers the empty word so that later searches start behind it.
            m_FirstCandidateWord = word + 1;
            continue;
        }
        // The lowest bit of the first non-empty word is the cell with the smallest y and, in that
        // row, the smallest x. TraceNextContour relies on this order.
        const std::size_t index = word * 32 + std::size_t(std::countr_zero(m_Bits[word]));
        x = int(index % std::size_t(m_Width));
        y = int(index / std::size_t(m_Width));
        return true;
    }
    return false;
}

namespace
{
// The eight neighbour steps in the order the boundary walk turns through them.
constexpr int kStepX[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

int StepDirection(int dx, int dy)
{
    for (int d = 0; d < 8; ++d)
        if (kStepX[d] == dx && kStepY[d] == dy)
            return d;
    // Reached for (0, 0), a repeated point, and for anything that is not a single step.
    return -1;
}

int Sign(float value) { return value > 0.0f ? 1 : (value < 0.0f ? -1 : 0); }

// Grows the solid mask by every pixel within `extrude` 4-connected steps of a solid one (a two-pass
// distance transform). Distances are only compared with the extrude (at most 32), so they are kept
// in bytes, saturating far beyond it.
std::vector<std::uint8_t> GrowOpaqueMask(const std::uint8_t* pixels, int width, int height, int alphaTolerance,
                                         int extrude)
{
    const std::size_t count = std::size_t(width) * std::size_t(height);
    constexpr int kFar = 255;
    std::vector<std::uint8_t> distance(count);
    for (std::size_t i = 0; i < count; ++i)
        distance[i] = pixels[i * 4 + 3] > alphaTolerance ? 0 : kFar;
    // The sum is an int, so a neighbour of 255 gives 256 and fails the test instead of wrapping to
    // 0.
    auto relax = [](std::uint8_t& d, std::uint8_t neighbour) {
        if (neighbour + 1 < d)
            d = std::uint8_t(neighbour + 1);
    };
    // This pass carries distances down and right, the next one up and left; both are needed. A row
    // of 255 255 255 0 255 becomes 255 255 255 0 1 here and 3 2 1 0 1 afterwards.
    for (int y = 0; y < height; ++y)
    {
        std::uint8_t* row = distance.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x)
        {
            if (y > 0)
                relax(row[x], row[x - std::ptrdiff_t(width)]);
            if (x > 0)
                relax(row[x], row[x - 1]);
        }
    }
    for (int y = height - 1; y >= 0; --y)
    {
        std::uint8_t* row = distance.data() + std::size_t(y) * width;
        for (int x = width - 1; x >= 0; --x)
        {
            if (y + 1 < height)
                relax(row[x], row[x + std::ptrdiff_t(width)]);
            if (x + 1 < width)
                relax(row[x], row[x + 1]);
        }
    }
    // The distances are replaced by the mask in place. An extrude of 0 keeps just the solid
    // pixels; it must stay below 255, or unreached pixels would count as solid.
    for (std::uint8_t& d : distance)
        d = d <= extrude ? 1 : 0;
    return distance;
}

// The span excludes its larger end, so spans drawn from two crossings to one shared column combine
// to exactly the cells between the crossings.
void ToggleSpan(CornerGrid& grid, int row, int a, int b)
{
    for (int x = std::min(a, b); x < std::max(a, b); ++x)
        grid.Toggle(x, row);
}

Vector2f Normalized(float x, float y)
{
    const float length = std::sqrt(x * x + y * y);
    // Near-zero vectors give (0, 0), which avoids the division; a point with such a normal is not
    // moved by the offset.
    return length > 1e-5f ? Vector2f(x / length, y / length) : Vector2f(0.0f, 0.0f);
}

// The corners of a traced contour: points where a straight run (one direction, or two neighbouring
// ones) ends.
std::vector<int> FindStraightRunCorners(const std::vector<OutlinePoint>& points)
{
    const int n = int(points.size());
    std::vector<int> corners;
    int first = -1;
    unsigned seen = 0;
    for (int i = 0; i < n; ++i)
    {
        const OutlinePoint& a = points[i];
        const OutlinePoint& b = points[(i + 1) % n];
        const int d = StepDirection(Sign(b.x - a.x), Sign(b.y - a.y));
        if (d < 0)
            continue; // a repeated point does not turn
        if (first >= 0)
        {
            const unsigned withThis = seen | (1u << d);
            // A run may mix its first direction with one neighbour of it. After steps 4, 4, 5, 4 a
            // step 3 is near 4 too, but would be a third direction, so a corner is set there.
            const bool near = d == first || d == (first + 1) % 8 || d == (first + 7) % 8;
            if (near && std::popcount(withThis) <= 2)
            {
                seen = withThis;
                continue;
            }
            corners.push_back(i);
        }
        first = d;
        seen = 1u << d;
    }
    // A contour of one or two runs has fewer than two breaks; the first point starts a run, so it is
    // a corner too. No part of the loop may become a chord from a corner to itself, which would
    // collapse the whole contour into one point.
    if (corners.size() < 2 && (corners.empty() || corners.front() != 0))
        corners.insert(corners.begin(), 0);
    // Only corner 0 is in the list here. The caller passes at least 3 points, so n / 2 is a
    // different one.
    if (corners.size() < 2)
        corners.push_back(n / 2);
    return corners;
}

// Appends the points that recursive chord splitting keeps between corners a and b (indices into the
// cyclic list, b > a), b last.
void AppendReducedChord(const std::vector<OutlinePoint>& points, int a, int b, std::vector<OutlinePoint>& out)
{
    const int n = int(points.size());
    std::vector<std::pair<int, int>> pending{{a, b}};
    while (!pending.empty())
    {
        const auto [from, to] = pending.back();
        pending.pop_back();
        const OutlinePoint& pa = points[from % n];
        const OutlinePoint& pb = points[to % n];
        // Only the end point is written; the start was written as the end of the chord before it,
        // or will be by the last chord of the cycle.
        if (to - from <= 1)
        {
            out.push_back(pb);
            continue;
        }
        // The line through both ends as Ax + By + C = 0. The values compared below are distances
        // multiplied by the chord's length, which avoids a square root.
        const float A = pa.y - pb.y, B = pb.x - pa.x, C = -pa.x * A - B * pa.y;
        int farthest = from;
        float largest = -1.0f;
        for (int k = from; k <= to; ++k)
        {
            const float value = std::fabs(A * points[k % n].x + B * points[k % n].y + C);
            if (value > largest)
            {
                largest = value;
                farthest = k;
            }
        }
        // This allows half a pixel of deviation along the chord's minor axis. From (0, 0) to (10,
        // 4) the limit is 5: the point (5, 3) gives |-20 + 30| = 10 and splits the chord.
        if (largest <= std::max(std::fabs(A), std::fabs(B)) * 0.5f || farthest == from || farthest == to)
        {
            out.push_back(pb);
            continue;
        }
        // The later half is pushed first so that the earlier half is popped first and the points
        // come out in contour order.
        pending.push_back({farthest, to});
        pending.push_back({from, farthest});
    }
}

float DistanceToSegment(const OutlinePoint& p, const OutlinePoint& a, const OutlinePoint& b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float lengthSquared = dx * dx + dy * dy;
    // A segment of length 0 is measured from its start. The clamp measures points beyond an end to
    // that end, so the tip of a spike is not taken for collinear: (5, 0) is 3 away from the
    // segment (0, 0) to (2, 0).
    float t = lengthSquared > 0.0f ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

constexpr float kCollinearDistance = 1e-4f;
} // namespace

bool TraceNextContour(CornerGrid& workingGrid, const CornerGrid& initialGrid, TracedContour& out)
{
    // Every walk ends within this many steps; the limit only guards against a walk that would
    // never come back to its start.
    const std::size_t stepLimit = std::size_t(workingGrid.GetWidth()) * std::size_t(workingGrid.GetHeight()) * 8 + 8;
    int x0 = 0, y0 = 0;
    while (workingGrid.FindFirstSet(x0, y0))
    {
        out.points.clear();
        // A start that was unset in the initial grid was set by an earlier inversion, so it lies
        // in a hole.
        out.sign = initialGrid.Get(x0, y0) ? '+' : '-';
        float area = 0.0f;
        // The walk pretends to come from the left neighbour, which is unset because the start is
        // the first set cell of its row.
        int cx = x0, cy = y0, px = x0 - 1, py = y0;
        for (std::size_t step = 0; step < stepLimit; ++step)
        {
            out.points.push_back(Vector2f(float(cx), float(cy)));
            const int back = StepDirection(px - cx, py - cy);
            int nx = 0, ny = 0;
            bool found = false;
            // The search turns onward from the cell it came from and tries that cell last, so the
            // walk can turn round at the end of a one-cell line.
            for (int k = 1; k <= 8 && !found; ++k)
            {
                const int d = (back + k) % 8;
                nx = cx + kStepX[d];
                ny = cy + kStepY[d];
                found = workingGrid.Get(nx, ny);
            }
            // A lone cell has no neighbour and ends as one point with area 0.
            if (!found)
                break;
            // Adds the signed area one edge at a time; the closing edge is included because the
            // return to the start is tested afterwards.
            area += 0.5f * (float(cx) * float(ny) - float(nx) * float(cy));
            px = cx;
            py = cy;
            cx = nx;
            cy = ny;
            if (cx == x0 && cy == y0)
                break;
        }
        // Must come before the size test: a rejected contour left in the grid would be found again
        // by the next search.
        XorFillContour(workingGrid, out.points);
        // A single pixel has area 1 and is dropped, a block of 2 by 2 pixels has 4 and stays. A
        // square hole 4 pixels wide has only 3 unset corners across, so it measures 4 as well.
        if (std::fabs(area) < 4.0f)
            continue;
        // Outlines leave with positive signed area and holes with negative, which makes the
        // normals point away from the solid side in both.
        if ((out.sign == '+') != (area > 0.0f))
            std::reverse(out.points.begin(), out.points.end());
        out.area = std::fabs(area);
        return true;
    }
    return false;
}

void XorFillContour(CornerGrid& grid, const std::vector<Vector2f>& points)
{
    if (points.empty())
        return;
    // Each crossing toggles its row up to this fixed column, so cells outside the contour are
    // toggled an even number of times. In a block of 2 by 2 pixels, row 1 clears the centre, while
    // the spans of rows 0 and 2 cancel out.
    const int xa = int(points.front().x);
    // The row the boundary came from; for the first point that is the row of the last one.
    int reference = int(points.back().y);
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n;)
    {
        const int row = int(points[i].y);
        std::size_t chosen = i;
        std::size_t j = i + 1;
        for (; j < n && int(points[j].y) == row; ++j)
        {
            // Which point of a horizontal run stands for the crossing depends on the side the
            // boundary came from.
            const bool right = points[j].x > points[chosen].x;
            const bool left = points[j].x < points[chosen].x;
            if ((right && row > reference) || (left && row < reference))
                chosen = j;
        }
        const int x = int(points[chosen].x);
        ToggleSpan(grid, row, x, xa);
        if (j < n && row != reference && int(points[j].y) == reference)
            ToggleSpan(grid, row, x, xa); // the boundary turns back to the row it came from
        reference = row;
        i = j;
    }
    // Done last because the spans may have toggled boundary cells as well. Any left set would
    // start another walk.
    for (const Vector2f& p : points)
        grid.Clear(int(p.x), int(p.y));
}

void ComputeOutlineNormal(const OutlinePoint& previous, OutlinePoint& current, const OutlinePoint& next)
{
    // Each edge is turned by a quarter and the two unit normals are averaged. The result has
    // length 1, so an offset of 1 moves a square corner by about 0.71 along each axis.
    const Vector2f u = Normalized(-(previous.y - current.y), previous.x - current.x);
    const Vector2f v = Normalized(-(current.y - next.y), current.x - next.x);
    const Vector2f normal = Normalized(u.x + v.x, u.y + v.y);
    current.normalX = normal.x;
    current.normalY = normal.y;
}

void StraightenContour(OutlineContour& contour, float offsetDistance)
{
    std::vector<OutlinePoint>& points = contour.points;
    if (points.size() < 3)
        return;
    const std::vector<int> corners = FindStraightRunCorners(points);
    const int n = int(points.size());
    std::vector<OutlinePoint> kept;
    for (std::size_t c = 0; c < corners.size(); ++c)
    {
        const int from = corners[c];
        int to = corners[(c + 1) % corners.size()];
        // Keeps the end behind the start across the seam: with 20 points and corners 4 and 15, the
        // second chord runs from 15 to 24.
        if (to <= from)
            to += n;
        AppendReducedChord(points, from, to, kept);
    }
    points.swap(kept);

    const int count = int(points.size());
    // All normals are computed before any point moves, so each depends on unmoved neighbours.
    for (int i = 0; i < count; ++i)
        ComputeOutlineNormal(points[(i + count - 1) % count], points[i], points[(i + 1) % count]);
    contour.minX = contour.minY = INFINITY;
    contour.maxX = contour.maxY = -INFINITY;
    for (OutlinePoint& p : points)
    {
        p.x += offsetDistance * p.normalX;
        p.y += offsetDistance * p.normalY;
        contour.minX = std::min(contour.minX, p.x);
        contour.minY = std::min(contour.minY, p.y);
        contour.maxX = std::max(contour.maxX, p.x);
        contour.maxY = std::max(contour.maxY, p.y);
    }
    const float w = float(contour.regionWidth), h = float(contour.regionHeight);
    // Only the bounds are limited to the region; offset points may lie outside it.
    contour.minX = std::clamp(contour.minX, 0.0f, w);
    contour.maxX = std::clamp(contour.maxX, 0.0f, w);
    contour.minY = std::clamp(contour.minY, 0.0f, h);
    contour.maxY = std::clamp(contour.maxY, 0.0f, h);
}

void RemoveCollinearPoints(std::vector<OutlinePoint>& points)
{
    for (std::size_t i = 0; i + 2 < points.size();)
    {
        // After an erase the index stays, because the same start now has a new middle point to
        // test.
        if (DistanceToSegment(points[i + 1], points[i], points[i + 2]) <= kCollinearDistance)
            points.erase(points.begin() + std::ptrdiff_t(i + 1));
        else
            ++i;
    }
    // The loop does not test the first and last points, so they are checked across the seam. At
    // least two points remain.
    if (points.size() > 2 && DistanceToSegment(points.front(), points.back(), points[1]) <= kCollinearDistance)
        points.erase(points.begin());
    if (points.size() > 2 &&
        DistanceToSegment(points.back(), points[points.size() - 2], points.front()) <= kCollinearDistance)
        points.pop_back();
}

bool ComputeOutlineBounds(const OutlineSet& set, Rectf& bounds)
{
    if (set.contours.empty())
        return false;
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const OutlineContour& contour : set.contours)
    {
        minX = std::min(minX, contour.minX);
        minY = std::min(minY, contour.minY);
        maxX = std::max(maxX, contour.maxX);
        maxY = std::max(maxY, contour.maxY);
    }
    bounds = Rectf(minX, minY, maxX - minX, maxY - minY);
    return true;
}

float ComputeAutoDetail(const OutlineSet& set, float totalSignedArea)
{
    float corners = 0.0f;
    // An outline of n points counts n - 2, the triangles it takes to fill it; a hole counts a flat
    // 2.
    for (const OutlineContour& contour : set.contours)
        corners += contour.sign == '-' ? 2.0f : float(contour.straightenedPoints.size()) - 2.0f;
    if (!(corners > 0.0f))
        return 0.0f;
    // More area per counted triangle gives a finer result: an area of 12288 with a count of 10
    // gives 1 - 5 / 10 = 0.5, and twice the area gives 0.
    const float tolerance = 1.0f - (totalSignedArea * 1000.0f / 2457600.0f) / corners;
    return std::clamp(tolerance, 0.0f, 1.0f);
}

void TraceOutlines(const std::uint8_t* pixels, int width, int height, float tolerance, int alphaTolerance,
                   bool holeDetection, int extrude, float offsetDistance, OutlineSet& set)
{
    set.contours.clear();
    if (width <= 0 || height <= 0)
    {
        set.initialGrid = set.workingGrid = CornerGrid();
        return;
    }
    const std::vector<std::uint8_t> solid = GrowOpaqueMask(pixels, width, height, alphaTolerance, extrude);
    // A row of n pixels has n + 1 corners.
    set.initialGrid = CornerGrid(width + 1, height + 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (solid[std::size_t(y) * width + x])
            {
                // Touching pixels share corners and so join into one area. A gap one pixel wide
                // leaves no unset corner and closes too.
                set.initialGrid.Set(x, y);
                set.initialGrid.Set(x + 1, y);
                set.initialGrid.Set(x, y + 1);
                set.initialGrid.Set(x + 1, y + 1);
            }
    set.workingGrid = set.initialGrid;

    const bool automatic = tolerance < 0.0f;
    float totalSignedArea = 0.0f;
    TracedContour traced;
    while (TraceNextContour(set.workingGrid, set.initialGrid, traced))
    {
        const bool hole = traced.sign == '-';
        // Automatic mode ignores holes under a quarter of the region, 2500 for 100 by 100 pixels.
        // A skipped hole is already inverted in the grid, so it is not found again.
        if (hole && (!holeDetection || (automatic && traced.area < 0.25f * float(width) * float(height))))
            continue;
        OutlineContour& contour = set.contours.emplace_back();
        contour.points.reserve(traced.points.size());
        for (const Vector2f& p : traced.points)
        {
            OutlinePoint point;
            point.x = p.x;
            point.y = p.y;
            contour.points.push_back(point);
        }
        contour.regionWidth = width;
        contour.regionHeight = height;
        contour.sign = traced.sign;
        contour.area = traced.area;
        totalSignedArea += hole ? -traced.area : traced.area;
        StraightenContour(contour, offsetDistance);
        // Copied before simplification, because ComputeAutoDetail counts these points.
        contour.straightenedPoints = contour.points;
    }
    if (automatic)
        tolerance = ComputeAutoDetail(set, totalSignedArea);
    for (OutlineContour& contour : set.contours)
    {
        SimplifyContour(contour, tolerance);
        for (OutlinePoint& p : contour.points)
        {
            // Rounds to whole pixels with halves going up, also below zero: 2.5 becomes 3 and -0.5
            // becomes 0.
            p.x = std::floor(p.x + 0.5f);
            p.y = std::floor(p.y + 0.5f);
        }
    }
}
