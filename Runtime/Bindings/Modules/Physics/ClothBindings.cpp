// MorvoEngine.Cloth, InteractiveCloth, SkinnedCloth and ClothRenderer: the cloth settings, the
// simulated vertices, attaching and pushing a free cloth, the skinned cloth's coefficients and
// fading, and the renderer's pause-when-unseen switch.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Physics/ClothRenderer.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/InteractiveCloth.h"
#include "Runtime/Physics/SkinnedCloth.h"

#include <cstring>

namespace
{
// An object of the class ID that is not the component itself (a stand-in) counts as missing.
template <typename T>
T& Self(MonoObject* self)
{
    // T's class ID drives the lookup and T itself the cast, so both must describe the same class.
    // The cast also accepts an object of a class derived from T.
    auto* component = dynamic_cast<T*>(&ResolveSelfObject(self, T::kClassID));
    // This raise must not return: the reference below is formed from the pointer without another
    // test.
    if (component == nullptr)
        RaiseManagedNullReference();
    return *component;
}

// These three name the component types that several functions below share, so each of those needs
// no template argument of its own.
Cloth& ClothSelf(MonoObject* self) { return Self<Cloth>(self); }
InteractiveCloth& InteractiveSelf(MonoObject* self) { return Self<InteractiveCloth>(self); }
SkinnedCloth& SkinnedSelf(MonoObject* self) { return Self<SkinnedCloth>(self); }

// The member function is a template argument, so every instance is a separate plain function with
// the signature a table entry needs. One template thus serves all the float settings, for example
// ClothFloat<&Cloth::GetDamping>.
template <float (Cloth::*Get)() const>
float ClothFloat(MonoObject* self)
{
    return (ClothSelf(self).*Get)();
}
// The matching setter. It takes the float by value and adds no clamping, so the value reaches the
// Cloth setter as the script gave it.
template <void (Cloth::*Set)(float)>
void SetClothFloat(MonoObject* self, float value)
{
    (ClothSelf(self).*Set)(value);
}
// Converts the result to ManagedBool, since a C++ bool is not what crosses to the script side. The
// parameter type has to match exactly: a getter that Cloth inherits from a base class has that
// base's member pointer type and would not be accepted.
template <bool (Cloth::*Get)() const>
ManagedBool ClothBool(MonoObject* self)
{
    return ToManagedBool((ClothSelf(self).*Get)());
}
// Converts in the other direction, so the Cloth setter sees a proper C++ bool.
template <void (Cloth::*Set)(bool)>
void SetClothBool(MonoObject* self, ManagedBool value)
{
    (ClothSelf(self).*Set)(FromManagedBool(value));
}
// The getter returns a reference into the cloth, and the assignment copies it out. The script
// therefore holds its own vector, and changing that one does not change the cloth.
template <const Vector3f& (Cloth::*Get)() const>
void ClothVector(MonoObject* self, Vector3f* value)
{
    *value = (ClothSelf(self).*Get)();
}
// The vector is handed on by reference to the caller's own storage, which is only certain to exist
// during this call.
template <void (Cloth::*Set)(const Vector3f&)>
void SetClothVector(MonoObject* self, const Vector3f* value)
{
    (ClothSelf(self).*Set)(*value);
}

// Written out by hand rather than made from ClothBool, and entered in the table under its own
// name; the conversion is the same.
ManagedBool Cloth_get_enabled(MonoObject* self)
{
    return ToManagedBool(ClothSelf(self).GetEnabled());
}
void Cloth_set_enabled(MonoObject* self, ManagedBool enabled)
{
    ClothSelf(self).SetEnabled(FromManagedBool(enabled));
}

// A new array holding the whole simulation array, the spare room of a tearable cloth included.
MonoArray* NewVector3Array(const dynamic_array<Vector3f>& values)
{
    // The class is looked up first because the array cannot be made without it. If it is not
    // found, the script gets null, which differs from the zero-length array of an empty cloth.
    MonoClass* vectorClass = EngineAssemblyClass("Vector3");
    if (vectorClass == nullptr)
        return nullptr;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), vectorClass, values.size());
    // With no values there is no first element to address and the source pointer may be null, so
    // the copy is left out. Otherwise the whole block is copied at once, which relies on the
    // managed Vector3 having the layout of Vector3f.
    if (!values.empty())
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(Vector3f)), values.data(), values.size() * sizeof(Vector3f));
    return array;
}
// Each call allocates and copies the full array, so a script loop should fetch it once and not
// once per vertex. Writing to the result does not move the cloth.
MonoArray* Cloth_get_vertices(MonoObject* self)
{
    return NewVector3Array(ClothSelf(self).GetSimulationPositions());
}
// Copies the normals in the same way, as a separate array; vertices and normals read in one frame
// take two calls and two allocations.
MonoArray* Cloth_get_normals(MonoObject* self)
{
    return NewVector3Array(ClothSelf(self).GetSimulationNormals());
}

// The same scheme as ClothFloat, for getters that belong to InteractiveCloth. The class is part of
// the member pointer's type, so the Cloth template cannot take them.
template <float (InteractiveCloth::*Get)() const>
float InteractiveFloat(MonoObject* self)
{
    return (InteractiveSelf(self).*Get)();
}
// Setter counterpart of InteractiveFloat; the value is passed on as it came.
template <void (InteractiveCloth::*Set)(float)>
void SetInteractiveFloat(MonoObject* self, float value)
{
    (InteractiveSelf(self).*Set)(value);
}

// A stored mesh reference naming no live mesh reads as null.
MonoObject* InteractiveCloth_get_mesh(MonoObject* self)
{
    // Only the ID is taken from the stored reference. The lookup after it asks for a mesh by that
    // ID, and its result is what gets wrapped.
    const std::int32_t id = InteractiveSelf(self).GetMesh().GetInstanceID();
    return WrapperForObject(InstanceIDToObjectOfClass(id, ClassID::Mesh));
}
// The cloth is resolved in its own statement first, so a bad self raises before the mesh argument
// is looked at.
void InteractiveCloth_set_mesh(MonoObject* self, MonoObject* mesh)
{
    InteractiveCloth& cloth = InteractiveSelf(self);
    // Read from the inside out: the managed object becomes a native object asked for as a mesh,
    // that becomes its instance ID, and the ID becomes the reference the cloth stores.
    // InteractiveCloth_get_mesh walks the same way back.
    cloth.SetMesh(PPtr<Mesh>(InstanceIDOf(ManagedToObjectOfClass(mesh, ClassID::Mesh))));
}
// The script property is spelled isTeared and the native method IsTorn. The table entry must keep
// the script's spelling or the property would not be found.
ManagedBool InteractiveCloth_get_isTeared(MonoObject* self)
{
    return ToManagedBool(InteractiveSelf(self).IsTorn());
}
// The cloth is resolved before the mode is checked, so a bad self raises even when the mode would
// be refused. Both end values of the mode range are accepted.
void InteractiveCloth_INTERNAL_CALL_AddForceAtPosition(MonoObject* self, const Vector3f* force,
                                                       const Vector3f* position, float radius, int mode)
{
    InteractiveCloth& cloth = InteractiveSelf(self);
    // Modes the kit does not know are refused rather than handed on.
    if (mode < kPhysicsForce || mode > kPhysicsAcceleration)
        return;
    // The mode arrives as a plain int. The check above has confined it to the range between the
    // two named modes, so the cast cannot bring in a number outside them.
    cloth.AddForceAtPosition(*force, *position, radius, static_cast<PhysicsForceMode>(mode));
}
// Both switches arrive as ManagedBool and are converted one by one. They stand side by side with
// the same type, so swapping them would compile without complaint.
void InteractiveCloth_AttachToCollider(MonoObject* self, MonoObject* collider, ManagedBool tearable,
                                       ManagedBool twoWayInteraction)
{
    // Self is resolved in a statement of its own, so an invalid cloth is reported before the
    // collider is examined.
    InteractiveCloth& cloth = InteractiveSelf(self);
    // The collider is resolved as optional: a null argument does not raise as a null self does,
    // and the cloth receives a null pointer.
    cloth.AttachToCollider(ResolveOptional<Collider>(collider), FromManagedBool(tearable),
                           FromManagedBool(twoWayInteraction));
}
// Resolves its two objects in the same order and by the same rules as AttachToCollider.
void InteractiveCloth_DetachFromCollider(MonoObject* self, MonoObject* collider)
{
    InteractiveCloth& cloth = InteractiveSelf(self);
    cloth.DetachFromCollider(ResolveOptional<Collider>(collider));
}

// Coefficients cross as four floats each, the stored order.
static_assert(sizeof(ClothConstrainCoefficients) == 16, "four floats");
// Hands scripts a copy of the coefficients. To change them, a script edits the copy and assigns
// the whole array back through the setter.
MonoArray* SkinnedCloth_get_coefficients(MonoObject* self)
{
    // Bound by reference, so the vector is not copied here; the only copy is the one into the
    // managed array.
    const std::vector<ClothConstrainCoefficients>& coefficients = SkinnedSelf(self).GetCoefficients();
    // The managed struct has a different name from the native one. The assertion above fixes the
    // native size only, so a change to the managed fields has to be matched by hand.
    MonoClass* coefficientClass = EngineAssemblyClass("ClothSkinningCoefficient");
    if (coefficientClass == nullptr)
        return nullptr;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), coefficientClass, coefficients.size());
    // One block copy of 16 bytes per coefficient: 100 of them make 1600 bytes. An empty vector is
    // skipped, as it has no first element to copy from or to.
    if (!coefficients.empty())
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(ClothConstrainCoefficients)), coefficients.data(),
                    coefficients.size() * sizeof(ClothConstrainCoefficients));
    return array;
}
// A null array counts as an empty one: refused unless the cloth has no coefficients either.
void SkinnedCloth_set_coefficients(MonoObject* self, MonoArray* values)
{
    // Self comes first, so an invalid cloth raises before the array is read.
    SkinnedCloth& cloth = SkinnedSelf(self);
    // The null test has to come before the length is read, as a null array has no header to read
    // it from.
    const std::uint32_t length = values != nullptr ? ManagedArrayLength(values) : 0;
    // The address of element 0 is taken only when there is one; otherwise the pointer is null and
    // goes with a length of 0. The pointer leads straight into the managed array, so no copy is
    // made here.
    const auto* records = length > 0 ? static_cast<const ClothConstrainCoefficients*>(ManagedArrayElementAddress(
                                           values, 0, sizeof(ClothConstrainCoefficients)))
                                     : nullptr;
    // The length goes along with the pointer so that the cloth can compare it with its own count
    // before it reads any record.
    cloth.SetCoefficientsChecked(records, length);
}
// This and the three accessors after it are written out because the float templates above are tied
// to Cloth and InteractiveCloth member functions.
float SkinnedCloth_get_worldVelocityScale(MonoObject* self)
{
    return SkinnedSelf(self).GetWorldVelocityScale();
}
void SkinnedCloth_set_worldVelocityScale(MonoObject* self, float value)
{
    SkinnedSelf(self).SetWorldVelocityScale(value);
}
float SkinnedCloth_get_worldAccelerationScale(MonoObject* self)
{
    return SkinnedSelf(self).GetWorldAccelerationScale();
}
void SkinnedCloth_set_worldAccelerationScale(MonoObject* self, float value)
{
    SkinnedSelf(self).SetWorldAccelerationScale(value);
}
// Passes on the target state and the time together. This is a separate entry from the plain
// enabled property, which takes no time.
void SkinnedCloth_SetEnabledFading(MonoObject* self, ManagedBool enabled, float interpolationTime)
{
    SkinnedSelf(self).SetEnabledFading(FromManagedBool(enabled), interpolationTime);
}

// ClothRenderer has no named helper like the cloth classes, so both accessors call Self directly.
// The type and class ID checks are the same.
ManagedBool ClothRenderer_get_pauseWhenNotVisible(MonoObject* self)
{
    return ToManagedBool(Self<ClothRenderer>(self).GetPauseWhenNotVisible());
}
void ClothRenderer_set_pauseWhenNotVisible(MonoObject* self, ManagedBool pause)
{
    Self<ClothRenderer>(self).SetPauseWhenNotVisible(FromManagedBool(pause));
}
} // namespace

// Each entry names a template instance with one template argument. That matters to the
// preprocessor: a second argument would bring a comma outside parentheses, which would split the
// entry into too many macro arguments.
#define CLOTH_CALLS(CALL)                                                                                            \
    CALL("MorvoEngine.Cloth::get_bendingStiffness", ClothFloat<&Cloth::GetBendingStiffness>)                        \
    CALL("MorvoEngine.Cloth::set_bendingStiffness", SetClothFloat<&Cloth::SetBendingStiffness>)                     \
    CALL("MorvoEngine.Cloth::get_stretchingStiffness", ClothFloat<&Cloth::GetStretchingStiffness>)                  \
    CALL("MorvoEngine.Cloth::set_stretchingStiffness", SetClothFloat<&Cloth::SetStretchingStiffness>)               \
    CALL("MorvoEngine.Cloth::get_damping", ClothFloat<&Cloth::GetDamping>)                                          \
    CALL("MorvoEngine.Cloth::set_damping", SetClothFloat<&Cloth::SetDamping>)                                       \
    CALL("MorvoEngine.Cloth::get_thickness", ClothFloat<&Cloth::GetThickness>)                                      \
    CALL("MorvoEngine.Cloth::set_thickness", SetClothFloat<&Cloth::SetThickness>)                                   \
    CALL("MorvoEngine.Cloth::INTERNAL_get_externalAcceleration", ClothVector<&Cloth::GetExternalAcceleration>)      \
    CALL("MorvoEngine.Cloth::INTERNAL_set_externalAcceleration", SetClothVector<&Cloth::SetExternalAcceleration>)   \
    CALL("MorvoEngine.Cloth::INTERNAL_get_randomAcceleration", ClothVector<&Cloth::GetRandomAcceleration>)          \
    CALL("MorvoEngine.Cloth::INTERNAL_set_randomAcceleration", SetClothVector<&Cloth::SetRandomAcceleration>)       \
    CALL("MorvoEngine.Cloth::get_useGravity", ClothBool<&Cloth::GetUseGravity>)                                     \
    CALL("MorvoEngine.Cloth::set_useGravity", SetClothBool<&Cloth::SetUseGravity>)                                  \
    CALL("MorvoEngine.Cloth::get_selfCollision", ClothBool<&Cloth::GetSelfCollision>)                               \
    CALL("MorvoEngine.Cloth::set_selfCollision", SetClothBool<&Cloth::SetSelfCollision>)                            \
    CALL("MorvoEngine.Cloth::get_enabled", Cloth_get_enabled)                                                       \
    CALL("MorvoEngine.Cloth::set_enabled", Cloth_set_enabled)                                                       \
    CALL("MorvoEngine.Cloth::get_vertices", Cloth_get_vertices)                                                     \
    CALL("MorvoEngine.Cloth::get_normals", Cloth_get_normals)

// Get and set lines come in pairs that differ in several places, so a copied line needs the script
// name, the template and the member function all changed. A getter given to the setter template
// does not compile, but a wrong property of the same type does.
#define INTERACTIVE_CLOTH_CALLS(CALL)                                                                                \
    CALL("MorvoEngine.InteractiveCloth::get_mesh", InteractiveCloth_get_mesh)                                       \
    CALL("MorvoEngine.InteractiveCloth::set_mesh", InteractiveCloth_set_mesh)                                       \
    CALL("MorvoEngine.InteractiveCloth::get_friction", InteractiveFloat<&InteractiveCloth::GetFriction>)            \
    CALL("MorvoEngine.InteractiveCloth::set_friction", SetInteractiveFloat<&InteractiveCloth::SetFriction>)         \
    CALL("MorvoEngine.InteractiveCloth::get_density", InteractiveFloat<&InteractiveCloth::GetDensity>)              \
    CALL("MorvoEngine.InteractiveCloth::set_density", SetInteractiveFloat<&InteractiveCloth::SetDensity>)           \
    CALL("MorvoEngine.InteractiveCloth::get_pressure", InteractiveFloat<&InteractiveCloth::GetPressure>)            \
    CALL("MorvoEngine.InteractiveCloth::set_pressure", SetInteractiveFloat<&InteractiveCloth::SetPressure>)         \
    CALL("MorvoEngine.InteractiveCloth::get_collisionResponse", InteractiveFloat<&InteractiveCloth::GetCollisionResponse>) \
    CALL("MorvoEngine.InteractiveCloth::set_collisionResponse",                                                     \
         SetInteractiveFloat<&InteractiveCloth::SetCollisionResponse>)                                              \
    CALL("MorvoEngine.InteractiveCloth::get_tearFactor", InteractiveFloat<&InteractiveCloth::GetTearFactor>)        \
    CALL("MorvoEngine.InteractiveCloth::set_tearFactor", SetInteractiveFloat<&InteractiveCloth::SetTearFactor>)     \
    CALL("MorvoEngine.InteractiveCloth::get_attachmentTearFactor",                                                  \
         InteractiveFloat<&InteractiveCloth::GetAttachmentTearFactor>)                                              \
    CALL("MorvoEngine.InteractiveCloth::set_attachmentTearFactor",                                                  \
         SetInteractiveFloat<&InteractiveCloth::SetAttachmentTearFactor>)                                           \
    CALL("MorvoEngine.InteractiveCloth::get_attachmentResponse",                                                    \
         InteractiveFloat<&InteractiveCloth::GetAttachmentResponse>)                                                \
    CALL("MorvoEngine.InteractiveCloth::set_attachmentResponse",                                                    \
         SetInteractiveFloat<&InteractiveCloth::SetAttachmentResponse>)                                             \
    CALL("MorvoEngine.InteractiveCloth::get_isTeared", InteractiveCloth_get_isTeared)                               \
    CALL("MorvoEngine.InteractiveCloth::INTERNAL_CALL_AddForceAtPosition",                                          \
         InteractiveCloth_INTERNAL_CALL_AddForceAtPosition)                                                         \
    CALL("MorvoEngine.InteractiveCloth::AttachToCollider", InteractiveCloth_AttachToCollider)                       \
    CALL("MorvoEngine.InteractiveCloth::DetachFromCollider", InteractiveCloth_DetachFromCollider)

// The coefficient entries exchange whole arrays, while the scales are single floats. All of them
// are plain functions, so their signatures must be kept in step with the script declarations by
// hand.
#define SKINNED_CLOTH_CALLS(CALL)                                                                                    \
    CALL("MorvoEngine.SkinnedCloth::get_coefficients", SkinnedCloth_get_coefficients)                               \
    CALL("MorvoEngine.SkinnedCloth::set_coefficients", SkinnedCloth_set_coefficients)                               \
    CALL("MorvoEngine.SkinnedCloth::get_worldVelocityScale", SkinnedCloth_get_worldVelocityScale)                   \
    CALL("MorvoEngine.SkinnedCloth::set_worldVelocityScale", SkinnedCloth_set_worldVelocityScale)                   \
    CALL("MorvoEngine.SkinnedCloth::get_worldAccelerationScale", SkinnedCloth_get_worldAccelerationScale)           \
    CALL("MorvoEngine.SkinnedCloth::set_worldAccelerationScale", SkinnedCloth_set_worldAccelerationScale)           \
    CALL("MorvoEngine.SkinnedCloth::SetEnabledFading", SkinnedCloth_SetEnabledFading)

// The string names the ClothRenderer class, although its functions share this file with the
// cloths.
#define CLOTH_RENDERER_CALLS(CALL)                                                                                   \
    CALL("MorvoEngine.ClothRenderer::get_pauseWhenNotVisible", ClothRenderer_get_pauseWhenNotVisible)               \
    CALL("MorvoEngine.ClothRenderer::set_pauseWhenNotVisible", ClothRenderer_set_pauseWhenNotVisible)

namespace Bindings::Physics
{
// One table per script class, each made from its own list above. An entry added to the wrong list
// would still compile, since the class name is only text within the string.
MORVO_DEFINE_BINDING_TABLE(g_ClothBindings, CLOTH_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_InteractiveClothBindings, INTERACTIVE_CLOTH_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_SkinnedClothBindings, SKINNED_CLOTH_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_ClothRendererBindings, CLOTH_RENDERER_CALLS)
} // namespace Bindings::Physics
