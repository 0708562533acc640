#include <cstring>
#include <limits>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/MessageIdentifier.h"

void Mesh::FreeSkinCaches()
{
    m_BoneBoundsCache.clear();
    m_TwoBoneCache.clear();
    m_OneBoneCache.clear();
    m_HighestBoneIndex = -1;
}

bool Mesh::SetBoneWeights(const BoneInfluence* weights, std::uint32_t count)
{
    WaitForGpuFence();
    FreeSkinCaches();
    if (count != 0 && count != GetVertexCount())
    {
        ErrorString("Mesh.boneWeights is out of bounds. The supplied array needs to be the same size as the "
                    "Mesh.vertices array.");
        return false;
    }
    if (count != 0)
    {
        m_Skin.assign(weights, weights + count);
        NotifyUsers(kOnDidModifyMesh);
    }
    else
        m_Skin.clear();
    RefreshVertexLayout();
    return true;
}

const void* Mesh::GetSkinWeights(int bonesPerVertex)
{
    if (m_Skin.empty())
        return nullptr;
    if (bonesPerVertex == 1)
    {
        if (m_OneBoneCache.empty())
        {
            m_OneBoneCache.resize_uninitialized(m_Skin.size());
            for (std::size_t v = 0; v < m_Skin.size(); ++v)
                m_OneBoneCache[v] = m_Skin[v].boneIndex[0];
        }
        return m_OneBoneCache.data();
    }
    if (bonesPerVertex == 2)
    {
        if (m_TwoBoneCache.empty())
        {
            m_TwoBoneCache.resize_uninitialized(m_Skin.size());
            for (std::size_t v = 0; v < m_Skin.size(); ++v)
            {
                const BoneInfluence& in = m_Skin[v];
                TwoBoneInfluence& out = m_TwoBoneCache[v];
                const float sum = in.weight[0] + in.weight[1];
                // Both strongest weights 0 would divide by zero: the first bone takes the vertex.
                const float scale = sum != 0.0f ? 1.0f / sum : 0.0f;
                out.weight0 = sum != 0.0f ? in.weight[0] * scale : 1.0f;
                out.weight1 = sum != 0.0f ? in.weight[1] * scale : 0.0f;
                out.boneIndex0 = in.boneIndex[0];
                out.boneIndex1 = in.boneIndex[1];
            }
        }
        return m_TwoBoneCache.data();
    }
    return bonesPerVertex == 4 ? m_Skin.data() : nullptr;
}

std::int32_t Mesh::GetMaxBoneIndex()
{
    if (m_HighestBoneIndex != -1)
        return m_HighestBoneIndex;
    // A negative index (weights a script set) names no bone of any skeleton: it counts as beyond
    // every bone, so users that compare against their bone count refuse the skin.
    std::int32_t highest = 0;
    for (const BoneInfluence& influence : m_Skin)
        for (std::int32_t index : influence.boneIndex)
            highest = index < 0 ? std::numeric_limits<std::int32_t>::max() : (index > highest ? index : highest);
    m_HighestBoneIndex = highest;
    return highest;
}

const dynamic_array<MinMaxBounds>& Mesh::GetBoneBounds()
{
    if (m_BoneBoundsCache.size() == m_BindPose.size())
        return m_BoneBoundsCache;
    m_BoneBoundsCache.clear();
    m_BoneBoundsCache.resize(m_BindPose.size(), MinMaxBounds());
    const std::uint32_t count = GetVertexCount();
    std::uint32_t stride = 0;
    const std::uint8_t* p = m_VertexData.GetChannelPointer(kShaderChannelVertex, &stride);
    if (p == nullptr || m_Skin.size() != count)
        return m_BoneBoundsCache;
    // Per vertex, the box of its rest position and every blend-shape target of it.
    dynamic_array<MinMaxBounds> reach(count, kMemTempAlloc);
    auto restPosition = [&](std::uint32_t v) {
        Vector3f position;
        std::memcpy(&position.x, p + std::size_t(stride) * v, sizeof(float) * 3);
        return position;
    };
    // Positions that are not finite bound nothing, as in the mesh's own bounds.
    for (std::uint32_t v = 0; v < count; ++v)
        if (IsFinite(restPosition(v)))
            reach[v].Encapsulate(restPosition(v));
    for (const BlendShapeVertex& shape : m_Shapes.vertices)
        if (shape.index < count && IsFinite(restPosition(shape.index) + shape.vertex))
            reach[shape.index].Encapsulate(restPosition(shape.index) + shape.vertex);
    const std::size_t bones = m_BindPose.size();
    for (std::uint32_t v = 0; v < count; ++v)
    {
        const MinMaxBounds& box = reach[v];
        if (!box.IsValid())
            continue;
        const bool isPoint = box.GetMin() == box.GetMax();
        // A blend-shaped vertex moves inside a box: every corner of it, since a rotation maps
        // the box's two extreme corners to points that need not bound the others.
        Vector3f corners[8];
        int cornerCount = 1;
        corners[0] = box.GetMin();
        if (!isPoint)
        {
            box.GetVertices(corners);
            cornerCount = 8;
        }
        for (int k = 0; k < 4; ++k)
        {
            const std::int32_t bone = m_Skin[v].boneIndex[k];
            if (!(m_Skin[v].weight[k] > 0.0f) || bone < 0 || std::size_t(bone) >= bones)
                continue;
            for (int c = 0; c < cornerCount; ++c)
                m_BoneBoundsCache[bone].Encapsulate(m_BindPose[bone].TransformPoint(corners[c]));
        }
    }
    return m_BoneBoundsCache;
}
