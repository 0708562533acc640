// MorvoEngine.Transform: local and world placement, the hierarchy, matrices, conversions and
// rotations. Value types arrive and leave as pointers into managed storage, whose layouts equal
// the engine's vector, quaternion and matrix types.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cmath>

namespace
{
// Gives a reference, so the callers below go straight to a member call without a null test. A
// wrapper without a usable native object is therefore left entirely to ResolveSelf.
Transform& Self(MonoObject* self)
{
    return ResolveSelf<Transform>(self);
}

// This and the other property calls write or read through the value pointer unchecked: the managed
// side must pass the address of a real variable of the matching type.
void Transform_INTERNAL_get_position(MonoObject* self, Vector3f* value) { *value = Self(self).GetPosition(); }
void Transform_INTERNAL_set_position(MonoObject* self, const Vector3f* value) { Self(self).SetPosition(*value); }
void Transform_INTERNAL_get_localPosition(MonoObject* self, Vector3f* value) { *value = Self(self).GetLocalPosition(); }
void Transform_INTERNAL_set_localPosition(MonoObject* self, const Vector3f* value)
{
    Self(self).SetLocalPosition(*value);
}
void Transform_INTERNAL_get_localEulerAngles(MonoObject* self, Vector3f* value)
{
    *value = Self(self).GetLocalEulerAngles();
}
// The angles go on in the unit and range the script gave; nothing is converted or wrapped here.
void Transform_INTERNAL_set_localEulerAngles(MonoObject* self, const Vector3f* value)
{
    Self(self).SetLocalEulerAngles(*value);
}
void Transform_INTERNAL_get_rotation(MonoObject* self, Quaternionf* value) { *value = Self(self).GetRotation(); }
void Transform_INTERNAL_set_rotation(MonoObject* self, const Quaternionf* value) { Self(self).SetRotation(*value); }
void Transform_INTERNAL_get_localRotation(MonoObject* self, Quaternionf* value)
{
    *value = Self(self).GetLocalRotation();
}
void Transform_INTERNAL_set_localRotation(MonoObject* self, const Quaternionf* value)
{
    Self(self).SetLocalRotation(*value);
}
void Transform_INTERNAL_get_localScale(MonoObject* self, Vector3f* value) { *value = Self(self).GetLocalScale(); }
void Transform_INTERNAL_set_localScale(MonoObject* self, const Vector3f* value) { Self(self).SetLocalScale(*value); }
// Read-only: the table has no setter for it, nor for the two matrices below. Scripts change the
// scale through localScale.
void Transform_INTERNAL_get_lossyScale(MonoObject* self, Vector3f* value) { *value = Self(self).GetLossyScale(); }
void Transform_INTERNAL_get_worldToLocalMatrix(MonoObject* self, Matrix4x4f* value)
{
    *value = Self(self).GetWorldToLocalMatrix();
}
void Transform_INTERNAL_get_localToWorldMatrix(MonoObject* self, Matrix4x4f* value)
{
    *value = Self(self).GetLocalToWorldMatrix();
}

MonoObject* Transform_get_parent(MonoObject* self) { return WrapperForObject(Self(self).GetParent()); }
// A null parent is a valid argument: ResolveOptional turns it into nullptr and the transform
// leaves its parent. With kKeepWorldPose the object stays where it is in the world, so its local
// values are what change.
void Transform_set_parent(MonoObject* self, MonoObject* parent)
{
    // Resolved in a statement of its own so that self is dealt with before the parent argument.
    Transform& transform = Self(self);
    transform.SetParent(ResolveOptional<Transform>(parent), Transform::kKeepWorldPose);
}
MonoObject* Transform_get_root(MonoObject* self) { return WrapperForObject(Self(self).GetRoot()); }
int Transform_get_childCount(MonoObject* self) { return Self(self).GetChildCount(); }
MonoObject* Transform_GetChild(MonoObject* self, int index)
{
    Transform& transform = Self(self);
    // With 3 children the indices 0 to 2 pass, while -1 and 3 raise. The raise must not return,
    // since the lookup below would otherwise run with the bad index.
    if (index < 0 || index >= transform.GetChildCount())
        RaiseManagedMorvoException("Transform child out of bounds");
    return WrapperForObject(transform.GetChild(index));
}
// Moves the direct children to the top level with their world pose kept; grandchildren stay
// attached to their own parents.
void Transform_DetachChildren(MonoObject* self)
{
    Transform& transform = Self(self);
    // The count is read afresh on each pass because every successful detach shortens the list.
    while (transform.GetChildCount() > 0)
    {
        // Index 0 is right on each pass, as the next child moves down into it. Counting upwards
        // would skip some: of A, B, C, taking index 0 and then index 1 would remove A and C and
        // leave B.
        Transform* child = transform.GetChild(0);
        // A refused re-parenting leaves the child where it is; stop rather than loop forever.
        if (child == nullptr || !child->SetParent(nullptr, Transform::kKeepWorldPose))
            break;
    }
}
void Transform_SetAsFirstSibling(MonoObject* self) { Self(self).SetAsFirstSibling(); }
void Transform_SetAsLastSibling(MonoObject* self) { Self(self).SetAsLastSibling(); }
void Transform_SetSiblingIndex(MonoObject* self, int index) { Self(self).SetSiblingIndex(index); }
int Transform_GetSiblingIndex(MonoObject* self) { return Self(self).GetSiblingIndex(); }
MonoObject* Transform_Find(MonoObject* self, MonoString* name)
{
    Transform& transform = Self(self);
    // The converted path is kept in a named local because c_str() points into it, and the text has
    // to live until FindByPath has returned.
    const EngineString path = ManagedStringArgument{name}.ToEngineString();
    return WrapperForObject(transform.FindByPath(path.c_str()));
}
// A null parent is an error here, not a question answered with false, in contrast to set_parent,
// where null has a meaning.
ManagedBool Transform_IsChildOf(MonoObject* self, MonoObject* parent)
{
    Transform& transform = Self(self);
    // ResolveOptional lets a null come through as nullptr, so that the test below can raise the
    // managed null reference exception itself.
    Transform* ancestor = ResolveOptional<Transform>(parent);
    if (ancestor == nullptr)
        RaiseManagedNullReference();
    return ToManagedBool(transform.IsChildOf(ancestor));
}
ManagedBool Transform_get_hasChanged(MonoObject* self) { return ToManagedBool(Self(self).GetHasChanged()); }
void Transform_set_hasChanged(MonoObject* self, ManagedBool changed) { Self(self).SetHasChanged(FromManagedBool(changed)); }

// Value-type results of INTERNAL_CALL_ forms are written through a return slot.
void Transform_INTERNAL_CALL_TransformDirection(MonoObject* self, const Vector3f* direction, Vector3f* result)
{
    *result = Self(self).TransformDirection(*direction);
}
// The member call is complete before the result slot is written, so direction and result may be
// the same variable. The other conversions here follow the same pattern.
void Transform_INTERNAL_CALL_InverseTransformDirection(MonoObject* self, const Vector3f* direction, Vector3f* result)
{
    *result = Self(self).InverseTransformDirection(*direction);
}
void Transform_INTERNAL_CALL_TransformPoint(MonoObject* self, const Vector3f* point, Vector3f* result)
{
    *result = Self(self).TransformPoint(*point);
}
void Transform_INTERNAL_CALL_InverseTransformPoint(MonoObject* self, const Vector3f* point, Vector3f* result)
{
    *result = Self(self).InverseTransformPoint(*point);
}
// Bound under two managed names, RotateAround and RotateAroundInternal, so a change here reaches
// both. Axis and angle are passed on as they come: the axis is not normalised and the angle's unit
// is not converted.
void Transform_INTERNAL_CALL_RotateAround(MonoObject* self, const Vector3f* axis, float angle)
{
    Self(self).RotateAround(*axis, angle);
}
void Transform_INTERNAL_CALL_RotateAroundLocal(MonoObject* self, const Vector3f* axis, float angle)
{
    Self(self).RotateAroundLocal(*axis, angle);
}

// Turns the transform so that its +Z axis points at worldPosition, with worldUp settling the roll.
// If no look rotation can be made from the two vectors, it falls back to a turn from +Z straight
// onto the direction, without regard to worldUp. A target at the transform's own position changes
// nothing.
void Transform_INTERNAL_CALL_LookAt(MonoObject* self, const Vector3f* worldPosition, const Vector3f* worldUp)
{
    // Points from the transform to the target and is not yet unit length: from (0, 1, 0) to (0, 6,
    // 0) it is (0, 5, 0).
    const Vector3f direction = *worldPosition - Self(self).GetPosition();
    Quaternionf rotation;
    // False means that rotation holds no usable result, and the branch must either fill it or
    // return. A direction parallel to worldUp is the typical case: with (0, 5, 0) and an up of (0,
    // 1, 0) the roll is undetermined.
    if (!LookRotationToQuaternion(direction, *worldUp, rotation))
    {
        const float length = Vector3f::Magnitude(direction);
        // Guards the division below: a target on top of the transform has length 0 and gives no
        // direction, so the present rotation is kept.
        if (length <= 0.00001f)
            return;
        float matrix[3][3];
        // Both vectors have to be unit length, hence the division: (0, 5, 0) with length 5 becomes
        // (0, 1, 0), and the matrix turns +Z onto +Y.
        FromToRotationMatrix(Vector3f(0.0f, 0.0f, 1.0f), direction / length, matrix);
        Matrix3x3f rotationMatrix;
        for (int row = 0; row < 3; ++row)
        {
            // The plain array is copied element by element into the type MatrixToQuaternion
            // accepts. Row and column must keep their places: swapped, they would give the
            // transpose, which for a rotation is its inverse, and the transform would turn the
            // opposite way.
            for (int column = 0; column < 3; ++column)
                rotationMatrix.Get(row, column) = matrix[row][column];
        }
        MatrixToQuaternion(rotationMatrix, rotation);
    }
    // The script may have destroyed nothing in between, but the object is resolved again as the
    // rotation is set.
    Self(self).SetRotation(rotation);
}
} // namespace

// The names on the left are what scripts bind to, and they need not match the function's name:
// get_childCount and GetChildCount share one function, as do the two RotateAround forms. When
// changing a function's parameters, check each row that uses it, because the managed declaration
// must agree with it.
#define TRANSFORM_CALLS(CALL)                                                                             \
    CALL("MorvoEngine.Transform::INTERNAL_get_position", Transform_INTERNAL_get_position)                 \
    CALL("MorvoEngine.Transform::INTERNAL_set_position", Transform_INTERNAL_set_position)                 \
    CALL("MorvoEngine.Transform::INTERNAL_get_localPosition", Transform_INTERNAL_get_localPosition)       \
    CALL("MorvoEngine.Transform::INTERNAL_set_localPosition", Transform_INTERNAL_set_localPosition)       \
    CALL("MorvoEngine.Transform::INTERNAL_get_localEulerAngles", Transform_INTERNAL_get_localEulerAngles) \
    CALL("MorvoEngine.Transform::INTERNAL_set_localEulerAngles", Transform_INTERNAL_set_localEulerAngles) \
    CALL("MorvoEngine.Transform::INTERNAL_get_rotation", Transform_INTERNAL_get_rotation)                 \
    CALL("MorvoEngine.Transform::INTERNAL_set_rotation", Transform_INTERNAL_set_rotation)                 \
    CALL("MorvoEngine.Transform::INTERNAL_get_localRotation", Transform_INTERNAL_get_localRotation)       \
    CALL("MorvoEngine.Transform::INTERNAL_set_localRotation", Transform_INTERNAL_set_localRotation)       \
    CALL("MorvoEngine.Transform::INTERNAL_get_localScale", Transform_INTERNAL_get_localScale)             \
    CALL("MorvoEngine.Transform::INTERNAL_set_localScale", Transform_INTERNAL_set_localScale)             \
    CALL("MorvoEngine.Transform::get_parent", Transform_get_parent)                                       \
    CALL("MorvoEngine.Transform::set_parent", Transform_set_parent)                                       \
    CALL("MorvoEngine.Transform::INTERNAL_get_worldToLocalMatrix", Transform_INTERNAL_get_worldToLocalMatrix) \
    CALL("MorvoEngine.Transform::INTERNAL_get_localToWorldMatrix", Transform_INTERNAL_get_localToWorldMatrix) \
    CALL("MorvoEngine.Transform::INTERNAL_CALL_RotateAroundInternal", Transform_INTERNAL_CALL_RotateAround) \
    CALL("MorvoEngine.Transform::INTERNAL_CALL_RotateAroundLocal", Transform_INTERNAL_CALL_RotateAroundLocal) \
    CALL("MorvoEngine.Transform::INTERNAL_CALL_LookAt", Transform_INTERNAL_CALL_LookAt)                   \
    CALL("MorvoEngine.Transform::INTERNAL_CALL_TransformDirection", Transform_INTERNAL_CALL_TransformDirection) \
    CALL("MorvoEngine.Transform::INTERNAL_CALL_InverseTransformDirection",                                \
         Transform_INTERNAL_CALL_InverseTransformDirection)                                               \
    CALL("MorvoEngine.Transform::INTERNAL_CALL_TransformPoint", Transform_INTERNAL_CALL_TransformPoint)   \
    CALL("MorvoEngine.Transform::INTERNAL_CALL_InverseTransformPoint", Transform_INTERNAL_CALL_InverseTransformPoint) \
    CALL("MorvoEngine.Transform::get_root", Transform_get_root)                                           \
    CALL("MorvoEngine.Transform::get_childCount", Transform_get_childCount)                               \
    CALL("MorvoEngine.Transform::DetachChildren", Transform_DetachChildren)                               \
    CALL("MorvoEngine.Transform::SetAsFirstSibling", Transform_SetAsFirstSibling)                         \
    CALL("MorvoEngine.Transform::SetAsLastSibling", Transform_SetAsLastSibling)                           \
    CALL("MorvoEngine.Transform::SetSiblingIndex", Transform_SetSiblingIndex)                             \
    CALL("MorvoEngine.Transform::GetSiblingIndex", Transform_GetSiblingIndex)                             \
    CALL("MorvoEngine.Transform::Find", Transform_Find)                                                   \
    CALL("MorvoEngine.Transform::INTERNAL_get_lossyScale", Transform_INTERNAL_get_lossyScale)             \
    CALL("MorvoEngine.Transform::IsChildOf", Transform_IsChildOf)                                         \
    CALL("MorvoEngine.Transform::get_hasChanged", Transform_get_hasChanged)                               \
    CALL("MorvoEngine.Transform::set_hasChanged", Transform_set_hasChanged)                               \
    CALL("MorvoEngine.Transform::INTERNAL_CALL_RotateAround", Transform_INTERNAL_CALL_RotateAround)       \
    CALL("MorvoEngine.Transform::GetChild", Transform_GetChild)                                           \
    CALL("MorvoEngine.Transform::GetChildCount", Transform_get_childCount)

// Pairs the names with the functions above; these sit in an unnamed namespace, so other source
// files can reach them only through this table.
MORVO_DEFINE_BINDING_TABLE(g_TransformBindings, TRANSFORM_CALLS)
