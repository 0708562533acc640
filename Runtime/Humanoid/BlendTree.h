#pragma once

// Read-only queries on blend trees, the single-clip tree the run time builds for itself, and the
// check a tree read from outside data passes before it is evaluated.
#include "Runtime/Humanoid/BlendTreeRecords.h"

#include <cstdint>

// One leaf node playing clipID at its own length (duration 1), not mirrored. Null when the
// allocator fails.
BlendTreeConstant* BuildSingleClipBlendTree(std::uint32_t clipID, BlobAllocator& allocator);

// The nodes that play a clip.
std::uint32_t CountBlendTreeLeaves(const BlendTreeConstant& tree);
// The clip of every leaf, in node order, into out[0 .. CountBlendTreeLeaves).
void GetBlendTreeLeafClipIDs(const BlendTreeConstant& tree, std::uint32_t* out);
// The most leaves that can carry weight at once: a one-dimensional node weighs at most two
// neighbouring children, every other node all of them.
std::uint32_t MaxActiveBlendTreeLeaves(const BlendTreeConstant& tree);

// Every node present, children after their parent and inside the tree, known blend kinds, and
// the threshold, position, pair and neighbour arrays sized for the children of their node. On
// failure, reason names the first fault.
bool IsBlendTreeConstantValid(const BlendTreeConstant& tree, const char** reason);
