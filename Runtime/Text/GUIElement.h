#pragma once

#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/Scene/Behaviour.h"

#include <vector>

class Camera;

// A screen-space element placed by its Transform: x and y of the local position are viewport
// units of the camera that draws it, z orders the elements (class 133, abstract). Being active puts
// the element in the GUI layers' element set from their next draw on.
class GUIElement : public Behaviour
{
public:
    GUIElement(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::GUIElement; }
    static constexpr int kClassID = ClassID::GUIElement;

    void EnterActiveState() override;
    void LeaveActiveState() override;

    // Draws the element for a camera with the given pixel rectangle.
    virtual void RenderGUIElement(const Rectf& cameraRect) = 0;
    // The element's rectangle in pixels of a camera with the given pixel rectangle (y up).
    virtual Rectf GetScreenRect(const Rectf& cameraRect) = 0;

    // The rectangle for the camera's pixel rectangle, or the whole window without a camera.
    Rectf GetScreenRect(const Camera* camera);
    // Half-open containment: the left and bottom edges hit, the right and top edges do not.
    bool HitTest(const Vector2f& screenPoint, const Camera* camera);
};

// Draws every element behind the camera (class 92). Serializes only the behaviour fields.
class GUILayer : public Behaviour
{
public:
    GUILayer(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::GUILayer; }
    static constexpr int kClassID = ClassID::GUILayer;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The layer only answers its camera's calls: being active changes nothing.
    void EnterActiveState() override {}
    void LeaveActiveState() override {}

    // Applies the pending changes of the element set, then draws the elements of the camera's
    // culling mask by ascending z.
    void RenderGUILayer();
    // The topmost element under the screen point (layer 2 never hits), or null.
    GUIElement* HitTest(const Vector2f& screenPoint);

    // The element set is made at class initialisation and freed at clean-up.
    static void InitializeClass();
    static void CleanupClass();
    // Element instance IDs of the set in order, and the count of pending changes (for tests).
    static std::vector<int> GetElementIDsForTests();
    static int GetPendingChangeCountForTests();
};

Object* ProduceGUILayer(MemoryLabel label, ObjectCreationMode mode);

// The camera's draw of its GUI layer: its game object's GUILayer when it is enabled.
void RenderCameraGUILayer(Camera& camera);

namespace GUIClasses
{
// GUIElement, GUILayer, GUIText, GUITexture and TextMesh.
void SupplyClassImplementations();
} // namespace GUIClasses
