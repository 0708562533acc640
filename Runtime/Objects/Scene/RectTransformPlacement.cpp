/*
 * Carries a rect transform's placement across a re-parent: capture fills a record the caller
 * holds, and restore later replays it through the installed hooks.
 */
#include "Runtime/Objects/Scene/RectTransformPlacement.h"

#include "Runtime/Objects/Scene/GameObject.h"

namespace Morvo
{
namespace
{
const RectTransformPlacementHooks* g_RectTransformHooks = nullptr;
} // namespace

// Only the pointer is kept, so the table must outlive its installation; null uninstalls it.
void SetRectTransformPlacementHooks(const RectTransformPlacementHooks* hooks)
{
    g_RectTransformHooks = hooks;
}

const RectTransformPlacementHooks* GetRectTransformPlacementHooks()
{
    return g_RectTransformHooks;
}

bool CaptureRectTransformPlacement(GameObject& gameObject, RectTransformPlacement& placement)
{
    // Cleared before the early returns, so a reused record whose capture failed makes the restore
    // do nothing.
    placement.rectTransform = nullptr;
    if (g_RectTransformHooks == nullptr || g_RectTransformHooks->captureWorldPlacement == nullptr)
        return false;
    Component* rectTransform = gameObject.FindComponentByClassID(ClassID::RectTransform);
    if (rectTransform == nullptr)
        return false;
    g_RectTransformHooks->captureWorldPlacement(rectTransform, placement.worldPosition, placement.rect);
    placement.rectTransform = rectTransform;
    placement.instanceID = rectTransform->GetInstanceID();
    return true;
}

void RestoreRectTransformPlacement(const RectTransformPlacement& placement)
{
    if (placement.rectTransform == nullptr || g_RectTransformHooks == nullptr ||
        g_RectTransformHooks->restoreWorldPlacement == nullptr)
        return;
    // The recorded pointer may dangle by now, so it is only compared with what the ID finds and
    // not dereferenced before they match.
    if (FindObjectByInstanceID(placement.instanceID) != placement.rectTransform)
        return;
    g_RectTransformHooks->restoreWorldPlacement(placement.rectTransform, placement.worldPosition, placement.rect);
}
} // namespace Morvo
