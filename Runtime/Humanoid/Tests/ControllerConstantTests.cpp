/*
 * Builds controller constants in an arena and checks leaf numbering, blend tree queries,
 * validation, and what survives being stored and read again. Most tests start from
 * MakeTestController. They then write it as a stream for the four readers, damage one place and
 * expect a named refusal, or pack it into a blob that is used in place. Small structs with older
 * or shorter field lists produce streams that the current types must still accept. Built and read
 * objects point into their arena, so the arena has to outlive them.
 */
#include "Runtime/Animation/Tests/BlobTestSupport.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Serialization/BlobWriter.h"

#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// Indexes and dereferences without a check, so the machine must exist and its pointer must not be
// null.
const StateMachineConstant& StateMachineOf(const ControllerConstant& constant, std::uint32_t index)
{
    return *constant.m_StateMachineArray[index];
}
// Hands out a mutable state even from a const controller, because constness does not pass through
// the blob pointers. The damage cases below rely on this to edit a controller in place.
StateConstant& StateOf(const ControllerConstant& constant, std::uint32_t machine, std::uint32_t state)
{
    return *StateMachineOf(constant, machine).m_StateConstantArray[state];
}

// Passes on the validator's verdict and, if asked, its reason as a string. A missing reason
// becomes an empty string, so callers can compare or print it without a null check.
bool IsValid(const ControllerConstant& constant, std::string* why = nullptr)
{
    const char* reason = nullptr;
    const bool valid = IsControllerConstantValid(constant, &reason);
    if (why != nullptr)
        *why = reason != nullptr ? reason : "";
    return valid;
}

// A stored transition as older data holds it: without the two flags.
struct OldTransitionConstant
{
    BlobArray<OffsetPtr<ConditionConstant>> m_ConditionConstantArray;
    // The values differ from field to field, so the later checks of m_DestinationState (3) and
    // m_TransitionOffset (0.25) would notice a neighbouring field read in their place.
    std::uint32_t m_DestinationState = 3;
    std::uint32_t m_ID = 4;
    std::uint32_t m_UserID = 5;
    float m_TransitionDuration = 0.5f;
    float m_TransitionOffset = 0.25f;

    // Carries the current type's name, so the type tree built from this struct describes a
    // TransitionConstant that merely has fewer fields.
    static const char* GetTypeString() { return "TransitionConstant"; }
    // The order of the calls is the order of the stored bytes, and the names are what the type
    // tree records. Both must stay as they are for this to stand for older data.
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ConditionConstantArray, "m_ConditionConstantArray");
        transfer.Transfer(m_DestinationState, "m_DestinationState");
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_UserID, "m_UserID");
        transfer.Transfer(m_TransitionDuration, "m_TransitionDuration");
        transfer.Transfer(m_TransitionOffset, "m_TransitionOffset");
    }
};

// A version-1 node: the thresholds on the node, no two-dimensional data.
struct Version1BlendTreeNode
{
    std::uint32_t m_BlendType = kBlend1D;
    std::uint32_t m_BlendEventID = 7;
    std::uint32_t m_BlendEventYID = 0xFFFFFFFFu;
    BlobArray<std::uint32_t> m_ChildIndices;
    std::uint32_t m_ClipID = kNoBlendTreeClip;
    std::uint32_t m_ClipIndex = 0xFFFFFFFFu;
    float m_Duration = 0.0f;
    // Sits directly on the node here, whereas the current node reaches its thresholds through
    // m_Blend1dData. The reader has to move them across.
    BlobArray<float> m_ChildThresholdArray;

    static const char* GetTypeString() { return "BlendTreeNodeConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Ends up as m_Version in the type tree built from this struct, and that number makes the
        // reader look for thresholds on the node.
        transfer.DeclareVersion(1);
        transfer.Transfer(m_BlendType, "m_BlendType");
        transfer.Transfer(m_BlendEventID, "m_BlendEventID");
        transfer.Transfer(m_BlendEventYID, "m_BlendEventYID");
        transfer.Transfer(m_ChildIndices, "m_ChildIndices");
        transfer.Transfer(m_ClipID, "m_ClipID");
        transfer.Transfer(m_ClipIndex, "m_ClipIndex");
        transfer.Transfer(m_Duration, "m_Duration");
        transfer.Transfer(m_ChildThresholdArray, "m_ChildThresholdArray");
    }
};

// A stored controller constant without default values.
struct ControllerWithoutDefaults
{
    BlobArray<OffsetPtr<LayerConstant>> m_LayerArray;
    BlobArray<OffsetPtr<StateMachineConstant>> m_StateMachineArray;
    OffsetPtr<ValueArrayConstant> m_Values;

    // Uses the current type's name, so that the absent default values are the difference under
    // test and not the type.
    static const char* GetTypeString() { return "ControllerConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_LayerArray, "m_LayerArray");
        transfer.Transfer(m_StateMachineArray, "m_StateMachineArray");
        transfer.Transfer(m_Values, "m_Values");
    }
};

// Reads the same value in one of four ways: 0 straight from the bytes, 1 straight from swapped
// bytes, 2 guided by the type tree, 3 guided by the tree with swapped bytes. The caller passes
// both streams and the kind picks one; a kind outside 0 to 2 falls through to the last reader.
template <typename T>
ReadResult ReadWithKind(int kind, T& value, const ByteArray& bytes, const ByteArray& swapped, const TypeTree& tree,
                        BlobAllocator& arena)
{
    return kind == 0   ? ReadBlobValue<false>(value, bytes, &arena)
           : kind == 1 ? ReadBlobValue<true>(value, swapped, &arena)
           : kind == 2 ? SafeReadBlobValue(value, bytes, tree, &arena)
                       : SafeReadBlobValue(value, swapped, tree, &arena, TransferOptions::ByteSwapped);
}

// The sizes are compared first, so memcmp runs over a length that both arrays have.
bool SameBytes(const ByteArray& a, const ByteArray& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Owns a second copy of a blob at another 16-byte aligned address. Pointers into data end with
// this object.
struct AlignedCopy
{
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes become 115 / 16 = 7 blocks, or 112 bytes. The bytes past the blob stay unset.
    explicit AlignedCopy(const BlobByteArray& bytes)
        : data(static_cast<std::uint8_t*>(std::aligned_alloc(16, (bytes.size() + 15) / 16 * 16)))
    {
        std::memcpy(data, bytes.data(), bytes.size());
    }
    ~AlignedCopy() { std::free(data); }
    std::uint8_t* data;
};
} // namespace

// Pins the flat leaf numbering: within one layer's motion set the states follow each other, and
// the next layer carries on from there.
TEST(ControllerConstant, BuiltControllerNumbersLeavesPerLayerAndMotionSet)
{
    BlobBlockAllocator arena;
    const ControllerConstant& constant = *MakeTestController(arena);
    std::string why;
    EXPECT_TRUE(IsValid(constant, &why)) << why;
    // Layer 0 plays motion set 0 (1 + 3 leaves), layer 1 motion set 1 (1 + 3), layer 2 the other
    // state machine (1); layer 3 has none and adds nothing.
    EXPECT_EQ(StateOf(constant, 0, 0).m_LeafInfoArray[0].m_IndexOffset, 0u);
    // State 0 has one leaf at index 0, so the three leaves of state 1 take 1 to 3 and the next
    // layer begins at 4.
    EXPECT_EQ(StateOf(constant, 0, 1).m_LeafInfoArray[0].m_IndexOffset, 1u);
    EXPECT_EQ(StateOf(constant, 0, 0).m_LeafInfoArray[1].m_IndexOffset, 4u);
    EXPECT_EQ(StateOf(constant, 0, 1).m_LeafInfoArray[1].m_IndexOffset, 5u);
    // Layer 1 used 4 for state 0 and 5 to 7 for state 1, which leaves 8 for the single leaf of the
    // other machine and makes 9 in all.
    EXPECT_EQ(StateOf(constant, 1, 0).m_LeafInfoArray[0].m_IndexOffset, 8u);
    EXPECT_EQ(CountControllerLeaves(constant), 9u);
    EXPECT_EQ(StateOf(constant, 0, 1).m_LeafInfoArray[1].m_IDArray[2], 33u);

    // This layer belongs to no controller, so state machine index 3 refers to nothing and is only
    // checked as a stored number.
    const LayerConstant& layer = *BuildLayerConstant(3, 1, arena);
    EXPECT_EQ(layer.m_StateMachineIndex, 3u);
    EXPECT_EQ(layer.m_StateMachineMotionSetIndex, 1u);
    EXPECT_TRUE(layer.m_IKPass);
    EXPECT_FALSE(layer.m_SyncedLayerAffectsTiming);
    EXPECT_TRUE(layer.m_SkeletonMask.IsNull());
    EXPECT_EQ(layer.m_LayerBlendingMode, kLayerBlendingOverride);
}

// Assembles the states by hand to show that offsets are kept per motion set: two layers sharing a
// machine but playing different sets must not share leaf indices.
TEST(ControllerConstant, TwoLayersOverOneStateMachineGetTwoRunsOfLeaves)
{
    BlobBlockAllocator arena;
    // Makes a one-dimensional tree over consecutive clip IDs. A count of 2 gives two clips, and
    // any other count gives three.
    auto clips = [&](std::uint32_t first, std::uint32_t count) {
        BlendTreeConstant* tree = count == 2 ? MakeBlend1dTree(1, {first, first + 1}, {0, 1}, arena)
                                             : MakeBlend1dTree(1, {first, first + 1, first + 2}, {0, 1, 2}, arena);
        return tree;
    };
    StateMachineConstant* machine = NewBlobElements<StateMachineConstant>(&arena, 1);
    machine->m_MotionSetCount = 2;
    StateConstant* states[2];
    for (std::uint32_t s = 0; s < 2; ++s)
    {
        states[s] = NewBlobElements<StateConstant>(&arena, 1);
        // Different leaf counts per state make a wrong running total visible: one motion set
        // covers 2 + 3 = 5 leaves.
        const std::uint32_t leaves = s == 0 ? 2 : 3;
        FillBlobPointers(states[s]->m_BlendTreeConstantArray, {clips(10 * s, leaves), clips(10 * s + 5, leaves)}, arena);
        states[s]->m_MotionSetCount = 2;
        // Maps each motion set to an entry of the state's tree array. Set 0 uses tree 0 and set 1
        // uses tree 1.
        std::int32_t* indices = AllocateBlobArray<std::int32_t>(&arena, 2, false);
        LeafInfoConstant* infos = AllocateBlobArray<LeafInfoConstant>(&arena, 2, false);
        for (std::uint32_t set = 0; set < 2; ++set)
        {
            indices[set] = static_cast<std::int32_t>(set);
            // GetBlendTreeLeafClipIDs is given no capacity, so the array must have room for as
            // many IDs as the tree has leaves.
            std::uint32_t* ids = AllocateBlobArray<std::uint32_t>(&arena, leaves, false);
            GetBlendTreeLeafClipIDs(*states[s]->m_BlendTreeConstantArray[set], ids);
            // The offset is left out here. It is checked only after BuildControllerConstant has
            // run, since it depends on the layers.
            infos[set].m_IDArray.count = leaves;
            infos[set].m_IDArray.data.Set(ids);
        }
        // These two arrays are bare pointers without a count of their own. Their length is
        // m_MotionSetCount, so both need exactly two entries.
        states[s]->m_BlendTreeConstantIndexArray.Set(indices);
        states[s]->m_LeafInfoArray.Set(infos);
    }
    FillBlobPointers(machine->m_StateConstantArray, {states[0], states[1]}, arena);
    // Layers 0 and 2 play motion sets 0 and 1 of the same machine. The layer between them has no
    // machine and must not shift the numbering.
    LayerConstant* layers[] = {BuildLayerConstant(0, 0, arena), BuildLayerConstant(kNoStateMachine, 0, arena),
                               BuildLayerConstant(0, 1, arena)};
    ValueArrayConstant* values = NewBlobElements<ValueArrayConstant>(&arena, 1);
    ValueArray* defaults = NewBlobElements<ValueArray>(&arena, 1);
    const ControllerConstant& constant = *BuildControllerConstant(3, layers, 1, &machine, values, defaults, arena);
    EXPECT_EQ(states[0]->m_LeafInfoArray[0].m_IndexOffset, 0u);
    EXPECT_EQ(states[1]->m_LeafInfoArray[0].m_IndexOffset, 2u);
    // Layer 0 takes 0 to 4, so layer 2 starts at 5. State 0 has two leaves there, which puts state
    // 1 at 7, and its three leaves bring the total to 10.
    EXPECT_EQ(states[0]->m_LeafInfoArray[1].m_IndexOffset, 5u);
    EXPECT_EQ(states[1]->m_LeafInfoArray[1].m_IndexOffset, 7u);
    EXPECT_EQ(CountControllerLeaves(constant), 10u);
    EXPECT_TRUE(IsValid(constant));
}

// A bit number selects a word by its multiple of 32 and a bit within that word. Bits from 59 on
// read as false even when the mask has them set.
TEST(ControllerConstant, HumanPoseMaskBits)
{
    // With every stored bit set, a false result for 59, 63 or 1000 can only come from the range
    // check.
    const HumanPoseMask all{0xFFFFFFFFu, 0xFFFFFFFFu};
    const HumanPoseMask word1Bit0{0, 1};
    // Crosses the word boundary: 31 is the top bit of the first word, while 32 and 33 are the two
    // low bits of the second.
    const HumanPoseMask legs{0x80000000u, 0x00000003u}; // bits 31, 32 and 33
    struct Case
    {
        const HumanPoseMask* mask;
        std::uint32_t bit;
        bool expected;
    } cases[] = {{&all, 0, true},        {&all, 58, true},         {&all, 59, false},       {&all, 63, false},
                 {&all, 1000, false},    {&word1Bit0, 32, true},   {&word1Bit0, 0, false},  {&legs, 31, true},
                 {&legs, 33, true},      {&legs, 34, false}};
    for (const Case& c : cases)
        EXPECT_EQ(TestHumanPoseMaskBit(*c.mask, c.bit), c.expected) << c.bit;
}

// Checks how many leaves a tree has and how many can carry weight at once. The second number
// depends on the blend kind, not just on the leaf count.
TEST(BlendTreeConstant, LeafQueries)
{
    BlobBlockAllocator arena;
    const BlendTreeConstant& single = *BuildSingleClipBlendTree(0xC11D, arena);
    EXPECT_EQ(CountBlendTreeLeaves(single), 1u);
    std::uint32_t id = 0;
    // One variable is enough as the output array because the tree was just shown to have a single
    // leaf.
    GetBlendTreeLeafClipIDs(single, &id);
    EXPECT_EQ(id, 0xC11Du);
    const BlendTreeNodeConstant& leaf = *single.m_NodeArray[0];
    EXPECT_EQ(leaf.m_Duration, 1.0f);
    EXPECT_EQ(leaf.m_BlendEventID, 0xFFFFFFFFu);
    EXPECT_EQ(leaf.m_ClipIndex, 0xFFFFFFFFu);
    EXPECT_FALSE(leaf.m_Mirror);
    EXPECT_EQ(MaxActiveBlendTreeLeaves(single), 1u);

    // A one-dimensional blend mixes at most the two children around the parameter, so three clips
    // give 2. The two-dimensional tree below can mix all three.
    EXPECT_EQ(MaxActiveBlendTreeLeaves(*MakeBlend1dTree(1, {1, 2, 3}, {0, 1, 2}, arena)), 2u);
    EXPECT_EQ(MaxActiveBlendTreeLeaves(*MakeBlend2dTree(kSimpleDirectional2D, 1, 2, {1, 2, 3},
                                                        {Vector2f(0, 1), Vector2f(1, 0), Vector2f(-1, 0)}, arena)),
              3u);
    // A tree without nodes has no root to start from, and both queries must answer 0.
    BlendTreeConstant empty;
    EXPECT_EQ(MaxActiveBlendTreeLeaves(empty), 0u);
    EXPECT_EQ(CountBlendTreeLeaves(empty), 0u);

    // A 1D root over a leaf and a 2D node of three leaves: the pair (leaf, 2D node) weighs 1 + 3.
    BlendTreeConstant* nested = MakeBlend1dTree(1, {5, 6}, {0, 1}, arena);
    BlendTreeConstant* inner = MakeBlend2dTree(kFreeformCartesian2D, 2, 3, {7, 8, 9},
                                               {Vector2f(0, 1), Vector2f(1, 0), Vector2f(-1, 0)}, arena);
    OffsetPtr<BlendTreeNodeConstant>* slots = AllocateBlobArray<OffsetPtr<BlendTreeNodeConstant>>(&arena, 6, false);
    // The joined tree keeps the outer root and its first leaf in slots 0 and 1. The
    // two-dimensional root goes into slot 2, where the outer root's second child used to be, and
    // its leaves follow in slots 3 to 5.
    slots[0].Set(nested->m_NodeArray[0].Get());
    slots[1].Set(nested->m_NodeArray[1].Get());
    for (std::uint32_t i = 0; i < 4; ++i)
        slots[2 + i].Set(inner->m_NodeArray[i].Get());
    std::uint32_t* innerChildren = AllocateBlobArray<std::uint32_t>(&arena, 3, false);
    // Child indices count from the start of the whole node array, so the inner leaves are now 3, 4
    // and 5. They also have to come after their parent, which sits at 2.
    for (std::uint32_t i = 0; i < 3; ++i)
        innerChildren[i] = 3 + i;
    // Only the data pointer changes, as the count of three children still holds. The node is
    // shared with the inner tree, whose own shorter array no longer fits these indices, so that
    // tree is not used again.
    slots[2]->m_ChildIndices.data.Set(innerChildren);
    // The root's own child list is untouched. It can stay because the slots it refers to were
    // filled to match.
    nested->m_NodeArray.count = 6;
    nested->m_NodeArray.data.Set(slots);
    EXPECT_EQ(CountBlendTreeLeaves(*nested), 4u);
    EXPECT_EQ(MaxActiveBlendTreeLeaves(*nested), 4u);
    const char* reason = nullptr;
    EXPECT_TRUE(IsBlendTreeConstantValid(*nested, &reason)) << reason;
}

// One controller is written once and read in four ways. Each result must be valid and must produce
// the same bytes when written again.
TEST(ControllerConstant, StreamFormRoundTripsThroughEveryReader)
{
    BlobBlockAllocator arena;
    ControllerConstant& source = *MakeTestController(arena);
    const ByteArray bytes = WriteBlobValue(source, &arena);
    const TypeTree tree = BuildTypeTree(source);
    // The swapped stream is made from the native one with the help of the type tree, which tells
    // where each value starts and how wide it is. Its length stays the same.
    ByteArray swapped = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    for (int kind = 0; kind < 4; ++kind)
    {
        // A fresh arena for each reader keeps what it builds apart from the source and from the
        // previous round.
        BlobBlockAllocator readArena;
        ControllerConstant read;
        const ReadResult result = ReadWithKind(kind, read, bytes, swapped, tree, readArena);
        EXPECT_FALSE(result.failed) << kind;
        // Stopping exactly at the end shows that the reader neither skipped trailing data nor ran
        // short.
        EXPECT_EQ(result.position, bytes.size()) << kind;
        std::string why;
        EXPECT_TRUE(IsValid(read, &why)) << kind << ": " << why;
        // Written again, the read constant gives the same bytes.
        EXPECT_TRUE(SameBytes(WriteBlobValue(read, &readArena), bytes)) << kind;
        // Both flags hold the opposite of what a transition without stored flags gets, so these
        // checks fail if a reader leaves them out.
        const TransitionConstant& jump = *StateMachineOf(read, 0).m_AnyStateTransitionConstantArray[0];
        EXPECT_FALSE(jump.m_Atomic);
        EXPECT_TRUE(jump.m_CanTransitionToSelf);
        EXPECT_EQ(jump.m_ConditionConstantArray[0]->m_EventID, kTestJumpID);
        const LayerConstant& additive = *read.m_LayerArray[1];
        EXPECT_EQ(additive.m_LayerBlendingMode, kLayerBlendingAdditive);
        EXPECT_EQ(additive.m_SkeletonMask->m_Data[0].m_PathHash, 0x9001u);
        // The marker for a layer without a machine must come back as it was and not be taken for
        // an index.
        EXPECT_EQ(read.m_LayerArray[3]->m_StateMachineIndex, kNoStateMachine);
        EXPECT_EQ(read.m_DefaultValues->m_IntValues[0], 2);
        EXPECT_TRUE(read.m_DefaultValues->m_BoolValues[1]);
        const BlendTreeNodeConstant& strafe = *StateOf(read, 0, 1).m_BlendTreeConstantArray[1]->m_NodeArray[0];
        EXPECT_EQ(strafe.m_Blend2dData->m_ChildPositionArray[1].x, -1.0f);
        EXPECT_EQ(strafe.m_Blend2dData->m_ChildNeighborListArray[2].m_NeighborArray[1], 1u);
    }

    // Looks for type and field names in the printed tree, so a renamed or dropped field shows up
    // here even if writing and reading still agree with each other.
    const std::string dump = DumpTree(tree);
    for (const char* field : {"vector m_LayerArray", "OffsetPtr data", "LayerConstant data", "HumanPoseMask m_BodyMask",
                              "int (int&)m_LayerBlendingMode", "StateMachineConstant data", "vector m_ConditionConstantArray",
                              "ConditionConstant data", "vector m_BlendTreeConstantIndexArray", "LeafInfoConstant data",
                              "BlendTreeNodeConstant data", "Blend2dDataConstant data", "MotionNeighborList data",
                              "SkeletonMaskElement data", "ValueArrayConstant data", "ValueArray data", "float4 data"})
        EXPECT_NE(dump.find(field), std::string::npos) << field;
    // The path steps from the vector to its array, to one element, and through that element's
    // pointer to the layer itself.
    const TypeTree* layer = FindChild(tree, "m_LayerArray.Array.data.data");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->m_Children.size(), 9u);
}

// Covers the exact bytes of a transition and three older or shorter layouts that the current types
// have to fill in by themselves.
TEST(ControllerConstant, StoredDetailsAndOlderForms)
{
    BlobBlockAllocator arena;
    // A transition without conditions stores a count of 0 and reads back without an array.
    TransitionConstant bare;
    bare.m_DestinationState = 2;
    const ByteArray bareBytes = WriteBlobValue(bare, &arena);
    // Six words of four bytes hold the condition count, the destination, two IDs, the duration and
    // the offset. The two flags follow at bytes 24 and 25, and padding to a multiple of four gives
    // 28.
    ASSERT_EQ(bareBytes.size(), 4u * 6 + 4);
    EXPECT_EQ(WordAt(bareBytes, 0), 0u);
    EXPECT_EQ(bareBytes[24], 1u); // atomic
    EXPECT_EQ(bareBytes[25], 0u); // not to itself
    TransitionConstant bareRead;
    // Set to the opposite of the stored flag, so the true found afterwards must come from the
    // bytes.
    bareRead.m_Atomic = false;
    EXPECT_FALSE(ReadBlobValue<false>(bareRead, bareBytes, &arena).failed);
    EXPECT_EQ(bareRead.m_ConditionConstantArray.count, 0u);
    EXPECT_TRUE(bareRead.m_ConditionConstantArray.data.IsNull());
    EXPECT_TRUE(bareRead.m_Atomic);

    // Older transitions lack both flags: atomic, not to itself.
    OldTransitionConstant old;
    const ByteArray oldBytes = WriteBlobValue(old, &arena);
    TransitionConstant fromOld;
    // The tree describes the old layout, so the reader finds that both flags are absent and does
    // not take other bytes for them.
    EXPECT_FALSE(SafeReadBlobValue(fromOld, oldBytes, BuildTypeTree(old), &arena).failed);
    EXPECT_EQ(fromOld.m_DestinationState, 3u);
    EXPECT_EQ(fromOld.m_TransitionOffset, 0.25f);
    EXPECT_TRUE(fromOld.m_Atomic);
    EXPECT_FALSE(fromOld.m_CanTransitionToSelf);

    // A version-1 node keeps its thresholds in the one-dimensional data.
    Version1BlendTreeNode v1;
    FillBlobArray(v1.m_ChildIndices, {1u, 2u, 3u}, arena);
    FillBlobArray(v1.m_ChildThresholdArray, {-1.0f, 0.0f, 2.5f}, arena);
    const ByteArray v1Bytes = WriteBlobValue(v1, &arena);
    const TypeTree v1Tree = BuildTypeTree(v1);
    ASSERT_EQ(v1Tree.m_Version, 1);
    BlendTreeNodeConstant node;
    // The thresholds -1, 0 and 2.5 were stored on the node and must turn up in newly made
    // one-dimensional data, while the two-dimensional data stays null.
    EXPECT_FALSE(SafeReadBlobValue(node, v1Bytes, v1Tree, &arena).failed);
    EXPECT_TRUE(node.m_Blend2dData.IsNull());
    ASSERT_FALSE(node.m_Blend1dData.IsNull());
    ASSERT_EQ(node.m_Blend1dData->m_ChildThresholdArray.count, 3u);
    EXPECT_EQ(node.m_Blend1dData->m_ChildThresholdArray[2], 2.5f);
    EXPECT_EQ(node.m_BlendEventID, 7u);
    EXPECT_EQ(node.m_ChildIndices[2], 3u);
    // The current version does not look for the node's own thresholds.
    BlendTreeNodeConstant current;
    // Keeps the same bytes and fields and changes just the version number, which shows that the
    // number decides on the conversion and not the presence of the field.
    TypeTree claimedCurrent = v1Tree;
    claimedCurrent.m_Version = 2;
    EXPECT_FALSE(SafeReadBlobValue(current, v1Bytes, claimedCurrent, &arena).failed);
    EXPECT_TRUE(current.m_Blend1dData.IsNull());

    // A controller stored without default values gets an empty store.
    ControllerWithoutDefaults noDefaults;
    const ByteArray noDefaultsBytes = WriteBlobValue(noDefaults, &arena);
    for (int kind : {0, 2})
    {
        ControllerConstant read;
        // Success is asserted for kind 2 alone, where the type tree tells the reader that the
        // field is absent. Kind 0 has no such description, yet it must still leave a usable store
        // and not a null pointer.
        const ReadResult result = kind == 0 ? ReadBlobValue<false>(read, noDefaultsBytes, &arena)
                                            : SafeReadBlobValue(read, noDefaultsBytes, BuildTypeTree(noDefaults), &arena);
        ASSERT_FALSE(read.m_DefaultValues.IsNull()) << kind;
        EXPECT_EQ(read.m_DefaultValues->m_FloatValues.count + read.m_DefaultValues->m_ScaleValues.count, 0u);
        if (kind == 2)
        {
            EXPECT_FALSE(result.failed);
            EXPECT_TRUE(IsValid(read));
        }
    }
}

// Stores a state whose index list and leaf list differ in length, which the in-memory form cannot
// express because both share m_MotionSetCount.
TEST(ControllerConstant, StateWithDisagreeingMotionSetCountsIsRefused)
{
    BlobBlockAllocator arena;
    StateConstant& state = *NewBlobElements<StateConstant>(&arena, 1);
    state.m_MotionSetCount = 1;
    // An index of -1 means that the motion set has no blend tree. This local and the leaf info
    // below are pointed to directly, so they must live until the state is written.
    std::int32_t none = -1;
    LeafInfoConstant leaves;
    state.m_BlendTreeConstantIndexArray.Set(&none);
    state.m_LeafInfoArray.Set(&leaves);
    const ByteArray written = WriteBlobValue(state, &arena);
    // Transition count, index count, one index, leaf count, ...: store two indices instead of one.
    ASSERT_EQ(WordAt(written, 1), 1u);
    std::vector<std::uint8_t> edited(written.begin(), written.end());
    // Words 0 to 2 are the transition count, the index count and the one index, so byte 12 is just
    // behind that index. The four 0xFF bytes add a second index of -1.
    edited.insert(edited.begin() + 12, {0xFF, 0xFF, 0xFF, 0xFF});
    ByteArray bytes;
    bytes.assign(edited.data(), edited.data() + edited.size());
    // Raises the index count in word 1 to match the inserted entry. Without this the extra index
    // would be taken for the leaf count.
    PutWord(bytes, 1, 2);
    StateConstant read;
    EXPECT_FALSE(ReadBlobValue<false>(read, bytes, &arena).failed);
    EXPECT_EQ(read.m_MotionSetCount, 1u); // the leaf list's count
    // The name is intact, so the reader consumed both indices and stayed in step with the fields
    // behind them.
    EXPECT_EQ(read.m_NameID, state.m_NameID);
    StateMachineConstant machine;
    // Machine and state both claim one motion set, so the check for too few sets has nothing to
    // report and the disagreement itself must be noticed.
    machine.m_MotionSetCount = 1;
    FillBlobPointers(machine.m_StateConstantArray, {&read}, arena);
    const char* reason = nullptr;
    EXPECT_FALSE(IsStateMachineConstantValid(machine, &reason));
    EXPECT_STREQ(reason, "a state's motion sets are missing or disagree in length");
}

// Each case makes one kind of damage to an otherwise valid controller and names the reason it must
// be refused for.
TEST(ControllerConstant, DamagedConstantsAreRefused)
{
    struct Case
    {
        // Compared word for word with the validator's text, so rewording a message there means
        // changing it here too.
        const char* reason;
        std::function<void(ControllerConstant&)> damage;
    };
    const Case cases[] = {
        {"a transition leads to a state that does not exist",
         [](ControllerConstant& c) { StateOf(c, 0, 0).m_TransitionConstantArray[0]->m_DestinationState = 2; }},
        {"a transition leads to a state that does not exist",
         [](ControllerConstant& c) { StateMachineOf(c, 0).m_AnyStateTransitionConstantArray[0]->m_DestinationState = 9; }},
        {"a transition's conditions are missing",
         [](ControllerConstant& c) { StateOf(c, 0, 1).m_TransitionConstantArray[0]->m_ConditionConstantArray[1].Set(nullptr); }},
        {"a state machine starts in a state that does not exist",
         [](ControllerConstant& c) { c.m_StateMachineArray[1]->m_DefaultState = 1; }},
        {"a state is missing", [](ControllerConstant& c) { c.m_StateMachineArray[0]->m_StateConstantArray[1].Set(nullptr); }},
        {"a layer plays a state machine that does not exist",
         [](ControllerConstant& c) { c.m_LayerArray[2]->m_StateMachineIndex = 2; }},
        {"a layer plays a motion set its state machine does not have",
         [](ControllerConstant& c) { c.m_LayerArray[2]->m_StateMachineMotionSetIndex = 1; }},
        {"a state has fewer motion sets than its state machine",
         [](ControllerConstant& c) { c.m_StateMachineArray[1]->m_MotionSetCount = 2; }},
        {"a state machine has more motion sets than the controller has layers",
         [](ControllerConstant& c) {
             // With no states left, none can be reported for having fewer motion sets than the
             // machine. The bound by the number of layers has to catch the count.
             c.m_StateMachineArray[1]->m_StateConstantArray.count = 0;
             c.m_StateMachineArray[1]->m_MotionSetCount = 0x3FFC0000;
         }},
        {"a state names a blend tree it does not have",
         [](ControllerConstant& c) { StateOf(c, 0, 1).m_BlendTreeConstantIndexArray[1] = 2; }},
        {"a state names a blend tree it does not have",
         [](ControllerConstant& c) { StateOf(c, 0, 1).m_BlendTreeConstantIndexArray[1] = -2; }},
        {"a state's leaf list does not match its blend tree",
         [](ControllerConstant& c) { StateOf(c, 0, 1).m_LeafInfoArray[0].m_IDArray.count = 2; }},
        {"a state's leaves lie outside the controller's leaf list",
         [](ControllerConstant& c) { StateOf(c, 1, 0).m_LeafInfoArray[0].m_IndexOffset = 9; }},
        {"a blend tree node has a child outside the tree or before it",
         [](ControllerConstant& c) { StateOf(c, 0, 1).m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_ChildIndices[1] = 0; }},
        {"a blend tree node has a child outside the tree or before it",
         [](ControllerConstant& c) { StateOf(c, 0, 1).m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_ChildIndices[2] = 4; }},
        {"a blend node's thresholds do not match its children",
         [](ControllerConstant& c) {
             // The node has three children, so two thresholds leave the last child without one.
             StateOf(c, 0, 1).m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_Blend1dData->m_ChildThresholdArray.count = 2;
         }},
        {"a blend tree node has an unknown blend kind",
         [](ControllerConstant& c) { StateOf(c, 0, 1).m_BlendTreeConstantArray[1]->m_NodeArray[0]->m_BlendType = 4; }},
        {"a blend node's pair data does not match its children",
         [](ControllerConstant& c) {
             // This array goes by pairs of children, so three entries, one per child, must be
             // refused.
             StateOf(c, 0, 1).m_BlendTreeConstantArray[1]->m_NodeArray[0]->m_Blend2dData->m_ChildPairAvgMagInvArray.count = 3;
         }},
        {"a blend node names a neighbour it does not have",
         [](ControllerConstant& c) {
             // Neighbours are named by child position. With three children these run from 0 to 2,
             // and 3 is the first one outside.
             StateOf(c, 0, 1).m_BlendTreeConstantArray[1]->m_NodeArray[0]->m_Blend2dData->m_ChildNeighborListArray[0]
                 .m_NeighborArray[0] = 3;
         }},
        {"a blend node's magnitudes do not match its children",
         [](ControllerConstant& c) {
             StateOf(c, 0, 1).m_BlendTreeConstantArray[1]->m_NodeArray[0]->m_Blend2dData->m_ChildMagnitudeArray.count = 0;
         }},
        {"a parameter has no default value", [](ControllerConstant& c) { c.m_Values->m_ValueArray[5].m_Index = 3; }},
        {"a parameter has no default value", [](ControllerConstant& c) { c.m_Values->m_ValueArray[1].m_Index = 2; }},
        {"its parameters or default values are missing", [](ControllerConstant& c) { c.m_DefaultValues.Set(nullptr); }},
        {"a layer's transform mask is missing",
         [](ControllerConstant& c) { c.m_LayerArray[1]->m_SkeletonMask->m_Data.data.Set(nullptr); }},
    };
    for (const Case& c : cases)
    {
        // The damage stays in the controller, so each case gets a new one. Otherwise an earlier
        // fault could be reported in place of the expected one.
        BlobBlockAllocator arena;
        ControllerConstant& constant = *MakeTestController(arena);
        c.damage(constant);
        std::string why;
        EXPECT_FALSE(IsValid(constant, &why)) << c.reason;
        // Checking the text as well proves that the intended check fired. It also means that the
        // order of checks matters wherever one edit breaks more than one rule.
        EXPECT_EQ(why, c.reason);
    }
    // Parameter kinds without storage index nothing.
    BlobBlockAllocator arena;
    ControllerConstant& constant = *MakeTestController(arena);
    // The same parameter with a stored kind would need an index within its default values, as the
    // table's cases with index 3 and 2 show.
    constant.m_Values->m_ValueArray[0].m_Type = 5;
    constant.m_Values->m_ValueArray[0].m_Index = 1000;
    EXPECT_TRUE(IsValid(constant));
}

// Uses a packed controller directly from its bytes, without a reading step, at the address it was
// written to and at another one.
TEST(ControllerConstant, PackedBlobResolvesAtAnyAlignedAddress)
{
    BlobBlockAllocator arena;
    ControllerConstant& source = *MakeTestController(arena);
    BlobByteArray packed;
    BlobWriter writer(packed, 0, kBlobTargetRunningProgram);
    writer.Transfer(source, "Base");
    // A depth of zero means that the writer has closed what it opened, so the blob is complete
    // before it is used.
    ASSERT_EQ(writer.FrameDepth(), 0u);
    // Holds the same bytes elsewhere, with no pointer adjusted. It resolves only if the stored
    // pointers do not depend on the blob's address.
    AlignedCopy copy(packed);
    const ByteArray expected = WriteBlobValue(source, &arena);
    for (std::uint8_t* base : {packed.data(), copy.data})
    {
        // The view is the blob itself and owns nothing, so it lasts only as long as the bytes
        // under it.
        ControllerConstant& view = *reinterpret_cast<ControllerConstant*>(base);
        EXPECT_TRUE(IsValid(view));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&StateOf(view, 0, 1)) % 4, 0u);
        // The state must lie within this very blob. A pointer still leading to the source, or from
        // the copy back to the first blob, would fall outside the range.
        EXPECT_GT(reinterpret_cast<std::uint8_t*>(&StateOf(view, 1, 0)), base);
        EXPECT_LT(reinterpret_cast<std::uint8_t*>(&StateOf(view, 1, 0)), base + packed.size());
        // Writing the view as a stream walks through its contents, and equal bytes show that
        // packing kept what the stream form stores.
        EXPECT_TRUE(SameBytes(WriteBlobValue(view, &arena), expected));
    }
}
