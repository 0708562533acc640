/*
 * Turns triangle strips into triangle lists for 16-bit and 32-bit indices. The public overloads
 * forward to three templates, so the index widths share one set of rules. Appending counts first,
 * grows the array by exactly that amount and then converts into the new tail, which works only
 * while counting and converting skip the same triangles.
 */
#include "Runtime/Foundation/Geometry/TriangleStrip.h"

namespace
{
template <typename Index>
int CountStripTriangles(const Index* strip, int count)
{
    int triangles = 0;
    // Strips of fewer than three indices never enter the loop, so a count of 0 reads nothing.
    for (int i = 0; i + 2 < count; ++i)
    {
        const Index a = strip[i];
        const Index b = strip[i + 1];
        const Index c = strip[i + 2];
        if (a != b && a != c && b != c)
            ++triangles;
    }
    return triangles;
}

template <typename Index, typename Out>
Out* ConvertStrip(const Index* strip, int count, Out* out)
{
    // The parity comes from the position i and not from the number of triangles written, so
    // skipped triangles still flip the winding of later ones.
    for (int i = 0; i + 2 < count; ++i)
    {
        const Index a = strip[i];
        const Index b = strip[i + 1];
        const Index c = strip[i + 2];
        if (a == b || a == c || b == c)
            continue;
        // Odd triangles run the other way round: swap the first two to keep the winding.
        const bool odd = (i & 1) != 0;
        *out++ = static_cast<Out>(odd ? b : a);
        *out++ = static_cast<Out>(odd ? a : b);
        *out++ = static_cast<Out>(c);
    }
    return out;
}

template <typename Index, typename Out>
void AppendStrip(const Index* strip, int count, dynamic_array<Out>& triangles)
{
    const int added = CountStripTriangles(strip, count) * 3;
    if (added == 0)
        return;
    const std::size_t start = triangles.size();
    // The new elements hold no defined values until ConvertStrip fills them.
    triangles.resize_uninitialized(start + static_cast<std::size_t>(added));
    // The pointer is taken after the resize, which may move the storage; for the same reason the
    // strip must not lie inside this array.
    ConvertStrip(strip, count, triangles.data() + start);
}
} // namespace

int CountTrianglesInStrip(const std::uint16_t* strip, int count)
{
    return CountStripTriangles(strip, count);
}

int CountTrianglesInStrip(const std::uint32_t* strip, int count)
{
    return CountStripTriangles(strip, count);
}

std::uint16_t* ConvertStripToTriangles(const std::uint16_t* strip, int count, std::uint16_t* out)
{
    return ConvertStrip(strip, count, out);
}

std::uint32_t* ConvertStripToTriangles(const std::uint16_t* strip, int count, std::uint32_t* out)
{
    return ConvertStrip(strip, count, out);
}

std::uint32_t* ConvertStripToTriangles(const std::uint32_t* strip, int count, std::uint32_t* out)
{
    return ConvertStrip(strip, count, out);
}

void AppendStripAsTriangles(const std::uint16_t* strip, int count, dynamic_array<std::uint16_t>& triangles)
{
    AppendStrip(strip, count, triangles);
}

void AppendStripAsTriangles(const std::uint16_t* strip, int count, dynamic_array<std::uint32_t>& triangles)
{
    AppendStrip(strip, count, triangles);
}

void AppendStripAsTriangles(const std::uint32_t* strip, int count, dynamic_array<std::uint32_t>& triangles)
{
    AppendStrip(strip, count, triangles);
}
