#pragma once

// Operations on skeletons and their poses: creation in a blob allocator, copies (whole, scattered
// through an index list, matched by node identifier), look-ups and index maps, and the conversions
// between local and global poses for the whole skeleton or along one chain of nodes.
//
// The conversions rely on parents coming before their children. Loaded skeletons are checked for
// that before use (`IsSkeletonValid`); the walks still treat a parent link that breaks the order as
// a root, so a skeleton that escaped the check cannot make a walk loop or read outside the pose.
#include "Runtime/Humanoid/SkeletonRecords.h"

#include <cstdint>

// nodeCount nodes (-1, -1), nodeCount zero identifiers and axesCount default axes; empty arrays
// get no allocation. Null when the allocator fails.
Skeleton* CreateSkeleton(std::uint32_t nodeCount, std::uint32_t axesCount, BlobAllocator& allocator);
// One identity transform per node of skeleton.
SkeletonPose* CreateSkeletonPose(const Skeleton& skeleton, BlobAllocator& allocator);
// For poses from an allocator that frees pieces one by one; null does nothing.
void DestroySkeletonPose(SkeletonPose* pose, BlobAllocator& allocator);

// Copies nodes, identifiers and axes; the destination has the same counts.
void SkeletonCopy(const Skeleton& source, Skeleton& destination);
// Copies the transforms both poses have.
void SkeletonPoseCopy(const SkeletonPose& source, SkeletonPose& destination);
// destination[indices[i]] = source[i] for i below count; indices outside the destination are passed over.
void SkeletonPoseScatter(const SkeletonPose& source, SkeletonPose& destination, std::uint32_t count,
                         const std::int32_t* indices);
// Each source transform goes to the first destination node with the same identifier; the other
// destination nodes keep theirs.
void SkeletonPoseCopyByID(const Skeleton& sourceSkeleton, const SkeletonPose& sourcePose,
                          const Skeleton& destinationSkeleton, SkeletonPose& destinationPose);

// The first node with identifier id, or -1.
std::int32_t SkeletonFindNode(const Skeleton& skeleton, std::uint32_t id);
// map[i] = the destination node with source node i's identifier, or -1 (map has the source's count).
void SkeletonBuildIndexMap(std::int32_t* map, const Skeleton& source, const Skeleton& destination);
// reverse[0 .. reverseCount) = -1, then reverse[indices[i]] = i; entries of -1 and entries outside
// the reverse array are passed over.
void BuildReverseIndex(std::int32_t* reverse, const std::int32_t* indices, std::uint32_t indexCount,
                       std::uint32_t reverseCount);

// The parent of node, or -1 for a root and for a link that does not point to an earlier node.
std::int32_t SkeletonParent(const Skeleton& skeleton, std::int32_t node);

void SkeletonPoseComputeGlobal(const Skeleton& skeleton, const SkeletonPose& localPose, SkeletonPose& globalPose);
void SkeletonPoseComputeLocal(const Skeleton& skeleton, const SkeletonPose& globalPose, SkeletonPose& localPose);
// Globals from stopNode down to node; stopNode itself is composed with its parent's current global.
void SkeletonPoseComputeGlobalChain(const Skeleton& skeleton, const SkeletonPose& localPose, SkeletonPose& globalPose,
                                    std::int32_t node, std::int32_t stopNode);
// The same for rotations only: translations and scales stay as they are.
void SkeletonPoseComputeGlobalRotationChain(const Skeleton& skeleton, const SkeletonPose& localPose,
                                            SkeletonPose& globalPose, std::int32_t node, std::int32_t stopNode);
// Locals from node up to stopNode; a root reached without meeting stopNode takes its global.
void SkeletonPoseComputeLocalChain(const Skeleton& skeleton, const SkeletonPose& globalPose, SkeletonPose& localPose,
                                   std::int32_t node, std::int32_t stopNode);
void SkeletonPoseComputeLocalRotationChain(const Skeleton& skeleton, const SkeletonPose& globalPose,
                                           SkeletonPose& localPose, std::int32_t node, std::int32_t stopNode);

// A loaded skeleton is usable: arrays present for their counts, every parent before its child,
// every axes link -1 or inside the axes array.
bool IsSkeletonValid(const Skeleton& skeleton);
// pose has one transform per node of skeleton.
bool IsSkeletonPoseValid(const SkeletonPose& pose, const Skeleton& skeleton);
