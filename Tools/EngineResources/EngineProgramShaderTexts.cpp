/*
 * Assembles the ShaderLab sources of seven built-in shaders for depth textures, screen shadows and
 * deferred lighting from GLSL pieces held as constants. The text is glued from the inside out:
 * ProgramBlock wraps the GLSL, PassText adds render state, SubShaderText adds tags, ShaderText
 * names the whole. Each GLSL text holds both stages behind VERTEX and FRAGMENT guards that nothing
 * here defines, so whoever compiles it must define one of them. The shaders also depend on each
 * other's outputs: collected shadows carry packed depth for the blur, and the lighting's
 * SHADOWS_SCREEN variants read a per-pixel shadow. A change to a packing helper or a channel
 * layout must therefore be carried through all its readers.
 */
#include "Tools/EngineResources/EngineProgramShaderTexts.h"

#include <string>
#include <vector>

namespace
{
using Keywords = std::vector<const char*>;

// Depth read back from a depth texture, and depth packed into (and out of) two 8-bit channels.
const char kDepthHelpers[] = R"(
uniform vec4 _ZBufferParams;
float LinearDepth01(float stored) { return 1.0 / (_ZBufferParams.x * stored + _ZBufferParams.y); }
vec2 PackDepth(float depth) {
    vec2 parts = fract(vec2(1.0, 255.0) * clamp(depth, 0.0, 0.99999));
    parts.x -= parts.y / 255.0;
    return parts;
}
float UnpackDepth(vec2 parts) { return dot(parts, vec2(1.0, 1.0 / 255.0)); }
)";

// A full-screen quad of the blits and the loops' own quads: position and texture coordinate.
const char kQuadVertex[] = R"(
#ifdef VERTEX
uniform mat4 glstate_matrix_mvp;
varying vec2 uv;
void main() {
    gl_Position = glstate_matrix_mvp * gl_Vertex;
    uv = gl_MultiTexCoord0.xy;
}
#endif
)";

// Objects into a depth texture: only depth is written; cut-out surfaces drop what their alpha
// cuts away.
const char kDepthBody[] = R"(
#ifdef VERTEX
uniform mat4 glstate_matrix_mvp;
varying vec2 uv;
void main() {
    gl_Position = glstate_matrix_mvp * gl_Vertex;
    uv = gl_MultiTexCoord0.xy;
}
#endif
#ifdef FRAGMENT
varying vec2 uv;
#ifdef CUTOUT
uniform sampler2D _MainTex;
uniform float _Cutoff;
#endif
void main() {
#ifdef CUTOUT
    if (texture2D(_MainTex, uv).a < _Cutoff)
        discard;
#endif
    gl_FragColor = vec4(0.0);
}
#endif
)";

// Objects into the depth-normals texture: view-space normal and linear depth.
const char kDepthNormalBody[] = R"(
#ifdef VERTEX
uniform mat4 glstate_matrix_mvp;
uniform mat4 glstate_matrix_modelview0;
uniform mat4 glstate_matrix_invtrans_modelview0;
uniform vec4 _ProjectionParams;
varying vec4 normalAndDepth;
varying vec2 uv;
void main() {
    gl_Position = glstate_matrix_mvp * gl_Vertex;
    vec3 normal = (glstate_matrix_invtrans_modelview0 * vec4(gl_Normal, 0.0)).xyz;
    normalAndDepth = vec4(normal, -(glstate_matrix_modelview0 * gl_Vertex).z * _ProjectionParams.w);
    uv = gl_MultiTexCoord0.xy;
}
#endif
#ifdef FRAGMENT
varying vec4 normalAndDepth;
varying vec2 uv;
#ifdef CUTOUT
uniform sampler2D _MainTex;
uniform float _Cutoff;
#endif
void main() {
#ifdef CUTOUT
    if (texture2D(_MainTex, uv).a < _Cutoff)
        discard;
#endif
    vec3 normal = normalize(normalAndDepth.xyz);
    gl_FragColor = vec4(normal.xy * 0.5 + 0.5, PackDepth(normalAndDepth.w));
}
#endif
)";

// The deferred path's depth and world-space normals combined into the depth-normals form. The
// camera's own space differs from view space only in z, which the form does not keep.
const char kCombineBody[] = R"(
#ifdef FRAGMENT
uniform sampler2D _CameraDepthTexture;
uniform sampler2D _CameraNormalsTexture;
uniform mat4 _WorldToCamera;
varying vec2 uv;
void main() {
    float depth = LinearDepth01(texture2D(_CameraDepthTexture, uv).r);
    vec3 worldNormal = texture2D(_CameraNormalsTexture, uv).xyz * 2.0 - 1.0;
    vec2 normal = clamp((_WorldToCamera * vec4(worldNormal, 0.0)).xy, -1.0, 1.0);
    gl_FragColor = vec4(normal * 0.5 + 0.5, PackDepth(depth));
}
#endif
)";

// Depth-aware blur of the collected screen shadows: farther shadows blur less (the softness
// fade), and samples of surfaces at another depth count less, down to nothing.
const char kBlurBody[] = R"(
#ifdef FRAGMENT
uniform sampler2D _MainTex;
uniform vec4 _BlurOffsets[8];
uniform vec4 morvo_ShadowBlurParams;
uniform vec4 _ProjectionParams;
varying vec2 uv;
void main() {
    vec4 centre = texture2D(_MainTex, uv);
    float depth = UnpackDepth(centre.gb);
    float viewDistance = depth * _ProjectionParams.z;
    float radius = 1.0 / (1.0 + viewDistance * morvo_ShadowBlurParams.y);
    float tolerance = max(morvo_ShadowBlurParams.x * (1.0 + 0.1 * viewDistance), 0.00001);
#ifdef ROTATED
    // A 4 x 4 pattern of angles turns the taps from pixel to pixel.
    float angle = dot(mod(floor(gl_FragCoord.xy), 4.0), vec2(0.25, 0.0625)) * 6.2831853;
    vec2 turn = vec2(cos(angle), sin(angle));
#endif
    float sum = centre.r;
    float weight = 1.0;
    for (int i = 0; i < 8; ++i) {
        vec2 offset = _BlurOffsets[i].xy * radius;
#ifdef ROTATED
        offset = vec2(offset.x * turn.x - offset.y * turn.y, offset.x * turn.y + offset.y * turn.x);
#endif
        vec4 tap = texture2D(_MainTex, uv + offset);
        float w = clamp(1.0 - abs(UnpackDepth(tap.gb) - depth) / tolerance, 0.0, 1.0);
        sum += tap.r * w;
        weight += w;
    }
    gl_FragColor = vec4(sum / weight, centre.gba);
}
#endif
)";

// The main directional light's cascaded shadow map resolved per screen pixel. The quad's normals
// hold the camera-space points of its corners on the far plane.
const char kCollectBody[] = R"(
#ifdef VERTEX
uniform mat4 glstate_matrix_mvp;
varying vec2 uv;
varying vec3 ray;
void main() {
    gl_Position = glstate_matrix_mvp * gl_Vertex;
    uv = gl_MultiTexCoord0.xy;
    ray = gl_Normal;
}
#endif
#ifdef FRAGMENT
uniform sampler2D _CameraDepthTexture;
#ifdef SHADOWS_NATIVE
uniform sampler2DShadow _ShadowMapTexture;
#else
uniform sampler2D _ShadowMapTexture;
#endif
uniform mat4 _CameraToWorld;
uniform mat4 _World2Shadow;
uniform mat4 _World2Shadow1;
uniform mat4 _World2Shadow2;
uniform mat4 _World2Shadow3;
uniform vec4 _ProjectionParams;
uniform vec4 _LightShadowData;
uniform vec4 morvo_ShadowFadeCenterAndType;
#ifdef SHADOWS_SPLIT_SPHERES
uniform vec4 morvo_ShadowSplitSpheres0;
uniform vec4 morvo_ShadowSplitSpheres1;
uniform vec4 morvo_ShadowSplitSpheres2;
uniform vec4 morvo_ShadowSplitSpheres3;
uniform vec4 morvo_ShadowSplitSqRadii;
#else
uniform vec4 _LightSplitsNear;
uniform vec4 _LightSplitsFar;
#endif
varying vec2 uv;
varying vec3 ray;

// One weight of 1 for the cascade that covers the point, 0 for the others.
vec4 CascadeWeights(vec3 worldPos, float viewDepth) {
#ifdef SHADOWS_SPLIT_SPHERES
    vec3 a = worldPos - morvo_ShadowSplitSpheres0.xyz;
    vec3 b = worldPos - morvo_ShadowSplitSpheres1.xyz;
    vec3 c = worldPos - morvo_ShadowSplitSpheres2.xyz;
    vec3 d = worldPos - morvo_ShadowSplitSpheres3.xyz;
    vec4 inside = vec4(lessThan(vec4(dot(a, a), dot(b, b), dot(c, c), dot(d, d)), morvo_ShadowSplitSqRadii));
    inside.yzw = clamp(inside.yzw - inside.xyz, 0.0, 1.0);
    return inside;
#else
    return vec4(greaterThanEqual(vec4(viewDepth), _LightSplitsNear)) * vec4(lessThan(vec4(viewDepth), _LightSplitsFar));
#endif
}

void main() {
    float depth = LinearDepth01(texture2D(_CameraDepthTexture, uv).r);
    vec3 viewPos = ray * (_ProjectionParams.z / ray.z) * depth;
    vec3 worldPos = (_CameraToWorld * vec4(viewPos, 1.0)).xyz;
    vec4 weights = CascadeWeights(worldPos, viewPos.z);
    vec4 p = vec4(worldPos, 1.0);
    vec4 coord = (_World2Shadow * p) * weights.x + (_World2Shadow1 * p) * weights.y + (_World2Shadow2 * p) * weights.z +
                 (_World2Shadow3 * p) * weights.w;
#ifdef SHADOWS_NATIVE
    float lit = shadow2D(_ShadowMapTexture, coord.xyz).r;
#else
    float lit = texture2D(_ShadowMapTexture, coord.xy).r < coord.z ? 0.0 : 1.0;
#endif
    float fadeDistance = mix(viewPos.z, length(worldPos - morvo_ShadowFadeCenterAndType.xyz), morvo_ShadowFadeCenterAndType.w);
    float fade = clamp(fadeDistance * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0);
    float shadow = clamp(mix(_LightShadowData.x, 1.0, lit) + fade, 0.0, 1.0);
    gl_FragColor = vec4(shadow, PackDepth(depth), 1.0);
}
#endif
)";

// One light into the light buffer: drawn as a volume (its camera-space points come from the
// model-view matrix) or as a screen quad (the far-plane points come in the normals).
const char kLightingVertex[] = R"(
#ifdef VERTEX
uniform mat4 glstate_matrix_mvp;
uniform mat4 glstate_matrix_modelview0;
uniform float _LightAsQuad;
varying vec4 clipPos;
varying vec3 ray;
void main() {
    gl_Position = glstate_matrix_mvp * gl_Vertex;
    clipPos = gl_Position;
    vec4 viewPos = glstate_matrix_modelview0 * gl_Vertex;
    ray = mix(vec3(viewPos.x, viewPos.y, -viewPos.z), gl_Normal, _LightAsQuad);
}
#endif
)";

const char kLightingFragment[] = R"(
#ifdef FRAGMENT
uniform sampler2D _CameraDepthTexture;
uniform sampler2D _CameraNormalsTexture;
uniform sampler2D _LightTextureB0;
uniform vec4 _LightPos;
uniform vec4 _LightDir;
uniform vec4 _LightColor;
uniform vec4 _ProjectionParams;
uniform vec4 _WorldSpaceCameraPos;
uniform vec4 _LightShadowData;
uniform vec4 morvo_ShadowFadeCenterAndType;
uniform mat4 _CameraToWorld;
uniform mat4 _LightMatrix0;
#if defined(POINT_COOKIE)
uniform samplerCube _LightTexture0;
#elif defined(SPOT) || defined(DIRECTIONAL_COOKIE)
uniform sampler2D _LightTexture0;
#endif
#if defined(SHADOWS_SCREEN)
uniform sampler2D _ShadowMapTexture;
#elif defined(SHADOWS_DEPTH) && defined(SHADOWS_NATIVE)
uniform sampler2DShadow _ShadowMapTexture;
uniform mat4 _World2Shadow;
#elif defined(SHADOWS_DEPTH)
uniform sampler2D _ShadowMapTexture;
uniform mat4 _World2Shadow;
#elif defined(SHADOWS_CUBE)
uniform samplerCube _ShadowMapTexture;
uniform vec4 _LightPositionRange;
#endif
varying vec4 clipPos;
varying vec3 ray;

float ShadowFade(vec3 worldPos, float viewDepth) {
    float fadeDistance = mix(viewDepth, length(worldPos - morvo_ShadowFadeCenterAndType.xyz), morvo_ShadowFadeCenterAndType.w);
    return clamp(fadeDistance * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0);
}

float LightShadow(vec3 worldPos, vec2 screenUV, float viewDepth) {
#if defined(SHADOWS_SCREEN)
    return texture2D(_ShadowMapTexture, screenUV).r;
#elif defined(SHADOWS_DEPTH)
    vec4 coord = _World2Shadow * vec4(worldPos, 1.0);
#ifdef SHADOWS_NATIVE
    float lit = shadow2DProj(_ShadowMapTexture, coord).r;
#else
    float lit = texture2DProj(_ShadowMapTexture, coord).r < coord.z / coord.w ? 0.0 : 1.0;
#endif
    return clamp(mix(_LightShadowData.x, 1.0, lit) + ShadowFade(worldPos, viewDepth), 0.0, 1.0);
#elif defined(SHADOWS_CUBE)
    // The cube map holds the distance from the light over its range, packed into four channels.
    vec3 fromLight = worldPos - _LightPositionRange.xyz;
    float stored = dot(textureCube(_ShadowMapTexture, fromLight), vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));
    float lit = stored < length(fromLight) * _LightPositionRange.w * 0.97 ? 0.0 : 1.0;
    return clamp(mix(_LightShadowData.x, 1.0, lit) + ShadowFade(worldPos, viewDepth), 0.0, 1.0);
#else
    return 1.0;
#endif
}

void main() {
    vec2 screenUV = clipPos.xy / clipPos.w * 0.5 + 0.5;
    float depth = LinearDepth01(texture2D(_CameraDepthTexture, screenUV).r);
    vec3 viewPos = ray * (_ProjectionParams.z / ray.z) * depth;
    vec3 worldPos = (_CameraToWorld * vec4(viewPos, 1.0)).xyz;
    vec4 normalAndPower = texture2D(_CameraNormalsTexture, screenUV);
    vec3 normal = normalize(normalAndPower.xyz * 2.0 - 1.0);
#if defined(DIRECTIONAL) || defined(DIRECTIONAL_COOKIE)
    vec3 toLight = -_LightDir.xyz;
    float atten = 1.0;
#ifdef DIRECTIONAL_COOKIE
    atten *= texture2D(_LightTexture0, (_LightMatrix0 * vec4(worldPos, 1.0)).xy).a;
#endif
#else
    vec3 offset = _LightPos.xyz - worldPos;
    float falloff = dot(offset, offset) * _LightPos.w;
    float atten = texture2D(_LightTextureB0, vec2(falloff, falloff)).a;
    vec3 toLight = normalize(offset);
#if defined(SPOT)
    vec4 cookie = _LightMatrix0 * vec4(worldPos, 1.0);
    atten *= cookie.w > 0.0 ? texture2DProj(_LightTexture0, cookie).a : 0.0;
#elif defined(POINT_COOKIE)
    atten *= textureCube(_LightTexture0, (_LightMatrix0 * vec4(worldPos, 1.0)).xyz).a;
#endif
#endif
    atten *= LightShadow(worldPos, screenUV, viewPos.z);
    float diffuse = max(0.0, dot(toLight, normal));
    vec3 toEye = normalize(_WorldSpaceCameraPos.xyz - worldPos);
    float power = max(normalAndPower.a * 128.0, 1.0);
    float specular = pow(max(0.0, dot(normalize(toLight + toEye), normal)), power) * diffuse;
    float brightness = dot(_LightColor.rgb, vec3(0.2126, 0.7152, 0.0722));
    vec4 light = vec4(_LightColor.rgb * diffuse, specular * brightness) * atten;
#ifdef LIGHT_BUFFER_HDR
    gl_FragColor = light;
#else
    gl_FragColor = exp2(-light);
#endif
}
#endif
)";

// The "vp" program block of a pass: one GLSL text per keyword variant, each naming its shader and
// pass on its first line and defining the pass's own symbols and the variant's keywords.
std::string ProgramBlock(const std::string& heading, const std::string& defines, const std::vector<Keywords>& variants,
                         const std::string& body)
{
    std::string out = "        Program \"vp\" {\n";
    // An empty variant list would leave the block without any program, so a shader without
    // keywords passes a list holding one empty Keywords.
    for (const Keywords& keywords : variants)
    {
        out += "            SubProgram \"opengl \" {\n";
        // A variant without keywords gets no Keywords line at all, rather than an empty one.
        if (!keywords.empty())
        {
            // For {"SPOT", "SHADOWS_DEPTH"} the line reads Keywords { "SPOT" "SHADOWS_DEPTH" }.
            out += "                Keywords {";
            for (const char* keyword : keywords)
                out += std::string(" \"") + keyword + "\"";
            out += " }\n";
        }
        // From here to the closing quote everything sits inside one quoted ShaderLab string, so no
        // heading, define or body may contain a double quote. The heading is a GLSL comment and
        // needs its line break, or it would swallow the first define. For the same reason defines
        // must be empty or end with a line break.
        out += "                \"!!GLSL\n// " + heading + "\n" + defines;
        // The same list that names the variant also becomes its #define lines, so the keywords a
        // variant is chosen by and the branches its GLSL compiles cannot drift apart. They come
        // before the body because the preprocessor reads from top to bottom.
        for (const char* keyword : keywords)
            out += std::string("#define ") + keyword + "\n";
        out += body + "\"\n            }\n";
    }
    out += "        }\n";
    return out;
}

// Wraps finished program blocks in a pass. An empty state leaves ShaderLab's defaults, with depth
// test and depth writes on, which the depth texture shaders rely on. Fog is off for every pass
// because the outputs are packed depths, normals and light sums, which blending with a fog colour
// would corrupt.
std::string PassText(const std::string& state, const std::string& programs)
{
    return "    Pass {\n        " + state + "\n        Fog { Mode Off }\n" + programs + "    }\n";
}

// Expects sub-shaders that are already closed blocks, and joins them under one name. With the
// fallback off, no other shader stands in when none of the sub-shaders can be used.
std::string ShaderText(const char* name, const std::string& subShaders)
{
    return std::string("Shader \"") + name + "\" {\n" + subShaders + "    Fallback Off\n}\n";
}

// Tags go in as written, so the caller supplies the quotes around key and value. Null leaves the
// Tags line out; an empty string would still write an empty one.
std::string SubShaderText(const char* tags, const std::string& passes)
{
    std::string out = "SubShader {\n";
    if (tags != nullptr)
        out += std::string("    Tags { ") + tags + " }\n";
    return out + passes + "}\n";
}

// A screen pass without depth test or writes: one program, no keywords.
std::string ScreenShader(const char* name, const char* defines, const char* fragmentBody)
{
    // GLSL needs a function declared before its use, so the helpers precede the fragment body, and
    // their guard keeps them out of the vertex stage. PackDepth turns 0.5 into fract(0.5, 127.5) =
    // (0.5, 0.5), then takes 0.5 / 255 from x, leaving 127 / 255, which an 8-bit channel holds
    // exactly; UnpackDepth adds it back to 0.5. The clamp below 1 matters because fract(1.0) is 0,
    // which would turn the farthest depth into the nearest.
    const std::string body = std::string(kQuadVertex) + "#ifdef FRAGMENT\n" + kDepthHelpers + "#endif\n" + fragmentBody;
    return ShaderText(name, SubShaderText(nullptr, PassText("ZTest Always Cull Off ZWrite Off",
                                                            ProgramBlock(std::string(name) + " pass 0", defines,
                                                                         {Keywords{}}, body))));
}

// The replacement shaders of the camera's depth textures: one sub-shader per render type drawn.
std::string ReplacementShader(const char* name, const char* body)
{
    // No quad vertex stage is added here, unlike in ScreenShader: these bodies draw real objects
    // and bring their own. The depth-normals body needs PackDepth from the helpers, while the
    // plain depth body calls none of them.
    const std::string withHelpers = std::string("#ifdef FRAGMENT\n") + kDepthHelpers + "#endif\n" + body;
    std::string subShaders;
    // CUTOUT is a fixed define of the second sub-shader and not a keyword, so the RenderType tag
    // alone decides whether the alpha test is compiled in. Both sub-shaders carry the same "pass
    // 0" heading; only the define tells their GLSL texts apart.
    const struct
    {
        const char* tags;
        const char* defines;
    } types[] = {{"\"RenderType\" = \"Opaque\"", ""}, {"\"RenderType\" = \"TransparentCutout\"", "#define CUTOUT\n"}};
    for (const auto& type : types)
        subShaders += SubShaderText(type.tags, PassText("", ProgramBlock(std::string(name) + " pass 0", type.defines,
                                                                          {Keywords{}}, withHelpers)));
    return ShaderText(name, subShaders);
}

// Each light type with the shadow forms it can have: off, and the form its shadows take.
std::vector<Keywords> LightingVariants()
{
    // No GLSL here tests SHADOWS_OFF: it only names the variant, and LightShadow then falls
    // through to 1.0. SHADOWS_NATIVE is a variant of its own because it changes the sampler's
    // type, and only the spot's depth map has that form. Directional lights take SHADOWS_SCREEN, a
    // shadow already resolved per pixel. A new light type needs a row here and a branch in
    // kLightingFragment.
    return {
        {"POINT", "SHADOWS_OFF"},
        {"POINT", "SHADOWS_CUBE"},
        {"POINT_COOKIE", "SHADOWS_OFF"},
        {"POINT_COOKIE", "SHADOWS_CUBE"},
        {"SPOT", "SHADOWS_OFF"},
        {"SPOT", "SHADOWS_DEPTH"},
        {"SPOT", "SHADOWS_DEPTH", "SHADOWS_NATIVE"},
        {"DIRECTIONAL", "SHADOWS_OFF"},
        {"DIRECTIONAL", "SHADOWS_SCREEN"},
        {"DIRECTIONAL_COOKIE", "SHADOWS_OFF"},
        {"DIRECTIONAL_COOKIE", "SHADOWS_SCREEN"},
    };
}

// Builds both passes from one body and one variant list, so they differ only in blending and in
// LIGHT_BUFFER_HDR, and each define must stay with its blend mode. For two lights of 1 and 2, pass
// 0 multiplies 2^-1 by 2^-2 to get 2^-3, and pass 1 adds them to 3: the same sum, once as an
// exponent. The order of the passes is their index, so swapping them would give callers the wrong
// encoding.
std::string BuildPrePassLighting()
{
    const char name[] = "Hidden/Internal-PrePassLighting";
    const std::string body = std::string(kLightingVertex) + "#ifdef FRAGMENT\n" + kDepthHelpers + "#endif\n" +
                             kLightingFragment;
    // Pass 0 multiplies the low dynamic range buffer by 2^-light; pass 1 adds to a high dynamic
    // range one.
    const std::string passes =
        PassText("ZWrite Off Blend DstColor Zero",
                 ProgramBlock(std::string(name) + " pass 0", "", LightingVariants(), body)) +
        PassText("ZWrite Off Blend One One",
                 ProgramBlock(std::string(name) + " pass 1", "#define LIGHT_BUFFER_HDR\n", LightingVariants(), body));
    return ShaderText(name, SubShaderText(nullptr, passes));
}

// The result keeps the shadow in red and packed depth in green and blue, the layout kBlurBody
// unpacks to compare neighbouring surfaces.
std::string BuildPrePassCollectShadows()
{
    const char name[] = "Hidden/Internal-PrePassCollectShadows";
    const std::string body = std::string("#ifdef FRAGMENT\n") + kDepthHelpers + "#endif\n" + kCollectBody;
    // SHADOWS_NATIVE picks the hardware comparison and SHADOWS_SPLIT_SPHERES how a cascade is
    // chosen; the GLSL does not test SHADOWS_DEPTH. With spheres the first one containing the
    // point wins: inside (0, 1, 1, 1) less its shifted neighbours gives (0, 1, 0, 0). With depth
    // splits the near bound is inclusive and the far one exclusive, so a depth on a shared border
    // falls in one cascade. A point in no cascade gets zero weights and a zero coordinate, which
    // the plain comparison counts as lit.
    const std::vector<Keywords> variants = {
        {"SHADOWS_DEPTH"},
        {"SHADOWS_DEPTH", "SHADOWS_NATIVE"},
        {"SHADOWS_DEPTH", "SHADOWS_SPLIT_SPHERES"},
        {"SHADOWS_DEPTH", "SHADOWS_NATIVE", "SHADOWS_SPLIT_SPHERES"},
    };
    return ShaderText(name, SubShaderText(nullptr, PassText("ZTest Always Cull Off ZWrite Off",
                                                            ProgramBlock(std::string(name) + " pass 0", "",
                                                                         variants, body))));
}
} // namespace

// The text is built on the first call and kept in a function-local static, whose initialisation
// C++ makes thread-safe. Later calls return the same pointer; it stays valid until static objects
// are destroyed at exit, and the caller must not free it. The other getters below work the same
// way.
const char* CameraDepthTextureShaderText()
{
    static const std::string text = ReplacementShader("Hidden/Camera-DepthTexture", kDepthBody);
    return text.c_str();
}

// Red and green hold the view-space normal's x and y moved from -1..1 to 0..1, so a normal facing
// straight along z gives (0.5, 0.5); blue and alpha hold the packed linear depth.
const char* CameraDepthNormalTextureShaderText()
{
    static const std::string text = ReplacementShader("Hidden/Camera-DepthNormalTexture", kDepthNormalBody);
    return text.c_str();
}

// Writes the same channel layout as the depth-normals replacement shader, so a reader need not
// know which of the two filled the texture. A change to one encoding must be made in both.
const char* CombineDepthNormalsShaderText()
{
    static const std::string text = ScreenShader("Hidden/Internal-CombineDepthNormals", "", kCombineBody);
    return text.c_str();
}

// Each tap's weight falls linearly with its depth difference: with a tolerance of 0.02, a
// difference of 0.005 weighs 0.75 and one of 0.02 or more weighs nothing. The centre counts with
// weight 1, so the final division is never by zero, and the floor under the tolerance protects the
// other division.
const char* ShadowScreenBlurShaderText()
{
    static const std::string text = ScreenShader("Hidden/Shadow-ScreenBlur", "", kBlurBody);
    return text.c_str();
}

// Compiles the same blur body with ROTATED defined, as a shader with its own name rather than a
// keyword variant. The pixel's position modulo 4 picks one of 16 angles: pixel (1, 2) gives 0.25 +
// 0.125 = 0.375 of a full turn, or 135 degrees.
const char* ShadowScreenBlurRotatedShaderText()
{
    static const std::string text = ScreenShader("Hidden/Shadow-ScreenBlurRotated", "#define ROTATED\n", kBlurBody);
    return text.c_str();
}

// The longest of the texts: eleven variants in each of two passes, each variant with a full copy
// of the GLSL body.
const char* PrePassLightingShaderText()
{
    static const std::string text = BuildPrePassLighting();
    return text.c_str();
}

const char* PrePassCollectShadowsShaderText()
{
    static const std::string text = BuildPrePassCollectShadows();
    return text.c_str();
}
