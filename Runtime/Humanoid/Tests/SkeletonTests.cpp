/*
 * Exercises skeletons and their poses as serialized records and as runtime data. The record tests
 * write a small skeleton to a stream or a packed blob, read it back by several routes and compare
 * it with the source; damaged streams must either fail to read or be caught by the validation pass
 * that follows. The runtime tests convert poses between local and global form, whole or along a
 * chain of parents, and match nodes of two skeletons by identifier. Skeletons and poses made here
 * live in an arena, which has to outlast every pointer into it.
 */
#include "Runtime/Animation/Tests/BlobTestSupport.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Serialization/BlobWriter.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// A root with two children, the second with axes 1; identifiers 100, 200, 300.
Skeleton* MakeSkeleton(BlobAllocator& arena)
{
    // The arena owns the result, so callers never free it and must keep the arena alive while they
    // use it.
    Skeleton* skeleton = CreateSkeleton(3, 2, arena);
    const Node nodes[] = {{-1, -1}, {0, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i)
    {
        skeleton->m_Node[i] = nodes[i];
        skeleton->m_ID[i] = 100u * (i + 1);
    }
    // Nearly every field depends on base, so swapped elements or fields show up in a comparison.
    // Axes 1 has base 20: m_PreQ is 20 to 23, the z limits are -20 and 20, the length is 5 and the
    // type 2.
    for (std::uint32_t a = 0; a < 2; ++a)
    {
        Axes& axes = skeleton->m_AxesArray[a];
        const float base = 10.0f * (a + 1);
        axes.m_PreQ = float4(base, base + 1, base + 2, base + 3);
        axes.m_PostQ = float4(0.5f, 0.5f, 0.5f, base);
        axes.m_Sgn = float4(-1, 1, -1, 1);
        axes.m_Limit.m_Min = float4(-0.5f, -0.25f, -base, 0);
        axes.m_Limit.m_Max = float4(0.5f, 0.25f, base, 0);
        axes.m_Length = base / 4;
        axes.m_Type = a + 1;
    }
    return skeleton;
}

// The counts are asserted first because the loops index the actual arrays by the expected counts.
// A failed ASSERT leaves only this helper, so the calling test carries on after it.
void ExpectSkeletonsEqual(const Skeleton& actual, const Skeleton& expected)
{
    ASSERT_EQ(actual.m_Count, expected.m_Count);
    ASSERT_EQ(actual.m_AxesCount, expected.m_AxesCount);
    for (std::uint32_t i = 0; i < expected.m_Count; ++i)
    {
        EXPECT_EQ(actual.m_Node[i].m_ParentId, expected.m_Node[i].m_ParentId) << i;
        EXPECT_EQ(actual.m_Node[i].m_AxesId, expected.m_Node[i].m_AxesId) << i;
        EXPECT_EQ(actual.m_ID[i], expected.m_ID[i]) << i;
    }
    for (std::uint32_t a = 0; a < expected.m_AxesCount; ++a)
    {
        const Axes &x = actual.m_AxesArray[a], &y = expected.m_AxesArray[a];
        EXPECT_TRUE(x.m_PreQ == y.m_PreQ && x.m_PostQ == y.m_PostQ && x.m_Sgn == y.m_Sgn) << a;
        EXPECT_TRUE(x.m_Limit.m_Min == y.m_Limit.m_Min && x.m_Limit.m_Max == y.m_Limit.m_Max) << a;
        EXPECT_EQ(x.m_Length, y.m_Length) << a;
        EXPECT_EQ(x.m_Type, y.m_Type) << a;
    }
}

xform MakeXform(float4 t, float4 q, float4 s)
{
    xform x;
    x.t = t;
    x.q = q;
    x.s = s;
    return x;
}

// A record holding a single skeleton through an offset pointer, as the avatar's records do.
struct SkeletonHolder
{
    // Offset pointers find their target relative to their own position, which lets a packed holder
    // be used wherever its bytes lie.
    OffsetPtr<Skeleton> m_Skeleton;
    OffsetPtr<SkeletonPose> m_Pose;

    static const char* GetTypeString() { return "Holder"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Writing and reading both go through this one function, so the order of these two calls
        // is the order in the stream: skeleton first, then pose.
        transfer.Transfer(m_Skeleton, "m_Skeleton");
        transfer.Transfer(m_Pose, "m_Pose");
    }
};

// A 16-aligned copy of packed blob bytes.
struct AlignedCopy
{
    // std::aligned_alloc is given a size that is a multiple of the alignment, hence the rounding
    // up: 40 bytes become (40 + 15) / 16 * 16 = 48. Only the first bytes.size() bytes are filled.
    explicit AlignedCopy(const BlobByteArray& bytes)
        : data(static_cast<std::uint8_t*>(std::aligned_alloc(16, (bytes.size() + 15) / 16 * 16)))
    {
        std::memcpy(data, bytes.data(), bytes.size());
    }
    // The struct owns the block, so views into data end with it.
    ~AlignedCopy() { std::free(data); }
    std::uint8_t* data;
};
} // namespace

TEST(SkeletonRecords, StreamFormRoundTripsThroughEveryReader)
{
    BlobBlockAllocator arena;
    Skeleton* source = MakeSkeleton(arena);
    // The stream is 224 bytes, or 56 words, and the checks below index it by word. Node i takes
    // words 1 + 2i (parent) and 2 + 2i (axes), so the parent of node 1 is word 3.
    const ByteArray bytes = WriteBlobValue(*source);
    // Node count, 3 nodes, identifier count, 3 identifiers, axes count, 2 axes of 88 bytes.
    ASSERT_EQ(bytes.size(), 4u + 24 + 4 + 12 + 4 + 2 * 88);
    EXPECT_EQ(WordAt(bytes, 0), 3u);
    EXPECT_EQ(WordAt(bytes, 3), 0u);        // node 1's parent
    EXPECT_EQ(WordAt(bytes, 7), 3u);        // identifier count
    EXPECT_EQ(WordAt(bytes, 9), 200u);      // identifier 1
    EXPECT_EQ(WordAt(bytes, 11), 2u);       // axes count
    // Axes: pre, post, sign, minimum, maximum (5 x 4 floats), length, type.
    const std::size_t axes1 = 12 + 22;
    // Axes records are 88 / 4 = 22 words long and start at word 12, so axes 1 starts at word 34.
    // Within a record the minimum begins at 12 and the maximum at 16, which puts their z
    // components at 14 and 18.
    EXPECT_EQ(FloatAt(bytes, axes1 + 0), 20.0f);
    EXPECT_EQ(FloatAt(bytes, axes1 + 7), 20.0f);
    EXPECT_EQ(FloatAt(bytes, axes1 + 8), -1.0f);
    EXPECT_EQ(FloatAt(bytes, axes1 + 14), -20.0f);
    EXPECT_EQ(FloatAt(bytes, axes1 + 18), 20.0f);
    EXPECT_EQ(FloatAt(bytes, axes1 + 20), 5.0f);
    EXPECT_EQ(WordAt(bytes, axes1 + 21), 2u);

    // The type tree describes the layout of the stream. It tells the swap how wide each value is,
    // and lets the safe reader work from the described layout.
    const TypeTree tree = BuildTypeTree(*source);
    ByteArray swapped = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    // Kinds 0 and 1 read directly, in native and swapped byte order; kinds 2 and 3 read the same
    // two streams through the type tree. All four must give the same skeleton.
    for (int kind = 0; kind < 4; ++kind)
    {
        BlobBlockAllocator readArena;
        Skeleton read;
        const ReadResult result = kind == 0   ? ReadBlobValue<false>(read, bytes, &readArena)
                                  : kind == 1 ? ReadBlobValue<true>(read, swapped, &readArena)
                                  : kind == 2 ? SafeReadBlobValue(read, bytes, tree, &readArena)
                                              : SafeReadBlobValue(read, swapped, tree, &readArena,
                                                                  TransferOptions::ByteSwapped);
        EXPECT_FALSE(result.failed) << kind;
        // Ending exactly at the last byte shows that nothing was skipped or left over, which a
        // comparison of the fields alone would not reveal.
        EXPECT_EQ(result.position, bytes.size()) << kind;
        ExpectSkeletonsEqual(read, *source);
        EXPECT_TRUE(IsSkeletonValid(read)) << kind;
    }

    const std::string dump = DumpTree(tree);
    for (const char* field : {"vector m_Node", "Node data", "int m_ParentId", "vector m_ID", "unsigned int data",
                              "vector m_AxesArray", "Axes data", "Limit m_Limit", "float4 m_Min", "unsigned int m_Type"})
        EXPECT_NE(dump.find(field), std::string::npos) << field;

    // Pose: count, then three float4 per transform.
    SkeletonPose* pose = CreateSkeletonPose(*source, arena);
    // One value that differs from the defaults marks its place. A transform is 12 floats after the
    // one-word count, so t.y of transform 2 is word 1 + 2 * 12 + 1 = 26.
    pose->m_X[2].t = float4(7, 8, 9, 0);
    const ByteArray poseBytes = WriteBlobValue(*pose);
    ASSERT_EQ(poseBytes.size(), 4u + 3 * 48);
    EXPECT_EQ(FloatAt(poseBytes, 1 + 2 * 12 + 1), 8.0f);
    EXPECT_EQ(FloatAt(poseBytes, 1 + 3 * 12 - 1), 1.0f); // last scale w
    SkeletonPose readPose;
    EXPECT_FALSE(ReadBlobValue<false>(readPose, poseBytes, &arena).failed);
    ASSERT_EQ(readPose.m_Count, 3u);
    EXPECT_EQ(readPose.m_X[2], pose->m_X[2]);
    // A transform nobody set must come back as the default one, not as zeros: its rotation w and
    // its scales are 1.
    EXPECT_EQ(readPose.m_X[0], xform());
}

TEST(SkeletonRecords, PackedBlobResolvesAtAnyAlignedAddress)
{
    BlobBlockAllocator arena;
    SkeletonHolder holder;
    holder.m_Skeleton.Set(MakeSkeleton(arena));
    SkeletonPose* pose = CreateSkeletonPose(*holder.m_Skeleton, arena);
    pose->m_X[1].q = float4(0, 1, 0, 0);
    holder.m_Pose.Set(pose);

    BlobByteArray packed;
    // The blob is laid out for the running program, since the bytes are later viewed in place as a
    // SkeletonHolder with no read step.
    BlobWriter writer(packed, 0, kBlobTargetRunningProgram);
    writer.Transfer(holder, "Base");
    // A depth of zero means that every frame opened for nested data has been closed again, so the
    // blob is complete.
    ASSERT_EQ(writer.FrameDepth(), 0u);

    AlignedCopy copy(packed);
    // The same bytes are viewed at two addresses. An absolute pointer stored in the blob could not
    // pass the bounds checks at both.
    for (const std::uint8_t* base : {static_cast<const std::uint8_t*>(packed.data()), static_cast<const std::uint8_t*>(copy.data)})
    {
        const SkeletonHolder& view = *reinterpret_cast<const SkeletonHolder*>(base);
        const Skeleton& skeleton = *view.m_Skeleton;
        // The target must lie inside the blob being viewed; a pointer back to the source in the
        // arena would compare equal in content and go unnoticed.
        EXPECT_GT(reinterpret_cast<const std::uint8_t*>(&skeleton), base);
        EXPECT_LT(reinterpret_cast<const std::uint8_t*>(&skeleton), base + packed.size());
        // The arrays hold float4 data and need 16-byte alignment. This combines an aligned offset
        // within the blob with an aligned base address.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(skeleton.m_AxesArray.Get()) % 16, 0u);
        ExpectSkeletonsEqual(skeleton, *holder.m_Skeleton);
        ASSERT_EQ(view.m_Pose->m_Count, 3u);
        EXPECT_EQ(view.m_Pose->m_X[1].q, float4(0, 1, 0, 0));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(view.m_Pose->m_X.Get()) % 16, 0u);
    }

    // A null single record stays null in a packed blob.
    SkeletonHolder empty;
    BlobByteArray packedEmpty;
    BlobWriter emptyWriter(packedEmpty, 0, kBlobTargetRunningProgram);
    emptyWriter.Transfer(empty, "Base");
    EXPECT_TRUE(reinterpret_cast<const SkeletonHolder*>(packedEmpty.data())->m_Skeleton.IsNull());
}

TEST(SkeletonRecords, EmptyAndNullRecordsAndDefaults)
{
    BlobBlockAllocator arena;
    // Zero counts allocate no arrays, so code that walks an empty skeleton must go by the count
    // and not expect a pointer.
    Skeleton* empty = CreateSkeleton(0, 0, arena);
    EXPECT_TRUE(empty->m_Node.IsNull() && empty->m_ID.IsNull() && empty->m_AxesArray.IsNull());
    const ByteArray bytes = WriteBlobValue(*empty);
    // Only the three counts are written, 3 * 4 = 12 bytes; the null arrays add nothing.
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(WordAt(bytes, 0) | WordAt(bytes, 1) | WordAt(bytes, 2), 0u);
    Skeleton read;
    EXPECT_FALSE(ReadBlobValue<false>(read, bytes, &arena).failed);
    EXPECT_EQ(read.m_Count, 0u);
    EXPECT_TRUE(read.m_Node.IsNull() && read.m_ID.IsNull());

    // Null single records get defaults on read and when written to a stream.
    SkeletonHolder holder;
    // Writing changes the holder here: its null records are replaced by default ones from the
    // arena, because the stream form has no mark for null. The size is 12 bytes for the skeleton's
    // counts and 4 for the pose's.
    const ByteArray written = WriteBlobValue(holder, &arena);
    EXPECT_FALSE(holder.m_Skeleton.IsNull());
    EXPECT_EQ(written.size(), 16u); // three zero counts and an empty pose
    SkeletonHolder readHolder;
    EXPECT_FALSE(ReadBlobValue<false>(readHolder, written, &arena).failed);
    ASSERT_FALSE(readHolder.m_Skeleton.IsNull());
    EXPECT_EQ(readHolder.m_Skeleton->m_Count, 0u);

    Skeleton* fresh = CreateSkeleton(2, 1, arena);
    const Axes& axes = fresh->m_AxesArray[0];
    // The default limits are inverted, with the minimum 1 above the maximum -1, which marks axes
    // without limits.
    EXPECT_EQ(axes.m_Limit.m_Min, float4(1, 1, 1, 1));
    EXPECT_EQ(axes.m_Limit.m_Max, float4(-1, -1, -1, -1));
    EXPECT_EQ(axes.m_Type, 3u);
    EXPECT_EQ(axes.m_Length, 1.0f);
    EXPECT_EQ(fresh->m_Node[1].m_ParentId, -1);
    EXPECT_EQ(fresh->m_ID[1], 0u);
    // The last argument asks for cleared memory, and the last of the four elements is checked to
    // show that the clearing reaches the end.
    std::uint32_t* cleared = AllocateBlobArray<std::uint32_t>(&arena, 4, true);
    EXPECT_EQ(cleared[3], 0u);
    EXPECT_EQ(AllocateBlobArray<Axes>(&arena, 0, false), nullptr);
}

TEST(SkeletonRecords, DamagedStreamsAreRefused)
{
    BlobBlockAllocator arena;
    const ByteArray bytes = WriteBlobValue(*MakeSkeleton(arena));

    // Every truncation fails the read or leaves a skeleton the validation pass accepts.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    {
        ByteArray truncated = bytes;
        truncated.resize(cut);
        BlobBlockAllocator readArena;
        Skeleton read;
        const ReadResult result = ReadBlobValue<false>(read, truncated, &readArena);
        // A short read may leave the skeleton partly filled, so callers have to check failed
        // before using it. When the read does not report failure, validation must still accept
        // what was built.
        EXPECT_TRUE(result.failed || IsSkeletonValid(read)) << cut;
    }

    struct Case
    {
        const char* name;
        // Index of the 4-byte word to overwrite, counted as in the round-trip test.
        std::size_t word;
        std::uint32_t value;
    };
    // The lying counts claim far more data than the stream holds; 0x40000000 nodes of 8 bytes
    // would even wrap to 0 in 32-bit arithmetic. The others keep the sizes right and break a rule:
    // a parent comes before its child, and an axes index is -1 for none or below the count, so 2
    // is already too large for two axes.
    const Case cases[] = {
        {"lying node count", 0, 0x40000000u},        {"lying identifier count", 7, 0x10000000u},
        {"lying axes count", 11, 0x7FFFFFFFu},       {"child before its parent", 1, 2u},
        {"parent index past the nodes", 3, 9u},      {"axes index past the array", 4, 2u},
        {"axes index below -1", 6, 0xFFFFFFFEu},
    };
    for (const Case& c : cases)
    {
        ByteArray damaged = bytes;
        PutWord(damaged, c.word, c.value);
        BlobBlockAllocator readArena;
        Skeleton read;
        const ReadResult result = ReadBlobValue<false>(read, damaged, &readArena);
        // Either stage may refuse the input, so a caller needs both: a successful read alone does
        // not make the indices usable.
        EXPECT_TRUE(result.failed || !IsSkeletonValid(read)) << c.name;
    }

    // Three nodes but two identifiers (the stream otherwise intact): the read succeeds and the
    // skeleton keeps no arrays for its count, so the validation pass refuses it.
    ByteArray fewerIds = bytes;
    // Word 7 is the identifier count. Bytes 40 to 43 are word 10, the third identifier; removing
    // them keeps the axes count right behind the identifiers, so the rest still parses.
    PutWord(fewerIds, 7, 2u);
    fewerIds.erase(fewerIds.begin() + 40, fewerIds.begin() + 44);
    Skeleton mismatched;
    const ReadResult result = ReadBlobValue<false>(mismatched, fewerIds, &arena);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.position, fewerIds.size());
    // The count stays at 3 while both arrays are null, so looping over m_Count before validation
    // would go through null pointers.
    EXPECT_EQ(mismatched.m_Count, 3u);
    EXPECT_TRUE(mismatched.m_Node.IsNull() && mismatched.m_ID.IsNull());
    EXPECT_FALSE(IsSkeletonValid(mismatched));
    EXPECT_EQ(mismatched.m_AxesCount, 2u);

    // A pose checked against its skeleton.
    Skeleton* skeleton = MakeSkeleton(arena);
    SkeletonPose* pose = CreateSkeletonPose(*skeleton, arena);
    EXPECT_TRUE(IsSkeletonPoseValid(*pose, *skeleton));
    // The pose now has 2 transforms for 3 nodes; the counts must match for node indices to be
    // usable in both.
    pose->m_Count = 2;
    EXPECT_FALSE(IsSkeletonPoseValid(*pose, *skeleton));
}

TEST(SkeletonPoseRuntime, LocalAndGlobalConversions)
{
    BlobBlockAllocator arena;
    Skeleton* pair = CreateSkeleton(2, 0, arena);
    pair->m_Node[1].m_ParentId = 0;
    SkeletonPose* local = CreateSkeletonPose(*pair, arena);
    SkeletonPose* global = CreateSkeletonPose(*pair, arena);
    // The parent's scale acts on the child's translation before its own is added: (0, 1, 0) * 2 +
    // (1, 0, 0) = (1, 2, 0). Going back, (1, 2, 0) less (1, 0, 0), divided by 2, gives (0, 1, 0)
    // again.
    local->m_X[0] = MakeXform(float4(1, 0, 0, 0), float4(0, 0, 0, 1), float4(2, 2, 2, 1));
    local->m_X[1].t = float4(0, 1, 0, 0);
    SkeletonPoseComputeGlobal(*pair, *local, *global);
    EXPECT_EQ(global->m_X[1].t.x, 1.0f);
    EXPECT_EQ(global->m_X[1].t.y, 2.0f);
    EXPECT_EQ(global->m_X[1].t.z, 0.0f);
    SkeletonPose* back = CreateSkeletonPose(*pair, arena);
    SkeletonPoseComputeLocal(*pair, *global, *back);
    EXPECT_EQ(back->m_X[1].t.y, 1.0f);
    EXPECT_EQ(back->m_X[0], local->m_X[0]);

    // A chain 0 <- 1 <- 2 <- 3 with quarter turns about z at every joint.
    Skeleton* chain = CreateSkeleton(4, 0, arena);
    for (int i = 1; i < 4; ++i)
        chain->m_Node[i].m_ParentId = i - 1;
    SkeletonPose* chainLocal = CreateSkeletonPose(*chain, arena);
    // Sine and cosine of 45 degrees, the half angle of a quarter turn.
    const float h = std::sqrt(0.5f);
    for (int i = 0; i < 4; ++i)
        chainLocal->m_X[i] = MakeXform(float4(1, 0, 0, 0), float4(0, 0, h, h), float4(1, 1, 1, 1));
    SkeletonPose* whole = CreateSkeletonPose(*chain, arena);
    // The turns add up along the chain, so node 3 has made a full turn and its global quaternion
    // is (0, 0, 0, -1), not the default with w = 1. That makes a skipped node visible in the later
    // check of q.w.
    SkeletonPoseComputeGlobal(*chain, *chainLocal, *whole);

    SkeletonPose* partial = CreateSkeletonPose(*chain, arena);
    // Nodes 0 and 1 keep their right globals, while 2 and 3 are reset and must be rebuilt from
    // them.
    SkeletonPoseCopy(*whole, *partial);
    partial->m_X[3] = xform();
    partial->m_X[2] = xform();
    // From node 3 to stop node 2: only 2 and 3 are recomputed, node 2 from node 1's current global.
    SkeletonPoseComputeGlobalChain(*chain, *chainLocal, *partial, 3, 2);
    for (int i = 0; i < 4; ++i)
        for (float d : {partial->m_X[i].t.x - whole->m_X[i].t.x, partial->m_X[i].t.y - whole->m_X[i].t.y,
                        partial->m_X[i].q.z - whole->m_X[i].q.z})
            EXPECT_NEAR(d, 0.0f, 1e-6) << i;
    // Stop node equal to node: exactly one node.
    partial->m_X[3] = xform();
    partial->m_X[2] = xform();
    SkeletonPoseComputeGlobalChain(*chain, *chainLocal, *partial, 3, 3);
    // Node 2 keeps its reset value, so node 3 is now computed from a parent that is out of date.
    // The chain functions rely on the caller to have the node above the stop node up to date.
    EXPECT_EQ(partial->m_X[2], xform());
    EXPECT_NE(partial->m_X[3], xform());

    // Rotation-only chain: rotations recomputed, translations and scales untouched.
    SkeletonPose* rotations = CreateSkeletonPose(*chain, arena);
    // An odd translation serves as a marker that the rotation pass must leave alone.
    rotations->m_X[3].t = float4(5, 5, 5, 0);
    // A stop node of -1 is never met, so the walk goes all the way to the root.
    SkeletonPoseComputeGlobalRotationChain(*chain, *chainLocal, *rotations, 3, -1);
    EXPECT_NEAR(rotations->m_X[3].q.w, whole->m_X[3].q.w, 1e-6);
    EXPECT_EQ(rotations->m_X[3].t, float4(5, 5, 5, 0));
    EXPECT_EQ(rotations->m_X[2].s, float4(1, 1, 1, 1));

    SkeletonPose* locals = CreateSkeletonPose(*chain, arena);
    SkeletonPoseComputeLocalChain(*chain, *whole, *locals, 3, 3);
    // Undoing node 2's global leaves node 3's own offset of 1 along x, as set in chainLocal.
    EXPECT_NEAR(locals->m_X[3].t.x, 1.0f, 1e-6);
    EXPECT_EQ(locals->m_X[2], xform()); // one node only
    SkeletonPoseComputeLocalChain(*chain, *whole, *locals, 2, -1);
    EXPECT_EQ(locals->m_X[0], whole->m_X[0]); // the root reached without the stop node takes its global
    EXPECT_NEAR(locals->m_X[1].q.z, h, 1e-6);

    SkeletonPose* localRotations = CreateSkeletonPose(*chain, arena);
    // The stop node is included, so nodes 3, 2 and 1 are computed and node 0 keeps its default.
    SkeletonPoseComputeLocalRotationChain(*chain, *whole, *localRotations, 3, 1);
    EXPECT_NEAR(localRotations->m_X[2].q.z, h, 1e-6);
    EXPECT_EQ(localRotations->m_X[2].t, float4(0, 0, 0, 0));
    EXPECT_EQ(localRotations->m_X[0], xform());

    // A parent link that breaks the order is treated as a root rather than followed.
    chain->m_Node[1].m_ParentId = 3;
    // With node 1 pointing at 3, following the links would go round 3, 2, 1, 3 without end. A
    // parent index must be lower than its child's, so the walk stops at node 1 and the call
    // returns.
    SkeletonPoseComputeGlobalChain(*chain, *chainLocal, *partial, 3, -1);
    EXPECT_EQ(SkeletonParent(*chain, 1), -1);
}

TEST(SkeletonPoseRuntime, IndexMapsAndCopiesByIdentifier)
{
    BlobBlockAllocator arena;
    Skeleton* source = MakeSkeleton(arena);
    Skeleton* other = CreateSkeleton(4, 0, arena);
    for (int i = 0; i < 4; ++i)
        other->m_ID[i] = 7u + i;
    // Filled with 5 so that the -1 for a node without a match has to be written, not merely left
    // in place.
    std::int32_t map[3] = {5, 5, 5};
    SkeletonBuildIndexMap(map, *source, *other);
    EXPECT_EQ(map[0], -1);
    EXPECT_EQ(map[1], -1);
    EXPECT_EQ(map[2], -1);

    other->m_ID[3] = 200;
    other->m_ID[1] = 200; // the first match wins
    EXPECT_EQ(SkeletonFindNode(*other, 200), 1);
    SkeletonBuildIndexMap(map, *source, *other);
    EXPECT_EQ(map[1], 1);

    const std::int32_t indices[] = {2, -1, 0, 9};
    // The reverse array gives, for each target, the position that names it: indices[0] = 2 makes
    // reverse[2] = 0, and indices[2] = 0 makes reverse[0] = 2. Targets that nobody names become
    // -1, replacing the 7, and an entry of -1 is passed over.
    std::int32_t reverse[4] = {7, 7, 7, 7};
    BuildReverseIndex(reverse, indices, 3, 4);
    EXPECT_EQ(std::vector<std::int32_t>(reverse, reverse + 4), (std::vector<std::int32_t>{2, -1, 0, -1}));
    BuildReverseIndex(reverse, indices, 4, 4); // 9 is outside the reverse array
    EXPECT_EQ(std::vector<std::int32_t>(reverse, reverse + 4), (std::vector<std::int32_t>{2, -1, 0, -1}));

    SkeletonPose* sourcePose = CreateSkeletonPose(*source, arena);
    for (int i = 0; i < 3; ++i)
        sourcePose->m_X[i].t = float4(float(i + 1), 0, 0, 0);
    SkeletonPose* otherPose = CreateSkeletonPose(*other, arena);
    otherPose->m_X[0].t = float4(-4, 0, 0, 0);
    // Identifier 200 is node 1 in the source and nodes 1 and 3 in the other skeleton, so only node
    // 1 there receives the translation of 2.
    SkeletonPoseCopyByID(*source, *sourcePose, *other, *otherPose);
    EXPECT_EQ(otherPose->m_X[1].t.x, 2.0f);
    EXPECT_EQ(otherPose->m_X[0].t.x, -4.0f); // no match: left alone
    EXPECT_EQ(otherPose->m_X[3].t.x, 0.0f);  // only the first node with the identifier

    // Entry i names the target of source transform i: transform 0 goes to 3 and transform 1 to 0,
    // replacing the -4. Target 17 lies outside the 4 transforms and is passed over.
    const std::int32_t scatter[] = {3, 0, 17};
    SkeletonPoseScatter(*sourcePose, *otherPose, 3, scatter);
    EXPECT_EQ(otherPose->m_X[3].t.x, 1.0f);
    EXPECT_EQ(otherPose->m_X[0].t.x, 2.0f);

    // The target is created with the source's 3 nodes and 2 axes beforehand, so the copy has
    // arrays of the right size to fill.
    Skeleton* copy = CreateSkeleton(3, 2, arena);
    SkeletonCopy(*source, *copy);
    ExpectSkeletonsEqual(*copy, *source);
}
