#include "Runtime/UI/Canvas.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/UI/UIRenderer.h"

#include <algorithm>
#include <cmath>

namespace
{
dynamic_array<Canvas*>* g_RootCanvases = nullptr;
// Counts every change of a canvas's parent canvas or root-list membership: a walk that calls out
// to scripts can tell whether any canvas changed place meanwhile.
std::uint64_t g_CanvasPlacementChanges = 0;
// The root list is kept sorted; only a root whose depth changed can be out of place.
bool g_RootsOutOfOrder = false;

void CanvasTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<Canvas*>(receiver)->OnTransformChanged(data.GetInt());
}

void InsertRoot(Canvas& canvas)
{
    if (g_RootCanvases == nullptr)
        return;
    const auto nearer = [&](Canvas* other) { return other->GetSortValue() < canvas.GetSortValue(); };
    // Before the first nearer root. A sorted list is searched by halves: it can hold every canvas
    // of the scene, and every canvas that becomes active is inserted.
    auto at = g_RootsOutOfOrder
                  ? std::find_if(g_RootCanvases->begin(), g_RootCanvases->end(), nearer)
                  : std::partition_point(g_RootCanvases->begin(), g_RootCanvases->end(),
                                         [&](Canvas* other) { return !nearer(other); });
    g_RootCanvases->insert(at, &canvas);
}

void EraseFrom(dynamic_array<Canvas*>& list, Canvas* canvas)
{
    list.erase(std::remove(list.begin(), list.end(), canvas), list.end());
}

// Farthest first; roots at the same depth keep their order. The list is kept sorted and only a
// canvas whose depth changed is out of place, so a stable insertion sort moves that one alone
// (sorting the whole list for every canvas that became active made many canvases quadratic).
void SortRoots()
{
    if (g_RootCanvases == nullptr || !g_RootsOutOfOrder)
        return;
    g_RootsOutOfOrder = false;
    dynamic_array<Canvas*>& roots = *g_RootCanvases;
    for (std::size_t i = 1; i < roots.size(); ++i)
    {
        Canvas* canvas = roots[i];
        std::size_t at = i;
        for (; at > 0 && canvas->GetSortValue() > roots[at - 1]->GetSortValue(); --at)
            roots[at] = roots[at - 1];
        roots[at] = canvas;
    }
}

// Whether another canvas may sit at or below the transform: the canvases of a game object with
// no children and no second canvas are all this one.
bool MayHaveCanvasesBelow(Transform& transform)
{
    if (transform.GetChildCount() > 0)
        return true;
    GameObject* gameObject = transform.GetGameObject();
    if (gameObject == nullptr)
        return false;
    int canvases = 0;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        if (gameObject->GetComponentClassIDAtIndex(i) == ClassID::Canvas)
            ++canvases;
    return canvases > 1;
}

// Every UIRenderer of the game object and its active descendants, parents before children and
// siblings in order; an explicit stack, since hierarchies can be deeper than the call stack.
void CollectRenderers(Transform& root, dynamic_array<UIRenderer*>& out)
{
    dynamic_array<Transform*> pending(kMemTempAlloc);
    pending.push_back(&root);
    while (!pending.empty())
    {
        Transform* transform = pending.back();
        pending.pop_back();
        GameObject* gameObject = transform->GetGameObject();
        if (gameObject == nullptr || !gameObject->IsActive())
            continue;
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            if (gameObject->GetComponentClassIDAtIndex(i) == ClassID::UIRenderer)
                if (auto* renderer = dynamic_cast<UIRenderer*>(gameObject->GetComponentAtIndex(i)))
                    out.push_back(renderer);
        for (int i = transform->GetChildCount(); i-- > 0;)
            if (Transform* child = transform->GetChild(i))
                pending.push_back(child);
    }
}

bool MaskContains(UIRenderer& mask, UIRenderer& renderer)
{
    if (&mask == &renderer)
        return true;
    GameObject* maskObject = mask.GetGameObject();
    GameObject* rendererObject = renderer.GetGameObject();
    if (maskObject == nullptr || rendererObject == nullptr)
        return false;
    auto* maskTransform = static_cast<Transform*>(maskObject->GetTransformComponent());
    auto* transform = static_cast<Transform*>(rendererObject->GetTransformComponent());
    if (maskTransform == nullptr || transform == nullptr)
        return false;
    for (Transform* walk = transform->GetParent(); walk != nullptr; walk = walk->GetParent())
        if (walk == maskTransform)
            return true;
    return false;
}
} // namespace

Canvas::Canvas(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
    m_RenderData.owner = this;
    m_RenderData.canvasMatrix.SetIdentity();
}

// The batched mesh goes in PrepareForDestruction or when leaving the active state: a destructor
// may run inside a sweep that deletes every object, the mesh included.
Canvas::~Canvas()
{
    if (m_Active)
    {
        m_Active = false;
        LeaveParentOrRoots();
        for (Canvas* child : m_Children)
            child->m_Parent = nullptr;
        ++g_CanvasPlacementChanges;
    }
    ReleaseRenderData(false);
}

void Canvas::PrepareForDestruction()
{
    if (m_Active)
        LeaveActiveState();
    ReleaseRenderData(true);
}

template <typename TransferFunction>
void Canvas::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_Alpha, "m_Alpha");
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_Camera, "m_Camera");
    transfer.Transfer(m_Normals, "m_Normals");
    transfer.Transfer(m_PositionUVs, "m_PositionUVs");
    transfer.Transfer(m_PixelPerfect, "m_PixelPerfect");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Canvas)

void Canvas::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    m_NeedsSort = true;
    m_NeedsRebuild = true;
    SortRoots();
}

void Canvas::CheckConsistency()
{
    Behaviour::CheckConsistency();
    // Written so that a stored NaN ends at 0.
    if (!(m_Alpha >= 0.0f))
        m_Alpha = 0.0f;
    if (m_Alpha > 1.0f)
        m_Alpha = 1.0f;
    if (!(m_ScaleFactor >= 0.001f))
        m_ScaleFactor = 0.001f;
    if (Transform* transform = GetTransform())
    {
        MessageData data;
        transform->BroadcastMessageToHierarchy(kOnRectTransformDimensionsChange, data);
    }
}

Transform* Canvas::GetTransform() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

Canvas* Canvas::GetRootCanvas()
{
    Canvas* root = this;
    while (root->m_Parent != nullptr)
        root = root->m_Parent;
    return root;
}

void Canvas::StoreCanvasMatrix()
{
    if (Transform* transform = GetTransform())
        m_RenderData.canvasMatrix = transform->GetLocalToWorldMatrix();
}

void Canvas::SetSortValue(float value)
{
    if (m_InRootList && value != m_SortValue)
        g_RootsOutOfOrder = true;
    m_SortValue = value;
}

void Canvas::JoinParentOrRoots(Canvas* parent)
{
    ++g_CanvasPlacementChanges;
    m_Parent = parent;
    if (parent != nullptr)
    {
        parent->m_Children.push_back(this);
        parent->m_NeedsSort = true;
        parent->m_NeedsRebuild = true;
    }
    else
    {
        InsertRoot(*this);
        m_InRootList = true;
    }
}

void Canvas::LeaveParentOrRoots()
{
    ++g_CanvasPlacementChanges;
    if (m_Parent != nullptr)
    {
        EraseFrom(m_Parent->m_Children, this);
        m_Parent->m_NeedsSort = true;
        m_Parent->m_NeedsRebuild = true;
        m_Parent = nullptr;
    }
    if (m_InRootList && g_RootCanvases != nullptr)
        EraseFrom(*g_RootCanvases, this);
    m_InRootList = false;
}

void Canvas::UpdateParentCanvas()
{
    Transform* transform = GetTransform();
    Canvas* parent = transform != nullptr ? FindNearestCanvas(transform->GetParent(), this) : nullptr;
    if (parent != m_Parent || (parent == nullptr && !m_InRootList))
    {
        LeaveParentOrRoots();
        JoinParentOrRoots(parent);
    }
    if (m_Parent != nullptr)
    {
        m_Parent->m_NeedsSort = true;
        m_Parent->m_NeedsRebuild = true;
    }
    else if (transform != nullptr)
    {
        const float z = transform->GetPosition().z;
        if (std::fabs(z - m_SortValue) > 0.0001f)
        {
            SetSortValue(z);
            // Whatever its render mode: a root list left out of order puts the next canvas that
            // joins it (an overlay canvas enabled again) in the wrong place among the overlays.
            SortRoots();
        }
    }
    StoreCanvasMatrix();
}

void Canvas::EnterActiveState()
{
    m_Active = true;
    m_Parent = nullptr;
    ++g_CanvasPlacementChanges;
    InsertRoot(*this);
    m_InRootList = true;
    UpdateParentCanvas();
    // Canvases below that were roots or children of a canvas above join this one. The lists can
    // hold every canvas of the scene: they are only looked through when one can be below.
    Transform* transform = GetTransform();
    if (transform != nullptr && MayHaveCanvasesBelow(*transform))
    {
        dynamic_array<Canvas*> candidates(kMemTempAlloc);
        if (g_RootCanvases != nullptr)
            candidates.assign(g_RootCanvases->begin(), g_RootCanvases->end());
        if (m_Parent != nullptr)
            for (Canvas* sibling : m_Parent->m_Children)
                candidates.push_back(sibling);
        for (Canvas* other : candidates)
            if (other != this && other->GetTransform() != nullptr && other->GetTransform()->IsChildOf(transform))
                other->UpdateParentCanvas();
    }
    // Scripts told that the rect changed may destroy this canvas.
    const std::int32_t selfID = GetInstanceID();
    SetupRectTransform();
    if (FindObjectByInstanceID(selfID) != this)
        return;
    StoreCanvasMatrix();
    m_NeedsSort = true;
    m_NeedsRebuild = true;
    if (m_Parent != nullptr)
    {
        m_Parent->m_NeedsSort = true;
        m_Parent->m_NeedsRebuild = true;
    }
}

void Canvas::ReleaseRenderData(bool destroyMesh)
{
    if (!destroyMesh)
        m_Batches.mesh = 0;
    ClearCanvasBatches(m_Batches);
    m_RenderData.Clear();
}

void Canvas::LeaveActiveState()
{
    m_Active = false;
    LeaveParentOrRoots();
    // Child canvases find their new place (a canvas above this one, or the root list).
    dynamic_array<Canvas*> orphans(kMemTempAlloc);
    orphans.swap(m_Children);
    ++g_CanvasPlacementChanges;
    for (Canvas* child : orphans)
    {
        child->m_Parent = nullptr;
        child->m_InRootList = false;
        child->UpdateParentCanvas();
    }
    ReleaseRenderData(true);
}

void Canvas::OnTransformChanged(int mask)
{
    if (!m_Active)
        return;
    if ((mask & kParentChanged) != 0)
        UpdateParentCanvas();
    StoreCanvasMatrix();
}

void Canvas::SetupRectTransform()
{
    // Setting a rect transform broadcasts to scripts, which may disable or destroy canvases:
    // the walk goes by instance ID.
    dynamic_array<std::int32_t> pending(kMemTempAlloc);
    pending.push_back(GetInstanceID());
    const std::uint64_t placementChangesBefore = g_CanvasPlacementChanges;
    bool first = true;
    while (!pending.empty())
    {
        // Only a root canvas is set up, and a canvas below this one is a root only once a script
        // told of a rect change moved it: while no canvas changed place, the walk below (as deep
        // as the hierarchy, for every canvas that becomes active) has nothing to do.
        if (!first && g_CanvasPlacementChanges == placementChangesBefore)
            return;
        first = false;
        auto* canvas = static_cast<Canvas*>(InstanceIDToObjectOfClass(pending.back(), ClassID::Canvas));
        pending.pop_back();
        if (canvas == nullptr || !canvas->m_Active)
            continue;
        for (Canvas* child : canvas->m_Children)
            pending.push_back(child->GetInstanceID());
        if (canvas->m_Parent != nullptr || canvas->m_RenderMode != 0)
            continue;
        GameObject* gameObject = canvas->GetGameObject();
        auto* rect = gameObject != nullptr
                         ? dynamic_cast<RectTransform*>(gameObject->FindComponentByClassID(ClassID::RectTransform))
                         : nullptr;
        ScreenManager* screen = ScreenManager::Get();
        if (rect == nullptr || screen == nullptr)
            continue;
        const float width = static_cast<float>(screen->GetWidth());
        const float height = static_cast<float>(screen->GetHeight());
        const float scale = canvas->m_ScaleFactor;
        const std::int32_t rectID = rect->GetInstanceID();
        auto alive = [&] { return FindObjectByInstanceID(rectID) == rect; };
        rect->SetAnchorMin(Vector2f(0.0f, 0.0f));
        if (alive())
            rect->SetAnchorMax(Vector2f(0.0f, 0.0f));
        if (alive())
            rect->SetPivot(Vector2f(0.5f, 0.5f));
        if (alive())
            rect->SetSizeDelta(Vector2f(width / scale, height / scale));
        if (alive())
            rect->SetAnchoredPosition(Vector2f(width * 0.5f, height * 0.5f));
        // Set only when it differs: every set tells the whole canvas below that it moved, which
        // rebuilds its batches, and this runs every frame.
        if (alive())
            if (Transform* transform = rect->GetTransform())
                if (transform->GetLocalScale() != Vector3f(scale, scale, scale))
                    transform->SetLocalScale(Vector3f(scale, scale, scale));
    }
}

void Canvas::FillChildEntry(Canvas& child, CanvasEntry& entry)
{
    entry = CanvasEntry();
    entry.isCanvas = true;
    entry.canvas = child.GetInstanceID();
    entry.color = ColorRGBA8(255, 255, 255, 255);
    Transform* transform = child.GetTransform();
    if (transform != nullptr)
        entry.matrix = RelativeToCanvas(*transform, m_RenderData.canvasMatrix);
    else
        entry.matrix.SetIdentity();
    GameObject* gameObject = child.GetGameObject();
    auto* rect = gameObject != nullptr
                     ? dynamic_cast<RectTransform*>(gameObject->FindComponentByClassID(ClassID::RectTransform))
                     : nullptr;
    UpdateCanvasEntryBounds(entry);
    if (rect != nullptr)
    {
        const Rectf r = rect->GetRect();
        entry.boundsMin = Vector3f(r.x, r.y, 0.0f);
        entry.boundsMax = Vector3f(r.x + r.width, r.y + r.height, 0.0f);
    }
    UpdateCanvasEntryRect(entry);
}

void Canvas::RebuildEntries()
{
    if (!m_NeedsSort)
        return;
    Transform* transform = GetTransform();
    dynamic_array<UIRenderer*> renderers(kMemTempAlloc);
    if (transform != nullptr)
        CollectRenderers(*transform, renderers);
    m_RenderData.Clear();
    for (Canvas* child : m_Children)
        child->SetSortValue(-1.0f);

    dynamic_array<UIRenderer*> openMasks(kMemTempAlloc);
    float nextOrder = 0.0f;
    for (UIRenderer* renderer : renderers)
    {
        while (!openMasks.empty() && !MaskContains(*openMasks.back(), *renderer))
        {
            openMasks.back()->AttachToCanvas(*this, true);
            openMasks.pop_back();
        }
        if (renderer->IsMask())
            openMasks.push_back(renderer);
        Canvas* owner = renderer->AttachToCanvas(*this, false);
        if (owner != nullptr && owner != this && owner->m_Parent == this && owner->m_SortValue == -1.0f)
        {
            FillChildEntry(*owner, m_RenderData.Append(nullptr));
            owner->SetSortValue(nextOrder);
            nextOrder += 1.0f;
        }
    }
    while (!openMasks.empty())
    {
        openMasks.back()->AttachToCanvas(*this, true);
        openMasks.pop_back();
    }
    std::stable_sort(m_Children.begin(), m_Children.end(),
                     [](Canvas* a, Canvas* b) { return a->m_SortValue < b->m_SortValue; });
    m_NeedsSort = false;
    m_NeedsRebuild = true;
}

bool Canvas::PrepareBatches()
{
    float alpha = m_Alpha;
    for (Canvas* parent = m_Parent; parent != nullptr; parent = parent->m_Parent)
        alpha *= parent->m_Alpha;
    if (!(alpha > 0.0f))
        return false;
    RebuildEntries();
    Canvas* root = GetRootCanvas();
    if (root->m_Normals != m_EffectiveNormals || root->m_PositionUVs != m_EffectivePositionUVs)
    {
        m_EffectiveNormals = root->m_Normals;
        m_EffectivePositionUVs = root->m_PositionUVs;
        m_NeedsRebuild = true;
    }
    if (m_NeedsRebuild || alpha != m_Batches.alpha)
    {
        BuildCanvasBatches(m_RenderData.entries.data(), static_cast<int>(m_RenderData.entries.size()), alpha,
                           m_EffectiveNormals, m_EffectivePositionUVs, m_Batches);
        m_NeedsRebuild = false;
    }
    return !m_Batches.batches.empty();
}

void Canvas::InitializeClass()
{
    RegisterMessageCallback(ClassID::Canvas, kOnTransformChanged, &CanvasTransformChanged, kMessageParameterInt);
    if (g_RootCanvases == nullptr)
        g_RootCanvases = MORVO_NEW(dynamic_array<Canvas*>, kMemDefault)(kMemDefault);
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.canvasUpdate = &UpdateCanvasRectTransforms;
    hooks.canvasPreRender = &QueueCanvasesForCameras;
    hooks.canvasRenderOverlay = &RenderOverlayCanvases;
}

void Canvas::CleanupClass()
{
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    if (hooks.canvasUpdate == &UpdateCanvasRectTransforms)
        hooks.canvasUpdate = nullptr;
    if (hooks.canvasPreRender == &QueueCanvasesForCameras)
        hooks.canvasPreRender = nullptr;
    if (hooks.canvasRenderOverlay == &RenderOverlayCanvases)
        hooks.canvasRenderOverlay = nullptr;
    MORVO_DELETE(g_RootCanvases, kMemDefault);
    g_RootCanvases = nullptr;
    g_RootsOutOfOrder = false;
}

const dynamic_array<Canvas*>& Canvas::GetRootCanvases()
{
    static const dynamic_array<Canvas*> kEmpty(kMemDefault);
    return g_RootCanvases != nullptr ? *g_RootCanvases : kEmpty;
}

void UpdateCanvasRectTransforms()
{
    dynamic_array<std::int32_t> roots(kMemTempAlloc);
    for (Canvas* canvas : Canvas::GetRootCanvases())
        roots.push_back(canvas->GetInstanceID());
    for (std::int32_t id : roots)
        if (auto* canvas = static_cast<Canvas*>(InstanceIDToObjectOfClass(id, ClassID::Canvas)))
            if (canvas->IsActiveCanvas())
                canvas->SetupRectTransform();
}

Object* ProduceCanvas(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Canvas, label)(label, mode);
}
