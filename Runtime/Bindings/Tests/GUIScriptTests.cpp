// Scripts' GUI code through the bindings and the player loop: event records, the types events read
// as, control IDs, content conversion, and OnGUI calls driven by the loop's GUI steps, including
// one that throws, one that leaves its pass early and one that destroys its own object.
#include "Runtime/Bindings/GUIContentConversion.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/IMGUI/IMGUIState.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Player/IMGUIPlayerWiring.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/PlayerLoop.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
Event KeyDown(std::uint16_t character)
{
    Event event;
    event.type = Event::kKeyDown;
    event.character = character;
    return event;
}

Event MouseDown(float x, float y)
{
    Event event;
    event.type = Event::kMouseDown;
    event.mousePosition = Vector2f(x, y);
    event.clickCount = 1;
    return event;
}

std::string TypesAsSeen(int storedType, int controlID)
{
    void* arguments[] = {&storedType, &controlID};
    return RunCheckWith("GUIScriptChecks", "TypesAsSeen", arguments, 2);
}

MonoObject* ManagedContent(int which)
{
    MonoObject* exception = nullptr;
    void* arguments[] = {&which};
    MonoMethod* method = MONO(mono_class_get_method_from_name)(CheckClass("GUIScriptChecks"), "Content", 1);
    return method != nullptr ? MONO(mono_runtime_invoke)(method, nullptr, arguments, &exception) : nullptr;
}

MonoObject* WindowFunction(int which)
{
    MonoObject* exception = nullptr;
    void* arguments[] = {&which};
    MonoMethod* method = MONO(mono_class_get_method_from_name)(CheckClass("GUIScriptChecks"), "WindowFunction", 1);
    return method != nullptr ? MONO(mono_runtime_invoke)(method, nullptr, arguments, &exception) : nullptr;
}

// A frame of the loop; the test process runs in batch mode, which renders nothing, so the GUI's
// repaint step follows as the render step would run it.
void StepFrameWithRepaint()
{
    StepFrames(1);
    GetPlayerLoopServices().guiRepaint();
}
} // namespace

TEST(GUIScriptBindings, EventRecordsFreshCopiedAndUsed)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    InputEventQueue::Get().Clear();
    EXPECT_EQ(RunCheckOf("GUIScriptChecks", "FreshAndCopiedEvents"),
              "11 11 0 0 0 0 0 0 '' 0|Copy Paste 4 2.5|4464 Z True|12 False|False Copy|'' ArgumentException "
              "NullReferenceException");
}

TEST(GUIScriptBindings, TypesReadAsTheGUIStateAllows)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    IMGUIState* state = TryGetIMGUIState();
    ASSERT_NE(state, nullptr);
    // Enabled, mouse inside: every type as stored.
    EXPECT_EQ(TypesAsSeen(Event::kMouseDown, 6), "0 0 0");
    // Disabled: input reads as ignore, repaint and layout pass.
    state->enabled = 0;
    EXPECT_EQ(TypesAsSeen(Event::kMouseDown, 6), "11 0 11");
    EXPECT_EQ(TypesAsSeen(Event::kRepaint, 6), "7 7 7");
    EXPECT_EQ(TypesAsSeen(Event::kLayout, 6), "8 8 8");
    state->enabled = 1;
    // Control 5 holds the mouse, which is outside the clip: a drag reaches control 5 alone.
    state->permanent->hotControl = 5;
    state->clip.mouseInsideClip = false;
    EXPECT_EQ(TypesAsSeen(Event::kMouseDrag, 5), "3 3 3");
    EXPECT_EQ(TypesAsSeen(Event::kMouseDrag, 6), "3 3 11");
    EXPECT_EQ(TypesAsSeen(Event::kMouseDown, 6), "11 0 11");
    state->permanent->hotControl = 0;
    state->clip.mouseInsideClip = true;
}

TEST(GUIScriptBindings, ControlIDsOutsideOnGUIArePermanentAndConsecutive)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("GUIScriptChecks", "ControlIDsOutsideOnGUI"), "1 1 1 42 17 False");
}

TEST(GUIScriptBindings, ContentConvertsAndNullIsReported)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    GUIContent content;
    content.image = 9;
    {
        LogEntryCapture capture;
        GUIContentFromManaged(ManagedContent(0), content);
        EXPECT_EQ(capture.Containing("GUIContent is null. Use GUIContent.none.").size(), 1u);
    }
    EXPECT_EQ(content.text.Length(), 0);
    EXPECT_EQ(content.image, 0);
    GUIContentFromManaged(ManagedContent(2), content);
    EXPECT_EQ(std::string(content.text.ToUTF8().c_str()), "H\xc3\xa9llo");
    EXPECT_EQ(std::string(content.tooltip.ToUTF8().c_str()), "tip");
    {
        LogEntryCapture capture;
        GUIContentFromManaged(ManagedContent(1), content);
        EXPECT_TRUE(capture.Entries().empty());
    }
    EXPECT_EQ(content.text.Length(), 0);
    EXPECT_EQ(content.tooltip.Length(), 0);
}

TEST(GUIScriptBindings, OnGUIRunsInThePlayerLoopPastThrowingExitingAndSelfDestroyingScripts)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    InstallIMGUIPlayerWiring();
    ASSERT_EQ(RunCheckOf("GUIScriptChecks", "MakeGUIObjects"), "made");
    InputEventQueue& queue = InputEventQueue::Get();
    queue.Clear();
    // A key the first behaviour uses, a Tab that moves focus to the recorder's control, and a
    // press the recorder uses.
    queue.Push(KeyDown('a'));
    queue.Push(KeyDown('\t'));
    queue.Push(MouseDown(10.0f, 10.0f));
    StepFrameWithRepaint();
    // The recorder's control keeps its ID in every pass; the used key never reaches it.
    EXPECT_EQ(RunCheckOf("GUIScriptChecks", "TakeGUILog"),
              "Layout;Layout;KeyDown;Layout*;MouseDown*;Layout*;Repaint*;|7 7 1 True");
    EXPECT_TRUE(GetIMGUIManager().GetSavedKeyboardState().keyboardControl != 0);

    // The next frame has no input: only the repaint pass, and nothing of the destroyed behaviour.
    StepFrameWithRepaint();
    EXPECT_EQ(RunCheckOf("GUIScriptChecks", "TakeGUILog"), "Layout*;Repaint*;|2 2 0 True");
    EXPECT_EQ(RunCheckOf("GUIScriptChecks", "DropGUIObjects"), "dropped");
    StepFrameWithRepaint();
    EXPECT_EQ(RunCheckOf("GUIScriptChecks", "TakeGUILog"), "|0 0 0 True");
}

TEST(GUIScriptBindings, WindowFunctionsRunThroughTheManagedGUIAndTheirExceptionsEndTheWindowOnly)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    IMGUIState& state = GetIMGUIState();
    state.clip.Begin(state.CurrentEvent());
    const Rectf rect(10.0f, 20.0f, 100.0f, 50.0f);
    for (int which = 0; which < 3; ++which)
    {
        SCOPED_TRACE(which);
        MonoObject* function = WindowFunction(which);
        ASSERT_NE(function, nullptr);
        const int id = 40 + which;
        IMGUI::DoWindow(state, id, rect, function, GUIContent(), nullptr, nullptr, false, false);
        GUIWindow* window = state.keyboard.windows->FindWindow(id);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(window->functionHandle, 0u);
        IMGUI::CallWindow(*window, state);
        IMGUI::ReleaseWindowHandles(*state.keyboard.windows);
        EXPECT_EQ(window->functionHandle, 0u);
    }
    state.clip.End(state.CurrentEvent());
    // Each function ran with its ID; the throwing one was
    // logged and ended its window alone; the one that left through ExitGUI was not an error.
    EXPECT_EQ(RunCheckOf("GUIScriptChecks", "TakeWindowLog"), "40;41;42;");
}
