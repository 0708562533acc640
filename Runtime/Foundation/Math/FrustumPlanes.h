#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"

// The six planes of the clip volume of a (projection or world-to-clip) matrix in the order left,
// right, bottom, top, near, far, each normalised; a point is inside when its distance to every
// plane is >= 0. Built from the rows: the fourth row plus or minus one of the first three.
inline void ExtractPlanes(const Matrix4x4f& m, Plane planes[6])
{
    // Matrices are column-major: element (row, column) sits at column * 4 + row.
    auto row = [&m](int r, float out[4]) {
        for (int c = 0; c < 4; ++c)
            out[c] = m.GetPtr()[c * 4 + r];
    };
    float rows[4][4];
    for (int r = 0; r < 4; ++r)
        row(r, rows[r]);
    for (int i = 0; i < 6; ++i)
    {
        const float* axis = rows[i / 2];
        const float sign = (i % 2 == 0) ? 1.0f : -1.0f;
        planes[i] = Plane(Vector3f(rows[3][0] + sign * axis[0], rows[3][1] + sign * axis[1], rows[3][2] + sign * axis[2]),
                          rows[3][3] + sign * axis[3]);
        planes[i].Normalize();
    }
}
