#pragma once

#include <cstdint>

#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"

class ShaderPropertySheet;

// A numeric state value of a pass: a constant, or a property read from the sheet in use when the
// pass is applied (built-in ids from the device, others from the sheet, then the global sheet).
struct ShaderFloatValue
{
    float val = 0.0f;
    FastPropertyName name; // not initialised: the constant is used

    ShaderFloatValue() = default;
    explicit ShaderFloatValue(float value) : val(value) {}
    static ShaderFloatValue FromProperty(int propertyId)
    {
        ShaderFloatValue value;
        value.name.index = propertyId;
        return value;
    }

    bool IsConstant() const { return !name.IsValid(); }
    float Resolve(const ShaderPropertySheet* props) const;
};

// Four components, each a constant or a property, or one property for the whole vector; the
// whole-vector property wins over the components when set.
struct ShaderVectorValue
{
    ShaderFloatValue x, y, z, w;
    FastPropertyName name;

    ShaderVectorValue() = default;
    ShaderVectorValue(float vx, float vy, float vz, float vw) : x(vx), y(vy), z(vz), w(vw) {}
    static ShaderVectorValue FromProperty(int propertyId)
    {
        ShaderVectorValue value;
        value.name.index = propertyId;
        return value;
    }

    const ShaderFloatValue& Component(int index) const { return (&x)[index]; }
    ShaderFloatValue& Component(int index) { return (&x)[index]; }
    bool IsConstant() const
    {
        return !name.IsValid() && x.IsConstant() && y.IsConstant() && z.IsConstant() && w.IsConstant();
    }
    Vector4f Resolve(const ShaderPropertySheet* props) const;
};

// One fixed-function texture stage of a pass, in the form the device's CreateTextureCombiners
// reads: the texture and matrix properties (not initialised: none), the colour and alpha combiner
// words, and the stage's constant colour.
struct ShaderLabTextureStages
{
    FastPropertyName texture;
    FastPropertyName matrix;
    std::uint32_t colorCombiner = 0x01010000;
    std::uint32_t alphaCombiner = 0x01050004;
    ShaderVectorValue constantColor{0, 0, 0, 0};
    bool hasConstantColor = false;
};
