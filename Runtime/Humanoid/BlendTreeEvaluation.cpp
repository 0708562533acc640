/*
 * Turns the current parameter values into a list of weighted leaf clips and one blended duration.
 * EvaluateBlendTree walks the node array once from the front, and at each inner node
 * ComputeBlendNodeWeights picks the weight function for the blend kind and the node's own weight
 * is multiplied into its children. This works only because children stand after their parent. The
 * workspace arrays are shared by the whole walk: node weights live until its end, while child
 * weights and scratch are overwritten by later inner nodes. The create functions make these
 * buffers beforehand, and the matching destroy functions need the same allocator.
 */
#include "Runtime/Humanoid/BlendTreeEvaluation.h"

#include "Runtime/Humanoid/ValueArray.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr float kInversePi = 0.31830987f;

// The 2D kinds compute in double: squares and products of floats past 1e19 (or below 1e-19)
// leave the float range, and the infinities and NaNs they make would reach the weights. A
// coordinate that is not a number counts as 0 and an infinite one as the largest float, so that
// a direction stays a direction.
struct Point2
{
    double x = 0.0;
    double y = 0.0;
};
double FiniteCoordinate(float v)
{
    return std::isnan(v) ? 0.0 : std::clamp(static_cast<double>(v), -double(FLT_MAX), double(FLT_MAX));
}
Point2 FinitePoint(const Vector2f& v)
{
    return {FiniteCoordinate(v.x), FiniteCoordinate(v.y)};
}
bool IsZero(const Point2& v)
{
    return v.x == 0.0 && v.y == 0.0;
}
double Dot(const Point2& a, const Point2& b)
{
    return a.x * b.x + a.y * b.y;
}
double Length(const Point2& v)
{
    return std::sqrt(Dot(v, v));
}

void Zero(float* weights, std::uint32_t count)
{
    std::fill(weights, weights + count, 0.0f);
}

// The float a blend coordinate reads: the parameter named id, 0 when there is none.
float BlendCoordinate(const BlendTreeMemory& parameters, std::uint32_t id)
{
    if (parameters.m_Values == nullptr || parameters.m_Parameters == nullptr)
        return 0.0f;
    // A negative result is taken as a missing parameter. Otherwise the record's m_Index, not its
    // position in the value array, selects the float, and it is checked against the float array
    // before use.
    const std::int32_t record = FindValueIndex(parameters.m_Values, id);
    if (record < 0)
        return 0.0f;
    const std::uint32_t index = parameters.m_Values->m_ValueArray[record].m_Index;
    const BlobArray<float>& floats = parameters.m_Parameters->m_FloatValues;
    return index < floats.size() ? floats[index] : 0.0f;
}

// Pair weight of child i against neighbour k for the directional kind; the angles a come from
// the scratch pairs, mi is child i's magnitude difference.
double DirectionalPairWeight(const Blend2dDataConstant& data, std::uint32_t n, std::uint32_t i, std::uint32_t k,
                             const Vector2f* scratch, double mi, bool pointAtCentre)
{
    // Projects the point's offset from child i onto the pair vector and divides by its squared
    // length. With v = (0.5, 0) and ai = 0.25 the result is 1 - 0.125 / 0.25 = 0.5. A pair vector
    // of length zero gives NaN, which fails both comparisons in the caller, so such a neighbour
    // sets no limit.
    const std::uint32_t pair = k * n + i;
    const Point2 v = FinitePoint(data.m_ChildPairVectorArray[pair]);
    const double p = v.y;
    const double ai = scratch[i].x;
    const double w = FiniteCoordinate(data.m_ChildPairAvgMagInvArray[pair]) * mi * p;
    // A child at the origin has no direction, so the stored pair angle is replaced by the
    // neighbour's own angle to the point. Its own angle ai is 0 here, which leaves only the
    // magnitude part in the numerator.
    if (IsZero(FinitePoint(data.m_ChildPositionArray[i])))
    {
        const double ak = scratch[k].x;
        return 1.0 - (w + ai * ak) / (ak * ak + p * p);
    }
    if (IsZero(FinitePoint(data.m_ChildPositionArray[k])))
        return 1.0 - (w + ai * ai) / (ai * ai + p * p);
    if (!pointAtCentre)
        return 1.0 - (w + ai * v.x) / (v.x * v.x + p * p);
    // With the point at the origin all scratch angles are 0, so the full pair angle stands in for
    // the offset and counts against child i.
    return 1.0 - (w + v.x * v.x) / (v.x * v.x + p * p);
}

bool Is2dDataComplete(const Blend2dDataConstant& data, std::uint32_t n, bool pairs, bool magnitudes)
{
    // The square is formed in 64 bits because 65536 * 65536 would wrap to 0 in 32 bits and match
    // empty arrays. The sizes must match exactly, since the weight functions index these arrays
    // without further checks. Neighbour indices are not looked at here; the loops that use them
    // skip those out of range.
    const std::uint64_t square = std::uint64_t(n) * n;
    return data.m_ChildPositionArray.size() == n && (!magnitudes || data.m_ChildMagnitudeArray.size() == n) &&
           (!pairs || (data.m_ChildPairVectorArray.size() == square && data.m_ChildPairAvgMagInvArray.size() == square &&
                       data.m_ChildNeighborListArray.size() == n));
}

// (x - from) / (to - from); halved first when a difference leaves the float range (thresholds
// at opposite ends of it), which would make the share 0 or NaN.
float ShareBetween(float x, float from, float to)
{
    // Works with from above to as well, because both differences change sign. The two must differ,
    // which Blend1DWeights ensures. For from = -3e38, to = 3e38 and x = 0 the plain difference
    // overflows and the share is 0, while the halved form gives 1.5e38 / 3e38 = 0.5.
    const float share = (x - from) / (to - from);
    if (std::isfinite(to - from) && std::isfinite(x - from))
        return share;
    return (x * 0.5f - from * 0.5f) / (to * 0.5f - from * 0.5f);
}
} // namespace

BlendTreeOutput* CreateBlendTreeOutput(std::uint32_t capacity, BlobAllocator& allocator)
{
    BlendTreeOutput* output = NewBlobElements<BlendTreeOutput>(&allocator, 1);
    if (output == nullptr)
        return nullptr;
    output->m_Entries = NewBlobElements<BlendTreeLeafOutput>(&allocator, capacity);
    if (capacity != 0 && output->m_Entries == nullptr)
    {
        // The output struct already exists at this point and has to be given back, or it would
        // leak. A null entry array is accepted when the capacity is 0.
        allocator.Deallocate(output);
        return nullptr;
    }
    output->m_Capacity = capacity;
    return output;
}

void DestroyBlendTreeOutput(BlendTreeOutput* output, BlobAllocator& allocator)
{
    if (output == nullptr)
        return;
    if (output->m_Entries != nullptr)
        allocator.Deallocate(output->m_Entries);
    allocator.Deallocate(output);
}

BlendTreeWorkspace* CreateBlendTreeWorkspace(std::uint32_t size, BlobAllocator& allocator)
{
    BlendTreeWorkspace* workspace = NewBlobElements<BlendTreeWorkspace>(&allocator, 1);
    if (workspace == nullptr)
        return nullptr;
    workspace->m_NodeWeights = NewBlobElements<float>(&allocator, size);
    workspace->m_ChildWeights = NewBlobElements<float>(&allocator, size);
    workspace->m_NeighborIndices = NewBlobElements<std::int32_t>(&allocator, size);
    workspace->m_Scratch = NewBlobElements<Vector2f>(&allocator, size);
    // One test covers all four allocations. The destroy function skips null parts, so it can also
    // take down a workspace that was only partly built.
    if (size != 0 && (workspace->m_NodeWeights == nullptr || workspace->m_ChildWeights == nullptr ||
                      workspace->m_NeighborIndices == nullptr || workspace->m_Scratch == nullptr))
    {
        DestroyBlendTreeWorkspace(workspace, allocator);
        return nullptr;
    }
    workspace->m_Size = size;
    return workspace;
}

void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, BlobAllocator& allocator)
{
    if (workspace == nullptr)
        return;
    for (void* part : {static_cast<void*>(workspace->m_NodeWeights), static_cast<void*>(workspace->m_ChildWeights),
                       static_cast<void*>(workspace->m_NeighborIndices), static_cast<void*>(workspace->m_Scratch)})
        if (part != nullptr)
            allocator.Deallocate(part);
    allocator.Deallocate(workspace);
}

BlendTreeMemory* CreateBlendTreeMemory(BlobAllocator& allocator)
{
    return NewBlobElements<BlendTreeMemory>(&allocator, 1);
}

void DestroyBlendTreeMemory(BlendTreeMemory* memory, BlobAllocator& allocator)
{
    // Frees only the struct. The value table and the parameters it points to belong to the caller.
    if (memory != nullptr)
        allocator.Deallocate(memory);
}

void Blend1DWeights(const float* thresholds, std::uint32_t count, float x, float* weights)
{
    if (count == 0)
        return;
    const float* t = thresholds;
    // Clamping gives the end children full weight outside the range. The argument order matters
    // for NaN: std::min passes it on and std::max then returns t[0], so the first child plays.
    x = std::max(t[0], std::min(x, t[count - 1]));
    // Each weight is found from the child's own threshold and its neighbours, so the thresholds
    // must ascend. For thresholds 0, 1, 3 and x = 2, child 0 gets 0, child 1 gets (2 - 3) / (1 -
    // 3) = 0.5 and child 2 gets (2 - 1) / (3 - 1) = 0.5.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        if (t[i] > x)
        {
            // Keeps the t[i - 1] reads below inside the array.
            if (i == 0)
                weights[i] = 1.0f;
            else if (t[i - 1] > x)
                weights[i] = 0.0f;
            else
                weights[i] = ShareBetween(x, t[i - 1], t[i]);
        }
        else if (i == count - 1)
            weights[i] = 1.0f;
        else if (t[i + 1] < x)
            weights[i] = 0.0f;
        else if (t[i + 1] == t[i])
            weights[i] = 0.0f; // x sits on two equal thresholds: the upper child takes it
        else
            weights[i] = ShareBetween(x, t[i + 1], t[i]);
    }
}

void SimpleDirectional2DWeights(const Vector2f* positions, std::uint32_t count, Vector2f point, float* weights)
{
    // The early return for two children at the origin leaves these zeros as the result.
    Zero(weights, count);
    if (count == 0)
        return;
    if (count == 1)
    {
        weights[0] = 1.0f;
        return;
    }
    const Point2 p = FinitePoint(point);
    auto shareEvenly = [&] { std::fill(weights, weights + count, 1.0f / static_cast<float>(count)); };
    // A point at the origin has no direction to compare. The first child at the origin takes
    // everything, and without one all children share evenly.
    if (IsZero(p))
    {
        for (std::uint32_t i = 0; i < count; ++i)
            if (IsZero(FinitePoint(positions[i])))
            {
                weights[i] = 1.0f;
                return;
            }
        shareEvenly();
        return;
    }
    // Looks for the child closest in direction on either side of the point, and for the one child
    // that may sit at the origin. An index of -1 means none was found.
    std::int32_t centre = -1, sideA = -1, sideB = -1;
    double bestA = -100000.0, bestB = -100000.0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const Point2 c = FinitePoint(positions[i]);
        if (IsZero(c))
        {
            if (centre >= 0)
                return; // two centres: nothing can be told apart
            centre = static_cast<std::int32_t>(i);
            continue;
        }
        // The child's length is divided out so that only its direction counts: a child at (0, 5)
        // scores the same as one at (0, 1). On equal scores the earlier child stays.
        const double length = Length(c);
        const Point2 unit{c.x / length, c.y / length};
        const double d = Dot(p, unit);
        // The sign of the cross product tells the sides apart. A child exactly in line with the
        // point gives 0 and falls to side B.
        const double side = unit.x * p.y - p.x * unit.y;
        double& best = side > 0.0 ? bestA : bestB;
        if (d > best)
        {
            best = d;
            (side > 0.0 ? sideA : sideB) = static_cast<std::int32_t>(i);
        }
    }
    // The share left for the centre. It stays 1 when a side has no child, so the centre, or
    // without one all children evenly, takes everything.
    double r = 1.0;
    if (sideA >= 0 && sideB >= 0)
    {
        const Point2 a = FinitePoint(positions[sideA]);
        const Point2 b = FinitePoint(positions[sideB]);
        const double determinant = b.y * a.x - a.y * b.x;
        // Opposite children on one line span no plane; the point then goes to the rest as if a
        // side were empty, instead of dividing by zero.
        if (determinant != 0.0)
        {
            // Solves p = wa * a + wb * b. For a = (1, 0), b = (0, 1) and p = (0.25, 0.5) this
            // gives wa = 0.25, wb = 0.5 and a rest of 0.25.
            const double wa = (b.y * p.x - b.x * p.y) / determinant;
            const double wb = (a.x * p.y - a.y * p.x) / determinant;
            r = 1.0 - wa - wb;
            if (r >= 0.0 && r <= 1.0)
            {
                weights[sideA] = static_cast<float>(wa);
                weights[sideB] = static_cast<float>(wb);
            }
            else if (r > 1.0)
            {
                // The two shares add up to less than 0, so the point lies away from both children.
                // Their weights stay 0 and the rest takes all.
                r = 1.0;
            }
            else
            {
                // The point lies beyond the line between the two children, so nothing is left for
                // the centre and the shares are scaled to add up to 1. With wa = wb = 2 each child
                // gets 0.5.
                r = 0.0;
                weights[sideA] = static_cast<float>(wa / (wa + wb));
                weights[sideB] = static_cast<float>(wb / (wa + wb));
            }
        }
    }
    // Without a centre the rest is spread over all children, the two sides included, which keeps
    // the sum at 1. Shares of 0.25 and 0.5 among two children become 0.375 and 0.625.
    if (centre >= 0)
        weights[centre] = static_cast<float>(r);
    else
        for (std::uint32_t i = 0; i < count; ++i)
            weights[i] += static_cast<float>(r / static_cast<double>(count));
    // Two nearly parallel children can share a point out by weights past the float range.
    if (!std::all_of(weights, weights + count, [](float w) { return std::isfinite(w); }))
        shareEvenly();
}

void FreeformDirectional2DWeights(const Blend2dDataConstant& data, std::uint32_t count, Vector2f point,
                                  Vector2f* scratch, float* weights)
{
    const Point2 p = FinitePoint(point);
    const bool pointAtCentre = IsZero(p);
    const double pointLength = Length(p);
    auto magnitudeDifference = [&](std::uint32_t i) {
        const double magnitude = FiniteCoordinate(data.m_ChildMagnitudeArray[i]);
        return pointAtCentre ? -magnitude : pointLength - magnitude;
    };
    // All angles must be in scratch before the weights are computed, because a pair weight also
    // reads the angle of the neighbour, which may have a higher index.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const Point2 c = FinitePoint(data.m_ChildPositionArray[i]);
        double angle = 0.0;
        if (!pointAtCentre && !IsZero(c))
        {
            // Rounding can push the quotient slightly past 1, where acos would return NaN.
            const double cosine = std::max(-1.0, std::min(1.0, Dot(c, p) / (Length(c) * pointLength)));
            angle = std::acos(cosine);
            // The angle needs a sign because it is multiplied by the signed pair angle; a point on
            // the far side of the child must not look like one near the neighbour.
            if (c.x * p.y - c.y * p.x < 0.0)
                angle = -angle;
        }
        scratch[i] = Vector2f(static_cast<float>(angle), static_cast<float>(magnitudeDifference(i)));
    }
    double sum = 0.0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // The weight starts from the angle alone: 1 in the child's direction, 0.5 at a right
        // angle, about 0 opposite. The neighbours can then only lower it.
        double h = 1.0 - std::fabs(static_cast<double>(scratch[i].x)) * kInversePi;
        for (std::uint32_t k : data.m_ChildNeighborListArray[i].m_NeighborArray)
        {
            // An index past the children would address a pair outside the n * n arrays.
            if (k >= count)
                continue;
            const double v = DirectionalPairWeight(data, count, i, k, scratch, magnitudeDifference(i), pointAtCentre);
            if (v <= 0.0)
            {
                h = 0.0;
                break;
            }
            if (v < h)
                h = v;
        }
        weights[i] = static_cast<float>(h);
        sum += h;
    }
    // Here a sum of 0 leads to even shares. It occurs, for example, when the point is at the
    // origin and two children of equal magnitude list each other as neighbours: each pair weight
    // is then 0.
    for (std::uint32_t i = 0; i < count; ++i)
        weights[i] = sum > 0.0 ? static_cast<float>(weights[i] / sum) : 1.0f / static_cast<float>(count);
}

void FreeformCartesian2DWeights(const Blend2dDataConstant& data, std::uint32_t count, Vector2f point,
                                Vector2f* scratch, float* weights)
{
    const Point2 p = FinitePoint(point);
    auto offset = [&](std::uint32_t i) {
        const Point2 c = FinitePoint(data.m_ChildPositionArray[i]);
        return Point2{p.x - c.x, p.y - c.y};
    };
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const Point2 d = offset(i);
        scratch[i] = Vector2f(static_cast<float>(d.x), static_cast<float>(d.y));
    }
    double sum = 0.0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const Point2 d = offset(i);
        // The weight is the smallest pair weight over the listed neighbours. A pair vector of (2,
        // 0) with a factor of 0.25 and an offset of (1, 0) gives 1 - 2 * 0.25 = 0.5. A child
        // without neighbours keeps 1 before the weights are scaled.
        double h = 1.0;
        for (std::uint32_t k : data.m_ChildNeighborListArray[i].m_NeighborArray)
        {
            if (k == i || k >= count)
                continue;
            const std::uint32_t pair = k * count + i;
            const double v = 1.0 - Dot(d, FinitePoint(data.m_ChildPairVectorArray[pair])) *
                                       FiniteCoordinate(data.m_ChildPairAvgMagInvArray[pair]);
            if (v < 0.0)
            {
                h = 0.0;
                break;
            }
            if (v < h)
                h = v;
        }
        weights[i] = static_cast<float>(h);
        sum += h;
    }
    // Weights that all come out 0 stay 0 rather than dividing by zero.
    if (sum > 0.0)
        for (std::uint32_t i = 0; i < count; ++i)
            weights[i] = static_cast<float>(weights[i] / sum);
}

void ComputeBlendNodeWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace, float* childWeights,
                             float x, float y)
{
    const std::uint32_t n = node.m_ChildIndices.size();
    // Every path that computes nothing relies on these zeros. The caller must provide room for one
    // float per child.
    Zero(childWeights, n);
    const Vector2f point(x, y);
    if (node.m_BlendType == kBlend1D)
    {
        if (!node.m_Blend1dData.IsNull() && node.m_Blend1dData->m_ChildThresholdArray.size() == n)
            Blend1DWeights(node.m_Blend1dData->m_ChildThresholdArray.begin(), n, x, childWeights);
        return;
    }
    // The freeform kinds write one scratch entry per child, so the child count is bounded here.
    // The one-dimensional kind needs no scratch and has already returned.
    if (node.m_Blend2dData.IsNull() || n > workspace.m_Size)
        return;
    const Blend2dDataConstant& data = *node.m_Blend2dData;
    switch (node.m_BlendType)
    {
    case kSimpleDirectional2D:
        if (Is2dDataComplete(data, n, false, false))
            SimpleDirectional2DWeights(data.m_ChildPositionArray.begin(), n, point, childWeights);
        break;
    case kFreeformDirectional2D:
        if (Is2dDataComplete(data, n, true, true))
            FreeformDirectional2DWeights(data, n, point, workspace.m_Scratch, childWeights);
        break;
    case kFreeformCartesian2D:
        if (Is2dDataComplete(data, n, true, false))
            FreeformCartesian2DWeights(data, n, point, workspace.m_Scratch, childWeights);
        break;
    default: break;
    }
}

void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeMemory& parameters, BlendTreeOutput& output,
                       BlendTreeWorkspace& workspace, const ClipMuscleConstant* const* leafClips,
                       std::uint32_t leafClipCount, std::uint32_t firstLeaf)
{
    // Only the clip ID is reset. The other fields of an unused entry keep what an earlier
    // evaluation wrote, so readers must test the ID first.
    for (std::uint32_t e = 0; e < output.m_Capacity; ++e)
        output.m_Entries[e].m_ClipID = kNoBlendTreeClip;
    output.m_Duration = 0.0f;
    const std::uint32_t count = tree.m_NodeArray.size();
    if (count == 0 || count > workspace.m_Size)
    {
        output.m_Duration = 1.0f;
        return;
    }
    float* nodeWeights = workspace.m_NodeWeights;
    Zero(nodeWeights, count);
    // The root plays in full; every other node stays at 0 until its parent hands it a share.
    nodeWeights[0] = 1.0f;
    std::uint32_t cursor = firstLeaf;
    std::uint32_t written = 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        if (tree.m_NodeArray[i].IsNull())
            continue;
        const BlendTreeNodeConstant& node = *tree.m_NodeArray[i];
        if (!node.IsLeaf())
        {
            const std::uint32_t children = node.m_ChildIndices.size();
            // The child weight buffer holds m_Size floats, so a node with more children is passed
            // over and its subtree keeps weight 0.
            if (children == 0 || children > workspace.m_Size)
                continue;
            const float x = BlendCoordinate(parameters, node.m_BlendEventID);
            const float y = node.m_BlendType == kBlend1D ? 0.0f : BlendCoordinate(parameters, node.m_BlendEventYID);
            ComputeBlendNodeWeights(node, workspace, workspace.m_ChildWeights, x, y);
            for (std::uint32_t l = 0; l < children; ++l)
            {
                const std::uint32_t child = node.m_ChildIndices[l];
                // Only later nodes are accepted, since an earlier one has already been visited.
                // The share is assigned rather than added, so a node listed by two parents keeps
                // the one written last.
                if (child > i && child < count)
                    nodeWeights[child] = workspace.m_ChildWeights[l] * nodeWeights[i];
            }
            continue;
        }
        const float weight = nodeWeights[i];
        // The cursor moves before the weight is tested, so a silent leaf still uses up its slot in
        // leafClips. With firstLeaf = 4 the second leaf reads leafClips[5] even when the first has
        // weight 0.
        const std::uint32_t leaf = cursor++;
        // Written as a negation so that a NaN weight is dropped too.
        if (!(weight > 0.0f))
            continue;
        const ClipMuscleConstant* clip = leaf < leafClipCount ? leafClips[leaf] : nullptr;
        const float length = clip != nullptr ? clip->m_StopTime - clip->m_StartTime : 0.0f;
        // The node's duration is a factor on the clip length, and a negative result means reverse
        // play. A factor of -2 on a clip of length 1.5 gives -3: the entry is reversed, and at
        // weight 0.5 it adds 1.5 to the duration.
        const float scaled = node.m_Duration * length;
        if (written < output.m_Capacity)
        {
            BlendTreeLeafOutput& entry = output.m_Entries[written++];
            entry.m_Weight = weight;
            entry.m_ClipID = node.m_ClipID;
            entry.m_Reverse = scaled < 0.0f;
            entry.m_Mirror = node.m_Mirror;
            entry.m_CycleOffset = node.m_CycleOffset;
        }
        // Added even when the output is full, so a leaf that found no entry still counts towards
        // the duration.
        output.m_Duration += std::fabs(scaled) * weight;
    }
    if (written == 0)
        output.m_Duration = 1.0f;
}
