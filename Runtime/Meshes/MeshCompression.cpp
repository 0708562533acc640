/*
 * Turns a mesh's indices, vertex channels and bone weights into bit-packed vectors and rebuilds a
 * mesh from them. CompressMesh gathers each channel, mostly as floats, and packs it with the bit
 * counts of the chosen level; DecompressMesh checks the record's counts, sizes the mesh's storage
 * and unpacks into it. The record holds no channel mask: an empty vector means the channel is
 * absent, and a second texture coordinate set shows only in the item count. The packing and
 * unpacking helpers rely on the same item order, so both sides have to change together.
 */
#include "Runtime/Meshes/MeshCompression.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"

namespace
{
// Bits per value by level 1, 2, 3.
const int kPositionBits[3] = {20, 16, 10};
// Indexed by level minus one, so level 2 stores each texture coordinate in 10 bits.
const int kUVBits[3] = {16, 10, 8};
const int kNormalBits[3] = {8, 8, 6};
const int kTangentBits[3] = {8, 8, 6};

// Weights are stored in 31sts: the items of one vertex add up to 31.
const std::uint32_t kWeightUnits = 31;

// More vertices than 16-bit indices can name is no mesh this player draws.
const std::uint32_t kMaxCompressedVertices = 65536;
// Bounds the index buffer that DecompressMesh allocates: 16777216 indices of two bytes come to 32
// MiB.
const std::uint32_t kMaxCompressedIndices = 1u << 24;
const std::uint32_t kMaxCompressedBindPoses = 65536;

// A channel's first `dimension` components of every vertex as packed floats.
dynamic_array<float> GatherChannel(const VertexData& data, int channel, int dimension)
{
    const std::uint32_t count = data.GetVertexCount();
    // Vertex v starts at float v * dimension with no gaps, which is why CompressMesh packs
    // positions with a stride of 12 bytes and texture coordinates with 8.
    dynamic_array<float> out(std::size_t(count) * dimension, kMemTempAlloc);
    for (std::uint32_t v = 0; v < count; ++v)
        ReadVertexChannelFloats(data, channel, v, &out[std::size_t(v) * dimension], dimension);
    return out;
}

// x and y of every vector (dimension floats apart) into the packed vector; the signs of z (and
// of w when withW) into the sign vector.
void CompressDirections(const dynamic_array<float>& vectors, int dimension, std::uint32_t count, int bits,
                        bool withW, PackedFloatVector& xy, PackedIntVector& signs)
{
    // z is left out because a unit vector gives it back from x and y, up to its sign. A vector of
    // another length does not come back as it went in.
    dynamic_array<float> pairs(std::size_t(count) * 2, kMemTempAlloc);
    dynamic_array<std::uint32_t> flags(kMemTempAlloc);
    for (std::uint32_t v = 0; v < count; ++v)
    {
        const float* d = &vectors[std::size_t(v) * dimension];
        pairs[v * 2] = d[0];
        pairs[v * 2 + 1] = d[1];
        // Zero gets flag 0 just as a negative value does. With w, each vertex adds two flags, z
        // then w, which is the order DecompressDirections steps through.
        flags.push_back(d[2] > 0.0f ? 1 : 0);
        if (withW)
            flags.push_back(d[3] > 0.0f ? 1 : 0);
    }
    xy.PackFloats(pairs.data(), 2, 8, int(count), bits, false);
    signs.PackInts(flags.data(), std::uint32_t(flags.size()));
}

// Writes one to three quantised weights per vertex, each with its bone index, and no mark between
// vertices: the reader knows a vertex is complete when its items reach 31 or three have been read.
// A fourth weight is not stored, just its bone index, since the weight is whatever the first three
// leave of 31.
void CompressWeights(const dynamic_array<BoneInfluence>& skin, CompressedMesh& out)
{
    dynamic_array<std::uint32_t> weights(kMemTempAlloc);
    dynamic_array<std::uint32_t> bones(kMemTempAlloc);
    for (const BoneInfluence& influence : skin)
    {
        // Slot of the last non-zero weight. Zeros before it are still written, because an item's
        // position decides its slot. When all four weights are zero it stays 0, and the single
        // item is raised to 31 below, so the vertex follows its first bone fully.
        int last = 0;
        for (int k = 1; k < 4; ++k)
            if (influence.weight[k] != 0.0f)
                last = k;
        std::uint32_t sum = 0;
        // Stops once 31 is reached, because the reader moves on to the next vertex there and an
        // extra item would shift all that follow. Weights 1, 0, 0, 0 give the single item 31.
        for (int k = 0; k <= std::min(last, 2) && sum < kWeightUnits; ++k)
        {
            // Weights outside 0..1 would break the sum the reader walks by: each item stays within
            // what is left of the 31.
            const float scaled = influence.weight[k] * float(kWeightUnits);
            // Rounds down; what is lost goes to the last item or to the implied fourth weight.
            std::uint32_t q = scaled > 0.0f ? std::uint32_t(scaled) : 0;
            q = std::min(q, kWeightUnits - sum);
            weights.push_back(q);
            bones.push_back(std::uint32_t(influence.boneIndex[k]));
            sum += q;
        }
        // Weights 0.5 and 0.5 both scale to 15.5 and are cut to 15, so the last item becomes 16.
        // Weights 0.4, 0.3, 0.2 and 0.1 give 12, 9 and 6, and the fourth is read back as 4/31.
        if (last < 3 && sum < kWeightUnits)
            weights.back() += kWeightUnits - sum;
        else if (last == 3 && sum < kWeightUnits)
            bones.push_back(std::uint32_t(influence.boneIndex[3]));
    }
    out.m_Weights.PackInts(weights.data(), std::uint32_t(weights.size()));
    out.m_BoneIndices.PackInts(bones.data(), std::uint32_t(bones.size()));
}

// Answers false so that DecompressMesh can return the result directly; dropping the geometry is
// left to the caller. snprintf cuts off a name too long for the buffer.
bool RefuseRecord(const Mesh& mesh, const char* what)
{
    char message[320];
    std::snprintf(message, sizeof(message), "Compressed mesh data of '%s' is damaged (%s); the mesh is left empty.",
                  mesh.GetName(), what);
    ErrorString(message);
    return false;
}

// Checks every count of the record against its vertex count before anything is allocated; the
// weights walk is checked while it runs.
const char* FindRecordFault(const CompressedMesh& c)
{
    const PackedFloatVector* floats[] = {&c.m_Vertices, &c.m_UV, &c.m_BindPoses, &c.m_Normals, &c.m_Tangents};
    const PackedIntVector* ints[] = {&c.m_Weights, &c.m_NormalSigns, &c.m_TangentSigns, &c.m_BoneIndices,
                                     &c.m_Triangles, &c.m_Colors};
    // The checks further down compare item counts alone, which mean something only once each
    // vector holds the items it claims.
    for (const PackedFloatVector* vector : floats)
        if (!vector->IsConsistent())
            return "a float vector does not hold its items";
    for (const PackedIntVector* vector : ints)
        if (!vector->IsConsistent())
            return "an integer vector does not hold its items";
    // Limiting v here also keeps the 32-bit products 2 * v and 4 * v below from wrapping.
    const std::uint32_t v = c.m_Vertices.m_NumItems / 3;
    if (v > kMaxCompressedVertices || c.m_Vertices.m_NumItems % 3 != 0)
        return "vertex count";
    if (c.m_Triangles.m_NumItems > kMaxCompressedIndices)
        return "index count";
    if (c.m_BindPoses.m_NumItems % 16 != 0 || c.m_BindPoses.m_NumItems / 16 > kMaxCompressedBindPoses)
        return "bind pose count";
    // Two floats per vertex for one set, four for two: with 100 vertices, 200 or 400 items pass
    // and 300 are refused.
    if (!c.m_UV.IsEmpty() && c.m_UV.m_NumItems != 2 * v && c.m_UV.m_NumItems != 4 * v)
        return "texture coordinate count";
    if (!c.m_Normals.IsEmpty() && (c.m_Normals.m_NumItems != 2 * v || c.m_NormalSigns.m_NumItems != v))
        return "normal count";
    // A tangent has two sign flags per vertex, for z and w, where a normal has one.
    if (!c.m_Tangents.IsEmpty() && (c.m_Tangents.m_NumItems != 2 * v || c.m_TangentSigns.m_NumItems != 2 * v))
        return "tangent count";
    if (!c.m_Colors.IsEmpty() && c.m_Colors.m_NumItems != v)
        return "colour count";
    // Upper limits only, since the number of items varies from vertex to vertex; DecompressWeights
    // settles the exact match.
    if (c.m_Weights.m_NumItems > 3 * std::uint64_t(v) || c.m_BoneIndices.m_NumItems > 4 * std::uint64_t(v))
        return "bone weight count";
    return nullptr;
}

// The weights walk: items of one vertex add up to 31; after three items short of 31 the fourth
// weight is implied and only its bone index is stored.
bool DecompressWeights(const CompressedMesh& c, std::uint32_t vertexCount, dynamic_array<BoneInfluence>& skin)
{
    dynamic_array<std::uint32_t> weights(c.m_Weights.m_NumItems, kMemTempAlloc);
    dynamic_array<std::uint32_t> bones(c.m_BoneIndices.m_NumItems, kMemTempAlloc);
    c.m_Weights.UnpackInts(weights.data());
    c.m_BoneIndices.UnpackInts(bones.data());
    skin.clear();
    skin.resize(vertexCount, BoneInfluence{});
    // vertex and slot say where the next weight goes, sum is what this vertex has so far, and bone
    // is the next unread bone index, which runs on across vertices.
    std::uint32_t vertex = 0, slot = 0, sum = 0, bone = 0;
    // Fails instead of reading past the list when the weights call for more bone indices than were
    // stored.
    auto nextBone = [&](std::int32_t& out) {
        if (bone >= bones.size())
            return false;
        out = std::int32_t(bones[bone++]);
        return true;
    };
    for (std::uint32_t item : weights)
    {
        // Has to come before skin is indexed: surplus items after the last vertex are caught here.
        if (vertex >= vertexCount || item > kWeightUnits)
            return false;
        BoneInfluence& influence = skin[vertex];
        // slot is at most 2 here, because a third item always completes its vertex below.
        influence.weight[slot] = float(item) / float(kWeightUnits);
        if (!nextBone(influence.boneIndex[slot]))
            return false;
        ++slot;
        sum += item;
        // Items 12, 9 and 6 add up to 27, so the fourth weight becomes 4/31 and takes one more
        // bone index. Setting sum to 31 lets the next block close the vertex in the usual way.
        if (sum < kWeightUnits && slot == 3)
        {
            influence.weight[3] = float(kWeightUnits - sum) / float(kWeightUnits);
            if (!nextBone(influence.boneIndex[3]))
                return false;
            slot = 4;
            sum = kWeightUnits;
        }
        if (sum >= kWeightUnits)
        {
            // Remaining slots keep their zero weight and bone 0.
            ++vertex;
            slot = 0;
            sum = 0;
        }
    }
    // Every vertex has its weights and every bone index was used.
    return vertex == vertexCount && slot == 0 && bone == bones.size();
}

// Unpacks the x and y pairs and writes each rebuilt vector straight into the channel at out,
// stride bytes apart. FindRecordFault has already matched the item counts of both vectors to
// count, so each flag read here exists.
void DecompressDirections(const PackedFloatVector& xy, const PackedIntVector& signs, bool withW, std::uint8_t* out,
                          std::uint32_t stride, std::uint32_t count)
{
    dynamic_array<float> pairs(std::size_t(count) * 2, kMemTempAlloc);
    dynamic_array<std::uint32_t> flags(signs.m_NumItems, kMemTempAlloc);
    xy.UnpackFloats(pairs.data(), 2, 8, 0, int(count));
    signs.UnpackInts(flags.data());
    const std::uint32_t signStep = withW ? 2 : 1;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        float d[4] = {pairs[i * 2], pairs[i * 2 + 1], 0.0f, 0.0f};
        // Follows from x * x + y * y + z * z = 1: x = 0.6 and y = 0 leave 0.64, so z is 0.8.
        const float zz = 1.0f - d[0] * d[0] - d[1] * d[1];
        if (zz >= 0.0f)
            d[2] = std::sqrt(zz);
        else
        {
            // Quantising can push x and y slightly past length 1, where z has no real root. The
            // vector then keeps z at zero and is scaled back to unit length.
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
            d[0] /= length;
            d[1] /= length;
        }
        if (flags[i * signStep] == 0)
            d[2] = -d[2];
        // w comes back as 1 or -1 whatever its size was; a w of 0 comes back as -1.
        if (withW)
            d[3] = flags[i * signStep + 1] != 0 ? 1.0f : -1.0f;
        std::memcpy(out + std::size_t(stride) * i, d, sizeof(float) * (withW ? 4 : 3));
    }
}
} // namespace

void CompressMesh(CompressedMesh& out, Mesh& mesh, int level)
{
    // Levels above the coarsest would give every float field zero bits.
    const int row = std::min(std::max(level, 1), 3) - 1;
    // Starts from an empty record, since an empty vector is how DecompressMesh tells that a
    // channel is absent; leftovers in a reused record would bring old channels back.
    out = CompressedMesh();
    const VertexData& data = mesh.m_VertexData;
    const std::uint32_t count = data.GetVertexCount();
    if (data.HasChannel(kShaderChannelVertex))
    {
        dynamic_array<float> positions = GatherChannel(data, kShaderChannelVertex, 3);
        out.m_Vertices.PackFloats(positions.data(), 3, 12, int(count), kPositionBits[row], false);
    }
    // The index buffer is sized in bytes, two per index, hence the halved count.
    out.m_Triangles.PackInts(reinterpret_cast<const std::uint16_t*>(mesh.m_IndexBuffer.data()),
                             std::uint32_t(mesh.m_IndexBuffer.size() / 2));
    const bool hasUV0 = data.HasChannel(kShaderChannelTexCoord0);
    const bool hasUV1 = data.HasChannel(kShaderChannelTexCoord1);
    if (hasUV0)
    {
        dynamic_array<float> uvs = GatherChannel(data, kShaderChannelTexCoord0, 2);
        int chunks = int(count);
        if (hasUV1)
        {
            // The second set follows the whole first set instead of alternating with it. With 100
            // vertices it begins at item 200 of 400, which is where DecompressMesh starts reading
            // it.
            dynamic_array<float> second = GatherChannel(data, kShaderChannelTexCoord1, 2);
            for (float value : second)
                uvs.push_back(value);
            chunks *= 2;
        }
        out.m_UV.PackFloats(uvs.data(), 2, 8, chunks, kUVBits[row], true);
    }
    else if (hasUV1)
        ErrorString("Mesh compression doesn't work on Meshes wich only have a UV1 channel but no UV0 channel. UVs will "
                    "be dropped.");
    if (data.HasChannel(kShaderChannelNormal))
        CompressDirections(GatherChannel(data, kShaderChannelNormal, 3), 3, count, kNormalBits[row], false,
                           out.m_Normals, out.m_NormalSigns);
    if (data.HasChannel(kShaderChannelTangent))
        CompressDirections(GatherChannel(data, kShaderChannelTangent, 4), 4, count, kTangentBits[row], true,
                           out.m_Tangents, out.m_TangentSigns);
    if (data.HasChannel(kShaderChannelColor))
    {
        std::uint32_t stride = 0;
        const std::uint8_t* colors = data.GetChannelPointer(kShaderChannelColor, &stride);
        dynamic_array<std::uint32_t> words(count, kMemTempAlloc);
        for (std::uint32_t v = 0; v < count; ++v)
        {
            const std::uint8_t* c = colors + std::size_t(stride) * v;
            // Shifting the first byte into the lowest bits gives the same stored value on machines
            // of either byte order; DecompressMesh takes the word apart the same way.
            words[v] = std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16 |
                       std::uint32_t(c[3]) << 24;
        }
        out.m_Colors.PackInts(words.data(), count);
    }
    // A mesh without a skin leaves both vectors empty, and DecompressMesh then skips the weights
    // walk.
    if (!mesh.m_Skin.empty())
        CompressWeights(mesh.m_Skin, out);
}

bool DecompressMesh(const CompressedMesh& c, Mesh& mesh)
{
    // Comes before the mesh is resized, so that a count out of range never decides the size of an
    // allocation.
    if (const char* fault = FindRecordFault(c))
    {
        mesh.DropGeometry();
        return RefuseRecord(mesh, fault);
    }
    mesh.m_IndexBuffer.resize_uninitialized(std::size_t(c.m_Triangles.m_NumItems) * 2);
    c.m_Triangles.UnpackInts(reinterpret_cast<std::uint16_t*>(mesh.m_IndexBuffer.data()));

    const std::uint32_t count = c.m_Vertices.m_NumItems / 3;
    std::uint32_t mask = 0;
    mask |= c.m_Vertices.IsEmpty() ? 0 : kVertexBit;
    mask |= c.m_Normals.IsEmpty() ? 0 : kNormalBit;
    mask |= c.m_UV.IsEmpty() ? 0 : kUV0Bit;
    // The empty test matters for a record without vertices: 0 items would otherwise equal 4 * 0
    // and ask for a second set.
    mask |= !c.m_UV.IsEmpty() && c.m_UV.m_NumItems == 4 * count ? kUV1Bit : 0;
    mask |= c.m_Tangents.IsEmpty() ? 0 : kTangentBit;
    mask |= c.m_Colors.IsEmpty() ? 0 : kColorBit;
    // Floats first in every layout; the upload converts them to a compact layout when the mesh
    // asks for one.
    mesh.m_Skin.clear();
    mesh.ResizeVertexStorage(count, mask, mesh.GetStreamLayout(), kFloatChannelLayout);
    VertexData& data = mesh.m_VertexData;
    // Channel pointers are fetched only after the resize, so they point into the new storage. A
    // null pointer skips its channel, and stride belongs to the channel fetched last.
    std::uint32_t stride = 0;
    if (std::uint8_t* p = data.GetChannelPointer(kShaderChannelVertex, &stride))
        c.m_Vertices.UnpackFloats(reinterpret_cast<float*>(p), 3, int(stride), 0, int(count));
    if (std::uint8_t* p = data.GetChannelPointer(kShaderChannelTexCoord0, &stride))
        c.m_UV.UnpackFloats(reinterpret_cast<float*>(p), 2, int(stride), 0, int(count));
    if (std::uint8_t* p = data.GetChannelPointer(kShaderChannelTexCoord1, &stride))
        c.m_UV.UnpackFloats(reinterpret_cast<float*>(p), 2, int(stride), int(2 * count), int(count));
    // Sixteen floats per matrix, 64 bytes apart. CompressMesh packs no bind poses, so for its
    // records this step is passed over and m_BindPose is not written here.
    if (!c.m_BindPoses.IsEmpty())
    {
        mesh.m_BindPose.resize(c.m_BindPoses.m_NumItems / 16);
        c.m_BindPoses.UnpackFloats(reinterpret_cast<float*>(mesh.m_BindPose.data()), 16, 64, 0, -1);
    }
    if (std::uint8_t* p = data.GetChannelPointer(kShaderChannelNormal, &stride))
        DecompressDirections(c.m_Normals, c.m_NormalSigns, false, p, stride, count);
    if (std::uint8_t* p = data.GetChannelPointer(kShaderChannelTangent, &stride))
        DecompressDirections(c.m_Tangents, c.m_TangentSigns, true, p, stride, count);
    if (std::uint8_t* p = data.GetChannelPointer(kShaderChannelColor, &stride))
    {
        dynamic_array<std::uint32_t> words(count, kMemTempAlloc);
        c.m_Colors.UnpackInts(words.data());
        for (std::uint32_t v = 0; v < count; ++v)
        {
            const std::uint8_t bytes[4] = {std::uint8_t(words[v]), std::uint8_t(words[v] >> 8),
                                           std::uint8_t(words[v] >> 16), std::uint8_t(words[v] >> 24)};
            std::memcpy(p + std::size_t(stride) * v, bytes, 4);
        }
    }
    // The walk finds a mismatch only while it runs, when the rest of the mesh is already filled,
    // so the geometry has to be dropped again. A record without weights leaves the skin cleared
    // above.
    if (!c.m_Weights.IsEmpty() && !DecompressWeights(c, count, mesh.m_Skin))
    {
        mesh.DropGeometry();
        return RefuseRecord(mesh, "the bone weights do not match the vertices");
    }
    return true;
}
