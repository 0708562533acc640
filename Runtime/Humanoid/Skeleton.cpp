/*
 * Creates skeletons and poses in a blob allocator, copies them by index or identifier, and
 * converts poses between parent-relative (local) and composed (global) transforms. The conversions
 * go through SkeletonParent, whose result is smaller than the node it was asked about, so index
 * order doubles as hierarchy order and upward walks end. Whole-pose conversions visit each common
 * node once, while chain conversions touch only the path from a node towards its root. Missing
 * arrays count as empty and sizes are clipped to what both sides hold, so mismatched inputs yield
 * partial results rather than errors. The two validity checks at the end are the strict
 * counterpart.
 */
#include "Runtime/Humanoid/Skeleton.h"

#include "Runtime/Humanoid/AnimationMath.h"

#include <algorithm>

namespace
{
// A pose without a transform array counts as empty whatever m_Count says, so loops bounded by this
// never dereference a null array.
std::uint32_t PoseCount(const SkeletonPose& pose)
{
    return pose.m_X.IsNull() ? 0 : pose.m_Count;
}
std::uint32_t NodeCount(const Skeleton& skeleton)
{
    return skeleton.m_Node.IsNull() ? 0 : skeleton.m_Count;
}
// The nodes both the skeleton and the two poses have.
std::int32_t CommonCount(const Skeleton& skeleton, const SkeletonPose& a, const SkeletonPose& b)
{
    std::uint32_t count = NodeCount(skeleton);
    count = count < PoseCount(a) ? count : PoseCount(a);
    count = count < PoseCount(b) ? count : PoseCount(b);
    return static_cast<std::int32_t>(count);
}
// The lower bound matters as much as the upper: look-ups report a miss as -1, and callers pass
// that straight in here instead of testing for it first.
bool InRange(std::int32_t node, std::int32_t count)
{
    return node >= 0 && node < count;
}
} // namespace

Skeleton* CreateSkeleton(std::uint32_t nodeCount, std::uint32_t axesCount, BlobAllocator& allocator)
{
    Skeleton* skeleton = NewBlobElements<Skeleton>(&allocator, 1);
    if (skeleton == nullptr)
        return nullptr;
    Node* nodes = AllocateBlobArray<Node>(&allocator, nodeCount, false);
    // Identifiers start at zero rather than with whatever the arena held.
    std::uint32_t* ids = AllocateBlobArray<std::uint32_t>(&allocator, nodeCount, true);
    Axes* axes = AllocateBlobArray<Axes>(&allocator, axesCount, false);
    // A null array is a failure only when its count is non-zero, since empty arrays get no
    // allocation. The counts are written after this test, so they never describe arrays that were
    // not obtained.
    if ((nodeCount != 0 && (nodes == nullptr || ids == nullptr)) || (axesCount != 0 && axes == nullptr))
        return nullptr;
    skeleton->m_Count = nodeCount;
    skeleton->m_Node.Set(nodes);
    skeleton->m_ID.Set(ids);
    skeleton->m_AxesCount = axesCount;
    skeleton->m_AxesArray.Set(axes);
    return skeleton;
}

SkeletonPose* CreateSkeletonPose(const Skeleton& skeleton, BlobAllocator& allocator)
{
    SkeletonPose* pose = NewBlobElements<SkeletonPose>(&allocator, 1);
    if (pose == nullptr)
        return nullptr;
    // Uses the clipped count, so a skeleton without a node array gives a valid pose with zero
    // transforms.
    const std::uint32_t count = NodeCount(skeleton);
    xform* transforms = AllocateBlobArray<xform>(&allocator, count, false);
    if (count != 0 && transforms == nullptr)
    {
        // The pose record is already allocated here, so it is handed back before reporting
        // failure.
        allocator.Deallocate(pose);
        return nullptr;
    }
    pose->m_Count = count;
    pose->m_X.Set(transforms);
    return pose;
}

void DestroySkeletonPose(SkeletonPose* pose, BlobAllocator& allocator)
{
    if (pose == nullptr)
        return;
    // The transforms go first because their address is held in the pose record. An empty pose has
    // no array to free.
    if (!pose->m_X.IsNull())
        allocator.Deallocate(pose->m_X.Get());
    allocator.Deallocate(pose);
}

// Copies only the elements both sides have; the destination keeps its own counts and arrays, so
// nothing is allocated or resized. Identifiers are skipped when either side lacks them.
void SkeletonCopy(const Skeleton& source, Skeleton& destination)
{
    const std::uint32_t nodes = std::min(NodeCount(source), NodeCount(destination));
    for (std::uint32_t i = 0; i < nodes; ++i)
    {
        destination.m_Node[i] = source.m_Node[i];
        if (!source.m_ID.IsNull() && !destination.m_ID.IsNull())
            destination.m_ID[i] = source.m_ID[i];
    }
    const std::uint32_t sourceAxes = source.m_AxesArray.IsNull() ? 0 : source.m_AxesCount;
    const std::uint32_t destinationAxes = destination.m_AxesArray.IsNull() ? 0 : destination.m_AxesCount;
    for (std::uint32_t i = 0; i < std::min(sourceAxes, destinationAxes); ++i)
        destination.m_AxesArray[i] = source.m_AxesArray[i];
}

void SkeletonPoseCopy(const SkeletonPose& source, SkeletonPose& destination)
{
    const std::uint32_t count = std::min(PoseCount(source), PoseCount(destination));
    for (std::uint32_t i = 0; i < count; ++i)
        destination.m_X[i] = source.m_X[i];
}

void SkeletonPoseScatter(const SkeletonPose& source, SkeletonPose& destination, std::uint32_t count,
                         const std::int32_t* indices)
{
    // Clipping to the source also bounds the reads of indices, which needs only as many entries as
    // the smaller of count and the source size. If an index repeats, the later source transform
    // overwrites the earlier one.
    count = std::min(count, PoseCount(source));
    const std::int32_t destinationCount = static_cast<std::int32_t>(PoseCount(destination));
    for (std::uint32_t i = 0; i < count; ++i)
        if (InRange(indices[i], destinationCount))
            destination.m_X[indices[i]] = source.m_X[i];
}

// A linear scan, so the callers that look up every source node cost source count times destination
// count. A map from SkeletonBuildIndexMap avoids repeating that for a fixed pair of skeletons.
std::int32_t SkeletonFindNode(const Skeleton& skeleton, std::uint32_t id)
{
    if (skeleton.m_ID.IsNull())
        return -1;
    for (std::uint32_t i = 0; i < skeleton.m_Count; ++i)
        if (skeleton.m_ID[i] == id)
            return static_cast<std::int32_t>(i);
    return -1;
}

void SkeletonPoseCopyByID(const Skeleton& sourceSkeleton, const SkeletonPose& sourcePose,
                          const Skeleton& destinationSkeleton, SkeletonPose& destinationPose)
{
    if (sourceSkeleton.m_ID.IsNull())
        return;
    const std::uint32_t count = std::min(sourceSkeleton.m_Count, PoseCount(sourcePose));
    const std::int32_t destinationCount = static_cast<std::int32_t>(PoseCount(destinationPose));
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::int32_t node = SkeletonFindNode(destinationSkeleton, sourceSkeleton.m_ID[i]);
        // A miss (-1) and a node beyond the destination pose are both dropped here. Source nodes
        // sharing an identifier all land on the same destination node, and the last one stays.
        if (InRange(node, destinationCount))
            destinationPose.m_X[node] = sourcePose.m_X[i];
    }
}

void SkeletonBuildIndexMap(std::int32_t* map, const Skeleton& source, const Skeleton& destination)
{
    // Without source identifiers the map is left unwritten, not filled with -1.
    if (source.m_ID.IsNull())
        return;
    for (std::uint32_t i = 0; i < source.m_Count; ++i)
        map[i] = SkeletonFindNode(destination, source.m_ID[i]);
}

// For example, indices {2, -1, 0} with reverseCount 4 give reverse {2, -1, 0, -1}. When an index
// occurs twice, the later position wins.
void BuildReverseIndex(std::int32_t* reverse, const std::int32_t* indices, std::uint32_t indexCount,
                       std::uint32_t reverseCount)
{
    for (std::uint32_t i = 0; i < reverseCount; ++i)
        reverse[i] = -1;
    for (std::uint32_t i = 0; i < indexCount; ++i)
        if (InRange(indices[i], static_cast<std::int32_t>(reverseCount)))
            reverse[indices[i]] = static_cast<std::int32_t>(i);
}

std::int32_t SkeletonParent(const Skeleton& skeleton, std::int32_t node)
{
    if (!InRange(node, static_cast<std::int32_t>(NodeCount(skeleton))))
        return -1;
    const std::int32_t parent = skeleton.m_Node[node].m_ParentId;
    // Demanding parent < node makes every step up strictly decrease the index, which is what
    // bounds the chain walks. A node naming itself or a later node as parent is treated as a root.
    return parent >= 0 && parent < node ? parent : -1;
}

void SkeletonPoseComputeGlobal(const Skeleton& skeleton, const SkeletonPose& localPose, SkeletonPose& globalPose)
{
    const std::int32_t count = CommonCount(skeleton, localPose, globalPose);
    // Ascending order is required: the parent's global must be final before a child is composed
    // with it.
    for (std::int32_t i = 0; i < count; ++i)
    {
        const std::int32_t parent = SkeletonParent(skeleton, i);
        globalPose.m_X[i] = parent < 0 ? localPose.m_X[i] : math::XformMul(globalPose.m_X[parent], localPose.m_X[i]);
    }
}

void SkeletonPoseComputeLocal(const Skeleton& skeleton, const SkeletonPose& globalPose, SkeletonPose& localPose)
{
    const std::int32_t count = CommonCount(skeleton, localPose, globalPose);
    // Descending order keeps each parent's global intact until its children are done, so the same
    // pose can serve as input and output. Ascending order would overwrite a parent with its local
    // first.
    for (std::int32_t i = count - 1; i >= 0; --i)
    {
        const std::int32_t parent = SkeletonParent(skeleton, i);
        localPose.m_X[i] =
            parent < 0 ? globalPose.m_X[i] : math::XformInvMul(globalPose.m_X[i], globalPose.m_X[parent]);
    }
}

namespace
{
// The global chain walks up from node to stopNode (or a root) and then composes downwards. The
// walk is repeated per level instead of kept on a stack: chains are a limb long.
template <typename Compose>
void ComputeGlobalChain(const Skeleton& skeleton, const SkeletonPose& localPose, SkeletonPose& globalPose,
                        std::int32_t node, std::int32_t stopNode, Compose compose)
{
    const std::int32_t count = CommonCount(skeleton, localPose, globalPose);
    if (!InRange(node, count))
        return;
    std::int32_t depth = 0;
    // Counts the steps to the highest node to compose. With parents 5 to 3 to 1 to 0 and stopNode
    // 1, depth is 2 and the calls are compose(1, 0), compose(3, 1), compose(5, 3). If stopNode is
    // not an ancestor, the walk runs to the root; if it equals node, only node is composed.
    for (std::int32_t n = node; n != stopNode && SkeletonParent(skeleton, n) >= 0; n = SkeletonParent(skeleton, n))
        ++depth;
    for (std::int32_t level = depth; level >= 0; --level)
    {
        std::int32_t n = node;
        for (std::int32_t step = 0; step < level; ++step)
            n = SkeletonParent(skeleton, n);
        compose(n, SkeletonParent(skeleton, n));
    }
}

// Walks upwards directly, because a local needs only the globals of the node and its parent, not a
// result from another level. Going child first also lets both poses be the same object.
template <typename Convert, typename Root>
void ComputeLocalChain(const Skeleton& skeleton, const SkeletonPose& globalPose, SkeletonPose& localPose,
                       std::int32_t node, std::int32_t stopNode, Convert convert, Root root)
{
    const std::int32_t count = CommonCount(skeleton, localPose, globalPose);
    if (!InRange(node, count))
        return;
    std::int32_t n = node;
    for (std::int32_t parent = SkeletonParent(skeleton, n); parent >= 0; parent = SkeletonParent(skeleton, n))
    {
        convert(n, parent);
        // Tested after the conversion so that stopNode itself is converted. With the chain 5, 3,
        // 1, 0 and stopNode 1, nodes 5, 3 and 1 are converted and 0 is untouched.
        if (n == stopNode)
            return;
        n = parent;
    }
    // Reached when n has no parent, which includes a stopNode that is itself a root.
    root(n);
}
} // namespace

void SkeletonPoseComputeGlobalChain(const Skeleton& skeleton, const SkeletonPose& localPose, SkeletonPose& globalPose,
                                    std::int32_t node, std::int32_t stopNode)
{
    ComputeGlobalChain(skeleton, localPose, globalPose, node, stopNode, [&](std::int32_t n, std::int32_t parent) {
        globalPose.m_X[n] = parent < 0 ? localPose.m_X[n] : math::XformMul(globalPose.m_X[parent], localPose.m_X[n]);
    });
}

void SkeletonPoseComputeGlobalRotationChain(const Skeleton& skeleton, const SkeletonPose& localPose,
                                            SkeletonPose& globalPose, std::int32_t node, std::int32_t stopNode)
{
    ComputeGlobalChain(skeleton, localPose, globalPose, node, stopNode, [&](std::int32_t n, std::int32_t parent) {
        // Renormalising at each level keeps rounding error from building up along the chain.
        // Global translations below a changed rotation are not moved, so use the full chain when
        // positions matter.
        globalPose.m_X[n].q = parent < 0 ? localPose.m_X[n].q
                                         : math::QuatNormalize(math::QuatMul(globalPose.m_X[parent].q, localPose.m_X[n].q));
    });
}

void SkeletonPoseComputeLocalChain(const Skeleton& skeleton, const SkeletonPose& globalPose, SkeletonPose& localPose,
                                   std::int32_t node, std::int32_t stopNode)
{
    ComputeLocalChain(
        skeleton, globalPose, localPose, node, stopNode,
        [&](std::int32_t n, std::int32_t parent) {
            // The child comes first and the parent second, the reverse of XformMul's order in the
            // global conversion.
            localPose.m_X[n] = math::XformInvMul(globalPose.m_X[n], globalPose.m_X[parent]);
        },
        [&](std::int32_t n) { localPose.m_X[n] = globalPose.m_X[n]; });
}

void SkeletonPoseComputeLocalRotationChain(const Skeleton& skeleton, const SkeletonPose& globalPose,
                                           SkeletonPose& localPose, std::int32_t node, std::int32_t stopNode)
{
    ComputeLocalChain(
        skeleton, globalPose, localPose, node, stopNode,
        [&](std::int32_t n, std::int32_t parent) {
            // The conjugate inverts the parent's unit rotation, leaving the child's rotation
            // relative to it.
            localPose.m_X[n].q =
                math::QuatNormalize(math::QuatMul(math::QuatConj(globalPose.m_X[parent].q), globalPose.m_X[n].q));
        },
        [&](std::int32_t n) { localPose.m_X[n].q = globalPose.m_X[n].q; });
}

bool IsSkeletonValid(const Skeleton& skeleton)
{
    if (skeleton.m_Count != 0 && (skeleton.m_Node.IsNull() || skeleton.m_ID.IsNull()))
        return false;
    if (skeleton.m_AxesCount != 0 && skeleton.m_AxesArray.IsNull())
        return false;
    for (std::uint32_t i = 0; i < skeleton.m_Count; ++i)
    {
        const Node& node = skeleton.m_Node[i];
        // The index is widened to a signed type because comparing -1 with an unsigned value would
        // turn it into a huge number. For node 0 only -1 passes, so the first node is a root.
        if (node.m_ParentId < -1 || node.m_ParentId >= static_cast<std::int64_t>(i))
            return false;
        if (node.m_AxesId < -1 || node.m_AxesId >= static_cast<std::int64_t>(skeleton.m_AxesCount))
            return false;
    }
    return true;
}

bool IsSkeletonPoseValid(const SkeletonPose& pose, const Skeleton& skeleton)
{
    // Demands equal counts, unlike the conversions, which silently work on the nodes both sides
    // share.
    return pose.m_Count == skeleton.m_Count && (pose.m_Count == 0 || !pose.m_X.IsNull());
}
