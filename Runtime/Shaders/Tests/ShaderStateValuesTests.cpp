/*
 * Checks how shader float and vector state values resolve, and how LinearToGammaSpace encodes
 * linear values. The two resolve tests open a ScopedShaderProperties, store values by property
 * name, then call Resolve and compare exactly. The gamma test uses no properties: it compares
 * fixed rows, then sweeps 0 to 1 against an independently written curve.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/ShaderStateValues.h"
#include "Runtime/Shaders/Tests/PropertyTestFixtures.h"

namespace
{
using PropertyTesting::ScopedShaderProperties;

TEST(ShaderStateValues, FloatIsItsConstantOrItsPropertyFromSheetThenGlobal)
{
    ScopedShaderProperties scope;
    FastPropertyName own("_StateOwn");
    FastPropertyName global("_StateGlobal");
    ShaderPropertySheet sheet;
    sheet.SetFloat(own, 12.7f);
    GetGlobalProperties()->SetFloat(global, -3.0f);

    EXPECT_EQ(4.5f, ShaderFloatValue(4.5f).Resolve(&sheet));
    EXPECT_EQ(12.7f, ShaderFloatValue::FromProperty(own.index).Resolve(&sheet));
    // The sheet lacks this name, so the lookup falls through to the global properties; a null
    // sheet must give the same answer.
    EXPECT_EQ(-3.0f, ShaderFloatValue::FromProperty(global.index).Resolve(&sheet));
    EXPECT_EQ(-3.0f, ShaderFloatValue::FromProperty(global.index).Resolve(nullptr));
    // A property nobody holds reads as 0, not as the value's constant.
    ShaderFloatValue missing = ShaderFloatValue::FromProperty(FastPropertyName("_StateMissing").index);
    missing.val = 9.0f;
    EXPECT_EQ(0.0f, missing.Resolve(&sheet));
    // Built-in ids read the device's values.
    ShaderFloatValue builtin = ShaderFloatValue::FromProperty(int(FastPropertyName::kBuiltinVectorBit | 3));
    // Set after the value was made, so 0.25 can only come from a lookup at Resolve time. The 3 in
    // the id picks the vector, and a float reads its first component.
    scope.builtins.vectors[3][0] = 0.25f;
    EXPECT_EQ(0.25f, builtin.Resolve(&sheet));
}

TEST(ShaderStateValues, WholeVectorPropertyIgnoresTheComponents)
{
    ScopedShaderProperties scope;
    FastPropertyName color("_StateColor");
    FastPropertyName scalar("_StateScalar");
    ShaderPropertySheet sheet;
    sheet.SetVector(color, Vector4f(0.1f, 0.2f, 0.3f, 0.4f));
    sheet.SetFloat(scalar, 7.0f);

    ShaderVectorValue whole(5, 6, 7, 8);
    whole.name = color;
    // With the name set, y must resolve to the colour's 0.2, neither the scalar's 7 nor the
    // constant 6.
    whole.y = ShaderFloatValue::FromProperty(scalar.index);
    const Vector4f resolved = whole.Resolve(&sheet);
    EXPECT_EQ(Vector4f(0.1f, 0.2f, 0.3f, 0.4f), resolved);

    ShaderVectorValue parts(5, 6, 7, 8);
    parts.z = ShaderFloatValue::FromProperty(scalar.index);
    EXPECT_EQ(Vector4f(5, 6, 7.0f, 8), parts.Resolve(&sheet));
    // One component bound to a property is enough to make the whole vector non-constant.
    EXPECT_FALSE(parts.IsConstant());
    EXPECT_TRUE(ShaderVectorValue(1, 2, 3, 4).IsConstant());
}

// The usual sRGB encoding with the exact 1/2.4 exponent, written independently.
float ReferenceLinearToSRGB(float x)
{
    if (x <= 0.0031308f)
        return 12.92f * x;
    return 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

TEST(ShaderStateValues, LinearToGammaSpaceTable)
{
    struct Row
    {
        float in;
        float out;
        float tolerance;
    };
    // A tolerance of 0 demands exact equality, so the row at 0.0031308 pins that value to the
    // linear segment. Above 1 the curve is a plain power: 2 gives about 1.335, where the reference
    // formula would give about 1.353.
    const Row rows[] = {
        {-1.0f, 0.0f, 0.0f},
        {0.0f, 0.0f, 0.0f},
        {0.002f, 0.02584f, 1e-6f},
        {0.0031308f, 0.0031308f * 12.92f, 0.0f},
        {1.0f, 1.0f, 1e-6f},
        {2.0f, std::pow(2.0f, 0.41666f), 0.0f},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(row.out, LinearToGammaSpace(row.in), row.tolerance) << row.in;
    EXPECT_NEAR(1.335f, LinearToGammaSpace(2.0f), 5e-4f);
    // Between the ends it stays within the rounding of the shortened exponent of the usual curve.
    for (int i = 0; i <= 1000; ++i)
    {
        const float x = float(i) / 1000.0f;
        EXPECT_NEAR(ReferenceLinearToSRGB(x), LinearToGammaSpace(x), 2e-5f) << x;
    }
}
} // namespace
