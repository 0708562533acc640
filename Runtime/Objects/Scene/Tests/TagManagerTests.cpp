/*
 * Checks how a TagManager turns stored project data into lookups between names and numbers for
 * tags, layers and sorting layers, and how it writes that data back. A test fills a StoredTagData,
 * passes its bytes through the native, byte-swapped or converting reader, then asks the free
 * lookup functions or the manager itself. Tag and layer lookups are asked right after a read,
 * while the sorting layer conversions depend on the manager in the context slot. The last tests
 * load the manager from a start-up file, have it made without stored data, and feed it cut-off
 * streams.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ManagerLoading.h"
#include "Runtime/Objects/Scene/TagManager.h"
#include "Runtime/Objects/Scene/TagsAndLayers.h"
#include "Runtime/Objects/Scene/Tests/ManagerTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The stored layout of a TagManager, written independently of the manager's own transfer. Fields
// can be left out to stand for older data read through its type tree.
struct StoredTagData
{
    // The position in this list decides the number: entry 0 is read as tag 20000, entry 1 as
    // 20001.
    std::vector<EngineString> tags;
    // One slot for each index from 0 to 31. An unnamed layer is still written, as an empty string,
    // unless omittedLayers lists it.
    EngineString layers[kLayerCount];
    std::vector<SortingLayerEntry> sortingLayers;
    // Clearing a flag removes the field from the bytes and from the type tree alike, since both
    // are produced by Transfer. That suits SafeRead, which matches fields through the tree; the
    // native stream has no field names by which a gap could be noticed.
    bool withTags = true;
    bool withSortingLayers = true;
    std::vector<int> omittedLayers;

    static const char* GetTypeString() { return "TagManager"; }
    // The order is tags, the layers by index, then the sorting layers. The native stream is purely
    // positional, so this order has to stay equal to the manager's own; the round-trip test
    // compares the two byte for byte.
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if (withTags)
            transfer.Transfer(tags, "tags", 0x800);
        for (int layer = 0; layer < kLayerCount; ++layer)
        {
            if (std::find(omittedLayers.begin(), omittedLayers.end(), layer) != omittedLayers.end())
                continue;
            // The longest name is of the form "Builtin Layer 7", 15 characters and the terminator,
            // so 24 is enough.
            char name[24];
            FormatLayerFieldName(layer, name);
            // Layers 0 to 7 carry the flag 0x10 and the user layers from 8 on carry none, the same
            // split the type tree test expects from the manager.
            transfer.Transfer(layers[layer], name, layer < kFirstUserLayer ? 0x10u : 0u);
        }
        if (withSortingLayers)
            transfer.Transfer(sortingLayers, "m_SortingLayers");
    }
};

// The two IDs are easily swapped in a call: the user ID comes first, then the unique ID.
SortingLayerEntry Layer(const char* name, std::uint32_t userID, std::uint32_t uniqueID)
{
    SortingLayerEntry entry;
    entry.name = name;
    entry.userID = userID;
    entry.uniqueID = uniqueID;
    return entry;
}

std::vector<EngineString> Names(std::initializer_list<const char*> texts)
{
    std::vector<EngineString> names;
    for (const char* text : texts)
        names.emplace_back(text);
    return names;
}

class TagManagerTest : public ManagerTestBase
{
protected:
    void SetUp() override
    {
        ManagerTestBase::SetUp();
        // The cast is unchecked and relies on the class ID to yield a TagManager.
        m_Manager = static_cast<TagManager*>(ProduceObject(ClassID::TagManager, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // Reads the stored data into the manager through the native stream.
    void Read(StoredTagData& stored)
    {
        const ByteArray bytes = WriteValue(stored);
        ReadObjectFromMemory(*m_Manager, bytes, 0);
    }

    // Reads through the converting reader with the stored data's own tree.
    void SafeRead(StoredTagData& stored)
    {
        const ByteArray bytes = WriteValue(stored);
        // Built from the same object as the bytes, so a field left out of one is also left out of
        // the other and the reader's offsets stay right.
        const TypeTree tree = BuildTypeTree(stored);
        MemoryStreamReader reader(bytes);
        SafeBinaryRead transfer;
        transfer.SetupForReading(&reader, 0, bytes.size(), tree, 0);
        m_Manager->VirtualRedirectTransfer(transfer);
    }

    // Writes the whole manager and reads the bytes back through the independent layout, so the
    // result is what a file would hold and not what the manager keeps in memory. Standard strings
    // let the list be compared with literals.
    std::vector<std::string> WrittenTags()
    {
        ByteArray bytes;
        WriteObjectToMemory(bytes, *m_Manager, 0);
        // Both flags stay true here because the manager writes its complete layout.
        StoredTagData stored;
        ReadValue<false>(stored, bytes);
        std::vector<std::string> tags;
        for (const EngineString& tag : stored.tags)
            tags.emplace_back(tag.CStr());
        return tags;
    }

    // Tests that delete the manager set this to null, so that the pointer does not dangle while a
    // start-up load creates another one.
    TagManager* m_Manager = nullptr;
};
} // namespace

TEST_F(TagManagerTest, BuiltinTagsAndLayersAfterAReadWithoutProjectData)
{
    // Even without project data the native stream carries an empty tag list, 32 empty layer names
    // and an empty sorting layer list.
    StoredTagData stored;
    Read(stored);
    EXPECT_EQ(6, TagNameToNumber(EngineString("Player")));
    EXPECT_EQ(7, TagNameToNumber(EngineString("GameController")));
    EXPECT_EQ(0, TagNameToNumber(EngineString("Untagged")));
    // The lookup is case sensitive, and an unknown name gives -1, because 0 is already the number
    // of "Untagged".
    EXPECT_EQ(-1, TagNameToNumber(EngineString("player")));
    EXPECT_STREQ("", TagNumberToName(4).CStr());
    EXPECT_STREQ("MainCamera", TagNumberToName(5).CStr());
    EXPECT_STREQ("", LayerIndexToName(3).CStr());
    EXPECT_STREQ("Water", LayerIndexToName(4).CStr());
    EXPECT_EQ(2, LayerNameToIndex(EngineString("Ignore Raycast")));
    EXPECT_EQ(5, LayerNameToIndex(EngineString("UI")));
    // The stored list was empty, so this single entry was supplied by the manager.
    ASSERT_EQ(1u, m_Manager->GetSortingLayers().size());
    EXPECT_STREQ("Default", m_Manager->GetSortingLayers()[0].name.CStr());
}

TEST_F(TagManagerTest, LayerIndexOutOfRangeIsReported)
{
    // Valid indices run from 0 to 31, so 32 is the first one past the end and -1 the first one
    // below.
    for (int layer : {32, 100, -1})
    {
        // A new capture for each index keeps the expected count at 1 instead of letting it grow
        // with the loop.
        ManagerLogCapture capture;
        EXPECT_STREQ("", LayerIndexToName(layer).CStr()) << layer;
        EXPECT_EQ(1, capture.CountContaining("Layer index out of bounds")) << layer;
    }
}

TEST_F(TagManagerTest, ProjectTagsCountFromTwentyThousand)
{
    // Numbers and lookups are separate lists because the two directions can disagree: a duplicated
    // name is found under several numbers but leads back to one.
    struct Case
    {
        const char* name;
        std::vector<EngineString> tags;
        std::vector<std::pair<std::uint32_t, const char*>> numbers; // number -> name
        std::vector<std::pair<const char*, std::int32_t>> lookups;  // name -> number
        int duplicateLogs;
    };
    // In the second case "Player" is built-in tag 6 and also project entry 0. Number 20000 still
    // answers "Player", but the name keeps leading to 6, and the clash is logged once. In the
    // first case the empty name is an ordinary entry with its own number, 20002.
    const Case cases[] = {
        {"list with an empty name", Names({"Enemy", "Pickup", ""}),
         {{20000, "Enemy"}, {20001, "Pickup"}, {20002, ""}},
         {{"Enemy", 20000}, {"Pickup", 20001}, {"", 20002}},
         0},
        {"project tag named like a built-in", Names({"Player"}),
         {{20000, "Player"}, {6, "Player"}},
         {{"Player", 6}},
         1},
    };
    // Both cases use the same manager, so the second also depends on a read dropping the tags of
    // the one before.
    for (const Case& c : cases)
    {
        StoredTagData stored;
        stored.tags = c.tags;
        // Has to exist before the read, since the duplicate is reported while the tags are being
        // registered.
        ManagerLogCapture capture;
        Read(stored);
        for (const auto& [number, name] : c.numbers)
            EXPECT_STREQ(name, TagNumberToName(number).CStr()) << c.name << " " << number;
        for (const auto& [name, number] : c.lookups)
            EXPECT_EQ(number, TagNameToNumber(EngineString(name))) << c.name << " " << name;
        EXPECT_EQ(c.duplicateLogs, capture.CountContaining("Default GameObject Tag: Player already registered")) << c.name;
    }
}

TEST_F(TagManagerTest, EveryReadStartsFromTheBuiltins)
{
    StoredTagData first;
    first.tags = Names({"Enemy"});
    first.layers[8] = "Ground";
    Read(first);
    // Layer 8 is left empty here, so "Ground" from the first read must vanish along with the tag
    // "Enemy". "Pickup" takes over number 20000 because counting starts again.
    StoredTagData second;
    second.tags = Names({"Pickup"});
    Read(second);
    EXPECT_EQ(-1, TagNameToNumber(EngineString("Enemy")));
    EXPECT_EQ(20000, TagNameToNumber(EngineString("Pickup")));
    EXPECT_EQ(-1, LayerNameToIndex(EngineString("Ground")));
}

TEST_F(TagManagerTest, BuiltinLayerNamesCannotBeChangedByData)
{
    StoredTagData stored;
    // Index 3 is a built-in layer without a name and index 0 is one with a name. Neither takes the
    // stored text, and the rejected names do not become searchable either.
    stored.layers[3] = "Secret";
    stored.layers[0] = "Renamed";
    Read(stored);
    EXPECT_STREQ("", LayerIndexToName(3).CStr());
    EXPECT_EQ(-1, LayerNameToIndex(EngineString("Secret")));
    EXPECT_STREQ("Default", LayerIndexToName(0).CStr());
    EXPECT_EQ(-1, LayerNameToIndex(EngineString("Renamed")));
}

TEST_F(TagManagerTest, UserLayerNames)
{
    {
        StoredTagData stored;
        stored.layers[8] = "Ground";
        // Both indices keep the name, but the lookup from the name stays with the first one
        // registered, 8.
        stored.layers[9] = "Ground";
        ManagerLogCapture capture;
        Read(stored);
        EXPECT_EQ(1, capture.CountContaining("Default GameObject BitMask: Ground already registered"));
        EXPECT_STREQ("Ground", LayerIndexToName(8).CStr());
        EXPECT_STREQ("Ground", LayerIndexToName(9).CStr());
        EXPECT_EQ(8, LayerNameToIndex(EngineString("Ground")));
    }
    {
        StoredTagData stored;
        stored.layers[8] = "Ground";
        stored.layers[9] = "Enemies";
        Read(stored);
        // The empty name finds the first unnamed user layer: 8 and 9 are taken, so the answer is
        // 10. Built-in layer 3 has no name either but is passed over.
        EXPECT_EQ(10, LayerNameToIndex(EngineString()));
    }
    {
        StoredTagData stored;
        // Naming all 24 user layers, 8 to 31, leaves no unnamed one to find, so the empty name
        // gives -1 even though layer 3 is still unnamed.
        for (int layer = kFirstUserLayer; layer < kLayerCount; ++layer)
            stored.layers[layer] = ("Layer" + std::to_string(layer)).c_str();
        Read(stored);
        EXPECT_EQ(-1, LayerNameToIndex(EngineString()));
        EXPECT_EQ(31, LayerNameToIndex(EngineString("Layer31")));
    }
}

TEST_F(TagManagerTest, SortingLayerConversions)
{
    // The free conversion functions take their list from the manager in this slot.
    SetManagerInContext(kTagManagerSlot, m_Manager);
    StoredTagData stored;
    // A sorting layer's value is its index minus the index of Default. With Default at index 1,
    // "Back" at index 0 has value -1 and "Front" at index 2 has value 1.
    stored.sortingLayers = {Layer("Back", 5, 77), Layer("Default", 0, 0), Layer("Front", 3, 99)};
    Read(stored);
    EXPECT_EQ(1, m_Manager->GetDefaultLayerIndex());
    EXPECT_EQ(-1, SortingLayerValueFromName(EngineString("Back")));
    EXPECT_EQ(0, SortingLayerValueFromName(EngineString("Default")));
    EXPECT_EQ(1, SortingLayerValueFromName(EngineString("Front")));
    EXPECT_EQ(0, SortingLayerValueFromName(EngineString()));
    // A name that differs in case is unknown, and unknown names get 0, the same value as Default.
    // The caller cannot tell the two apart from the result.
    EXPECT_EQ(0, SortingLayerValueFromName(EngineString("front")));
    EXPECT_EQ(77u, SortingLayerUniqueIDFromValue(-1));
    // Value -2 means index -1, before the start of the list, and value 2 below means index 3, past
    // its end. Both give ID 0.
    EXPECT_EQ(0u, SortingLayerUniqueIDFromValue(-2));
    EXPECT_EQ(5u, SortingLayerUserIDFromValue(-1));
    EXPECT_EQ(0u, SortingLayerUserIDFromValue(2));
    EXPECT_EQ(1, SortingLayerValueFromUniqueID(99));
    // An unknown unique ID falls back to value 0, just as an unknown name does.
    EXPECT_EQ(0, SortingLayerValueFromUniqueID(1234));
    EXPECT_EQ(0, SortingLayerValueFromUniqueID(0));
    EXPECT_EQ(99u, SortingLayerUniqueIDFromUserID(3));
    EXPECT_EQ(0u, SortingLayerUniqueIDFromUserID(0));
    EXPECT_EQ(0u, SortingLayerUniqueIDFromUserID(42));
    EXPECT_STREQ("Front", SortingLayerNameFromValue(1).CStr());
    EXPECT_STREQ("", SortingLayerNameFromValue(2).CStr());
}

TEST_F(TagManagerTest, SortingLayersWithoutDefaultGetOneInFront)
{
    StoredTagData stored;
    // User ID 4 is not 0, so this list holds no default layer. One is inserted at index 0 and "A"
    // moves to index 1.
    stored.sortingLayers = {Layer("A", 4, 40)};
    Read(stored);
    const std::vector<SortingLayerEntry>& layers = m_Manager->GetSortingLayers();
    ASSERT_EQ(2u, layers.size());
    EXPECT_STREQ("Default", layers[0].name.CStr());
    EXPECT_EQ(0u, layers[0].userID);
    EXPECT_EQ(0u, layers[0].uniqueID);
    EXPECT_STREQ("A", layers[1].name.CStr());
    EXPECT_EQ(0, m_Manager->GetDefaultLayerIndex());
}

TEST_F(TagManagerTest, ConversionsWithoutATagManagerAnswerTheDefaultLayer)
{
    // With the slot empty there is no list to search. IDs and values come out as 0, and the name
    // of value 0 is empty, where an existing manager would answer "Default".
    SetManagerInContext(kTagManagerSlot, nullptr);
    EXPECT_EQ(0u, SortingLayerUniqueIDFromValue(0));
    EXPECT_EQ(0, SortingLayerValueFromName(EngineString("Front")));
    EXPECT_STREQ("", SortingLayerNameFromValue(0).CStr());
}

TEST_F(TagManagerTest, WritingEndsTheTagListWithOneEmptyName)
{
    struct Case
    {
        const char* name;
        std::vector<EngineString> read;
        std::vector<std::string> written;
    };
    // A trailing empty name is added when it is missing and not doubled when it is there, so
    // repeated reading and writing does not make the list grow.
    const Case cases[] = {
        {"ends empty already", Names({"Enemy", ""}), {"Enemy", ""}},
        {"one tag", Names({"Enemy"}), {"Enemy", ""}},
        {"no tags", {}, {""}},
    };
    for (const Case& c : cases)
    {
        StoredTagData stored;
        stored.tags = c.read;
        Read(stored);
        EXPECT_EQ(c.written, WrittenTags()) << c.name;
    }
}

TEST_F(TagManagerTest, WriteAndReadRoundTripLayersAndSortingLayers)
{
    StoredTagData stored;
    // The tags already end in an empty name, the built-in layers carry their real names and
    // Default is in the sorting list. Nothing is left for the manager to add or replace, which the
    // byte comparison at the end requires.
    stored.tags = Names({"Enemy", ""});
    stored.layers[0] = "Default";
    stored.layers[1] = "TransparentFX";
    stored.layers[2] = "Ignore Raycast";
    stored.layers[4] = "Water";
    stored.layers[5] = "UI";
    stored.layers[8] = "Ground";
    stored.layers[31] = "Last";
    stored.sortingLayers = {Layer("Back", 5, 77), Layer("Default", 0, 0)};
    Read(stored);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *m_Manager, 0);
    StoredTagData written;
    ReadValue<false>(written, bytes);
    EXPECT_STREQ("Ground", written.layers[8].CStr());
    EXPECT_STREQ("Last", written.layers[31].CStr());
    EXPECT_STREQ("Water", written.layers[4].CStr());
    ASSERT_EQ(2u, written.sortingLayers.size());
    EXPECT_EQ(77u, written.sortingLayers[0].uniqueID);
    // Reading then writing keeps every byte.
    const ByteArray original = WriteValue(stored);
    EXPECT_EQ(std::vector<std::uint8_t>(original.begin(), original.end()),
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST_F(TagManagerTest, ByteSwappedStreamReadsTheSameValues)
{
    StoredTagData stored;
    stored.tags = Names({"Enemy", ""});
    stored.layers[9] = "Water2";
    stored.sortingLayers = {Layer("Default", 0, 0), Layer("Front", 3, 99)};
    ByteArray bytes = WriteValue(stored);
    // The type tree gives the width of each value, so numbers and string lengths are reversed
    // while the characters stay in place.
    ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, BuildTypeTree(stored)));
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    m_Manager->VirtualRedirectTransfer(transfer);
    // Ending exactly at the size shows that no length was misread and no byte left over.
    EXPECT_EQ(bytes.size(), transfer.GetCachedReader().End());
    EXPECT_EQ(20000, TagNameToNumber(EngineString("Enemy")));
    EXPECT_EQ(9, LayerNameToIndex(EngineString("Water2")));
    ASSERT_EQ(2u, m_Manager->GetSortingLayers().size());
    // Read without swapping, 99 (0x63) would come out as 0x63000000, or 1660944384.
    EXPECT_EQ(99u, m_Manager->GetSortingLayers()[1].uniqueID);
}

TEST_F(TagManagerTest, ConvertingReaderRegistersOnlyStoredFields)
{
    // Set before the read, to show what happens to existing sorting layers when the data has none.
    m_Manager->SetSortingLayers({Layer("Kept", 2, 20)});
    StoredTagData stored;
    stored.withTags = false;
    stored.withSortingLayers = false;
    stored.omittedLayers = {9};
    stored.layers[8] = "Ground";
    stored.layers[10] = "Sky";
    SafeRead(stored);
    // The native read differs here: a list containing an empty name makes it findable, as 20002 in
    // the earlier case.
    EXPECT_EQ(-1, TagNameToNumber(EngineString()));   // no project tags at all
    EXPECT_STREQ("", TagNumberToName(20000).CStr());
    EXPECT_EQ(8, LayerNameToIndex(EngineString("Ground")));
    EXPECT_EQ(10, LayerNameToIndex(EngineString("Sky")));
    // Layer 9 was not stored, so the first unnamed layer registered is 11.
    EXPECT_EQ(11, LayerNameToIndex(EngineString()));
    // An absent list leaves the sorting layers as they were (Default put in front).
    const std::vector<SortingLayerEntry>& layers = m_Manager->GetSortingLayers();
    ASSERT_EQ(2u, layers.size());
    EXPECT_STREQ("Default", layers[0].name.CStr());
    EXPECT_STREQ("Kept", layers[1].name.CStr());
}

TEST_F(TagManagerTest, TypeTreeDescribesTheStoredFields)
{
    TypeTree tree;
    GenerateTypeTree(*m_Manager, tree, 0);
    EXPECT_STREQ("TagManager", tree.m_Type.c_str());
    // One tag list, 32 layers and one sorting layer list.
    ASSERT_EQ(34u, tree.m_Children.size());
    auto child = tree.m_Children.begin();
    EXPECT_STREQ("tags", child->m_Name.c_str());
    EXPECT_STREQ("vector", child->m_Type.c_str());
    EXPECT_NE(0u, child->m_MetaFlag & 0x800u);
    ++child;
    EXPECT_STREQ("Builtin Layer 0", child->m_Name.c_str());
    EXPECT_NE(0u, child->m_MetaFlag & 0x10u);
    // From layer 0, eight steps lead to layer 8, and 24 more lead past layer 31 to the last child.
    std::advance(child, 8);
    EXPECT_STREQ("User Layer 8", child->m_Name.c_str());
    EXPECT_EQ(0u, child->m_MetaFlag & 0x10u);
    std::advance(child, 24);
    EXPECT_STREQ("m_SortingLayers", child->m_Name.c_str());
    // The path passes through the Array node to data, which describes one element of the vector.
    const TypeTree* entry = FindTypeTreeChildByPath(tree, "m_SortingLayers.Array.data");
    ASSERT_NE(nullptr, entry);
    EXPECT_STREQ("SortingLayerEntry", entry->m_Type.c_str());
    const TypeTree* uniqueID = FindTypeTreeChildByPath(tree, "m_SortingLayers.Array.data.uniqueID");
    ASSERT_NE(nullptr, uniqueID);
    EXPECT_STREQ("unsigned int", uniqueID->m_Type.c_str());
    EXPECT_EQ(4, uniqueID->m_ByteSize);
    EXPECT_TRUE(m_Manager->QueryClassTrait());
}

TEST_F(TagManagerTest, StartUpDataProvidesTheTagManager)
{
    DeleteObject(m_Manager); // the start-up data's must be the only one
    m_Manager = nullptr;
    TestSerializedFile file;
    StoredTagData stored;
    stored.tags = Names({"Enemy"});
    stored.layers[8] = "Ground";
    stored.sortingLayers = {Layer("Back", 5, 77), Layer("Default", 0, 0)};
    TestFileObject entry;
    entry.localID = 3;
    entry.classID = ClassID::TagManager;
    entry.data = WriteValue(stored);
    file.objects.push_back(std::move(entry));
    WriteFile("mainData", file);
    // Capturing begins before the load because the message about creating from code is printed
    // during it.
    testing::internal::CaptureStdout();
    EXPECT_STREQ("", PlayerLoadGlobalManagers("mainData").CStr());
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, console.find("creating from code 78"));
    TagManager* loaded = GetTagManager();
    ASSERT_NE(nullptr, loaded);
    EXPECT_NE(m_Manager, loaded);
    EXPECT_GT(loaded->GetInstanceID(), 0);
    EXPECT_EQ(20000, TagNameToNumber(EngineString("Enemy")));
    EXPECT_EQ(8, LayerNameToIndex(EngineString("Ground")));
    // "Back" stands one place before Default, so its value is 0 - 1 = -1.
    EXPECT_EQ(-1, SortingLayerValueFromName(EngineString("Back")));
}

TEST_F(TagManagerTest, TagManagerMadeFromCodeStandsForTheBuiltins)
{
    DeleteObject(m_Manager);
    m_Manager = nullptr;
    // The file exists but holds no objects, so the load has to make the manager itself, which the
    // message with class ID 78 confirms.
    WriteStubFile("mainData", {});
    testing::internal::CaptureStdout();
    EXPECT_STREQ("", PlayerLoadGlobalManagers("mainData").CStr());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("creating from code 78\n"));
    TagManager* made = GetTagManager();
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(6, TagNameToNumber(EngineString("Player")));
    EXPECT_EQ(4, LayerNameToIndex(EngineString("Water")));
    EXPECT_EQ(1u, made->GetSortingLayers().size());
    EXPECT_STREQ("Default", SortingLayerNameFromValue(0).CStr());
}

TEST_F(TagManagerTest, TruncatedDataNeverLeavesTheManagerWithoutDefault)
{
    StoredTagData stored;
    stored.tags = Names({"Enemy", "Pickup"});
    stored.layers[8] = "Ground";
    stored.sortingLayers = {Layer("Back", 5, 77), Layer("Default", 0, 0)};
    const ByteArray whole = WriteValue(stored);
    // Lengths 0, 3, 6 and so on stay below the full size, so each read runs out of data at a
    // different place. The manager is reused, so it also has to recover from the read before.
    for (std::size_t length = 0; length < whole.size(); length += 3)
    {
        ByteArray cut;
        cut.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        ManagerLogCapture capture;
        ReadObjectFromMemory(*m_Manager, cut, 0);
        bool hasDefault = false;
        for (const SortingLayerEntry& entry : m_Manager->GetSortingLayers())
            hasDefault = hasDefault || entry.userID == 0;
        EXPECT_TRUE(hasDefault) << length;
        EXPECT_EQ(6, TagNameToNumber(EngineString("Player"))) << length;
    }
}
