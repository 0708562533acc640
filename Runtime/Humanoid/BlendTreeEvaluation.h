#pragma once

// Blend tree evaluation: which leaves of a state's tree play this frame, with which weights, and
// how long the blended motion lasts, from the current parameter values and the lengths of the
// leaves' clips. Pure arithmetic on buffers made once when an animator binds: nothing is
// allocated during an evaluation.
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Humanoid/BlendTreeRecords.h"
#include "Runtime/Humanoid/ValueArrayRecords.h"

#include <cstdint>

struct BlendTreeLeafOutput
{
    float m_Weight = 0.0f;
    std::uint32_t m_ClipID = 0;
    bool m_Reverse = false;
    bool m_Mirror = false;
    float m_CycleOffset = 0.0f;
};

struct BlendTreeOutput
{
    BlendTreeLeafOutput* m_Entries = nullptr;
    std::uint32_t m_Capacity = 0;
    float m_Duration = 0.0f;
};

// Scratch of one evaluation, sized by the largest node count of the trees it serves.
struct BlendTreeWorkspace
{
    std::uint32_t m_Size = 0;
    float* m_NodeWeights = nullptr;
    float* m_ChildWeights = nullptr;
    std::int32_t* m_NeighborIndices = nullptr;
    Vector2f* m_Scratch = nullptr;
};

// The parameters an evaluation reads its blend coordinates from; the caller fills both before
// each evaluation.
struct BlendTreeMemory
{
    const ValueArrayConstant* m_Values = nullptr;
    const ValueArray* m_Parameters = nullptr;
};

// Null when the allocator fails.
BlendTreeOutput* CreateBlendTreeOutput(std::uint32_t capacity, BlobAllocator& allocator);
void DestroyBlendTreeOutput(BlendTreeOutput* output, BlobAllocator& allocator);
BlendTreeWorkspace* CreateBlendTreeWorkspace(std::uint32_t size, BlobAllocator& allocator);
void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, BlobAllocator& allocator);
BlendTreeMemory* CreateBlendTreeMemory(BlobAllocator& allocator);
void DestroyBlendTreeMemory(BlendTreeMemory* memory, BlobAllocator& allocator);

// Fills output with the weighted leaves of tree (entries not written get clip ID 0xFFFFFFFF) and
// the blended duration (1 when nothing plays). leafClips[firstLeaf + k] is the muscle clip of the
// tree's k-th leaf (or null); leaves past leafClipCount count as clips of length 0. A tree larger
// than the workspace, or leaves beyond the output's capacity, are not evaluated. A blend parameter
// the parameters lack reads as 0.
void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeMemory& parameters, BlendTreeOutput& output,
                       BlendTreeWorkspace& workspace, const ClipMuscleConstant* const* leafClips,
                       std::uint32_t leafClipCount, std::uint32_t firstLeaf);

// The child weights of one inner node at blend coordinates (x, y), by its blend kind; an unknown
// kind, or data that does not match the children, gives every child 0.
void ComputeBlendNodeWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace, float* childWeights,
                             float x, float y);
void Blend1DWeights(const float* thresholds, std::uint32_t count, float x, float* weights);
void SimpleDirectional2DWeights(const Vector2f* positions, std::uint32_t count, Vector2f point, float* weights);
void FreeformDirectional2DWeights(const Blend2dDataConstant& data, std::uint32_t count, Vector2f point,
                                  Vector2f* scratch, float* weights);
void FreeformCartesian2DWeights(const Blend2dDataConstant& data, std::uint32_t count, Vector2f point,
                                Vector2f* scratch, float* weights);
