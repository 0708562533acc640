/*
 * Merges equal vertex positions in one pass with a temporary hash table whose chains link the kept
 * vertices. Each vertex is either mapped to an earlier match or moved down to the next free place,
 * and the indices are rewritten at the end only if something merged.
 */
#include "Runtime/Foundation/Geometry/VertexWelding.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstring>

namespace
{
// The highest vertex number is then 65535, the largest value a 16-bit index holds.
constexpr std::size_t kWeldMaximumVertices = 65536;

// Gives +0 and -0 different bits, so they can hash to different buckets.
std::uint32_t WeldFloatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Mixes the three coordinates' bit patterns and folds the high bits down, so that a power-of-two
// mask sees them.
std::uint32_t WeldHash(const Vector3f& v)
{
    const std::uint32_t x = WeldFloatBits(v.x);
    const std::uint32_t y = WeldFloatBits(v.y);
    const std::uint32_t z = WeldFloatBits(v.z);
    const std::uint32_t h0 = (11u * y + x - 17u * z) & 0x7FFFFFFFu;
    return (((h0 >> 10) ^ h0) >> 12) ^ h0;
}
} // namespace

bool WeldVertexArray(dynamic_array<Vector3f>& vertices, dynamic_array<std::uint16_t>& indices,
                     dynamic_array<std::uint16_t>& remap)
{
    const std::size_t n = vertices.size();
    if (n > kWeldMaximumVertices)
    {
        remap.clear();
        return false;
    }
    // The smallest power of two not below n: 5 vertices give 8 buckets and mask 7. No vertices
    // give 1 bucket.
    std::size_t tableSize = 1;
    while (tableSize < n)
        tableSize *= 2;
    const std::uint32_t mask = static_cast<std::uint32_t>(tableSize - 1);

    // Bucket heads first, then one chain link per kept vertex.
    int* table = static_cast<int*>(MORVO_MALLOC(kMemGeometry, sizeof(int) * (tableSize + n)));
    int* head = table;
    int* link = table + tableSize;
    for (std::size_t i = 0; i < tableSize; ++i)
        head[i] = -1;

    remap.resize_uninitialized(n);
    std::size_t kept = 0;
    for (std::size_t j = 0; j < n; ++j)
    {
        const Vector3f vertex = vertices[j];
        const std::uint32_t bucket = WeldHash(vertex) & mask;
        int match = -1;
        for (int t = head[bucket]; t != -1; t = link[t])
        {
            const Vector3f& candidate = vertices[static_cast<std::size_t>(t)];
            // A float comparison, so NaN never matches, and zeros of either sign match if they
            // share a bucket.
            if (candidate.x == vertex.x && candidate.y == vertex.y && candidate.z == vertex.z)
            {
                match = t;
                break;
            }
        }
        if (match != -1)
        {
            remap[j] = static_cast<std::uint16_t>(match);
            continue;
        }
        remap[j] = static_cast<std::uint16_t>(kept);
        // kept never exceeds j, so this overwrites no vertex still to be read. Until the first
        // merge it writes a vertex onto itself.
        vertices[kept] = vertex;
        link[kept] = head[bucket];
        head[bucket] = static_cast<int>(kept);
        ++kept;
    }
    MORVO_FREE(kMemGeometry, table);
    if (kept == n)
        return false;

    vertices.resize(kept);
    // n is still the old vertex count, which is also the size of remap, so the test keeps the
    // lookup in bounds.
    for (std::uint16_t& index : indices)
        if (index < n)
            index = remap[index];
    return true;
}
