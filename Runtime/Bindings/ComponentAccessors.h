#pragma once

#include "Runtime/Bindings/BindingConventions.h"

// Internal calls that forward to one getter or setter of a component class, written as template
// arguments in a binding table: `GetFloat<BoxCollider, &BoxCollider::GetRadius>`.
namespace ComponentAccessors
{
// Self as the component class itself: an object of the class ID that is not a T (a stand-in)
// counts as missing and raises the null-reference exception, as a destroyed one does.
template <typename T>
T& Self(MonoObject* self)
{
    auto* component = dynamic_cast<T*>(&ResolveSelfObject(self, T::kClassID));
    if (component == nullptr)
        RaiseManagedNullReference();
    return *component;
}

template <typename T, float (T::*Get)() const>
float GetFloat(MonoObject* self)
{
    return (Self<T>(self).*Get)();
}
template <typename T, void (T::*Set)(float)>
void SetFloat(MonoObject* self, float value)
{
    (Self<T>(self).*Set)(value);
}
template <typename T, bool (T::*Get)() const>
ManagedBool GetBool(MonoObject* self)
{
    return ToManagedBool((Self<T>(self).*Get)());
}
template <typename T, void (T::*Set)(bool)>
void SetBool(MonoObject* self, ManagedBool value)
{
    (Self<T>(self).*Set)(FromManagedBool(value));
}
template <typename T, int (T::*Get)() const>
int GetInt(MonoObject* self)
{
    return (Self<T>(self).*Get)();
}
template <typename T, void (T::*Set)(int)>
void SetInt(MonoObject* self, int value)
{
    (Self<T>(self).*Set)(value);
}
// Vectors and records cross by pointer, copied whole.
template <typename T, typename V, const V& (T::*Get)() const>
void GetValue(MonoObject* self, V* value)
{
    *value = (Self<T>(self).*Get)();
}
template <typename T, typename V, void (T::*Set)(const V&)>
void SetValue(MonoObject* self, const V* value)
{
    (Self<T>(self).*Set)(*value);
}
} // namespace ComponentAccessors
