/*
 * Turns a pass's state values into numbers: constants are answered directly, properties are looked
 * up through the given sheet.
 */
#include "Runtime/Shaders/ShaderStateValues.h"

#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

float ShaderFloatValue::Resolve(const ShaderPropertySheet* props) const
{
    if (IsConstant())
        return val;
    PropertySource source;
    return *ShaderPropertySheet::ResolveFloat(props, name, source);
}

Vector4f ShaderVectorValue::Resolve(const ShaderPropertySheet* props) const
{
    if (name.IsValid())
    {
        PropertySource source;
        return *ShaderPropertySheet::ResolveVector(props, name, source);
    }
    // Each component resolves on its own, so constants and properties can mix.
    return Vector4f(x.Resolve(props), y.Resolve(props), z.Resolve(props), w.Resolve(props));
}
