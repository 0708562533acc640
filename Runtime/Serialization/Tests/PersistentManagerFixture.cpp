/*
 * Builds the environment the persistent-manager tests run in and tears it down again. SetUp
 * creates the registries, the classes and the manager, then points the manager at a temporary data
 * folder. The write helpers turn short number triples into serialized files there, and the load
 * helpers read objects back through the manager's hook and remember their IDs so that TearDown can
 * destroy them. LinkedObject records how and where it was awakened, partly through globals that
 * SetUp resets for each test.
 */
#include "Runtime/Serialization/Tests/PersistentManagerFixture.h"

#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <fstream>
#include <unistd.h>

std::vector<AwakeRecord> gLinkedAwakeLog;
std::atomic<bool> gHoldThreadAwake{false};
std::atomic<bool> gInsideThreadAwake{false};

void LinkedObject::AwakeAfterLoad(int awakeMode)
{
    lastAwakeMode = awakeMode;
    gLinkedAwakeLog.push_back({GetInstanceID(), awakeMode});
}

// Both observations are stored before gInsideThreadAwake is raised, so a test that sees the flag
// can read them while this thread is still held. A test that sets the hold has to clear it again,
// or the loop never ends.
void LinkedObject::ThreadAwake()
{
    threadAwakeThread = Thread::CurrentThreadName();
    registeredAtThreadAwake = FindObjectByInstanceIDLocked(GetInstanceID()) != nullptr;
    gInsideThreadAwake.store(true);
    while (gHoldThreadAwake.load())
        Thread::SleepSeconds(0.001);
}

// The order of these calls is the stored layout: value, link, broken. The awake records are left
// out, so they describe only the live object.
template <typename TransferFunction>
void LinkedObject::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(value, "m_Value");
    transfer.Transfer(link, "m_Link");
    transfer.Transfer(broken, "m_Broken");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(LinkedObject)

namespace
{
Object* ProduceLinkedObject(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(LinkedObject, label)(label, mode);
}

void RegisterLinkedClass()
{
    RegisterClassInfo({kLinkedClass, ClassID::Object, "LinkedObject", static_cast<int>(sizeof(LinkedObject)),
                       &ProduceLinkedObject, false});
}

// Writes references as (fileID, pathID) = (ID / 1000, ID % 1000), standing in for the
// resolver of the file being written.
class EncodingResolver : public FileLocalReferenceResolver
{
public:
    std::int32_t FileLocalToInstanceID(std::int32_t, std::int32_t) override { return 0; }
    // Example: 1002 becomes file 1, object 2, and 3007 becomes file 3, object 7. A link of 0
    // becomes (0, 0), the null reference.
    void InstanceIDToFileLocal(std::int32_t instanceID, std::int32_t& fileID, std::int32_t& pathID) override
    {
        fileID = instanceID / 1000;
        pathID = instanceID % 1000;
    }
};
} // namespace

void PersistentManagerTest::SetUp()
{
    gLinkedAwakeLog.clear();
    gHoldThreadAwake.store(false);
    gInsideThreadAwake.store(false);
    CreateObjectRegistry();
    CreateEventManager();
    CommonStrings::Create();
    RegisterAllClassCallbacks();
    // Class callbacks, including a suite's own, have to be in place before RegisterAllClasses
    // builds the registry from them.
    RegisterClassCallbacks(kLinkedClass, &RegisterLinkedClass, nullptr, nullptr, nullptr);
    RegisterExtraClassCallbacks();
    RegisterAllClasses();
    InitializeMessageHandler();
    CreatePersistentObjectManager();
    // The process ID keeps test processes that run side by side apart. Whatever an earlier test
    // left under the same name is deleted first. Only Data is given to the manager, so a file
    // placed directly in m_Root counts as outside the data folder.
    m_Root = std::filesystem::path(testing::TempDir()) / ("pm-" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_Root);
    std::filesystem::create_directories(m_Root / "Data" / "folder");
    GetPersistentObjectManager().SetDataFolder((m_Root / "Data").string());
}

void PersistentManagerTest::TearDown()
{
    // An ID can be recorded twice, by loading and by Track. Objects are looked up again by ID, so
    // those a test has already destroyed are passed over. This has to happen while the registry
    // still exists.
    std::sort(m_Loaded.begin(), m_Loaded.end());
    m_Loaded.erase(std::unique(m_Loaded.begin(), m_Loaded.end()), m_Loaded.end());
    for (std::int32_t id : m_Loaded)
        if (Object* object = FindObjectByInstanceID(id))
            DestroyAndFreeObject(object);
    // The services go in the reverse of the order in which SetUp created them.
    DestroyPersistentObjectManager();
    CleanupMessageHandler();
    CleanupAllClasses();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
    std::filesystem::remove_all(m_Root);
}

ByteArray PersistentManagerTest::WriteFileBytes(std::vector<std::array<std::int32_t, 3>> objects,
                                                std::vector<std::string> externals)
{
    TestSerializedFile description;
    EncodingResolver encoder;
    // While the encoder is installed, references are written as the file and path numbers packed
    // into their IDs. It is a local variable, so the manager has to be put back as resolver before
    // this function returns.
    SetFileLocalReferenceResolver(&encoder);
    for (const auto& [localID, value, link] : objects)
    {
        LinkedObject source(kMemBaseObject, kCreateObjectDefault);
        source.value = value;
        source.link = PPtr<Object>(link);
        // File ID 3 lies past the externals the tests declare, so this reference has to load as
        // null.
        source.broken = PPtr<Object>(3007);
        TestFileObject entry;
        entry.localID = localID;
        entry.classID = kLinkedClass;
        WriteObjectToMemory(entry.data, source, TransferOptions::FileLocalReferences);
        description.objects.push_back(std::move(entry));
    }
    SetFileLocalReferenceResolver(&GetPersistentObjectManager());
    // The position in this list gives the file ID: the first external is file 1, the one that a
    // link of 1002 points into.
    for (const std::string& path : externals)
        description.externals.push_back({path, 0, {}});
    return WriteSerializedFile(description);
}

void PersistentManagerTest::WriteFile(const std::string& relativePath, std::vector<std::array<std::int32_t, 3>> objects,
                                      std::vector<std::string> externals)
{
    WriteDataFile(relativePath, WriteFileBytes(std::move(objects), std::move(externals)));
}

void PersistentManagerTest::WriteDataFile(const std::string& relativePath, const ByteArray& bytes)
{
    std::ofstream out(m_Root / "Data" / relativePath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Object* PersistentManagerTest::LoadObject(std::int32_t instanceID)
{
    Object* object = GetPersistentObjectManagerHooks()->readObject(instanceID);
    if (object != nullptr)
        m_Loaded.push_back(instanceID);
    return object;
}

LinkedObject* PersistentManagerTest::Load(std::int32_t instanceID)
{
    Object* object = LoadObject(instanceID);
    // The class is checked before the cast, so null means either that nothing was loaded or that
    // the object is of another class. LoadObject has recorded it for tear-down in both cases.
    return object != nullptr && object->GetClassID() == kLinkedClass ? static_cast<LinkedObject*>(object) : nullptr;
}
