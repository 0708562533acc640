/*
 * Builds an object system in which manager classes are served by stubs, and writes serialized
 * files for tests to load. SetUp collects the class IDs of the manager slots and passes them to
 * SetUpWithStubs, which supplies the stub factories before classes are registered and then
 * prepares a data folder. WriteStubFile serializes temporary objects and hands the result to
 * WriteFile, which stores it in that folder. TearDown deletes the objects before the systems they
 * depend on. Log captures share one static list of messages.
 */
#include "Runtime/Objects/Scene/Tests/ManagerTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/TagManager.h"
#include "Runtime/Objects/Scene/TagsAndLayers.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <unistd.h>

MORVO_IMPLEMENT_OBJECT_SERIALIZE(StubGlobalManager)

namespace
{
std::vector<std::string> g_ManagerLogTexts;

bool CaptureManagerLog(LogSeverity, const char* format, va_list args)
{
    char buffer[2048];
    // Longer messages are cut to 2047 characters plus the terminator.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    g_ManagerLogTexts.push_back(buffer);
    return true;
}

template <int kClassID>
Object* ProduceStub(MemoryLabel label, ObjectCreationMode mode)
{
    // FactoryFor instantiates this for every ID below kClassCount, including IDs without a table
    // row, so the row is checked before asking about the base class.
    const ClassTableRow* row = FindClassTableRow(kClassID);
    if (row != nullptr && IsDerivedFrom(kClassID, ClassID::LevelGameManager))
        return MORVO_NEW(StubLevelManager, label)(label, mode, kClassID);
    return MORVO_NEW(StubGlobalManager, label)(label, mode, kClassID);
}

// Turns a run-time class ID into a function made for that ID. The fold visits the IDs in order and
// replaces the pointer only on a match: for classID 2 it is null at 0 and 1, becomes
// ProduceStub<2> at 2 and is kept from there on. An ID outside the sequence gives null.
template <int... kIDs>
constexpr ObjectFactory FactoryFor(int classID, std::integer_sequence<int, kIDs...>)
{
    ObjectFactory factory = nullptr;
    ((factory = classID == kIDs ? &ProduceStub<kIDs> : factory), ...);
    return factory;
}
} // namespace

std::vector<int>& StubAwakeOrder()
{
    static std::vector<int> order;
    return order;
}

void SupplyStubManager(int classID)
{
    const ObjectFactory factory = FactoryFor(classID, std::make_integer_sequence<int, kClassCount>());
    const bool level = FindClassTableRow(classID) != nullptr && FindClassTableRow(classID)->baseClassID == ClassID::LevelGameManager;
    SetClassImplementation(classID, {level ? static_cast<int>(sizeof(StubLevelManager)) : static_cast<int>(sizeof(StubGlobalManager)),
                                     factory, nullptr, nullptr, nullptr});
}

ManagerLogCapture::ManagerLogCapture()
{
    // The list is shared, so a new capture also discards the messages of one that is still alive.
    g_ManagerLogTexts.clear();
    AddLogListener(CaptureManagerLog);
}

ManagerLogCapture::~ManagerLogCapture()
{
    RemoveLogListener(CaptureManagerLog);
}

const std::vector<std::string>& ManagerLogCapture::Texts() const
{
    return g_ManagerLogTexts;
}

int ManagerLogCapture::CountContaining(const std::string& text) const
{
    int count = 0;
    // Counts messages, not occurrences: a message that contains the text twice adds one.
    for (const std::string& captured : g_ManagerLogTexts)
        count += captured.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// Matches slots to classes by name and returns the IDs in slot order. A slot whose name has no
// table row adds nothing.
std::vector<int> AllManagerSlotClassIDs()
{
    std::vector<int> classIDs;
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        for (int id = 0; id < kClassCount; ++id)
        {
            const ClassTableRow* row = FindClassTableRow(id);
            // The TagManager is the real one.
            if (row != nullptr && std::string(row->name) == ManagerSlotClassName(slot) && id != ClassID::TagManager)
                classIDs.push_back(id);
        }
    }
    return classIDs;
}

void ManagerTestBase::SetUp()
{
    SetUpWithStubs(AllManagerSlotClassIDs());
}

void ManagerTestBase::SetUpWithStubs(const std::vector<int>& stubClassIDs)
{
    SceneObjects::SupplyClassImplementations();
    // Stubs come after the regular implementations and before RegisterAllClasses, so they are in
    // place when classes are registered.
    for (int classID : stubClassIDs)
        SupplyStubManager(classID);
    CreateObjectRegistry();
    CreateEventManager();
    CommonStrings::Create();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    InitializeMessageHandler();
    InitializeManagerContextClassIDs();
    CreateTagAndLayerTables();
    CreatePersistentObjectManager();
    // The process ID keeps test processes running at once apart. Tests within one process share
    // the path, so leftovers are removed before the folder is made.
    m_Root = std::filesystem::path(testing::TempDir()) / ("managers-" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_Root);
    std::filesystem::create_directories(m_Root / "Data");
    GetPersistentObjectManager().SetDataFolder((m_Root / "Data").string());
}

void ManagerTestBase::DestroyAllObjects()
{
    // Pointers are gathered first, so deletion does not alter the registry while it is being
    // searched.
    dynamic_array<Object*> objects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
}

void ManagerTestBase::TearDown()
{
    DestroyAllObjects();
    ClearManagerContext();
    DestroyPersistentObjectManager();
    DestroyTagAndLayerTables();
    CleanupMessageHandler();
    CleanupAllClasses();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
    std::filesystem::remove_all(m_Root);
}

void ManagerTestBase::WriteFile(const std::string& name, const TestSerializedFile& file)
{
    const ByteArray bytes = WriteSerializedFile(file);
    // Binary mode keeps the bytes unchanged, and a file of the same name is replaced. The stream
    // closes on return, so the file is complete for the caller.
    std::ofstream out(m_Root / "Data" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ManagerTestBase::WriteStubFile(const std::string& name, const std::vector<StubFileObject>& objects)
{
    TestSerializedFile description;
    for (const StubFileObject& object : objects)
    {
        TestFileObject entry;
        entry.localID = object.localID;
        entry.classID = static_cast<std::int16_t>(object.classID);
        // The TagManager is written from the real class, so the value given for it is ignored.
        if (object.classID == ClassID::TagManager)
        {
            TagManager source(kMemBaseObject, kCreateObjectDefault);
            WriteObjectToMemory(entry.data, source, 0);
        }
        else if (IsDerivedFrom(object.classID, ClassID::GlobalGameManager))
        {
            StubGlobalManager source(kMemBaseObject, kCreateObjectDefault, object.classID);
            source.value = object.value;
            WriteObjectToMemory(entry.data, source, 0);
        }
        // An object whose class fits neither branch is still listed, with no data.
        description.objects.push_back(std::move(entry));
    }
    WriteFile(name, description);
}
