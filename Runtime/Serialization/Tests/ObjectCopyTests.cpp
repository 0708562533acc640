/*
 * Runs the object-level serialization operations (copying, type tree generation, safe reading, ID
 * remapping and reference collection) on live objects of one test class, which describes its
 * fields in a single Transfer template. The fixture puts that class into the class table under two
 * class IDs, builds the registries before each test and takes them down afterwards. Tests get
 * their objects from the fixture, which keeps and destroys them, then set fields, run one
 * operation and check the fields, recorded IDs or captured log messages.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestRecords.h"

#include <gtest/gtest.h>

namespace
{
// A serializable object of any class of the table, with a name, some values and two references:
// one that keeps its target alive (meta flag 0x40) and one that does not.
class SerializedTestObject : public Object
{
public:
    SerializedTestObject(MemoryLabel label, ObjectCreationMode mode, int classID)
        : Object(label, mode), m_ClassID(classID)
    {
    }
    // The ID comes from the producing function, so one C++ class can stand for both Mesh and
    // Texture2D.
    int GetClassIDVirtual() const override { return m_ClassID; }
    void AwakeAfterLoad(int awakeMode) override { lastAwakeMode = awakeMode; }
    bool HasPerInstanceTypeTree() const override { return perInstanceLayout; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    EngineString name;
    std::vector<std::int32_t> values;
    Vector3f localPosition{0.0f, 0.0f, 0.0f};
    PPtr<Object> keeps;
    PPtr<Object> refers;
    // Stays -1 until the object is awakened, which lets a test tell a refused copy from a finished
    // one.
    int lastAwakeMode = -1;
    // Stands in for a script component, whose layout depends on its script.
    bool perInstanceLayout = false;
    // Changes what Transfer visits, so two objects with the same class ID can have different
    // layouts.
    bool withExtraField = false;
    std::int32_t extraField = 0;

private:
    int m_ClassID;
};

// The order of the calls is the order of the serialized fields and of the references a remap
// visits: m_Keeps comes before m_Refers.
template <typename TransferFunction>
void SerializedTestObject::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "m_Name", 1);
    transfer.Transfer(values, "m_Values");
    transfer.Transfer(localPosition, "m_LocalPosition");
    transfer.Transfer(keeps, "m_Keeps", 0x40);
    transfer.Transfer(refers, "m_Refers");
    if (withExtraField)
        transfer.Transfer(extraField, "m_ExtraField");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SerializedTestObject)

template <int kClassID>
Object* ProduceSerializedTestObject(MemoryLabel label, ObjectCreationMode mode)
{
    // The class ID is a template argument because the function's signature carries only a label
    // and a mode; each instantiation passes on its own ID.
    return MORVO_NEW(SerializedTestObject, label)(label, mode, kClassID);
}

class ObjectCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetClassImplementation(ClassID::Mesh, {static_cast<int>(sizeof(SerializedTestObject)),
                                               &ProduceSerializedTestObject<ClassID::Mesh>, nullptr, nullptr, nullptr});
        SetClassImplementation(ClassID::Texture2D,
                               {static_cast<int>(sizeof(SerializedTestObject)),
                                &ProduceSerializedTestObject<ClassID::Texture2D>, nullptr, nullptr, nullptr});
        CreateObjectRegistry();
        CreateEventManager();
        CommonStrings::Create();
        RegisterAllClassCallbacks();
        RegisterAllClasses();
        InitializeMessageHandler();
    }
    void TearDown() override
    {
        // Objects go first, while the registries they were created under still exist; the rest is
        // then undone in the reverse order of SetUp.
        for (Object* object : m_Objects)
            DestroyAndFreeObject(object);
        CleanupMessageHandler();
        CleanupAllClasses();
        CommonStrings::Destroy();
        DestroyEventManager();
        DestroyObjectRegistry();
        ClearClassImplementations();
    }
    // The fixture owns the returned object, so a test must not destroy it. The cast holds only for
    // Mesh and Texture2D, the IDs whose producers SetUp installs.
    SerializedTestObject& Make(int classID)
    {
        Object* object = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
        m_Objects.push_back(object);
        return *static_cast<SerializedTestObject*>(object);
    }

private:
    std::vector<Object*> m_Objects;
};

TEST_F(ObjectCopyTest, CopiesTheSerializedStateAndAwakesWithMode4)
{
    SerializedTestObject& source = Make(ClassID::Mesh);
    SerializedTestObject& target = Make(ClassID::Mesh);
    source.name = "shared mesh";
    source.values = {3, 1, 4};
    source.localPosition = Vector3f(1.0f, 2.0f, 3.0f);
    // The source points at the target, so after the copy the target must refer to itself.
    source.refers = PPtr<Object>(&target);
    CopySerializedObject(source, target);
    EXPECT_STREQ(target.name.c_str(), "shared mesh");
    EXPECT_EQ(target.values, source.values);
    EXPECT_EQ(target.localPosition.z, 3.0f);
    EXPECT_EQ(target.refers.GetInstanceID(), target.GetInstanceID()); // references travel as IDs
    EXPECT_EQ(target.lastAwakeMode, 4);
}

TEST_F(ObjectCopyTest, DifferentClassesAreRefused)
{
    SerializedTestObject& texture = Make(ClassID::Texture2D);
    SerializedTestObject& mesh = Make(ClassID::Mesh);
    texture.name = "texture";
    mesh.name = "mesh";
    SerializationLogCapture capture;
    CopySerializedObject(texture, mesh);
    EXPECT_TRUE(capture.Contains("Source and Destination Types do not match"));
    EXPECT_STREQ(mesh.name.c_str(), "mesh");
    // Still the initial value: a refused copy neither writes fields nor awakes the destination.
    EXPECT_EQ(mesh.lastAwakeMode, -1);
}

TEST_F(ObjectCopyTest, GeneratedTreeHasTheClassRootAndFindsFieldsByPath)
{
    SerializedTestObject& mesh = Make(ClassID::Mesh);
    TypeTree tree;
    GenerateTypeTree(mesh, tree, 0);
    EXPECT_STREQ(tree.m_Name.c_str(), "Base");
    // The type name follows the class ID the object reports, not the name of its C++ class.
    EXPECT_STREQ(tree.m_Type.c_str(), "Mesh");
    const TypeTree* x = FindTypeTreeChildByPath(tree, "m_LocalPosition.x");
    ASSERT_NE(x, nullptr);
    // Offsets of nested fields count from the start of the whole object, not from the enclosing
    // vector.
    EXPECT_EQ(x->m_ByteOffset, static_cast<int>(reinterpret_cast<std::uint8_t*>(&mesh.localPosition.x) -
                                                 reinterpret_cast<std::uint8_t*>(&mesh)));
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_LocalPosition.w"), nullptr);
}

TEST_F(ObjectCopyTest, SafeReadOfAnObjectThroughItsVirtualOperation)
{
    SerializedTestObject& source = Make(ClassID::Mesh);
    SerializedTestObject& target = Make(ClassID::Mesh);
    source.name = "stored";
    source.values = {9};
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, source, 0);
    TypeTree tree;
    // The tree must come from the object that was written, with its layout unchanged since,
    // because the reader uses it to interpret the bytes.
    GenerateTypeTree(source, tree, 0);
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, 0);
    target.VirtualRedirectTransfer(transfer);
    // Ending at the full size shows that the read accounted for every byte written.
    EXPECT_EQ(transfer.End(), bytes.size());
    EXPECT_STREQ(target.name.c_str(), "stored");
    EXPECT_EQ(target.values, source.values);
}

class RecordingFunctor : public GenerateIDFunctor
{
public:
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t metaFlags) override
    {
        // Each call is recorded before an ID is returned. Null (0) stays null and other IDs move
        // up by 1000, so a replaced reference is easy to recognise: 7 becomes 1007.
        seen.push_back({instanceID, metaFlags});
        return instanceID == 0 ? 0 : instanceID + 1000;
    }
    std::vector<std::pair<std::int32_t, std::uint32_t>> seen;
};

TEST_F(ObjectCopyTest, RemapVisitsReferencesWithTheirMetaFlags)
{
    SerializedTestObject& object = Make(ClassID::Mesh);
    object.keeps = PPtr<Object>(7);
    object.refers = PPtr<Object>(9);
    RecordingFunctor functor;
    {
        // With false as the second argument the functor's results are dropped: it returns 1007 for
        // m_Keeps, yet the field still holds 7 below. The pass with true stores them.
        RemapPPtrTransfer transfer(0, false);
        transfer.SetGenerateIDFunctor(&functor);
        object.VirtualRedirectTransfer(transfer);
    }
    // Only the two references reach the functor; the name, values and position do not.
    ASSERT_EQ(functor.seen.size(), 2u);
    EXPECT_EQ(functor.seen[0], std::make_pair(7, 0x40u));
    EXPECT_EQ(functor.seen[1], std::make_pair(9, 0u));
    EXPECT_EQ(object.keeps.GetInstanceID(), 7);
    RemapPPtrTransfer writeBack(TransferOptions::InMemoryCopy, true);
    writeBack.SetGenerateIDFunctor(&functor);
    object.VirtualRedirectTransfer(writeBack);
    EXPECT_EQ(object.keeps.GetInstanceID(), 1007);
    EXPECT_EQ(object.refers.GetInstanceID(), 1009);
}

TEST_F(ObjectCopyTest, CollectReferencedObjectsFollowsFlaggedReferencesOnce)
{
    SerializedTestObject& a = Make(ClassID::Mesh);
    SerializedTestObject& b = Make(ClassID::Mesh);
    SerializedTestObject& c = Make(ClassID::Mesh);
    SerializedTestObject& unflagged = Make(ClassID::Mesh);
    a.keeps = PPtr<Object>(&b);
    b.keeps = PPtr<Object>(&a); // a cycle
    b.refers = PPtr<Object>(&unflagged);
    c.keeps = PPtr<Object>(&a);
    std::set<std::int32_t> collected;
    CollectReferencedObjects(a, collected);
    // From a, m_Keeps leads to b and b's leads back to a, where the walk has to stop. The object
    // in b.refers is left out because m_Refers lacks the 0x40 flag, and c because it points at a
    // but nothing points at c.
    EXPECT_EQ(collected, (std::set<std::int32_t>{a.GetInstanceID(), b.GetInstanceID()}));
}
TEST_F(ObjectCopyTest, PerInstanceLayoutsMustMatch)
{
    SerializedTestObject& source = Make(ClassID::Mesh);
    SerializedTestObject& other = Make(ClassID::Mesh);
    SerializedTestObject& same = Make(ClassID::Mesh);
    // All three share a class ID, so only the comparison of their own layouts can tell them apart.
    for (SerializedTestObject* object : {&source, &other, &same})
        object->perInstanceLayout = true;
    source.withExtraField = true;
    same.withExtraField = true;
    source.extraField = 17;
    source.name = "script";
    {
        SerializationLogCapture capture;
        CopySerializedObject(source, other);
        EXPECT_TRUE(capture.Contains("Source and Destination Types do not match"));
        // Even m_Name, which both layouts contain, is not copied: a mismatch refuses the whole
        // copy.
        EXPECT_TRUE(other.name.empty());
    }
    CopySerializedObject(source, same);
    EXPECT_EQ(same.extraField, 17);
    EXPECT_STREQ(same.name.c_str(), "script");
}
} // namespace
