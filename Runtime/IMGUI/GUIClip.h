#pragma once

// The stack of nested clip rectangles of one GUI pass (scroll views, groups, windows) and the GUI
// matrix. Everything drawn inside a clip is positioned by the accumulated scroll offsets and the
// GUI matrix and cut to the visible part of every enclosing clip. Every change re-expresses the
// current event's mouse position and delta in the top clip's coordinates; in repaint passes it
// also points the device's projection and the clip texture's matrix at the top clip.
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/IMGUI/Event.h"

#include <vector>

class GfxDevice;

struct GUIClipRecord
{
    // Visible part of the clip in screen coordinates (before the GUI matrix).
    Rectf absoluteRect;
    // The rect given to Push, in the parent clip's coordinates.
    Rectf pushedRect;
    // Shrunk by whatever was cut off at the parent's left or top edge, so content keeps its place.
    Vector2f scrollOffset;
    Vector2f globalScrollOffset;
    // Subtracted from the absolute rect when the device projection is built.
    Vector2f renderOffset;
};

struct GUIClipState
{
    // Start and end of a behaviour's pass, a window, or a manager step that draws: the stack holds
    // just the base clip, which reaches 10000 pixels beyond every screen edge.
    void Begin(Event& event);
    void End(Event& event);
    void Push(Event& event, const Rectf& rect, Vector2f scrollOffset, const Vector2f& renderOffset,
              bool resetOffset);
    void Pop(Event& event);
    void Reapply(Event& event);
    // Refuses a matrix without an inverse and keeps the one in force.
    void SetMatrix(Event& event, const Matrix4x4f& matrix);
    const Matrix4x4f& GetMatrix() const { return matrix; }
    // Drops whatever an interrupted GUI call left pushed.
    void Clear() { stack.clear(); }

    // Clip coordinates to screen coordinates and back; all zero with an empty stack. Points pass
    // through the GUI matrix, rects do not.
    Vector2f UnclipPoint(const Vector2f& point) const;
    Rectf UnclipRect(const Rectf& rect) const;
    Vector2f ClipPoint(const Vector2f& point) const;
    Rectf ClipRect(const Rectf& rect) const;
    // The top record's pushed rect, or an empty rect with an empty stack.
    Rectf GetTopRect() const;
    // The top record's absolute rect, or an empty rect with an empty stack.
    Rectf GetTopmostRect() const;
    bool GetEnabled() const { return mouseInsideClip; }
    const Vector2f& GetAbsoluteMousePosition() const { return absoluteMousePosition; }

    std::vector<GUIClipRecord> stack;
    Matrix4x4f matrix = Matrix4x4f::identity;
    Matrix4x4f inverseMatrix = Matrix4x4f::identity;
    // The event's mouse position as the pass began, and that position minus the event's delta.
    Vector2f absoluteMousePosition;
    Vector2f absolutePreviousMousePosition;
    // The top clip's visible area in its own coordinates, and whether the mouse lies in it. With
    // no clip applied the mouse is inside and nothing is clipped away.
    Rectf visibleRect{-1.0e7f, -1.0e7f, 2.0e7f, 2.0e7f};
    bool mouseInsideClip = true;

private:
    void Apply(Event& event, const GUIClipRecord& top);
};

// The projection and clip-texture matrix for one clip on a device; Apply calls it in repaint
// passes when a device exists.
void ApplyGUIClipToDevice(GfxDevice& device, const GUIClipState& clip, const GUIClipRecord& top);

// The matrix that maps a rect of the top clip's coordinates onto the clip texture's inner texels
// (its one-texel border is clear, so everything outside the rect is cut away).
Matrix4x4f GUIClipTextureMatrix(const Rectf& rect);
// Points the current device's clip-texture matrix at a rect (style drawing narrows it to a
// control's content); nothing without a device.
void SetGUIClipTextureRect(const Rectf& rect);

// The size of the active render texture (the device only knows it as an opaque pointer); answered
// by the texture module. Without an answer the screen-drawing window's size stands in.
typedef bool (*GUIRenderTextureSizeQuery)(void* renderTexture, int& width, int& height);
void SetGUIRenderTextureSizeQuery(GUIRenderTextureSizeQuery query);

// Index of "_GUIClipTextureMatrix" among the device's built-in matrices.
constexpr int kGUIClipTextureMatrixIndex = 13;

// Points the GUI state's clip cells (begin, end, clear around every GUI call) at the clip stack.
void InstallGUIClipHooks();
