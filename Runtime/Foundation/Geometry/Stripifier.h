#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Geometry/RadixSorter.h"

#include <cstdint>

// A byte sequence grown 4 bytes at a time in linked chunks (the first of 4096 bytes, each further
// one twice the previous), so growing never moves what is stored; copied out once at the end.
class ChunkedArray
{
public:
    ChunkedArray() = default;
    ~ChunkedArray();
    ChunkedArray(const ChunkedArray&) = delete;
    ChunkedArray& operator=(const ChunkedArray&) = delete;

    // False when memory ran out (nothing stored).
    bool Push(std::uint32_t value);
    std::size_t GetByteSize() const { return m_ByteSize; }
    // Copies every stored byte, in order, to destination.
    void CopyTo(void* destination) const;
    void Clear();

private:
    struct Chunk;
    Chunk* m_First = nullptr;
    Chunk* m_Last = nullptr;
    std::size_t m_ByteSize = 0;
};

// Strips as the stripifier made them: stripCount strips, their lengths, their indices one after
// the other.
struct StripifierResult
{
    int stripCount = 0;
    dynamic_array<std::uint32_t> lengths;
    dynamic_array<std::uint32_t> indices;
};

// Turns a triangle list into strips that keep every triangle's winding, and joins them into one.
class Stripifier
{
public:
    // Per triangle: vertices A, B, C and one neighbour link per edge in the order (A, B), (A, C),
    // (B, C): -1 for a boundary edge, else the neighbour's triangle index in the low 30 bits and
    // the neighbour's own edge number in the top two.
    struct Triangle
    {
        std::uint32_t vertex[3];
        std::int32_t link[3];
    };

    Stripifier() = default;
    ~Stripifier();
    Stripifier(const Stripifier&) = delete;
    Stripifier& operator=(const Stripifier&) = delete;

    // Reads the 16-bit list when given, else the 32-bit one. False for an edge shared by three or
    // more triangles, too many triangles, or exhausted memory.
    bool Init(int triangleCount, const std::uint16_t* indices16, const std::uint32_t* indices32);
    // Fills result with exactly one strip (the strips found joined by degenerate bridges), or with
    // the strips as found when join is false. False when memory ran out.
    bool BuildStrips(StripifierResult& result, bool join = true);

    int GetTriangleCount() const { return m_TriangleCount; }
    const Triangle& GetTriangle(int index) const { return m_Triangles[index]; }

private:
    struct Edge
    {
        std::uint32_t smaller;
        std::uint32_t larger;
        std::uint32_t triangle;
    };
    struct StripCandidate;

    bool BuildAdjacency(Edge* edges);
    void ReleaseWork();
    int BuildBestStrip(int start, ChunkedArray& lengths, ChunkedArray& indices, bool& failed);
    int Track(int triangle, std::uint32_t oldest, std::uint32_t middle, int parity, std::uint32_t* indices,
              std::uint32_t* visited);
    bool IsTaken(int triangle) const;
    static bool Join(StripifierResult& result);

    Triangle* m_Triangles = nullptr;
    int m_TriangleCount = 0;
    // Per triangle: in a strip already.
    std::uint8_t* m_Taken = nullptr;
    // Per triangle: the attempt that has tracked it (stands for a copy of m_Taken per attempt).
    std::uint32_t* m_AttemptMark = nullptr;
    std::uint32_t m_Attempt = 0;
    // Index and triangle buffers, one pair per start edge.
    std::uint32_t* m_Work = nullptr;
};

// Replaces out by one strip that holds the triangles of the list (count indices, three per
// triangle) with their windings. False (out empty) for an empty list, a non-manifold edge or
// exhausted memory.
bool MeshStripify(const std::uint32_t* indices, int count, dynamic_array<std::uint32_t>& out);
