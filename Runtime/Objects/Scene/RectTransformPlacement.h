#pragma once

#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Component.h"

namespace Morvo
{
// The canvas UI's rect transform (class 224, a sibling of Transform under Component) as the
// hierarchy needs it when a game object is re-parented with its world pose kept: its rectangle and
// its game object's world position are recorded before the change and restored after it. The UI
// module installs the hooks; without them rect transforms are left as they are.
struct RectTransformPlacementHooks
{
    void (*captureWorldPlacement)(Component* rectTransform, Vector3f& worldPosition, Rectf& rect);
    void (*restoreWorldPlacement)(Component* rectTransform, const Vector3f& worldPosition, const Rectf& rect);
};
void SetRectTransformPlacementHooks(const RectTransformPlacementHooks* hooks);
const RectTransformPlacementHooks* GetRectTransformPlacementHooks();

// What was recorded of one rect transform before a re-parent.
struct RectTransformPlacement
{
    Component* rectTransform = nullptr;
    // The re-parent's change messages run callbacks that may destroy the rect transform; restoring
    // checks it is still this object.
    std::int32_t instanceID = 0;
    Vector3f worldPosition;
    Rectf rect;
};

// Records the placement of the game object's rect transform; false (nothing recorded) when the game
// object has none or the UI module is absent.
bool CaptureRectTransformPlacement(GameObject& gameObject, RectTransformPlacement& placement);
// Shifts the recorded rect transform back to where it was; nothing when nothing was recorded.
void RestoreRectTransformPlacement(const RectTransformPlacement& placement);
} // namespace Morvo
