/*
 * Checks asset bundles from the stored table of contents up to complete loads: older layouts,
 * lookup by name and type, preload ranges, unloading, refusals and asynchronous requests. Most
 * tests build bytes with WriteBundleFile and WrapBundle, load them from a file, from memory or
 * through a request, and then compare the returned bundle, the captured log and whether the inner
 * file is still mapped. A mapped file name blocks another bundle with the same files, so a test
 * that loads a name again has to unload it first. Objects left over are deleted by the fixture's
 * TearDown.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/Tests/AssetBundleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace
{
std::string Str(const EngineString& text)
{
    return std::string(text.CStr(), text.size());
}

// Only looks the object up, without reading it from its file. InstanceIDToObject does read, so the
// two must not be swapped in checks of what a preload has loaded.
bool Loaded(std::int32_t instanceID)
{
    return FindObjectByInstanceID(instanceID) != nullptr;
}

AssetBundle* NewBundle()
{
    return static_cast<AssetBundle*>(ProduceObject(ClassID::AssetBundle, 0, kMemBaseObject, kCreateObjectDefault));
}

// The older layouts of the table of contents, as older builders stored them.
struct VersionOneBundle
{
    EngineString name;
    // An entry here is a bare reference with no preload range, so the engine's reader has to fill
    // in index 0 and size 0. It is a multimap because names may repeat.
    std::multimap<EngineString, PPtr<Object>, BundleNameLess> container;
    PPtr<Object> mainAsset;
    // The type tree has to carry the engine's type name, not the name of this struct.
    static const char* GetTypeString() { return "AssetBundle"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The bytes follow the order of these calls, and the declared version tells a reader which
        // layout it has before it.
        transfer.DeclareVersion(1);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(container, "m_Container");
        transfer.Transfer(mainAsset, "m_MainAsset");
    }
};

// Compared with version 1, entries carry preload ranges into a table, and script and class hashes
// are stored. There is no runtime compatibility number yet, so a bundle read from this layout
// reports 0.
struct VersionTwoBundle
{
    EngineString name;
    std::vector<PPtr<Object>> preloadTable;
    AssetBundleContainer container;
    AssetInfo mainAsset;
    std::vector<AssetBundleScriptInfo> scripts;
    std::vector<SerializePair<std::int32_t, std::uint32_t>> classes;
    static const char* GetTypeString() { return "AssetBundle"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(preloadTable, "m_PreloadTable");
        transfer.Transfer(container, "m_Container");
        transfer.Transfer(mainAsset, "m_MainAsset");
        transfer.Transfer(scripts, "m_ScriptCompatibility");
        transfer.Transfer(classes, "m_ClassCompatibility");
    }
};

// Packs an entry into one number, ID * 100 + index * 10 + size, to compare whole containers at
// once: object 5 with index 1 and size 2 gives 512. This is unambiguous only while index and size
// stay below 10.
std::vector<std::pair<std::string, int>> Entries(const AssetBundle& bundle)
{
    std::vector<std::pair<std::string, int>> entries;
    for (const auto& [name, info] : bundle.m_Container)
        entries.emplace_back(Str(name), info.asset.GetInstanceID() * 100 + info.preloadIndex * 10 + info.preloadSize);
    return entries;
}

// The instance IDs are arbitrary numbers with no objects behind them. Only the references are
// compared, so nothing may try to resolve them.
TEST_F(AssetBundleTest, TableOfContentsReadsAllThreeVersions)
{
    AssetBundle* fresh = NewBundle();
    EXPECT_EQ(fresh->GetHideFlags(), 4);
    EXPECT_EQ(fresh->m_RuntimeCompatibility, 1u);
    EXPECT_EQ(fresh->m_MainAsset.preloadIndex, 0);
    EXPECT_EQ(fresh->m_MainAsset.preloadSize, 0);
    EXPECT_TRUE(fresh->m_MainAsset.asset.IsNull());

    // Version 3 round-trips through both readers, equal names in stored order.
    AssetBundle* source = NewBundle();
    source->SetName("three");
    // The null reference in the middle has to survive: dropping it would shift the indexes that
    // the preload ranges use.
    source->m_PreloadTable = {PPtr<Object>(7), PPtr<Object>(0), PPtr<Object>(9)};
    source->m_Container.emplace("b", AssetInfo{1, 2, PPtr<Object>(5)});
    // The names go in as b, a, b. A multimap sorts "a" to the front and keeps equal keys in
    // insertion order, so the entries read back as 401, 512, 300.
    source->m_Container.emplace("a", AssetInfo{0, 1, PPtr<Object>(4)});
    source->m_Container.emplace("b", AssetInfo{0, 0, PPtr<Object>(3)});
    source->m_MainAsset = AssetInfo{2, 1, PPtr<Object>(3)};
    source->m_ScriptCompatibility = {{"Mover", "Game", "Assembly-CSharp.dll", 0xabcdef01u}};
    source->m_ClassCompatibility = {{1, 0x1234u}, {49, 0x5678u}};
    source->m_RuntimeCompatibility = 1;
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    // The same bytes are read twice: directly, which works because their layout is the current
    // one, and through the type tree, the way that also copes with older layouts.
    for (bool safe : {false, true})
    {
        AssetBundle* read = NewBundle();
        if (safe)
        {
            EXPECT_FALSE(SafeReadObject(*read, bytes, tree).failed);
        }
        else
            ReadObjectFromMemory(*read, bytes, 0);
        EXPECT_STREQ(read->GetName(), "three");
        EXPECT_EQ(Entries(*read), (std::vector<std::pair<std::string, int>>{{"a", 401}, {"b", 512}, {"b", 300}}));
        EXPECT_EQ(read->m_PreloadTable.size(), 3u);
        EXPECT_EQ(read->m_MainAsset.asset.GetInstanceID(), 3);
        EXPECT_EQ(read->m_MainAsset.preloadIndex, 2);
        ASSERT_EQ(read->m_ScriptCompatibility.size(), 1u);
        EXPECT_EQ(Str(read->m_ScriptCompatibility[0].nameSpace), "Game");
        EXPECT_EQ(read->m_ScriptCompatibility[0].hash, 0xabcdef01u);
        ASSERT_EQ(read->m_ClassCompatibility.size(), 2u);
        EXPECT_EQ(read->m_ClassCompatibility[1].second, 0x5678u);
        EXPECT_EQ(read->m_RuntimeCompatibility, 1u);
    }

    VersionTwoBundle two;
    two.name = "two";
    two.preloadTable = {PPtr<Object>(8)};
    two.container.emplace("x", AssetInfo{0, 1, PPtr<Object>(6)});
    two.classes = {{21, 0x99u}};
    AssetBundle* fromTwo = NewBundle();
    EXPECT_FALSE(SafeReadObject(*fromTwo, WriteValue(two), BuildTypeTree(two)).failed);
    EXPECT_EQ(Entries(*fromTwo), (std::vector<std::pair<std::string, int>>{{"x", 601}}));
    EXPECT_EQ(fromTwo->m_ClassCompatibility.size(), 1u);
    // A new bundle starts at 1, so the 0 shows that the reader resets the number when the stored
    // layout has none. The compatibility check relies on this to refuse such bundles.
    EXPECT_EQ(fromTwo->m_RuntimeCompatibility, 0u);

    VersionOneBundle one;
    one.name = "one";
    one.container.emplace("b", PPtr<Object>(5));
    one.container.emplace("a", PPtr<Object>(4));
    one.container.emplace("b", PPtr<Object>(3));
    one.mainAsset = PPtr<Object>(4);
    AssetBundle* fromOne = NewBundle();
    // The table is filled beforehand to show that reading version 1, which stores no table, clears
    // it instead of leaving old references.
    fromOne->m_PreloadTable = {PPtr<Object>(1)};
    EXPECT_FALSE(SafeReadObject(*fromOne, WriteValue(one), BuildTypeTree(one)).failed);
    EXPECT_STREQ(fromOne->GetName(), "one");
    EXPECT_EQ(Entries(*fromOne), (std::vector<std::pair<std::string, int>>{{"a", 400}, {"b", 500}, {"b", 300}}));
    EXPECT_EQ(fromOne->m_MainAsset.asset.GetInstanceID(), 4);
    EXPECT_TRUE(fromOne->m_PreloadTable.empty());
    EXPECT_EQ(fromOne->m_RuntimeCompatibility, 0u);
}

// Writes a value whose references hold local IDs as a file stores them: (0, local ID).
template <typename T>
ByteArray WriteWithLocalIDs(T& value)
{
    // Maps both ways without change, so a PPtr made with the number 2 is stored as file 0, local
    // ID 2. The numbers in the values below are therefore local IDs, not instance IDs.
    struct LocalIDsAsStored final : FileLocalReferenceResolver
    {
        std::int32_t FileLocalToInstanceID(std::int32_t, std::int32_t pathID) override { return pathID; }
        void InstanceIDToFileLocal(std::int32_t instanceID, std::int32_t& fileID, std::int32_t& pathID) override
        {
            fileID = 0;
            pathID = instanceID;
        }
    } resolver;
    // The resolver is a local object, so the previous one must be back in place before the
    // function returns; otherwise the global pointer would dangle.
    FileLocalReferenceResolver* previous = GetFileLocalReferenceResolver();
    SetFileLocalReferenceResolver(&resolver);
    // The option makes references go through the resolver while writing.
    ByteArray bytes = WriteValue(value, TransferOptions::FileLocalReferences);
    SetFileLocalReferenceResolver(previous);
    return bytes;
}

// Bundle files whose table of contents an older builder stored (versions 1 and 2, with type trees):
// the runtime-compatibility check refuses them, leaving nothing mapped; unchecked from memory they
// load, and their entries resolve to the file's objects.
TEST_F(AssetBundleTest, OlderTablesOfContentsLoadFromBundleFiles)
{
    for (int version : {1, 2})
    {
        // Local IDs: 1 the table of contents, 2 "note", 3 its dependency.
        AssetBundle* placeholder = NewBundle();
        auto* note = static_cast<BundleTestAsset*>(ProduceObject(ClassID::TextAsset, 0, kMemBaseObject, kCreateObjectDefault));
        note->SetName("note");
        auto* dependency = static_cast<BundleTestAsset*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        note->reference = PPtr<Object>(dependency);
        // The position in this list gives the local ID, so the order has to match the numbers 1, 2
        // and 3 used in the tables below.
        TestSerializedFile description = DescribeObjectsAsFile({placeholder, note, dependency});
        // The trees are generated from the live objects, so this has to happen before they are
        // deleted.
        TypeTree noteTree;
        GenerateTypeTree(*note, noteTree, 0);
        TypeTree dependencyTree;
        GenerateTypeTree(*dependency, dependencyTree, 0);
        DeleteObject(placeholder);
        DeleteObject(note);
        DeleteObject(dependency);
        if (version == 1)
        {
            VersionOneBundle one;
            one.name = "one";
            one.container.emplace("note", PPtr<Object>(2));
            one.mainAsset = PPtr<Object>(2);
            // The placeholder only reserved the first slot and its type. Its bytes are replaced by
            // the old layout, and the tree pushed next describes that layout.
            description.objects[0].data = WriteWithLocalIDs(one);
            description.types.push_back({ClassID::AssetBundle, BuildTypeTree(one)});
        }
        else
        {
            VersionTwoBundle two;
            two.name = "two";
            two.preloadTable = {PPtr<Object>(3)};
            two.container.emplace("note", AssetInfo{0, 1, PPtr<Object>(2)});
            two.mainAsset = AssetInfo{0, 1, PPtr<Object>(2)};
            description.objects[0].data = WriteWithLocalIDs(two);
            description.types.push_back({ClassID::AssetBundle, BuildTypeTree(two)});
        }
        description.types.push_back({ClassID::TextAsset, noteTree});
        description.types.push_back({ClassID::Texture2D, dependencyTree});
        const WebBytes container = WrapBundle({{"CAB-older", WriteSerializedFile(description)}}, false);

        {
            // The refused load comes first. If it left the file mapped, the load from memory below
            // would be turned down as a duplicate.
            LogCapture log;
            EXPECT_EQ(CreateAssetBundleFromFile(WriteFile("older.bundle", container)), nullptr) << version;
            EXPECT_EQ(log.CountContaining("could not be loaded because it is not compatible with this newer version"), 1)
                << version;
            EXPECT_FALSE(IsMapped("CAB-older")) << version;
        }
        // The last argument switches the compatibility checks off.
        AssetBundle* bundle = CreateAssetBundleFromMemoryImmediate(container.data(), container.size(), false);
        ASSERT_NE(bundle, nullptr) << version;
        EXPECT_EQ(bundle->GetInstanceID(), InstanceID("CAB-older", 1)) << version;
        EXPECT_EQ(bundle->m_RuntimeCompatibility, 0u) << version;
        ASSERT_EQ(bundle->m_Container.size(), 1u) << version;
        const AssetInfo& entry = bundle->m_Container.begin()->second;
        EXPECT_EQ(entry.preloadSize, version == 1 ? 0 : 1) << version;
        // The entry is stored as "note", so this also covers the case folding of names.
        Object* found = bundle->LoadNamed("NOTE", ClassIDQuery(ClassID::TextAsset));
        ASSERT_NE(found, nullptr) << version;
        EXPECT_EQ(found->GetInstanceID(), InstanceID("CAB-older", 2)) << version;
        EXPECT_STREQ(static_cast<NamedObject*>(found)->GetName(), "note") << version;
        // Version 2 keeps the preload range: the dependency was read with the asset.
        EXPECT_EQ(Loaded(InstanceID("CAB-older", 3)), version == 2) << version;
        EXPECT_EQ(bundle->GetMainAsset(), found) << version;
        // Removes the objects as well as the mapping; the second round uses the same file name
        // again.
        UnloadAssetBundle(*bundle, true);
        EXPECT_FALSE(IsMapped("CAB-older")) << version;
    }
}

// A bundle file on disk with texts, a material under a text's name, a game object and a main asset.
class BundleLookupTest : public AssetBundleTest
{
protected:
    // The local IDs follow the layout: bundle 1, note#0 2, its dependency 3, twin#1 4, its
    // dependency 5, twin#2 6, its dependency 7, bare#3 8, hero 9, then its components. The preload
    // table has three entries, for note, the text twin and the material twin, because "bare" has
    // no dependency.
    void SetUp() override
    {
        AssetBundleTest::SetUp();
        BundleLayout layout;
        layout.assets = {{"note", ClassID::TextAsset}, {"twin", ClassID::TextAsset}, {"twin", ClassID::Material},
                       {"bare", ClassID::TextAsset, false}};
        layout.withGameObject = true;
        layout.mainAsset = "note";
        m_File = WriteBundleFile(layout);
        m_Path = WriteFile("lookup.bundle", WrapBundle({{"CAB-test", m_File.bytes}}, false));
        m_Bundle = CreateAssetBundleFromFile(m_Path);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use m_Bundle
        // without checking it.
        ASSERT_NE(m_Bundle, nullptr);
    }
    // at() throws on a misspelled name, whereas operator[] would quietly add it with ID 0.
    std::int32_t IDOf(const std::string& objectName) { return InstanceID("CAB-test", m_File.localIDs.at(objectName)); }

    BundleFile m_File;
    std::string m_Path;
    AssetBundle* m_Bundle = nullptr;
};

TEST_F(BundleLookupTest, NamedLoadsFoldCaseAndPickByType)
{
    // The plain lookup compares names as they are and finds an empty range. The folding belongs to
    // LoadNamed, which finds the same entry below.
    EXPECT_EQ(m_Bundle->FindEntries("NoTe").first, m_Bundle->FindEntries("NoTe").second);
    const int object = ClassID::Object;
    const int material = ClassID::Material;
    const int transform = ClassID::Transform;
    const int gameObject = ClassID::GameObject;

    Object* note = m_Bundle->LoadNamed("NoTe", ClassIDQuery(object));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->GetInstanceID(), IDOf("note#0"));
    EXPECT_TRUE(Loaded(IDOf("note#0-dep"))) << "a matching entry loads its preload range";

    Object* twinMaterial = m_Bundle->LoadNamed("twin", ClassIDQuery(material));
    ASSERT_NE(twinMaterial, nullptr);
    EXPECT_EQ(twinMaterial->GetClassID(), ClassID::Material);
    // Both twins match Object, so stored order decides, and the text asset was entered first.
    Object* twinAny = m_Bundle->LoadNamed("twin", ClassIDQuery(object));
    ASSERT_NE(twinAny, nullptr);
    EXPECT_EQ(twinAny->GetClassID(), ClassID::TextAsset);

    // The entry refers to the game object; a query for a component class is answered with the
    // matching component.
    Object* heroTransform = m_Bundle->LoadNamed("hero", ClassIDQuery(transform));
    ASSERT_NE(heroTransform, nullptr);
    EXPECT_EQ(heroTransform->GetClassID(), ClassID::Transform);
    Object* hero = m_Bundle->LoadNamed("hero", ClassIDQuery(gameObject));
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->GetClassID(), ClassID::GameObject);
    EXPECT_EQ(m_Bundle->LoadNamed("absent", ClassIDQuery(object)), nullptr);

    // Everything in container order; the game object gives itself and its first component for Object.
    std::vector<int> classes;
    for (Object* found : m_Bundle->LoadAllOfType(ClassIDQuery(object)))
        classes.push_back(found->GetClassID());
    // Sorted by name, the entries are bare, hero, note, twin, twin. The hero counts twice, so five
    // entries give six objects.
    EXPECT_EQ(classes, (std::vector<int>{ClassID::TextAsset, ClassID::GameObject, ClassID::Transform,
                                         ClassID::TextAsset, ClassID::TextAsset, ClassID::Material}));
    const int text = ClassID::TextAsset;
    // These are bare, note and the first twin; the other twin is a material.
    EXPECT_EQ(m_Bundle->LoadAllOfType(ClassIDQuery(text)).size(), 3u);
}

TEST_F(BundleLookupTest, PreloadRangesLoadOnlyWhatTheyName)
{
    // The main asset in memory already: none of its range is read.
    InstanceIDToObject(IDOf("note#0"));
    m_Bundle->PreloadMainAsset(EngineString());
    EXPECT_FALSE(Loaded(IDOf("note#0-dep")));
    EXPECT_EQ(m_Bundle->GetMainAsset()->GetInstanceID(), IDOf("note#0"));
    EXPECT_FALSE(Loaded(IDOf("note#0-dep")));

    // Size 0 and a 0 in the table read nothing; a range past the table reads nothing and is reported once.
    const std::int32_t twinDep = IDOf("twin#1-dep");
    const std::size_t tableSize = m_Bundle->m_PreloadTable.size();
    m_Bundle->m_PreloadTable.push_back(PPtr<Object>(0));
    m_Bundle->LoadPreloadRange(AssetInfo{2, 0, PPtr<Object>()});
    // The table had three entries, so index 3 is the null reference just pushed.
    m_Bundle->LoadPreloadRange(AssetInfo{static_cast<std::int32_t>(tableSize), 1, PPtr<Object>()});
    EXPECT_FALSE(Loaded(twinDep));
    LogCapture log;
    // A negative start, a negative size, a start plus size that exceeds 32 bits, and a size that
    // runs past the end: with three entries, size 8 from index 1 would end at 9, while the table
    // now holds 4.
    const AssetInfo outside[] = {{-1, 1, {}}, {0, -1, {}}, {2147483647, 2, {}}, {1, static_cast<std::int32_t>(tableSize + 5), {}}};
    for (const AssetInfo& info : outside)
        m_Bundle->LoadPreloadRange(info);
    // Four bad ranges give one message.
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_FALSE(Loaded(twinDep));

    // The asynchronous load of a name reads its range on the loading thread.
    AsyncOperation* none = CreateAssetBundleLoadOperation(*m_Bundle, "absent");
    // An unknown name has nothing to load, so the operation is finished on return, without a
    // preloading step.
    EXPECT_TRUE(none->IsDone());
    none->Release();
    AsyncOperation* twin = CreateAssetBundleLoadOperation(*m_Bundle, "twin");
    // The load needs the main thread's steps, so waiting without StepUntil would not finish it.
    EXPECT_TRUE(StepUntil([&] { return twin->IsDone(); }));
    EXPECT_TRUE(Loaded(twinDep));
    twin->Release();
    // This entry has an empty preload range, so the call has to manage without preloading
    // anything.
    LoadAssetBundleAssetNow(*m_Bundle, "bare");
}

// A device that reports the desktop OpenGL renderer kind.
class OpenGLKindDevice final : public NullGfxDevice
{
public:
    // Only the reported kind differs from the null device, which is enough to reach the refusal in
    // UnloadAssetBundle.
    OpenGLKindDevice() { m_Renderer = kGfxRendererOpenGL; }
};

TEST_F(BundleLookupTest, UnloadDropsTheFilesAndWithAllTheObjects)
{
    {
        // On desktop OpenGL unloading without the objects is refused: they may have to be read again.
        auto* device = new OpenGLKindDevice();
        SetGfxDevice(device);
        LogCapture log;
        UnloadAssetBundle(*m_Bundle, false);
        EXPECT_TRUE(log.Contains("AssetBundle.Unload(false) shouldn't be called because used assets might have to be "
                                 "reloaded at any point in time. If no assets are used, call AssetBundle.Unload(true)."));
        // The refused call must change nothing: the rest of the test still uses m_Bundle and its
        // file.
        EXPECT_TRUE(IsMapped("CAB-test"));
        // The device is taken out before it is deleted, so that the global pointer does not refer
        // to freed memory.
        SetGfxDevice(nullptr);
        delete device;
    }
    const std::int32_t note = IDOf("note#0");
    const std::int32_t twin = IDOf("twin#1");
    // Both objects are brought into memory first; otherwise the later checks that they are gone
    // would prove nothing.
    InstanceIDToObject(note);
    InstanceIDToObject(twin);
    // Taken before the unload, which deletes the bundle object itself.
    const std::int32_t bundleID = m_Bundle->GetInstanceID();
    {
        LogCapture log;
        // The first bundle still has its file mapped, so a second load of the same path has to be
        // refused and must leave the first one usable.
        EXPECT_EQ(CreateAssetBundleFromFile(m_Path), nullptr);
        EXPECT_TRUE(log.Contains("The asset bundle '" + m_Path +
                                 "' can't be loaded because another asset bundle with the same files are already loaded."));
    }
    UnloadAssetBundle(*m_Bundle, true);
    EXPECT_FALSE(Loaded(bundleID));
    EXPECT_FALSE(Loaded(note));
    EXPECT_FALSE(Loaded(twin));
    EXPECT_FALSE(IsMapped("CAB-test"));

    AssetBundle* again = CreateAssetBundleFromFile(m_Path);
    ASSERT_NE(again, nullptr);
    Object* kept = again->LoadNamed("note", ClassIDQuery(ClassID::TextAsset));
    ASSERT_NE(kept, nullptr);
    const std::int32_t keptID = kept->GetInstanceID();
    // With false only the files are released. The text asset stays, but it can no longer be read
    // again from this bundle.
    UnloadAssetBundle(*again, false);
    EXPECT_TRUE(Loaded(keptID)) << "without unloading all, read objects stay";
    EXPECT_FALSE(IsMapped("CAB-test"));

    // A bundle with no file list of any kind is not deleted.
    AssetBundle* orphan = NewBundle();
    LogCapture log;
    UnloadAssetBundle(*orphan, true);
    EXPECT_TRUE(log.Contains("Resource file has already been unloaded."));
    EXPECT_TRUE(Loaded(orphan->GetInstanceID()));
    // The preloading lock was released.
    PreloadScheduler::Get().LockPreloading();
    PreloadScheduler::Get().UnlockPreloading();
}

TEST_F(AssetBundleTest, BundleObjectIsFoundAtLocalIDOneOrTwo)
{
    BundleLayout layout;
    layout.assets = {{"note", ClassID::TextAsset}};
    // Puts the "first" asset at local ID 1 and moves the bundle object to 2, the second place
    // where the search has to look.
    layout.preloadDataFirst = true;
    const BundleFile file = WriteBundleFile(layout);
    // Streams in memory are mapped from a list of blocks, so the bytes are cut into pieces of
    // 4096.
    const BlockList blocks = SplitIntoBlocks(file.bytes, 4096);
    ASSERT_TRUE(GetPersistentObjectManager().LoadStreamFromMemory("CAB-two", blocks.blocks, 0, blocks.size));
    AssetBundle* bundle = FindAssetBundleInFile("CAB-two");
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->GetInstanceID(), InstanceID("CAB-two", 2));
    // A name that is not mapped gives null.
    EXPECT_EQ(FindAssetBundleInFile("CAB-absent"), nullptr);
}

TEST_F(AssetBundleTest, MemoryBundlesLoadOnceUntilUnloaded)
{
    BundleLayout layout;
    layout.assets = {{"note", ClassID::TextAsset}};
    const BundleFile file = WriteBundleFile(layout);
    LogCapture log;
    // No data, given as a null pointer or as size 0, is answered with null and no message.
    EXPECT_EQ(CreateAssetBundleFromMemoryImmediate(nullptr, 0, true), nullptr);
    const std::uint8_t one = 1;
    EXPECT_EQ(CreateAssetBundleFromMemoryImmediate(&one, 0, true), nullptr);
    EXPECT_EQ(log.Count(), 0u);
    // Both container kinds hold the same inner file name, so the second round works only if the
    // first one unmapped it.
    for (bool compressed : {false, true})
    {
        const WebBytes container = WrapBundle({{"CAB-memory", file.bytes}}, compressed);
        AssetBundle* bundle = CreateAssetBundleFromMemoryImmediate(container.data(), container.size(), true);
        ASSERT_NE(bundle, nullptr);
        EXPECT_TRUE(IsMapped("CAB-memory"));
        EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr);
        EXPECT_EQ(CreateAssetBundleFromMemoryImmediate(container.data(), container.size(), true), nullptr);
        // A bundle from memory has no path, so the message says "<unknown>". Unlike the file
        // loader's message it ends without a full stop, which the next check pins down.
        EXPECT_TRUE(log.Contains("The asset bundle '<unknown>' can't be loaded because another asset bundle with the same "
                                 "files are already loaded"));
        EXPECT_FALSE(log.Contains("already loaded."));
        UnloadAssetBundle(*bundle, true);
        EXPECT_FALSE(IsMapped("CAB-memory"));
    }
    // Broken headers from memory.
    const WebBytes container = WrapBundle({{"CAB-memory", file.bytes}}, false);
    // 20 bytes end inside the header, which counts as incomplete data and not as a wrong format.
    EXPECT_EQ(CreateAssetBundleFromMemoryImmediate(container.data(), 20, true), nullptr);
    EXPECT_TRUE(log.Contains("Asset bundle is incomplete"));
    // The zero ends the signature early, while sizeof counts the bytes behind it too. The data is
    // long enough, so the signature is what fails.
    const char junk[] = "NotABundle\0xxxxxxxxxxxxxxxxxxxxxxxxxx";
    EXPECT_EQ(CreateAssetBundleFromMemoryImmediate(reinterpret_cast<const std::uint8_t*>(junk), sizeof junk, true),
              nullptr);
    EXPECT_TRUE(log.Contains("Error parsing asset bundle"));
}

TEST_F(AssetBundleTest, FileLoaderRefusesWhatIsNotAnUncompressedBundle)
{
    BundleLayout layout;
    layout.assets = {{"note", ClassID::TextAsset}};
    const BundleFile file = WriteBundleFile(layout);
    LogCapture log;
    EXPECT_EQ(CreateAssetBundleFromFile(m_Folder.Path() + "/absent"), nullptr);
    // A path that does not exist gives null without a message.
    EXPECT_EQ(log.Count(), 0u);
    const WebBytes lzma = WrapBundle({{"CAB-file", file.bytes}}, true);
    // The file loader takes only raw containers. The signature at the start tells the two kinds
    // apart.
    EXPECT_EQ(CreateAssetBundleFromFile(WriteFile("lzma.bundle", lzma)), nullptr);
    EXPECT_TRUE(log.Contains("This asset bundle was not created with UncompressedAssetBundle flag, expected id "
                             "'MorvoRaw', got 'MorvoWeb'"));
    // 42 bytes end inside the header, so the read error is reported before the signature is looked
    // at, although this data is compressed too.
    EXPECT_EQ(CreateAssetBundleFromFile(WriteFile("short.bundle", WebBytes(lzma.begin(), lzma.begin() + 42))), nullptr);
    EXPECT_TRUE(log.Contains("Error while reading asset bundle header!"));
    EXPECT_FALSE(IsMapped("CAB-file"));
}

// Raw bundle files, each with one fault; none maps anything, writes anything or crashes.
TEST_F(AssetBundleTest, DamagedBundleFilesAreRefusedLeavingNothingMapped)
{
    BundleLayout layout;
    layout.assets = {{"note", ClassID::TextAsset}};
    const BundleFile file = WriteBundleFile(layout);
    // Written directly and not through WrapBundle, because the test also needs the header size to
    // find the numbers it patches.
    const WebFixture good = WriteWebContainer([&] {
        WebFixtureDescription description;
        description.compressed = false;
        description.files = {{"CAB-file", WebBytes(file.bytes.begin(), file.bytes.end()), 0},
                             {"second", WebBytes(file.bytes.begin(), file.bytes.end()), 0}};
        return description;
    }());
    const std::size_t header = good.headerSize;
    // Signature, stream version, the fixtures' two version strings, the minimum size.
    const std::size_t headerSizeAt = 9 + 4 + 15 + 12 + 4;
    // The directory: count, then "CAB-file\0" offset size, "second\0" offset size.
    const std::size_t firstOffset = header + 4 + 9;
    const std::size_t firstSize = firstOffset + 4;
    // Works on a new copy each time, so a case contains one changed number and not those of
    // earlier cases.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        WebBytes bytes = good.container;
        PutWebNumber(bytes, at, value);
        return bytes;
    };
    // Writes a new container because a name of another length moves what follows it. The first
    // file stays valid, so only the second name can cause the refusal, and the first must not stay
    // mapped either.
    auto renamed = [&](const std::string& name) {
        WebFixtureDescription description;
        description.compressed = false;
        description.files = {{"CAB-file", WebBytes(file.bytes.begin(), file.bytes.end()), 0},
                             {name, WebBytes(file.bytes.begin(), file.bytes.end()), 0}};
        return WriteWebContainer(description).container;
    };
    // A null message means that the case only has to be refused; the wording is left open.
    struct Case
    {
        const char* what;
        WebBytes bytes;
        const char* message;
    } cases[] = {
        {"header size past the file", patched(headerSizeAt, 0x7fffffff), nullptr},
        {"header size inside the parsed header", patched(headerSizeAt, 20), nullptr},
        {"directory size past the file", patched(header - 4, 0x00ffffff), nullptr},
        {"file count lies", patched(header, 0x40000000), "Failed to parsed asset bundle header"},
        {"offset past the file", patched(firstOffset, 0xfffffff0), "Failed to parsed asset bundle header"},
        {"size past the file", patched(firstSize, 0x7fffffff), "Failed to parsed asset bundle header"},
        {"truncated", WebBytes(good.container.begin(), good.container.end() - 100), "Failed to parsed asset bundle header"},
        {"name escapes", renamed("../escape"), "a file name in it is not allowed"},
        {"absolute name", renamed("/tmp/abs"), "a file name in it is not allowed"},
        {"level file", renamed("level0"), "a file name in it is not allowed"},
        {"main data", renamed("mainData"), "a file name in it is not allowed"},
        {"shared assets", renamed("sharedassets3.assets"), "a file name in it is not allowed"},
        {"not a bundle", WrapBundle({{"plain", file.bytes}}, false), "The morvo3d file is not a valid asset bundle."},
    };
    for (const Case& test : cases)
    {
        LogCapture log;
        EXPECT_EQ(CreateAssetBundleFromFile(WriteFile("damaged.bundle", test.bytes)), nullptr) << test.what;
        if (test.message != nullptr)
        {
            // Exactly one message is expected, so a refusal must not be reported again further up.
            EXPECT_EQ(log.CountContaining(test.message), 1) << test.what;
        }
        EXPECT_FALSE(IsMapped("CAB-file")) << test.what;
        EXPECT_FALSE(IsMapped("second")) << test.what;
    }
    // The name "../escape" would have ended up next to the test folder.
    EXPECT_FALSE(std::filesystem::exists(m_Folder.Path() + "/../escape"));
    // Flipped bytes anywhere: no crash; a load that succeeds unloads cleanly.
    for (std::size_t at = 0; at < good.container.size(); at += 7)
    {
        WebBytes bytes = good.container;
        bytes[at] ^= 0x5a;
        LogCapture quiet;
        if (AssetBundle* bundle = CreateAssetBundleFromFile(WriteFile("flipped.bundle", bytes)))
            UnloadAssetBundle(*bundle, true);
        // Checked in each round, because a mapping left behind would make the following loads fail
        // as duplicates and hide their own result.
        EXPECT_FALSE(IsMapped("CAB-file")) << at;
    }
    // The good file loads, and a game file of the same name in the data folder is never shadowed.
    AssetBundle* bundle = CreateAssetBundleFromFile(WriteFile("good.bundle", good.container));
    ASSERT_NE(bundle, nullptr);
    UnloadAssetBundle(*bundle, true);
    // The container is unchanged and loaded a moment ago. Only the file in the data folder makes
    // its second name forbidden now.
    m_DataFolder.Write("second", "x", 1);
    LogCapture log;
    EXPECT_EQ(CreateAssetBundleFromFile(WriteFile("good.bundle", good.container)), nullptr);
    EXPECT_EQ(log.CountContaining("a file name in it is not allowed"), 1);
}

// The lookup is a plain function pointer and cannot capture, so the test passes the current hash
// through a global.
std::uint32_t gScriptHash = 0;
// Returning false means the script is unknown; the hash is then ignored and the bundle is not
// refused because of it.
bool FindTestScript(const AssetBundleScriptInfo& script, std::uint32_t& hash)
{
    hash = gScriptHash;
    return Str(script.className) == "Mover";
}

TEST_F(AssetBundleTest, CompatibilityChecksRefuseBundlesOfAnotherBuild)
{
    // The list is ordered by class ID, so it is sorted again after the push. TextAsset gets a hash
    // here and Material does not, which the class case below depends on.
    BuildSettings::Get()->runtimeClassHashes.entries.push_back({ClassID::TextAsset, 0x1111});
    BuildSettings::Get()->runtimeClassHashes.SortByClassID();
    SetAssetBundleScriptHashLookup(&FindTestScript);
    gScriptHash = 0x2222;
    // The messages are the complete expected log. An empty list means that the bundle has to load.
    struct Case
    {
        const char* what;
        BundleLayout layout;
        std::vector<std::string> messages;
    } cases[] = {
        {"matching", {}, {}},
        {"script hash",
         [] {
             BundleLayout layout;
             // Both "Mover" entries differ from 0x2222 and are reported one by one, followed by a
             // summary, which makes three messages. "Other" is unknown to the lookup and adds
             // none. The second "Mover" has no namespace, so its name is printed without a prefix.
             layout.scriptCompatibility = {{"Mover", "Game", "Assembly-CSharp.dll", 0x3333},
                                         {"Other", "", "Assembly-CSharp.dll", 0x4444},
                                         {"Mover", "", "Assembly-CSharp.dll", 0x5555}};
             return layout;
         }(),
         {"AssetBundle loading failed because the Game.Mover script serialization hash does not match. Supported: "
          "00002222, loading: 00003333\n",
          "AssetBundle loading failed because the Mover script serialization hash does not match. Supported: 00002222, "
          "loading: 00005555\n",
          "The asset bundle '<unknown>' could not be loaded because it references scripts that are not compatible with "
          "the currently loaded ones. Rebuild the AssetBundle to fix this error."}},
        {"class hash",
         [] {
             BundleLayout layout;
             // Only the TextAsset hash is compared. The runtime has no hash for Material, so its
             // 0x1 passes, leaving one detail message and one summary.
             layout.classCompatibility = {{ClassID::TextAsset, 0x9999}, {ClassID::Material, 0x1}};
             return layout;
         }(),
         {"AssetBundle loading failed because the TextAsset class serialization hash does not match. Supported: "
          "00001111, loading: 00009999\n",
          "The asset bundle '<unknown>' could not be loaded because it contains run-time classes of incompatible "
          "version. Rebuild the AssetBundle to fix this error."}},
        {"runtime",
         [] {
             BundleLayout layout;
             // The layout's default of 1 passes, as the matching case shows; 0 is what bundles of
             // the older layouts report.
             layout.runtimeCompatibility = 0;
             return layout;
         }(),
         {"The asset bundle '<unknown>' could not be loaded because it is not compatible with this newer version of "
          "the Morvo runtime. Rebuild the AssetBundle to fix this error."}},
        {"no bundle object",
         [] {
             BundleLayout layout;
             // A file without a bundle object is refused like one of an older runtime. Without the
             // checks the load still has to return a bundle, as the end of the loop expects.
             layout.withBundleObject = false;
             return layout;
         }(),
         {"The asset bundle '<unknown>' could not be loaded because it is not compatible with this newer version of "
          "the Morvo runtime. Rebuild the AssetBundle to fix this error."}},
    };
    for (Case& test : cases)
    {
        // Set here because the cases build their layouts separately and leave the assets out.
        test.layout.assets = {{"note", ClassID::TextAsset}};
        const WebBytes container = WrapBundle({{"CAB-check", WriteBundleFile(test.layout).bytes}}, false);
        LogCapture log;
        AssetBundle* checked = CreateAssetBundleFromMemoryImmediate(container.data(), container.size(), true);
        // Comparing the total as well catches messages that no case lists.
        EXPECT_EQ(log.Count(), test.messages.size()) << test.what;
        for (const std::string& message : test.messages)
            EXPECT_EQ(log.CountContaining(message), 1) << test.what << ": " << message;
        EXPECT_EQ(checked != nullptr, test.messages.empty()) << test.what;
        if (checked != nullptr)
            UnloadAssetBundle(*checked, true);
        EXPECT_FALSE(IsMapped("CAB-check")) << test.what;
        // The same container has to load with the checks off. This shows that the checks caused
        // the refusal, and that the refused load released the file name.
        AssetBundle* unchecked = CreateAssetBundleFromMemoryImmediate(container.data(), container.size(), false);
        ASSERT_NE(unchecked, nullptr) << test.what;
        UnloadAssetBundle(*unchecked, true);
    }
    // The pointer is global and would otherwise still be used by the tests that follow.
    SetAssetBundleScriptHashLookup(nullptr);
}

TEST_F(AssetBundleTest, WebRequestBundleIsMadeOnceAndCarriesItsScene)
{
    BundleLayout layout;
    layout.assets = {{"note", ClassID::TextAsset}};
    // The second file makes this a scene bundle as well: the part of its name after "BuildPlayer-"
    // is the level name, Arena.
    const WebBytes container =
        WrapBundle({{"CAB-web", WriteBundleFile(layout).bytes}, {"BuildPlayer-Arena", WriteBundleFile({}).bytes}}, true);
    const std::string path = WriteFile("web.pack", container);
    WWW* request = WWW::Create(("file://" + path).c_str(), nullptr, -1, {}, 1, false, 0, 0);
    // Waits for the whole stream, so the bundle can be made without stepping the preloading.
    request->BlockUntilDone();
    AssetBundle* bundle = AssetBundleForWebRequest(*request);
    ASSERT_NE(bundle, nullptr) << Str(request->GetError());
    EXPECT_EQ(AssetBundleForWebRequest(*request), bundle) << "one stream makes one bundle";
    EXPECT_EQ(bundle->m_SourceStream, request->GetWebStream());
    EXPECT_TRUE(IsLevelStreamAvailable("Arena"));
    std::string levelPath;
    std::string sharedAssets;
    int index = -1;
    // Index -1 leaves the level to be found by name; the path that comes back is the name of the
    // file in the container.
    EXPECT_TRUE(ResolveLevel("Arena", -1, levelPath, sharedAssets, index));
    EXPECT_EQ(levelPath, "BuildPlayer-Arena");
    request->Release();
    // The bundle keeps the stream (and the files' memory) alive past the request.
    EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr);
    // The level came from the bundle's files, so it has to disappear together with them.
    UnloadAssetBundle(*bundle, true);
    EXPECT_FALSE(IsLevelStreamAvailable("Arena"));
}

// Needs no runtime, since only the names are looked at. A "BuildPlayer-" name in second place
// satisfies the stream check but not the file check, a "CAB-" name there satisfies neither, and
// case matters: "cab-lower" is refused.
TEST(AssetBundleFileLists, StreamsLookAtTwoNamesFilesAtOne)
{
    struct Case
    {
        std::vector<EngineString> names;
        bool stream;
        bool file;
    } cases[] = {
        {{}, false, false},
        {{"CAB-1"}, true, true},
        {{"CustomAssetBundle-x", "y"}, true, true},
        {{"BuildPlayer-Arena"}, true, true},
        {{"sharedassets0.assets", "BuildPlayer-Arena"}, true, false},
        {{"x", "CAB-1"}, false, false},
        {{"cab-lower"}, false, false},
    };
    for (const Case& test : cases)
    {
        EXPECT_EQ(IsAssetBundleStreamFileList(test.names), test.stream) << test.names.size();
        EXPECT_EQ(IsAssetBundleFileList(test.names), test.file) << test.names.size();
    }
}

TEST_F(AssetBundleTest, CreateRequestsDecodeOnTheLoadingThread)
{
    BundleLayout layout;
    layout.assets = {{"note", ClassID::TextAsset}};
    // With 0 the compatibility check decides the result, so the loop below can tell a checked
    // request from an unchecked one.
    layout.runtimeCompatibility = 0;
    const WebBytes container = WrapBundle({{"CAB-request", WriteBundleFile(layout).bytes}}, true);
    {
        LogCapture log;
        // 30 bytes end inside the header, so the request fails in its constructor: it is done at
        // once, with full progress and bundle ID 0, and no preloading step is needed.
        auto* broken = new AssetBundleCreateRequest(container.data(), 30);
        EXPECT_TRUE(broken->IsDone());
        EXPECT_EQ(broken->GetProgress(), 1.0f);
        EXPECT_EQ(broken->GetBundleInstanceID(), 0);
        EXPECT_TRUE(log.Contains("Asset bundle is incomplete"));
        broken->Release();
    }
    for (bool check : {true, false})
    {
        LogCapture log;
        auto* request = new AssetBundleCreateRequest(container.data(), container.size());
        EXPECT_GE(request->GetProgress(), 0.0f);
        // Has to come before the first step, because the check runs while the request is being
        // processed.
        if (!check)
            request->DisableCompatibilityChecks();
        EXPECT_TRUE(StepUntil([&] { return request->IsDone(); }));
        EXPECT_EQ(request->GetProgress(), 1.0f);
        // The request hands out an ID and not a pointer. For a refused bundle the lookup gives
        // null.
        AssetBundle* bundle = InstanceIDToAssetBundle(request->GetBundleInstanceID());
        EXPECT_EQ(bundle != nullptr, !check);
        EXPECT_EQ(log.CountContaining("not compatible with this newer version"), check ? 1 : 0);
        if (bundle != nullptr)
            UnloadAssetBundle(*bundle, true);
        request->Release();
        EXPECT_FALSE(IsMapped("CAB-request"));
    }
}
} // namespace

namespace
{
// Requests share the loading queue with level loads: the higher priority is taken first, whatever
// the queue order. Before the loading thread runs, a request's progress is its stream's decoding.
TEST_F(AssetBundleTest, CreateRequestsReportTheirStreamAndGoByPriority)
{
    BundleLayout layout;
    layout.assets = {{"note", ClassID::TextAsset}};
    const ByteArray file = WriteBundleFile(layout).bytes;
    const WebBytes low = WrapBundle({{"CAB-low", file}}, true);
    const WebBytes high = WrapBundle({{"CAB-high", file}}, true);
    // The lower priority is queued first on purpose, so finishing in queue order would give the
    // opposite result.
    auto* first = new AssetBundleCreateRequest(low.data(), low.size());
    auto* second = new AssetBundleCreateRequest(high.data(), high.size());
    second->SetPriority(5);
    // No frame has run the queue yet: the streams decode on their own threads and the requests
    // report it without being done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This loop only reads progress and sleeps. It must not call StepPreloading, or the requests
    // could finish before the checks that they are not done.
    while ((first->GetProgress() < 1.0f || second->GetProgress() < 1.0f) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(first->GetProgress(), 1.0f);
    EXPECT_FALSE(first->IsDone());
    EXPECT_FALSE(second->IsDone());

    std::vector<std::string> finished;
    // Records the order of finishing. If both requests finished in one step, "low" would be noted
    // first, so the expected order also requires that "high" was done in an earlier step.
    EXPECT_TRUE(StepUntil([&] {
        // Deducing the pair turns the literals into const char*, which gives both elements the
        // same type despite their different lengths.
        for (auto [request, name] : {std::pair{first, "low"}, std::pair{second, "high"}})
            if (request->IsDone() && std::find(finished.begin(), finished.end(), name) == finished.end())
                finished.push_back(name);
        return finished.size() == 2;
    }));
    EXPECT_EQ(finished, (std::vector<std::string>{"high", "low"}));
    // Each request has to have made its own bundle. Unloading them is what allows the final checks
    // that neither file is mapped.
    for (AssetBundleCreateRequest* request : {first, second})
    {
        if (AssetBundle* bundle = InstanceIDToAssetBundle(request->GetBundleInstanceID()))
            UnloadAssetBundle(*bundle, true);
        else
            ADD_FAILURE() << "a request made no bundle";
        request->Release();
    }
    EXPECT_FALSE(IsMapped("CAB-low"));
    EXPECT_FALSE(IsMapped("CAB-high"));
}
} // namespace
