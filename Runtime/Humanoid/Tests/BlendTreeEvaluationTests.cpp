/*
 * Checks the weight functions of one- and two-dimensional blends on small child layouts, then the
 * evaluation of whole trees into weighted leaves and a duration. The helpers build pair and
 * neighbour data for two children, a value array with two float parameters, and clips of a chosen
 * length. A tree test takes an output and a workspace from an arena, evaluates the tree with the
 * parameter memory and reads the reported entries. The blobs live in the arena, so it has to
 * outlast the references taken from it. The extreme-coordinate test repeats the same small
 * pictures at scales where squares overflow or vanish.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/BlendTreeEvaluation.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Humanoid/ValueArray.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// The size check comes first because the loop indexes both vectors by the expected size. A failed
// ASSERT leaves this helper alone, so the calling test goes on to its next check.
void ExpectWeights(const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << ", child " << i;
}

std::vector<float> Simple(std::vector<Vector2f> positions, Vector2f point)
{
    // Starts at -1, which is no valid weight, so an entry the function leaves unwritten fails the
    // comparison instead of passing as 0.
    std::vector<float> weights(positions.size(), -1.0f);
    SimpleDirectional2DWeights(positions.data(), static_cast<std::uint32_t>(positions.size()), point, weights.data());
    return weights;
}

// Parameters "Speed" (float 0) and "Turn" (float 1) with their values.
struct Parameters
{
    // The trees look their parameters up by ID, so the IDs set here have to match those the trees
    // are built with. Both entries are floats, so layout entries 0 and 1 are also float values 0
    // and 1.
    Parameters(BlobAllocator& arena, float speed, float turn)
    {
        const std::uint32_t types[] = {kValueFloat, kValueFloat};
        constant = CreateValueArrayConstantFromTypes(types, 2, arena);
        constant->m_ValueArray[0].m_ID = kTestSpeedID;
        constant->m_ValueArray[1].m_ID = kTestDirXID;
        values = CreateValueArray(*constant, arena);
        values->m_FloatValues[0] = speed;
        values->m_FloatValues[1] = turn;
        memory.m_Values = constant;
        memory.m_Parameters = values;
    }
    ValueArrayConstant* constant;
    ValueArray* values;
    BlendTreeMemory memory;
};

// Directional: two children at (s, 0) and (0, s) of magnitude s, child 0 limited by child 1
// through the pair (vector (1, 0.5), inverse magnitude 2 / s), child 1 unlimited.
Blend2dDataConstant DirectionalPair(float s, BlobAllocator& arena)
{
    Blend2dDataConstant data;
    FillBlobArray(data.m_ChildPositionArray, {Vector2f(s, 0), Vector2f(0, s)}, arena);
    FillBlobArray(data.m_ChildMagnitudeArray, {s, s}, arena);
    // The pair of child i and neighbour j sits at i + j * 2, so child 0 limited by child 1 is
    // entry 2. The other entries stay zero because no neighbour list leads to them.
    FillBlobArray(data.m_ChildPairVectorArray, {Vector2f(0, 0), Vector2f(0, 0), Vector2f(1, 0.5f), Vector2f(0, 0)}, arena);
    // Scaling by 2 / s makes the weights independent of s: at (2s, 0) child 0 has a magnitude
    // difference of s, which becomes 2 whatever s is.
    FillBlobArray(data.m_ChildPairAvgMagInvArray, {0.0f, 0.0f, 2.0f / s, 0.0f}, arena);
    // The second list stays empty, so child 1 gets its weight from its own angle to the point
    // alone.
    MotionNeighborList lists[2];
    FillBlobArray(lists[0].m_NeighborArray, {1u}, arena);
    FillBlobArray(data.m_ChildNeighborListArray, {lists[0], lists[1]}, arena);
    return data;
}

// Cartesian: the band between (0, 0) and (s, 0).
Blend2dDataConstant CartesianBand(float s, BlobAllocator& arena)
{
    Blend2dDataConstant data;
    FillBlobArray(data.m_ChildPositionArray, {Vector2f(0, 0), Vector2f(s, 0)}, arena);
    // Indexed as in the directional pair: entry 1 is the vector from child 1 to child 0, entry 2
    // the one from child 0 to child 1.
    FillBlobArray(data.m_ChildPairVectorArray, {Vector2f(0, 0), Vector2f(-s, 0), Vector2f(s, 0), Vector2f(0, 0)}, arena);
    // Divides twice instead of by s * s: for s = 2^66 the product 2^132 would be infinite and its
    // inverse 0, while 2^-132 still fits in a float as a subnormal number.
    FillBlobArray(data.m_ChildPairAvgMagInvArray, {0.0f, 1.0f / s / s, 1.0f / s / s, 0.0f}, arena);
    MotionNeighborList both[2];
    FillBlobArray(both[0].m_NeighborArray, {1u}, arena);
    // Child 1 also lists itself. That pair, entry 3, has a zero vector and a zero inverse, so it
    // takes nothing off the weight and the limit set by child 0 stands.
    FillBlobArray(both[1].m_NeighborArray, {0u, 1u}, arena);
    FillBlobArray(data.m_ChildNeighborListArray, {both[0], both[1]}, arena);
    return data;
}

// Starts at 1 rather than 0, so a length taken from the stop time alone would not match stop minus
// start.
ClipMuscleConstant ClipOfLength(float length)
{
    ClipMuscleConstant clip;
    clip.m_StartTime = 1.0f;
    clip.m_StopTime = 1.0f + length;
    return clip;
}
} // namespace

TEST(BlendTreeEvaluation, OneDimensionalWeights)
{
    const float thresholds[] = {0.0f, 1.0f, 2.0f};
    // 1.5 lies halfway from 1 to 2 and gives 0.5 each; 0.25 leaves 0.75 to the child at 0. Points
    // outside the thresholds go wholly to the nearer end child, and NaN goes to the first child.
    const struct
    {
        float x;
        std::vector<float> expected;
    } cases[] = {{1.5f, {0, 0.5f, 0.5f}}, {-3.0f, {1, 0, 0}}, {5.0f, {0, 0, 1}}, {0.25f, {0.75f, 0.25f, 0}},
                 {1.0f, {0, 1, 0}},       {NAN, {1, 0, 0}}};
    for (const auto& c : cases)
    {
        std::vector<float> weights(3, -1.0f);
        Blend1DWeights(thresholds, 3, c.x, weights.data());
        ExpectWeights(weights, c.expected, "three thresholds");
    }
    // A lone child takes the weight 1 whether the point is below or above its threshold of 0.5.
    for (float x : {-10.0f, 0.0f, 3.0f})
    {
        std::vector<float> one(1, -1.0f);
        const float single = 0.5f;
        Blend1DWeights(&single, 1, x, one.data());
        ExpectWeights(one, {1}, "one child");
    }
    // On two equal thresholds the upper child takes the whole weight.
    const float doubled[] = {0.0f, 1.0f, 1.0f, 2.0f};
    // The point sits on two thresholds whose distance is 0, where interpolating between them would
    // divide 0 by 0.
    std::vector<float> weights(4, -1.0f);
    Blend1DWeights(doubled, 4, 1.0f, weights.data());
    ExpectWeights(weights, {0, 0, 1, 0}, "equal thresholds");
    // Thresholds whose distance leaves the float range still share the point out.
    const float wide[] = {-3e38f, 3e38f};
    // The distance 6e38 is infinite as a float. The point 1.5e38 lies 4.5e38 along it, which is
    // 0.75 for the upper child.
    const struct
    {
        float x;
        std::vector<float> expected;
    } wideCases[] = {{0.0f, {0.5f, 0.5f}}, {3e38f, {0, 1}}, {-3e38f, {1, 0}}, {1.5e38f, {0.25f, 0.75f}}};
    for (const auto& c : wideCases)
    {
        std::vector<float> two(2, -1.0f);
        Blend1DWeights(wide, 2, c.x, two.data());
        ExpectWeights(two, c.expected, "thresholds across the float range");
    }
}

// Children act as directions from the origin. The two that enclose the point share it, and what
// they leave over goes to a child at the origin or, without one, evenly to all the children.
TEST(BlendTreeEvaluation, SimpleDirectionalWeights)
{
    const std::vector<Vector2f> cross = {Vector2f(1, 0), Vector2f(0, 1), Vector2f(-1, 0), Vector2f(0, -1)};
    ExpectWeights(Simple(cross, Vector2f(0.5f, 0.5f)), {0.5f, 0.5f, 0, 0}, "between two");
    // The origin gives no direction to search by, so the full weight is split into 1 / 4 each.
    ExpectWeights(Simple(cross, Vector2f(0, 0)), {0.25f, 0.25f, 0.25f, 0.25f}, "at the centre without a centre child");
    // Far outside the pair: normalised onto it.
    ExpectWeights(Simple(cross, Vector2f(2, 2)), {0.5f, 0.5f, 0, 0}, "outside");
    const std::vector<Vector2f> centred = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)};
    // The point is 0.25 of (1, 0) plus 0.25 of (0, 1), which leaves 0.5 for the child at the
    // origin.
    ExpectWeights(Simple(centred, Vector2f(0.25f, 0.25f)), {0.5f, 0.25f, 0.25f}, "with a centre");
    ExpectWeights(Simple(centred, Vector2f(0, 0)), {1, 0, 0}, "on the centre");
    // With two children at the origin all the weights are 0 and do not sum to 1, so a caller
    // cannot rely on a nonzero sum.
    ExpectWeights(Simple({Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 0)}, Vector2f(0.3f, 0.1f)), {0, 0, 0},
                  "two centres");
    // The single child takes the weight even though the point lies in another direction.
    ExpectWeights(Simple({Vector2f(3, 4)}, Vector2f(-1, 0)), {1}, "one child");
    // Two opposite children on one line span nothing: the point is shared out, never NaN.
    ExpectWeights(Simple({Vector2f(1, 0), Vector2f(-1, 0)}, Vector2f(0, 1)), {0.5f, 0.5f}, "opposite children");
    // One side empty: everything is shared out evenly.
    ExpectWeights(Simple({Vector2f(1, 0), Vector2f(1, 1)}, Vector2f(1, -1)), {0.5f, 0.5f}, "one side only");
}

TEST(BlendTreeEvaluation, FreeformWeights)
{
    BlobBlockAllocator arena;
    Vector2f scratch[2];
    Blend2dDataConstant directional = DirectionalPair(1.0f, arena);
    std::vector<float> weights(2);
    // At (2, 0): child 0 at angle 0, magnitude difference 1, pair weight 1 - 1 / 1.25 = 0.2;
    // child 1 a quarter turn away: 1 - 1/2.
    FreeformDirectional2DWeights(directional, 2, Vector2f(2, 0), scratch, weights.data());
    ExpectWeights(weights, {0.2f / 0.7f, 0.5f / 0.7f}, "directional");
    // The scratch array keeps the signed angle of each child to the point: from (0, 1) to (2, 0)
    // it is a quarter turn, -pi / 2.
    EXPECT_NEAR(scratch[1].x, -1.5707964f, 1e-5f);
    // Every child limited to 0: shared evenly.
    directional.m_ChildPairAvgMagInvArray[2] = 100.0f;
    // Child 1 now has itself as neighbour, which is pair 1 + 1 * 2 = 3, filled in below. At (0, 3)
    // the magnitude difference of 2 times 100 times 0.5, over 1.25, is 80, so both pair weights
    // drop far below 0 and are held at 0.
    directional.m_ChildNeighborListArray[1] = directional.m_ChildNeighborListArray[0];
    directional.m_ChildPairVectorArray[3] = Vector2f(1, 0.5f);
    directional.m_ChildPairAvgMagInvArray[3] = 100.0f;
    FreeformDirectional2DWeights(directional, 2, Vector2f(0, 3), scratch, weights.data());
    ExpectWeights(weights, {0.5f, 0.5f}, "directional, nothing left");

    const Blend2dDataConstant cartesian = CartesianBand(1.0f, arena);
    // Child 0 loses the 0.25 of the band already covered and keeps 0.75; child 1 is 0.75 away and
    // keeps 0.25.
    FreeformCartesian2DWeights(cartesian, 2, Vector2f(0.25f, 0), scratch, weights.data());
    ExpectWeights(weights, {0.75f, 0.25f}, "cartesian");
    // Three band lengths out, child 0 would get 1 - 3 = -2, which counts as 0 and leaves the whole
    // weight to child 1.
    FreeformCartesian2DWeights(cartesian, 2, Vector2f(3, 0), scratch, weights.data());
    ExpectWeights(weights, {0, 1}, "cartesian, past a child");
}

// Coordinates past 1e19 (their squares leave the float range), below 1e-19 (theirs round to 0),
// infinite or not a number: the weights are those of the same picture at a plain scale, finite
// and summing to one. A coordinate that is not a number counts as 0, an infinite one as the
// largest float.
TEST(BlendTreeEvaluation, TwoDimensionalWeightsOfExtremeCoordinates)
{
    // 2^66 is about 7.4e19, and its square 2^132 lies past the float limit just under 2^128. A
    // power of two also keeps the halves and quarters taken below exact.
    const float big = std::ldexp(1.0f, 66);
    // The square, 1e-60, is far below the smallest positive float, so a length taken from squares
    // would come out as 0.
    const float tiny = 1e-30f;
    auto cross = [](float s) { return std::vector<Vector2f>{{s, 0}, {0, s}, {-s, 0}, {0, -s}}; };
    // The point (NaN, 0.5) counts as (0, 0.5): the child at (0, 1) gets 0.5 for being half
    // reached, and the other 0.5 is split by four, which gives 0.625 for that child and 0.125 for
    // the others.
    const struct
    {
        const char* name;
        std::vector<Vector2f> positions;
        Vector2f point;
        std::vector<float> expected;
    } simple[] = {
        {"children past 1e19", cross(big), Vector2f(big / 2, big / 2), {0.5f, 0.5f, 0, 0}},
        {"point past 1e19", cross(1), Vector2f(3e38f, 3e38f), {0.5f, 0.5f, 0, 0}},
        {"children below 1e-19", cross(tiny), Vector2f(tiny / 2, tiny / 2), {0.5f, 0.5f, 0, 0}},
        {"a centre and children past 1e19", {{0, 0}, {big, 0}, {0, big}}, Vector2f(big / 4, big / 4), {0.5f, 0.25f, 0.25f}},
        {"infinite point", cross(1), Vector2f(INFINITY, INFINITY), {0.5f, 0.5f, 0, 0}},
        {"point not a number", cross(1), Vector2f(NAN, 0.5f), {0.125f, 0.625f, 0.125f, 0.125f}},
    };
    for (const auto& c : simple)
        ExpectWeights(Simple(c.positions, c.point), c.expected, c.name);

    BlobBlockAllocator arena;
    Vector2f scratch[2];
    std::vector<float> weights(2);
    // The point (NaN, 3) counts as (0, 3). Child 1 lies in that direction and keeps 1; child 0 is
    // a quarter turn off with a scaled magnitude difference of 4, and (1.57 + 4 * 0.5) / 1.25 is
    // about 2.9, above 1, so it is limited to 0.
    const struct
    {
        const char* name;
        bool cartesian;
        float scale;
        Vector2f point;
        std::vector<float> expected;
    } freeform[] = {
        {"directional past 1e19", false, big, Vector2f(2 * big, 0), {0.2f / 0.7f, 0.5f / 0.7f}},
        {"directional, infinite point", false, 1.0f, Vector2f(INFINITY, 0), {0, 1}},
        {"directional, point not a number", false, 1.0f, Vector2f(NAN, 3), {0, 1}},
        {"cartesian past 1e19", true, big, Vector2f(big / 4, 0), {0.75f, 0.25f}},
        {"cartesian, infinite point", true, 1.0f, Vector2f(-INFINITY, 0), {1, 0}},
        {"cartesian, point not a number", true, 1.0f, Vector2f(NAN, 0), {1, 0}},
    };
    for (const auto& c : freeform)
    {
        if (c.cartesian)
            FreeformCartesian2DWeights(CartesianBand(c.scale, arena), 2, c.point, scratch, weights.data());
        else
            FreeformDirectional2DWeights(DirectionalPair(c.scale, arena), 2, c.point, scratch, weights.data());
        ExpectWeights(weights, c.expected, c.name);
    }
}

TEST(BlendTreeEvaluation, TreesGiveWeightedLeavesAndDuration)
{
    BlobBlockAllocator arena;
    BlendTreeOutput& output = *CreateBlendTreeOutput(4, arena);
    // The capacity is counted in nodes; the walk tree below needs four, its root and three leaves.
    BlendTreeWorkspace& workspace = *CreateBlendTreeWorkspace(8, arena);
    EXPECT_EQ(output.m_Entries[3].m_ClipID, 0u);
    const ClipMuscleConstant lengths[] = {ClipOfLength(1.0f), ClipOfLength(2.0f), ClipOfLength(4.0f)};
    // Leaves take their lengths from this list in leaf order, beginning at the offset passed last.
    // Offset 1 steps over the null and pairs leaves 21, 22 and 23 with lengths 1, 2 and 4.
    const ClipMuscleConstant* clips[] = {nullptr, &lengths[0], &lengths[1], &lengths[2]};

    // Speed 0.75 over thresholds (0, 0.5, 1): leaves 22 and 23 at 0.5 each; leaf 23 plays backwards.
    BlendTreeConstant& walk = *MakeBlend1dTree(kTestSpeedID, {21, 22, 23}, {0.0f, 0.5f, 1.0f}, arena);
    // Node 0 is the root, so node 3 is the third leaf, clip 23. Its negative duration is what the
    // output reports as reverse play.
    walk.m_NodeArray[3]->m_Duration = -1.0f;
    walk.m_NodeArray[3]->m_Mirror = true;
    walk.m_NodeArray[3]->m_CycleOffset = 0.25f;
    Parameters parameters(arena, 0.75f, 0.0f);
    EvaluateBlendTree(walk, parameters.memory, output, workspace, clips, 4, 1);
    // Entries are packed: leaf 21 has no weight and takes no slot, so leaf 22 comes first.
    EXPECT_EQ(output.m_Entries[0].m_ClipID, 22u);
    EXPECT_FLOAT_EQ(output.m_Entries[0].m_Weight, 0.5f);
    EXPECT_FALSE(output.m_Entries[0].m_Reverse);
    EXPECT_EQ(output.m_Entries[1].m_ClipID, 23u);
    EXPECT_TRUE(output.m_Entries[1].m_Reverse);
    EXPECT_TRUE(output.m_Entries[1].m_Mirror);
    EXPECT_EQ(output.m_Entries[1].m_CycleOffset, 0.25f);
    EXPECT_EQ(output.m_Entries[2].m_ClipID, kNoBlendTreeClip);
    // The backwards leaf counts with its length 4, not -4, so the duration is 3.
    EXPECT_FLOAT_EQ(output.m_Duration, 0.5f * 2.0f + 0.5f * 4.0f);

    // A missing blend parameter reads 0: the first leaf alone, of length 1.
    Parameters other(arena, 0.75f, 0.0f);
    // The value stays 0.75, but no parameter carries the ID the tree asks for any more, so the
    // blend point is 0.
    other.constant->m_ValueArray[0].m_ID = 0xBAD;
    EvaluateBlendTree(walk, other.memory, output, workspace, clips, 4, 1);
    EXPECT_EQ(output.m_Entries[0].m_ClipID, 21u);
    EXPECT_EQ(output.m_Entries[1].m_ClipID, kNoBlendTreeClip);
    EXPECT_FLOAT_EQ(output.m_Duration, 1.0f);

    // Leaves without weight, an empty tree, a tree larger than the workspace: duration 1, no entries.
    walk.m_NodeArray[0]->m_Blend1dData->m_ChildThresholdArray.count = 2; // weights cannot be told: all 0
    BlendTreeConstant empty;
    // One node short of the root and three leaves of the tree it is paired with.
    BlendTreeWorkspace& small = *CreateBlendTreeWorkspace(3, arena);
    // The output is reused from the run before, where entry 0 held clip 21, so the evaluation has
    // to write the end marker even when it reports nothing.
    for (auto [tree, space] : {std::pair{&walk, &workspace}, std::pair{&empty, &workspace},
                               std::pair{MakeBlend1dTree(kTestSpeedID, {21, 22, 23}, {0, 0.5f, 1}, arena), &small}})
    {
        EvaluateBlendTree(*tree, parameters.memory, output, *space, clips, 4, 1);
        EXPECT_EQ(output.m_Entries[0].m_ClipID, kNoBlendTreeClip);
        EXPECT_EQ(output.m_Duration, 1.0f);
    }

    // A single clip with a leaf list that runs out: length 0, still reported.
    EvaluateBlendTree(*BuildSingleClipBlendTree(99, arena), parameters.memory, output, workspace, clips, 4, 4);
    // Offset 4 is already the end of the four clips, so there is no clip to take a length from,
    // while the weight of 1 is unaffected.
    EXPECT_EQ(output.m_Entries[0].m_ClipID, 99u);
    EXPECT_FLOAT_EQ(output.m_Entries[0].m_Weight, 1.0f);
    EXPECT_EQ(output.m_Duration, 0.0f);

    // More weighted leaves than the output holds: the first ones are reported.
    BlendTreeOutput& one = *CreateBlendTreeOutput(1, arena);
    EvaluateBlendTree(*MakeBlend1dTree(kTestSpeedID, {21, 22, 23}, {0, 0.5f, 1}, arena), parameters.memory, one,
                      workspace, clips, 4, 1);
    // Leaf 23 finds no slot, yet the duration stays 3: it is summed over the weighted leaves, not
    // over the entries that fit.
    EXPECT_EQ(one.m_Entries[0].m_ClipID, 22u);
    EXPECT_FLOAT_EQ(one.m_Duration, 0.5f * 2.0f + 0.5f * 4.0f);
}

// Joins two separately built trees into one node array, to check that a leaf's weight is the
// product of the weights on its path from the root.
TEST(BlendTreeEvaluation, NestedNodesMultiplyWeights)
{
    // Root 1D on speed over a leaf (clip 5) and a simple directional node on (speed, turn) over
    // leaves at (1, 0) and (0, 1).
    BlobBlockAllocator arena;
    // Clip 6 is a placeholder: its leaf, node 2, gives way to the root of the inner tree.
    BlendTreeConstant* nested = MakeBlend1dTree(kTestSpeedID, {5, 6}, {0, 1}, arena);
    BlendTreeConstant* inner = MakeBlend2dTree(kSimpleDirectional2D, kTestSpeedID, kTestDirXID, {7, 8},
                                               {Vector2f(1, 0), Vector2f(0, 1)}, arena);
    // Order of the joined array: 0 outer root, 1 leaf 5, 2 inner root, 3 leaf 7, 4 leaf 8.
    OffsetPtr<BlendTreeNodeConstant>* slots = AllocateBlobArray<OffsetPtr<BlendTreeNodeConstant>>(&arena, 5, false);
    slots[0].Set(nested->m_NodeArray[0].Get());
    slots[1].Set(nested->m_NodeArray[1].Get());
    for (std::uint32_t i = 0; i < 3; ++i)
        slots[2 + i].Set(inner->m_NodeArray[i].Get());
    // Child indices count within the whole node array, so the inner root's leaves are now 3 and 4.
    // Just the index data is replaced, since the count of two still holds.
    std::uint32_t* innerChildren = AllocateBlobArray<std::uint32_t>(&arena, 2, false);
    innerChildren[0] = 3;
    innerChildren[1] = 4;
    slots[2]->m_ChildIndices.data.Set(innerChildren);
    // Count and data have to change together: a count of five over the old array of three nodes
    // would read past its end.
    nested->m_NodeArray.count = 5;
    nested->m_NodeArray.data.Set(slots);
    const char* reason = nullptr;
    // An ASSERT, because evaluating a tree with broken child indices would make the checks below
    // meaningless.
    ASSERT_TRUE(IsBlendTreeConstantValid(*nested, &reason)) << reason;

    Parameters parameters(arena, 0.5f, 0.5f);
    BlendTreeOutput& output = *CreateBlendTreeOutput(4, arena);
    // Exactly as large as the tree, so this also shows that a workspace without spare room is
    // enough.
    BlendTreeWorkspace& workspace = *CreateBlendTreeWorkspace(5, arena);
    const ClipMuscleConstant lengths[] = {ClipOfLength(1.0f), ClipOfLength(3.0f), ClipOfLength(5.0f)};
    const ClipMuscleConstant* clips[] = {&lengths[0], &lengths[1], &lengths[2]};
    // Inner nodes use up no clip: leaves 5, 7 and 8 take lengths 1, 3 and 5 from offset 0, which
    // makes the duration 0.5 + 0.75 + 1.25 = 2.5.
    EvaluateBlendTree(*nested, parameters.memory, output, workspace, clips, 3, 0);
    // Root: 0.5 each; inner at (0.5, 0.5): 0.5 each of its half.
    EXPECT_EQ(output.m_Entries[0].m_ClipID, 5u);
    EXPECT_FLOAT_EQ(output.m_Entries[0].m_Weight, 0.5f);
    EXPECT_EQ(output.m_Entries[1].m_ClipID, 7u);
    EXPECT_FLOAT_EQ(output.m_Entries[1].m_Weight, 0.25f);
    EXPECT_EQ(output.m_Entries[2].m_ClipID, 8u);
    EXPECT_FLOAT_EQ(output.m_Entries[2].m_Weight, 0.25f);
    EXPECT_FLOAT_EQ(output.m_Duration, 0.5f * 1.0f + 0.25f * 3.0f + 0.25f * 5.0f);
}
