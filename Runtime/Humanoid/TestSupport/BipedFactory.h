#pragma once

// Test rigs: T-pose humanoids (required bones, with optional fingers, neck, chest, shoulders, toes,
// eyes and jaw) as a human skeleton in its global reference pose, and plain generic chains. The
// figure stands on y = 0 facing +z with its right side towards +x, hips 1 high.
#include "Runtime/Humanoid/HumanRecords.h"

#include <cstdint>

struct BipedDescription
{
    bool chest = true;
    bool neck = true;
    bool shoulders = true;
    bool toes = false;
    bool eyesAndJaw = false;
    bool fingers = false;
    float footHeight = 0.08f;
};

struct Biped
{
    Human* human = nullptr;
    // The human skeleton's global reference pose (node 0 is the transform above the hips).
    SkeletonPose* globalPose = nullptr;
    // The node of every human bone (0 to 53), -1 when not built.
    std::int32_t boneNode[54];
};

// Builds the human skeleton (one axes record per mapped bone), its global pose, the local pose in
// the human's m_SkeletonPose, the body-bone and finger mappings; the axes keep their defaults until
// the set-up runs.
Biped MakeBiped(const BipedDescription& description, BlobAllocator& allocator);
// The reference global position of a human bone in the T-pose.
float4 BipedBonePosition(std::int32_t bone, const BipedDescription& description);
// A chain of nodeCount nodes, each one unit above its parent, identifiers 1 .. nodeCount.
Skeleton* MakeGenericChain(std::uint32_t nodeCount, BlobAllocator& allocator);
