/*
 * Writes objects into serialized files in memory, reads them back, and compares fields, log
 * messages and object state. The fixture sets up the object system, registers one C++ class under
 * two class IDs with different layouts, and frees the objects it keeps at the end of each test. A
 * test makes a source object with Sample, turns it into file parts with Entry and, when the file
 * should carry layouts, Type, then opens the written bytes and reads by local ID. Whether a
 * matching layout, a differing one or none is stored decides how the data is read, and the reset
 * counter shows which way was taken.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <gtest/gtest.h>

namespace
{
// Class IDs the class table leaves free.
constexpr int kStoredClass = 16;
constexpr int kWiderClass = 22; // the same fields plus one more: a changed layout
// SetUp registers no callbacks for this ID, so producing an object of it is expected to fail.
constexpr int kUnregisteredClass = 31;

// The class ID is held per object, so one C++ type can stand for both registered classes and
// Transfer can choose the layout at run time.
class StoredObject : public Object
{
public:
    StoredObject(MemoryLabel label, ObjectCreationMode mode, int classID) : Object(label, mode), m_ClassID(classID) {}
    int GetClassIDVirtual() const override { return m_ClassID; }
    // Counting the calls lets tests tell a streamed read, which leaves the count at 0, from a read
    // through a stored tree, which makes it 1.
    void Reset() override { ++resetCount; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    EngineString name;
    std::vector<std::int32_t> values;
    float weight = 0.0f;
    std::uint16_t code = 0;
    std::int32_t extra = 0;
    int resetCount = 0;

private:
    int m_ClassID;
};

// The order of these calls is the stored layout. Objects of kWiderClass append m_Extra after the
// alignment that follows the two-byte m_Code; the others never transfer extra, so it keeps its
// initial 0 when they are read.
template <typename TransferFunction>
void StoredObject::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "m_Name", 1);
    transfer.Transfer(values, "m_Values");
    transfer.Transfer(weight, "m_Weight");
    transfer.Transfer(code, "m_Code");
    transfer.Align();
    if (m_ClassID == kWiderClass)
        transfer.Transfer(extra, "m_Extra");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(StoredObject)

template <int kClassID>
Object* ProduceStoredObject(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(StoredObject, label)(label, mode, kClassID);
}

// The callback is passed as a plain function without arguments, so the class ID has to be a
// template parameter. The name registered here is the one that the length mismatch message quotes.
template <int kClassID>
void RegisterStoredClass()
{
    RegisterClassInfo({kClassID, ClassID::Object, kClassID == kStoredClass ? "StoredObject" : "WiderObject",
                       static_cast<int>(sizeof(StoredObject)), &ProduceStoredObject<kClassID>, false});
}

class SerializedFileObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreateObjectRegistry();
        CreateEventManager();
        CommonStrings::Create();
        RegisterAllClassCallbacks();
        // Both classes must have their callbacks in place before RegisterAllClasses runs.
        RegisterClassCallbacks(kStoredClass, &RegisterStoredClass<kStoredClass>, nullptr, nullptr, nullptr);
        RegisterClassCallbacks(kWiderClass, &RegisterStoredClass<kWiderClass>, nullptr, nullptr, nullptr);
        RegisterAllClasses();
        InitializeMessageHandler();
    }
    void TearDown() override
    {
        // Objects go first, while the registry and the class data they were created with still
        // exist. The rest is then taken down in the reverse order of SetUp, with the class
        // implementations cleared last.
        for (Object* object : m_Objects)
            DestroyAndFreeObject(object);
        CleanupMessageHandler();
        CleanupAllClasses();
        CommonStrings::Destroy();
        DestroyEventManager();
        DestroyObjectRegistry();
        ClearClassImplementations();
    }

    // An object of the class filled with recognisable values.
    StoredObject& Sample(int classID, const char* name)
    {
        StoredObject& object = Keep(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
        object.name = name;
        // Values such as 3 and 0xBEEF read differently with their bytes swapped (0xBEEF becomes
        // 0xEFBE), so a missed or doubled swap shows up in the comparison.
        object.values = {3, -1, 4, 1 << 20};
        object.weight = 2.5f;
        object.code = 0xBEEF;
        object.extra = 77;
        return object;
    }

    // One file entry holding the object's data in the file's byte order.
    static TestFileObject Entry(StoredObject& object, std::int32_t localID, bool bigEndian)
    {
        TestFileObject entry;
        entry.localID = localID;
        entry.classID = static_cast<std::int16_t>(object.GetClassID());
        // Class and type key both start as the object's own class ID; tests overwrite one or both
        // to build mismatching entries.
        entry.typeID = entry.classID;
        WriteObjectToMemory(entry.data, object, 0);
        if (bigEndian)
        {
            // Swapping needs the layout, since each number must be reversed by its own width while
            // the characters of the name keep their order. The tree comes from the same object
            // that wrote the data, so the two agree.
            TypeTree tree;
            GenerateTypeTree(object, tree, 0);
            EXPECT_TRUE(SwapByteOrderByTypeTree(entry.data, tree));
        }
        return entry;
    }

    // The tree is generated from the object itself, so a kWiderClass sample yields one with
    // m_Extra. The key is what an entry's typeID refers to.
    static TestFileType Type(StoredObject& object)
    {
        TestFileType type;
        type.key = object.GetClassID();
        GenerateTypeTree(object, type.tree, 0);
        return type;
    }

    StoredObject* Read(SerializedAssetFile& file, std::int32_t localID, std::int32_t instanceID)
    {
        // Starting from null asks ReadObjectData to create the object. If it stays null, nothing
        // is kept and the caller gets nullptr.
        Object* object = nullptr;
        file.ReadObjectData(localID, instanceID, kCreateObjectDefault, true, object);
        return object != nullptr ? &Keep(object) : nullptr;
    }

    // Takes over the object until TearDown destroys it, so the same object must not be passed
    // twice. The cast is unchecked and relies on both registered classes producing StoredObject.
    StoredObject& Keep(Object* object)
    {
        m_Objects.push_back(object);
        return *static_cast<StoredObject*>(object);
    }

private:
    std::vector<Object*> m_Objects;
};

// extra is left out because only the wider layout stores it. The float is compared exactly, since
// its bits are only copied or swapped and never calculated with.
void ExpectSameFields(const StoredObject& expected, const StoredObject& actual)
{
    EXPECT_STREQ(expected.name.c_str(), actual.name.c_str());
    EXPECT_EQ(expected.values, actual.values);
    EXPECT_EQ(expected.weight, actual.weight);
    EXPECT_EQ(expected.code, actual.code);
}
} // namespace

TEST_F(SerializedFileObjectTest, ByteOrderTwinsReadToEqualObjectsStreamedAndSafe)
{
    StoredObject& source = Sample(kStoredClass, "twin");
    for (bool withTypeTrees : {false, true})
        for (bool bigEndian : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "trees " << withTypeTrees << " big " << bigEndian);
            TestSerializedFile description;
            description.bigEndian = bigEndian;
            if (withTypeTrees)
                description.types.push_back(Type(source));
            description.objects.push_back(Entry(source, 3, bigEndian));
            MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(description));
            ASSERT_TRUE(opened.opened);
            SerializationLogCapture capture;
            // Objects from earlier rounds live until TearDown, so each round needs its own
            // instance ID: 1000, 1002, 1004 and 1006.
            StoredObject* object = Read(*opened.file, 3, 1000 + 2 * withTypeTrees + 4 * bigEndian);
            ASSERT_NE(object, nullptr);
            // The streamed message is evaluated only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(capture.Texts().empty()) << capture.Texts().front();
            ExpectSameFields(source, *object);
            EXPECT_TRUE(object->IsPersistent());
            EXPECT_EQ(0, object->resetCount); // equal layouts read streamed
            if (withTypeTrees)
            {
                EXPECT_TRUE(opened.file->GetTypeTable().at(kStoredClass).equal);
            }
        }
}

TEST_F(SerializedFileObjectTest, ChangedLayoutReadsThroughTheStoredTree)
{
    // Stored by the wider class, read into the narrower one under the same class ID.
    StoredObject& wider = Sample(kWiderClass, "converted");
    for (bool bigEndian : {false, true})
    {
        TestSerializedFile description;
        description.bigEndian = bigEndian;
        TestFileType type = Type(wider);
        // The data and tree come from the wider class, but key, classID and typeID are all changed
        // to kStoredClass. The reader therefore creates the narrower object and finds a stored
        // tree with one field more than its own.
        type.key = kStoredClass;
        TestFileObject entry = Entry(wider, 1, bigEndian);
        entry.classID = kStoredClass;
        entry.typeID = kStoredClass;
        description.types.push_back(std::move(type));
        description.objects.push_back(std::move(entry));
        MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(description));
        ASSERT_TRUE(opened.opened);
        SerializationLogCapture capture;
        StoredObject* object = Read(*opened.file, 1, 2000 + 2 * bigEndian);
        ASSERT_NE(object, nullptr);
        EXPECT_TRUE(capture.Texts().empty()); // consuming fewer bytes is normal here
        EXPECT_EQ(1, object->resetCount);
        EXPECT_FALSE(opened.file->GetTypeTable().at(kStoredClass).equal);
        ExpectSameFields(wider, *object);
        // The source had 77 here; 0 shows that the stored m_Extra was passed over.
        EXPECT_EQ(0, object->extra);
    }
}

TEST_F(SerializedFileObjectTest, StreamedLengthMismatchIsReportedAndTheObjectKept)
{
    StoredObject& source = Sample(kStoredClass, "short");
    TestSerializedFile description;
    TestFileObject entry = Entry(source, 1, false);
    // The four extra zeros count towards the entry's size but belong to no field, so the read ends
    // 4 bytes early. Without a stored tree the data is streamed, and there the difference is
    // reported.
    for (int i = 0; i < 4; ++i)
        entry.data.push_back(0);
    description.objects.push_back(std::move(entry));
    MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(description));
    ASSERT_TRUE(opened.opened);
    const std::int32_t byteSize = opened.file->GetObjectTable()[0].byteSize;
    SerializationLogCapture capture;
    StoredObject* object = Read(*opened.file, 1, 3000);
    ASSERT_NE(object, nullptr);
    ExpectSameFields(source, *object);
    EXPECT_EQ(1, capture.CountContaining("Mismatched serialization in the builtin class 'StoredObject'. (Read " +
                                         std::to_string(byteSize - 4) + " bytes but expected " +
                                         std::to_string(byteSize) + " bytes)"));
}

TEST_F(SerializedFileObjectTest, AbsentDestroyedAndUnproducibleEntries)
{
    StoredObject& source = Sample(kStoredClass, "x");
    TestSerializedFile description;
    description.objects.push_back(Entry(source, 1, false));
    TestFileObject destroyed = Entry(source, 2, false);
    destroyed.destroyed = 1;
    description.objects.push_back(std::move(destroyed));
    TestFileObject unregistered = Entry(source, 3, false);
    unregistered.classID = kUnregisteredClass;
    description.objects.push_back(std::move(unregistered));
    description.objects.push_back(Entry(source, 4, false));
    // Only classID changes here; the data still comes from a valid sample, so the failure is due
    // to the class alone.
    description.objects.back().classID = ClassID::Object; // abstract
    MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(description));
    ASSERT_TRUE(opened.opened);

    SerializationLogCapture capture;
    // Destroyed entry 2 and absent entry 9 must both give null silently. These reads come before
    // the failing ones because they share one capture, which has to be empty at this point.
    EXPECT_EQ(nullptr, Read(*opened.file, 2, 4000));
    EXPECT_EQ(nullptr, Read(*opened.file, 9, 4002));
    EXPECT_EQ(nullptr, FindObjectByInstanceID(4000));
    EXPECT_TRUE(capture.Texts().empty());
    EXPECT_EQ(nullptr, Read(*opened.file, 3, 4004));
    EXPECT_EQ(1, capture.CountContaining("Could not produce class with ID 31"));
    EXPECT_EQ(nullptr, Read(*opened.file, 4, 4006));
    EXPECT_EQ(1, capture.CountContaining("Could not produce class with ID 0"));
    EXPECT_NE(nullptr, Read(*opened.file, 1, 4008)); // the rest of the file stays readable
}

TEST_F(SerializedFileObjectTest, ExistingObjectIsReadIntoAndBuiltinFilesHideIt)
{
    StoredObject& source = Sample(kStoredClass, "into");
    TestSerializedFile description;
    description.writerVersion = "other build";
    description.objects.push_back(Entry(source, 1, false));
    MemorySerializedFile opened =
        OpenSerializedFileInMemory(WriteSerializedFile(description), TransferOptions::BuiltinResourcesFile);
    ASSERT_TRUE(opened.opened);
    StoredObject& target = Sample(kStoredClass, "before");
    // The cleared values and the different name can match the source only if the read really fills
    // this object.
    target.values.clear();
    Object* object = &target;
    // This goes around Read, which starts from null and would also keep the target a second time.
    // The false takes the place of the true that Read passes, and the target is expected not to be
    // persistent afterwards.
    opened.file->ReadObjectData(1, target.GetInstanceID(), kCreateObjectDefault, false, object);
    EXPECT_EQ(&target, object);
    ExpectSameFields(source, target);
    EXPECT_FALSE(target.IsPersistent());
    // 15 has the four lowest bits set.
    EXPECT_EQ(15, target.GetHideFlags());
}

TEST_F(SerializedFileObjectTest, ObjectWithoutAStoredLayoutIsNotRead)
{
    StoredObject& source = Sample(kStoredClass, "orphan");
    TestSerializedFile description;
    description.types.push_back(Type(source));
    TestFileObject entry = Entry(source, 1, false);
    entry.typeID = 99; // no stored tree under this key
    description.objects.push_back(std::move(entry));
    MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(description));
    ASSERT_TRUE(opened.opened);
    SerializationLogCapture capture;
    StoredObject* object = Read(*opened.file, 1, 5000);
    // The object is still created and returned; only its fields stay unread, and the problem is
    // logged once.
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->values.empty());
    EXPECT_EQ(1, capture.CountContaining("because it is corrupted."));
}
