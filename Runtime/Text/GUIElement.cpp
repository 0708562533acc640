#include "Runtime/Text/GUIElement.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Text/GUIText.h"
#include "Runtime/Text/GUITexture.h"
#include "Runtime/Text/TextMesh.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace
{
// The enabled elements by instance ID. Enabling and disabling only queue a change: an element may
// switch while a layer walks the set (its own draw can enable another), so the set changes only at
// the start of a draw.
struct GUIElementSet
{
    std::set<std::int32_t> elements;
    // The changes since the last draw, one per element: only the last change of an element decides
    // its membership, and a change that leaves the set as it is needs no entry. So the queue stays
    // as small as the set and the enabled elements however long no layer draws (batch mode, no
    // layer at all) while scripts switch elements or make and destroy them.
    std::map<std::int32_t, bool> pending;

    void Queue(bool add, std::int32_t instanceID)
    {
        if (add == (elements.count(instanceID) != 0))
            pending.erase(instanceID);
        else
            pending[instanceID] = add;
    }

    void ApplyPending()
    {
        for (const auto& [instanceID, add] : pending)
        {
            if (add)
                elements.insert(instanceID);
            else
                elements.erase(instanceID);
        }
        pending.clear();
    }
};

GUIElementSet* gElementSet = nullptr;

// Only live elements: a destroyed element's ID stays until its removal runs, and another object
// never answers for it.
GUIElement* ResolveElement(std::int32_t instanceID)
{
    return dynamic_cast<GUIElement*>(FindObjectByInstanceID(instanceID));
}

float LocalZ(GUIElement& element)
{
    Transform* transform = element.QueryComponent<Transform>();
    return transform != nullptr ? transform->GetLocalPosition().z : 0.0f;
}

bool LayerInMask(GUIElement& element, std::uint32_t mask)
{
    GameObject* gameObject = element.GetGameObject();
    return gameObject != nullptr && (gameObject->GetLayerMask() & mask) != 0;
}

Rectf WholeWindow()
{
    const Rectf& window = CameraRegistry::Get().GetWindowRect();
    return Rectf(0.0f, 0.0f, window.width, window.height);
}

Rectf CameraPixelRect(const Camera* camera)
{
    return camera != nullptr ? camera->GetPixelRect() : WholeWindow();
}
} // namespace

GUIElement::GUIElement(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

void GUIElement::EnterActiveState()
{
    if (gElementSet != nullptr)
        gElementSet->Queue(true, GetInstanceID());
}

void GUIElement::LeaveActiveState()
{
    if (gElementSet != nullptr)
        gElementSet->Queue(false, GetInstanceID());
}

Rectf GUIElement::GetScreenRect(const Camera* camera)
{
    return GetScreenRect(CameraPixelRect(camera));
}

bool GUIElement::HitTest(const Vector2f& screenPoint, const Camera* camera)
{
    return GetScreenRect(camera).Contains(screenPoint.x, screenPoint.y);
}

GUILayer::GUILayer(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

template <typename TransferFunction>
void GUILayer::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(GUILayer)

void GUILayer::RenderGUILayer()
{
    if (gElementSet == nullptr)
        return;
    gElementSet->ApplyPending();
    if (gElementSet->elements.empty())
        return;
    Camera* camera = QueryComponent<Camera>();
    if (camera == nullptr)
        return;

    struct Entry
    {
        std::int32_t instanceID;
        float z;
    };
    std::vector<Entry> entries;
    entries.reserve(gElementSet->elements.size());
    for (std::int32_t id : gElementSet->elements)
        if (GUIElement* element = ResolveElement(id))
            entries.push_back({id, LocalZ(*element)});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.z < b.z; });

    const std::uint32_t mask = camera->GetCullingMask();
    const Rectf cameraRect = camera->GetPixelRect();
    // Resolved again per draw: an element's draw may destroy another element (or this camera).
    const std::int32_t cameraID = camera->GetInstanceID();
    for (const Entry& entry : entries)
    {
        GUIElement* element = ResolveElement(entry.instanceID);
        if (element == nullptr || !LayerInMask(*element, mask))
            continue;
        element->RenderGUIElement(cameraRect);
        if (FindObjectByInstanceID(cameraID) != camera)
            return;
    }
}

GUIElement* GUILayer::HitTest(const Vector2f& screenPoint)
{
    Camera* camera = QueryComponent<Camera>();
    if (camera == nullptr || gElementSet == nullptr)
        return nullptr;
    // Elements made or activated since the last render are hit too (batch mode never renders).
    gElementSet->ApplyPending();
    const Vector3f viewport = camera->ScreenToViewportPoint(Vector3f(screenPoint.x, screenPoint.y, 0.0f));
    if (!(viewport.x >= 0.0f && viewport.x < 1.0f && viewport.y >= 0.0f && viewport.y < 1.0f))
        return nullptr;
    const Rectf& window = CameraRegistry::Get().GetWindowRect();
    const Vector2f pixel(viewport.x * window.width, viewport.y * window.height);

    // Layer 2 is the one that ignores hits.
    const std::uint32_t mask = camera->GetCullingMask() & ~(1u << 2);
    const Rectf cameraRect = camera->GetPixelRect();
    // A text's rectangle comes from its layout, which may rebuild its font's texture and tell scripts:
    // they may destroy elements or hit-test again, which changes the set. The walk goes over a copy,
    // and the winner is chosen among the elements hit that are still alive afterwards.
    const std::vector<std::int32_t> ids(gElementSet->elements.begin(), gElementSet->elements.end());
    std::vector<std::pair<std::int32_t, float>> hits;
    for (std::int32_t id : ids)
    {
        GUIElement* element = ResolveElement(id);
        if (element == nullptr || !LayerInMask(*element, mask))
            continue;
        if (!element->GetScreenRect(cameraRect).Contains(pixel.x, pixel.y))
            continue;
        if (IsAlive(id, element))
            hits.emplace_back(id, LocalZ(*element));
    }
    GUIElement* best = nullptr;
    float bestZ = 0.0f;
    for (const auto& [id, z] : hits)
    {
        GUIElement* element = ResolveElement(id);
        if (element != nullptr && (best == nullptr || z > bestZ))
        {
            best = element;
            bestZ = z;
        }
    }
    return best;
}

void GUILayer::InitializeClass()
{
    if (gElementSet == nullptr)
        gElementSet = MORVO_NEW(GUIElementSet, kMemRenderer)();
}

void GUILayer::CleanupClass()
{
    MORVO_DELETE(gElementSet, kMemRenderer);
    gElementSet = nullptr;
}

std::vector<int> GUILayer::GetElementIDsForTests()
{
    return gElementSet != nullptr ? std::vector<int>(gElementSet->elements.begin(), gElementSet->elements.end())
                                  : std::vector<int>();
}

int GUILayer::GetPendingChangeCountForTests()
{
    return gElementSet != nullptr ? static_cast<int>(gElementSet->pending.size()) : 0;
}

Object* ProduceGUILayer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(GUILayer, label)(label, mode);
}

void RenderCameraGUILayer(Camera& camera)
{
    GUILayer* layer = camera.QueryComponent<GUILayer>();
    if (layer != nullptr && layer->GetEnabled())
        layer->RenderGUILayer();
}

namespace GUIClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::GUIElement,
                           {static_cast<int>(sizeof(GUIElement)), nullptr, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::GUILayer, {static_cast<int>(sizeof(GUILayer)), &ProduceGUILayer,
                                               &GUILayer::InitializeClass, nullptr, &GUILayer::CleanupClass});
    SetClassImplementation(ClassID::GUIText, {static_cast<int>(sizeof(GUIText)), &ProduceGUIText, nullptr, nullptr,
                                              nullptr});
    SetClassImplementation(ClassID::GUITexture, {static_cast<int>(sizeof(GUITexture)), &ProduceGUITexture, nullptr,
                                                 nullptr, &GUITexture::CleanupClass});
    SetClassImplementation(ClassID::TextMesh, {static_cast<int>(sizeof(TextMesh)), &ProduceTextMesh,
                                               &TextMesh::InitializeClass, nullptr, &TextMesh::CleanupClass});
}
} // namespace GUIClasses
