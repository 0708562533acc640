// MorvoEngine.OcclusionArea and OcclusionPortal: an area's box and a portal's open state as
// scripts read and change them.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Camera/Culling/OcclusionComponents.h"
#include "Runtime/Mono/ManagedExceptions.h"

namespace
{
// An object registered under the class ID that is not the component itself (a stand-in) counts as
// missing, as a destroyed one does.
OcclusionArea& OcclusionAreaSelf(MonoObject* self)
{
    // The cast is made on the address, since a failed dynamic_cast of a pointer gives null, while
    // one of a reference would throw a C++ exception through the managed caller.
    auto* area = dynamic_cast<OcclusionArea*>(&ResolveSelfObject(self, ClassID::OcclusionArea));
    if (area == nullptr)
        RaiseManagedNullReference();
    // Reached only with a real area: the raise above leaves the function, and this dereference
    // depends on that.
    return *area;
}
OcclusionPortal& OcclusionPortalSelf(MonoObject* self)
{
    // Same contract as OcclusionAreaSelf, with AsOcclusionPortal making the check in place of the
    // cast.
    OcclusionPortal* portal = AsOcclusionPortal(&ResolveSelfObject(self, ClassID::OcclusionPortal));
    if (portal == nullptr)
        RaiseManagedNullReference();
    return *portal;
}

// Vectors cross the managed boundary by pointer. The getter writes into storage that the caller
// provides, and the setter below reads through its pointer during the call.
void OcclusionArea_INTERNAL_get_center(MonoObject* self, Vector3f* output) { *output = OcclusionAreaSelf(self).GetCenter(); }
void OcclusionArea_INTERNAL_set_center(MonoObject* self, const Vector3f* center)
{
    OcclusionAreaSelf(self).SetCenter(*center);
}
void OcclusionArea_INTERNAL_get_size(MonoObject* self, Vector3f* output) { *output = OcclusionAreaSelf(self).GetSize(); }
void OcclusionArea_INTERNAL_set_size(MonoObject* self, const Vector3f* size) { OcclusionAreaSelf(self).SetSize(*size); }

// The flag is converted in both directions, because the managed boolean has its own type here and
// is not the C++ bool.
ManagedBool OcclusionPortal_get_open(MonoObject* self) { return ToManagedBool(OcclusionPortalSelf(self).GetOpen()); }
void OcclusionPortal_set_open(MonoObject* self, ManagedBool open) { OcclusionPortalSelf(self).SetOpen(FromManagedBool(open)); }
} // namespace

// The INTERNAL_ names are the by-pointer forms of the properties, so each function's signature has
// to keep its pointer parameter.
#define OCCLUSION_AREA_CALLS(CALL)                                                                       \
    CALL("MorvoEngine.OcclusionArea::INTERNAL_get_center", OcclusionArea_INTERNAL_get_center)           \
    CALL("MorvoEngine.OcclusionArea::INTERNAL_set_center", OcclusionArea_INTERNAL_set_center)           \
    CALL("MorvoEngine.OcclusionArea::INTERNAL_get_size", OcclusionArea_INTERNAL_get_size)               \
    CALL("MorvoEngine.OcclusionArea::INTERNAL_set_size", OcclusionArea_INTERNAL_set_size)

// The portal's flag fits in a return value, so its rows bind the property accessors directly,
// without the INTERNAL_ form.
#define OCCLUSION_PORTAL_CALLS(CALL)                                                                     \
    CALL("MorvoEngine.OcclusionPortal::get_open", OcclusionPortal_get_open)                             \
    CALL("MorvoEngine.OcclusionPortal::set_open", OcclusionPortal_set_open)

// One table for each component class, although both share this source.
MORVO_DEFINE_BINDING_TABLE(g_OcclusionAreaBindings, OCCLUSION_AREA_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_OcclusionPortalBindings, OCCLUSION_PORTAL_CALLS)
