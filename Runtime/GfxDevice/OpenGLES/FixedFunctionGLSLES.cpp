/*
 * Turns fixed-function state into GLSL ES source text. BuildFixedFunctionKeyGLES packs the state
 * into a key, and the two generators read only that key, the language version and, for the vertex
 * text, the block choice. The vertex text handles transform, lighting, texture coordinates and fog
 * factors; the fragment text runs one combiner block per unit, then fog and the alpha test. The
 * two texts are written separately but have to link, so both must derive the names, types and
 * presence of the varyings from the same key tests.
 */
#include "Runtime/GfxDevice/OpenGLES/FixedFunctionGLSLES.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"

#include <algorithm>
#include <cstring>

namespace
{
bool IsCubeUnit(const FixedFunctionKeyGLES& key, int unit)
{
    return (key.cubeMaps >> unit) & 1;
}

bool AppliesMatrix(const FixedFunctionKeyGLES& key, int unit)
{
    // Each unit owns two bits. With textureMatrix 0x0C, unit 1 reads 3, so it applies its matrix
    // and divides by w, while unit 0 reads 0 and does neither.
    return (key.textureMatrix >> (unit * 2)) & 1;
}

bool DividesByW(const FixedFunctionKeyGLES& key, int unit)
{
    return (key.textureMatrix >> (unit * 2)) & 2;
}

int LightType(const FixedFunctionKeyGLES& key, int light)
{
    return int((key.lightTypes >> (light * 4)) & 0xF);
}

std::string Number(int value)
{
    return std::to_string(value);
}

// One combiner word as the generator reads it.
struct Combiner
{
    int sourceA, operandA, sourceB, operandB, sourceC, operandC, operation, scale;
};

// Bits 0-7 hold source and operand B, 8-15 the operation, 16-23 source and operand A, 24-31 the
// scale. For example 0x01010100 decodes to texture times prev at scale 1, which comes out as
// "color = (texture).rgba * (prev).rgba;".
Combiner DecodeCombiner(std::uint32_t word)
{
    Combiner c;
    c.sourceA = int((word >> 16) & 3);
    c.operandA = int((word >> 18) & 0x3F);
    c.sourceB = int(word & 3);
    c.operandB = int((word >> 2) & 0x3F);
    c.operation = int((word >> 8) & 0xFF);
    c.scale = int((word >> 24) & 0xFF);
    c.sourceC = 0;
    c.operandC = 0;
    // Bit 15 marks a three-source word. Bits 8-14 then hold the third source, its operand and a
    // small function code, so the operation read above is meaningless and each case below replaces
    // it.
    if (word & 0x8000)
    {
        c.sourceC = int((word >> 8) & 3);
        // The third operand is an alpha one: stored 0 becomes 1 (alpha) and stored 1 becomes 3
        // (one minus alpha), the numbering the other operands use.
        c.operandC = int(((word >> 11) & 3) * 2 + 1);
        switch ((word >> 13) & 3)
        {
            case 0:
                c.operation = 5;
                break;
            case 1:
                c.operation = 8;
                break;
            case 3:
                c.operation = 9;
                break;
            default:
                ErrorString("Combiner function not supported by OpenGLES, defaulting to LERP!");
                c.operation = 5;
                break;
        }
    }
    return c;
}

// The GLSL spelling of one assignment width: the type, the part of color written, and the swizzles
// that read a source as colour or as alpha. The alpha swizzle repeats .a so that its result has as
// many components as the target.
struct Width
{
    const char* type;
    const char* suffix;
    const char* colorSwizzle;
    const char* alphaSwizzle;
};
const Width kVec4 = {"vec4", "", ".rgba", ".aaaa"};
const Width kVec3 = {"vec3", ".rgb", ".rgb", ".aaa"};
const Width kFloat = {"float", ".a", ".a", ".a"};

bool OneMinus(int operand)
{
    // Operands 0 and 1 read colour and alpha; 2 and 3 read one minus colour and one minus alpha.
    return operand == 2 || operand == 3;
}

// Every result is a vec4 expression, so the caller can put any swizzle on it. "prev" and "texture"
// are the locals that WriteCombinerStage declares.
std::string Source(int source, int unit)
{
    switch (source)
    {
        case 0:
            return "prev";
        case 1:
            return "texture";
        case 2:
            return "_glesTextureEnvColor" + Number(unit);
        case 3:
            return "v_color";
        default:
            PrintConsole("Error: Unsupported combiner source %d\n", source);
            return "vec4(1.0)";
    }
}

std::string SourceTerm(int source, int operand, int unit)
{
    // The parentheses make a following swizzle apply to the whole difference: operand 3 on prev at
    // vec3 width gives "(vec4(1.0) - prev).aaa".
    return std::string("(") + (OneMinus(operand) ? "vec4(1.0) - " : "") + Source(source, unit) + ")";
}

std::string Argument(int source, int operand, int unit, const Width& width)
{
    const bool alpha = operand == 1 || operand == 3;
    return SourceTerm(source, operand, unit) + (alpha ? width.alphaSwizzle : width.colorSwizzle);
}

void WriteCombinerExpression(std::string& out, int unit, std::uint32_t word, const Width& requested)
{
    const Combiner c = DecodeCombiner(word);
    // A dot product writes all four components of color, whichever width was asked for. A separate
    // alpha request for one therefore writes nothing and leaves color.a as it stands.
    const bool dot3 = c.operation == 6 || c.operation == 7;
    if (dot3 && std::strcmp(requested.type, "float") == 0)
        return;
    const Width& width = dot3 ? kVec4 : requested;
    const std::string a = Argument(c.sourceA, c.operandA, unit, width);
    const std::string b = Argument(c.sourceB, c.operandB, unit, width);
    const std::string third = Argument(c.sourceC, c.operandC, unit, width);
    out += "        color";
    out += width.suffix;
    out += " = ";
    switch (c.operation)
    {
        case 0:
            out += a;
            break;
        case 1:
            out += a + " * " + b;
            break;
        case 2:
            out += "(" + a + " + " + b + ")";
            break;
        case 3:
            // The 0.5 is wrapped in the target's type, such as vec3(0.5), to match the operands.
            out += "(" + a + " + " + b + " - " + width.type + "(0.5)" + ")";
            break;
        case 4:
            out += "(" + a + " - " + b + ")";
            break;
        case 5:
            // mix takes the third source as a scalar, which fits every width. At 1 the result is
            // argument A, at 0 argument B, hence the swapped order.
            out += "mix(" + b + ", " + a + ", " + SourceTerm(c.sourceC, c.operandC, unit) +
                   ((c.operandC == 1 || c.operandC == 3) ? ".a" : "") + ")";
            break;
        case 6:
            // Inputs are moved from 0..1 to -0.5..0.5, and the factor 4 restores the range: two
            // inputs of (1, 0.5, 0.5) give 4 * 0.25 = 1. Alpha comes from source A, while
            // operation 7 spreads the dot product over alpha too.
            out += std::string("vec4") + "(vec3(4.0 * dot(" + Argument(c.sourceA, c.operandA, unit, kVec3) +
                   " - vec3(0.5), " + Argument(c.sourceB, c.operandB, unit, kVec3) + " - vec3(0.5))), " +
                   SourceTerm(c.sourceA, c.operandA, unit) + ".a" + ")";
            break;
        case 7:
            out += std::string("vec4") + "(4.0 * dot(" + Argument(c.sourceA, c.operandA, unit, kVec3) +
                   " - vec3(0.5), " + Argument(c.sourceB, c.operandB, unit, kVec3) + " - vec3(0.5)))";
            break;
        case 8:
            out += "(" + a + " * " + third + " + " + b + ")";
            break;
        case 9:
            out += "(" + a + " * " + third + " - " + b + ")";
            break;
        default:
            // An unknown operation still yields a complete statement of the right type, so the
            // shader text stays valid.
            PrintConsole("Error: Unsupported combiner operation %d\n", c.operation);
            out += std::string(width.type) + "(1.0)";
            break;
    }
    // Sums and differences above are parenthesised so that the scale multiplies the whole result.
    // The ".0" is needed because GLSL ES does not convert integers to float implicitly.
    if (c.scale != 1)
        out += " * float(" + Number(c.scale) + ".0)";
    out += ";\n";
}

void WriteCombinerStage(std::string& out, const FixedFunctionKeyGLES& key, int unit, int glslVersion)
{
    // Each unit gets its own block, so "texture" and "prev" can be declared again for the next
    // one.
    out += "    {\n        /* Combiner " + Number(unit) + " */\n";
    const char* sample = glslVersion >= 300 ? "texture" : IsCubeUnit(key, unit) ? "textureCube" : "texture2D";
    // The local named texture comes into scope only after its initializer, so with version 300 the
    // call on the right still means the built-in function.
    out += std::string("        lowp vec4 texture = ") + sample + "(u_sampler" + Number(unit) + ", v_texCoord" +
           Number(unit) + ");\n";
    // prev is a copy taken before this stage writes color, so the alpha statement does not see
    // what the colour statement has just stored. Unit 0 starts from the interpolated vertex
    // colour.
    out += std::string("        lowp vec4 prev = ") + (unit == 0 ? "v_color" : "color") + ";\n";
    // Equal words need one vec4 statement. Otherwise colour goes first and alpha second: a dot
    // product in the colour word also writes alpha, and the alpha word must have the last say.
    if (key.colorCombiners[unit] == key.alphaCombiners[unit])
        WriteCombinerExpression(out, unit, key.colorCombiners[unit], kVec4);
    else
    {
        WriteCombinerExpression(out, unit, key.colorCombiners[unit], kVec3);
        WriteCombinerExpression(out, unit, key.alphaCombiners[unit], kFloat);
    }
    out += "    }\n";
}
} // namespace

void BuildFixedFunctionKeyGLES(const FixedFunctionStateGLES& state, const int* fogMode, FixedFunctionKeyGLES& key)
{
    // Combiners and light types beyond the counts keep this filler, so leftover values in unused
    // state entries cannot make two equivalent states produce different keys. The structure is
    // packed, so no padding bytes are involved.
    std::memset(&key, 0xFF, sizeof(key));
    key.lightCount = 0;
    key.flags = 0;
    key.cubeMaps = 0;
    key.textureMatrix = 0;
    if (state.lightingEnabled)
    {
        key.flags |= kFFKeyLighting;
        // Eight lights at four bits each fill lightTypes exactly.
        const int count = std::clamp(state.lightCount, 0, 8);
        key.lightCount = std::uint8_t(count);
        // With no lights this stays true and the flag is set, so readers of the flag have to check
        // lightCount as well.
        bool directionalOnly = true;
        for (int i = 0; i < count; ++i)
        {
            // The filler is all ones, so the light's four bits must be cleared before its type is
            // merged in. Types 1 and 0 for two lights leave 0xFFFFFF01.
            key.lightTypes &= ~(0xFu << (i * 4));
            key.lightTypes |= std::uint32_t(state.lightTypes[i] & 0xF) << (i * 4);
            directionalOnly = directionalOnly && state.lightTypes[i] == 1;
        }
        if (directionalOnly)
            key.flags |= kFFKeyDirectionalLightsOnly;
        if (state.specularEnabled)
            key.flags |= kFFKeySpecular;
        // An unsupported mode is reported and sets neither flag, which leaves the material
        // uniforms as the source of every term.
        if (state.colorMaterial == 1)
            key.flags |= kFFKeyColorMaterialEmission;
        else if (state.colorMaterial == 2)
            key.flags |= kFFKeyColorMaterialAmbientDiffuse;
        else if (state.colorMaterial != 0)
            ErrorString("Unsupported color material mode");
    }
    if (!state.hasVertexColor)
        key.flags |= kFFKeyUniformColor;
    const int units = std::clamp(state.unitCount, 0, int(kFixedFunctionMaxUnitsGLES));
    key.unitCount = std::uint8_t(units);
    for (int i = 0; i < kFixedFunctionMaxUnitsGLES; ++i)
        key.texGenModes[i] = 0;
    for (int i = 0; i < units; ++i)
    {
        const FixedFunctionStateGLES::Unit& unit = state.units[i];
        if (unit.textureDimension == 4)
            key.cubeMaps |= std::uint8_t(1u << i);
        key.colorCombiners[i] = unit.colorCombiner;
        key.alphaCombiners[i] = unit.alphaCombiner;
        key.texGenModes[i] = std::uint32_t(unit.texGenMode);
        // Only an identity matrix without coordinate generation lets the raw coordinate through;
        // any generation mode needs the matrix.
        if (!(unit.identityMatrix && unit.texGenMode == 0))
            key.textureMatrix |= 1u << (i * 2);
        if (unit.projectiveMatrix)
            key.textureMatrix |= 2u << (i * 2);
    }
    // No fog pointer and a mode of -1 both mean no fog, so they share one key value.
    const int fog = fogMode != nullptr ? *fogMode : 0;
    key.fogMode = std::int8_t(fog == -1 ? 0 : fog);
    const int alpha = state.alphaFunction;
    // Functions 0, 8 and -1 need no test in the shader, and neither does a test done by the
    // extension. Folding them all to 0 avoids separate programs with the same text.
    key.alphaFunction = (state.alphaTestByExtension || alpha == 0 || alpha == 8 || alpha == -1) ? 0 : std::uint8_t(alpha);
    if (state.primitiveType == 5)
        key.flags |= kFFKeyPoints;
}

namespace
{
// A cube unit's coordinates always go through its matrix, so it is declared for cube units too.
bool DeclaresTextureMatrix(const FixedFunctionKeyGLES& key, int unit)
{
    return AppliesMatrix(key, unit) || IsCubeUnit(key, unit);
}

void WriteLightingDeclarations(std::string& out, const FixedFunctionKeyGLES& key)
{
    out += "struct LightModelParameters {\n    vec4 ambient;\n};\n";
    out += "struct MaterialParameters {\n    vec4 emission;\n    vec4 ambient;\n    vec4 diffuse;\n"
           "    vec4 specular;\n    float shininess;\n};\n";
    // These are needed even with no lights, because emission, ambient and the material's alpha
    // still make up the vertex colour.
    out += "uniform LightModelParameters _glesLightModel;\nuniform MaterialParameters _glesFrontMaterial;\n";
    if (key.lightCount == 0)
        return;
    out += "struct LightSourceParameters {\n    vec4 diffuse;\n    vec4 position;\n    vec3 spotDirection;\n"
           "    vec4 atten;\n};\n";
    out += "uniform vec4 glstate_lightmodel_ambient;\n";
    for (const char* name : {"morvo_LightColor", "morvo_LightPosition", "morvo_SpotDirection", "morvo_LightAtten"})
        for (int n = 0; n < kFixedFunctionMaxShaderLightsGLES; ++n)
            out += std::string("uniform vec4 ") + name + Number(n) + ";\n";
    out += "uniform mat3 _glesNormalMatrix;\n";
    // Scaling by the opposite w avoids a division and covers lights at infinity: a target with w 0
    // gives its own xyz times from.w. For two points with w 1 it is the plain difference.
    out += "\nvec3 direction(vec4 from, vec4 to)\n{\n    return (to.xyz * from.w - from.xyz * to.w);\n}\n";
    const char* diffuse = (key.flags & kFFKeyColorMaterialAmbientDiffuse) ? "vertexColor" : "_glesFrontMaterial.diffuse";
    out += "\nvec3 computeLighting(LightSourceParameters light, vec3 dirToLight, vec3 eyeNormal, vec4 vertexColor)\n{\n"
           "    float NdotL = max(dot(eyeNormal, dirToLight), 0.0);\n";
    out += std::string("    vec3 color = NdotL * ") + diffuse + ".rgb * light.diffuse.rgb;\n";
    // The half vector uses a fixed view direction of +z in eye space rather than one per vertex,
    // so highlights need no eye position here.
    if (key.flags & kFFKeySpecular)
        out += "    if (NdotL > 0.0)\n    {\n        vec3 h = normalize(dirToLight + vec3(0.0, 0.0, 1.0));\n"
               "\t\tfloat HdotN = max(dot(eyeNormal, h), 0.0);\n"
               "        color += pow(HdotN, _glesFrontMaterial.shininess) * _glesFrontMaterial.specular.rgb * "
               "light.diffuse.rgb;\n    }\n";
    out += "    return color;\n}\n";
    out += "\nvec3 computeDirLight(LightSourceParameters light, vec3 eyeNormal, vec4 vertexColor)\n{\n"
           "    vec3 dirToLight = light.position.xyz;\n"
           "    return clamp(computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n}\n";
    // Shared by point and spot lights. The squared distance must be taken before dirToLight is
    // normalised: with atten.z 0.25 and distance 2, att is 1 / (1 + 0.25 * 4) = 0.5.
    const char* attenuated = "    vec3 dirToLight = direction(eyePosition, light.position);\n"
                             "    float distSqr = dot(dirToLight, dirToLight);\n"
                             "    float att = 1.0 / (1.0 + light.atten.z * distSqr);\n"
                             "    dirToLight *= inversesqrt(distSqr);\n";
    out += "\nvec3 computePointLight(LightSourceParameters light, vec4 eyePosition, vec3 eyeNormal, vec4 vertexColor)\n{\n";
    out += attenuated;
    out += "    return clamp(att * computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n}\n";
    out += "\nvec3 computeSpotLight(LightSourceParameters light, vec4 eyePosition, vec3 eyeNormal, vec4 vertexColor)\n{\n";
    out += attenuated;
    // rho is the cosine between the direction to the light and spotDirection, which therefore has
    // to point back against the beam. With atten.x 0.5 and atten.y 4, a cosine of 0.5 gives 0,
    // 0.625 gives 0.5, and 0.75 or more gives full light.
    out += "    float rho = max(dot(dirToLight, light.spotDirection), 0.0);\n"
           "    float spotAtt = (rho - light.atten.x) * light.atten.y;\n    spotAtt = clamp(spotAtt, 0.0, 1.0);\n"
           "    return clamp(att * spotAtt * computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n}\n";
}

void WriteUnitTexCoords(std::string& out, const FixedFunctionKeyGLES& key, int i)
{
    const std::string n = Number(i);
    const std::string transformed = "glstate_matrix_texture" + n + " * _glesMultiTexCoord" + n;
    if (IsCubeUnit(key, i))
    {
        out += "    v_texCoord" + n + " = vec3(" + transformed + ");\n";
        // Reflects the eye-space position about the transformed coordinate, which serves as the
        // normal. The extra braces keep n local, so several units can use this mode.
        if (key.texGenModes[i] == 4)
            out += "{\n    vec3 n = v_texCoord" + n + ".xyz;\n    v_texCoord" + n +
                   " = reflect(eyePosition.xyz * eyePosition.w, n);\n}\n";
    }
    else if (key.texGenModes[i] == 2)
        out += "    v_texGenObjCoord" + n + " = (" + transformed + ").xyzw;\n";
    else if (AppliesMatrix(key, i))
    {
        // The temporary carries the unit number because these lines share main's scope. Here the
        // division by w happens per vertex; mode 2 above passes all four components on so that the
        // fragment shader can divide per pixel.
        out += "    vec4 tmpTexCoord" + n + " = (" + transformed + ").xyzw;\n";
        out += "    v_texCoord" + n + " = tmpTexCoord" + n + ".xy" + (DividesByW(key, i) ? " / tmpTexCoord" + n + ".w" : "") +
               ";\n";
    }
    else
        out += "    v_texCoord" + n + " = _glesMultiTexCoord" + n + ".xy;\n";
}

void WriteVertexLighting(std::string& out, const FixedFunctionKeyGLES& key)
{
    const char* emission = (key.flags & kFFKeyColorMaterialEmission) ? "vertexColor" : "_glesFrontMaterial.emission";
    const bool ambientDiffuse = key.flags & kFFKeyColorMaterialAmbientDiffuse;
    const char* ambient = ambientDiffuse ? "vertexColor" : "_glesFrontMaterial.ambient";
    out += std::string("    vec3 color        = ") + emission + ".rgb + " + ambient + ".rgb * _glesLightModel.ambient.rgb;\n";
    if (key.lightCount > 0)
    {
        out += "    vec3 eyeNormal    = normalize(_glesNormalMatrix * _glesNormal);\n";
        // The key can count eight lights, but uniforms exist for four, so later lights add nothing
        // to the shader.
        const int lights = std::min(int(key.lightCount), int(kFixedFunctionMaxShaderLightsGLES));
        for (int l = 0; l < lights; ++l)
        {
            const std::string n = Number(l), light = "light" + n;
            out += "    LightSourceParameters " + light + ";\n";
            out += "    " + light + ".diffuse = morvo_LightColor" + n + ";\n";
            out += "    " + light + ".position = morvo_LightPosition" + n + ";\n";
            out += "    " + light + ".spotDirection = morvo_SpotDirection" + n + ".xyz;\n";
            out += "    " + light + ".atten = morvo_LightAtten" + n + ";\n";
            // Any type other than directional (1) or spot (0) is lit as a point light. Both of
            // those paths use eyePosition, which main declares unless every light in the key is
            // directional.
            const int type = LightType(key, l);
            if (type == 1)
                out += "    color += computeDirLight(" + light + ", eyeNormal, vertexColor);\n";
            else if (type == 0)
                out += "    color += computeSpotLight(" + light + ", eyePosition, eyeNormal, vertexColor);\n";
            else
                out += "    color += computePointLight(" + light + ", eyePosition, eyeNormal, vertexColor);\n";
        }
    }
    // Lights never change alpha; it comes straight from the diffuse source.
    out += std::string("    float alpha = ") + (ambientDiffuse ? "vertexColor" : "_glesFrontMaterial.diffuse") + ".a;\n";
    out += "    v_color = vec4(color, alpha);\n";
}
} // namespace

std::string GenerateFixedFunctionVertexGLSL(const FixedFunctionKeyGLES& key, int glslVersion, bool useUniformBlocks)
{
    const bool modern = glslVersion >= 300;
    const std::string attr = modern ? "in " : "attribute ", out = modern ? "out " : "varying ";
    const int units = std::min(int(key.unitCount), int(kFixedFunctionMaxUnitsGLES));
    const bool lighting = key.flags & kFFKeyLighting;
    // This must cover every later use of eyePosition: spot and point lights here, cube reflection
    // in the loop below.
    bool needsEyePosition = lighting && key.lightCount > 0 && !(key.flags & kFFKeyDirectionalLightsOnly);
    bool anyMatrix = false;
    for (int i = 0; i < units; ++i)
    {
        needsEyePosition = needsEyePosition || key.texGenModes[i] == 4;
        anyMatrix = anyMatrix || DeclaresTextureMatrix(key, i);
    }
    const bool fog = key.fogMode >= 1 && key.fogMode <= 3;
    // Inside a block the members go without the uniform keyword; outside, each matrix is a uniform
    // of its own.
    const std::string member = useUniformBlocks ? "    " : "uniform ";

    std::string text;
    // GLSL ES wants the version directive before anything else. Without one the text is read as
    // version 1.00, which matches the attribute and varying keywords.
    if (modern)
        text += "#version " + Number(glslVersion) + " es\n";
    if (useUniformBlocks)
        text += "uniform _ffTransform {\n";
    text += member + "highp mat4 glstate_matrix_mvp;\n";
    if (needsEyePosition)
        text += member + "highp mat4 glstate_matrix_modelview0;\n";
    if (useUniformBlocks)
        text += "};\n";
    text += attr + "highp vec4 _glesVertex;\n" + attr + "mediump vec3 _glesNormal;\n";
    text += (key.flags & kFFKeyUniformColor) ? std::string("uniform lowp vec4 _glesFFColor;\n") : attr + "lowp vec4 _glesColor;\n";
    text += out + "lowp vec4 v_color;\n";
    if (fog)
        text += "uniform highp vec4 _glesFogParams;\nuniform lowp vec4 _glesFogColor;\n" + out +
                "lowp vec4 _glesFogColorPreMul;\n" + out + "lowp vec4 _glesFogVar;\n";
    for (int i = 0; i < units; ++i)
    {
        const std::string n = Number(i);
        text += attr + (AppliesMatrix(key, i) ? "highp" : "mediump") + " vec4 _glesMultiTexCoord" + n + ";\n";
        // The fragment generator repeats this choice of name and type in the same order, cube
        // before mode 2, and the two must change together.
        text += out + (IsCubeUnit(key, i) ? "highp vec3 v_texCoord" : key.texGenModes[i] == 2 ? "highp vec4 v_texGenObjCoord" : "mediump vec2 v_texCoord") + n + ";\n";
    }
    // GLSL does not allow an empty uniform block, so it is opened only when some unit will declare
    // a matrix.
    if (anyMatrix)
    {
        if (useUniformBlocks)
            text += "uniform _ffUVTransform {\n";
        for (int i = 0; i < units; ++i)
            if (DeclaresTextureMatrix(key, i))
                text += member + "highp mat4 glstate_matrix_texture" + Number(i) + ";\n";
        if (useUniformBlocks)
            text += "};\n";
    }
    if (lighting)
        WriteLightingDeclarations(text, key);

    text += "\nvoid main()\n{\n    gl_Position = glstate_matrix_mvp * _glesVertex;\n";
    if (key.flags & kFFKeyPoints)
        text += "    gl_PointSize = 1.0;\n";
    text += (key.flags & kFFKeyUniformColor) ? "    vec4 vertexColor = _glesFFColor;\n" : "    vec4 vertexColor = _glesColor;\n";
    if (needsEyePosition)
        text += "    highp vec4 eyePosition  = glstate_matrix_modelview0 * _glesVertex;\n";
    for (int i = 0; i < units; ++i)
        WriteUnitTexCoords(text, key, i);
    if (fog)
    {
        // _glesFogVar is the share of the surface colour that survives. Its alpha is forced to 1
        // so that fog leaves alpha alone.
        if (key.fogMode == 1)
            text += "    _glesFogVar = vec4(clamp (_glesFogParams.z * gl_Position.z + _glesFogParams.w, 0.0, 1.0)); "
                    "_glesFogVar.a = 1.0;\n";
        else
        {
            // Mode 2 falls off as exp2(-d) and mode 3 as exp2(-d * d), each with its own density
            // component. At d = 2 they keep 0.25 and 0.0625 of the colour.
            text += key.fogMode == 2 ? "    float _patchFog = _glesFogParams.y * gl_Position.z;\n"
                                     : "    float _patchFog = _glesFogParams.x * gl_Position.z;\n"
                                       "    _patchFog = _patchFog * _patchFog;\n";
            text += "    _glesFogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0)); _glesFogVar.a = 1.0;\n";
        }
        // The fog's part is worked out per vertex, leaving the fragment shader one multiply and
        // one add. Surface 0.8, fog 0.4 and factor 0.25 give 0.2 + 0.3 = 0.5.
        text += "    _glesFogColorPreMul = _glesFogColor * (vec4(1.0)-_glesFogVar);\n";
    }
    if (lighting)
        WriteVertexLighting(text, key);
    else
        text += "    v_color = vertexColor;\n";
    text += "}\n";
    return text;
}

std::string GenerateFixedFunctionFragmentGLSL(const FixedFunctionKeyGLES& key, int glslVersion)
{
    const bool modern = glslVersion >= 300;
    const std::string in = modern ? "in " : "varying ";
    const char* output = modern ? "_glesFragColor" : "gl_FragColor";
    const int units = std::min(int(key.unitCount), int(kFixedFunctionMaxUnitsGLES));
    const bool alphaTest = key.alphaFunction != 0 && key.alphaFunction != 8;
    // The same range test as in the vertex generator, since these inputs exist only if that text
    // wrote them.
    const bool fog = key.fogMode >= 1 && key.fogMode <= 3;

    std::string text;
    if (modern)
        text += "#version " + Number(glslVersion) + " es\n";
    // Fragment shaders in GLSL ES have no default float precision, so every float variable
    // declared in this text must state its own.
    text += in + "lowp vec4 v_color;\n";
    if (alphaTest)
        text += "uniform lowp float _glesAlphaTestReference;\n";
    if (fog)
        text += in + "lowp vec4 _glesFogColorPreMul;\n" + in + "lowp vec4 _glesFogVar;\n";
    for (int i = 0; i < units; ++i)
    {
        const std::string n = Number(i);
        if (IsCubeUnit(key, i))
            text += in + "highp vec3 v_texCoord" + n + ";\nuniform samplerCube u_sampler" + n + ";\n";
        else
            text += in + (key.texGenModes[i] == 2 ? "highp vec4 v_texGenObjCoord" : "mediump vec2 v_texCoord") + n +
                    ";\nuniform sampler2D u_sampler" + n + ";\n";
        text += "uniform lowp vec4 _glesTextureEnvColor" + n + ";\n";
    }
    if (modern)
        text += "out lowp vec4 _glesFragColor;\n";
    text += "\nvoid main()\n{\n    lowp vec4 color = v_color;\n";
    // Dividing per pixel keeps projected textures correct across a triangle. The local takes the
    // usual v_texCoord name, so WriteCombinerStage needs no special case.
    for (int i = 0; i < units; ++i)
        if (!IsCubeUnit(key, i) && key.texGenModes[i] == 2)
        {
            const std::string n = Number(i);
            text += "\thighp vec2 v_texCoord" + n + " = v_texGenObjCoord" + n + ".xy / v_texGenObjCoord" + n + ".w;\n";
        }
    // Ascending order matters, because each stage takes the color left by the one before as its
    // prev.
    for (int i = 0; i < units; ++i)
        WriteCombinerStage(text, key, i, glslVersion);
    text += std::string("    ") + output + (fog ? " = color * _glesFogVar + _glesFogColorPreMul;\n" : " = color;\n");
    // Function 1 passes nothing, so every fragment is discarded without a comparison.
    if (key.alphaFunction == 1)
        text += "        discard;\n";
    else if (key.alphaFunction >= 2 && key.alphaFunction <= 7)
    {
        // The table holds the opposite of each comparison, because the shader tests for failure.
        // Function 5 picks entry 3, "<=", and so keeps only fragments whose alpha is greater than
        // the reference.
        static const char* const kNegated[] = {">=", "!=", ">", "<=", "==", "<"};
        text += std::string("    if (color.a ") + kNegated[key.alphaFunction - 2] + "_glesAlphaTestReference)\n";
        text += "        discard;\n";
    }
    text += "}\n";
    return text;
}
