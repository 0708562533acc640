/*
 * Builds triangle strips greedily from an indexed triangle list. Init copies the triangles and has
 * BuildAdjacency link those that share an edge; it must succeed before BuildStrips, which starts
 * at triangles with few links and calls BuildBestStrip until each triangle is used. BuildBestStrip
 * tries three start edges through Track, keeps the longest result and marks its triangles in
 * m_Taken, so later strips go around them. Strips collect in chunked arrays, since their total
 * size is not known beforehand, and Join connects them by degenerate triangles.
 */
#include "Runtime/Foundation/Geometry/Stripifier.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::uint32_t kStripLinkTriangleMask = 0x3FFFFFFFu;
// Edge numbers are 0 to 2, so the top two bits are never both set and no packed link can equal
// kStripNoLink, though a link to edge 2 is negative as a signed value.
constexpr int kStripLinkEdgeShift = 30;
constexpr std::int32_t kStripNoLink = -1;
constexpr std::size_t kFirstStripChunkBytes = 4096;

// The three edges of a triangle, as vertex positions, in link order.
constexpr int kStripEdgeVertices[3][2] = {{0, 1}, {0, 2}, {1, 2}};

template <typename T>
T* AllocateStripWork(std::size_t count)
{
    return static_cast<T*>(MORVO_MALLOC_NULL(kMemGeometry, sizeof(T) * (count == 0 ? 1 : count)));
}

// Whether the triangle holds the directed edge from -> to in its own winding.
bool HoldsDirectedEdge(const Stripifier::Triangle& triangle, std::uint32_t from, std::uint32_t to)
{
    for (int i = 0; i < 3; ++i)
        if (triangle.vertex[i] == from && triangle.vertex[(i + 1) % 3] == to)
            return true;
    return false;
}

int FindTriangleEdge(const Stripifier::Triangle& triangle, std::uint32_t a, std::uint32_t b)
{
    for (int edge = 0; edge < 3; ++edge)
    {
        const std::uint32_t u = triangle.vertex[kStripEdgeVertices[edge][0]];
        const std::uint32_t v = triangle.vertex[kStripEdgeVertices[edge][1]];
        if ((u == a && v == b) || (u == b && v == a))
            return edge;
    }
    return -1;
}
} // namespace

struct ChunkedArray::Chunk
{
    Chunk* next;
    std::size_t capacity;
    std::size_t used;
    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
};

ChunkedArray::~ChunkedArray()
{
    Clear();
}

void ChunkedArray::Clear()
{
    for (Chunk* chunk = m_First; chunk != nullptr;)
    {
        Chunk* next = chunk->next;
        MORVO_FREE(kMemGeometry, chunk);
        chunk = next;
    }
    m_First = nullptr;
    m_Last = nullptr;
    m_ByteSize = 0;
}

bool ChunkedArray::Push(std::uint32_t value)
{
    // Capacities are multiples of 4, so chunks fill exactly: 1024 values in the first, 2048 in the
    // second.
    if (m_Last == nullptr || m_Last->used + sizeof(value) > m_Last->capacity)
    {
        const std::size_t capacity = m_Last == nullptr ? kFirstStripChunkBytes : m_Last->capacity * 2;
        Chunk* chunk = static_cast<Chunk*>(MORVO_MALLOC_NULL(kMemGeometry, sizeof(Chunk) + capacity));
        if (chunk == nullptr)
            return false;
        chunk->next = nullptr;
        chunk->capacity = capacity;
        chunk->used = 0;
        if (m_Last != nullptr)
            m_Last->next = chunk;
        else
            m_First = chunk;
        m_Last = chunk;
    }
    std::memcpy(m_Last->Data() + m_Last->used, &value, sizeof(value));
    m_Last->used += sizeof(value);
    m_ByteSize += sizeof(value);
    return true;
}

void ChunkedArray::CopyTo(void* destination) const
{
    unsigned char* out = static_cast<unsigned char*>(destination);
    for (const Chunk* chunk = m_First; chunk != nullptr; chunk = chunk->next)
    {
        std::memcpy(out, chunk->Data(), chunk->used);
        out += chunk->used;
    }
}

Stripifier::~Stripifier()
{
    ReleaseWork();
    MORVO_FREE(kMemGeometry, m_Triangles);
}

void Stripifier::ReleaseWork()
{
    MORVO_FREE(kMemGeometry, m_Taken);
    MORVO_FREE(kMemGeometry, m_AttemptMark);
    MORVO_FREE(kMemGeometry, m_Work);
    m_Taken = nullptr;
    m_AttemptMark = nullptr;
    m_Work = nullptr;
}

bool Stripifier::Init(int triangleCount, const std::uint16_t* indices16, const std::uint32_t* indices32)
{
    // The earlier triangles go first, so a failed call leaves the object empty with a count of 0,
    // which BuildStrips refuses.
    MORVO_FREE(kMemGeometry, m_Triangles);
    m_Triangles = nullptr;
    m_TriangleCount = 0;
    // Links keep the triangle index in 30 bits.
    if (triangleCount <= 0 || static_cast<std::uint32_t>(triangleCount) > kStripLinkTriangleMask)
        return false;
    if (indices16 == nullptr && indices32 == nullptr)
        return false;

    const std::size_t count = static_cast<std::size_t>(triangleCount);
    m_Triangles = AllocateStripWork<Triangle>(count);
    Edge* edges = AllocateStripWork<Edge>(count * 3);
    if (m_Triangles == nullptr || edges == nullptr)
    {
        MORVO_FREE(kMemGeometry, edges);
        MORVO_FREE(kMemGeometry, m_Triangles);
        m_Triangles = nullptr;
        return false;
    }
    m_TriangleCount = triangleCount;
    for (std::size_t t = 0; t < count; ++t)
    {
        Triangle& triangle = m_Triangles[t];
        for (int i = 0; i < 3; ++i)
        {
            triangle.vertex[i] = indices16 != nullptr ? indices16[t * 3 + i] : indices32[t * 3 + i];
            triangle.link[i] = kStripNoLink;
        }
        for (int edge = 0; edge < 3; ++edge)
        {
            const std::uint32_t u = triangle.vertex[kStripEdgeVertices[edge][0]];
            const std::uint32_t v = triangle.vertex[kStripEdgeVertices[edge][1]];
            // Putting the smaller vertex first makes both copies of a shared edge equal whatever
            // the windings. The place t * 3 + edge also encodes the owner: entry 7 is edge 1 of
            // triangle 2.
            edges[t * 3 + edge] = Edge{std::min(u, v), std::max(u, v), static_cast<std::uint32_t>(t)};
        }
    }
    const bool built = BuildAdjacency(edges);
    MORVO_FREE(kMemGeometry, edges);
    if (!built)
    {
        MORVO_FREE(kMemGeometry, m_Triangles);
        m_Triangles = nullptr;
        m_TriangleCount = 0;
    }
    return built;
}

bool Stripifier::BuildAdjacency(Edge* edges)
{
    // With at most 0x3FFFFFFF triangles the product is at most 0xBFFFFFFD, which fits 32 bits.
    const std::uint32_t edgeCount = static_cast<std::uint32_t>(m_TriangleCount) * 3;
    std::uint32_t* keys = AllocateStripWork<std::uint32_t>(edgeCount);
    if (keys == nullptr)
        return false;
    // Three stable passes: by triangle, by smaller vertex, by larger vertex; equal vertex pairs end
    // up side by side.
    RadixSorter sorter;
    const std::uint32_t* ranks = nullptr;
    for (int field = 0; field < 3; ++field)
    {
        for (std::uint32_t i = 0; i < edgeCount; ++i)
            keys[i] = field == 0 ? edges[i].triangle : (field == 1 ? edges[i].smaller : edges[i].larger);
        ranks = sorter.Sort(keys, edgeCount, false);
        if (ranks == nullptr)
            break;
    }
    MORVO_FREE(kMemGeometry, keys);
    if (ranks == nullptr)
        return false;

    std::uint32_t first = 0;
    while (first < edgeCount)
    {
        const Edge& edge = edges[ranks[first]];
        std::uint32_t end = first + 1;
        while (end < edgeCount && edges[ranks[end]].smaller == edge.smaller && edges[ranks[end]].larger == edge.larger)
            ++end;
        if (end - first > 2)
            return false;
        // A run of one is a boundary edge and keeps the kStripNoLink set by Init.
        if (end - first == 2)
        {
            // For triangles (0, 1, 2) and (2, 1, 3) the pair 1, 2 is entries 2 and 3, so link[2]
            // of triangle 0 becomes 1, and link[0] of triangle 1 becomes 0x80000000: triangle 0,
            // edge 2. A triangle that repeats a vertex can link to itself.
            const std::uint32_t a = ranks[first];
            const std::uint32_t b = ranks[first + 1];
            m_Triangles[a / 3].link[a % 3] =
                static_cast<std::int32_t>(edges[b].triangle | ((b % 3) << kStripLinkEdgeShift));
            m_Triangles[b / 3].link[b % 3] =
                static_cast<std::int32_t>(edges[a].triangle | ((a % 3) << kStripLinkEdgeShift));
        }
        first = end;
    }
    return true;
}

bool Stripifier::IsTaken(int triangle) const
{
    // Marks of earlier attempts differ from m_Attempt, so raising that counter discards them
    // without clearing the array.
    return m_Taken[triangle] != 0 || m_AttemptMark[triangle] == m_Attempt;
}

// Walks from one triangle across successive neighbours, writing the two given vertices and then
// one per triangle, so it returns two more than the entries in visited. The given vertices must
// belong to the start triangle, which is not checked against IsTaken, so a second walk can begin
// at a marked one. Parity 0 means that oldest, middle, newest follow the triangle's own winding, 1
// that they run against it.
int Stripifier::Track(int triangle, std::uint32_t oldest, std::uint32_t middle, int parity, std::uint32_t* indices,
                      std::uint32_t* visited)
{
    indices[0] = oldest;
    indices[1] = middle;
    int written = 2;
    int visitedCount = 0;
    for (;;)
    {
        const Triangle& current = m_Triangles[triangle];
        // A degenerate triangle may offer no third vertex: its last one stands in.
        std::uint32_t newest = current.vertex[2];
        for (int i = 0; i < 3; ++i)
            if (current.vertex[i] != oldest && current.vertex[i] != middle)
            {
                newest = current.vertex[i];
                break;
            }
        indices[written++] = newest;
        visited[visitedCount++] = static_cast<std::uint32_t>(triangle);
        // Marking before a link is followed ends a walk round a closed fan, and one at a triangle
        // linked to itself.
        m_AttemptMark[triangle] = m_Attempt;

        // The strip goes on over the edge of its last two vertices. A triangle (5, 5, 7) entered
        // with 5 and 7 gets 7 again as newest, and no edge joins 7 to itself, so the walk ends.
        const int edge = FindTriangleEdge(current, middle, newest);
        if (edge < 0)
            break;
        parity ^= 1;
        const std::int32_t link = current.link[edge];
        if (link == kStripNoLink)
            break;
        const int neighbour = static_cast<int>(static_cast<std::uint32_t>(link) & kStripLinkTriangleMask);
        if (IsTaken(neighbour))
            break;
        // Consistently wound neighbours run their shared edge in opposite directions. After (0, 1,
        // 2) parity is 1 and the neighbour must hold 2 -> 1, as (2, 1, 3) does; one holding 1 -> 2
        // would come out flipped, so the strip ends there.
        const bool windingHolds = parity != 0 ? HoldsDirectedEdge(m_Triangles[neighbour], newest, middle)
                                              : HoldsDirectedEdge(m_Triangles[neighbour], middle, newest);
        if (!windingHolds)
            break;
        triangle = neighbour;
        oldest = middle;
        middle = newest;
    }
    return written;
}

// Grows a strip from start in both directions for each start edge and commits the longest; a tie
// keeps the earlier edge. The return value counts triangles of the list and is at least 1, so the
// caller's loop advances.
int Stripifier::BuildBestStrip(int start, ChunkedArray& lengths, ChunkedArray& indices, bool& failed)
{
    // A strip over all triangles has count + 2 indices, and the winding step below may add one
    // more.
    const std::size_t bufferSize = static_cast<std::size_t>(m_TriangleCount) + 4;
    const Triangle& triangle = m_Triangles[start];
    int bestLength = 0;
    int bestForward = 0;
    int best = 0;
    for (int startEdge = 0; startEdge < 3; ++startEdge)
    {
        std::uint32_t* strip = m_Work + bufferSize * (2 * startEdge);
        std::uint32_t* visited = m_Work + bufferSize * (2 * startEdge + 1);
        // Both walks of a start edge share one attempt, so the second cannot re-enter triangles of
        // the first. The increment also moves past 0, the value the marks are cleared to.
        ++m_Attempt;
        const int forward = Track(start, triangle.vertex[startEdge], triangle.vertex[(startEdge + 1) % 3], 0, strip,
                                  visited);
        // Turned round, the walk ends with the start triangle's vertices in opposite order, hence
        // the parity of 1 below.
        std::reverse(strip, strip + forward);
        std::reverse(visited, visited + forward - 2);
        // Track again from the start triangle, now last, over its other side.
        const int backward =
            Track(start, strip[forward - 3], strip[forward - 2], 1, strip + forward - 3, visited + forward - 3);
        // The second walk rewrites the start triangle's three indices, so they count once: 5 and 4
        // give 6 indices, or 4 triangles.
        const int length = forward + backward - 3;
        if (length > bestLength)
        {
            bestLength = length;
            bestForward = forward;
            best = startEdge;
        }
    }

    std::uint32_t* strip = m_Work + bufferSize * (2 * best);
    const std::uint32_t* visited = m_Work + bufferSize * (2 * best + 1);
    const int triangles = bestLength - 2;
    for (int i = 0; i < triangles; ++i)
        m_Taken[visited[i]] = 1;

    // The start triangle sits at position forward - 3: the strip's winding is right when that is
    // odd, and reversed everywhere otherwise.
    int length = bestLength;
    if ((bestForward & 1) != 0)
    {
        // Swapping the middle vertices flips the windings without an extra index: (a, b, c, d)
        // becomes (a, c, b, d).
        if (length == 3 || length == 4)
        {
            std::swap(strip[1], strip[2]);
        }
        else
        {
            // Reversal gives the start triangle its own vertex order again and moves it to
            // position length - bestForward, which must then be even.
            std::reverse(strip, strip + length);
            if (((length - bestForward) & 1) != 0)
            {
                // Moving by one leaves strip[0] doubled, and that degenerate triangle shifts the
                // rest by one position. With bestForward 5 and length 6 the start triangle lands
                // on 1, so an index is added; with length 7 it lands on 2 and none is.
                std::memmove(strip + 1, strip, sizeof(std::uint32_t) * static_cast<std::size_t>(length));
                ++length;
            }
        }
    }
    for (int i = 0; i < length && !failed; ++i)
        failed = !indices.Push(strip[i]);
    if (!failed)
        failed = !lengths.Push(static_cast<std::uint32_t>(length));
    return triangles;
}

bool Stripifier::BuildStrips(StripifierResult& result, bool join)
{
    result.stripCount = 0;
    result.lengths.clear();
    result.indices.clear();
    if (m_TriangleCount <= 0)
        return false;
    ReleaseWork();
    const std::size_t count = static_cast<std::size_t>(m_TriangleCount);
    m_Taken = AllocateStripWork<std::uint8_t>(count);
    m_AttemptMark = AllocateStripWork<std::uint32_t>(count);
    m_Work = AllocateStripWork<std::uint32_t>((count + 4) * 6);
    std::uint32_t* linkCounts = AllocateStripWork<std::uint32_t>(count);
    bool failed = m_Taken == nullptr || m_AttemptMark == nullptr || m_Work == nullptr || linkCounts == nullptr;
    const std::uint32_t* order = nullptr;
    // Owns the memory that order points to, so it must outlive the strip loop.
    RadixSorter sorter;
    if (!failed)
    {
        std::memset(m_Taken, 0, count);
        std::memset(m_AttemptMark, 0, count * sizeof(std::uint32_t));
        m_Attempt = 0;
        for (std::size_t t = 0; t < count; ++t)
        {
            std::uint32_t links = 0;
            for (int edge = 0; edge < 3; ++edge)
                links += m_Triangles[t].link[edge] != kStripNoLink ? 1 : 0;
            linkCounts[t] = links;
        }
        // Triangles with few neighbours start strips first.
        order = sorter.Sort(linkCounts, static_cast<std::uint32_t>(count), true);
        failed = order == nullptr;
    }

    ChunkedArray lengths;
    ChunkedArray indices;
    std::size_t total = 0;
    std::size_t next = 0;
    int strips = 0;
    while (!failed && total < count)
    {
        // No m_Taken entry is cleared during the loop, so next need not go back, and total below
        // count means that a free triangle still lies ahead.
        while (m_Taken[order[next]] != 0)
            ++next;
        total += static_cast<std::size_t>(BuildBestStrip(static_cast<int>(order[next]), lengths, indices, failed));
        ++strips;
    }
    MORVO_FREE(kMemGeometry, linkCounts);
    ReleaseWork();
    if (failed)
        return false;

    result.stripCount = strips;
    result.lengths.resize_uninitialized(lengths.GetByteSize() / sizeof(std::uint32_t));
    lengths.CopyTo(result.lengths.data());
    result.indices.resize_uninitialized(indices.GetByteSize() / sizeof(std::uint32_t));
    indices.CopyTo(result.indices.data());
    return join ? Join(result) : true;
}

bool Stripifier::Join(StripifierResult& result)
{
    if (result.stripCount <= 1)
        return true;
    dynamic_array<std::uint32_t> joined(kMemGeometry);
    joined.reserve(result.indices.size() + 3 * static_cast<std::size_t>(result.stripCount));
    const std::uint32_t* strip = result.indices.data();
    for (int s = 0; s < result.stripCount; ++s)
    {
        const std::uint32_t length = result.lengths[s];
        std::uint32_t first = 0;
        if (s > 0)
        {
            // A degenerate bridge; then the strip starts at an even position so its triangles
            // keep their winding.
            const std::uint32_t previousLast = joined.back();
            joined.push_back(previousLast);
            joined.push_back(strip[0]);
            // Strip 0 1 2 followed by 5 6 7 first gives 0 1 2 2 5, five entries, so 5 is pushed
            // once more and the second strip begins at position 6.
            if ((joined.size() & 1) != 0)
            {
                // A strip that already starts with a doubled index drops one copy instead, which
                // keeps its other triangles at the same parity.
                if (length > 1 && strip[0] == strip[1])
                    first = 1;
                else
                    joined.push_back(strip[0]);
            }
        }
        for (std::uint32_t i = first; i < length; ++i)
            joined.push_back(strip[i]);
        strip += length;
    }
    // strip points into result.indices, so the swap has to wait until the last strip is copied.
    result.indices.swap(joined);
    result.lengths.resize_uninitialized(1);
    result.lengths[0] = static_cast<std::uint32_t>(result.indices.size());
    result.stripCount = 1;
    return true;
}

bool MeshStripify(const std::uint32_t* indices, int count, dynamic_array<std::uint32_t>& out)
{
    out.clear();
    // Leftover indices that form no whole triangle are ignored: 7 indices give 2 triangles.
    const int triangles = count / 3;
    if (triangles <= 0 || indices == nullptr)
        return false;
    Stripifier stripifier;
    if (!stripifier.Init(triangles, nullptr, indices))
        return false;
    StripifierResult result;
    if (!stripifier.BuildStrips(result) || result.stripCount != 1)
        return false;
    out.assign(result.indices.begin(), result.indices.end());
    return true;
}
