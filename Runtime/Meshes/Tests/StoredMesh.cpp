/*
 * Turns a StoredMesh into bytes and reads them back as a Mesh through one of four readers, and
 * also goes the other way, from a live mesh to its stored form. The swapped kinds first produce
 * data in the other byte order, so one stored mesh can serve all four. MeshIndices and MeshChannel
 * then flatten the result for comparison.
 */
#include "Runtime/Meshes/Tests/StoredMesh.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Swaps the two bytes of each 16-bit index; an odd byte at the end stays where it is.
void SwapIndexPairs(dynamic_array<std::uint8_t>& bytes)
{
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}
} // namespace

const char* ReadKindName(ReadKind kind)
{
    // Indexed by the enum's value, so the order must follow ReadKind.
    const char* names[] = {"native", "swapped", "safe", "safe swapped"};
    return names[int(kind)];
}


// Reads the stored mesh into the mesh through the kind; the swapped kinds get the stored mesh in
// the other byte order, as a writer of that order would have made it.
ReadResult ReadStoredMesh(StoredMesh& stored, Mesh& mesh, ReadKind kind)
{
    const bool swapped = kind == ReadKind::Swapped || kind == ReadKind::SafeSwapped;
    if (swapped)
    {
        // The indices are stored as single bytes, which a swap by field type has no reason to
        // reorder, so their contents are swapped by hand before writing.
        SwapIndexPairs(stored.indexBuffer);
        stored.vertexData.SwapEndianness();
    }
    ByteArray bytes = WriteValue(stored);
    const TypeTree tree = BuildTypeTree(stored);
    if (swapped)
    {
        // Swapping again restores the caller's stored mesh; only the written bytes stay in the
        // other order.
        SwapIndexPairs(stored.indexBuffer);
        stored.vertexData.SwapEndianness();
        EXPECT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
    }
    switch (kind)
    {
    case ReadKind::Native:
    {
        MemoryStreamReader reader(bytes);
        StreamedBinaryRead<false> transfer(0);
        transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
        mesh.VirtualRedirectTransfer(transfer);
        const bool failed = transfer.GetCachedReader().HasFailed();
        return {transfer.GetCachedReader().End(), failed};
    }
    case ReadKind::Swapped:
        return ReadObjectByteSwapped(mesh, bytes);
    case ReadKind::Safe:
        return SafeReadObject(mesh, bytes, tree);
    case ReadKind::SafeSwapped:
        return SafeReadObject(mesh, bytes, tree, TransferOptions::ByteSwapped);
    }
    return {};
}

// The stored form of a live mesh.
void StoreMesh(Mesh& mesh, StoredMesh& stored, std::uint32_t options)
{
    // Goes through the bytes the mesh itself writes, so the stored form holds what a reader would
    // get.
    ByteArray bytes;
    WriteObjectToMemory(bytes, mesh, options);
    ReadValue<false>(stored, bytes);
}

std::vector<std::uint16_t> MeshIndices(const Mesh& mesh)
{
    const dynamic_array<std::uint8_t>& bytes = mesh.GetIndexBuffer();
    // Two bytes make one index. An empty buffer skips the copy, which could otherwise get null
    // pointers.
    std::vector<std::uint16_t> out(bytes.size() / 2);
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

std::vector<float> MeshChannel(const Mesh& mesh, int channel, int dimension)
{
    // Packed without gaps: vertex v starts at v * dimension, whatever the stride in the mesh's own
    // streams.
    std::vector<float> out(std::size_t(mesh.GetVertexCount()) * dimension);
    for (std::uint32_t v = 0; v < mesh.GetVertexCount(); ++v)
        ReadVertexChannelFloats(mesh.GetVertexData(), channel, v, &out[std::size_t(v) * dimension], dimension);
    return out;
}

