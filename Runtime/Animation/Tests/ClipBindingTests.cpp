/*
 * Checks that animation events and clip bindings survive storage, and that binding lists can be
 * derived from a muscle clip. The two record tests write a value, build its type tree, swap a copy
 * of the bytes with the help of that tree, and read the results through the native, swapped and
 * safe paths. They finish with a remap transfer, which changes the source in place and so has to
 * come after the comparisons. The last test turns lists of path and attribute pairs into a clip
 * and compares the bindings made from them.
 */
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/ClipBindings.h"
#include "Runtime/Animation/Tests/BlobTestSupport.h"
#include "Runtime/Animation/Tests/MuscleClipBuilder.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// Maps an ID to 1000 + ID and notes the ID it was given, so a test can check which references a
// remap reached, in what order, and that the new ID was written back. For 17 it notes 17 and
// answers 1017.
class PlusThousand : public GenerateIDFunctor
{
public:
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t) override
    {
        visited.push_back(instanceID);
        return 1000 + instanceID;
    }
    std::vector<std::int32_t> visited;
};

// The fields hold values that are neither zero nor empty, so one that is lost on the way is easy
// to notice. The two strings have 6 and 9 characters and therefore need different padding, 2 and 3
// bytes.
AnimationEvent MakeEvent()
{
    AnimationEvent event;
    event.time = 0.75f;
    event.functionName = "OnStep";
    event.data = "left foot";
    event.objectReferenceParameter = PPtr<Object>(17);
    event.floatParameter = -2.5f;
    event.intParameter = 123456;
    event.messageOptions = 1;
    return event;
}

// Floats are compared for equality, not nearness, because storing them must not change them. The
// kind is printed with a failure and names the read path that went wrong.
void ExpectSameEvent(const AnimationEvent& a, const AnimationEvent& b, const char* kind)
{
    EXPECT_EQ(a.time, b.time) << kind;
    EXPECT_STREQ(a.functionName.c_str(), b.functionName.c_str()) << kind;
    EXPECT_STREQ(a.data.c_str(), b.data.c_str()) << kind;
    EXPECT_EQ(a.objectReferenceParameter.GetInstanceID(), b.objectReferenceParameter.GetInstanceID()) << kind;
    EXPECT_EQ(a.floatParameter, b.floatParameter) << kind;
    EXPECT_EQ(a.intParameter, b.intParameter) << kind;
    EXPECT_EQ(a.messageOptions, b.messageOptions) << kind;
}

// Lists the direct children in order as type, name and size, without going deeper. A size of -1
// marks a field whose length depends on its content, such as a string.
std::string FieldList(const TypeTree& tree)
{
    std::string fields;
    for (const TypeTree& child : tree.m_Children)
        fields += std::string(child.m_Type.c_str()) + " " + child.m_Name.c_str() + " " +
                  std::to_string(child.m_ByteSize) + "; ";
    return fields;
}
} // namespace

// An event's seven fields come back from every stored form; the strings are padded to 4 bytes.
TEST(AnimationEventRecord, SevenFieldsRoundTripInEveryKind)
{
    AnimationEvent source = MakeEvent();
    const ByteArray bytes = WriteValue(source);
    // time, "OnStep" (4 + 6 + 2 padding), "left foot" (4 + 9 + 3), reference 8, three words.
    EXPECT_EQ(bytes.size(), 4u + 12u + 16u + 8u + 12u);
    const TypeTree tree = BuildTypeTree(source);
    EXPECT_EQ(FieldList(tree), "float time 4; string functionName -1; string data -1; "
                               "PPtr<Object> objectReferenceParameter 8; float floatParameter 4; "
                               "int intParameter 4; int messageOptions 4; ");
    ByteArray swapped = bytes;
    // The tree tells the swap where the multi-byte values lie and how wide they are. It works on a
    // copy because the native and safe reads below still need the original bytes.
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));

    AnimationEvent native, fromSwapped, safe;
    EXPECT_FALSE(ReadValue<false>(native, bytes).failed);
    EXPECT_FALSE(ReadValue<true>(fromSwapped, swapped).failed);
    EXPECT_FALSE(SafeReadValue(safe, bytes, tree).failed);
    ExpectSameEvent(native, source, "native");
    ExpectSameEvent(fromSwapped, source, "swapped");
    ExpectSameEvent(safe, source, "safe");

    // The remap writes 1017 into the source, so it may run only after the three comparisons with
    // ID 17.
    PlusThousand functor;
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&functor);
    remap.Transfer(source, "Base");
    // One visit shows that the reference alone goes through the functor; intParameter, also an
    // integer, is left out.
    EXPECT_EQ(functor.visited, std::vector<std::int32_t>{17});
    EXPECT_EQ(source.objectReferenceParameter.GetInstanceID(), 1017);
}

// A binding is 20 bytes without padding; its 2-byte and 1-byte fields survive the swapped form.
TEST(ClipBindingRecords, BindingIsTwentyBytesAndKeepsItsNarrowFieldsWhenSwapped)
{
    AnimationClipBindingConstant source;
    GenericBinding binding;
    binding.path = 0xA1B2C3D4u;
    binding.attribute = 2;
    binding.script = PPtr<Object>(9);
    // The two bytes differ, so a swap that misses this field would give 0x0201, and one that
    // treats it and its neighbours as a single 4-byte word would mix in the other fields.
    binding.classID = 0x0102;
    binding.customType = 8;
    binding.isPPtrCurve = 1;
    source.genericBindings.push_back(binding);
    source.pptrCurveMapping.push_back(PPtr<Object>(31));
    const ByteArray bytes = WriteValue(source);
    // Count 4, one binding of 20, count 4 and one reference of 8 make 36 bytes. The binding is 4 +
    // 4 + 8 + 2 + 1 + 1.
    EXPECT_EQ(bytes.size(), 4u + 20u + 4u + 8u);
    const TypeTree tree = BuildTypeTree(source);
    // The "data" node under "Array" describes one element, so its size is that of a single
    // binding.
    const TypeTree* record = FindChild(tree, "genericBindings.Array.data");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_ByteSize, 20);
    EXPECT_EQ(FieldList(*record), "unsigned int path 4; unsigned int attribute 4; PPtr<Object> script 8; "
                                  "UInt16 classID 2; UInt8 customType 1; UInt8 isPPtrCurve 1; ");
    ByteArray swapped = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    // Kind 0 is the native read, 1 the swapped read and 2 the safe read of the native bytes.
    for (int kind = 0; kind < 3; ++kind)
    {
        AnimationClipBindingConstant read;
        const bool failed = kind == 0   ? ReadValue<false>(read, bytes).failed
                            : kind == 1 ? ReadValue<true>(read, swapped).failed
                                        : SafeReadValue(read, bytes, tree).failed;
        EXPECT_FALSE(failed) << kind;
        ASSERT_EQ(read.genericBindings.size(), 1u) << kind;
        const GenericBinding& got = read.genericBindings[0];
        EXPECT_EQ(got.path, binding.path) << kind;
        EXPECT_EQ(got.attribute, 2u) << kind;
        EXPECT_EQ(got.script.GetInstanceID(), 9) << kind;
        EXPECT_EQ(got.classID, 0x0102) << kind;
        EXPECT_EQ(got.customType, 8) << kind;
        EXPECT_EQ(got.isPPtrCurve, 1) << kind;
        ASSERT_EQ(read.pptrCurveMapping.size(), 1u) << kind;
        EXPECT_EQ(read.pptrCurveMapping[0].GetInstanceID(), 31) << kind;
    }

    PlusThousand functor;
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&functor);
    remap.Transfer(source, "Base");
    // The binding's script comes before the curve mapping, the same order in which the two lists
    // are written.
    EXPECT_EQ(functor.visited, (std::vector<std::int32_t>{9, 31}));
    EXPECT_EQ(source.genericBindings[0].script.GetInstanceID(), 1009);
    EXPECT_EQ(source.pptrCurveMapping[0].GetInstanceID(), 1031);
}

// Clip entries are pairs of a path and an attribute hash, one for each float, while a binding
// stands for a whole position, rotation or scale. The attributes 1, 2 and 3 with class 4 are those
// three groups. An entry with another hash becomes a binding of class 95 with path 0 and the
// entry's first number as its attribute: {0x5151, 0x1234} gives {0, 0x5151, 95}.
TEST(ClipBindingRecords, BindingsFromTheMuscleClipsValueArray)
{
    const std::uint32_t px = Crc32OfString("PositionX"), py = Crc32OfString("PositionY"),
                        pz = Crc32OfString("PositionZ");
    const std::uint32_t qx = Crc32OfString("QuaternionX"), qy = Crc32OfString("QuaternionY"),
                        qz = Crc32OfString("QuaternionZ"), qw = Crc32OfString("QuaternionW");
    const std::uint32_t sx = Crc32OfString("ScaleX");
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        // path, attribute, classID of each binding made.
        std::vector<std::vector<std::uint32_t>> expected;
    };
    // A group is recognised by its first entry, and the entries that follow are taken as its
    // remaining components. In the scale case {8, sx} opens the group and {8, sx + 1} makes no
    // binding of its own. A group that the list cuts short, such as {6, qx} alone, still gives one
    // binding.
    const Case cases[] = {
        {"position and rotation of one path",
         {{77, px}, {77, py}, {77, pz}, {77, qx}, {77, qy}, {77, qz}, {77, qw}},
         {{77, 1, 4}, {77, 2, 4}}},
        {"another value type", {{0x5151, 0x1234}}, {{0, 0x5151, 95}}},
        {"a count ending inside a scale group", {{5, 0x99}, {8, sx}, {8, sx + 1}}, {{0, 5, 95}, {8, 3, 4}}},
        {"a count ending inside a rotation group", {{6, qx}}, {{6, 2, 4}}},
    };
    for (const Case& c : cases)
    {
        MuscleClipDescription description;
        // One constant for each entry, so the first case has seven values for its seven entries.
        description.constants.assign(c.entries.size(), 1.0f);
        description.bindings = c.entries;
        // The clip is built in this arena, so the arena has to live until the bindings have been
        // appended and checked.
        BlobBlockAllocator arena;
        const ClipMuscleConstant* constant = BuildMuscleClip(description, arena);
        dynamic_array<GenericBinding> bindings;
        // What the list held before stays first.
        bindings.push_back(GenericBinding());
        AppendGenericBindingsFromMuscleClip(constant, bindings);
        ASSERT_EQ(bindings.size(), c.expected.size() + 1) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            // Index 0 is the binding put in beforehand, so result i sits at i + 1.
            const GenericBinding& b = bindings[i + 1];
            EXPECT_EQ(b.path, c.expected[i][0]) << c.name << " " << i;
            EXPECT_EQ(b.attribute, c.expected[i][1]) << c.name << " " << i;
            EXPECT_EQ(b.classID, c.expected[i][2]) << c.name << " " << i;
            EXPECT_EQ(b.script.GetInstanceID(), 0);
            EXPECT_EQ(b.customType, 0);
            EXPECT_EQ(b.isPPtrCurve, 0);
        }
    }

    // No constant, no clip, no binding entries: nothing added.
    dynamic_array<GenericBinding> bindings;
    AppendGenericBindingsFromMuscleClip(nullptr, bindings);
    // A fresh constant has no clip attached, which is a different case from a clip whose entry
    // list is empty.
    ClipMuscleConstant bare;
    AppendGenericBindingsFromMuscleClip(&bare, bindings);
    MuscleClipDescription empty;
    BlobBlockAllocator arena;
    AppendGenericBindingsFromMuscleClip(BuildMuscleClip(empty, arena), bindings);
    EXPECT_EQ(bindings.size(), 0u);
}
