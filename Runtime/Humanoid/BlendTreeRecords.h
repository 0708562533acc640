#pragma once

// The records of a blend tree inside a controller's blob: the tree (a flat list of nodes, the root
// first and every node before its children), its nodes (inner nodes blend their children, leaves
// play one clip), the thresholds of a one-dimensional blend and the positions and pair data of a
// two-dimensional one.
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Humanoid/SkeletonRecords.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cstdint>

enum BlendTreeType : std::uint32_t
{
    kBlend1D = 0,
    kSimpleDirectional2D = 1,
    kFreeformDirectional2D = 2,
    kFreeformCartesian2D = 3,
};

constexpr std::uint32_t kNoBlendTreeClip = 0xFFFFFFFFu;

// One threshold per child of a one-dimensional node, ascending. Stored under the same type name as
// the two-dimensional data.
struct Blend1dDataConstant
{
    BlobArray<float> m_ChildThresholdArray;

    static const char* GetTypeString() { return "Blend2dDataConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ChildThresholdArray, "m_ChildThresholdArray");
    }
};

struct MotionNeighborList
{
    BlobArray<std::uint32_t> m_NeighborArray;

    static const char* GetTypeString() { return "MotionNeighborList"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NeighborArray, "m_NeighborArray");
    }
};

// n children: positions and magnitudes per child, pair vectors and inverse magnitudes per ordered
// pair (neighbour k of child c at k * n + c), and per child the neighbours that limit its weight.
struct Blend2dDataConstant
{
    BlobArray<Vector2f> m_ChildPositionArray;
    BlobArray<float> m_ChildMagnitudeArray;
    BlobArray<Vector2f> m_ChildPairVectorArray;
    BlobArray<float> m_ChildPairAvgMagInvArray;
    BlobArray<MotionNeighborList> m_ChildNeighborListArray;

    static const char* GetTypeString() { return "Blend2dDataConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ChildPositionArray, "m_ChildPositionArray");
        transfer.Transfer(m_ChildMagnitudeArray, "m_ChildMagnitudeArray");
        transfer.Transfer(m_ChildPairVectorArray, "m_ChildPairVectorArray");
        transfer.Transfer(m_ChildPairAvgMagInvArray, "m_ChildPairAvgMagInvArray");
        transfer.Transfer(m_ChildNeighborListArray, "m_ChildNeighborListArray");
    }
};

struct BlendTreeNodeConstant
{
    std::uint32_t m_BlendType = kBlend1D;
    std::uint32_t m_BlendEventID = 0xFFFFFFFFu;
    std::uint32_t m_BlendEventYID = 0xFFFFFFFFu;
    BlobArray<std::uint32_t> m_ChildIndices;
    OffsetPtr<Blend1dDataConstant> m_Blend1dData;
    OffsetPtr<Blend2dDataConstant> m_Blend2dData;
    std::uint32_t m_ClipID = kNoBlendTreeClip;
    std::uint32_t m_ClipIndex = 0xFFFFFFFFu;
    float m_Duration = 0.0f;
    float m_CycleOffset = 0.0f;
    bool m_Mirror = false;

    bool IsLeaf() const { return m_ClipID != kNoBlendTreeClip; }

    static const char* GetTypeString() { return "BlendTreeNodeConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(m_BlendType, "m_BlendType");
        transfer.Transfer(m_BlendEventID, "m_BlendEventID");
        transfer.Transfer(m_BlendEventYID, "m_BlendEventYID");
        transfer.Transfer(m_ChildIndices, "m_ChildIndices");
        transfer.Transfer(m_Blend1dData, "m_Blend1dData");
        transfer.Transfer(m_Blend2dData, "m_Blend2dData");
        transfer.Transfer(m_ClipID, "m_ClipID");
        transfer.Transfer(m_ClipIndex, "m_ClipIndex");
        transfer.Transfer(m_Duration, "m_Duration");
        transfer.Transfer(m_CycleOffset, "m_CycleOffset");
        transfer.Transfer(m_Mirror, "m_Mirror");
        transfer.Align();
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        {
            // Version 1 kept the thresholds on the node itself; only a type-tree read knows it.
            if (transfer.StoredVersionIsAtMost(1))
            {
                if (m_Blend1dData.IsNull())
                    m_Blend1dData.Set(NewBlobElements<Blend1dDataConstant>(transfer.GetBlobAllocator(), 1));
                if (!m_Blend1dData.IsNull())
                    transfer.Transfer(m_Blend1dData->m_ChildThresholdArray, "m_ChildThresholdArray");
            }
        }
    }
};

struct BlendTreeConstant
{
    BlobArray<OffsetPtr<BlendTreeNodeConstant>> m_NodeArray;

    static const char* GetTypeString() { return "BlendTreeConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NodeArray, "m_NodeArray");
    }
};
