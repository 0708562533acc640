/*
 * Checks how messages get their numbers, how callbacks are registered per class, and which
 * callback a send finally reaches. The callbacks do no work on the receiver; they append a line of
 * text to g_Received, and a test compares that list with the strings it expects. The fixture
 * empties the list and starts the object runtime for each of its tests. A dispatch test then
 * registers callbacks, calls BuildMessageHandlerTable, makes objects and sends, in that order. The
 * last two tests need no runtime and look at MessageData and MessageForwarder alone.
 */
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Only SetUp empties this, so within one test the lines of successive sends pile up in the order
// they arrived.
std::vector<std::string> g_Received;

// Writes "who message classID value". For example, 7 sent to a Transform under OnTransformChanged
// gives "transform OnTransformChanged 4 7". The payload is read as an int whatever its type, so a
// bool true shows up as 1 and an empty MessageData as 0.
void Record(const char* who, Object* receiver, int messageID, MessageData& data)
{
    g_Received.push_back(std::string(who) + " " + GetMessageHandler().GetMessageName(messageID) + " " +
                         std::to_string(receiver->GetClassID()) + " " + std::to_string(data.GetInt()));
}
// This callback and the two below differ only in their tag, so a recorded line tells which
// registration won. The tag need not match the receiver's class: one test registers this function
// for Behaviour.
void TransformCallback(Object* receiver, int messageID, MessageData& data)
{
    Record("transform", receiver, messageID, data);
}
void ComponentCallback(Object* receiver, int messageID, MessageData& data)
{
    Record("component", receiver, messageID, data);
}
void ScriptCallback(Object* receiver, int messageID, MessageData& data)
{
    Record("script", receiver, messageID, data);
}
// SetUp does not reset this flag, so a test has to set it before it relies on what ScriptCanHandle
// answers.
bool g_ScriptImplements = false;
// Accepts only when the flag is set and the data is entirely zero. A true answer therefore also
// proves that the forwarder asks its question with blank data, not with a real payload.
bool ScriptCanHandle(Object*, int, MessageData& data)
{
    return g_ScriptImplements && data.type == 0 && data.data == 0 && data.unused == 0;
}

// Gives each test a freshly started runtime, so registrations and objects of one test are not
// meant to reach the next.
class MessageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Received.clear();
        // The five classes the tests pass to Make are named here, before the runtime starts.
        // Component, Behaviour and Material appear in the tests only as class IDs and are not
        // instantiated.
        UseTestObjectFor<ClassID::Transform>();
        UseTestObjectFor<ClassID::RectTransform>();
        UseTestObjectFor<ClassID::Camera>();
        UseTestObjectFor<ClassID::MonoBehaviour>();
        UseTestObjectFor<ClassID::Light>();
        StartTestObjectRuntime();
    }
    void TearDown() override { StopTestObjectRuntime(); }

    // Instance ID 0 lets the runtime choose an ID. The caller owns the result and has to delete it
    // before TearDown stops the runtime.
    Object* Make(int classID) { return ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault); }
};
} // namespace

// A message's number is its position among the names sorted by byte value, so a name that is a
// prefix of another comes first: OnCollisionEnter is 9, OnCollisionEnter2D is 10 and
// OnCollisionExit is 11. A new numbered message therefore raises the number of each name that
// sorts after it, and those rows must change with it.
TEST_F(MessageTest, MessagesAreNumberedInByteOrderOfTheirNames)
{
    struct Case
    {
        const MessageIdentifier* message;
        int id;
    };
    // The rows are not in numeric order, but they cover 0 to 54 once each. One further row,
    // kOnDestroyedComponent, expects -1 because that message takes no number.
    const Case cases[] = {
        {&kOnTriggerEnter, 45},
        {&kOnTriggerExit, 47},
        {&kOnTriggerStay, 49},
        {&kOnCollisionEnter, 9},
        {&kOnCollisionExit, 11},
        {&kOnCollisionStay, 13},
        {&kOnCollisionEnter2D, 10},
        {&kOnCollisionExit2D, 12},
        {&kOnCollisionStay2D, 14},
        {&kOnTriggerEnter2D, 46},
        {&kOnTriggerExit2D, 48},
        {&kOnTriggerStay2D, 50},
        {&kOnJointBreak, 30},
        {&kOnTransformChanged, 44},
        {&kOnParticleCollision, 34},
        {&kOnDidModifyMeshValidity, 23},
        {&kOnDidModifyMeshDelete, 22},
        {&kOnDidModifyMeshBounds, 21},
        {&kOnDidModifyMesh, 20},
        {&kOnLayersChanged, 31},
        {&kOnDestroyedComponent, -1},
        {&kOnDidAddComponent, 17},
        {&kOnBecameVisible, 8},
        {&kOnBecameInvisible, 7},
        {&kOnWillRenderObject, 51},
        {&kOnPreCull, 38},
        {&kOnPostRender, 37},
        {&kOnPreRender, 39},
        {&kOnControllerColliderHit, 16},
        {&kOnAnimatorMove, 2},
        {&kOnAnimatorMoveBuiltin, 3},
        {&kOnAnimatorIK, 1},
        {&kForceRecreateCollider, 0},
        {&kRecreateRigidBodyDependencies2D, 52},
        {&kOnServerInitialized, 42},
        {&kOnPlayerConnected, 35},
        {&kOnConnectedToServer, 15},
        {&kOnPlayerDisconnected, 36},
        {&kOnDisconnectedFromServer, 27},
        {&kOnFailedToConnect, 28},
        {&kOnFailedToConnectToMasterServer, 29},
        {&kOnDisconnectedFromMasterServer, 26},
        {&kOnMasterServerEvent, 33},
        {&kOnLevelWasLoaded, 32},
        {&kOnApplicationPause, 5},
        {&kOnApplicationFocus, 4},
        {&kOnApplicationQuit, 6},
        {&kOnTerrainChanged, 43},
        {&kSetLightmapIndex, 53},
        {&kShiftLightmapIndex, 54},
        {&kOnDidModifyAnimatorController, 18},
        {&kOnDidModifyMotion, 24},
        {&kOnDidVelocityChange, 25},
        {&kOnDidModifyAvatar, 19},
        {&kOnRectTransformRemoved, 41},
        {&kOnRectTransformDimensionsChange, 40}
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message->GetMessageID(), c.id) << c.message->GetName();
    const MessageHandler& handler = GetMessageHandler();
    // Only numbered messages count: 55 of them, so the last valid ID is 54.
    EXPECT_EQ(handler.GetMessageCount(), 55);
    EXPECT_STREQ(handler.GetMessageName(0), "ForceRecreateCollider");
    EXPECT_STREQ(handler.GetMessageName(54), "ShiftLightmapIndex");
    // Looking up the name of an unnumbered message gives the same -1 that the identifier itself
    // reports.
    EXPECT_EQ(handler.MessageNameToID("OnDestroyedComponent"), -1);
    EXPECT_EQ(handler.GetParameterClass(kOnJointBreak.GetMessageID()), kMessageParameterFloat);
    EXPECT_STREQ(handler.GetMessage(kOnPlayerConnected.GetMessageID()).scriptParameterName, "NetworkPlayer");
}

// A MessageIdentifier joins the known definitions just by being constructed and leaves them when
// it is destroyed. The handler sees such a change only when InitializeMessageHandler runs, which
// is why it is called once inside the inner scope and once after it.
TEST_F(MessageTest, ConflictingDefinitionsAreLoggedAndTheFirstStays)
{
    LogCapture log;
    {
        MessageIdentifier otherParameter("OnJointBreak", 1, kMessageParameterInt);
        // Differs from the existing OnLayersChanged in its options and gives no parameter class,
        // so it should raise the options complaint and not the parameter one.
        MessageIdentifier otherOptions("OnLayersChanged", 1);
        MessageIdentifier unnumbered("ZZUnnumberedMessage", MessageIdentifier::kUnnumbered);
        InitializeMessageHandler();
        EXPECT_TRUE(log.Contains("There are conflicting definitions of the message: OnJointBreak. The parameter of one "
                                 "message has to be the same across all definitions of that message."));
        EXPECT_TRUE(log.Contains("There are conflicting options of the message: OnLayersChanged"));
        // One line for each of the two conflicting identifiers; the unnumbered one causes no
        // complaint.
        EXPECT_EQ(log.Count(), 2u);
        EXPECT_EQ(GetMessageHandler().GetParameterClass(kOnJointBreak.GetMessageID()), kMessageParameterFloat);
        // Numbers belong to names, so even the definition that lost the conflict gets the ID of
        // OnJointBreak.
        EXPECT_EQ(otherParameter.GetMessageID(), kOnJointBreak.GetMessageID());
        EXPECT_EQ(unnumbered.GetMessageID(), -1);
        // Neither the duplicates nor the unnumbered message adds an entry.
        EXPECT_EQ(GetMessageHandler().GetMessageCount(), 55);
    }
    // Once they are gone the numbering is the table's again.
    InitializeMessageHandler();
    EXPECT_EQ(GetMessageHandler().GetMessageCount(), 55);
}

// Registers the same message twice, once with the right parameter class and once with a wrong one.
// In the expected text, 100002 is the class given at registration (float) and 100000 is the one
// the message declares (int).
TEST_F(MessageTest, ParameterClassMismatchIsLoggedAndRefused)
{
    RegisterMessageCallback(ClassID::Transform, kOnTransformChanged, &TransformCallback, kMessageParameterInt);
    RegisterMessageCallback(ClassID::RectTransform, kOnTransformChanged, &TransformCallback, kMessageParameterFloat);
    // Capture starts after both registrations, so the single line counted below must come from
    // building the table: the parameter class is checked there.
    LogCapture log;
    BuildMessageHandlerTable();
    EXPECT_TRUE(log.Contains("The message: OnTransformChanged in the class with classID: 224 uses a parameter type "
                             "that is different from the message's parameter type: 100002 != 100000."));
    EXPECT_EQ(log.Count(), 1u);

    const MessageHandler& handler = GetMessageHandler();
    EXPECT_TRUE(handler.HasMessageCallback(ClassID::Transform, kOnTransformChanged.GetMessageID()));
    // The refused registration leaves class 224 with no callback for this message, while the valid
    // one for Transform is unaffected.
    EXPECT_FALSE(handler.HasMessageCallback(ClassID::RectTransform, kOnTransformChanged.GetMessageID()));

    Object* transform = Make(ClassID::Transform);
    Object* rect = Make(ClassID::RectTransform);
    MessageData data = MessageData::FromInt(7);
    SendMessageToObject(transform, kOnTransformChanged, data);
    // Sending to a class without a callback is allowed and does nothing, so only the transform's
    // line is recorded.
    SendMessageToObject(rect, kOnTransformChanged, data);
    EXPECT_EQ(g_Received, std::vector<std::string>{"transform OnTransformChanged 4 7"});
    DeleteObject(transform);
    DeleteObject(rect);
}

// The search for a callback is made separately for each message. Camera (20) has none of its own,
// so it takes Behaviour's for OnLayersChanged but Component's for OnDidAddComponent. Light (108)
// uses its own for the first and Component's for the second, and Transform (4) gets both from
// Component.
TEST_F(MessageTest, InheritedCallbacksResolveNearestBaseFirst)
{
    // Component handles both; Behaviour overrides one; Camera and Light derive from Behaviour.
    RegisterMessageCallback(ClassID::Component, kOnLayersChanged, &ComponentCallback, 0);
    RegisterMessageCallback(ClassID::Component, kOnDidAddComponent, &ComponentCallback, ClassID::Component);
    // Lines tagged "transform" in this test mean Behaviour's registration, and lines tagged
    // "script" mean Light's.
    RegisterMessageCallback(ClassID::Behaviour, kOnLayersChanged, &TransformCallback, 0);
    RegisterMessageCallback(ClassID::Light, kOnLayersChanged, &ScriptCallback, 0);
    BuildMessageHandlerTable();

    Object* camera = Make(ClassID::Camera);
    Object* light = Make(ClassID::Light);
    Object* transform = Make(ClassID::Transform);
    // Left empty, which is why each expected line ends in 0.
    MessageData data;
    for (Object* receiver : {camera, light, transform})
    {
        SendMessageToObject(receiver, kOnLayersChanged, data);
        SendMessageToObject(receiver, kOnDidAddComponent, data);
    }
    const std::vector<std::string> expected = {
        "transform OnLayersChanged 20 0", "component OnDidAddComponent 20 0", "script OnLayersChanged 108 0",
        "component OnDidAddComponent 108 0", "component OnLayersChanged 4 0", "component OnDidAddComponent 4 0"};
    EXPECT_EQ(g_Received, expected);
    // None of the registrations above lies on Material's chain of bases, so it inherits nothing.
    EXPECT_FALSE(GetMessageHandler().HasMessageCallback(ClassID::Material, kOnLayersChanged.GetMessageID()));
    for (Object* object : {camera, light, transform})
        DeleteObject(object);
}

// One callback registered for all messages serves only those whose options include kSendToScripts.
// The loop checks this for each ID, so a change to a message's options changes the expectation
// along with it.
TEST_F(MessageTest, ScriptsReceiveScriptMessagesThroughTheGeneralCallback)
{
    RegisterAllMessagesCallback(ClassID::MonoBehaviour, &ScriptCallback, &ScriptCanHandle);
    BuildMessageHandlerTable();
    const MessageHandler& handler = GetMessageHandler();
    for (int id = 0; id < handler.GetMessageCount(); ++id)
    {
        const bool scriptMessage = (handler.GetMessage(id).options & MessageIdentifier::kSendToScripts) != 0;
        EXPECT_EQ(handler.HasMessageCallback(ClassID::MonoBehaviour, id), scriptMessage) << handler.GetMessageName(id);
    }
    EXPECT_FALSE(handler.HasMessageCallback(ClassID::MonoBehaviour, kOnTransformChanged.GetMessageID()));

    Object* script = Make(ClassID::MonoBehaviour);
    const MessageForwarder& forwarder = handler.GetForwarder(ClassID::MonoBehaviour);
    g_ScriptImplements = false;
    // Having a callback is not enough here: CanHandle also asks the predicate, which refuses while
    // the flag is off.
    EXPECT_FALSE(forwarder.CanHandle(script, kOnApplicationQuit));
    g_ScriptImplements = true;
    EXPECT_TRUE(forwarder.CanHandle(script, kOnApplicationQuit));
    // The flag is on, yet the answer stays false, because OnTransformChanged is not sent to
    // scripts and has no callback in this class.
    EXPECT_FALSE(forwarder.CanHandle(script, kOnTransformChanged));

    MessageData focus = MessageData::FromBool(true);
    SendMessageToObject(script, kOnApplicationFocus, focus);
    // Sent with the same data to show that a message not meant for scripts leaves no record. The
    // one expected line is from OnApplicationFocus, with class ID 114 and true read back as 1.
    SendMessageToObject(script, kOnTransformChanged, focus);
    EXPECT_EQ(g_Received, std::vector<std::string>{"script OnApplicationFocus 114 1"});
    DeleteObject(script);
}

// Support can be switched per class and message after the table is built. Switching it changes
// only that one entry, even where the callback behind it is inherited and shared with other
// classes.
TEST_F(MessageTest, OneClassSupportBitSwitchesOffAndBackOn)
{
    RegisterMessageCallback(ClassID::Component, kOnLayersChanged, &ComponentCallback, 0);
    BuildMessageHandlerTable();
    MessageHandler& handler = GetMessageHandler();
    const int layers = kOnLayersChanged.GetMessageID();
    Object* camera = Make(ClassID::Camera);
    Object* light = Make(ClassID::Light);
    MessageData data;

    // Off for the camera class only: the light (same base callback) still hears it.
    handler.SetMessageCallbackSupported(ClassID::Camera, layers, false);
    SendMessageToObject(camera, kOnLayersChanged, data);
    SendMessageToObject(light, kOnLayersChanged, data);
    EXPECT_EQ(g_Received, std::vector<std::string>{"component OnLayersChanged 108 0"});

    // Switching support back on brings back the inherited callback with no new registration and no
    // rebuild of the table.
    handler.SetMessageCallbackSupported(ClassID::Camera, layers, true);
    SendMessageToObject(camera, kOnLayersChanged, data);
    // The light's line from the earlier send is still in the list, so only the newest entry is
    // compared.
    EXPECT_EQ(g_Received.back(), "component OnLayersChanged 20 0");

    // Never adds a handler, and ignores IDs out of range.
    handler.SetMessageCallbackSupported(ClassID::Camera, kOnDidAddComponent.GetMessageID(), true);
    EXPECT_FALSE(handler.HasMessageCallback(ClassID::Camera, kOnDidAddComponent.GetMessageID()));
    // These three calls use -1 and the first values past the end for message and class. The
    // camera's callback surviving them shows that no neighbouring entry was touched.
    handler.SetMessageCallbackSupported(-1, layers, false);
    handler.SetMessageCallbackSupported(ClassID::Camera, handler.GetMessageCount(), false);
    handler.SetMessageCallbackSupported(handler.GetClassCount(), layers, false);
    EXPECT_TRUE(handler.HasMessageCallback(ClassID::Camera, layers));
    for (Object* object : {camera, light})
        DeleteObject(object);
}

// An identifier without a number has no place in the table, so the attempt is logged at
// registration, before any build. Asking for ID -1 afterwards is answered with false.
TEST_F(MessageTest, UnnumberedMessagesCannotBeRegistered)
{
    LogCapture log;
    RegisterMessageCallback(ClassID::Transform, kOnDestroyedComponent, &TransformCallback, 0);
    EXPECT_EQ(log.Count(), 1u);
    BuildMessageHandlerTable();
    EXPECT_EQ(kOnDestroyedComponent.GetMessageID(), -1);
    EXPECT_FALSE(GetMessageHandler().HasMessageCallback(ClassID::Transform, -1));
}

// Each factory is paired with its getter, and FromInt is also checked for the parameter class it
// stores.
TEST(MessageData, CarriesIntsBoolsFloatsAndPointers)
{
    EXPECT_EQ(MessageData::FromInt(-5).GetInt(), -5);
    EXPECT_EQ(MessageData::FromInt(-5).type, kMessageParameterInt);
    EXPECT_TRUE(MessageData::FromBool(true).GetBool());
    EXPECT_EQ(MessageData::FromFloat(2.5f).GetFloat(), 2.5f);
    int value = 3;
    // A bare pointer does not tell what it points to, so the caller names the parameter class.
    MessageData pointer = MessageData::FromPointer(&value, kMessageParameterVelocity);
    EXPECT_EQ(pointer.GetPointer(), &value);
    EXPECT_EQ(pointer.unused, 0);
}

// Registers ID 3 alone, then asks about the gaps below it (0 to 2) and the first ID above it (4).
// All of these answer 0, the same value that registrations use for a message without a parameter.
TEST(MessageForwarder, MessagesWithoutACallbackExpectNoParameterClass)
{
    MessageForwarder forwarder;
    forwarder.RegisterCallback(3, &TransformCallback, ClassID::Transform);
    EXPECT_EQ(forwarder.GetExpectedParameterClass(3), ClassID::Transform);
    for (int messageID : {0, 1, 2, 4})
        EXPECT_EQ(forwarder.GetExpectedParameterClass(messageID), 0) << "message " << messageID;
}
