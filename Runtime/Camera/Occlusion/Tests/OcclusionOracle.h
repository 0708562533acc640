#pragma once
// An outside answer to "what does this camera see" for builder scenes: rays
// through the pixel centres of the 128 x 128 query screen, traced through the
// scene's own room geometry (solid walls with door openings, floor, ceiling
// and outer walls), collecting the rooms they pass and the object boxes they
// meet. It shares no code with the runtime: the camera query must answer at
// least what these rays see.

#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace OcclusionTest
{
struct OracleSight
{
    std::vector<int32_t> objects; // sorted
    std::vector<int32_t> cells;   // rooms, sorted
};

namespace OracleDetail
{
// Inverse of a row-major 4 x 4 matrix (cofactors), in doubles.
inline bool Invert(const float m[16], double out[16])
{
    double a[16];
    for (int k = 0; k < 16; ++k)
        a[k] = m[k];
    double inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (det == 0.0)
        return false;
    for (int k = 0; k < 16; ++k)
        out[k] = inv[k] / det;
    return true;
}

inline void Unproject(const double inv[16], double x, double y, double z, double out[3])
{
    double v[4];
    for (int r = 0; r < 4; ++r)
        v[r] = inv[4 * r] * x + inv[4 * r + 1] * y + inv[4 * r + 2] * z + inv[4 * r + 3];
    for (int a = 0; a < 3; ++a)
        out[a] = v[a] / v[3];
}

// Where the segment p + t d, t in [t0, t1], meets the box, if it does.
inline bool SegmentHitsBox(const double p[3], const double d[3], double t0, double t1, const float min[3],
                           const float max[3])
{
    for (int a = 0; a < 3; ++a)
    {
        if (d[a] == 0.0)
        {
            if (p[a] < min[a] || p[a] > max[a])
                return false;
            continue;
        }
        double ta = (min[a] - p[a]) / d[a], tb = (max[a] - p[a]) / d[a];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1)
            return false;
    }
    return true;
}
} // namespace OracleDetail

// `clip` is the camera's world-to-clip matrix with clip depth 0..w; a ray
// runs from the near plane (depth 0) to the far plane (depth w). With `eye`
// it starts at the eye instead, so that walls between the eye and the near
// plane block it (what a start from the eye's own cell can know), and only
// what lies beyond the near plane counts. Only the pixels inside `pixelRect`
// (x0, y0, x1, y1) are traced. Gates count as open.
inline OracleSight TraceScene(const Scene& scene, const float clip[16], const int pixelRect[4] = nullptr,
                              const float* eye = nullptr)
{
    using namespace OracleDetail;
    OracleSight sight;
    double inv[16];
    if (!Invert(clip, inv))
        return sight;
    const int rect[4] = {pixelRect ? pixelRect[0] : 0, pixelRect ? pixelRect[1] : 0, pixelRect ? pixelRect[2] : 128,
                         pixelRect ? pixelRect[3] : 128};
    // The walls of every column (x) and row (z).
    std::vector<float> xs(size_t(scene.columns) + 1), zs(size_t(scene.rows) + 1);
    for (int c = 0; c <= scene.columns; ++c)
        xs[size_t(c)] = ColumnEdge(scene, c);
    for (int r = 0; r <= scene.rows; ++r)
        zs[size_t(r)] = RowEdge(scene, r);
    // The column (row) whose walls hold the coordinate; -1 outside the scene.
    auto slabAt = [](const std::vector<float>& edges, double v) {
        if (!(v >= edges.front() && v < edges.back()))
            return -1;
        auto above = std::upper_bound(edges.begin(), edges.end(), v, [](double a, float b) { return a < b; });
        return int(above - edges.begin()) - 1;
    };
    std::vector<std::vector<int>> objectsOfRoom(size_t(scene.RoomCount()));
    for (size_t o = 0; o < scene.objects.size(); ++o)
        objectsOfRoom[size_t(scene.objects[o].room)].push_back(int(o));
    // Every door's opening, by its pair of rooms (lower room first).
    struct Opening
    {
        int axis;
        float min[3], max[3];
    };
    std::map<std::pair<int, int>, Opening> doors;
    for (const SceneDoor& door : scene.doors)
    {
        Opening opening;
        DoorOpening(scene, door.roomA, door.roomB, &opening.axis, opening.min, opening.max);
        doors[{std::min(door.roomA, door.roomB), std::max(door.roomA, door.roomB)}] = opening;
    }
    std::set<int32_t> objects, cells;
    for (int py = rect[1]; py < rect[3]; ++py)
        for (int px = rect[0]; px < rect[2]; ++px)
        {
            double nx = (px + 0.5) / 64.0 - 1.0, ny = (py + 0.5) / 64.0 - 1.0;
            double p[3], q[3], d[3];
            Unproject(inv, nx, ny, 0.0, p);
            Unproject(inv, nx, ny, 1.0, q);
            double nearT = 0.0;
            if (eye)
            {
                double toNear = 0.0, length = 0.0;
                for (int a = 0; a < 3; ++a)
                {
                    toNear += (p[a] - eye[a]) * (q[a] - eye[a]);
                    length += (q[a] - eye[a]) * (q[a] - eye[a]);
                    p[a] = eye[a];
                }
                nearT = length > 0.0 ? toNear / length : 0.0;
            }
            for (int a = 0; a < 3; ++a)
                d[a] = q[a] - p[a];
            int column = slabAt(xs, p[0]), row = slabAt(zs, p[2]);
            if (column < 0 || column >= scene.columns || row < 0 || row >= scene.rows || p[1] < 0.0 ||
                p[1] > scene.height)
                continue;
            double t = 0.0;
            for (int steps = 0; steps < scene.columns + scene.rows + 2; ++steps)
            {
                int room = scene.RoomIndex(column, row);
                const float min[3] = {xs[size_t(column)], 0.0f, zs[size_t(row)]};
                const float max[3] = {xs[size_t(column) + 1], scene.height, zs[size_t(row) + 1]};
                double exit = 1.0;
                int axis = -1;
                for (int a = 0; a < 3; ++a)
                {
                    if (d[a] == 0.0)
                        continue;
                    double ta = ((d[a] > 0.0 ? max[a] : min[a]) - p[a]) / d[a];
                    if (ta < exit)
                        exit = ta, axis = a;
                }
                if (exit >= nearT)
                    cells.insert(room);
                for (int object : objectsOfRoom[size_t(room)])
                    if (SegmentHitsBox(p, d, std::max(t, nearT), exit, scene.objects[size_t(object)].min,
                                       scene.objects[size_t(object)].max))
                        objects.insert(object);
                if (axis < 0 || axis == 1)
                    break;
                int nextColumn = column + (axis == 0 ? (d[0] > 0.0 ? 1 : -1) : 0);
                int nextRow = row + (axis == 2 ? (d[2] > 0.0 ? 1 : -1) : 0);
                if (nextColumn < 0 || nextColumn >= scene.columns || nextRow < 0 || nextRow >= scene.rows)
                    break;
                int next = scene.RoomIndex(nextColumn, nextRow);
                auto door = doors.find({std::min(room, next), std::max(room, next)});
                if (door == doors.end())
                    break;
                const Opening& opening = door->second;
                bool through = true;
                for (int a = 0; a < 3; ++a)
                {
                    double at = p[a] + d[a] * exit;
                    if (a != opening.axis && (at < opening.min[a] || at > opening.max[a]))
                        through = false;
                }
                if (!through)
                    break;
                t = exit;
                column = nextColumn;
                row = nextRow;
            }
        }
    sight.objects.assign(objects.begin(), objects.end());
    sight.cells.assign(cells.begin(), cells.end());
    return sight;
}

// Items of `wanted` missing from `have` (both sorted).
inline std::vector<int32_t> Missing(const std::vector<int32_t>& wanted, const std::vector<int32_t>& have)
{
    std::vector<int32_t> out;
    std::set_difference(wanted.begin(), wanted.end(), have.begin(), have.end(), std::back_inserter(out));
    return out;
}
} // namespace OcclusionTest
