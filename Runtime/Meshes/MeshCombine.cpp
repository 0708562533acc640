/*
 * Joins the geometry of several meshes into one target. CombineVertices picks the output channels,
 * checks that the result fits, and writes the records' vertices one after another, with skins if
 * needed; CombineIndices then appends each record's triangles, shifted to where its vertices
 * landed. Both walk the records in the same order and skip the same ones, which is what keeps
 * vertex and index positions matched. CombineMeshes checks its input and runs both steps, while
 * the two Internal functions offer them separately, with the vertex offsets then taken from the
 * records.
 */
#include "Runtime/Meshes/MeshCombine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace
{
constexpr float kCombineScaleTolerance = 0.00001f;
// Indices are stored in 16 bits: vertices past this count could only be reached by indices that
// wrap onto the first ones.
constexpr std::uint64_t kMaxCombinedVertices = 65536;

// Whether a vertex block of that many vertices with these channels can be held: its size and
// every stream offset are kept in 32 bits, and a size that wrapped would have the combine write
// far past the block.
bool VertexBlockFits(std::uint64_t vertices, std::uint32_t channelMask, const VertexChannelLayout& layout)
{
    // The sum is kept in 64 bits so that the test itself cannot wrap. With positions and normals
    // of three 4-byte floats each, the stride is 24 and the limit lies just under 179 million
    // vertices.
    std::uint64_t stride = 0;
    for (int c = 0; c < kVertexChannelCount; ++c)
        if ((channelMask & (1u << c)) != 0)
            stride += std::uint64_t(layout.channels[c].dimension) *
                      std::uint64_t(GetChannelFormatSize(layout.channels[c].format));
    // Every stream starts on 16 bytes.
    return stride * vertices + 16u * kMaxVertexStreams <= UINT32_MAX;
}

// The one filter shared by the vertex, skin and index passes. They each advance a running offset
// only for records that pass it, so a pass with a different test would shift everything after the
// first disagreement.
bool IsUsable(const CombineRecord& record)
{
    return record.mesh != nullptr && record.mesh->GetVertexData().GetDataPtr() != nullptr && record.subMeshIndex >= 0 &&
           static_cast<std::uint32_t>(record.subMeshIndex) < record.mesh->GetSubMeshCount();
}

// x and y scale the coordinate, z and w are added to it; this value leaves it unchanged. The exact
// comparison means that even a tiny deviation counts as tiling.
bool HasDefaultTilingOffset(const Vector4f& st)
{
    return st.x == 1.0f && st.y == 1.0f && st.z == 0.0f && st.w == 0.0f;
}

// The matrix is stored by columns, with the translation in elements 12 to 14. The bottom row is
// ignored, so there is no perspective divide.
Vector3f TransformPoint(const Matrix4x4f& m, const Vector3f& p)
{
    return Vector3f(m.m_Data[0] * p.x + m.m_Data[4] * p.y + m.m_Data[8] * p.z + m.m_Data[12],
                    m.m_Data[1] * p.x + m.m_Data[5] * p.y + m.m_Data[9] * p.z + m.m_Data[13],
                    m.m_Data[2] * p.x + m.m_Data[6] * p.y + m.m_Data[10] * p.z + m.m_Data[14]);
}

// Only the sign matters to the caller: it is negative when the transform mirrors. A scale of (-1,
// 1, 1) gives -1, while (-1, -1, 1) is a half turn and gives 1.
float Determinant3x3(const Matrix4x4f& m)
{
    const float* d = m.m_Data;
    return d[0] * (d[5] * d[10] - d[9] * d[6]) - d[4] * (d[1] * d[10] - d[9] * d[2]) +
           d[8] * (d[1] * d[6] - d[5] * d[2]);
}

// How normals and tangents of a record are carried: the upper 3x3 without its uniform scale, or
// the inverse transpose (then renormalized) under a non-uniform scale.
struct NormalTransform
{
    Matrix3x3f matrix;
    bool renormalize = false;
};

NormalTransform NormalTransformOf(const Matrix4x4f& transform)
{
    NormalTransform out;
    float uniformScale = 1.0f;
    const int type = ComputeTransformType(transform, uniformScale, kCombineScaleTolerance);
    out.matrix.FromMatrix4x4(transform);
    if ((type & kNonUniformScaleTransform) != 0)
    {
        // Under a scale of (2, 1, 1) a normal must shrink along x to stay perpendicular to the
        // stretched surface; the inverse transpose scales by (0.5, 1, 1). This changes lengths by
        // direction, hence the renormalizing per vertex.
        out.matrix.InvertTranspose();
        out.renormalize = true;
    }
    else if (uniformScale != 0.0f && uniformScale != 1.0f)
    {
        // A rotation scaled by 2 becomes the plain rotation again, so unit vectors stay unit
        // length without a square root per vertex. The test for zero above avoids a division by
        // zero.
        for (float& value : out.matrix.m_Data)
            value /= uniformScale;
    }
    return out;
}

Vector3f CarryDirection(const NormalTransform& t, const Vector3f& v)
{
    Vector3f out = t.matrix.MultiplyPoint(v);
    if (t.renormalize)
    {
        const float length = std::sqrt(out.x * out.x + out.y * out.y + out.z * out.z);
        // A zero vector has no direction to restore and stays zero instead of turning into NaN.
        if (length > 0.0f)
            out = Vector3f(out.x / length, out.y / length, out.z / length);
    }
    return out;
}

// Writes count floats into a channel of the target in its stored format.
void WriteChannelFloats(const VertexData& data, int channel, std::uint32_t vertex, const float* values, int count)
{
    std::uint32_t stride = 0;
    std::uint8_t* base = data.GetChannelPointer(channel, &stride);
    if (base == nullptr)
        return;
    std::uint8_t* out = base + std::size_t(stride) * vertex;
    const ChannelInfo& info = data.GetChannel(channel);
    // Values beyond the channel's dimension are dropped, and components beyond count keep what the
    // block held.
    const int n = count < info.dimension ? count : info.dimension;
    for (int i = 0; i < n; ++i)
    {
        switch (info.format)
        {
        // Copying bytes works at any address, whatever alignment the channel's offset and stride
        // give.
        case kChannelFormatFloat: std::memcpy(out + 4 * i, &values[i], 4); break;
        case kChannelFormatFloat16:
        {
            const std::uint16_t half = FloatToHalf(values[i]);
            std::memcpy(out + 2 * i, &half, 2);
            break;
        }
        case kChannelFormatByte:
        {
            const float clamped = values[i] < -1.0f ? -1.0f : (values[i] > 1.0f ? 1.0f : values[i]);
            // Maps -1..1 onto 0..255, with the added 0.5 rounding to the nearest step: -1 becomes
            // 0, 0 becomes 128 and 1 becomes 255. Clamping first keeps the cast within a byte.
            out[i] = static_cast<std::uint8_t>((clamped + 1.0f) * 0.5f * 255.0f + 0.5f);
            break;
        }
        // Any other format is left unwritten; colours do not pass through here but are copied as
        // whole bytes by WriteRecordVertices.
        default: break;
        }
    }
}

// What the combined mesh will hold. Position is set from the start, so the mask is valid even when
// no record is usable.
struct OutputChannels
{
    std::uint32_t mask = 1u << kShaderChannelVertex;
    bool skin = false;
};

// Takes the union over the usable records: if one mesh has normals and another only a first
// texture coordinate, the result has both, and WriteRecordVertices fills the gaps with defaults.
// Channels outside the copied set are not carried over.
OutputChannels ChooseOutputChannels(const CombineRecord* records, std::size_t count)
{
    OutputChannels out;
    const std::uint32_t copied = (1u << kShaderChannelNormal) | (1u << kShaderChannelTangent) |
                                 (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelColor) |
                                 (1u << kShaderChannelTexCoord1);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (!IsUsable(records[i]))
            continue;
        const Mesh& mesh = *records[i].mesh;
        out.mask |= mesh.GetAvailableChannels() & copied;
        // A tiling needs a second coordinate to be stored in, even if no source mesh has one; the
        // first coordinate then serves as its input.
        if (!HasDefaultTilingOffset(records[i].lightmapTilingOffset))
            out.mask |= 1u << kShaderChannelTexCoord1;
        // Weights refer to bind poses by index, so a mesh with only one of the two does not make
        // the result skinned.
        if (!mesh.GetSkin().empty() && !mesh.GetBindPoses().empty())
            out.skin = true;
    }
    return out;
}

// Each channel is read as floats, transformed if asked, and written in the target's own format, so
// source and target layouts may differ. The target's storage must already hold outMask and reach
// first plus the source's vertex count.
void WriteRecordVertices(const CombineRecord& record, const NormalTransform& normals, std::uint32_t first,
                         std::uint32_t outMask, bool useMatrices, Mesh& target)
{
    const Mesh& source = *record.mesh;
    const VertexData& in = source.GetVertexData();
    const VertexData& out = target.GetVertexData();
    const std::uint32_t vertexCount = source.GetVertexCount();
    const bool hasNormals = in.HasChannel(kShaderChannelNormal);
    const bool hasTangents = in.HasChannel(kShaderChannelTangent);
    const bool hasUV0 = in.HasChannel(kShaderChannelTexCoord0);
    const bool hasUV1 = in.HasChannel(kShaderChannelTexCoord1);
    // Colours are copied as four raw bytes, which is valid only for this format. A source with
    // colours in another one is treated as having none and comes out white.
    const bool hasColours = in.HasChannel(kShaderChannelColor) && in.GetChannel(kShaderChannelColor).format ==
                                                                      kChannelFormatColor;
    const Vector4f& st = record.lightmapTilingOffset;
    const bool tiled = !HasDefaultTilingOffset(st);
    // Source and target may hold red and blue in different places. The target's flag has to be set
    // before this runs, or the comparison would use the old order.
    const bool swapColours = source.AreColoursInDeviceOrder() != target.AreColoursInDeviceOrder();
    std::uint32_t colourStride = 0;
    const std::uint8_t* colours = hasColours ? in.GetChannelPointer(kShaderChannelColor, &colourStride) : nullptr;
    std::uint32_t targetColourStride = 0;
    std::uint8_t* targetColours = (outMask & (1u << kShaderChannelColor)) != 0
                                      ? out.GetChannelPointer(kShaderChannelColor, &targetColourStride)
                                      : nullptr;
    for (std::uint32_t v = 0; v < vertexCount; ++v)
    {
        const std::uint32_t at = first + v;
        float p[4] = {};
        ReadVertexChannelFloats(in, kShaderChannelVertex, v, p, 3);
        Vector3f position(p[0], p[1], p[2]);
        if (useMatrices)
            position = TransformPoint(record.transform, position);
        WriteChannelFloats(out, kShaderChannelVertex, at, &position.x, 3);

        if ((outMask & (1u << kShaderChannelNormal)) != 0)
        {
            // A source without normals gets this fixed one, which the record's transform does not
            // turn.
            Vector3f normal(0.0f, 1.0f, 0.0f);
            if (hasNormals)
            {
                float n[4] = {};
                ReadVertexChannelFloats(in, kShaderChannelNormal, v, n, 3);
                normal = Vector3f(n[0], n[1], n[2]);
                if (useMatrices)
                    normal = CarryDirection(normals, normal);
            }
            WriteChannelFloats(out, kShaderChannelNormal, at, &normal.x, 3);
        }
        if ((outMask & (1u << kShaderChannelTangent)) != 0)
        {
            float tangent[4] = {1.0f, 0.0f, 0.0f, 1.0f};
            if (hasTangents)
            {
                ReadVertexChannelFloats(in, kShaderChannelTangent, v, tangent, 4);
                if (useMatrices)
                {
                    // Only x, y and z are a direction; w is passed on as read.
                    const Vector3f xyz = CarryDirection(normals, Vector3f(tangent[0], tangent[1], tangent[2]));
                    tangent[0] = xyz.x;
                    tangent[1] = xyz.y;
                    tangent[2] = xyz.z;
                }
            }
            WriteChannelFloats(out, kShaderChannelTangent, at, tangent, 4);
        }
        if ((outMask & (1u << kShaderChannelTexCoord0)) != 0)
        {
            float uv[4] = {};
            if (hasUV0)
                ReadVertexChannelFloats(in, kShaderChannelTexCoord0, v, uv, 2);
            WriteChannelFloats(out, kShaderChannelTexCoord0, at, uv, 2);
        }
        if ((outMask & (1u << kShaderChannelTexCoord1)) != 0)
        {
            float uv[4] = {};
            if (hasUV1)
                ReadVertexChannelFloats(in, kShaderChannelTexCoord1, v, uv, 2);
            else if (hasUV0)
                ReadVertexChannelFloats(in, kShaderChannelTexCoord0, v, uv, 2);
            // With a tiling of (0.5, 0.5, 0.25, 0), the coordinate (1, 1) becomes (0.25 + 0.5, 0 +
            // 0.5) = (0.75, 0.5). A source without either coordinate stays at (0, 0), as there is
            // nothing to place.
            if ((hasUV1 || hasUV0) && tiled)
            {
                uv[0] = st.z + st.x * uv[0];
                uv[1] = st.w + st.y * uv[1];
            }
            WriteChannelFloats(out, kShaderChannelTexCoord1, at, uv, 2);
        }
        if (targetColours != nullptr)
        {
            // White leaves a shader's product with the vertex colour unchanged, and it reads the
            // same in either byte order.
            std::uint8_t colour[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            if (colours != nullptr)
            {
                std::memcpy(colour, colours + std::size_t(colourStride) * v, 4);
                if (swapColours)
                    std::swap(colour[0], colour[2]);
            }
            std::memcpy(targetColours + std::size_t(targetColourStride) * at, colour, 4);
        }
    }
}

// Whether every bone index still fits an int once shifted past the bind poses of the records
// before it; beyond that the sum would wrap onto unrelated bones, so the combine is refused.
bool ShiftedBoneIndicesFit(const CombineRecord* records, std::size_t count, const std::string& targetName)
{
    // Kept in 64 bits so that adding an index cannot overflow before the comparison.
    std::int64_t boneBase = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (!IsUsable(records[i]))
            continue;
        const Mesh& mesh = *records[i].mesh;
        const dynamic_array<BoneInfluence>& weights = mesh.GetSkin();
        // Weights past the vertex count are not checked because CombineSkins does not copy them
        // either.
        const std::size_t used = std::min<std::size_t>(weights.size(), mesh.GetVertexCount());
        for (std::size_t v = 0; v < used; ++v)
            for (const std::int32_t index : weights[v].boneIndex)
            {
                if (boneBase + index <= INT32_MAX)
                    continue;
                char message[512];
                std::snprintf(message, sizeof(message),
                              "Cannot combine meshes into %s: bone index %d of %s, after the %lld bind poses "
                              "before it, would be past the largest bone index %d.",
                              targetName.c_str(), index, mesh.GetName(), static_cast<long long>(boneBase),
                              INT32_MAX);
                ErrorString(message);
                return false;
            }
        // Grows by the bind poses even for a mesh without weights, just as CombineSkins appends
        // them; otherwise the bases checked here would not be the ones used.
        boneBase += static_cast<std::int64_t>(mesh.GetBindPoses().size());
    }
    return true;
}

void CombineSkins(const CombineRecord* records, std::size_t count, std::uint32_t totalVertices, Mesh& target)
{
    dynamic_array<BoneInfluence>& skin = target.GetSkin();
    skin.resize(totalVertices);
    // Vertices whose mesh has no weights are not written below, so they must start with zero
    // weights rather than leftover memory.
    std::memset(skin.data(), 0, sizeof(BoneInfluence) * skin.size());
    std::vector<Matrix4x4f> bindPoses;
    dynamic_array<std::uint32_t>& hashes = target.GetBoneNameHashes();
    hashes.clear();
    std::uint32_t vertex = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (!IsUsable(records[i]))
            continue;
        const Mesh& mesh = *records[i].mesh;
        // If the meshes before this one brought 2 bind poses, its bone index 1 becomes 3, which is
        // where its own second pose lands in the joined list.
        const std::int64_t boneBase = static_cast<std::int64_t>(bindPoses.size());
        const dynamic_array<BoneInfluence>& weights = mesh.GetSkin();
        for (std::uint32_t v = 0; v < mesh.GetVertexCount(); ++v)
        {
            if (v < weights.size())
            {
                BoneInfluence influence = weights[v];
                // ShiftedBoneIndicesFit has checked that the sums fit.
                for (std::int32_t& index : influence.boneIndex)
                    index = static_cast<std::int32_t>(std::int64_t(index) + boneBase);
                skin[vertex + v] = influence;
            }
        }
        // Advances for unskinned meshes too, keeping the weights lined up with the vertices
        // CombineVertices has written.
        vertex += mesh.GetVertexCount();
        const dynamic_array<Matrix4x4f>& poses = mesh.GetBindPoses();
        bindPoses.insert(bindPoses.end(), poses.begin(), poses.end());
        const dynamic_array<std::uint32_t>& meshHashes = mesh.GetBoneNameHashes();
        // Hashes run parallel to the bind poses. A mesh whose hash count does not match still adds
        // one zero per pose, so the hashes of later meshes stay at the right bones.
        for (std::size_t b = 0; b < poses.size(); ++b)
            hashes.push_back(meshHashes.size() == poses.size() ? meshHashes[b] : 0u);
    }
    target.SetBindPoses(bindPoses.data(), static_cast<std::uint32_t>(bindPoses.size()));
    // A mesh has one root bone hash, so the first record decides it for the whole result.
    if (count > 0 && records[0].mesh != nullptr)
        target.SetRootBoneNameHash(records[0].mesh->GetRootBoneNameHash());
}

// Whether every shifted index of a record fits 16 bits; an index past them would wrap onto the
// first vertices and draw triangles across unrelated meshes, so the record is refused instead.
bool ShiftedIndicesFit(const CombineRecord& record, std::int64_t base, const dynamic_array<std::uint32_t>& triangles)
{
    std::uint32_t highest = 0;
    for (std::uint32_t index : triangles)
        highest = index > highest ? index : highest;
    // At base 65000 a highest index of 535 reaches 65535 and fits, while 536 is refused. A
    // negative base is refused too, as it would wrap in the cast to 16 bits; an empty list passes
    // at any base.
    if (triangles.empty() || (base >= 0 && base + highest < std::int64_t(kMaxCombinedVertices)))
        return true;
    char message[512];
    std::snprintf(message, sizeof(message),
                  "Cannot combine the triangles of %s at vertex offset %lld: they would reach vertex %lld, outside "
                  "the 65536 that 16-bit indices can address.",
                  record.mesh->GetName(), static_cast<long long>(base), static_cast<long long>(base + highest));
    ErrorString(message);
    return false;
}

// Appends one record's triangles, shifted to where its vertices lie; a mirroring transform
// reverses the list so that every triangle keeps facing outwards.
void CombineInstanceIndices(const CombineRecord& record, bool useVertexOffsets, std::uint32_t& runningVertex,
                            dynamic_array<std::uint16_t>& out)
{
    if (!IsUsable(record))
        return;
    const std::int64_t base = useVertexOffsets ? std::int64_t(record.vertexOffset) : std::int64_t(runningVertex);
    // The offset moves on before the check that may refuse the triangles. The record's vertices
    // are in the target either way, so records after it must still count them.
    if (!useVertexOffsets)
        runningVertex += record.mesh->GetVertexCount();
    dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
    record.mesh->GetSubMeshTriangles(triangles, static_cast<std::uint32_t>(record.subMeshIndex));
    if (!ShiftedIndicesFit(record, base, triangles))
        return;
    if (Determinant3x3(record.transform) >= 0.0f)
    {
        for (std::uint32_t index : triangles)
            out.push_back(static_cast<std::uint16_t>(base + index));
    }
    else
    {
        // Reading backwards turns 0 1 2 3 4 5 into 5 4 3 2 1 0: every group of three stays
        // together but has its winding reversed. The order of the triangles is reversed as well.
        for (std::size_t i = triangles.size(); i-- > 0;)
            out.push_back(static_cast<std::uint16_t>(base + triangles[i]));
    }
}
} // namespace

bool CombineVertices(const CombineRecord* records, std::size_t count, const char* name, Mesh& target,
                     bool useMatrices)
{
    // Summed in 64 bits, since many large meshes could wrap a 32-bit count and pass the size check
    // below.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (IsUsable(records[i]))
            total += records[i].mesh->GetVertexCount();
    const OutputChannels channels = ChooseOutputChannels(records, count);
    const std::string targetName = name != nullptr ? name : "";
    if (!VertexBlockFits(total, channels.mask, target.GetChannelLayout()))
    {
        char message[512];
        std::snprintf(message, sizeof(message), "Cannot combine %llu vertices into %s: they do not fit in one mesh.",
                      static_cast<unsigned long long>(total), targetName.c_str());
        ErrorString(message);
        return false;
    }
    // The last check that can refuse. All of them come before the target is cleared, so on false
    // it still has its old contents.
    if (channels.skin && !ShiftedBoneIndicesFit(records, count, targetName))
        return false;

    // The order matters: old data goes first, then the storage is sized for all records, and the
    // colour flag is set before any colour is written because WriteRecordVertices reads it.
    target.Clear(true);
    target.ResizeVertexStorage(std::uint32_t(total), channels.mask, target.GetStreamLayout(), target.GetChannelLayout());
    target.SetName(targetName.c_str());
    target.SetColoursInDeviceOrderFlag(gGraphicsCaps.needsBGRAVertexColors);

    std::uint32_t first = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (!IsUsable(records[i]))
            continue;
        // Worked out once per record, as the transform is the same for all its vertices.
        const NormalTransform normals = NormalTransformOf(records[i].transform);
        WriteRecordVertices(records[i], normals, first, channels.mask, useMatrices, target);
        // Must grow exactly as runningVertex does in CombineInstanceIndices, or triangles would
        // point at another record's vertices.
        first += records[i].mesh->GetVertexCount();
    }
    if (channels.skin)
        CombineSkins(records, count, std::uint32_t(total), target);
    // Reported once everything is written; the indices have not been touched, hence false.
    target.SetChannelsDirty(channels.mask, false);
    return true;
}

void CombineIndices(const CombineRecord* records, std::size_t count, Mesh& target, bool merge, bool useVertexOffsets)
{
    dynamic_array<std::uint16_t> indices(kMemTempAlloc);
    std::uint32_t runningVertex = 0;
    if (merge)
    {
        // All records share sub-mesh 0, their triangles following one another in record order. A
        // record that is unusable or refused simply adds nothing.
        target.SetSubMeshCount(1);
        for (std::size_t i = 0; i < count; ++i)
            CombineInstanceIndices(records[i], useVertexOffsets, runningVertex, indices);
        target.SetIndices(indices.data(), static_cast<std::uint32_t>(indices.size()), 0, kPrimitiveTriangles,
                          kSetIndicesInput16Bit);
        return;
    }
    // Sub-mesh i belongs to record i, including records that add no triangles, so callers can find
    // a record's range by its position in the input.
    target.SetSubMeshCount(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i)
    {
        indices.resize(0);
        // The index list restarts for each sub-mesh but runningVertex carries on, because the
        // vertices of all records lie in one block.
        CombineInstanceIndices(records[i], useVertexOffsets, runningVertex, indices);
        target.SetIndices(indices.data(), static_cast<std::uint32_t>(indices.size()), static_cast<std::uint32_t>(i),
                          kPrimitiveTriangles, kSetIndicesInput16Bit);
    }
}

void CombineMeshes(const CombineRecord* records, std::size_t count, Mesh& target, bool mergeSubMeshes,
                   bool useMatrices)
{
    char message[512];
    if (!target.IsReadable())
    {
        std::snprintf(message, sizeof(message), "Cannot combine into mesh that does not allow access: %s",
                      target.GetName());
        ErrorString(message);
        return;
    }
    std::vector<CombineRecord> kept;
    for (std::size_t i = 0; i < count; ++i)
    {
        const CombineRecord& record = records[i];
        // A null mesh or a bad sub-mesh index costs only that record. An unreadable source, or the
        // target among the sources, ends the whole call instead; in each case the target has not
        // yet been changed.
        if (record.mesh == nullptr)
        {
            std::snprintf(message, sizeof(message), "Combine mesh instance %zu is null.", i);
            ErrorString(message);
            continue;
        }
        if (record.subMeshIndex < 0 || static_cast<std::uint32_t>(record.subMeshIndex) >= record.mesh->GetSubMeshCount())
        {
            std::snprintf(message, sizeof(message), "Submesh index %d is invalid for mesh %s.", record.subMeshIndex,
                          record.mesh->GetName());
            ErrorString(message);
            continue;
        }
        if (!record.mesh->IsReadable())
        {
            std::snprintf(message, sizeof(message), "Cannot combine mesh that does not allow access: %s",
                          record.mesh->GetName());
            ErrorString(message);
            return;
        }
        if (record.mesh == &target)
        {
            std::snprintf(message, sizeof(message), "Cannot combine into a mesh that is also in the CombineInstances input: %s",
                          target.GetName());
            ErrorString(message);
            return;
        }
        kept.push_back(record);
    }
    std::uint64_t total = 0;
    for (const CombineRecord& record : kept)
        total += record.mesh->GetVertexCount();
    // CombineVertices limits only the size in bytes, which 70000 vertices would easily meet, so
    // the reach of the indices is checked here. Exactly 65536 is allowed, as the last vertex then
    // has index 65535.
    if (total > kMaxCombinedVertices)
    {
        std::snprintf(message, sizeof(message),
                      "Cannot combine meshes into %s: the result would have %llu vertices, more than the %llu "
                      "that 16-bit indices can address.",
                      target.GetName(), static_cast<unsigned long long>(total),
                      static_cast<unsigned long long>(kMaxCombinedVertices));
        ErrorString(message);
        return;
    }
    // A copy, because the target is cleared and renamed while the name is still in use.
    const std::string name = target.GetName();
    if (!CombineVertices(kept.data(), kept.size(), name.c_str(), target, useMatrices))
        return;
    // The records' own vertexOffset values are ignored here; offsets follow from the order in
    // which the kept records were just written.
    CombineIndices(kept.data(), kept.size(), target, mergeSubMeshes, false);
    // Bounds come after both steps, when the new vertices and triangles are in place.
    target.RecalculateBounds();
    target.RefreshVertexLayout();
}

Mesh* InternalCombineVertices(const CombineRecord* records, std::size_t count, const char* name)
{
    Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    if (mesh == nullptr)
        return nullptr;
    mesh->Reset();
    // The empty mesh is reset and awakened before filling, so neither step can disturb the
    // combined vertices.
    mesh->AwakeAfterLoad(kAwakeAddedToInactiveGameObject);
    CombineVertices(records, count, name, *mesh, true);
    return mesh;
}

void InternalCombineIndices(const CombineRecord* records, std::size_t count, Mesh& target)
{
    // One sub-mesh per record, with each record's vertexOffset saying where its vertices start.
    // Records can therefore draw from vertices that are already in the target, in any order.
    CombineIndices(records, count, target, false, true);
    // Both flags are set before the awake call, so that it already finds a mesh closed to reading
    // whose indices are to be kept.
    target.SetIsReadable(false);
    target.SetKeepIndices(true);
    target.AwakeAfterLoad(kAwakeAddedToInactiveGameObject);
}
