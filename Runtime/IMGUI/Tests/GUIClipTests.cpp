// The clip stack: nested clips with scroll offsets, cuts at the parent's edges, point and rect
// conversions both ways, the GUI matrix, the mouse inside the top clip, the messages of unbalanced
// or invalid use, and what a repaint puts on a device (and that it needs none).
#include "Runtime/Camera/ScreenDrawing/ScreenPixelMatrix.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Absolute tolerance in GUI units; it leaves room for float rounding in the matrix and its
// inverse.
constexpr float kTolerance = 1.0e-3f;

// Also used for repaints and the scroll wheel: only the type, position and delta matter to the
// clip stack here, and the other fields keep their defaults.
Event MouseEvent(int type, float x, float y, float dx = 0.0f, float dy = 0.0f)
{
    Event event;
    event.type = type;
    event.mousePosition = Vector2f(x, y);
    event.delta = Vector2f(dx, dy);
    return event;
}

void ExpectPoint(const Vector2f& actual, float x, float y, const std::string& what)
{
    EXPECT_NEAR(actual.x, x, kTolerance) << what;
    EXPECT_NEAR(actual.y, y, kTolerance) << what;
}

void ExpectRect(const Rectf& actual, const Rectf& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.width, expected.width, kTolerance) << what;
    EXPECT_NEAR(actual.height, expected.height, kTolerance) << what;
}

// Get takes row, then column, so the translation sits in column 3. The z scale stays 1, which
// keeps the matrix invertible for an ordinary nonzero scale.
Matrix4x4f ScaleTranslate(float scale, float tx, float ty)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 0) = scale;
    m.Get(1, 1) = scale;
    m.Get(0, 3) = tx;
    m.Get(1, 3) = ty;
    return m;
}
} // namespace

TEST(GUIClipTest, NestedClipsAddTheirOffsetsAndTheEventFollowsTheTopClip)
{
    GUIClipState clip;
    Event event = MouseEvent(Event::kMouseDrag, 150.0f, 80.0f, 5.0f, 4.0f);
    clip.Begin(event);
    ExpectPoint(event.mousePosition, 150.0f, 80.0f, "the base clip is the screen");
    ExpectRect(clip.visibleRect, Rectf(-10000.0f, -10000.0f, 40000.0f, 40000.0f), "base visible rect");

    // After the rect come the scroll offset, the render offset and the flag that resets the
    // accumulated render offset.
    clip.Push(event, Rectf(100.0f, 50.0f, 200.0f, 100.0f), Vector2f(), Vector2f(), false);
    // The mouse is now relative to the group: 150 - 100 = 50 and 80 - 50 = 30.
    ExpectPoint(event.mousePosition, 50.0f, 30.0f, "group");
    ExpectPoint(event.delta, 5.0f, 4.0f, "delta in group coordinates");
    ExpectRect(clip.GetTopmostRect(), Rectf(100.0f, 50.0f, 200.0f, 100.0f), "group absolute rect");
    ExpectRect(clip.visibleRect, Rectf(0.0f, 0.0f, 200.0f, 100.0f), "group visible rect");
    EXPECT_TRUE(clip.GetEnabled());

    // A scroll view inside, scrolled 10 right and 5 down.
    clip.Push(event, Rectf(20.0f, 10.0f, 50.0f, 40.0f), Vector2f(-10.0f, -5.0f), Vector2f(), false);
    // The absolute rect adds the parent's origin and ignores the clip's own scroll: 100 + 20 = 120
    // and 50 + 10 = 60.
    ExpectRect(clip.GetTopmostRect(), Rectf(120.0f, 60.0f, 50.0f, 40.0f), "scroll view absolute rect");
    ExpectRect(clip.GetTopRect(), Rectf(20.0f, 10.0f, 50.0f, 40.0f), "pushed rect");
    // The visible rect is given in the content's coordinates, so a scroll offset of (-10, -5)
    // moves its origin to (10, 5) while the size stays.
    ExpectRect(clip.visibleRect, Rectf(10.0f, 5.0f, 50.0f, 40.0f), "scrolled visible rect");
    // From the group's (50, 30): 50 - 20 + 10 = 40 and 30 - 10 + 5 = 25.
    ExpectPoint(event.mousePosition, 40.0f, 25.0f, "scroll view");
    ExpectPoint(clip.UnclipPoint(event.mousePosition), 150.0f, 80.0f, "unclip gives the screen point back");
    ExpectPoint(clip.ClipPoint(Vector2f(150.0f, 80.0f)), 40.0f, 25.0f, "clip point");
    ExpectRect(clip.UnclipRect(Rectf(40.0f, 25.0f, 7.0f, 8.0f)), Rectf(150.0f, 80.0f, 7.0f, 8.0f), "unclip rect");
    // Rects clip by the global scroll offset (the sum of every pushed scroll offset).
    ExpectRect(clip.ClipRect(Rectf(150.0f, 80.0f, 7.0f, 8.0f)), Rectf(40.0f, 25.0f, 7.0f, 8.0f), "clip rect");
    // The group pushed no scroll offset, so the sum is 0 + -10.
    EXPECT_NEAR(clip.stack.back().globalScrollOffset.x, -10.0f, kTolerance);

    clip.Pop(event);
    ExpectPoint(event.mousePosition, 50.0f, 30.0f, "back in the group");
    clip.Pop(event);
    // Both pushes are popped by now, so only the base clip is left for End to remove.
    clip.End(event);
    ExpectPoint(event.mousePosition, 150.0f, 80.0f, "End restores the screen position");
    ExpectPoint(event.delta, 5.0f, 4.0f, "and the delta");
    EXPECT_TRUE(clip.stack.empty());
}

// Cutting shrinks the absolute rect, but the content keeps the origin it would have had uncut;
// otherwise controls would shift when their group slides past the parent's edge.
TEST(GUIClipTest, ChildRectsAreCutAtTheParentsEdgesWithoutMovingTheirContent)
{
    const struct
    {
        const char* name;
        Rectf child;
        // The child after the cut, in screen coordinates; the parent covers x 100 to 300 and y 50
        // to 150.
        Rectf absolute;
        // Where the child's own (0, 0) lies on the screen, cut or not.
        Vector2f contentOrigin;
    } cases[] = {
        {"starts left of and above the parent", Rectf(-20.0f, -10.0f, 60.0f, 30.0f), Rectf(100.0f, 50.0f, 40.0f, 20.0f),
         Vector2f(80.0f, 40.0f)},
        {"reaches past the right and bottom edges", Rectf(150.0f, 80.0f, 100.0f, 100.0f),
         Rectf(250.0f, 130.0f, 50.0f, 20.0f), Vector2f(250.0f, 130.0f)},
        {"wholly right of the parent", Rectf(300.0f, 0.0f, 50.0f, 50.0f), Rectf(400.0f, 50.0f, 0.0f, 50.0f),
         Vector2f(400.0f, 50.0f)},
        {"wholly left of and above the parent", Rectf(-100.0f, -90.0f, 50.0f, 50.0f),
         Rectf(100.0f, 50.0f, 0.0f, 0.0f), Vector2f(0.0f, -40.0f)},
    };
    // In the first row the uncut child spans (80, 40) to (140, 70). The parent's corner (100, 50)
    // cuts that to 40 x 20, while the content origin stays at (80, 40). In the second, the child
    // starts at (250, 130) and loses what lies past (300, 150), leaving 50 x 20.
    for (const auto& c : cases)
    {
        GUIClipState clip;
        Event event = MouseEvent(Event::kMouseMove, 0.0f, 0.0f);
        clip.Begin(event);
        clip.Push(event, Rectf(100.0f, 50.0f, 200.0f, 100.0f), Vector2f(), Vector2f(), false);
        clip.Push(event, c.child, Vector2f(), Vector2f(), false);
        ExpectRect(clip.GetTopmostRect(), c.absolute, c.name);
        // A child wholly outside the parent gets a size of zero; a plain subtraction of the edges
        // would turn negative.
        EXPECT_GE(clip.visibleRect.width, 0.0f) << c.name;
        EXPECT_GE(clip.visibleRect.height, 0.0f) << c.name;
        ExpectPoint(clip.UnclipPoint(Vector2f()), c.contentOrigin.x, c.contentOrigin.y, c.name);
    }
}

TEST(GUIClipTest, RenderOffsetsAddUpUnlessReset)
{
    GUIClipState clip;
    Event event = MouseEvent(Event::kMouseMove, 0.0f, 0.0f);
    clip.Begin(event);
    clip.Push(event, Rectf(100.0f, 50.0f, 200.0f, 100.0f), Vector2f(), Vector2f(3.0f, 4.0f), false);
    clip.Push(event, Rectf(10.0f, 10.0f, 50.0f, 50.0f), Vector2f(), Vector2f(1.0f, 1.0f), false);
    // Each push adds its render offset to the parent's: 3 + 1 = 4 and 4 + 1 = 5.
    ExpectPoint(clip.stack.back().renderOffset, 4.0f, 5.0f, "accumulated");
    clip.Push(event, Rectf(5.0f, 5.0f, 20.0f, 20.0f), Vector2f(-2.0f, 0.0f), Vector2f(1.0f, 2.0f), true);
    // The reset drops the accumulated (4, 5) and starts from the clip's absolute origin, 100 + 10
    // + 5 = 115 and 50 + 10 + 5 = 65. The clip's own scroll and render offsets come on top, giving
    // (114, 67).
    ExpectPoint(clip.stack.back().renderOffset, 115.0f + -2.0f + 1.0f, 65.0f + 0.0f + 2.0f, "reset to the clip's origin");
}

TEST(GUIClipTest, TheGUIMatrixScalesPointsAndTheMouseAndAnInvalidOneIsRefused)
{
    GUIClipState clip;
    Event event = MouseEvent(Event::kMouseMove, 500.0f, 400.0f, 10.0f, 20.0f);
    clip.Begin(event);
    clip.Push(event, Rectf(0.0f, 0.0f, 300.0f, 300.0f), Vector2f(), Vector2f(), false);
    EXPECT_FALSE(clip.GetEnabled()) << "(500, 400) lies outside the clip";

    clip.SetMatrix(event, ScaleTranslate(2.0f, 0.0f, 0.0f));
    // Setting the matrix recomputes the mouse and the enabled state at once, without a new push:
    // 500 / 2 = 250 and 400 / 2 = 200 fall inside the 300 x 300 clip.
    EXPECT_TRUE(clip.GetEnabled()) << "at scale 2 the mouse lies at (250, 200) of the clip";
    ExpectPoint(event.mousePosition, 250.0f, 200.0f, "mouse in the scaled clip");
    ExpectPoint(event.delta, 5.0f, 10.0f, "a move's delta is recomputed in clip coordinates");
    ExpectPoint(clip.UnclipPoint(Vector2f(250.0f, 200.0f)), 500.0f, 400.0f, "unclip applies the matrix");
    ExpectPoint(clip.ClipPoint(clip.UnclipPoint(Vector2f(7.0f, 9.0f))), 7.0f, 9.0f, "clip inverts unclip");
    EXPECT_FLOAT_EQ(clip.inverseMatrix.Get(0, 0), 0.5f);

    LogCapture log;
    Matrix4x4f flat = ScaleTranslate(3.0f, 1.0f, 1.0f);
    // A zero on the z axis makes the determinant zero, although x and y alone could still be
    // inverted.
    flat.Get(2, 2) = 0.0f;
    clip.SetMatrix(event, flat);
    EXPECT_TRUE(log.Contains("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. "
                             "Did you scale by 0 on Z-axis?"));
    EXPECT_FLOAT_EQ(clip.GetMatrix().Get(0, 0), 2.0f) << "the previous matrix stays in force";
    // The matrix and its inverse must change together: clipping uses one and unclipping the other,
    // so a refusal has to leave both as they were.
    EXPECT_FLOAT_EQ(clip.inverseMatrix.Get(0, 0), 0.5f);

    // Every Begin starts from the identity again.
    clip.Pop(event);
    clip.End(event);
    Event next = MouseEvent(Event::kMouseMove, 500.0f, 400.0f);
    clip.Begin(next);
    EXPECT_TRUE(clip.GetMatrix().IsIdentity());
    ExpectPoint(next.mousePosition, 500.0f, 400.0f, "no scale after Begin");
}

// A matrix with a NaN or infinite entry, or whose inverse overflows, has no inverse either: taken,
// it turned every mouse position into NaN (no control answered the mouse again) and drew nothing.
TEST(GUIClipTest, AMatrixWithoutAFiniteInverseIsRefused)
{
    // The identity with a single entry replaced, for entries that ScaleTranslate cannot reach.
    const auto with = [](int row, int column, float value) {
        Matrix4x4f m = ScaleTranslate(1.0f, 0.0f, 0.0f);
        m.Get(row, column) = value;
        return m;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // The last row holds only finite entries, but 1 / 1.0e-39 is about 1.0e39, above the largest
    // float of about 3.4e38. Looking at the entries alone would therefore not catch it; the
    // inverse has to be checked too.
    const struct
    {
        const char* name;
        Matrix4x4f matrix;
    } cases[] = {
        {"NaN scale", ScaleTranslate(nan, 0.0f, 0.0f)},
        {"infinite scale", ScaleTranslate(infinity, 0.0f, 0.0f)},
        {"NaN translation", ScaleTranslate(1.0f, nan, 0.0f)},
        {"infinite translation", ScaleTranslate(1.0f, 0.0f, -infinity)},
        {"NaN in the unused row", with(3, 0, nan)},
        {"scale whose inverse overflows", ScaleTranslate(1.0e-39f, 0.0f, 0.0f)},
    };
    for (const auto& c : cases)
    {
        GUIClipState clip;
        Event event = MouseEvent(Event::kMouseMove, 500.0f, 400.0f);
        clip.Begin(event);
        // A valid scale goes in first, so that keeping the previous matrix can be told apart from
        // falling back to the identity.
        clip.SetMatrix(event, ScaleTranslate(2.0f, 0.0f, 0.0f));
        LogCapture log;
        clip.SetMatrix(event, c.matrix);
        EXPECT_TRUE(log.Contains("Ignoring invalid matrix assinged to GUI.matrix")) << c.name;
        EXPECT_FLOAT_EQ(clip.GetMatrix().Get(0, 0), 2.0f) << c.name;
        EXPECT_FLOAT_EQ(clip.inverseMatrix.Get(0, 0), 0.5f) << c.name;
        // Still 500 / 2 and 400 / 2: the refused matrix has not touched the event.
        ExpectPoint(event.mousePosition, 250.0f, 200.0f, c.name);
        clip.End(event);
    }
}

TEST(GUIClipTest, ScrollWheelEventsKeepTheirDelta)
{
    GUIClipState clip;
    Event wheel = MouseEvent(Event::kScrollWheel, 500.0f, 400.0f, 0.0f, 3.0f);
    clip.Begin(wheel);
    clip.Push(wheel, Rectf(0.0f, 0.0f, 300.0f, 300.0f), Vector2f(), Vector2f(), false);
    clip.SetMatrix(wheel, ScaleTranslate(2.0f, 0.0f, 0.0f));
    // Halved like a mouse movement, the delta would be 1.5 here.
    ExpectPoint(wheel.delta, 0.0f, 3.0f, "the wheel delta is not a mouse movement");
    ExpectPoint(wheel.mousePosition, 250.0f, 200.0f, "but the position is converted");
}

// The clip decides what a script sees: (50, 50) lies outside the pushed rect, which spans 100 to
// 150, so the press reads as ignored. Popping that clip makes the same event a press again, so
// nothing is lost for controls outside it.
TEST(GUIClipTest, TheMouseOutsideTheTopClipHidesMouseEventsFromScripts)
{
    IMGUIState state;
    state.CurrentEvent() = MouseEvent(Event::kMouseDown, 50.0f, 50.0f);
    state.clip.Begin(state.CurrentEvent());
    EXPECT_EQ(GetEventTypeForScripts(state, state.CurrentEvent()), Event::kMouseDown);
    state.clip.Push(state.CurrentEvent(), Rectf(100.0f, 100.0f, 50.0f, 50.0f), Vector2f(), Vector2f(), false);
    EXPECT_FALSE(state.clip.GetEnabled());
    EXPECT_EQ(GetEventTypeForScripts(state, state.CurrentEvent()), Event::kIgnore);
    state.clip.Pop(state.CurrentEvent());
    EXPECT_EQ(GetEventTypeForScripts(state, state.CurrentEvent()), Event::kMouseDown);
    state.clip.End(state.CurrentEvent());
}

TEST(GUIClipTest, UnbalancedAndInvalidUseIsReportedAndChangesNothing)
{
    GUIClipState clip;
    Event event = MouseEvent(Event::kMouseMove, 10.0f, 20.0f);
    {
        LogCapture log;
        // With no top clip to read, the queries answer with zero rects and points.
        EXPECT_EQ(clip.GetTopRect(), Rectf());
        EXPECT_EQ(clip.GetTopmostRect(), Rectf());
        ExpectPoint(clip.UnclipPoint(Vector2f(3.0f, 4.0f)), 0.0f, 0.0f, "empty stack unclip point");
        ExpectPoint(clip.ClipPoint(Vector2f(3.0f, 4.0f)), 0.0f, 0.0f, "empty stack clip point");
        EXPECT_EQ(clip.UnclipRect(Rectf(1.0f, 2.0f, 3.0f, 4.0f)), Rectf());
        EXPECT_EQ(clip.ClipRect(Rectf(1.0f, 2.0f, 3.0f, 4.0f)), Rectf());
        // A push needs a parent to be cut against, so it is refused until Begin has put the base
        // clip on the stack.
        clip.Push(event, Rectf(0.0f, 0.0f, 5.0f, 5.0f), Vector2f(), Vector2f(), false);
        EXPECT_TRUE(log.Contains("GUIClip pushing empty stack not allowed."));
        EXPECT_TRUE(clip.stack.empty());
        clip.Reapply(event);
        ExpectPoint(event.mousePosition, 10.0f, 20.0f, "reapply on an empty stack leaves the event");
    }
    {
        LogCapture log;
        clip.Begin(event);
        // Pop refuses to take the base clip; only End or Clear removes it.
        clip.Pop(event);
        EXPECT_TRUE(log.Contains("Invalid GUIClip stack popping"));
        EXPECT_EQ(clip.stack.size(), 1u) << "the base clip stays";
    }
    const struct
    {
        const char* name;
        // Extra pushes between Begin and End. A negative value means that the stack is emptied
        // with Clear, because Pop would not remove the base clip.
        int pushes;
        int type;
        const char* message;
    } ends[] = {
        {"balanced", 0, Event::kMouseMove, nullptr},
        {"one push left", 1, Event::kMouseMove,
         "GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)"},
        {"base popped", -1, Event::kRepaint,
         "GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)"},
        {"used events never report", 2, Event::kUsed, nullptr},
        {"ignored events never report", -1, Event::kIgnore, nullptr},
    };
    for (const auto& c : ends)
    {
        GUIClipState fresh;
        Event e = MouseEvent(c.type, 10.0f, 20.0f);
        fresh.Begin(e);
        for (int i = 0; i < c.pushes; ++i)
            fresh.Push(e, Rectf(1.0f, 1.0f, 50.0f, 50.0f), Vector2f(), Vector2f(), false);
        if (c.pushes < 0)
            fresh.Clear();
        // Capturing starts after the pushes, so the count covers only what End itself logs.
        LogCapture log;
        fresh.End(e);
        if (c.message == nullptr)
            EXPECT_EQ(log.Count(), 0u) << c.name;
        else
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        // End gives back the screen position however unbalanced the stack was.
        ExpectPoint(e.mousePosition, 10.0f, 20.0f, c.name);
    }
}

namespace
{
// Keeps the last projection and viewport set, after passing each call on to the recording device,
// so that a test can work out where a point would be drawn.
class ClipDevice final : public RecordingGfxDevice
{
public:
    void SetProjectionMatrix(const Matrix4x4f& matrix) override
    {
        RecordingGfxDevice::SetProjectionMatrix(matrix);
        projection = matrix;
    }
    void SetViewport(int x, int y, int width, int height) override
    {
        RecordingGfxDevice::SetViewport(x, y, width, height);
        viewport[0] = x;
        viewport[1] = y;
        viewport[2] = width;
        viewport[3] = height;
    }

    Matrix4x4f projection = Matrix4x4f::identity;
    // Values that no test expects, so a viewport that was never set cannot pass for one at the
    // origin.
    int viewport[4] = {-1, -1, -1, -1};
};

// A 640 x 480 screen. The hooks are installed by address, so they live at namespace scope and
// outlast each test that uses them.
const ScreenPixelMatrixHooks kScreen640x480 = {[] { return Rectf(0.0f, 0.0f, 640.0f, 480.0f); }, [] { return 480; }};

// The pixel (from the top-left corner) a clip-space point lands on through a projection.
Vector2f PixelOf(const Matrix4x4f& projection, const Vector2f& point, float width, float height)
{
    Vector3f ndc;
    projection.ProjectPoint(Vector3f(point.x, point.y, 0.0f), ndc);
    // Normalized coordinates run from -1 to 1 with y upwards, while pixels count down from the
    // top, so y is flipped: (-1, 1) gives pixel (0, 0), and (0, 0) gives (320, 240) on a 640 x 480
    // target.
    return Vector2f((ndc.x + 1.0f) * 0.5f * width, (1.0f - ndc.y) * 0.5f * height);
}

// The clip texture coordinate of a clip-space point.
Vector2f ClipTexel(const Matrix4x4f& matrix, const Vector2f& point)
{
    const Vector3f uv = matrix.TransformPoint(Vector3f(point.x, point.y, 0.0f));
    return Vector2f(uv.x, uv.y);
}
} // namespace

TEST(GUIClipTest, ARepaintPointsTheDeviceAtTheTopClip)
{
    EXPECT_STREQ(GetBuiltinMatrixParamName(kGUIClipTextureMatrixIndex), "_GUIClipTextureMatrix");
    ClipDevice device;
    // The device and the screen hooks have to be in place before Begin, which already sets up the
    // device for a repaint.
    SetGfxDevice(&device);
    SetScreenPixelMatrixHooks(&kScreen640x480);

    GUIClipState clip;
    Event repaint = MouseEvent(Event::kRepaint, 0.0f, 0.0f);
    clip.Begin(repaint);
    clip.Push(repaint, Rectf(100.0f, 50.0f, 200.0f, 100.0f), Vector2f(), Vector2f(), false);
    clip.Push(repaint, Rectf(20.0f, 10.0f, 50.0f, 40.0f), Vector2f(-10.0f, -5.0f), Vector2f(), false);
    // The viewport stays the whole screen although the top clip is only 50 x 40; the cut comes
    // from the clip texture.
    EXPECT_EQ(device.viewport[0], 0);
    EXPECT_EQ(device.viewport[2], 640);
    EXPECT_EQ(device.viewport[3], 480);
    // The first two points are the corners of the visible rect, the third lies inside. For (33,
    // 17) both ways must give 33 - 10 + 120 = 143 and 17 - 5 + 60 = 72.
    for (const Vector2f& p : {Vector2f(10.0f, 5.0f), Vector2f(60.0f, 45.0f), Vector2f(33.0f, 17.0f)})
    {
        const Vector2f pixel = PixelOf(device.projection, p, 640.0f, 480.0f);
        const Vector2f screen = clip.UnclipPoint(p);
        ExpectPoint(pixel, screen.x, screen.y, "a clip point is drawn where unclip puts it");
    }
    const Matrix4x4f& clipMatrix = device.GetBuiltinValues().matrices[kGUIClipTextureMatrixIndex];
    // The visible corners land one texel inside the 16 x 16 texture, at 1/16 and 15/16, so what
    // lies outside them falls on its border.
    ExpectPoint(ClipTexel(clipMatrix, Vector2f(10.0f, 5.0f)), 0.0625f, 0.0625f, "visible top-left");
    ExpectPoint(ClipTexel(clipMatrix, Vector2f(60.0f, 45.0f)), 0.9375f, 0.9375f, "visible bottom-right");

    // With a GUI matrix the drawing follows it as unclip does.
    clip.SetMatrix(repaint, ScaleTranslate(2.0f, 0.0f, 0.0f));
    // Pop must set up the device again for the group, now the top clip; the checks below would
    // otherwise see the scroll view's projection.
    clip.Pop(repaint);
    // The matrix scales the whole GUI, the group's position included; unclip and clip agree with
    // the drawing.
    const Vector2f scaled = PixelOf(device.projection, Vector2f(30.0f, 20.0f), 640.0f, 480.0f);
    // The group's origin is added before scaling: 2 * 130 = 260 and 2 * 70 = 140. Scaling the
    // point alone would give 160 and 90.
    ExpectPoint(scaled, 2.0f * (30.0f + 100.0f), 2.0f * (20.0f + 50.0f), "scaled group point");
    ExpectPoint(clip.UnclipPoint(Vector2f(30.0f, 20.0f)), scaled.x, scaled.y, "unclip in a scaled group");
    ExpectPoint(clip.ClipPoint(scaled), 30.0f, 20.0f, "clip in a scaled group");

    // Non-repaint events leave the device alone.
    const Matrix4x4f before = device.projection;
    Event move = MouseEvent(Event::kMouseMove, 0.0f, 0.0f);
    clip.Begin(move);
    clip.Push(move, Rectf(1.0f, 2.0f, 3.0f, 4.0f), Vector2f(), Vector2f(), false);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(before, device.projection));

    // The device is a local object behind a global pointer, so it must be taken out before the
    // test returns.
    SetGfxDevice(nullptr);
    SetScreenPixelMatrixHooks(nullptr);
}

TEST(GUIClipTest, ARenderTextureTargetIsMeasuredByTheTextureModule)
{
    ClipDevice device;
    SetGfxDevice(&device);
    SetScreenPixelMatrixHooks(&kScreen640x480);
    // Any non-null pointer will do as the active render texture, because the size query below
    // ignores its argument.
    device.SetActiveRenderTextureForTests(&device);
    SetGUIRenderTextureSizeQuery([](void*, int& width, int& height) {
        width = 256;
        height = 128;
        return true;
    });
    GUIClipState clip;
    Event repaint = MouseEvent(Event::kRepaint, 0.0f, 0.0f);
    clip.Begin(repaint);
    clip.Push(repaint, Rectf(10.0f, 20.0f, 100.0f, 50.0f), Vector2f(), Vector2f(), false);
    // The size comes from the query, not from the 640 x 480 of the screen hooks.
    EXPECT_EQ(device.viewport[2], 256);
    EXPECT_EQ(device.viewport[3], 128);
    // The group's origin is added as on the screen: 5 + 10 = 15 and 5 + 20 = 25, counted from the
    // top.
    ExpectPoint(PixelOf(device.projection, Vector2f(5.0f, 5.0f), 256.0f, 128.0f), 15.0f, 25.0f, "render texture pixel");
    SetGUIRenderTextureSizeQuery(nullptr);
    device.SetActiveRenderTextureForTests(nullptr);
    SetGfxDevice(nullptr);
    SetScreenPixelMatrixHooks(nullptr);
}

TEST(GUIClipTest, WithoutADeviceARepaintOnlyConvertsPoints)
{
    // A device left installed by an earlier test would make this one pass for the wrong reason.
    ASSERT_FALSE(IsGfxDeviceCreated());
    GUIClipState clip;
    Event repaint = MouseEvent(Event::kRepaint, 120.0f, 70.0f);
    clip.Begin(repaint);
    clip.Push(repaint, Rectf(100.0f, 50.0f, 200.0f, 100.0f), Vector2f(), Vector2f(), false);
    // 120 - 100 = 20 and 70 - 50 = 20.
    ExpectPoint(repaint.mousePosition, 20.0f, 20.0f, "converted without a device");
    clip.Pop(repaint);
    clip.End(repaint);
}

TEST(GUIClipTest, EveryOnGUIRunsInsideTheBaseClipAndAThrowingOneLeavesNothingPushed)
{
    CreateIMGUI();
    std::vector<std::size_t> depths;
    bool pushOnly = true;
    // The client hooks are plain function pointers, so their lambdas cannot capture; they reach
    // the test's code through this static. The function put into it refers to locals of the test
    // and must not be called after it returns.
    static std::function<void(IMGUIState&)> body;
    body = [&](IMGUIState& state) {
        // Taken before the push below, so it shows the depth at which the client's code starts.
        depths.push_back(state.clip.stack.size());
        if (pushOnly)
            state.clip.Push(state.CurrentEvent(), Rectf(0.0f, 0.0f, 10.0f, 10.0f), Vector2f(), Vector2f(), false);
    };
    // Static for the same reason as the body: the hook reads it without a capture.
    static bool throws = true;
    static const IMGUIClientHooks hooks = {
        [](std::vector<IMGUIClient>& clients) { clients.push_back(IMGUIClient{7, false}); },
        [](std::int32_t, int, int) {
            body(GetIMGUIState());
            // False reports the pass as interrupted, which stands in for a script that threw.
            return !throws;
        },
        nullptr};
    GetIMGUIManager().SetClientHooks(&hooks);
    LogCapture log;
    // The body pushes a clip and never pops it, and the hook then reports failure, so the manager
    // has to clear the stack itself.
    GetIMGUIManager().DispatchEvent(MouseEvent(Event::kMouseMove, 5.0f, 5.0f), true);
    EXPECT_TRUE(GetIMGUIState().clip.stack.empty()) << "the interrupted pass's clips are dropped";
    throws = false;
    pushOnly = false;
    GetIMGUIManager().DispatchEvent(MouseEvent(Event::kMouseMove, 5.0f, 5.0f), true);
    // Each dispatch called the client once, with only the base clip on the stack. A clip left over
    // from the first pass would have made the second depth larger.
    EXPECT_EQ(depths, (std::vector<std::size_t>{1u, 1u}));
    // The interrupted pass must not log the message about unbalanced pushes either.
    EXPECT_EQ(log.Count(), 0u);
    DestroyIMGUI();
    // The static outlives the test, so its first value is put back for a repeated run in the same
    // process.
    throws = true;
}
