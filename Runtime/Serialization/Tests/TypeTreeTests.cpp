/*
 * Checks the type trees that BuildTypeTree derives from small records and from TestRecord: sizes,
 * alignment flags, indices, byte offsets and names. Each local record describes its layout in a
 * templated Transfer, so the order of its calls is the order of the children that Child picks by
 * index. Further tests cover what works on a finished tree: the compatibility check, copying and
 * lookup by dotted path. Each test builds its own trees, so no state passes between them.
 */
#include "Runtime/Serialization/TestWriter/TestRecords.h"

#include <gtest/gtest.h>

namespace
{
struct IntFloat
{
    std::int32_t a = 0;
    float b = 0.0f;
    static const char* GetTypeString() { return "IntFloat"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "m_A");
        transfer.Transfer(b, "m_B");
    }
};

// The string is sent last, so it is child 2, behind two fixed four-byte fields; its length is what
// makes the whole record's size unknown.
struct IntFloatString
{
    std::int32_t a = 0;
    float b = 0.0f;
    EngineString text;
    static const char* GetTypeString() { return "IntFloat"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "m_A");
        transfer.Transfer(b, "m_B");
        transfer.Transfer(text, "m_Text");
    }
};

struct Bools
{
    bool a = false, b = false, c = false;
    // Steers Transfer only and is not sent itself, so the tree has three children whether it is
    // set or not.
    bool alignBeforeFirst = false;
    static const char* GetTypeString() { return "Bools"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if (alignBeforeFirst)
            transfer.Align();
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b");
        transfer.Transfer(c, "c");
        transfer.Align();
    }
};

struct Unindexed
{
    std::int32_t a = 0, b = 0, c = 0;
    static const char* GetTypeString() { return "Unindexed"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        // Sits between two plain fields so that a test can see whether it uses up an index number.
        transfer.Transfer(b, "b", TransferMetaFlags::UnindexedField);
        transfer.Transfer(c, "c");
    }
};

// Walks from the first child, so the index must be below the child count: advancing past the end
// is undefined. The reference points into the given tree and lives no longer than it.
const TypeTree& Child(const TypeTree& node, int index)
{
    auto it = node.m_Children.begin();
    std::advance(it, index);
    return *it;
}

TypeTree& Child(TypeTree& node, int index)
{
    auto it = node.m_Children.begin();
    std::advance(it, index);
    return *it;
}

TEST(TypeTree, RootByteSizeSumsFixedFieldsAndTurnsVariableWithAString)
{
    IntFloat fixed;
    IntFloatString variable;
    // Four bytes of int plus four of float; a single variable child turns the sum into -1 in the
    // next check.
    EXPECT_EQ(BuildTypeTree(fixed).m_ByteSize, 8);
    EXPECT_EQ(BuildTypeTree(variable).m_ByteSize, -1);
}

TEST(TypeTree, StringShapeCarriesAlignFlags)
{
    IntFloatString value;
    const TypeTree tree = BuildTypeTree(value);
    const TypeTree& text = Child(tree, 2);
    EXPECT_STREQ(text.m_Type.c_str(), "string");
    EXPECT_EQ(text.m_ByteSize, -1);
    // The align request itself sits on the inner array; the string and the root above it are
    // marked only as having something below them that aligns.
    EXPECT_NE(text.m_MetaFlag & TransferMetaFlags::ChildAligns, 0u);
    EXPECT_NE(tree.m_MetaFlag & TransferMetaFlags::ChildAligns, 0u);
    const TypeTree& array = Child(text, 0);
    EXPECT_STREQ(array.m_Name.c_str(), "Array");
    EXPECT_EQ(array.m_IsArray, 1);
    // Compared whole, so a stray extra bit fails too: 0x4000 | 0x1 is 0x4001.
    EXPECT_EQ(array.m_MetaFlag, TransferMetaFlags::AlignAfterField | 1u);
    EXPECT_STREQ(Child(array, 0).m_Name.c_str(), "size");
    EXPECT_EQ(Child(array, 0).m_ByteSize, 4);
    EXPECT_STREQ(Child(array, 1).m_Type.c_str(), "char");
    EXPECT_EQ(Child(array, 1).m_ByteSize, 1);
}

TEST(TypeTree, ThreeBoolsThenAlign)
{
    Bools value;
    const TypeTree tree = BuildTypeTree(value);
    // Three one-byte fields: the padding that Align asks for is not counted, or this would be 4.
    EXPECT_EQ(tree.m_ByteSize, 3);
    EXPECT_EQ(Child(tree, 1).m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);
    EXPECT_NE(Child(tree, 2).m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);
    EXPECT_NE(tree.m_MetaFlag & TransferMetaFlags::ChildAligns, 0u);
    Bools early;
    early.alignBeforeFirst = true;
    const TypeTree earlyTree = BuildTypeTree(early);
    EXPECT_EQ(Child(earlyTree, 0).m_MetaFlag, 0u); // an align before any child sets nothing
}

TEST(TypeTree, ShapesOfReferencesTypelessDataMapsAndColours)
{
    TestRecord record;
    const TypeTree tree = BuildTypeTree(record);
    EXPECT_EQ(tree.m_Version, 3);
    const TypeTree* reference = FindTypeTreeChildByPath(tree, "m_Reference");
    // Stops the test on a missing node, since the next lines dereference the pointer.
    ASSERT_NE(reference, nullptr);
    EXPECT_STREQ(reference->m_Type.c_str(), "PPtr<Object>");
    EXPECT_EQ(reference->m_ByteSize, 8);
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_Reference.m_PathID")->m_MetaFlag, 1u);
    const TypeTree* blob = FindTypeTreeChildByPath(tree, "m_Blob");
    ASSERT_NE(blob, nullptr);
    EXPECT_STREQ(blob->m_Type.c_str(), "TypelessData");
    // The blob node is the array itself, unlike a string, whose array is a child node.
    EXPECT_EQ(blob->m_IsArray, 1);
    EXPECT_NE(blob->m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);
    // The table's elements hang below its Array node under the name data; child 1 is the second
    // half of the pair.
    const TypeTree* pair = FindTypeTreeChildByPath(tree, "m_Table.Array.data");
    ASSERT_NE(pair, nullptr);
    EXPECT_STREQ(pair->m_Type.c_str(), "pair");
    EXPECT_STREQ(Child(*pair, 1).m_Type.c_str(), "string");
    const TypeTree* color = FindTypeTreeChildByPath(tree, "m_Color");
    EXPECT_EQ(color->m_MetaFlag, 0x200000u);
    EXPECT_EQ(Child(*color, 0).m_MetaFlag, 0x200001u);
    const TypeTree* packed = FindTypeTreeChildByPath(tree, "m_Packed");
    EXPECT_STREQ(packed->m_Type.c_str(), "ColorRGBA");
    EXPECT_EQ(packed->m_Version, 2);
    EXPECT_STREQ(Child(*packed, 0).m_Type.c_str(), "unsigned int");
    const TypeTree* gradient = FindTypeTreeChildByPath(tree, "m_Gradient");
    EXPECT_STREQ(gradient->m_Type.c_str(), "GradientNEW");
    EXPECT_NE(gradient->m_Children.back().m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);
    EXPECT_EQ(gradient->m_Children.size(), 26u);
    EXPECT_STREQ(FindTypeTreeChildByPath(tree, "m_Matrix.e01")->m_Type.c_str(), "float");
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_Curve")->m_Version, 2);
}

TEST(TypeTree, ByteOffsetsOnlyInsideTheObject)
{
    IntFloat value;
    const TypeTree tree = BuildTypeTree(value);
    EXPECT_EQ(Child(tree, 0).m_ByteOffset, 0);
    EXPECT_EQ(Child(tree, 1).m_ByteOffset, 4);
    TestRecord record;
    const TypeTree recordTree = BuildTypeTree(record);
    // The reference's words are visited through a temporary.
    EXPECT_EQ(FindTypeTreeChildByPath(recordTree, "m_Reference.m_FileID")->m_ByteOffset, -1);
}

TEST(TypeTree, UnindexedFieldsWithLeaveUnindexedFields)
{
    Unindexed value;
    const TypeTree plain = BuildTypeTree(value);
    EXPECT_EQ(Child(plain, 2).m_Index, 3);
    const TypeTree left = BuildTypeTree(value, TransferOptions::LeaveUnindexedFields);
    // With the option, b gets -1 and uses up no number, so c moves from 3 to 2.
    EXPECT_EQ(Child(left, 1).m_Index, -1);
    EXPECT_EQ(Child(left, 2).m_Index, 2);
}

TEST(TypeTree, EqualityIgnoresIndexAndArrayFlagButNotAlignment)
{
    IntFloatString value;
    const TypeTree tree = BuildTypeTree(value);
    struct Case
    {
        const char* name;
        void (*change)(TypeTree&);
        bool equal;
    };
    // Each entry changes at most one property of one node. The root's size is already -1 because
    // of the string, and dropping a child leaves it so, which means the child count alone must
    // give that difference away.
    const Case cases[] = {
        {"copy", [](TypeTree&) {}, true},
        {"index numbering", [](TypeTree& t) { Child(t, 1).m_Index = 77; }, true},
        {"array flag", [](TypeTree& t) { Child(Child(t, 2), 0).m_IsArray = 0; }, true},
        {"other meta flag", [](TypeTree& t) { Child(t, 0).m_MetaFlag |= 0x10; }, true},
        {"byte offset", [](TypeTree& t) { Child(t, 0).m_ByteOffset = 99; }, true},
        {"align-after bit", [](TypeTree& t) { Child(t, 0).m_MetaFlag |= TransferMetaFlags::AlignAfterField; }, false},
        {"version", [](TypeTree& t) { Child(t, 0).m_Version = 2; }, false},
        {"name", [](TypeTree& t) { Child(t, 0).m_Name = "m_Other"; }, false},
        {"type", [](TypeTree& t) { Child(t, 0).m_Type = "unsigned int"; }, false},
        {"byte size", [](TypeTree& t) { Child(t, 0).m_ByteSize = 8; }, false},
        {"child count", [](TypeTree& t) { t.m_Children.pop_back(); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh copy per case keeps the changes from adding up and leaves the reference tree
        // untouched.
        TypeTree changed = tree;
        c.change(changed);
        EXPECT_EQ(IsStreamedBinaryCompatible(tree, changed), c.equal);
    }
}

TEST(TypeTree, DeepCopyRelinksFathers)
{
    IntFloatString value;
    const TypeTree tree = BuildTypeTree(value);
    TypeTree copy = tree;
    const TypeTree& text = Child(copy, 2);
    // Checked on two levels: the fathers must lead into the copy, not back into the source tree.
    EXPECT_EQ(text.m_Father, &copy);
    EXPECT_EQ(Child(text, 0).m_Father, &text);
}

TEST(TypeTree, PathLookup)
{
    struct Transformish
    {
        Vector3f localPosition{1.0f, 2.0f, 3.0f};
        Quaternionf localRotation{0.0f, 0.0f, 0.0f, 1.0f};
    };
    Transformish t;
    TypeTree tree;
    {
        ProxyTransfer proxy(tree, 0, &t, sizeof(t));
        proxy.BeginField("Base", "Transform", &t, 0);
        // Sent first although declared second, so an offset counted from the order of calls would
        // differ from the real one.
        proxy.Transfer(t.localRotation, "m_LocalRotation");
        proxy.Transfer(t.localPosition, "m_LocalPosition");
        proxy.EndField();
    }
    const TypeTree* x = FindTypeTreeChildByPath(tree, "m_LocalPosition.x");
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->m_Name.c_str(), "x");
    // localPosition is the first member, so its x is expected at 0 even though four rotation
    // floats were sent before it.
    EXPECT_EQ(x->m_ByteOffset, static_cast<int>(offsetof(Transformish, localPosition)));
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_LocalPosition.w"), nullptr);
    EXPECT_NE(FindTypeTreeChildByPath(tree, "m_LocalRotation.w"), nullptr);
    // The root's own name is no part of a path, and a name must match in full, not just as a
    // prefix.
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "Base.m_LocalPosition"), nullptr);
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_LocalPos"), nullptr);
}
} // namespace
