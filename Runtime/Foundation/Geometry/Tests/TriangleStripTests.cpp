/*
 * Checks strip-to-list conversion, the sorter's ranks, strip building, edge links and chunked
 * storage against hand-worked cases and seeded random input. The strip-building tests make a round
 * trip: a list goes through MeshStripify, StripToList turns the strip back into a list, and
 * TrianglesOfList brings both lists to one comparable form. That form ignores triangle order and
 * start vertex but still shows a lost, doubled or reversed triangle. The round trip relies on
 * AppendStripAsTriangles, so a failure in the conversion test should be looked at before failures
 * in the MeshStripify tests.
 */
#include "Runtime/Foundation/Geometry/RadixSorter.h"
#include "Runtime/Foundation/Geometry/Stripifier.h"
#include "Runtime/Foundation/Geometry/TriangleStrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <vector>

namespace
{
typedef std::array<std::uint32_t, 3> Tri;

// A triangle rotated so its smallest index comes first: rotations keep the winding, so equal
// normalised triangles are the same triangle with the same winding.
Tri Normalised(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    // Strict comparisons are enough because TrianglesOfList passes in three different indices. For
    // example (2, 1, 3) becomes (1, 3, 2), while the reversed triangle (1, 2, 3) stays as it is
    // and so compares unequal.
    if (b < a && b < c)
        return {b, c, a};
    if (c < a && c < b)
        return {c, a, b};
    return {a, b, c};
}

// Drops degenerate triangles, normalises the rest and sorts them, so two lists compare equal when
// they hold the same triangles in a different order. Duplicates are kept, which makes the
// comparison one of multisets.
std::vector<Tri> TrianglesOfList(const std::vector<std::uint32_t>& list)
{
    std::vector<Tri> out;
    // Written as i + 2 < size because size - 2 would wrap round for an empty list, the type being
    // unsigned.
    for (std::size_t i = 0; i + 2 < list.size(); i += 3)
        if (list[i] != list[i + 1] && list[i] != list[i + 2] && list[i + 1] != list[i + 2])
            out.push_back(Normalised(list[i], list[i + 1], list[i + 2]));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::uint32_t> StripToList(const dynamic_array<std::uint32_t>& strip)
{
    dynamic_array<std::uint32_t> triangles;
    AppendStripAsTriangles(strip.data(), static_cast<int>(strip.size()), triangles);
    return std::vector<std::uint32_t>(triangles.begin(), triangles.end());
}

// Runs each strip through the counting, converting and appending overloads for both index widths,
// so the results must agree with one expected list.
TEST(TriangleStrip, ConvertsWithAlternatingWindingAndSkipsDegenerates)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint16_t> strip;
        std::vector<std::uint16_t> triangles;
    };
    // In degenerateInside the windows at positions 1 and 2, (1, 2, 2) and (2, 2, 3), yield nothing
    // but still advance the parity. The window (2, 3, 4) therefore sits at odd position 3 and
    // comes out as 3, 2, 4.
    const Case cases[] = {
        {"empty", {}, {}},
        {"twoIndices", {4, 5}, {}},
        {"single", {0, 1, 2}, {0, 1, 2}},
        {"quad", {0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
        {"degenerateInside", {0, 1, 2, 2, 3, 4}, {0, 1, 2, 3, 2, 4}},
        {"allDegenerate", {7, 7, 7, 7}, {}},
    };
    for (const Case& c : cases)
    {
        const int count = static_cast<int>(c.strip.size());
        EXPECT_EQ(CountTrianglesInStrip(c.strip.data(), count) * 3, static_cast<int>(c.triangles.size())) << c.name;

        // One element more than needed, holding a marker value that no case uses as an index. If
        // the marker survives, the conversion stopped at the expected end; it is then popped so
        // that the rest compares directly.
        std::vector<std::uint16_t> out16(c.triangles.size() + 1, 0xEEEE);
        std::uint16_t* end16 = ConvertStripToTriangles(c.strip.data(), count, out16.data());
        EXPECT_EQ(end16 - out16.data(), static_cast<long>(c.triangles.size())) << c.name;
        EXPECT_EQ(out16.back(), 0xEEEE) << c.name << ": wrote past the end";
        out16.pop_back();
        EXPECT_EQ(out16, c.triangles) << c.name;

        // The same strip widened, and through the appending variants after existing content.
        std::vector<std::uint32_t> strip32(c.strip.begin(), c.strip.end());
        std::vector<std::uint32_t> expected32(c.triangles.begin(), c.triangles.end());
        EXPECT_EQ(CountTrianglesInStrip(strip32.data(), count) * 3, static_cast<int>(c.triangles.size()));
        std::vector<std::uint32_t> out32(c.triangles.size());
        ConvertStripToTriangles(strip32.data(), count, out32.data());
        EXPECT_EQ(out32, expected32) << c.name;
        ConvertStripToTriangles(c.strip.data(), count, out32.data());
        EXPECT_EQ(out32, expected32) << c.name;

        // The 9 stands for content already in the array: it must stay first, with the converted
        // triangles following from position 1.
        dynamic_array<std::uint16_t> list16{9};
        AppendStripAsTriangles(c.strip.data(), count, list16);
        dynamic_array<std::uint32_t> list32{9};
        AppendStripAsTriangles(c.strip.data(), count, list32);
        dynamic_array<std::uint32_t> list32From32{9};
        AppendStripAsTriangles(strip32.data(), count, list32From32);
        // Fatal on mismatch, because the std::equal on list16 below reads that many elements
        // without a bound of its own.
        ASSERT_EQ(list16.size(), c.triangles.size() + 1) << c.name;
        EXPECT_EQ(list16[0], 9);
        EXPECT_TRUE(std::equal(c.triangles.begin(), c.triangles.end(), list16.begin() + 1)) << c.name;
        EXPECT_TRUE(std::equal(expected32.begin(), expected32.end(), list32.begin() + 1)) << c.name;
        EXPECT_TRUE(std::equal(expected32.begin(), expected32.end(), list32From32.begin() + 1)) << c.name;
    }
}

// The ranks are item numbers in ascending key order, so they can be compared directly with a
// stably sorted array of item numbers.
TEST(RadixSorter, MatchesAStableSortForSignedAndUnsignedKeys)
{
    std::mt19937 rng(3);
    for (bool signedKeys : {false, true})
        for (std::uint32_t count : {1u, 2u, 17u, 1000u})
        {
            std::vector<std::uint32_t> keys(count);
            // About a quarter of the keys use the full 32 bits, which gives negative values in the
            // signed runs. The others are one of seven values such as 0x06000006, so larger counts
            // contain many ties and test stability.
            for (std::uint32_t& key : keys)
                key = rng() % 4 == 0 ? rng() : (rng() % 7) * 0x01000001u;
            // A new sorter for each run, since a sorter that has already sorted the same number of
            // items breaks ties by its earlier ranks and would not match the stable sort.
            RadixSorter sorter;
            const std::uint32_t* ranks = sorter.Sort(keys.data(), count, signedKeys);
            std::vector<std::uint32_t> expected(count);
            // Starting from the identity makes equal keys end up in item order after the stable
            // sort.
            std::iota(expected.begin(), expected.end(), 0u);
            std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
                return signedKeys ? static_cast<std::int32_t>(keys[a]) < static_cast<std::int32_t>(keys[b])
                                  : keys[a] < keys[b];
            });
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ranks))
                << (signedKeys ? "signed " : "unsigned ") << count;
        }
}

TEST(RadixSorter, SecondSortBreaksTiesByTheFirstAndSortedInputKeepsRanks)
{
    const std::vector<std::uint32_t> first = {3, 1, 2, 0, 5, 4};
    const std::vector<std::uint32_t> second = {1, 0, 1, 0, 1, 0};
    RadixSorter sorter;
    // Leaves the ranks 3, 1, 2, 0, 5, 4: item 3 has key 0, item 1 has key 1, and so on. The next
    // call uses this order for its ties.
    sorter.Sort(first.data(), 6, false);
    const std::uint32_t* ranks = sorter.Sort(second.data(), 6, false);
    // Second key 0: items 1, 3, 5 in first-key order (3 has 0, 1 has 1, 5 has 4); then 2, 0, 4.
    EXPECT_EQ(std::vector<std::uint32_t>(ranks, ranks + 6), (std::vector<std::uint32_t>{3, 1, 5, 2, 0, 4}));
    // All-equal keys are sorted in any order: the ranks stay as they were.
    const std::vector<std::uint32_t> same(6, 8);
    ranks = sorter.Sort(same.data(), 6, false);
    EXPECT_EQ(std::vector<std::uint32_t>(ranks, ranks + 6), (std::vector<std::uint32_t>{3, 1, 5, 2, 0, 4}));
    // Another count starts from the identity.
    ranks = sorter.Sort(same.data(), 3, false);
    // The sorter held six ranks before; with three items those are dropped, so equal keys come out
    // in item order instead of the earlier 3, 1, 5 order.
    EXPECT_EQ(std::vector<std::uint32_t>(ranks, ranks + 3), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(MeshStripify, SmallMeshes)
{
    dynamic_array<std::uint32_t> strip;
    const std::uint32_t one[] = {10, 11, 12};
    ASSERT_TRUE(MeshStripify(one, 3, strip));
    // (12, 10, 11) is a rotation of (10, 11, 12), so the winding is unchanged. The comparison is
    // exact and also pins down which vertex the strip starts with.
    EXPECT_EQ(std::vector<std::uint32_t>(strip.begin(), strip.end()), (std::vector<std::uint32_t>{12, 10, 11}));
    // The finished strip must carry no spare capacity.
    EXPECT_EQ(strip.capacity(), strip.size());

    const std::uint32_t pair[] = {0, 1, 2, 2, 1, 3};
    // The strip still holds the previous result, so the size check below also shows that a call
    // replaces the content instead of appending to it. Two triangles sharing the edge 1-2 need
    // four indices rather than six.
    ASSERT_TRUE(MeshStripify(pair, 6, strip));
    EXPECT_EQ(strip.size(), 4u);
    const std::vector<std::uint32_t> pairList(pair, pair + 6);
    EXPECT_EQ(TrianglesOfList(StripToList(strip)), TrianglesOfList(pairList));

    // No vertex is shared, so the two triangles can only be joined in one strip through repeated
    // indices.
    const std::uint32_t apart[] = {0, 1, 2, 5, 6, 7};
    ASSERT_TRUE(MeshStripify(apart, 6, strip));
    EXPECT_EQ(TrianglesOfList(StripToList(strip)), TrianglesOfList(std::vector<std::uint32_t>(apart, apart + 6)));
    // Two triangles of three indices each: the conversion drops what the bridge added, so a larger
    // size would mean an extra real triangle.
    EXPECT_EQ(StripToList(strip).size(), 6u) << "the bridge adds only degenerate triangles";
}

TEST(MeshStripify, RefusesEmptyListsAndNonManifoldEdges)
{
    // Filled beforehand so that the emptiness check proves that a refusal clears the output. The 5
    // pushed further down does the same for the second refusal.
    dynamic_array<std::uint32_t> strip{1, 2, 3};
    EXPECT_FALSE(MeshStripify(nullptr, 0, strip));
    EXPECT_TRUE(strip.empty());
    // The edge between vertices 0 and 1 belongs to three triangles, one more than a strip can pass
    // through.
    const std::uint32_t fan[] = {0, 1, 2, 1, 0, 3, 0, 1, 4};
    strip.push_back(5);
    EXPECT_FALSE(MeshStripify(fan, 9, strip));
    EXPECT_TRUE(strip.empty());
}

// A grid of quads over (w + 1) x (h + 1) vertices with a random subset of its triangles, vertex
// numbers shuffled and each triangle's start vertex rotated; a second grid with single triangles
// wound the other way; a few degenerate triangles on their own vertices.
std::vector<std::uint32_t> RandomMesh(std::mt19937& rng, int w, int h)
{
    // Room for both grids plus 64 spare numbers, of which the degenerate triangles use at most
    // six. Shuffling the whole range leaves gaps in the vertex numbers that the mesh uses.
    std::vector<std::uint32_t> names((w + 1) * (h + 1) * 2 + 64);
    std::iota(names.begin(), names.end(), 0u);
    std::shuffle(names.begin(), names.end(), rng);
    std::vector<std::uint32_t> list;
    // Translates grid positions to shuffled vertex numbers and appends them starting at corner r.
    // With r = 1 the triangle (a, b, c) is stored as b, c, a, which has the same winding.
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const std::uint32_t v[3] = {names[a], names[b], names[c]};
        const int r = static_cast<int>(rng() % 3);
        for (int i = 0; i < 3; ++i)
            list.push_back(v[(i + r) % 3]);
    };
    const std::uint32_t second = static_cast<std::uint32_t>((w + 1) * (h + 1));
    for (int grid = 0; grid < 2; ++grid)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // The second grid starts after the vertices of the first, so they share no edge.
                // With w = 2 and h = 1 a grid has six vertices, and the right quad of the second
                // grid has v00 = 7, v10 = 8, v01 = 10 and v11 = 11.
                const std::uint32_t base = grid * second;
                const std::uint32_t v00 = base + y * (w + 1) + x;
                const std::uint32_t v10 = v00 + 1;
                const std::uint32_t v01 = v00 + (w + 1);
                const std::uint32_t v11 = v01 + 1;
                // The second grid flips single triangles: neighbours then disagree on the shared
                // edge's direction and a strip cannot pass between them.
                const bool flipFirst = grid == 1 && rng() % 2 == 0;
                const bool flipSecond = grid == 1 && rng() % 2 == 0;
                // Roughly one triangle in five is left out, which makes holes and borders.
                // Unflipped, the two halves of a quad run along the diagonal v00-v11 in opposite
                // directions, as neighbours of equal winding do.
                if (rng() % 5 != 0)
                    flipFirst ? add(v00, v11, v10) : add(v00, v10, v11);
                if (rng() % 5 != 0)
                    flipSecond ? add(v00, v01, v11) : add(v00, v11, v01);
            }
    // The first number after both grids. Degenerate triangles placed here touch no grid edge, so
    // they cannot make one count as shared by too many triangles.
    const std::uint32_t spare = 2 * second;
    for (std::uint32_t i = 0; i < 3; ++i)
        if (rng() % 2 == 0)
            add(spare + 2 * i, spare + 2 * i, spare + 2 * i + 1);
    std::vector<std::uint32_t> triangles;
    // Shuffle the triangle order too.
    std::vector<int> order(list.size() / 3);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    // Copies three indices at a time, so the shuffle moves whole triangles and leaves their
    // winding alone.
    for (int t : order)
        triangles.insert(triangles.end(), list.begin() + 3 * t, list.begin() + 3 * t + 3);
    return triangles;
}

TEST(MeshStripify, KeepsEveryTriangleWithItsWindingOnRandomMeshes)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 60; ++round)
    {
        // Sizes run from 1 to 12 quads per side, so single rows and columns occur as well as wider
        // grids.
        const int w = 1 + static_cast<int>(rng() % 12);
        const int h = 1 + static_cast<int>(rng() % 12);
        const std::vector<std::uint32_t> mesh = RandomMesh(rng, w, h);
        dynamic_array<std::uint32_t> strip;
        ASSERT_TRUE(MeshStripify(mesh.data(), static_cast<int>(mesh.size()), strip)) << "round " << round;
        EXPECT_EQ(TrianglesOfList(StripToList(strip)), TrianglesOfList(mesh)) << "round " << round;
        // Every triangle in one strip costs at most the bridge overhead per strip.
        EXPECT_LE(strip.size(), mesh.size() / 3 * 6 + 4) << "round " << round;
    }
}

// Triangle soups over few vertices: duplicates, shared edges in both directions, degenerate
// triangles. Each list is either refused (an edge of three or more triangles) or kept exactly.
TEST(MeshStripify, TriangleSoupsAreRefusedOrKeptExactly)
{
    std::mt19937 rng(77);
    int kept = 0;
    for (int round = 0; round < 400; ++round)
    {
        // With 3 to 14 vertices and up to 10 triangles, collisions are frequent enough to produce
        // duplicates and crowded edges.
        const std::uint32_t vertices = 3 + rng() % 12;
        const int triangles = 1 + static_cast<int>(rng() % 10);
        std::vector<std::uint32_t> soup;
        for (int i = 0; i < 3 * triangles; ++i)
            soup.push_back(rng() % vertices);
        // The 42 must be gone afterwards: an accepted soup replaces it and a refused one leaves
        // the strip empty.
        dynamic_array<std::uint32_t> strip{42};
        if (!MeshStripify(soup.data(), static_cast<int>(soup.size()), strip))
        {
            EXPECT_TRUE(strip.empty()) << "round " << round;
            continue;
        }
        ++kept;
        EXPECT_EQ(TrianglesOfList(StripToList(strip)), TrianglesOfList(soup)) << "round " << round;
    }
    // Keeps the test from passing on refusals alone: more than 50 of the 400 soups have to go
    // through the exact comparison.
    EXPECT_GT(kept, 50);
}

// The grid has 4 rows of 20 quads, so 160 triangles and 480 list indices, and the strip must stay
// below 240. An unbroken strip would need 162, which leaves room for bridges between rows.
TEST(MeshStripify, AStripOfAQuadGridIsShorterThanItsList)
{
    std::vector<std::uint32_t> list;
    const int w = 20;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < w; ++x)
        {
            const std::uint32_t v00 = y * (w + 1) + x;
            const std::uint32_t v01 = v00 + (w + 1);
            // Both triangles of the quad use the diagonal v00 to v01 + 1 in opposite directions,
            // so a strip can cross it.
            list.insert(list.end(), {v00, v00 + 1, v01 + 1, v00, v01 + 1, v01});
        }
    dynamic_array<std::uint32_t> strip;
    ASSERT_TRUE(MeshStripify(list.data(), static_cast<int>(list.size()), strip));
    EXPECT_EQ(TrianglesOfList(StripToList(strip)), TrianglesOfList(list));
    EXPECT_LT(strip.size(), list.size() / 2);
}

TEST(Stripifier, LinksNeighboursByEdgeNumber)
{
    // Triangle 0 (0, 1, 2) and triangle 1 (2, 1, 3) share the edge 1-2: edge (B, C) = 2 of the
    // first and edge (A, B) = 0 of the second.
    const std::uint16_t list[] = {0, 1, 2, 2, 1, 3};
    Stripifier stripifier;
    // The count is in triangles here, 2 for the six indices, whereas MeshStripify takes the number
    // of indices.
    ASSERT_TRUE(stripifier.Init(2, list, nullptr));
    const Stripifier::Triangle& a = stripifier.GetTriangle(0);
    const Stripifier::Triangle& b = stripifier.GetTriangle(1);
    EXPECT_EQ(a.link[0], -1);
    EXPECT_EQ(a.link[1], -1);
    // A link packs the neighbour's triangle number in the low 30 bits and the neighbour's edge
    // number in the top two; -1 marks an edge without a neighbour. The link from b back to a is 0
    // | 2 << 30 = 0x80000000, which is negative as a signed value, hence the casts to unsigned.
    EXPECT_EQ(static_cast<std::uint32_t>(a.link[2]), 1u | (0u << 30));
    EXPECT_EQ(static_cast<std::uint32_t>(b.link[0]), 0u | (2u << 30));
    EXPECT_EQ(b.link[1], -1);
    EXPECT_EQ(b.link[2], -1);
}

// The first three chunks take 28672 bytes, which is 7168 values, so the last 832 values land in
// the fourth. The copy must join the chunks without a gap or an overlap.
TEST(ChunkedArray, CopiesOutAcrossChunks)
{
    ChunkedArray array;
    // Chunks of 4096, 8192, 16384 and 32768 bytes: 8000 values reach into the fourth.
    for (std::uint32_t i = 0; i < 8000; ++i)
        ASSERT_TRUE(array.Push(i * 7));
    // Counts the bytes pushed, 8000 x 4, and not the 61440 bytes that the four chunks could hold.
    EXPECT_EQ(array.GetByteSize(), 32000u);
    std::vector<std::uint32_t> out(8000);
    array.CopyTo(out.data());
    for (std::uint32_t i = 0; i < 8000; ++i)
        ASSERT_EQ(out[i], i * 7);
}
} // namespace
