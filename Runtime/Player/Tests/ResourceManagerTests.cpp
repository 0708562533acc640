/*
 * These tests check two ways of finding assets: the built-in table, keyed by exact name and class,
 * and the ResourceManager object, which maps lower-cased paths to object references and keeps
 * dependency records beside them. The built-in tests register fake objects under the instance IDs
 * that the table's entries resolve to, then look them up by name through a static call. The
 * ResourceManager tests mostly work on bare instance IDs, since paths and dependencies are stored
 * as references. They follow that data through lookup, dependency walks, a write and read back,
 * and ID remapping, where the order of the records matters.
 */
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// A named object that answers the class ID it was made for.
class FakeAsset : public NamedObject
{
public:
    explicit FakeAsset(int classID) : NamedObject(kMemBaseObject, kCreateObjectDefault), m_ClassID(classID) {}
    // Returning the stored ID lets one C++ type stand in for a shader, font, texture or material,
    // so class checks can be tested without real assets.
    int GetClassIDVirtual() const override { return m_ClassID; }

private:
    int m_ClassID;
};

// Registers an asset of the class under the instance ID, as if loaded from its file.
Object* PlaceAsset(int classID, std::int32_t instanceID)
{
    // The ID must be set before registration, because RegisterInstanceIDLocked receives only the
    // object and has no other source for the ID.
    FakeAsset* asset = MORVO_NEW(FakeAsset, kMemBaseObject)(classID);
    asset->SetInstanceID(instanceID);
    asset->CacheClassID();
    Object::RegisterInstanceIDLocked(asset);
    return asset;
}

Object* NewRuntimeAsset(int classID)
{
    return Object::AllocateAndRegisterInstanceID(MORVO_NEW(FakeAsset, kMemBaseObject)(classID));
}

// Turns a local ID within the built-in resource file into the instance ID used at run time. An
// object placed under that ID is what a lookup of the matching table entry returns.
std::int32_t BuiltinInstanceID(std::int32_t localID)
{
    return GetPersistentObjectManager().InstanceIDFromPathAndLocalID(kBuiltinResourcePath, localID);
}

// Wraps each test in the manager's own initialize and cleanUp callbacks, nested inside the base
// fixture. Every test therefore starts with an empty table, and teardown runs in reverse order and
// checks that the global manager pointer is gone.
class BuiltinResourceTest : public PlayerClassesTest
{
protected:
    void SetUp() override
    {
        PlayerClassesTest::SetUp();
        kBuiltinResourceManagerRuntimeCallbacks.initialize();
    }
    void TearDown() override
    {
        kBuiltinResourceManagerRuntimeCallbacks.cleanUp();
        EXPECT_EQ(GetBuiltinResourceManager(), nullptr);
        PlayerClassesTest::TearDown();
    }
};
} // namespace

TEST_F(BuiltinResourceTest, NothingIsFoundBeforeRegistration)
{
    // An object is already in place here, so the null results come from the table having no
    // entries. A name the table lacks is a quiet miss: the log must stay empty, even for the empty
    // name.
    PlaceAsset(ClassID::Shader, BuiltinInstanceID(105));
    LogCapture log;
    for (const char* name : {"Internal-Halo.shader", "Internal-GUITexture.shader", "Internal-BlitCopy.shader", ""})
        EXPECT_EQ(ResourceManager::FindBuiltinResource(ClassID::Shader, name), nullptr) << name;
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_FALSE(GetBuiltinResourceManager()->AllowsAllResources());
}

TEST_F(BuiltinResourceTest, LookupsMatchNameAndClassExactly)
{
    RegisterBuiltinResources();
    const BuiltinResourceManager& table = *GetBuiltinResourceManager();
    EXPECT_EQ(table.GetResourcePath(), "Library/morvo default resources");
    ASSERT_EQ(table.GetEntries().size(), 70u);
    const dynamic_array<BuiltinResourceEntry>& entries = table.GetEntries();
    // Entries must be in strictly ascending order by name, then by class ID. Both comparisons are
    // strict, so a repeated pair of name and class fails too. A name may repeat with different
    // classes, as "Arial.ttf" does below for a material, a font and a texture.
    for (std::size_t i = 1; i < entries.size(); ++i)
    {
        const int byName = std::string_view(entries[i - 1].name).compare(entries[i].name);
        EXPECT_TRUE(byName < 0 || (byName == 0 && entries[i - 1].classID < entries[i].classID)) << entries[i].name;
    }

    // These objects give the successful rows a pointer to compare with. The three "Arial.ttf"
    // objects have separate local IDs, so returning the wrong one for a class shows up as a
    // different pointer.
    Object* blit = PlaceAsset(ClassID::Shader, BuiltinInstanceID(66));
    Object* arialMaterial = PlaceAsset(ClassID::Material, BuiltinInstanceID(10100));
    Object* arialFont = PlaceAsset(ClassID::Font, BuiltinInstanceID(10102));
    Object* arialTexture = PlaceAsset(ClassID::Texture2D, BuiltinInstanceID(10103));
    Object* thumb = PlaceAsset(ClassID::Texture2D, BuiltinInstanceID(11012));

    struct Row
    {
        const char* name;
        int classID;
        const char* resource;
        Object* expected;
    };
    const Row rows[] = {
        {"shader by its class", ClassID::Shader, "Internal-BlitCopy.shader", blit},
        {"shader asked as a texture", ClassID::Texture2D, "Internal-BlitCopy.shader", nullptr},
        {"font of the shared name", ClassID::Font, "Arial.ttf", arialFont},
        {"material of the shared name", ClassID::Material, "Arial.ttf", arialMaterial},
        {"texture of the shared name", ClassID::Texture2D, "Arial.ttf", arialTexture},
        {"lower-case name", ClassID::Shader, "internal-blitcopy.shader", nullptr},
        {"name with a trailing space", ClassID::Shader, "Internal-BlitCopy.shader ", nullptr},
        {"misspelled name as listed", ClassID::Texture2D, "GameSkin/slidert humb hover.png", thumb},
        {"corrected spelling", ClassID::Texture2D, "GameSkin/slider thumb hover.png", nullptr},
        {"name the table lacks", ClassID::Material, "Font.mat", nullptr},
    };
    LogCapture log;
    for (const Row& row : rows)
        EXPECT_EQ(ResourceManager::FindBuiltinResource(row.classID, row.resource), row.expected) << row.name;
    // Rows that expect null fail on the name or the class before any object is sought, so they log
    // nothing. The error message is kept for entries that exist but whose object can't be
    // supplied.
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(BuiltinResourceTest, WrongClassOrMissingObjectIsReported)
{
    RegisterBuiltinResources();
    // The table lists this name as a shader, so the entry is found and its object fetched. The
    // mismatch appears only when the object's own class is compared with the requested one, and
    // the result is null plus an error.
    PlaceAsset(ClassID::Texture2D, BuiltinInstanceID(68)); // "Internal-Clear.shader" holds a texture
    {
        LogCapture log;
        EXPECT_EQ(ResourceManager::FindBuiltinResource(ClassID::Shader, "Internal-Clear.shader"), nullptr);
        EXPECT_TRUE(log.Contains("The resource Internal-Clear.shader could not be loaded from the resource file!"));
    }
    {
        // No resource file to load from.
        LogCapture log;
        EXPECT_EQ(ResourceManager::FindBuiltinResource(ClassID::Mesh, "Cube.fbx"), nullptr);
        EXPECT_TRUE(log.Contains("The resource Cube.fbx could not be loaded from the resource file!"));
    }
}

using ResourceManagerTest = PlayerClassesTest;

TEST_F(ResourceManagerTest, PathsAreStoredAndMatchedLowerCase)
{
    auto* resources = static_cast<ResourceManager*>(
        ProduceObject(ClassID::ResourceManager, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(resources, nullptr);
    // The first two paths fold to the same key, "enemies/orc". Both entries are kept, and a lookup
    // returns them in the order they were added: 101, then 102.
    resources->AddResource("Enemies/Orc", PPtr<Object>(101));
    resources->AddResource("enemies/orc", PPtr<Object>(102));
    resources->AddResource("Enemies/OrcChief", PPtr<Object>(103));
    resources->AddResource("Ärger/Ü", PPtr<Object>(104)); // only A to Z are folded

    struct Row
    {
        const char* name;
        const char* path;
        std::vector<std::int32_t> expected;
    };
    // Folding applies to the query as well as to the stored path. "ÄRGER/Ü" becomes "Ärger/Ü",
    // which equals the stored key because only R, G, E and R change. "ärger/ü" starts with
    // different bytes and finds nothing.
    const Row rows[] = {
        {"mixed case finds both entries", "ENEMIES/orc", {101, 102}},
        {"longer path is another key", "enemies/orcchief", {103}},
        {"prefix matches nothing", "enemies", {}},
        {"non-ASCII bytes kept as they are", "ÄRGER/Ü", {104}},
        {"non-ASCII bytes not folded", "ärger/ü", {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::vector<std::int32_t> found;
        // The range is half-open, so a path without entries gives two equal iterators and leaves
        // the found list empty.
        const ResourceManager::Range range = resources->GetPathRange(row.path);
        for (auto it = range.first; it != range.second; ++it)
            found.push_back(it->second.GetInstanceID());
        EXPECT_EQ(found, row.expected);
    }
    const ResourceManager::Range all = resources->GetAll();
    EXPECT_EQ(std::distance(all.first, all.second), 4);
}

TEST_F(ResourceManagerTest, DependencyCyclesAreCollectedOnceEach)
{
    auto* resources = static_cast<ResourceManager*>(
        ProduceObject(ClassID::ResourceManager, 0, kMemBaseObject, kCreateObjectDefault));
    Object* a = NewRuntimeAsset(ClassID::Material);
    Object* b = NewRuntimeAsset(ClassID::Shader);
    Object* c = NewRuntimeAsset(ClassID::Texture2D);
    // The graph is a to b, b to a and c, and c to itself. Starting at a, the walk adds a, b and c,
    // and must not follow an ID it has already collected or it would never end. The starting ID is
    // part of the result.
    resources->SetDependencies(a, {PPtr<Object>(b)});
    resources->SetDependencies(b, {PPtr<Object>(a), PPtr<Object>(c)});
    resources->SetDependencies(c, {PPtr<Object>(c)}); // depends on itself

    std::set<std::int32_t> collected;
    resources->CollectDependencies(a->GetInstanceID(), collected);
    EXPECT_EQ(collected, (std::set<std::int32_t>{a->GetInstanceID(), b->GetInstanceID(), c->GetInstanceID()}));

    std::set<std::int32_t> alone;
    resources->CollectDependencies(12345, alone); // no record: just itself
    EXPECT_EQ(alone, std::set<std::int32_t>{12345});

    resources->PreloadDependencies(a->GetInstanceID()); // ends despite the cycles
    resources->PreloadDependencies(12345);
}

TEST_F(ResourceManagerTest, StoredTableReadsBackWithDependenciesSorted)
{
    auto* source = static_cast<ResourceManager*>(
        ProduceObject(ClassID::ResourceManager, 0, kMemBaseObject, kCreateObjectDefault));
    // ID 40 is added before 20 under the same folded path, so insertion order differs from numeric
    // order. The read-back below must give 40, 20, which shows that entries sharing a key keep
    // their order through storage.
    source->AddResource("Levels/Map", PPtr<Object>(40));
    source->AddResource("levels/map", PPtr<Object>(20));
    source->AddResource("Music", PPtr<Object>(30));
    source->SetDependencies(PPtr<Object>(20), {PPtr<Object>(7)});
    source->SetDependencies(PPtr<Object>(40), {PPtr<Object>(8), PPtr<Object>(9)});

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    // The names, their order and the type name "map" describe the stored layout. m_DependentAssets
    // being last is also what lets the test replace the end of the byte stream further down.
    ASSERT_EQ(tree.m_Children.size(), 2u);
    EXPECT_EQ(tree.m_Children.front().m_Name, std::string_view("m_Container"));
    EXPECT_EQ(tree.m_Children.front().m_Type, std::string_view("map"));
    EXPECT_EQ(tree.m_Children.back().m_Name, std::string_view("m_DependentAssets"));

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Store the dependency records in reverse, as an older writer might have: readers sort them.
    auto* unsorted = static_cast<ResourceManager*>(
        ProduceObject(ClassID::ResourceManager, 0, kMemBaseObject, kCreateObjectDefault));
    unsorted->AddResource("Levels/Map", PPtr<Object>(40));
    unsorted->AddResource("levels/map", PPtr<Object>(20));
    unsorted->AddResource("Music", PPtr<Object>(30));
    ByteArray reversed;
    {
        // The source keeps its records sorted by object ID, so index 0 is 20 and index 1 is 40.
        // Taking index 1 first yields the order 40, 20.
        ResourceManager_Dependency first = source->GetDependentAssets()[1];
        ResourceManager_Dependency second = source->GetDependentAssets()[0];
        std::vector<ResourceManager_Dependency> records = {first, second};
        WriteObjectToMemory(reversed, *unsorted, 0);
        // Replace the empty dependency vector (last 4 bytes: count 0) with the reversed records.
        reversed.resize(reversed.size() - 4);
        // The written vector brings its own element count, so it takes the place of the four bytes
        // just removed.
        const ByteArray tail = WriteValue(records);
        for (std::uint8_t byte : tail)
            reversed.push_back(byte);
    }
    // Both streams hold the same paths and records in a different order, so equal sizes confirm
    // that the splice left no bytes over or missing.
    ASSERT_EQ(reversed.size(), bytes.size());

    for (const ByteArray* data : {&bytes, &reversed})
    {
        auto* read = static_cast<ResourceManager*>(
            ProduceObject(ClassID::ResourceManager, 0, kMemBaseObject, kCreateObjectDefault));
        ReadObjectFromMemory(*read, *data, 0);
        std::vector<std::int32_t> mapEntries;
        const ResourceManager::Range range = read->GetPathRange("LEVELS/MAP");
        for (auto it = range.first; it != range.second; ++it)
            mapEntries.push_back(it->second.GetInstanceID());
        EXPECT_EQ(mapEntries, (std::vector<std::int32_t>{40, 20}));
        ASSERT_EQ(read->GetDependentAssets().size(), 2u);
        // Both streams must give 20 before 40, although the second one stores 40 first.
        EXPECT_EQ(read->GetDependentAssets()[0].m_Object.GetInstanceID(), 20);
        EXPECT_EQ(read->GetDependentAssets()[1].m_Object.GetInstanceID(), 40);
        std::set<std::int32_t> collected;
        read->CollectDependencies(40, collected);
        EXPECT_EQ(collected, (std::set<std::int32_t>{8, 9, 40}));
    }
}

namespace
{
// Logs each ID it is handed and returns it raised by 1000, so a test can check both the order of
// visits and whether the new value was stored.
class ShiftingFunctor : public GenerateIDFunctor
{
public:
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t) override
    {
        visited.push_back(instanceID);
        return instanceID + 1000;
    }
    std::vector<std::int32_t> visited;
};
} // namespace

TEST_F(ResourceManagerTest, RemappingVisitsEveryReference)
{
    auto* resources = static_cast<ResourceManager*>(
        ProduceObject(ClassID::ResourceManager, 0, kMemBaseObject, kCreateObjectDefault));
    resources->AddResource("a", PPtr<Object>(1));
    resources->AddResource("b", PPtr<Object>(2));
    resources->SetDependencies(PPtr<Object>(2), {PPtr<Object>(3), PPtr<Object>(4)});

    ShiftingFunctor functor;
    RemapPPtrTransfer visitOnly(0, false);
    visitOnly.SetGenerateIDFunctor(&functor);
    resources->VirtualRedirectTransfer(visitOnly);
    // Container values come first in path order (1, 2), then the record's object (2) and its
    // dependencies (3, 4). ID 2 appears twice because every reference is visited, even when two
    // hold the same ID.
    EXPECT_EQ(functor.visited, (std::vector<std::int32_t>{1, 2, 2, 3, 4}));
    // With the second constructor argument false, the functor's results are dropped, so the
    // reference still holds 1.
    EXPECT_EQ(resources->GetPathRange("a").first->second.GetInstanceID(), 1);

    RemapPPtrTransfer writeBack(0, true);
    writeBack.SetGenerateIDFunctor(&functor);
    resources->VirtualRedirectTransfer(writeBack);
    // Only references are remapped; the path keys stay the same, and "A" still folds to "a".
    EXPECT_EQ(resources->GetPathRange("A").first->second.GetInstanceID(), 1001);
    EXPECT_EQ(resources->GetPathRange("b").first->second.GetInstanceID(), 1002);
    ASSERT_EQ(resources->GetDependentAssets().size(), 1u);
    EXPECT_EQ(resources->GetDependentAssets()[0].m_Object.GetInstanceID(), 1002);
    EXPECT_EQ(resources->GetDependentAssets()[0].m_Dependencies[1].GetInstanceID(), 1004);
}

namespace
{
// Maps IDs so that their order reverses.
class ReversingFunctor : public GenerateIDFunctor
{
public:
    // For example, 10 becomes 90 and 20 becomes 80, so records sorted as 10, 20 would end up as
    // 90, 80 if left in place.
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t) override { return 100 - instanceID; }
};
} // namespace

TEST_F(ResourceManagerTest, RemappedDependencyRecordsStaySearchable)
{
    auto* resources = static_cast<ResourceManager*>(
        ProduceObject(ClassID::ResourceManager, 0, kMemBaseObject, kCreateObjectDefault));
    resources->SetDependencies(PPtr<Object>(10), {PPtr<Object>(11)});
    resources->SetDependencies(PPtr<Object>(20), {PPtr<Object>(21)});
    ReversingFunctor functor;
    RemapPPtrTransfer writeBack(0, true);
    writeBack.SetGenerateIDFunctor(&functor);
    // Writing back changes the IDs the records are sorted by, so they have to be put in order
    // again before the next lookup.
    resources->VirtualRedirectTransfer(writeBack);
    std::set<std::int32_t> collected;
    resources->CollectDependencies(90, collected); // was 10
    // A lookup that missed the record would return just {90}, as for any ID without one. The
    // presence of 89, which was 11, proves that the record was found.
    EXPECT_EQ(collected, (std::set<std::int32_t>{90, 89}));
    // Emptied so that IDs from the first walk can't remain in the second result.
    collected.clear();
    resources->CollectDependencies(80, collected); // was 20
    EXPECT_EQ(collected, (std::set<std::int32_t>{80, 79}));
}
