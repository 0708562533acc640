/*
 * Checks how a GameObject keeps its components: list order and lookup, the messages and awake
 * calls an add causes, and how layer, hide flags and message interest reach the components. It
 * also pins down the stored form of both classes through type tree, memory stream and reference
 * remapping. The fixture starts the scene runtime with two callbacks, one supplying recording
 * components and one registering message receivers. Tests act on objects from MakeGameObject and
 * compare two logs, g_Received for messages and SceneEventLog for awake calls. Both logs are
 * global, so a test clears them just before the action it measures.
 */
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TransferBase.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

namespace
{
void SupplyTestComponents()
{
    UseRecordingComponentFor<ClassID::Transform>();
    UseRecordingComponentFor<ClassID::Camera>();
    UseRecordingComponentFor<ClassID::Light>();
    UseRecordingComponentFor<ClassID::MeshFilter>();
}

std::vector<std::string> g_Received;
// Makes the Light receiver attach a MeshFilter in the middle of a send. SetUp turns it off again,
// because the value would otherwise carry over into the next test.
bool g_LightAttachesMeshFilter = false;

// The message data carries a pointer to the added component, and the receiver may be that same
// component. An entry reads "Camera saw Light": receiver first, added component second.
void RecordDidAddComponent(Object* receiver, int, MessageData& data)
{
    Object* added = static_cast<Object*>(data.GetPointer());
    g_Received.push_back(std::string(receiver->GetClassName()) + " saw " + added->GetClassName());
    // A receiver that adds a component during the send: the new one gets this message too.
    Component* self = static_cast<Component*>(receiver);
    // Both classes must be Light, so the attachment happens once per added light: the Camera's
    // call fails the first test, and the MeshFilter's own call later in the send fails it too.
    if (g_LightAttachesMeshFilter && receiver->GetClassID() == ClassID::Light && added->GetClassID() == ClassID::Light)
    {
        Component* filter = static_cast<Component*>(ProduceObject(ClassID::MeshFilter, 0, kMemBaseObject, kCreateObjectDefault));
        // AttachComponent puts the filter in the list without sending a message of its own; the
        // test that uses this expects no entry ending in "saw MeshFilter".
        self->GetGameObject()->AttachComponent(filter);
    }
}

void RecordLayersChanged(Object* receiver, int, MessageData&)
{
    g_Received.push_back(std::string(receiver->GetClassName()) + " layers changed");
}

void RegisterTestMessages()
{
    // Transform is left out, so a Transform in a component list adds nothing to g_Received.
    for (int classID : {ClassID::Camera, ClassID::Light, ClassID::MeshFilter})
    {
        RegisterMessageCallback(classID, kOnDidAddComponent, &RecordDidAddComponent, ClassID::Component);
        RegisterMessageCallback(classID, kOnLayersChanged, &RecordLayersChanged, 0);
    }
}

class GameObjectTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The globals are reset before the runtime starts, so anything recorded from then on
        // belongs to this test.
        g_Received.clear();
        g_LightAttachesMeshFilter = false;
        StartSceneRuntime(&SupplyTestComponents, &RegisterTestMessages);
    }
    void TearDown() override { StopSceneRuntime(); }
};
} // namespace

// The list is Transform 0, Camera 1, Light 2. FindComponentByClassID compares the exact class,
// while the DerivedFrom calls also accept subclasses.
TEST_F(GameObjectTest, ComponentListKeepsOrderAndLooksUpByExactOrDerivedClass)
{
    GameObject* player = MakeGameObject("Player", {ClassID::Transform, ClassID::Camera, ClassID::Light});
    ASSERT_EQ(player->GetComponentCount(), 3);
    EXPECT_EQ(player->GetComponentClassIDAtIndex(1), ClassID::Camera);
    Component* camera = player->GetComponentAtIndex(1);
    EXPECT_EQ(player->GetComponentIndex(camera), 1);
    EXPECT_EQ(camera->GetGameObject(), player);
    EXPECT_EQ(player->FindComponentByClassID(ClassID::Camera), camera);
    // Behaviour is abstract: no entry has it exactly, the camera derives from it.
    EXPECT_EQ(player->FindComponentByClassID(ClassID::Behaviour), nullptr);
    EXPECT_EQ(player->FindComponentDerivedFrom(ClassID::Behaviour), camera);
    EXPECT_EQ(player->GetTransformComponent(), player->GetComponentAtIndex(0));
    // Camera and Light both count as Behaviour; Transform does not, which gives 2 out of 3.
    EXPECT_EQ(player->CountComponentsDerivedFrom(ClassID::Behaviour), 2);
    // A component can ask for its siblings: the query goes through the camera's game object to the
    // light at index 2.
    EXPECT_EQ(camera->QueryComponentByClassID(ClassID::Light), player->GetComponentAtIndex(2));

    // Removal detaches the camera without destroying it, so the pointer can still be used below.
    // Both directions of the link are gone: no game object on the camera, and index -1 in the
    // list.
    player->RemoveComponentAtIndex(1);
    EXPECT_EQ(player->GetComponentCount(), 2);
    EXPECT_EQ(camera->GetGameObject(), nullptr);
    EXPECT_EQ(player->GetComponentIndex(camera), -1);
}

// An attached component has no name of its own: GetName and SetName pass through to the game
// object. Once detached it answers with its class name, and SetName no longer reaches the former
// owner.
TEST_F(GameObjectTest, ComponentNameComesFromItsGameObject)
{
    GameObject* player = MakeGameObject("Player", {ClassID::Camera});
    Component* camera = player->GetComponentAtIndex(0);
    EXPECT_STREQ(camera->GetName(), "Player");
    camera->SetName("Hero");
    EXPECT_STREQ(player->GetName(), "Hero");
    player->RemoveComponentAtIndex(0);
    EXPECT_STREQ(camera->GetName(), "Camera");
    camera->SetName("ignored");
    EXPECT_STREQ(player->GetName(), "Hero");
}

TEST_F(GameObjectTest, AddingSendsOnDidAddComponentToEveryComponentIncludingOnesAddedDuringTheSend)
{
    GameObject* lamp = MakeGameObject("Lamp", {ClassID::Camera});
    // Only the add below is to be compared, so entries left from building the lamp are dropped
    // first.
    g_Received.clear();
    g_LightAttachesMeshFilter = true;
    Component* light = static_cast<Component*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault));
    lamp->AddComponentInternal(light);
    // The light's receiver attaches a mesh filter, which receives the same message in the same send.
    EXPECT_EQ(g_Received, (std::vector<std::string>{"Camera saw Light", "Light saw Light", "MeshFilter saw Light"}));
    // Camera, Light and the MeshFilter attached during the send.
    EXPECT_EQ(lamp->GetComponentCount(), 3);
}

// The number at the end of a log entry is the awake mode: 0 when the component joins an inactive
// game object, 8 when it joins an active one. The add message is sent even while the game object
// is inactive.
TEST_F(GameObjectTest, ComponentAddedToInactiveGameObjectAwakesWithModeZero)
{
    GameObject* box = MakeGameObject("Box");
    box->Deactivate(Morvo::kNormalDeactivate);
    SceneEventLog().clear();
    g_Received.clear();
    box->AddComponentInternal(static_cast<Component*>(ProduceObject(ClassID::Camera, 0, kMemBaseObject, kCreateObjectDefault)));
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"Box Camera awake 0"}));
    EXPECT_EQ(g_Received, (std::vector<std::string>{"Camera saw Camera"}));

    box->Activate();
    // Cleared after Activate, so whatever activation logs for the camera stays out of the
    // comparison and the light's entry stands alone.
    SceneEventLog().clear();
    box->AddComponentInternal(static_cast<Component*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault)));
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"Box Light awake 8"}));
}

TEST_F(GameObjectTest, LayerOutsideRangeIsRefusedAndKeepsTheOldLayer)
{
    GameObject* box = MakeGameObject("Box", {ClassID::Camera});
    g_Received.clear();
    box->SetLayer(5);
    EXPECT_EQ(box->GetLayer(), 5u);
    EXPECT_EQ(g_Received, (std::vector<std::string>{"Camera layers changed"}));
    // Capturing starts after the valid change to layer 5, so the one counted message belongs to
    // the refused call.
    SceneLogCapture log;
    g_Received.clear();
    // 32 is the first value above the range. The refused call keeps layer 5, logs once and sends
    // no layer message.
    box->SetLayer(32);
    EXPECT_EQ(box->GetLayer(), 5u);
    EXPECT_TRUE(g_Received.empty());
    EXPECT_EQ(log.CountContaining("A game object can only be in one layer. The layer needs to be in the range [0...31]"), 1);
}

TEST_F(GameObjectTest, HideFlagsPassToEveryComponent)
{
    GameObject* box = MakeGameObject("Box", {ClassID::Camera, ClassID::Light});
    box->SetHideFlags(2);
    EXPECT_EQ(box->GetComponentAtIndex(0)->GetHideFlags(), 2);
    EXPECT_EQ(box->GetComponentAtIndex(1)->GetHideFlags(), 2);
    // A component added after SetHideFlags takes over the flags the game object already has.
    Component* filter = static_cast<Component*>(ProduceObject(ClassID::MeshFilter, 0, kMemBaseObject, kCreateObjectDefault));
    box->AddComponentInternal(filter);
    EXPECT_EQ(filter->GetHideFlags(), 2);
}

// Interest is not tracked automatically here: the components' fields are set directly, and
// UpdateMessageInterest must then run to gather them. The two interests combine to 0x11, and each
// component is handed the combined mask, not just its own part.
TEST_F(GameObjectTest, MessageInterestIsTheUnionOfComponentsAndIsReceivedOnChange)
{
    GameObject* box = MakeGameObject("Box", {ClassID::Camera, ClassID::Light});
    auto* camera = static_cast<RecordingComponent*>(box->GetComponentAtIndex(0));
    auto* light = static_cast<RecordingComponent*>(box->GetComponentAtIndex(1));
    camera->interest = Morvo::kInterestCollisionStay;
    light->interest = Morvo::kInterestWillRenderObject;
    box->UpdateMessageInterest();
    EXPECT_EQ(box->GetMessageInterest(), 0x11u);
    EXPECT_EQ(camera->receivedMask, 0x11u);
    EXPECT_EQ(light->receivedMask, 0x11u);
    // Once destruction has been announced, an update yields 0, although the interest fields set
    // above were not reset by the test.
    box->WillDestroyGameObject();
    box->UpdateMessageInterest();
    EXPECT_EQ(box->GetMessageInterest(), 0u);
}

namespace
{
// The name may be a dotted path, as in "m_Component.Array.data.first". A field that is not in the
// tree gives null, which the in-memory copy check relies on.
const TypeTree* Child(const TypeTree& tree, const char* name)
{
    return FindTypeTreeChildByPath(tree, name);
}
} // namespace

// Field order and types here describe the stored layout, so a change to them also changes how
// written data is read.
TEST_F(GameObjectTest, TypeTreeListsFieldsInOrderWithTheirTypesAndFlags)
{
    GameObject* box = MakeGameObject("Box", {ClassID::Camera});
    TypeTree tree;
    GenerateTypeTree(*box, tree, 0);
    EXPECT_STREQ(tree.m_Name.c_str(), "Base");
    EXPECT_STREQ(tree.m_Type.c_str(), "GameObject");
    EXPECT_EQ(tree.m_Version, 4);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    EXPECT_EQ(fields, (std::vector<std::string>{"m_Component:vector", "m_Layer:unsigned int", "m_Name:string",
                                                "m_Tag:UInt16", "m_IsActive:bool"}));
    const TypeTree* components = Child(tree, "m_Component");
    ASSERT_NE(components, nullptr);
    // Masking first means these bits must be set while other flags may be present as well.
    EXPECT_EQ(components->m_MetaFlag & 0x10041u, 0x10041u);
    const TypeTree* pair = Child(tree, "m_Component.Array.data");
    ASSERT_NE(pair, nullptr);
    EXPECT_STREQ(pair->m_Type.c_str(), "pair");
    EXPECT_STREQ(Child(tree, "m_Component.Array.data.first")->m_Type.c_str(), "int");
    EXPECT_STREQ(Child(tree, "m_Component.Array.data.second")->m_Type.c_str(), "PPtr<Component>");

    TypeTree componentTree;
    GenerateTypeTree(*box->GetComponentAtIndex(0), componentTree, 0);
    const TypeTree* link = Child(componentTree, "m_GameObject");
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(link->m_Type.c_str(), "PPtr<GameObject>");
    EXPECT_EQ(link->m_MetaFlag & 0x10041u, 0x10041u);

    // With InMemoryCopy the component list is left out of the tree, while plain fields such as
    // m_IsActive stay.
    TypeTree copyTree;
    GenerateTypeTree(*box, copyTree, TransferOptions::InMemoryCopy);
    EXPECT_EQ(Child(copyTree, "m_Component"), nullptr);
    EXPECT_NE(Child(copyTree, "m_IsActive"), nullptr);
}

// Writes a game object and a component to memory and reads each into a fresh object. References
// are stored as IDs, so the reader gets links to the same objects, not copies of them.
TEST_F(GameObjectTest, StreamRoundTripRestoresFieldsAndPendingComponentLinks)
{
    GameObject* source = MakeGameObject("Crate", {ClassID::Camera});
    source->SetLayer(9);
    source->SetTag(3);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Components: count 4 + pair (class ID 4, reference 8), layer 4, name 4 + 5 + 3 padding, tag 2, active 1 (no padding).
    EXPECT_EQ(bytes.size(), 4u + 12u + 4u + 12u + 2u + 1u);

    GameObject* target = static_cast<GameObject*>(ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault));
    ReadObjectFromMemory(*target, bytes, 0);
    EXPECT_STREQ(target->GetName(), "Crate");
    EXPECT_EQ(target->GetLayer(), 9u);
    EXPECT_EQ(target->GetTag(), 3);
    EXPECT_TRUE(target->IsSelfActive());
    ASSERT_EQ(target->GetComponentCount(), 1);
    EXPECT_EQ(target->GetComponentClassIDAtIndex(0), ClassID::Camera);
    // This check must come before GetComponentAtIndex. Reading leaves the link pending, and the
    // access by index on the next line is what resolves it.
    EXPECT_FALSE(target->GetComponentList()[0].component.IsResolved());
    EXPECT_EQ(target->GetComponentAtIndex(0), source->GetComponentAtIndex(0));
    EXPECT_TRUE(target->GetComponentList()[0].component.IsResolved());

    Component* camera = source->GetComponentAtIndex(0);
    Component* copy = static_cast<Component*>(ProduceObject(ClassID::Camera, 0, kMemBaseObject, kCreateObjectDefault));
    dynamic_array<std::uint8_t> componentBytes;
    WriteObjectToMemory(componentBytes, *camera, 0);
    // The component stores nothing but its reference to the game object, the same 8 bytes a
    // reference takes in the pair above.
    EXPECT_EQ(componentBytes.size(), 8u);
    ReadObjectFromMemory(*copy, componentBytes, 0);
    EXPECT_EQ(copy->GetGameObjectInstanceID(), source->GetInstanceID());
    EXPECT_EQ(copy->GetGameObject(), source);
}

// The stored ID belongs to a live camera, so the lookup finds an object of the wrong class. The
// link must then read as null, and the name falls back to the class name as for a detached
// component.
TEST_F(GameObjectTest, ComponentLinkToANonGameObjectResolvesToNull)
{
    GameObject* box = MakeGameObject("Box", {ClassID::Camera});
    Component* camera = box->GetComponentAtIndex(0);
    Component* stray = static_cast<Component*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault));
    dynamic_array<std::uint8_t> bytes;
    // A stored reference that names a component where a game object belongs.
    std::int32_t words[2] = {camera->GetInstanceID(), 0};
    // A stored reference is 8 bytes: the instance ID followed by a second 32-bit word, which is 0
    // here.
    bytes.resize(sizeof(words));
    std::memcpy(bytes.data(), words, sizeof(words));
    ReadObjectFromMemory(*stray, bytes, 0);
    EXPECT_EQ(stray->GetGameObject(), nullptr);
    EXPECT_STREQ(stray->GetName(), "Light");
}

TEST_F(GameObjectTest, StoredLayerOutsideRangeReadsAsDefault)
{
    GameObject* source = MakeGameObject("Crate");
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Empty component list (4 bytes), then the layer.
    const std::uint32_t badLayer = 40;
    // Offset 4 skips the component count, which is 0 because the crate was made without
    // components. With components the layer would lie further on: one pair adds 12 bytes.
    std::memcpy(bytes.data() + 4, &badLayer, sizeof(badLayer));
    GameObject* target = static_cast<GameObject*>(ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault));
    SceneLogCapture log;
    ReadObjectFromMemory(*target, bytes, 0);
    EXPECT_EQ(target->GetLayer(), 0u);
    // The mask is the bit of the layer, so layer 0 gives 1 << 0 = 1.
    EXPECT_EQ(target->GetLayerMask(), 1u);
    EXPECT_EQ(log.CountContaining("The layer needs to be in the range [0...31]"), 1);
    // The name is stored after the layer, so finding it intact shows that the bad value did not
    // stop or shift the rest of the read.
    EXPECT_STREQ(target->GetName(), "Crate");
}

namespace
{
// Records every visited reference and maps it to a fixed ID.
class RecordingRemap : public GenerateIDFunctor
{
public:
    // Pairs of instance ID and meta flags, in the order the transfer reached them.
    std::vector<std::pair<std::int32_t, std::uint32_t>> visits;
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t metaFlags) override
    {
        visits.emplace_back(instanceID, metaFlags);
        return 4242;
    }
};
} // namespace

// The second constructor argument of RemapPPtrTransfer decides whether the returned IDs are
// written back. With false the functor merely sees the references; with true they are replaced and
// become pending again.
TEST_F(GameObjectTest, RemappingVisitsComponentReferencesWithTheirFlagsAndStoresThemPending)
{
    GameObject* box = MakeGameObject("Box", {ClassID::Camera, ClassID::Light});
    Component* camera = box->GetComponentAtIndex(0);
    const std::int32_t cameraID = camera->GetInstanceID();
    const std::int32_t lightID = box->GetComponentAtIndex(1)->GetInstanceID();
    RecordingRemap functor;
    RemapPPtrTransfer readOnly(0, false);
    readOnly.SetGenerateIDFunctor(&functor);
    box->VirtualRedirectTransfer(readOnly);
    ASSERT_EQ(functor.visits.size(), 2u);
    EXPECT_EQ(functor.visits[0].first, cameraID);
    EXPECT_EQ(functor.visits[1].first, lightID);
    EXPECT_EQ(functor.visits[0].second & 0x10041u, 0x10041u);
    // The functor returned 4242 for both links, yet the entry is still resolved, so the read-only
    // pass changed nothing.
    EXPECT_TRUE(box->GetComponentList()[0].component.IsResolved());

    functor.visits.clear();
    camera->VirtualRedirectTransfer(readOnly);
    ASSERT_EQ(functor.visits.size(), 1u);
    // A component holds one reference, to its game object. Here the flags must equal 0x10041
    // exactly, unlike the masked check above.
    EXPECT_EQ(functor.visits[0], std::make_pair(box->GetInstanceID(), 0x10041u));

    RemapPPtrTransfer writeBack(0, true);
    writeBack.SetGenerateIDFunctor(&functor);
    box->VirtualRedirectTransfer(writeBack);
    EXPECT_FALSE(box->GetComponentList()[0].component.IsResolved());
    EXPECT_EQ(box->GetComponentList()[0].component.GetInstanceID(), 4242);
    EXPECT_EQ(box->GetComponentList()[1].component.GetInstanceID(), 4242);
    // The list is repointed at objects that do not exist: restore it before teardown.
    box->RemoveComponentAtIndex(1);
    // Removed from the back: taking index 0 first would move the other entry down and leave index
    // 1 out of range.
    box->RemoveComponentAtIndex(0);
}
