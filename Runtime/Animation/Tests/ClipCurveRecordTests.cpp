/*
 * Checks how rotation, position, float, reference and compressed curves are stored, read back and
 * described by type trees. One builder fills a curve set; the round-trip test writes it, reads it
 * by four routes and writes each result again, so that equal bytes stand for equal records.
 * Further tests fix the padding, the field order and the order in which references are visited,
 * and make sure that a read leaves no old evaluation behind. Remapping changes the set it walks,
 * so that test builds a set of its own.
 */
#include "Runtime/Animation/ClipCurveRecords.h"
#include "Runtime/Animation/RotationCurveCompression.h"
#include "Runtime/Animation/Tests/BlobTestSupport.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// Stops the build when a key's memory layout no longer matches its stored form, because a block
// read would then put bytes into the wrong fields.
static_assert(IsStoredAsInMemory<KeyframeTpl<Vector3f>>() && IsStoredAsInMemory<KeyframeTpl<Quaternionf>>(),
              "native key arrays read as one block");

// Fills the set with one curve of each kind used here, with some slopes and a wrap mode set so
// that the round trip has to carry them. The reference IDs 41, 11, 12 and 43 all differ, which
// lets the remapping test read the order of visits from them.
ClipCurveSet MakeCurveSet()
{
    ClipCurveSet set;
    QuaternionCurve rotation;
    rotation.path = "Hips/Spine";
    KeyframeTpl<Quaternionf> q(0.0f, Quaternionf(0.0f, 0.0f, 0.0f, 1.0f));
    q.inSlope = Quaternionf(0.1f, 0.2f, 0.3f, 0.4f);
    rotation.curve.AddKey(q);
    rotation.curve.AddKey(KeyframeTpl<Quaternionf>(1.0f, Quaternionf(0.0f, 0.7071068f, 0.0f, 0.7071068f)));
    rotation.curve.SetPostInfinityInternal(kCurveWrapRepeat);
    set.rotations.push_back(rotation);
    set.compressed.resize(1);
    // Runs after the keys and the wrap mode are in place, since the compressed curve is made from
    // the rotation as it stands. The resize comes first because the result is written into an
    // element that must already exist.
    CompressRotationCurve(rotation, set.compressed[0]);

    Vector3Curve position;
    position.path = "Hips";
    KeyframeTpl<Vector3f> v(0.5f, Vector3f(1.0f, 2.0f, 3.0f));
    v.outSlope = Vector3f(-1.0f, 0.5f, 4.0f);
    position.curve.AddKey(v);
    position.curve.AddKey(KeyframeTpl<Vector3f>(2.0f, Vector3f(4.0f, 5.0f, 6.0f)));
    set.positions.push_back(position);

    FloatCurve property;
    property.path = "Body";
    property.attribute = "m_Intensity";
    property.classID = 108;
    property.script = PPtr<MonoScriptReference>(41);
    property.curve.AddKey(Keyframe(0.0f, 1.0f));
    property.curve.AddKey(Keyframe(1.0f, 2.0f));
    set.floats.push_back(property);

    PPtrCurve swap;
    swap.path = "Body/Face";
    swap.attribute = "m_Sprite";
    swap.classID = 212;
    swap.script = PPtr<MonoScriptReference>(43);
    swap.curve.push_back(PPtrKeyframe{0.0f, PPtr<Object>(11)});
    swap.curve.push_back(PPtrKeyframe{0.5f, PPtr<Object>(12)});
    set.references.push_back(swap);
    return set;
}

// The sizes are compared first, so memcmp never reads past the end of the shorter array.
bool SameBytes(const ByteArray& a, const ByteArray& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Maps references to 1000 + ID and records the order of the visits.
class OffsetIDs : public GenerateIDFunctor
{
public:
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t) override
    {
        visited.push_back(instanceID);
        return 1000 + instanceID;
    }
    std::vector<std::int32_t> visited;
};

// The expected dump of a float curve, one node a line and two spaces deeper for each level.
// Indices count the nodes depth first from 0 to 23. A size of -1 passes upwards: the key array has
// no fixed length, so neither has the curve nor the root. The text is compared as a whole, so a
// changed field, order, version or flag breaks the test.
const char kFloatCurveTree[] =
    "FloatCurve Base size -1 index 0 array 0 version 1 flags 0x8000\n"
    "  AnimationCurve curve size -1 index 1 array 0 version 2 flags 0x0\n"
    "    vector m_Curve size -1 index 2 array 0 version 1 flags 0x1\n"
    "      Array Array size -1 index 3 array 1 version 1 flags 0x1\n"
    "        int size size 4 index 4 array 0 version 1 flags 0x1\n"
    "        Keyframe data size 16 index 5 array 0 version 1 flags 0x1\n"
    "          float time size 4 index 6 array 0 version 1 flags 0x1\n"
    "          float value size 4 index 7 array 0 version 1 flags 0x1\n"
    "          float inSlope size 4 index 8 array 0 version 1 flags 0x1\n"
    "          float outSlope size 4 index 9 array 0 version 1 flags 0x1\n"
    "    int m_PreInfinity size 4 index 10 array 0 version 1 flags 0x1\n"
    "    int m_PostInfinity size 4 index 11 array 0 version 1 flags 0x1\n"
    "  string attribute size -1 index 12 array 0 version 1 flags 0xc000\n"
    "    Array Array size -1 index 13 array 1 version 1 flags 0x4001\n"
    "      int size size 4 index 14 array 0 version 1 flags 0x1\n"
    "      char data size 1 index 15 array 0 version 1 flags 0x1\n"
    "  string path size -1 index 16 array 0 version 1 flags 0xc000\n"
    "    Array Array size -1 index 17 array 1 version 1 flags 0x4001\n"
    "      int size size 4 index 18 array 0 version 1 flags 0x1\n"
    "      char data size 1 index 19 array 0 version 1 flags 0x1\n"
    "  int classID size 4 index 20 array 0 version 1 flags 0x0\n"
    "  PPtr<MonoScript> script size 8 index 21 array 0 version 1 flags 0x0\n"
    "    int m_FileID size 4 index 22 array 0 version 1 flags 0x1\n"
    "    int m_PathID size 4 index 23 array 0 version 1 flags 0x1\n";
} // namespace

TEST(ClipCurveRecords, EveryRecordRoundTripsNativeSwappedAndSafe)
{
    ClipCurveSet source = MakeCurveSet();
    const ByteArray bytes = WriteValue(source);
    // One tree serves three purposes: it guides the byte swap and describes the stored layout to
    // both safe reads.
    const TypeTree tree = BuildTypeTree(source);
    ByteArray swapped = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));

    ClipCurveSet native;
    EXPECT_FALSE(ReadValue<false>(native, bytes).failed);
    // Writing the result again compares the stored fields of the whole set at once.
    EXPECT_TRUE(SameBytes(WriteValue(native), bytes));
    ClipCurveSet fromSwapped;
    const ReadResult result = ReadValue<true>(fromSwapped, swapped);
    EXPECT_FALSE(result.failed);
    // The read has to end exactly at the last byte, with nothing left over.
    EXPECT_EQ(result.position, swapped.size());
    EXPECT_TRUE(SameBytes(WriteValue(fromSwapped), bytes));
    ClipCurveSet safe;
    EXPECT_FALSE(SafeReadValue(safe, bytes, tree).failed);
    EXPECT_TRUE(SameBytes(WriteValue(safe), bytes));
    ClipCurveSet safeSwapped;
    // The tree is the same as for native bytes; the option alone tells the safe reader that the
    // values are in the opposite byte order.
    EXPECT_FALSE(SafeReadValue(safeSwapped, swapped, tree, TransferOptions::ByteSwapped).failed);
    EXPECT_TRUE(SameBytes(WriteValue(safeSwapped), bytes));

    // The block read of native keys and the field-by-field swapped read agree key for key.
    const auto& a = native.positions[0].curve.GetKeys();
    const auto& b = fromSwapped.positions[0].curve.GetKeys();
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    // Comparing raw memory works because, as asserted above, a key is stored just as it lies in
    // memory.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(a[0]) * 2));
    // Equal bytes cannot reveal a field that the write and the read both leave out, so some fields
    // are also checked against the values the builder set.
    EXPECT_EQ(native.positions[0].curve.GetKey(0).outSlope.z, 4.0f);
    const auto& qa = native.rotations[0].curve.GetKeys();
    const auto& qb = fromSwapped.rotations[0].curve.GetKeys();
    EXPECT_EQ(0, std::memcmp(qa.data(), qb.data(), sizeof(qa[0]) * 2));
    EXPECT_EQ(native.rotations[0].curve.GetPostInfinityInternal(), kCurveWrapRepeat);
    EXPECT_STREQ(native.references[0].path.c_str(), "Body/Face");
    EXPECT_EQ(native.references[0].curve[1].value.GetInstanceID(), 12);
    EXPECT_EQ(native.floats[0].script.GetInstanceID(), 41);
}

TEST(ClipCurveRecords, PathsPadToFourAndCompressedCurvesWriteThePathFirst)
{
    struct Case
    {
        const char* path;
        std::size_t size;
    };
    // A curve without keys: count 0 and the two wrap modes, then the path.
    for (const Case& c : {Case{"", 16}, Case{"a", 20}, Case{"abcd", 20}, Case{"abcde", 24}})
    {
        // The fixed part is 4 + 8 bytes and the path's length takes 4 more, so an empty path gives
        // 16. "a" adds 1 + 3 padding for 20, "abcd" adds 4 without padding for 20, and "abcde"
        // adds 5 + 3 for 24.
        Vector3Curve curve;
        curve.path = c.path;
        const ByteArray bytes = WriteValue(curve);
        EXPECT_EQ(bytes.size(), c.size) << c.path;
        EXPECT_EQ(WordAt(bytes, 0), 0u);
        // A fresh curve's first wrap mode is stored as 2.
        EXPECT_EQ(WordAt(bytes, 1), 2u);
        // Word 3 is the path's length, counted without padding or a terminator.
        EXPECT_EQ(WordAt(bytes, 3), std::strlen(c.path));
        // What follows the characters must be zero: bytes 17 to 19 for "a", and nothing at all for
        // "" and "abcd".
        for (std::size_t i = 16 + std::strlen(c.path); i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], 0) << c.path;
    }
    CompressedAnimationCurve compressed;
    compressed.m_Path = "Root";
    const ByteArray bytes = WriteValue(compressed);
    // Here the path's length is the very first word, while in the other curves the path follows
    // the keys. "Root" needs no padding, so the path takes 8 bytes.
    EXPECT_EQ(WordAt(bytes, 0), 4u);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 4, "Root", 4));
    // Then an empty m_Times (count, data count, bit size + padding), an empty m_Values, an empty
    // m_Slopes (count, range, start, data count, bit size + padding) and the two modes.
    EXPECT_EQ(bytes.size(), 8u + 12 + 8 + 20 + 8);
}

// The curve is evaluated before it is read into, so that anything it remembers belongs to the old
// keys. After the read the same time has to be answered from the new ones.
TEST(ClipCurveRecords, AReadDoesNotReuseAStaleEvaluationCache)
{
    Vector3Curve first;
    first.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(0, 0, 0)));
    first.curve.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f(10, 10, 10)));
    Vector3Curve second;
    second.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(5, 5, 5)));
    second.curve.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f(5, 5, 5)));
    const ByteArray bytes = WriteValue(second);
    const TypeTree tree = BuildTypeTree(second);
    for (int kind = 0; kind < 2; ++kind)
    {
        // Each kind starts from a new copy of the old curve, so the second read does not find the
        // keys of the first.
        Vector3Curve curve = first;
        // At 0.5 the old keys give 5, the same as the new ones, so the check after the read uses
        // 0.25 instead.
        EXPECT_EQ(curve.curve.Evaluate(0.5f).x, 5.0f);
        EXPECT_EQ(curve.curve.Evaluate(0.25f).x, first.curve.Evaluate(0.25f).x);
        if (kind == 0)
            ReadValue<false>(curve, bytes);
        else
            SafeReadValue(curve, bytes, tree);
        // The new keys are both 5, which makes 5 the right answer between them.
        EXPECT_EQ(curve.curve.Evaluate(0.25f).x, 5.0f) << kind;
    }
}

TEST(ClipCurveRecords, ReferenceRemappingVisitsKeysThenScript)
{
    ClipCurveSet set = MakeCurveSet();
    OffsetIDs functor;
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&functor);
    remap.Transfer(set, "Base");
    // Float curves come before reference curves, so 41 is first. Within the reference curve the
    // keys 11 and 12 precede the script 43, and the rotation and position curves add no visits.
    EXPECT_EQ(functor.visited, (std::vector<std::int32_t>{41, 11, 12, 43}));
    EXPECT_EQ(set.floats[0].script.GetInstanceID(), 1041);
    EXPECT_EQ(set.references[0].curve[0].value.GetInstanceID(), 1011);
    EXPECT_EQ(set.references[0].curve[1].value.GetInstanceID(), 1012);
    EXPECT_EQ(set.references[0].script.GetInstanceID(), 1043);
}

// The float curve is compared node by node. For the other records the types and names of the
// direct fields are enough, with a few deeper nodes checked for their size.
TEST(ClipCurveRecords, TypeTreesFollowTheFieldLists)
{
    FloatCurve property;
    EXPECT_EQ(DumpTree(BuildTypeTree(property)), kFloatCurveTree);

    struct Expected
    {
        TypeTree tree;
        const char* fields;
    };
    PPtrCurve swap;
    Vector3Curve position;
    QuaternionCurve rotation;
    CompressedAnimationCurve compressed;
    const Expected expected[] = {
        {BuildTypeTree(swap), "vector curve; string attribute; string path; int classID; PPtr<MonoScript> script; "},
        {BuildTypeTree(position), "AnimationCurve curve; string path; "},
        {BuildTypeTree(rotation), "AnimationCurve curve; string path; "},
        {BuildTypeTree(compressed), "string m_Path; PackedBitVector m_Times; PackedBitVector m_Values; "
                                    "PackedBitVector m_Slopes; int m_PreInfinity; int m_PostInfinity; "},
    };
    for (const Expected& e : expected)
    {
        std::string fields;
        for (const TypeTree& child : e.tree.m_Children)
            fields += std::string(child.m_Type.c_str()) + " " + child.m_Name.c_str() + "; ";
        EXPECT_EQ(fields, e.fields);
    }
    // The trees are kept in variables because the node pointers below are used after the search.
    const TypeTree swapTree = BuildTypeTree(swap);
    const TypeTree* key = FindChild(swapTree, "curve.Array.data");
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->m_Type.c_str(), "PPtrKeyframe");
    // Time 4 and a reference of 8.
    EXPECT_EQ(key->m_ByteSize, 12);
    const TypeTree positionTree = BuildTypeTree(position);
    const TypeTree* vectorKey = FindChild(positionTree, "curve.m_Curve.Array.data");
    ASSERT_NE(vectorKey, nullptr);
    // Time 4, then value, in-slope and out-slope of three floats each: 4 + 3 * 12.
    EXPECT_EQ(vectorKey->m_ByteSize, 40);
    const TypeTree rotationTree = BuildTypeTree(rotation);
    const TypeTree* rotationKey = FindChild(rotationTree, "curve.m_Curve.Array.data.value");
    ASSERT_NE(rotationKey, nullptr);
    EXPECT_STREQ(rotationKey->m_Type.c_str(), "Quaternionf");
    // The same layout with four floats each: 4 + 3 * 16.
    EXPECT_EQ(FindChild(rotationTree, "curve.m_Curve.Array.data")->m_ByteSize, 52);
    const TypeTree compressedTree = BuildTypeTree(compressed);
    std::string slopes;
    for (const TypeTree& child : FindChild(compressedTree, "m_Slopes")->m_Children)
        slopes += std::string(child.m_Name.c_str()) + " ";
    // The slopes are packed with a range and a start, which an empty m_Times does not store; that
    // is why they take 20 bytes when empty and it takes 12.
    EXPECT_EQ(slopes, "m_NumItems m_Range m_Start m_Data m_BitSize ");
}
