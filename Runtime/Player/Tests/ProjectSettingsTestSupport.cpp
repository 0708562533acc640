/*
 * Builds and tears down the object runtime around each settings test and moves manager data
 * through the serializers. SetUp points XDG_CONFIG_HOME at a folder of the test's own before it
 * starts the registries, and TearDown deletes the objects, shuts the registries down and then
 * restores the variable. The free functions form a chain: an object is written natively, described
 * by a type tree, byte-swapped if needed and read back by the streamed or the type-tree reader.
 * RoundTrip picks the path from the ReadKind.
 */
#include "Runtime/Player/Tests/ProjectSettingsTestSupport.h"

#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Player/ProjectSettings.h"

#include <cstdlib>
#include <unistd.h>

void ProjectSettingsTest::SetUp()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Kept apart from the value because an unset variable and an empty one both save as an empty
    // string; TearDown must unset the first and set the second.
    m_HadConfig = config != nullptr;
    m_SavedConfig = config != nullptr ? config : "";
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Under the test home's cache folder when the test runner gives one.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // The null test guards the character access. A relative or empty cache path falls back to the
    // test framework's temporary folder.
    const std::filesystem::path root =
        cache != nullptr && cache[0] == '/' ? std::filesystem::path(cache) : std::filesystem::path(::testing::TempDir());
    // The process ID keeps test processes that run at the same time apart, and the test name
    // separates tests within one process, as in "settings-4242-RoundTrip".
    m_ConfigFolder = root / ("settings-" + std::to_string(::getpid()) + "-" + info->name());
    // Clears what an earlier run with the same process ID may have left, so no old preferences are
    // read.
    std::filesystem::remove_all(m_ConfigFolder);
    std::filesystem::create_directories(m_ConfigFolder);
    ::setenv("XDG_CONFIG_HOME", m_ConfigFolder.c_str(), 1);

    // Class implementations are supplied before registration, and the object registry and event
    // manager exist before the classes are registered and initialized.
    SceneObjects::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    CreateObjectRegistry();
    CreateEventManager();
    CommonStrings::Create();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    InitializeAllClasses();
    InitializeManagerContextClassIDs();
}

void ProjectSettingsTest::DestroyAllObjects()
{
    // The pointers are gathered first and deleted afterwards, so the search is finished before any
    // object goes away.
    dynamic_array<Object*> objects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
}

void ProjectSettingsTest::TearDown()
{
    // Objects go first, while their classes and the registry still exist.
    DestroyAllObjects();
    ClearManagerContext();
    CleanupAllClasses();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
    // This query and the type conversions are process-wide, so they return to their defaults for
    // the next test.
    SetPlayerPrefsIdentityQuery(nullptr);
    ClearTypeConversionRegistries();
    RegisterDefaultTypeConversions();
    if (m_HadConfig)
        ::setenv("XDG_CONFIG_HOME", m_SavedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(m_ConfigFolder);
}

Object* ProjectSettingsTest::MakeObject(int classID)
{
    // Make casts this result without a check, so the class ID has to match its template argument.
    return ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
}

ByteArray WriteObjectNative(Object& object)
{
    ByteArray bytes;
    WriteObjectToMemory(bytes, object, 0);
    return bytes;
}

TypeTree ObjectTypeTree(Object& object)
{
    TypeTree tree;
    // Uses the same final argument of 0 as WriteObjectNative, so the tree describes exactly those
    // bytes.
    GenerateTypeTree(object, tree, 0);
    return tree;
}

bool ReadObjectStreamed(Object& object, const ByteArray& bytes, bool swapped)
{
    MemoryStreamReader reader(bytes);
    if (swapped)
    {
        // The byte order is a template argument of the reader, hence two separate branches.
        StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
        transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
        object.VirtualRedirectTransfer(transfer);
        const bool failed = transfer.GetCachedReader().HasFailed();
        return !failed && transfer.GetCachedReader().End() == bytes.size();
    }
    StreamedBinaryRead<false> transfer(0);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    object.VirtualRedirectTransfer(transfer);
    const bool failed = transfer.GetCachedReader().HasFailed();
    return !failed && transfer.GetCachedReader().End() == bytes.size();
}

bool ReadObjectSafe(Object& object, const ByteArray& bytes, const TypeTree& storedTree, bool swapped)
{
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    // Fields are found through the stored tree, which may differ from the object's current layout.
    // For that reason the end position isn't compared with the size here, unlike in the streamed
    // read.
    transfer.SetupForReading(&reader, 0, bytes.size(), storedTree,
                             swapped ? TransferOptions::ByteSwapped : TransferOptions::None);
    object.VirtualRedirectTransfer(transfer);
    const bool failed = transfer.GetCachedReader().HasFailed();
    transfer.End();
    return !failed;
}

const char* ReadKindName(ReadKind kind)
{
    switch (kind)
    {
    case kReadStreamedNative:
        return "streamed native";
    case kReadStreamedSwapped:
        return "streamed swapped";
    case kReadSafeNative:
        return "type tree native";
    case kReadSafeSwapped:
        return "type tree swapped";
    }
    return "?";
}

bool RoundTrip(Object& source, Object& target, ReadKind kind)
{
    ByteArray bytes = WriteObjectNative(source);
    const TypeTree tree = ObjectTypeTree(source);
    const bool swapped = kind == kReadStreamedSwapped || kind == kReadSafeSwapped;
    // The swap happens in place and needs the source's tree. If it fails, the target has not been
    // touched yet.
    if (swapped && !SwapByteOrderByTypeTree(bytes, tree))
        return false;
    if (kind == kReadStreamedNative || kind == kReadStreamedSwapped)
        return ReadObjectStreamed(target, bytes, swapped);
    return ReadObjectSafe(target, bytes, tree, swapped);
}
