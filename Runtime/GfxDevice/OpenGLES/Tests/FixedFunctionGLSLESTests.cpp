// Fixed-function keys and the GLSL ES texts they give: exact text where the layout matters, and
// every shape of key compiled and linked by Mesa's OpenGL ES 3 compiler in both dialects.
#include "Runtime/GfxDevice/OpenGLES/FixedFunctionGLSLES.h"
#include "Runtime/GfxDevice/OpenGLES/Tests/GLESTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Combiner words: operation in bits 8-15, source A in 16-17 (operand 18-23), source B in 0-1.
constexpr std::uint32_t Combiner(int operation, int sourceA, int operandA, int sourceB, int operandB, int scale = 1)
{
    // The fields must not overlap, since they are joined without masking: an operand above 63 for
    // A or B would spill into the next field. Combiner(2, 1, 0, 2, 3, 2) gives 2 | 3 << 2 | 2 << 8
    // | 1 << 16 | 2 << 24 = 0x0201020E.
    return std::uint32_t(sourceB) | std::uint32_t(operandB) << 2 | std::uint32_t(operation) << 8 |
           std::uint32_t(sourceA) << 16 | std::uint32_t(operandA) << 18 | std::uint32_t(scale) << 24;
}
const std::uint32_t kModulateTexturePrevious = Combiner(1, 1, 0, 0, 0);
const std::uint32_t kReplaceTexture = Combiner(0, 1, 0, 0, 0);
// Three-operand interpolate of texture and previous by the constant's alpha (third source 2).
const std::uint32_t kLerpByConstant = Combiner(0, 1, 0, 0, 0) | 0x8000 | 2 << 8;

FixedFunctionKeyGLES KeyOf(const FixedFunctionStateGLES& state, int fog = 0)
{
    FixedFunctionKeyGLES key;
    // The builder takes the fog mode by address, so it gets this function's own copy and the
    // caller's value cannot change.
    BuildFixedFunctionKeyGLES(state, &fog, key);
    return key;
}

std::string MainBody(const std::string& text)
{
    const std::size_t at = text.find("void main()\n{\n");
    // 14 is the length of the searched text, both newlines included, so the result starts at the
    // first statement. Text without a main gives an empty string, in which a search for an
    // expected call fails.
    return at == std::string::npos ? std::string() : text.substr(at + 14);
}
} // namespace

TEST(FixedFunctionGLSLESTest, KeyStartsAllOnesAndRecordsTheState)
{
    FixedFunctionStateGLES state;
    state.lightingEnabled = true;
    state.lightCount = 2;
    state.lightTypes[0] = 1;
    state.lightTypes[1] = 2;
    state.colorMaterial = 2;
    state.hasVertexColor = false;
    state.unitCount = 2;
    state.units[0].colorCombiner = kReplaceTexture;
    state.units[1].textureDimension = 4;
    state.units[1].texGenMode = 4;
    state.units[1].projectiveMatrix = true;
    state.alphaFunction = 4;
    state.primitiveType = 5;
    // A negative fog mode has to end up as mode 0 in the key, which is checked below.
    int fog = -1;
    FixedFunctionKeyGLES key;
    BuildFixedFunctionKeyGLES(state, &fog, key);
    // Each light has one nibble, the lowest for light 0: type 1 in bits 0-3 and type 2 in bits 4-7
    // give 0x21, with ones above.
    EXPECT_EQ(key.lightTypes, 0xFFFFFF21u); // absent lights keep their all-ones nibbles
    EXPECT_EQ(key.colorCombiners[0], kReplaceTexture);
    EXPECT_EQ(key.colorCombiners[2], 0xFFFFFFFFu);
    EXPECT_EQ(key.texGenModes[1], 4u);
    // Coordinate generation modes don't follow the all-ones rule: a unit beyond the count reads 0.
    EXPECT_EQ(key.texGenModes[5], 0u);
    // Each unit has two bits here, so unit 1 owns bits 2 and 3, and both set give 3 << 2 = 0xC.
    EXPECT_EQ(key.textureMatrix, 0xCu); // unit 1: generates coordinates and divides by w
    // One bit per unit: only unit 1 has texture dimension 4, so the mask is 1 << 1.
    EXPECT_EQ(key.cubeMaps, 2);
    EXPECT_EQ(key.fogMode, 0);
    EXPECT_EQ(key.alphaFunction, 4);
    EXPECT_EQ(key.flags, kFFKeyLighting | kFFKeyColorMaterialAmbientDiffuse | kFFKeyUniformColor | kFFKeyPoints);

    // When an extension does the alpha test, the shader needs no code for it, so the function must
    // leave the key. Function 8 below also gives 0, so such states share a key with those that
    // have no test.
    state.alphaTestByExtension = true;
    EXPECT_EQ(KeyOf(state).alphaFunction, 0);
    state.alphaTestByExtension = false;
    state.alphaFunction = 8;
    EXPECT_EQ(KeyOf(state).alphaFunction, 0);

    // The capture has to exist before the key is built, or the message would be missed.
    LogCapture log;
    state.colorMaterial = 3;
    const FixedFunctionKeyGLES odd = KeyOf(state);
    EXPECT_TRUE(log.Contains("Unsupported color material mode"));
    // An unsupported mode sets neither colour material flag, so the key falls back to plain
    // material colours.
    EXPECT_EQ(odd.flags & (kFFKeyColorMaterialAmbientDiffuse | kFFKeyColorMaterialEmission), 0);
}

TEST(FixedFunctionGLSLESTest, UnlitUntexturedTextsAreMinimal)
{
    const FixedFunctionKeyGLES key = KeyOf(FixedFunctionStateGLES());
    const std::string vertex100 = GenerateFixedFunctionVertexGLSL(key, 100, false);
    // The whole text is compared, so any change in declaration order, precision or spacing fails
    // here. The normal is declared even though this unlit main never reads it.
    EXPECT_EQ(vertex100, "uniform highp mat4 glstate_matrix_mvp;\nattribute highp vec4 _glesVertex;\n"
                         "attribute mediump vec3 _glesNormal;\nattribute lowp vec4 _glesColor;\nvarying lowp vec4 v_color;\n"
                         "\nvoid main()\n{\n    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
                         "    vec4 vertexColor = _glesColor;\n    v_color = vertexColor;\n}\n");
    EXPECT_EQ(GenerateFixedFunctionFragmentGLSL(key, 100),
              "varying lowp vec4 v_color;\n\nvoid main()\n{\n    lowp vec4 color = v_color;\n    gl_FragColor = color;\n}\n");
    const std::string fragment300 = GenerateFixedFunctionFragmentGLSL(key, 300);
    // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
    // rest of the text free.
    EXPECT_EQ(fragment300.rfind("#version 300 es\nin lowp vec4 v_color;\nout lowp vec4 _glesFragColor;\n", 0), 0u);
    EXPECT_EQ(GenerateFixedFunctionVertexGLSL(key, 300, true).rfind("#version 300 es\nuniform _ffTransform {\n", 0), 0u);
}

TEST(FixedFunctionGLSLESTest, CombinersWriteOneOrTwoAssignments)
{
    FixedFunctionStateGLES state;
    state.unitCount = 2;
    // Equal colour and alpha words are what allow a single .rgba assignment; differing words are
    // split into .rgb and .a, as the last part of this test shows.
    state.units[0].colorCombiner = state.units[0].alphaCombiner = kModulateTexturePrevious;
    state.units[1].colorCombiner = Combiner(7, 1, 0, 0, 0); // dot3 into all four channels
    state.units[1].alphaCombiner = Combiner(6, 1, 0, 0, 0);
    const std::string fragment = GenerateFixedFunctionFragmentGLSL(KeyOf(state), 100);
    EXPECT_NE(fragment.find("        lowp vec4 prev = v_color;\n"
                            "        color = (texture).rgba * (prev).rgba;\n"),
              std::string::npos);
    // The first unit takes the vertex colour as its previous value, and later units take the
    // running colour.
    EXPECT_NE(fragment.find("        lowp vec4 prev = color;\n"
                            "        color = vec4(4.0 * dot((texture).rgb - vec3(0.5), (prev).rgb - vec3(0.5)));\n    }\n"),
              std::string::npos); // the dot3 alpha word writes nothing
    EXPECT_EQ(fragment.find("color.a ="), std::string::npos);

    state.unitCount = 1;
    // Operand 3 on source B reads one minus the constant's alpha, and scale 2 appends the
    // multiplication by 2.0. The alpha word has scale 1, so its line has no factor.
    state.units[0].colorCombiner = Combiner(2, 1, 0, 2, 3, 2);
    state.units[0].alphaCombiner = kLerpByConstant;
    const std::string split = GenerateFixedFunctionFragmentGLSL(KeyOf(state), 100);
    // The first source is the end reached at a third operand of 1: with a constant alpha of 0.25
    // the result is 0.75 of previous plus 0.25 of texture.
    EXPECT_NE(split.find("        color.rgb = ((texture).rgb + (vec4(1.0) - _glesTextureEnvColor0).aaa) * float(2.0);\n"
                         "        color.a = mix((prev).a, (texture).a, (_glesTextureEnvColor0).a);\n"),
              std::string::npos);
}

// The generated condition is the one that fails the test. Function 4 keeps alpha up to and
// including the reference: at 0.5, an alpha of 0.5 stays and 0.6 is discarded. Function 1 discards
// with no condition, and function 8 adds nothing.
TEST(FixedFunctionGLSLESTest, AlphaTestDiscardsByTheNegatedComparison)
{
    const struct
    {
        int function;
        const char* tail;
    } cases[] = {
        {1, "    gl_FragColor = color;\n        discard;\n}\n"},
        {4, "    if (color.a >_glesAlphaTestReference)\n        discard;\n}\n"},
        {7, "    if (color.a <_glesAlphaTestReference)\n        discard;\n}\n"},
        {8, "    gl_FragColor = color;\n}\n"},
    };
    for (const auto& c : cases)
    {
        FixedFunctionStateGLES state;
        state.alphaFunction = c.function;
        const std::string text = GenerateFixedFunctionFragmentGLSL(KeyOf(state), 100);
        const std::string tail = c.tail;
        // A text shorter than the tail would make the unsigned subtraction below wrap and substr
        // throw, so the test stops here instead.
        ASSERT_GE(text.size(), tail.size()) << c.function;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << c.function;
        // Function 1 still declares the reference although its discard never reads it; only
        // function 8 goes without.
        EXPECT_EQ(text.find("uniform lowp float _glesAlphaTestReference;") != std::string::npos, c.function != 8)
            << c.function;
    }
}

TEST(FixedFunctionGLSLESTest, MoreThanFourLightsLightWithTheFirstFour)
{
    FixedFunctionStateGLES state;
    state.lightingEnabled = true;
    state.lightCount = 6;
    for (int& type : state.lightTypes)
        type = 2;
    // Only main is searched, so a mention of a light in the declarations or helper functions can't
    // affect the result. Of six lights, indices 0 to 3 may appear.
    const std::string body = MainBody(GenerateFixedFunctionVertexGLSL(KeyOf(state), 100, false));
    EXPECT_NE(body.find("computePointLight(light3,"), std::string::npos);
    EXPECT_EQ(body.find("light4"), std::string::npos);
}

TEST(FixedFunctionGLSLESTest, EveryShapeOfKeyCompilesAndLinksInBothDialects)
{
    ASSERT_TRUE(MakeTestGLESContextCurrent());
    std::string rejected;
    // A shader that must fail comes first: if the helper accepted everything, the loop below would
    // prove nothing. The log also has to name the failing stage.
    ASSERT_FALSE(CompileAndLinkGLES("void main() { gl_Position = undeclared; }\n",
                                    GenerateFixedFunctionFragmentGLSL(KeyOf(FixedFunctionStateGLES()), 100), rejected));
    EXPECT_NE(rejected.find("vertex: "), std::string::npos);
    struct Case
    {
        const char* name;
        FixedFunctionStateGLES state;
        int fog;
    };
    // The elements are value-initialised, so a case that doesn't set fog has mode 0. Together the
    // cases cover modes 0 to 3.
    std::vector<Case> cases(8);
    cases[0].name = "unlit";
    cases[1].name = "lit directional, specular, emission material, uniform colour";
    cases[1].state.lightingEnabled = true;
    cases[1].state.lightCount = 1;
    cases[1].state.lightTypes[0] = 1;
    cases[1].state.specularEnabled = true;
    cases[1].state.colorMaterial = 1;
    cases[1].state.hasVertexColor = false;
    cases[2].name = "spot and point lights with linear fog";
    cases[2].state.lightingEnabled = true;
    // Five lights also go past the limit of four, and only light 1 gets type 2, so the default
    // type is compiled beside it.
    cases[2].state.lightCount = 5;
    cases[2].state.lightTypes[1] = 2;
    cases[2].fog = 1;
    cases[3].name = "two textures, matrix with divide, exponential squared fog";
    cases[3].state.unitCount = 2;
    cases[3].state.units[0].colorCombiner = cases[3].state.units[0].alphaCombiner = kModulateTexturePrevious;
    cases[3].state.units[1].colorCombiner = Combiner(3, 1, 0, 0, 0);
    cases[3].state.units[1].alphaCombiner = kLerpByConstant;
    cases[3].state.units[1].identityMatrix = false;
    cases[3].state.units[1].projectiveMatrix = true;
    cases[3].fog = 3;
    cases[4].name = "cube reflection with lighting";
    cases[4].state.lightingEnabled = true;
    cases[4].state.unitCount = 1;
    cases[4].state.units[0].textureDimension = 4;
    cases[4].state.units[0].texGenMode = 4;
    cases[4].state.units[0].colorCombiner = cases[4].state.units[0].alphaCombiner = kReplaceTexture;
    cases[5].name = "object-linear projective coordinates, dot3, points, alpha test";
    cases[5].state.unitCount = 1;
    cases[5].state.units[0].texGenMode = 2;
    // Operation 6 leaves alpha to its own word, unlike operation 7, so this case compiles a dot3
    // colour next to a separate alpha assignment.
    cases[5].state.units[0].colorCombiner = Combiner(6, 1, 0, 3, 0);
    cases[5].state.units[0].alphaCombiner = Combiner(4, 1, 1, 0, 1);
    cases[5].state.primitiveType = 5;
    cases[5].state.alphaFunction = 3;
    cases[5].fog = 2;
    cases[6].name = "eight units";
    // The count is one above the eight units the case is named for, so a count that is too high
    // must still give shaders that link.
    cases[6].state.unitCount = 9;
    for (auto& unit : cases[6].state.units)
        unit.colorCombiner = unit.alphaCombiner = Combiner(1, 1, 0, 2, 0);
    cases[7].name = "multiply-add and multiply-subtract";
    cases[7].state.unitCount = 2;
    // Bits 13-14 choose the three-operand form: 0 interpolates, as in kLerpByConstant, while 1 and
    // 3 are the two forms named here. Bits 8-9 stay 0, so the third source is the previous colour.
    cases[7].state.units[0].colorCombiner = cases[7].state.units[0].alphaCombiner = Combiner(0, 1, 0, 0, 0) | 0x8000 | 1 << 13;
    cases[7].state.units[1].colorCombiner = cases[7].state.units[1].alphaCombiner = Combiner(0, 1, 0, 3, 0) | 0x8000 | 3 << 13;
    for (const Case& c : cases)
    {
        const FixedFunctionKeyGLES key = KeyOf(c.state, c.fog);
        for (int version : {100, 300})
        {
            for (bool blocks : {false, true})
            {
                // Uniform blocks don't exist in GLSL ES 1.00, so each key is compiled three times:
                // version 100, and version 300 without and with blocks.
                if (blocks && version < 300)
                    continue;
                std::string log;
                EXPECT_TRUE(CompileAndLinkGLES(GenerateFixedFunctionVertexGLSL(key, version, blocks),
                                               GenerateFixedFunctionFragmentGLSL(key, version), log))
                    << c.name << " version " << version << (blocks ? " with blocks" : "") << ": " << log;
            }
        }
    }
}
