// The time and input managers as registered classes: made by class ID, reached through their
// manager slots, and their serialized fields in both byte orders and through the type-tree reader.
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/KeyNames.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
// Checks that the time and input managers come back unchanged after being written to memory. A
// source object is written to bytes and described by a type tree; fresh objects then read those
// bytes natively, byte-swapped, or through the tree when the stored layout differs from the class.
// The first and last tests look at the running state instead: manager slots and message callbacks.
// Objects come from Produce, whose cast is unchecked, so the class ID must belong to the template
// argument.
template <typename Manager>
Manager* Produce(int classID)
{
    return static_cast<Manager*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
}

// Reads an object's fields with the byte order flipped, as from a file of the other byte order.
void ReadObjectSwapped(Object& object, const ByteArray& bytes)
{
    MemoryStreamReader reader(bytes);
    // The template argument and the option both state the swapped order and have to agree.
    StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    object.VirtualRedirectTransfer(transfer);
    // Ending exactly on the last byte shows that the fields read take up the same space as the
    // fields written.
    EXPECT_EQ(transfer.GetCachedReader().End(), bytes.size());
}

// Field names of a type tree, depth first.
void CollectFieldNames(const TypeTree& tree, std::string& names)
{
    // A node is added before its children as "name:type ", with a trailing space, so a root with
    // one float child might give "Base:TimeManager m_TimeScale:float ". Expected strings need that
    // last space.
    names += tree.m_Name.c_str();
    names += ':';
    names += tree.m_Type.c_str();
    names += ' ';
    for (const TypeTree& child : tree.m_Children)
        CollectFieldNames(child, names);
}

// Depth first, and the first match wins, so a name that occurs more than once gives the outermost
// node on the first path: "data" finds the element of m_Axes, not something nested inside an axis.
// Returns null when nothing matches. The result points into the tree and is valid only while the
// tree lives unchanged.
const TypeTree* FindField(const TypeTree& tree, const char* name)
{
    if (tree.m_Name == std::string_view(name))
        return &tree;
    for (const TypeTree& child : tree.m_Children)
    {
        if (const TypeTree* found = FindField(child, name))
            return found;
    }
    return nullptr;
}
} // namespace

using PlayerManagerClasses = PlayerClassesTest;

TEST_F(PlayerManagerClasses, ManagersAreMadeByClassIDAndFoundInTheirSlots)
{
    TimeManager* time = Produce<TimeManager>(ClassID::TimeManager);
    InputManager* input = Produce<InputManager>(ClassID::InputManager);
    ASSERT_NE(time, nullptr);
    ASSERT_NE(input, nullptr);
    EXPECT_STREQ(time->GetName(), "TimeManager");
    EXPECT_STREQ(input->GetName(), "InputManager");
    // Producing a manager doesn't install it; the slot stays empty until SetManagerInContext fills
    // it.
    EXPECT_EQ(TimeManager::Get(), nullptr);
    SetManagerInContext(kTimeManagerSlot, time);
    SetManagerInContext(kInputManagerSlot, input);
    EXPECT_EQ(TimeManager::Get(), time);
    EXPECT_EQ(InputManager::Get(), input);
    EXPECT_EQ(GetManagerClassIDFromContext(kTimeManagerSlot), ClassID::TimeManager);

    // The parameterless step reads the scaled delta time of the time manager.
    input->SetKeyState(KeyNameToKeyCode("right"), true);
    input->ProcessInput();
    // ProcessInput gets no delta time as an argument, so a matching value shows that it took the
    // step from the manager in the slot. Axis 0 is the default axis whose positive button is
    // "right".
    EXPECT_FLOAT_EQ(input->GetAxes()[0].value, 3.0f * time->GetDeltaTime());
}

TEST_F(PlayerManagerClasses, TimeSettingsTravelInBothByteOrders)
{
    TimeManager* source = Produce<TimeManager>(ClassID::TimeManager);
    source->SetFixedDeltaTime(0.05f);
    source->SetMaximumDeltaTime(0.25f);
    source->SetTimeScale(1.5f);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Three floats of 4 bytes each make 12, so the fixed step, the maximum and the scale are all
    // that is stored.
    ASSERT_EQ(bytes.size(), 12u);

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    std::string names;
    CollectFieldNames(tree, names);
    EXPECT_EQ(names, "Base:TimeManager Fixed Timestep:float Maximum Allowed Timestep:float m_TimeScale:float ");

    TimeManager* native = Produce<TimeManager>(ClassID::TimeManager);
    ReadObjectFromMemory(*native, bytes, 0);
    native->AwakeAfterLoad(0);
    EXPECT_EQ(native->GetFixedDeltaTime(), 0.05f);
    // The inverse is not among the stored fields, so the reading side has to work it out again
    // from the step: 1 / 0.05 = 20.
    EXPECT_EQ(native->GetFixedTimeHolder().inverseDeltaTime, 1.0f / 0.05f);
    EXPECT_EQ(native->GetMaximumDeltaTime(), 0.25f);
    EXPECT_EQ(native->GetTimeScale(), 1.5f);

    // Swaps the buffer in place, using the tree to know how wide each value is. The native read
    // above therefore has to come first.
    ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
    TimeManager* swapped = Produce<TimeManager>(ClassID::TimeManager);
    ReadObjectSwapped(*swapped, bytes);
    EXPECT_EQ(swapped->GetFixedDeltaTime(), 0.05f);
    EXPECT_EQ(swapped->GetMaximumDeltaTime(), 0.25f);
    EXPECT_EQ(swapped->GetTimeScale(), 1.5f);
}

TEST_F(PlayerManagerClasses, StoredTimeSettingsOutOfRangeAreClampedByTheConsistencyCheck)
{
    TimeManager* time = Produce<TimeManager>(ClassID::TimeManager);
    // Serves only to produce a buffer of the right size; its values are overwritten below.
    TimeManager* source = Produce<TimeManager>(ClassID::TimeManager);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    const float stored[3] = {50.0f, 1.0f, 1.0f};
    // Writes past the setters, so out-of-range values reach the object as a file would bring them.
    // The array follows the stored order: fixed step, maximum, scale.
    std::memcpy(bytes.data(), stored, sizeof(stored));
    ReadObjectFromMemory(*time, bytes, 0);
    time->CheckConsistency();
    EXPECT_EQ(time->GetFixedDeltaTime(), 10.0f);
    // The stored maximum of 1 lies below the clamped step of 10 and comes out equal to it: 50
    // becomes 10, and 1 becomes 10.
    EXPECT_EQ(time->GetMaximumDeltaTime(), 10.0f);
}

TEST_F(PlayerManagerClasses, InputAxesTravelWithKeyNames)
{
    InputManager* source = Produce<InputManager>(ClassID::InputManager);
    // Keeps one default axis at index 0, so that the custom axis at index 1 is read after another
    // element.
    source->GetAxes().resize(1);
    source->GetAxes().push_back(InputAxis("Throttle"));
    // The reference is taken after the push_back, because growing the vector would leave it
    // dangling. Nothing may be added to the list while it is in use.
    InputAxis& custom = source->GetAxes()[1];
    custom.descriptiveName = "Faster";
    custom.positiveButton = KeyNameToKeyCode("joystick 3 button 4");
    custom.negativeButton = KeyNameToKeyCode("[+]");
    custom.type = kJoystickAxis;
    custom.axis = 7;
    custom.joyNum = 3;
    custom.gravity = 2.5f;
    custom.invert = true;
    custom.value = 0.5f; // not stored

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    const TypeTree* axes = FindField(tree, "m_Axes");
    ASSERT_NE(axes, nullptr);
    EXPECT_EQ(axes->m_Type, std::string_view("vector"));
    EXPECT_NE(axes->m_MetaFlag & kInputAxisFieldMetaFlag, 0u);
    const TypeTree* button = FindField(tree, "positiveButton");
    ASSERT_NE(button, nullptr);
    // The member holds a key code, but the tree must show a string, since that is what gets
    // stored.
    EXPECT_EQ(button->m_Type, std::string_view("string"));
    std::string names;
    CollectFieldNames(*FindField(tree, "data"), names);
    // Position 0 means that the text begins with the element node, followed directly by the axis
    // name as its first field.
    EXPECT_EQ(names.find("data:InputAxis m_Name:string"), 0u);
    // Searched as one unbroken run, so a field added, dropped or moved between gravity and joyNum
    // fails the test.
    const std::string order = "gravity:float dead:float sensitivity:float snap:bool invert:bool type:int axis:int joyNum:int ";
    EXPECT_NE(names.find(order), std::string::npos) << names;

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Button codes are stored as names, never as numbers.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("joystick 3 button 4"), std::string::npos);

    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap ? "byte-swapped" : "native");
        // Each round works on its own copy, because the swap changes the bytes in place.
        ByteArray data = bytes;
        if (swap)
            ASSERT_TRUE(SwapByteOrderByTypeTree(data, tree));
        // A new manager for each round, so values left by the native read can't make the swapped
        // one pass.
        InputManager* read = Produce<InputManager>(ClassID::InputManager);
        if (swap)
            ReadObjectSwapped(*read, data);
        else
            ReadObjectFromMemory(*read, data, 0);
        ASSERT_EQ(read->GetAxes().size(), 2u);
        const InputAxis& axis = read->GetAxes()[1];
        EXPECT_STREQ(axis.m_Name.c_str(), "Throttle");
        EXPECT_STREQ(axis.descriptiveName.c_str(), "Faster");
        // Joystick 3, button 4: 330 + 60 + 4 = 394.
        EXPECT_EQ(axis.positiveButton, 330 + 20 * 3 + 4);
        EXPECT_EQ(axis.negativeButton, 270);
        EXPECT_EQ(axis.altPositiveButton, kKeyCodeNone);
        EXPECT_EQ(axis.type, kJoystickAxis);
        EXPECT_EQ(axis.axis, 7);
        EXPECT_EQ(axis.joyNum, 3);
        EXPECT_EQ(axis.gravity, 2.5f);
        EXPECT_TRUE(axis.invert);
        // The source held 0.5, but the value is not stored, so the axis that was read has the
        // value 0.
        EXPECT_EQ(axis.value, 0.0f);
        EXPECT_EQ(read->GetAxes()[0].positiveButton, KeyNameToKeyCode("right"));
    }
}

namespace
{
// An axis as an older project stored it: no alternative buttons, and a button name the key table
// does not know.
struct StoredAxisWithoutAlternatives
{
    EngineString m_Name{"Fire"};
    EngineString descriptiveName;
    EngineString descriptiveNegativeName;
    EngineString negativeButton{"Left Ctrl"};
    EngineString positiveButton{"space"};
    float gravity = 1.0f;
    float dead = 0.5f;
    float sensitivity = 2.0f;
    bool snap = true;
    bool invert = false;
    std::int32_t type = 0;
    std::int32_t axis = 0;
    std::int32_t joyNum = 0;

    // Gives the same type name as the real axis class, so the tree built from this struct
    // describes an InputAxis.
    static const char* GetTypeString() { return "InputAxis"; }
    // The same function serves the writer and the tree builder, so the bytes and the tree always
    // agree. The order of the calls is the stored layout.
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(descriptiveName, "descriptiveName");
        transfer.Transfer(descriptiveNegativeName, "descriptiveNegativeName");
        transfer.Transfer(negativeButton, "negativeButton");
        transfer.Transfer(positiveButton, "positiveButton");
        transfer.Transfer(gravity, "gravity");
        transfer.Transfer(dead, "dead");
        transfer.Transfer(sensitivity, "sensitivity");
        transfer.Transfer(snap, "snap");
        transfer.Transfer(invert, "invert");
        // The two bools before this take a byte each, so the stream is aligned again before the
        // integers.
        transfer.AlignStream();
        transfer.Transfer(type, "type");
        transfer.Transfer(axis, "axis");
        transfer.Transfer(joyNum, "joyNum");
    }
};

// Root of the older layout. Its type and field names match the real manager, and only the axis
// elements differ.
struct StoredInputManager
{
    // The braces hold a count: an int doesn't convert to the element type, so this is a vector of
    // one default axis.
    std::vector<StoredAxisWithoutAlternatives> m_Axes{1};
    static const char* GetTypeString() { return "InputManager"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Axes, "m_Axes");
    }
};
} // namespace

TEST_F(PlayerManagerClasses, TypeTreeReadKeepsButtonsTheDataLacksAndZeroesUnknownNames)
{
    StoredInputManager stored;
    const ByteArray bytes = WriteValue(stored);
    // Tree and bytes come from the same stored object, so the reader is told the old layout and
    // not that of the current class.
    const TypeTree tree = BuildTypeTree(stored);

    InputManager* read = Produce<InputManager>(ClassID::InputManager);
    // The target axis starts as the first default ("Horizontal": alternatives d and a).
    read->GetAxes().resize(1);
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, 0);
    read->VirtualRedirectTransfer(transfer);
    // Fields that the data lacks are not a read failure.
    ASSERT_FALSE(transfer.GetCachedReader().HasFailed());

    ASSERT_EQ(read->GetAxes().size(), 1u);
    const InputAxis& axis = read->GetAxes()[0];
    EXPECT_STREQ(axis.m_Name.c_str(), "Fire");
    EXPECT_EQ(axis.positiveButton, ' ');
    EXPECT_EQ(axis.negativeButton, kKeyCodeNone); // names are exact: "Left Ctrl" is unknown
    // The data has no alternative buttons, so the values of the target axis stay. That differs
    // from negativeButton, which is present with an unknown name and is therefore overwritten with
    // none.
    EXPECT_EQ(axis.altPositiveButton, 'd');
    EXPECT_EQ(axis.altNegativeButton, 'a');
    EXPECT_EQ(axis.dead, 0.5f);
    EXPECT_TRUE(axis.snap);
}

// The renderer registers its transform and layer messages when its class starts; a start-up that
// made the message handler after the classes lost them, and a second start in one process found
// a handler from nowhere. Each start here is a fresh runtime.
TEST_F(PlayerManagerClasses, ClassesRegisteringMessagesAtStartUpAreHeardOnEveryStart)
{
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start);
        EXPECT_TRUE(GetMessageHandler().HasMessageCallback(ClassID::Renderer, kOnTransformChanged.GetMessageID()));
        EXPECT_TRUE(GetMessageHandler().HasMessageCallback(ClassID::Renderer, kOnLayersChanged.GetMessageID()));
        // The counter-check: a callback belongs to one class and one message, so the renderer's
        // registration must not show up for Transform.
        EXPECT_FALSE(GetMessageHandler().HasMessageCallback(ClassID::Transform, kOnLayersChanged.GetMessageID()));
        // Each round ends with a new SetUp, so the fixture's own TearDown finds a running runtime
        // after the loop.
        TearDown();
        SetUp();
    }
}
