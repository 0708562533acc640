/*
 * Converts between screen coordinates and those of nested GUI clips, and keeps the current event's
 * mouse in step. Begin saves the event's raw mouse position and lays down the base clip, which
 * Push needs, since it refuses an empty stack. Push, Pop, Reapply and SetMatrix end in Apply,
 * which computes the mouse afresh from the saved raw values, so conversions do not pile up. In a
 * repaint with a device, Apply also sets the projection and the clip texture matrix for the top
 * clip. End removes the top record and gives the event its raw mouse back.
 */
#include "Runtime/IMGUI/GUIClip.h"

#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/ScreenPixelMatrix.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/IMGUI/IMGUIState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// While this is null, TargetSize uses the size of the screen-drawing window.
GUIRenderTextureSizeQuery g_RenderTextureSizeQuery = nullptr;

// The base clip: GUI (0, 0) is the screen's top-left corner and drawing may reach 10000 pixels
// beyond every screen edge.
const GUIClipRecord kBaseClip = {Rectf(-10000.0f, -10000.0f, 40000.0f, 40000.0f),
                                 Rectf(-10000.0f, -10000.0f, 40000.0f, 40000.0f), Vector2f(10000.0f, 10000.0f),
                                 Vector2f(0.0f, 0.0f), Vector2f(0.0f, 0.0f)};

// Treats the GUI point as lying in the plane z = 0 and drops the z of the result.
Vector2f ProjectGUIPoint(const Matrix4x4f& matrix, const Vector2f& point)
{
    Vector3f out;
    matrix.ProjectPoint(Vector3f(point.x, point.y, 0.0f), out);
    return Vector2f(out.x, out.y);
}

// A NaN or infinite entry (or one that overflowed while inverting) leaves no inverse to speak of.
bool AllFinite(const Matrix4x4f& matrix)
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            if (!std::isfinite(matrix.Get(row, column)))
                return false;
    return true;
}

// Where the clip's own (0, 0) lies before the GUI matrix. A clip at x 100 with scroll -30 has its
// origin at 70; for the base clip -10000 and 10000 cancel out to 0.
Vector2f RecordOrigin(const GUIClipRecord& record)
{
    return record.scrollOffset + Vector2f(record.absoluteRect.x, record.absoluteRect.y);
}

// Asks for the size of the active render texture first, and falls back to the window when there is
// no texture, no query or no answer.
void TargetSize(GfxDevice& device, int& width, int& height)
{
    void* renderTexture = device.GetActiveRenderTexture();
    if (renderTexture != nullptr && g_RenderTextureSizeQuery != nullptr &&
        g_RenderTextureSizeQuery(renderTexture, width, height))
        return;
    const Rectf window = GetScreenDrawingWindowRect();
    width = static_cast<int>(window.width);
    height = static_cast<int>(window.height);
}

float ClipTextureScale(float size)
{
    return size > 0.0f ? 0.875f / size : std::numeric_limits<float>::infinity();
}

void BeginClipHook(IMGUIState& state, Event& event)
{
    state.clip.Begin(event);
}

void EndClipHook(IMGUIState& state)
{
    state.clip.End(state.CurrentEvent());
}

void ClearClipHook(IMGUIState& state)
{
    state.clip.Clear();
}

// Filled by position: begin, end, clear.
const IMGUIClipHooks kGUIClipHooks = {&BeginClipHook, &EndClipHook, &ClearClipHook};
} // namespace

void GUIClipState::Begin(Event& event)
{
    absoluteMousePosition = event.mousePosition;
    // Kept as a position rather than a distance, so that Apply can convert both ends of the
    // movement: mouse 50 with delta 5 gives 45.
    absolutePreviousMousePosition = event.mousePosition - event.delta;
    matrix = inverseMatrix = Matrix4x4f::identity;
    // Drops records an earlier pass may have left behind.
    stack.clear();
    stack.push_back(kBaseClip);
    Apply(event, stack.back());
}

void GUIClipState::End(Event& event)
{
    // A balanced pass ends with just the base clip. Ignored and used events end without this
    // report.
    if (stack.size() != 1 && event.type != Event::kIgnore && event.type != Event::kUsed)
    {
        if (stack.empty())
            ErrorString("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)");
        else
            ErrorString("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)");
    }
    if (!stack.empty())
        stack.pop_back();
    // Undoes the conversions made by Apply, so the next Begin starts from screen coordinates
    // again. The subtraction also gives back the delta that Begin saw: 50 - 45 = 5.
    event.mousePosition = absoluteMousePosition;
    event.delta = absoluteMousePosition - absolutePreviousMousePosition;
}

void GUIClipState::Push(Event& event, const Rectf& rect, Vector2f scroll, const Vector2f& renderOffset,
                        bool resetOffset)
{
    if (stack.empty())
    {
        ErrorString("GUIClip pushing empty stack not allowed.");
        return;
    }
    const GUIClipRecord top = stack.back();
    const Rectf& parent = top.absoluteRect;
    // The rect is relative to the parent's content, so the parent's corner and scroll bring it to
    // screen coordinates. With a parent at x 100 and no scroll, a rect at -20 of width 50 spans 80
    // to 130; the cut below leaves 100 to 130 and scroll -20, and the content origin is still 80.
    float x0 = parent.x + rect.x + top.scrollOffset.x;
    float x1 = (rect.x + rect.width) + parent.x + top.scrollOffset.x;
    float y0 = parent.y + rect.y + top.scrollOffset.y;
    float y1 = (rect.y + rect.height) + parent.y + top.scrollOffset.y;
    // Cut at the parent's left or top edge; the scroll offset absorbs the cut so the content stays
    // where it was on screen.
    if (x0 < parent.x)
    {
        scroll.x += x0 - parent.x;
        x0 = parent.x;
    }
    if (y0 < parent.y)
    {
        scroll.y += y0 - parent.y;
        y0 = parent.y;
    }
    // The outer max keeps the size from going negative: a rect wholly outside the parent becomes a
    // clip of zero width or height.
    x1 = std::max(std::min(x1, parent.x + parent.width), x0);
    y1 = std::max(std::min(y1, parent.y + parent.height), y0);

    GUIClipRecord record;
    record.absoluteRect = Rectf(x0, y0, x1 - x0, y1 - y0);
    record.pushedRect = rect;
    record.scrollOffset = scroll;
    // Sums the scroll of all enclosing clips, including what the cuts above added; ClipRect reads
    // it.
    record.globalScrollOffset = top.globalScrollOffset + scroll;
    // The device projection subtracts this. With a reset, it is the new clip's own content origin
    // plus the given offset, so without scroll or offset the clip is drawn from the target's (0,
    // 0). Otherwise the parent's offset carries on.
    record.renderOffset = resetOffset ? Vector2f(x0 + scroll.x + renderOffset.x, y0 + scroll.y + renderOffset.y)
                                      : top.renderOffset + renderOffset;
    stack.push_back(record);
    Apply(event, stack.back());
}

void GUIClipState::Pop(Event& event)
{
    // The base clip is not for Pop to remove; that is left to End and Clear.
    if (stack.size() <= 1)
    {
        ErrorString("Invalid GUIClip stack popping");
        return;
    }
    stack.pop_back();
    // Brings the mouse, the visible rect and, in a repaint, the device back to the parent clip.
    Apply(event, stack.back());
}

// Can be repeated without drift, because Apply starts from the saved raw mouse each time.
void GUIClipState::Reapply(Event& event)
{
    if (!stack.empty())
        Apply(event, stack.back());
}

void GUIClipState::SetMatrix(Event& event, const Matrix4x4f& newMatrix)
{
    Matrix4x4f inverse;
    // Checked before a member changes, so a refused matrix leaves the old matrix and its inverse
    // as a matching pair.
    if (!InvertMatrixGeneral(newMatrix, inverse) || !AllFinite(newMatrix) || !AllFinite(inverse))
    {
        ErrorString("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. Did you "
                    "scale by 0 on Z-axis?");
        return;
    }
    // The two change together: UnclipPoint uses the matrix and ClipPoint its inverse.
    matrix = newMatrix;
    inverseMatrix = inverse;
    if (!stack.empty())
        Apply(event, stack.back());
}

Vector2f GUIClipState::UnclipPoint(const Vector2f& point) const
{
    if (stack.empty())
        return Vector2f();
    // The matrix applies to the whole GUI, clips included: the inverse of ClipPoint, and where a
    // repaint draws the point.
    return ProjectGUIPoint(matrix, point + RecordOrigin(stack.back()));
}

// Moves the rect by the clip's origin and keeps its size.
Rectf GUIClipState::UnclipRect(const Rectf& rect) const
{
    if (stack.empty())
        return Rectf();
    const Vector2f origin = RecordOrigin(stack.back());
    return Rectf(rect.x + origin.x, rect.y + origin.y, rect.width, rect.height);
}

// Undoes the GUI matrix first and the clip origin second, the reverse of UnclipPoint. With a
// matrix that scales by 2 and an origin of 70, screen 200 becomes 100 and then 30; back again, 30
// + 70 = 100 becomes 200.
Vector2f GUIClipState::ClipPoint(const Vector2f& point) const
{
    if (stack.empty())
        return Vector2f();
    return ProjectGUIPoint(inverseMatrix, point) - RecordOrigin(stack.back());
}

Rectf GUIClipState::ClipRect(const Rectf& rect) const
{
    if (stack.empty())
        return Rectf();
    const GUIClipRecord& top = stack.back();
    return Rectf(rect.x - top.globalScrollOffset.x - top.absoluteRect.x,
                 rect.y - top.globalScrollOffset.y - top.absoluteRect.y, rect.width, rect.height);
}

Rectf GUIClipState::GetTopRect() const
{
    return stack.empty() ? Rectf() : stack.back().pushedRect;
}

Rectf GUIClipState::GetTopmostRect() const
{
    return stack.empty() ? Rectf() : stack.back().absoluteRect;
}

void GUIClipState::Apply(Event& event, const GUIClipRecord& top)
{
    if (!stack.empty())
    {
        event.mousePosition = ClipPoint(absoluteMousePosition);
        // The absolute rect is in coordinates before the GUI matrix, so the mouse has to go
        // through the inverse before the test.
        const Vector2f unscaled = ProjectGUIPoint(inverseMatrix, absoluteMousePosition);
        mouseInsideClip = top.absoluteRect.Contains(unscaled.x, unscaled.y);
        // A scroll-wheel event's delta is the wheel's, not a mouse movement.
        if (event.type != Event::kScrollWheel)
            event.delta = event.mousePosition - ClipPoint(absolutePreviousMousePosition);
    }
    // In the clip's own coordinates the visible part starts at minus the scroll: scroll -30 shows
    // content from x 30 on.
    visibleRect = Rectf(-top.scrollOffset.x, -top.scrollOffset.y, top.absoluteRect.width, top.absoluteRect.height);
    // Batch mode and tests run without a device: the clip still converts points.
    if (event.type == Event::kRepaint && IsGfxDeviceCreated())
        ApplyGUIClipToDevice(GetGfxDevice(), *this, top);
}

void ApplyGUIClipToDevice(GfxDevice& device, const GUIClipState& clip, const GUIClipRecord& top)
{
    const Rectf& abs = top.absoluteRect;
    const Matrix4x4f& matrix = clip.matrix;
    int targetWidth = 0;
    int targetHeight = 0;
    TargetSize(device, targetWidth, targetHeight);
    // Nothing to draw into (a window of no size): keep the projection, still fix the clip texture.
    if (targetWidth > 0 && targetHeight > 0)
    {
        const float x = abs.x - top.renderOffset.x;
        const float y = abs.y - top.renderOffset.y;
        const float w = std::max(abs.width, 0.0f);
        const float h = std::max(abs.height, 0.0f);
        // Rounds the corner to a whole pixel: 10.4 becomes 10 and 10.5 becomes 11.
        const float pixelX = std::floor(x + 0.5f);
        const float pixelY = std::floor(y + 0.5f);
        // The width is at least 0 here, so cutting off the fraction after adding 0.5 rounds to the
        // nearest pixel.
        const float pixelW = static_cast<float>(static_cast<int>(w + 0.5f));
        const float pixelH = static_cast<float>(static_cast<int>(h + 0.5f));

        // The projection below spans only the clip's size but fills the whole viewport, so content
        // shrinks by the same share. For a clip 400 wide at x 100 on a target of 800, the scale is
        // 0.5: point 10 goes to 0.5 * 110 = 55, and 55 of 400 is pixel 110 of 800.
        const Vector2f scale(pixelW / static_cast<float>(targetWidth), pixelH / static_cast<float>(targetHeight));
        const Vector2f corner = ProjectGUIPoint(matrix, Vector2f(pixelX, pixelY));
        Matrix4x4f placement = Matrix4x4f::identity;
        placement.Get(0, 0) = scale.x;
        placement.Get(1, 1) = scale.y;
        placement.Get(0, 3) = corner.x * scale.x;
        placement.Get(1, 3) = corner.y * scale.y;
        Matrix4x4f placed;
        // The GUI matrix acts on a point first and the placement second.
        MatrixProduct4x4(placement, matrix, placed);

        // The viewport covers the whole target, so it does not cut to the clip; the clip texture
        // matrix set at the end does.
        device.SetViewport(0, 0, targetWidth, targetHeight);
        Vector2f scrolled = ProjectGUIPoint(matrix, Vector2f(-top.scrollOffset.x, -top.scrollOffset.y));
        scrolled.x *= scale.x;
        scrolled.y *= scale.y;
        Matrix4x4f ortho;
        // Bottom gets the larger y and top the smaller one, which makes y grow downwards as GUI
        // coordinates do.
        ortho.SetOrtho(scrolled.x, scrolled.x + std::floor(abs.width + 0.5f), scrolled.y + std::floor(abs.height + 0.5f),
                       scrolled.y, -1.0f, 100.0f);
        Matrix4x4f projection;
        MatrixProduct4x4(ortho, placed, projection);
        ApplyHalfTexelOffset(device, false, projection);
        device.SetProjectionMatrix(projection);
        // The GUI matrix is already part of the projection, so the view must add nothing.
        device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
    }

    device.GetBuiltinValues().matrices[kGUIClipTextureMatrixIndex] = GUIClipTextureMatrix(clip.visibleRect);
}

// A rect at x 20 of width 100 has scale 0.00875: its left edge maps to 0.0625 and its right edge,
// 120, to 0.9375.
Matrix4x4f GUIClipTextureMatrix(const Rectf& rect)
{
    const float sx = ClipTextureScale(rect.width);
    const float sy = ClipTextureScale(rect.height);
    Matrix4x4f matrix = Matrix4x4f::identity;
    matrix.Get(0, 0) = sx;
    matrix.Get(1, 1) = sy;
    matrix.Get(2, 2) = 0.0f;
    matrix.Get(0, 3) = 0.0625f - rect.x * sx;
    matrix.Get(1, 3) = 0.0625f - rect.y * sy;
    matrix.Get(2, 3) = 1.0f;
    return matrix;
}

// Holds until the next call or until a repaint applies a clip again.
void SetGUIClipTextureRect(const Rectf& rect)
{
    if (IsGfxDeviceCreated())
        GetGfxDevice().GetBuiltinValues().matrices[kGUIClipTextureMatrixIndex] = GUIClipTextureMatrix(rect);
}

void SetGUIRenderTextureSizeQuery(GUIRenderTextureSizeQuery query)
{
    g_RenderTextureSizeQuery = query;
}

void InstallGUIClipHooks()
{
    SetIMGUIClipHooks(&kGUIClipHooks);
}
