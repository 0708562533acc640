/*
 * Checks how a named object stores its name: common texts point into the CommonStrings table,
 * other texts sit in reference-counted heap blocks, and both kinds survive a write to memory and a
 * read back. The shared-name tests need just the string table, so their fixture creates that
 * alone; the transfer tests also bring up the object registry and the classes. The objects under
 * test are locals made straight through their constructor, not by a class factory.
 */
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>


namespace
{
class NamedTestObject : public NamedObject
{
public:
    NamedTestObject(MemoryLabel label) : NamedObject(label, kCreateObjectDefault) {}
};

class SharedNameTest : public testing::Test
{
protected:
    void SetUp() override { CommonStrings::Create(); }
    void TearDown() override { CommonStrings::Destroy(); }
};
} // namespace

TEST_F(SharedNameTest, CommonTextsAreSharedWithoutAllocation)
{
    NamedTestObject named(kMemTexture);
    EXPECT_STREQ(named.GetName(), "");
    EXPECT_FALSE(named.GetSharedName().IsHeapText());
    // Compares addresses, not characters: equal pointers show that the name refers to the table's
    // own entry.
    EXPECT_EQ(named.GetSharedName().GetText(), CommonStrings::Find(""));

    named.SetName("TextMesh");
    EXPECT_FALSE(named.GetSharedName().IsHeapText());
    EXPECT_EQ(named.GetSharedName().GetText(), CommonStrings::Find("TextMesh"));
    // The lookup is case-sensitive.
    EXPECT_EQ(CommonStrings::Find("textmesh"), nullptr);
}

TEST_F(SharedNameTest, HeapNamesAreSharedByCopiesAndFreedByTheLast)
{
    NamedTestObject named(kMemTexture);
    named.SetName("Rock");
    // A reference, not a copy, so it follows the object's name through the next SetName and adds
    // no count of its own.
    const SharedName& name = named.GetSharedName();
    ASSERT_TRUE(name.IsHeapText());
    const char* block = name.GetText();
    named.SetName("Rock"); // the same text keeps the block
    EXPECT_EQ(name.GetText(), block);

    SharedName first;
    first.Assign("Tree", kMemTexture);
    SharedName second;
    second.Copy(first);
    EXPECT_EQ(second.GetText(), first.GetText());
    EXPECT_EQ(first.GetReferenceCount(), 2u);
    // Gives up one of the two references and leaves first null; the block stays alive for second.
    first.Release();
    EXPECT_TRUE(first.IsNull());
    EXPECT_STREQ(second.GetText(), "Tree");
    EXPECT_EQ(second.GetReferenceCount(), 1u);
    // The count is 1 here, so an assignment that released its old text before taking the new one
    // would free the very text it is copying.
    SharedName& alias = second;
    second = alias; // self-assignment keeps the text
    EXPECT_STREQ(second.GetText(), "Tree");
    second.Release(); // frees the block (the sanitizer build checks the label and the leak)
}

TEST_F(SharedNameTest, ReferenceCountPassesSixteenBitsWithoutAnEarlyFree)
{
    SharedName original;
    original.Assign("Shared by many", kMemString);
    // With the original this makes 70001 references, above the 65535 that 16 bits can hold. A
    // 16-bit counter would wrap to 70001 - 65536 = 4465 and free the block while copies still used
    // it.
    std::vector<SharedName> copies(70000);
    for (SharedName& copy : copies)
        copy.Copy(original);
    EXPECT_EQ(original.GetReferenceCount(), 70001u);
    copies.clear();
    EXPECT_EQ(original.GetReferenceCount(), 1u);
    EXPECT_STREQ(original.GetText(), "Shared by many");
}

namespace
{
class NamedObjectTransferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SceneObjects::SupplyClassImplementations();
        CreateObjectRegistry();
        CommonStrings::Create();
        RegisterAllClasses();
    }
    // Undoes SetUp in exact reverse order.
    void TearDown() override
    {
        CleanupAllClasses();
        CommonStrings::Destroy();
        DestroyObjectRegistry();
        ClearClassImplementations();
    }
};
} // namespace

TEST_F(NamedObjectTransferTest, NameRoundTripsThroughTheStreamAndTree)
{
    NamedTestObject source(kMemTexture);
    NamedTestObject target(kMemTexture);
    source.SetName("Rock");
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, source, 0);
    ReadObjectFromMemory(target, bytes, 0);
    EXPECT_STREQ(target.GetName(), "Rock");
    EXPECT_TRUE(target.GetSharedName().IsHeapText());

    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    const TypeTree* name = FindTypeTreeChildByPath(tree, "m_Name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->m_Type.c_str(), "string");
}

TEST_F(NamedObjectTransferTest, CommonNamesReadBackShared)
{
    NamedTestObject source(kMemTexture);
    NamedTestObject target(kMemTexture);
    // Gives the read an existing heap name to replace, not an empty one.
    target.SetName("old");
    source.SetName("TextMesh");
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, source, 0);
    ReadObjectFromMemory(target, bytes, 0);
    // The target must find the table entry again from what was read; a heap copy of the same text
    // would have another address.
    EXPECT_EQ(target.GetSharedName().GetText(), CommonStrings::Find("TextMesh"));
}
