/*
 * Checks how the manager maps a file path and local ID to an instance ID, loads objects on demand,
 * and closes or forgets files. Most tests write small files through the fixture, ask for an
 * instance ID, which creates a mapping without opening the file, and then load by that ID.
 * Mappings and open files have separate lifetimes, and many checks look at one after the other has
 * changed. The two Remapper tests use the mapping table alone, and the lifetime test creates and
 * destroys the manager itself.
 */
#include "Runtime/Serialization/Tests/PersistentManagerFixture.h"

#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

TEST_F(PersistentManagerTest, PathTableAndInstanceIDNumbering)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    EXPECT_EQ(-1, manager.PathNameToIndex("level0", false));
    const std::int32_t index = manager.PathNameToIndex("level0", true);
    EXPECT_EQ(index, manager.PathNameToIndex("level0", true));
    EXPECT_EQ(-1, manager.PathNameToIndex("Level0", false)); // exact comparison
    EXPECT_EQ("level0", manager.IndexToPathName(index));
    // File objects get even IDs from 2 upwards in the order they are first asked for. Asking again
    // answers the same ID and uses up no number.
    EXPECT_EQ(2, manager.InstanceIDFromPathAndLocalID("level0", 1));
    EXPECT_EQ(4, manager.InstanceIDFromPathAndLocalID("level0", 2));
    EXPECT_EQ(2, manager.InstanceIDFromPathAndLocalID("level0", 1));
    // Moves the numbering up to 10000, so the next new mapping gets 10002. The counter is shared
    // by all files: level0's third object gets 10004 although its first two have 2 and 4.
    manager.PrepareInstanceIDs();
    EXPECT_EQ(10002, manager.InstanceIDFromPathAndLocalID("other", 1));
    EXPECT_EQ(10004, manager.InstanceIDFromPathAndLocalID("level0", 3));
    SerializedObjectIdentifier identifier;
    ASSERT_TRUE(manager.InstanceIDToSerializedObjectIdentifier(10004, identifier));
    EXPECT_EQ(index, identifier.serializedFileIndex);
    EXPECT_EQ(3, identifier.localIdentifierInFile);
    // 10006 would be the next number but has not been handed out. Looking up an ID does not create
    // a mapping.
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(10006, identifier));
}

TEST_F(PersistentManagerTest, ReferencesLoadLazilyAcrossFiles)
{
    // The link 1002 means object 2 in file 1, the first external listed.
    WriteFile("level0", {{{1, 11, 1002}}}, {"folder/shared.assets"});
    WriteFile("folder/shared.assets", {{{2, 22, 0}}}, {});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const std::int32_t levelID = manager.InstanceIDFromPathAndLocalID("level0", 1);
    LinkedObject* level = Load(levelID);
    ASSERT_NE(nullptr, level);
    EXPECT_EQ(11, level->value);
    EXPECT_EQ(1, level->lastAwakeMode);
    EXPECT_TRUE(level->IsPersistent());
    EXPECT_EQ(0, level->broken.GetInstanceID()); // file ID 3 is not declared
    const std::int32_t sharedID = level->link.GetInstanceID();
    // Loading the level already mapped the link's target, so asking by path finds that same ID.
    // Neither step opens the shared file.
    EXPECT_EQ(sharedID, manager.InstanceIDFromPathAndLocalID("folder/shared.assets", 2));
    EXPECT_FALSE(manager.IsFileOpen("folder/shared.assets")); // referenced, not loaded
    LinkedObject* shared = Load(sharedID);
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(22, shared->value);
    EXPECT_EQ(kLinkedClass, manager.GetSerializedClassID("level0", 1));
    // -1 stands for a local ID that the file does not contain.
    EXPECT_EQ(-1, manager.GetSerializedClassID("level0", 5));
}

TEST_F(PersistentManagerTest, DestroyedObjectsStayUnreadableUntilTheFileIsReopened)
{
    WriteFile("level0", {{{1, 11, 0}}}, {});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const std::int32_t firstID = manager.InstanceIDFromPathAndLocalID("level0", 1);
    LinkedObject* first = Load(firstID);
    ASSERT_NE(nullptr, first);
    // Mode 1 does two things: it drops the ID mapping and marks the stored object as destroyed in
    // the open file. The object in memory stays alive and only loses its persistent state.
    manager.MakeObjectUnpersistent(firstID, 1);
    EXPECT_FALSE(first->IsPersistent());
    const std::int32_t secondID = manager.InstanceIDFromPathAndLocalID("level0", 1);
    // The old mapping is gone, so the same path and local ID get a new ID. Loading by it still
    // fails, because the mark belongs to the stored object and not to the ID.
    EXPECT_NE(firstID, secondID);
    EXPECT_EQ(nullptr, Load(secondID));
    {
        SerializationLogCapture capture;
        // Closing the file discards the mark with it. The mapping of secondID outlives the
        // closing, so the next load reopens the file and reads the object afresh.
        manager.UnloadUnusedSerializedFiles();
    }
    EXPECT_FALSE(manager.IsFileOpen("level0"));
    LinkedObject* again = Load(secondID);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(11, again->value);
}

TEST_F(PersistentManagerTest, PathsOutsideTheDataFolderNotRegularFilesOrDamagedHeadersAreRefusedWithOneReportEach)
{
    WriteFile("level0", {{{1, 11, 0}}}, {});
    // The copy sits beside Data, not in it. The parent path, the absolute path and the symbolic
    // link all lead to this one valid file, so only its place can be the reason for refusing it.
    std::filesystem::copy_file(m_Root / "Data" / "level0", m_Root / "outside.assets");
    std::filesystem::create_symlink(m_Root / "outside.assets", m_Root / "Data" / "link.assets");
    // Kept in a variable because the case table holds only a pointer to its characters.
    const std::string absolute = (m_Root / "outside.assets").string();
    // A level cut short in a copy or download, and a file left empty: their headers are refused.
    std::filesystem::copy_file(m_Root / "Data" / "level0", m_Root / "Data" / "cut.assets");
    // One byte off the end is enough for a refusal, so the check takes in the length of the whole
    // file and not just the leading bytes.
    std::filesystem::resize_file(m_Root / "Data" / "cut.assets", std::filesystem::file_size(m_Root / "Data" / "level0") - 1);
    std::ofstream(m_Root / "Data" / "empty.assets").close();
    struct Case
    {
        const char* name;
        const char* pathName;
        const char* message; // null: absent without a message
    };
    const Case cases[] = {
        {"parent folder", "../outside.assets", "leaves the data folder"},
        {"absolute path", absolute.c_str(), "leaves the data folder"},
        {"symbolic link out", "link.assets", "leaves the data folder"},
        {"directory", "folder", "is not a regular file"},
        {"cut short", "cut.assets", "its header could not be read"},
        {"empty", "empty.assets", "its header could not be read"},
        {"missing", "missing.assets", nullptr},
    };
    PersistentObjectManager& manager = GetPersistentObjectManager();
    for (const Case& c : cases)
    {
        // A new capture for each case makes the count apply to that path alone. A missing file has
        // to stay silent, so there the capture must be empty.
        SerializationLogCapture capture;
        // Asked for again and again, as a script's reference is every frame: one report.
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(nullptr, Load(manager.InstanceIDFromPathAndLocalID(c.pathName, 1))) << c.name;
        if (c.message != nullptr)
            EXPECT_EQ(1, capture.CountContaining(c.message)) << c.name;
        else
            EXPECT_TRUE(capture.Texts().empty()) << c.name;
    }
    // The refusals leave the manager working: a good file in the folder still loads.
    EXPECT_NE(nullptr, Load(manager.InstanceIDFromPathAndLocalID("level0", 1)));
}

TEST_F(PersistentManagerTest, StreamsFromMemoryStayOpenWhenUnusedFilesAreUnloaded)
{
    TestSerializedFile description;
    description.objects.push_back({.localID = 1, .classID = kLinkedClass});
    LinkedObject source(kMemBaseObject, kCreateObjectDefault);
    source.value = 5;
    // The object has no references to encode, so it is written without the file-local option and
    // no resolver is needed.
    WriteObjectToMemory(description.objects[0].data, source, 0);
    const ByteArray bytes = WriteSerializedFile(description);
    BlockList blocks = SplitIntoBlocks(bytes, kSerializedMemoryBlockSize);
    PersistentObjectManager& manager = GetPersistentObjectManager();
    // The stream is registered under a made-up path and read from the block list, starting at 0
    // and running for the full length.
    ASSERT_TRUE(manager.LoadStreamFromMemory("archive:/cab/file", blocks.blocks, 0, bytes.size()));
    EXPECT_TRUE(manager.IsStreamLoaded("archive:/cab/file"));
    // A stream in memory has no file on disk to reopen, so unloading unused files has to leave it
    // open even though nothing has been read from it yet. Only UnloadStream below ends it.
    manager.UnloadUnusedSerializedFiles();
    EXPECT_TRUE(manager.IsFileOpen("archive:/cab/file"));
    LinkedObject* object = Load(manager.InstanceIDFromPathAndLocalID("archive:/cab/file", 1));
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(5, object->value);
    manager.UnloadStream("archive:/cab/file");
    EXPECT_FALSE(manager.IsStreamLoaded("archive:/cab/file"));
    EXPECT_FALSE(manager.IsFileOpen("archive:/cab/file"));
}

TEST_F(PersistentManagerTest, StreamsFromPathsAtAnOffsetAndRereading)
{
    WriteFile("level0", {{{1, 11, 0}}}, {});
    // The same file embedded after 100 bytes of another file.
    const std::filesystem::path plain = m_Root / "Data" / "level0";
    const std::filesystem::path packed = m_Root / "packed.bin";
    {
        std::ifstream in(plain, std::ios::binary);
        std::ofstream out(packed, std::ios::binary);
        out << std::string(100, 'x') << in.rdbuf();
    }
    PersistentObjectManager& manager = GetPersistentObjectManager();
    // A load that fails because the file does not exist leaves the name free, so the next call can
    // use it.
    EXPECT_FALSE(manager.LoadStreamWithOffset("embedded", (m_Root / "none.bin").string(), 0, 100));
    ASSERT_TRUE(manager.LoadStreamWithOffset("embedded", packed.string(), 0, 100));
    EXPECT_FALSE(manager.LoadStreamWithOffset("embedded", packed.string(), 0, 100)); // slot taken
    EXPECT_TRUE(manager.IsStreamLoaded("embedded"));
    LinkedObject* object = Load(manager.InstanceIDFromPathAndLocalID("embedded", 1));
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(11, object->value);
    manager.UnloadUnusedSerializedFiles();
    EXPECT_TRUE(manager.IsFileOpen("embedded")); // streams stay open

    // The changed value exists only in memory. Getting 11 back shows that rereading fills the same
    // object from the stored data.
    object->value = 99;
    EXPECT_TRUE(manager.RereadObjectFromFile(*object));
    EXPECT_EQ(11, object->value);
    // This object was not loaded from a file and has no mapping, so there is nothing to reread and
    // the call reports it.
    LinkedObject loose(kMemBaseObject, kCreateObjectDefault);
    SerializationLogCapture capture;
    EXPECT_FALSE(manager.RereadObjectFromFile(loose));
    EXPECT_TRUE(capture.Contains("Trying to reload asset from disk that is not stored on disk"));

    ASSERT_TRUE(manager.LoadExternalStream("external", plain.string()));
    // Loading an external stream twice succeeds with a message, unlike LoadStreamWithOffset above,
    // which refuses a name in use. The capture opened for the loose object is still active and
    // catches the message.
    EXPECT_TRUE(manager.LoadExternalStream("external", plain.string()));
    EXPECT_EQ(1, capture.CountContaining("Tryng to load a stream which is already loaded."));
    EXPECT_FALSE(manager.LoadExternalStream("missing", (m_Root / "none.bin").string()));
}

TEST_F(PersistentManagerTest, RemapsBuiltinResourcesAndForgettingAFile)
{
    WriteFile("folder/resources", {{{1, 7, 0}, {2, 8, 0}}}, {});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    manager.SetPathRemap("library/morvo default resources", "folder/resources");
    // The two spellings differ only in case and count as the same key, whereas the path table
    // compares exactly.
    manager.SetPathRemap("Library/Morvo Default Resources", "elsewhere"); // the first remap stays
    EXPECT_EQ("folder/resources", manager.RemapPath("library/morvo default resources"));
    const std::int32_t id = manager.InstanceIDFromPathAndLocalID("library/morvo default resources", 1);
    EXPECT_TRUE(manager.IsInstanceIDAvailable(id));
    LinkedObject* object = Load(id);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(7, object->value);
    // Transfer in LinkedObject stores no hide flags, so the 15 is set by loading under this path.
    EXPECT_EQ(15, object->GetHideFlags());

    // This ID is mapped but its object is not loaded. It has to be absent from the list of loaded
    // IDs, yet lose its mapping together with the other one.
    const std::int32_t unloadedID = manager.InstanceIDFromPathAndLocalID("library/morvo default resources", 2);
    std::set<std::int32_t> loaded;
    manager.GetLoadedInstanceIDsOfFile("library/morvo default resources", loaded);
    EXPECT_EQ(std::set<std::int32_t>{id}, loaded);
    // A path that was not seen before answers false, so the result tells whether there was
    // anything to forget.
    EXPECT_FALSE(manager.RemoveFileFromRemapper("never seen"));
    EXPECT_TRUE(manager.RemoveFileFromRemapper("library/morvo default resources"));
    SerializedObjectIdentifier identifier;
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(id, identifier));
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(unloadedID, identifier));
    EXPECT_EQ(object, FindObjectByInstanceID(id)); // live objects are not touched
}

TEST(PersistentManagerLifetime, FillsTheTypeConversionsAndEmptiesThemAgain)
{
    // The registries outlive a manager, so they are emptied first. Otherwise the counts below
    // could include entries from elsewhere.
    ClearTypeConversionRegistries();
    CreatePersistentObjectManager();
    EXPECT_NE(nullptr, FindTypeConverter("int", "float"));
    EXPECT_TRUE(AreTypesEquivalent("PPtr<FileTexture>", "PPtr<Texture2D>"));
    // This manager filled the registries itself, so it also empties them.
    DestroyPersistentObjectManager();
    EXPECT_EQ(0, TypeConverterCount());
    EXPECT_EQ(0, TypeEquivalenceCount());

    // Registries filled by the host before the manager existed stay when it goes.
    RegisterDefaultTypeConversions();
    const int converters = TypeConverterCount();
    CreatePersistentObjectManager();
    DestroyPersistentObjectManager();
    EXPECT_EQ(converters, TypeConverterCount());
}

TEST_F(PersistentManagerTest, FileObjectIDsBeforeAndAfterTheGlobalManagers)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    // Runtime objects count downwards from a negative number and file objects upwards from 2, so
    // the two kinds do not meet.
    EXPECT_EQ(-10, GetRuntimeInstanceIDCounter());
    // More than 5000 IDs handed out while the global managers were read: the counter stays.
    for (int i = 1; i <= 5001; ++i)
        ASSERT_EQ(2 * i, manager.InstanceIDFromPathAndLocalID("mainData", i));
    manager.PrepareInstanceIDs();
    // The runtime counter does move, from -10 to -10000. The file counter is already higher and
    // goes on from 10002 to 10004.
    EXPECT_EQ(-10000, GetRuntimeInstanceIDCounter());
    EXPECT_EQ(10004, manager.InstanceIDFromPathAndLocalID("level0", 1));
    EXPECT_EQ(10006, manager.InstanceIDFromPathAndLocalID("level0", 2));
    manager.PrepareInstanceIDs(); // once is what the player does; again changes nothing
    EXPECT_EQ(10008, manager.InstanceIDFromPathAndLocalID("level0", 3));
}

TEST_F(PersistentManagerTest, DereferencingAReferenceLoadsItsFileAndAwakesTheObject)
{
    WriteFile("level0", {{{1, 11, 1002}}}, {"folder/shared.assets"});
    WriteFile("folder/shared.assets", {{{2, 22, 0}}}, {});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    LinkedObject* level = Load(manager.InstanceIDFromPathAndLocalID("level0", 1));
    ASSERT_NE(nullptr, level);
    EXPECT_FALSE(manager.IsFileOpen("folder/shared.assets"));
    // Converting the reference to a pointer is what starts the load. The object did not come
    // through Load, so it has to be given to Track or it would outlive the test.
    Object* shared = level->link; // the dereference loads the file
    ASSERT_NE(nullptr, shared);
    Track(shared->GetInstanceID());
    EXPECT_TRUE(manager.IsFileOpen("folder/shared.assets"));
    EXPECT_EQ(22, static_cast<LinkedObject*>(shared)->value);
    EXPECT_EQ(kAwakeLoadedOnDemand, static_cast<LinkedObject*>(shared)->lastAwakeMode);
    EXPECT_EQ(shared, FindObjectByInstanceID(level->link.GetInstanceID()));
    EXPECT_EQ(shared, static_cast<Object*>(level->link)); // no second read
    // One awake for the level and one for the shared object. A third would mean that the second
    // dereference had read the object again.
    ASSERT_EQ(2u, gLinkedAwakeLog.size());
}

TEST_F(PersistentManagerTest, UnpersistentObjectsAndReloading)
{
    WriteFile("level0", {{{1, 11, 0}, {2, 12, 0}}}, {});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    // Mode 0 (a scene being unloaded): the mapping goes, the stored object stays readable.
    const std::int32_t firstID = manager.InstanceIDFromPathAndLocalID("level0", 1);
    LinkedObject* first = Load(firstID);
    ASSERT_NE(nullptr, first);
    manager.MakeObjectUnpersistent(firstID, 0);
    EXPECT_FALSE(first->IsPersistent());
    SerializedObjectIdentifier identifier;
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(firstID, identifier));
    // The file carries no mark, so the same stored object loads a second time under a new ID. Both
    // objects are now alive, and only the copy is tied to the file.
    LinkedObject* copy = Load(manager.InstanceIDFromPathAndLocalID("level0", 1));
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(first, copy);
    EXPECT_EQ(11, copy->value);
    // A live object whose bit is already clear is left alone (its new mapping stays).
    manager.MakeObjectUnpersistent(firstID, 1);
    EXPECT_TRUE(copy->IsPersistent());

    // Mode 1 (destroyed) on an object never loaded: its file marks it so it is not read again.
    const std::int32_t secondID = manager.InstanceIDFromPathAndLocalID("level0", 2);
    manager.MakeObjectUnpersistent(secondID, 1);
    EXPECT_EQ(-1, manager.GetSerializedClassID("level0", 2));
    // Asking again creates a new ID for the destroyed object. An ID can therefore exist while its
    // object is unavailable and cannot be loaded.
    EXPECT_EQ(nullptr, Load(manager.InstanceIDFromPathAndLocalID("level0", 2)));
    EXPECT_FALSE(manager.IsInstanceIDAvailable(manager.InstanceIDFromPathAndLocalID("level0", 2)));
}

// A file's mappings are listed in local-ID order whatever order they were made in, negative local
// IDs included, and removing one file leaves every other file's mappings in both directions.
TEST(Remapper, MappingsOfOneFileListAndLeaveInLocalIDOrder)
{
    Remapper remapper;
    // Covers both ends of the 32-bit range. The smallest value is written as a subtraction because
    // 2147483648 does not fit an int before the minus sign is applied.
    const std::int32_t localIDs[] = {7, -3, 1, 2147483647, -2147483647 - 1, 4};
    std::vector<std::int32_t> expected; // by local ID
    for (std::int32_t local : localIDs)
    {
        remapper.GetOrCreateInstanceID({1, local}); // file 1 interleaved with files 0 and 2
        remapper.GetOrCreateInstanceID({0, local});
        remapper.GetOrCreateInstanceID({2, local});
    }
    // The same six IDs in ascending order. They are mapped already, so these calls only look up
    // their instance IDs.
    for (std::int32_t local : {-2147483647 - 1, -3, 1, 4, 7, 2147483647})
        expected.push_back(remapper.GetOrCreateInstanceID({1, local}));

    std::vector<std::int32_t> listed;
    remapper.GetIDsOfFile(1, listed);
    EXPECT_EQ(expected, listed);

    std::vector<std::int32_t> removed;
    remapper.RemoveFile(1, removed);
    // RemoveFile reports what it removed in the same order as the listing.
    EXPECT_EQ(expected, removed);
    SerializedObjectIdentifier identifier;
    for (std::int32_t id : expected)
        EXPECT_FALSE(remapper.InstanceIDToIdentifier(id, identifier));
    listed.clear();
    remapper.GetIDsOfFile(1, listed);
    EXPECT_TRUE(listed.empty());

    for (std::int32_t file : {0, 2})
    {
        listed.clear();
        remapper.GetIDsOfFile(file, listed);
        // The size is asserted before listed[1] is used. In ascending order the second local ID is
        // -3, after the smallest 32-bit value.
        ASSERT_EQ(6u, listed.size());
        ASSERT_TRUE(remapper.InstanceIDToIdentifier(listed[1], identifier));
        EXPECT_EQ(file, identifier.serializedFileIndex);
        EXPECT_EQ(-3, identifier.localIdentifierInFile);
    }
    // A removed identifier gets a new ID; an ID removed alone leaves its identifier unmapped.
    const std::int32_t again = remapper.GetOrCreateInstanceID({1, 7});
    // Numbers are not reused: the identifier that was removed gets an ID above those handed out
    // before.
    EXPECT_GT(again, expected.back());
    const std::int32_t other = remapper.GetOrCreateInstanceID({0, 7});
    remapper.RemoveInstanceID(other);
    EXPECT_FALSE(remapper.InstanceIDToIdentifier(other, identifier));
    EXPECT_NE(other, remapper.GetOrCreateInstanceID({0, 7}));
}

// Whatever order and spacing a file's local IDs come in (counted from 1, far apart, descending,
// a far one mapped before the nearby ones), each maps to one ID in both directions, asking again
// answers the same ID, and removing every other mapping leaves the rest mapped and listed.
TEST(Remapper, MappingsHoldForEveryLayoutOfLocalIDs)
{
    // Local IDs in an even progression. The widest layout ends at 1 + 299 * 1048576 = 313524225,
    // within 32 bits, and the descending one runs from 40000 down to 2, so no negative IDs occur
    // here.
    auto counted = [](std::int32_t first, std::int32_t count, std::int32_t step) {
        std::vector<std::int32_t> locals;
        for (std::int32_t i = 0; i < count; ++i)
            locals.push_back(first + i * step);
        return locals;
    };
    // 100000 and 1 << 30 are mapped before 1 to 70000. None of them repeats, so the layout has
    // 70002 local IDs.
    std::vector<std::int32_t> farFirst = {100000, 1 << 30};
    for (std::int32_t local : counted(1, 70000, 1))
        farFirst.push_back(local);
    const std::vector<std::vector<std::int32_t>> layouts = {
        counted(1, 5000, 1), counted(1, 300, 1 << 20), counted(40000, 20000, -2), farFirst};

    for (const std::vector<std::int32_t>& locals : layouts)
    {
        Remapper remapper;
        remapper.m_HighestInstanceID = 10000;
        // Sorted by local ID, so walking it gives the order in which the remapper has to list a
        // file, whatever order the mappings were made in.
        std::map<std::int32_t, std::int32_t> ids; // local ID -> instance ID
        for (std::int32_t local : locals)
        {
            // File 0 takes every second number, so the instance IDs of file 3 have gaps between
            // them.
            remapper.GetOrCreateInstanceID({0, local}); // another file's mappings in between
            ids[local] = remapper.GetOrCreateInstanceID({3, local});
        }
        std::set<std::int32_t> distinct;
        for (const auto& entry : ids)
            distinct.insert(entry.second);
        // Equal sizes mean that no two local IDs share an instance ID.
        ASSERT_EQ(ids.size(), distinct.size());
        SerializedObjectIdentifier identifier;
        for (const auto& [local, id] : ids)
        {
            ASSERT_EQ(id, remapper.GetOrCreateInstanceID({3, local})) << local;
            ASSERT_TRUE(remapper.InstanceIDToIdentifier(id, identifier));
            ASSERT_EQ(3, identifier.serializedFileIndex);
            ASSERT_EQ(local, identifier.localIdentifierInFile);
        }
        std::vector<std::int32_t> kept;
        bool remove = true;
        // Removes the first, third, fifth and so on by local ID: 5000 mappings leave 2500. The
        // kept IDs are collected in local-ID order, ready to compare with the listing.
        for (const auto& [local, id] : ids)
        {
            if (remove)
                remapper.RemoveInstanceID(id);
            else
                kept.push_back(id);
            remove = !remove;
        }
        std::vector<std::int32_t> listed;
        remapper.GetIDsOfFile(3, listed);
        EXPECT_EQ(kept, listed);
        // A kept ID must still resolve and a removed one must not. In the descending and far-first
        // layouts, kept is not ordered by instance ID, so it is searched from the start.
        for (const auto& [local, id] : ids)
            ASSERT_EQ(std::find(kept.begin(), kept.end(), id) != kept.end(),
                      remapper.InstanceIDToIdentifier(id, identifier))
                << local;
        std::vector<std::int32_t> removed;
        // Only mappings that still exist are reported. Those removed one by one above must not
        // appear a second time.
        remapper.RemoveFile(3, removed);
        EXPECT_EQ(kept, removed);
        listed.clear();
        remapper.GetIDsOfFile(0, listed);
        EXPECT_EQ(ids.size(), listed.size()); // the other file is untouched
    }
}
