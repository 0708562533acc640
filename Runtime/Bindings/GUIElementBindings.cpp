// MorvoEngine.GUIElement, MorvoEngine.GUILayer and MorvoEngine.GUITexture: screen rectangles and
// hit tests of the screen GUI elements, and a screen texture's colour, texture, inset and border.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GUIRecordAccess.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Text/GUIElement.h"
#include "Runtime/Text/GUITexture.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <new>

namespace
{
// An object of these class IDs that is not the component itself (a stand-in) counts as missing.
template <typename T>
T& GUISelf(MonoObject* self, int classID)
{
    // The pointer form of dynamic_cast gives null on a mismatch, where the reference form would
    // throw std::bad_cast. The null is then raised as a managed exception, so callers of this
    // helper get a usable reference or do not return.
    T* component = dynamic_cast<T*>(&ResolveSelfObject(self, classID));
    if (component == nullptr)
        RaiseManagedNullReference();
    return *component;
}

GUIElement& ElementSelf(MonoObject* self)
{
    return GUISelf<GUIElement>(self, ClassID::GUIElement);
}

GUITexture& GUITextureSelf(MonoObject* self)
{
    return GUISelf<GUITexture>(self, ClassID::GUITexture);
}

// A null or destroyed camera stands for the whole window.
const Camera* OptionalCamera(MonoObject* camera)
{
    return dynamic_cast<Camera*>(ManagedToObjectOfClass(camera, ClassID::Camera));
}

ManagedBool GUIElement_INTERNAL_CALL_HitTest(MonoObject* self, const Vector3f* screenPosition, MonoObject* camera)
{
    // Self is resolved before the camera, so a bad self raises whatever camera was passed. Only x
    // and y of the point count: (120, 45, 10) is tested as (120, 45).
    GUIElement& element = ElementSelf(self);
    return ToManagedBool(element.HitTest(Vector2f(screenPosition->x, screenPosition->y), OptionalCamera(camera)));
}

Rectf GUIElement_GetScreenRect(MonoObject* self, MonoObject* camera)
{
    // The rect depends on the camera, with the same meaning for a missing one as in the hit test,
    // so pass the same camera to both when comparing their results.
    GUIElement& element = ElementSelf(self);
    return element.GetScreenRect(OptionalCamera(camera));
}

MonoObject* GUILayer_INTERNAL_CALL_HitTest(MonoObject* self, const Vector3f* screenPosition)
{
    // Takes no camera argument, unlike the single element's test, and answers with the element
    // that was hit. A miss comes back as a null managed object.
    GUIElement* hit = GUISelf<GUILayer>(self, ClassID::GUILayer).HitTest(Vector2f(screenPosition->x, screenPosition->y));
    return hit != nullptr ? WrapperForObject(hit) : nullptr;
}

void GUITexture_INTERNAL_get_color(MonoObject* self, ColorRGBA* color)
{
    *color = GUITextureSelf(self).GetColor();
}

void GUITexture_INTERNAL_set_color(MonoObject* self, const ColorRGBA* color)
{
    GUITextureSelf(self).SetColor(*color);
}

MonoObject* GUITexture_get_texture(MonoObject* self)
{
    // No texture is an ordinary state here, so it is returned as null before a wrapper is asked
    // for.
    Texture* texture = GUITextureSelf(self).GetTexture();
    return texture != nullptr ? WrapperForObject(texture) : nullptr;
}

// A destroyed texture (or an object of another class) counts as none.
void GUITexture_set_texture(MonoObject* self, MonoObject* texture)
{
    // Self is checked first, so a bad self raises even when the new texture is null. A texture
    // that fails the cast is passed on to SetTexture as null and raises nothing.
    GUITexture& guiTexture = GUITextureSelf(self);
    guiTexture.SetTexture(dynamic_cast<Texture*>(ManagedToObjectOfClass(texture, ClassID::Texture)));
}

void GUITexture_INTERNAL_get_pixelInset(MonoObject* self, Rectf* inset)
{
    *inset = GUITextureSelf(self).GetPixelInset();
}

void GUITexture_INTERNAL_set_pixelInset(MonoObject* self, const Rectf* inset)
{
    GUITextureSelf(self).SetPixelInset(*inset);
}

// A copy: changing the returned offsets does not change the texture's border.
MonoObject* GUITexture_get_border(MonoObject* self)
{
    // GetBorders fills these by reference in the order left, right, top, bottom. All four are
    // ints, so a swapped pair would compile and silently mix up the sides.
    int left = 0, right = 0, top = 0, bottom = 0;
    GUITextureSelf(self).GetBorders(left, right, top, bottom);
    MonoClass* klass = EngineAssemblyClass("RectOffset");
    // Both the class lookup and the allocation may give null. The native record is made only after
    // both succeeded, so the early return leaves no record without an owner.
    MonoObject* border = klass != nullptr ? NewManagedObject(klass) : nullptr;
    if (border == nullptr)
        return nullptr;
    // Made through the GUI record registry, so the offset's own calls accept it.
    RectOffset value;
    value.left = left;
    value.right = right;
    value.top = top;
    value.bottom = bottom;
    // The wrapper takes over the new record here and has no native pointer from this function
    // before it, so this must come before the object is returned.
    AdoptHandleNativePointer(border, ScriptGUIRecords::NewOffset(value));
    return border;
}

void GUITexture_set_border(MonoObject* self, MonoObject* border)
{
    GUITexture& guiTexture = GUITextureSelf(self);
    if (border == nullptr)
        RaiseManagedNullReference();
    // The lambda returns a copy of the four values, so the registry lock is already released when
    // SetBorders runs. An offset that is unknown to the registry raises "GetRef" here, before the
    // texture is touched.
    const RectOffset offsets = WithGUIRecord<RectOffset>(border, [](RectOffset& offset) { return offset; });
    guiTexture.SetBorders(offsets.left, offsets.right, offsets.top, offsets.bottom);
}
} // namespace

// Each row pairs a managed method's full name with its native function, and the table macro below
// expands the list. A struct argument arrives by pointer in the INTERNAL_ rows, so the signatures
// must change together with the managed declarations.
#define GUI_ELEMENT_CALLS(CALL)                                                                               \
    CALL("MorvoEngine.GUIElement::INTERNAL_CALL_HitTest", GUIElement_INTERNAL_CALL_HitTest)                  \
    CALL("MorvoEngine.GUIElement::GetScreenRect", GUIElement_GetScreenRect)

MORVO_DEFINE_BINDING_TABLE(g_GUIElementBindings, GUI_ELEMENT_CALLS)

#define GUI_TEXTURE_CALLS(CALL)                                                                               \
    CALL("MorvoEngine.GUITexture::INTERNAL_get_color", GUITexture_INTERNAL_get_color)                        \
    CALL("MorvoEngine.GUITexture::INTERNAL_set_color", GUITexture_INTERNAL_set_color)                        \
    CALL("MorvoEngine.GUITexture::get_texture", GUITexture_get_texture)                                      \
    CALL("MorvoEngine.GUITexture::set_texture", GUITexture_set_texture)                                      \
    CALL("MorvoEngine.GUITexture::INTERNAL_get_pixelInset", GUITexture_INTERNAL_get_pixelInset)              \
    CALL("MorvoEngine.GUITexture::INTERNAL_set_pixelInset", GUITexture_INTERNAL_set_pixelInset)              \
    CALL("MorvoEngine.GUITexture::get_border", GUITexture_get_border)                                        \
    CALL("MorvoEngine.GUITexture::set_border", GUITexture_set_border)

MORVO_DEFINE_BINDING_TABLE(g_GUITextureBindings, GUI_TEXTURE_CALLS)

#define GUI_LAYER_CALLS(CALL) CALL("MorvoEngine.GUILayer::INTERNAL_CALL_HitTest", GUILayer_INTERNAL_CALL_HitTest)

MORVO_DEFINE_BINDING_TABLE(g_GUILayerBindings, GUI_LAYER_CALLS)
