// GUI styles and the clip stack through scripts: properties, states and offsets owned by their
// style, copies, records freed or forged by a script (refused, never read), measuring, one control
// drawn through the GUI state, and the clip stack's conversions and matrices.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Bindings/Tests/EngineResourceFolder.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/IMGUI/IMGUIState.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptGUIRecords.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

TEST(GUIStyleBindings, PropertiesStoreAndReadBack)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("GUIStyleChecks", "Properties"),
              "True True False False ImageLeft UpperLeft Overflow 0 0 0 Normal 0 0 0 0 '' True|"
              "False False True True TextOnly LowerRight Clip 12.5 -3 14 BoldAndItalic 1 -2 3 4 'H\xc3\xa9llo' True");
}

TEST(GUIStyleBindings, StatesAndOffsetsBelongToTheirStyle)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    Object* texture = ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault);
    void* arguments[] = {WrapperForObject(texture)};
    EXPECT_EQ(RunCheckWith("GUIStyleChecks", "StatesAndOffsets", arguments, 1),
              "0 0 0 1,True|0 1 0 1,True,True|3,7,7,0,0|1,1 0 0 1,True|NullReferenceException:GetRef");
    SetGfxDevice(nullptr);
}

TEST(GUIStyleBindings, FreedAndForgedRecordsAreRefused)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Styles that earlier tests left to the collector (skins hold dozens) are finalized first: a
    // collection during the check would otherwise free them and move the count.
    ASSERT_EQ(RunCheckOf("SweepCalls", "Settle"), "settled");
    const int before = ScriptGUIRecords::LiveStyleCount();
    EXPECT_EQ(RunCheckOf("GUIStyleChecks", "FreedAndForgedRecords"),
              "NullReferenceException:GetRef,NullReferenceException:GetRef,NullReferenceException:GetRef|"
              "NullReferenceException:GetRef,NullReferenceException:GetRef,NullReferenceException:GetRef,0.5 0.5 0.5 0.5|"
              "0 0,0");
    // The freed style is gone at once; the live one stays until collected.
    EXPECT_EQ(ScriptGUIRecords::LiveStyleCount(), before + 1);
}

TEST(GUIStyleBindings, PinnedStyleFreedByAScriptGoesWhenTheCallEnds)
{
    void* style = ScriptGUIRecords::NewStyle(nullptr);
    ASSERT_NE(style, nullptr);
    const int live = ScriptGUIRecords::LiveStyleCount();
    {
        PinnedGUIStyle pinned(style);
        ASSERT_NE(pinned.Get(), nullptr);
        ScriptGUIRecords::FreeStyle(style);
        // Gone for lookups at once, still readable by the call that pinned it.
        EXPECT_EQ(ScriptGUIRecords::LiveStyleCount(), live - 1);
        EXPECT_EQ(PinnedGUIStyle(style).Get(), nullptr);
        EXPECT_TRUE(pinned.Get()->m_RichText);
    }
    EXPECT_EQ(ScriptGUIRecords::LiveStyleCount(), live - 1);
    // A second free of the same handle does nothing.
    ScriptGUIRecords::FreeStyle(style);
}

// The finalizer thread frees styles while the main thread pins and reads them by handle: a pinned
// style stays whole until unpinned, a handle freed first is refused.
TEST(GUIStyleBindings, StylesFreedOnAnotherThreadWhileInUse)
{
    std::atomic<void*> published{nullptr};
    std::atomic<bool> done{false};
    std::thread finalizer([&] {
        for (int i = 0; i < 20000; ++i)
        {
            void* style = ScriptGUIRecords::NewStyle(nullptr);
            published.store(style);
            ScriptGUIRecords::FreeStyle(style);
        }
        done.store(true);
    });
    while (!done.load())
    {
        void* handle = published.load();
        PinnedGUIStyle pinned(handle);
        if (pinned.Get() != nullptr)
        {
            EXPECT_TRUE(pinned.Get()->m_RichText && pinned.Get()->m_StretchWidth);
        }
        std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
        if (void* hover = ScriptGUIRecords::StyleStateHandleLocked(handle, 1))
        {
            EXPECT_NE(ScriptGUIRecords::FindStateLocked(hover), nullptr);
        }
    }
    finalizer.join();
    // Every pinned style went when its pin did.
    std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
    EXPECT_EQ(ScriptGUIRecords::FindStyleLocked(published.load()), nullptr);
}

TEST(GUIStyleBindings, MemberHandlesOnlyAtTheirMembers)
{
    void* style = ScriptGUIRecords::NewStyle(nullptr);
    ASSERT_NE(style, nullptr);
    void* hover = nullptr;
    {
        std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
        GUIStyle& record = *ScriptGUIRecords::FindStyleLocked(style);
        hover = ScriptGUIRecords::StyleStateHandleLocked(style, 1);
        const auto member = [&](void* (*handleOf)(const void*, int), int index) { return handleOf(style, index); };
        struct Case
        {
            const char* name;
            const void* handle;
            const void* state;
            const void* offset;
        };
        const Case cases[] = {
            {"normal", member(&ScriptGUIRecords::StyleStateHandleLocked, 0), GUIStyleStateAt(record, 0), nullptr},
            {"on-focused", member(&ScriptGUIRecords::StyleStateHandleLocked, 7), GUIStyleStateAt(record, 7), nullptr},
            {"border", member(&ScriptGUIRecords::StyleOffsetHandleLocked, 0), nullptr, GUIStyleOffsetAt(record, 0)},
            {"overflow", member(&ScriptGUIRecords::StyleOffsetHandleLocked, 3), nullptr, GUIStyleOffsetAt(record, 3)},
            {"inside a state", static_cast<const char*>(hover) + 4, nullptr, nullptr},
            {"the style itself", style, nullptr, nullptr},
            {"the record's own address", &record.m_Normal, nullptr, nullptr},
            {"null", nullptr, nullptr, nullptr},
        };
        for (const Case& c : cases)
        {
            EXPECT_EQ(ScriptGUIRecords::FindStateLocked(c.handle), c.state) << c.name;
            EXPECT_EQ(ScriptGUIRecords::FindOffsetLocked(c.handle), c.offset) << c.name;
        }
        EXPECT_EQ(ScriptGUIRecords::StyleStateHandleLocked(style, 8), nullptr);
        EXPECT_EQ(ScriptGUIRecords::StyleOffsetHandleLocked(style, -1), nullptr);
        EXPECT_EQ(GUIStyleStateAt(record, 8), nullptr);
        EXPECT_EQ(GUIStyleOffsetAt(record, -1), nullptr);
    }
    ScriptGUIRecords::FreeStyle(style);
    std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
    EXPECT_EQ(ScriptGUIRecords::FindStyleLocked(style), nullptr);
    EXPECT_EQ(ScriptGUIRecords::FindStateLocked(hover), nullptr);
}

// A handle is never given out again: a style made after another was freed does not answer to the
// freed one's handle, whatever memory it got.
TEST(GUIStyleBindings, FreedHandlesAreNotReused)
{
    void* freed = ScriptGUIRecords::NewStyle(nullptr);
    ScriptGUIRecords::FreeStyle(freed);
    void* later[8];
    for (void*& handle : later)
        handle = ScriptGUIRecords::NewStyle(nullptr);
    {
        std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
        EXPECT_EQ(ScriptGUIRecords::FindStyleLocked(freed), nullptr);
    }
    for (void* handle : later)
    {
        EXPECT_NE(handle, freed);
        ScriptGUIRecords::FreeStyle(handle);
    }
}

TEST(GUIStyleBindings, FixedSizesDecideMeasures)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("GUIStyleChecks", "FixedSizes"), "40 16,16,40 40,False");
}

TEST(GUIStyleBindings, DrawForControlMarksHoverAndTooltip)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    IMGUIState* state = TryGetIMGUIState();
    ASSERT_NE(state, nullptr);
    struct Case
    {
        const char* name;
        Vector2f mouse;
        int hotControl;
        int expectedMouseUsed;
        const char* expectedTooltip;
    };
    const Case cases[] = {
        {"mouse over, nothing hot", Vector2f(15.0f, 15.0f), 0, 1, "tip"},
        {"mouse outside", Vector2f(50.0f, 50.0f), 0, 0, nullptr},
        {"mouse over, control hot", Vector2f(15.0f, 15.0f), 42, 1, "tip"},
        // Another control holds the mouse: no hover, but the mouse was still over this one.
        {"mouse over, other control hot", Vector2f(15.0f, 15.0f), 7, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        state->CurrentEvent().type = Event::kRepaint;
        state->CurrentEvent().mousePosition = c.mouse;
        state->permanent->hotControl = c.hotControl;
        state->mouseUsed = 0;
        state->mouseTooltip.reset();
        int controlID = 42;
        void* arguments[] = {&controlID};
        EXPECT_EQ(RunCheckWith("GUIStyleChecks", "DrawForControl", arguments, 1), "ok") << c.name;
        EXPECT_EQ(state->mouseUsed, c.expectedMouseUsed) << c.name;
        const UTF16String* tooltip = state->GetMouseTooltip();
        EXPECT_EQ(tooltip != nullptr ? std::string(tooltip->ToUTF8().c_str()) : std::string("<none>"),
                  c.expectedTooltip != nullptr ? c.expectedTooltip : "<none>")
            << c.name;
    }
    state->permanent->hotControl = 0;
    state->mouseUsed = 0;
    state->mouseTooltip.reset();
}

// Without the engine resource file every skin reads as none, and asking again is no fault. With it,
// skin 0 (whatever the mode) is the file's skin asset: a script object of the managed skin class
// whose styles came back field by field with their textures; the other skins stay empty.
TEST(GUIStyleBindings, BuiltinSkinsComeFromTheEngineResourceFile)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("GUIStyleChecks", "Skins"), "True,True,True,True,True");
    {
        EngineResourceFolder resources;
        ASSERT_TRUE(resources.Written());
        LogEntryCapture capture;
        EXPECT_EQ(RunCheckOf("GUIStyleChecks", "Skins"), "False,False,False,True,True");
        EXPECT_EQ(RunCheckOf("GUIStyleChecks", "GameSkinStyles"),
                  "GameSkin True|box:box 12;button:button 12;toggle:toggle 14;label:-;textfield:textfield 12;"
                  "textarea:textfield 12;window:window 24;horizontalslider:horizontalslider 12;"
                  "horizontalsliderthumb:slider thumb 10;verticalslider:verticalslider 12;"
                  "verticalsliderthumb:slider thumb 10;horizontalscrollbar:horizontal scrollbar 12;"
                  "horizontalscrollbarthumb:horizontal scrollbar thumb 12;horizontalscrollbarleftbutton:button 12;"
                  "horizontalscrollbarrightbutton:button 12;verticalscrollbar:vertical scrollbar 12;"
                  "verticalscrollbarthumb:vertical scrollbar thumb 12;verticalscrollbarupbutton:button 12;"
                  "verticalscrollbardownbutton:button 12;scrollview:-;|"
                  "RectOffset (l:6 r:6 t:3 b:3) button hover MiddleCenter 0|True Clip True|0 64 230");
        EXPECT_TRUE(capture.Entries().empty()) << capture.Entries()[0].message;
    }
    EXPECT_EQ(RunCheckOf("GUIStyleChecks", "Skins"), "True,True,True,True,True");
}

TEST(GUIClipBindings, StackConversionsAndMatrices)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    IMGUIState* state = TryGetIMGUIState();
    ASSERT_NE(state, nullptr);
    state->clip.Clear();
    EXPECT_EQ(RunCheckOf("GUIStyleChecks", "EmptyClipStack"), "0 0,0 0,0 0 0 0,0 0 0 0,0 0 0 0");
    state->CurrentEvent().mousePosition = Vector2f(0.0f, 0.0f);
    state->clip.Begin(state->CurrentEvent());
    {
        LogEntryCapture capture;
        EXPECT_EQ(RunCheckOf("GUIStyleChecks", "ClipStack"), "10 20 100 50,10 20 100 50,11 22,1 2,11 22 3 4,1 2 3 4|True|2 1");
        EXPECT_EQ(capture.Containing("Ignoring invalid matrix assinged to GUI.matrix").size(), 1u);
    }
    state->clip.End(state->CurrentEvent());
    state->clip.Clear();
}
