/*
 * Injects fog code into GLSL programs through plain string edits, and formats compile errors and
 * 128-bit identifiers. Both fog paths run the same way: read the version, insert declarations
 * behind the leading directives, find the statement that writes the output, and insert code after
 * it or at the end of main. Nothing is parsed, so the first textual match decides where an edit
 * goes. Each insertion shifts later positions, so an offset is either used before the text changes
 * or searched for again. The functions share no state, and an edit made before a failure is not
 * rolled back.
 */
#include "Runtime/GfxDevice/GLSLSourceHelpers.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "Runtime/Shaders/Parser/ShaderErrors.h"

namespace
{
const char* const kGLSLLineBreaks = "\n\r";

bool IsGLSLLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return, so skipping space
// also crosses line ends. The test does not depend on the C locale.
bool IsGLSLSpace(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

std::size_t SkipGLSLSpace(std::size_t pos, const std::string& text)
{
    while (pos < text.size() && IsGLSLSpace(text[pos]))
        ++pos;
    return pos;
}

// Declarations go after the section's own directives (a "#version" must stay first); a section
// from 150 on declares its varyings with in and out.
void InsertGLSLFogDeclarations(std::string& text, std::size_t sectionStart, const char* varyingQualifier130,
                           std::size_t& outInsertEnd)
{
    // The version has to be read from the section's start, because the next step moves past the
    // directive that holds it.
    const int version = GetGLSLVersion(sectionStart, text);
    const std::size_t at = SkipSpaceAndDirectives(sectionStart, text);
    std::string declarations = "uniform vec4 _morvo_FogColor; uniform vec4 _morvo_FogParams;\n";
    // The comparison makes 150 the first version with in or out; 120 and 130 still get varying.
    declarations += version > 149 ? varyingQualifier130 : "varying";
    declarations += " float _morvo_FogVar;\n";
    text.insert(at, declarations);
    // This is where the declarations begin, not where they end. Callers search onward from here,
    // which works because the inserted lines contain none of the output names they look for.
    outInsertEnd = at;
}
} // namespace

// For "a;\n\nb" from 0, pos becomes 4 and the result is true. When the semicolon and its line
// breaks end the text, pos equals the size and the result is false, so callers that insert code at
// pos treat a final statement as a failure.
bool SkipToNextStatement(std::size_t& pos, const std::string& text)
{
    const std::size_t semicolon = pos < text.size() ? text.find(';', pos) : std::string::npos;
    if (semicolon == std::string::npos)
    {
        pos = text.size();
        return false;
    }
    pos = semicolon + 1;
    while (pos < text.size() && IsGLSLLineBreak(text[pos]))
        ++pos;
    return pos < text.size();
}

std::size_t SkipSpaceAndDirectives(std::size_t pos, const std::string& text)
{
    for (;;)
    {
        pos = SkipGLSLSpace(pos, text);
        if (pos >= text.size() || text[pos] != '#')
            return pos;
        // The search stops on the line break itself, and the next round's space skipping consumes
        // it. Conditionals such as #ifdef are passed over just like #version.
        const std::size_t end = text.find_first_of(kGLSLLineBreaks, pos);
        if (end == std::string::npos)
            return text.size();
        pos = end;
    }
}

// The number is read only if the directive comes first at pos: "#version 300 es" gives 300, while
// a comment or another directive ahead of it gives 0. Callers then treat the text as older than
// 150.
int GetGLSLVersion(std::size_t pos, const std::string& text)
{
    pos = SkipGLSLSpace(pos, text);
    if (pos < text.size() && text[pos] == '#')
        pos = SkipGLSLSpace(pos + 1, text);
    if (text.compare(pos, 7, "version") != 0)
        return 0;
    pos = SkipGLSLSpace(pos + 7, text);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    int value = 0;
    // The bound is tested before each digit is added, so the value stays at or below 999999 and
    // cannot overflow an int.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < 100000)
        value = value * 10 + (text[pos++] - '0');
    return negative ? -value : value;
}

std::size_t FindLineAfter(const char* key, const std::string& text)
{
    const std::size_t hit = text.find(key);
    if (hit == std::string::npos)
        return std::string::npos;
    const std::size_t end = text.find_first_of(kGLSLLineBreaks, hit);
    if (end == std::string::npos)
        return std::string::npos;
    return text.find_first_not_of(kGLSLLineBreaks, end);
}

void ReplaceAllFrom(std::string& text, const std::string& from, const std::string& to, std::size_t start)
{
    // An empty search string matches at every position, so the loop below would never finish.
    if (from.empty())
        return;
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // string, such as "a" by "aa", still terminates.
    for (std::size_t at = text.find(from, start); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool IsUniformArray(const char* name, std::size_t length, int arraySize, bool& endsWithZeroIndex)
{
    // OpenGL may report an array under the name of its first element, which is how an array of
    // size one is recognised. Comparing by length means the name needs no terminator, and the
    // minimum of four leaves at least one character before the suffix.
    endsWithZeroIndex = name != nullptr && length >= 4 && std::memcmp(name + length - 3, "[0]", 3) == 0;
    return arraySize > 1 || endsWithZeroIndex;
}

bool PatchVertexFogGLSL(std::string& text)
{
    const std::size_t section = FindLineAfter("#ifdef VERTEX", text);
    if (section == std::string::npos)
        return false;
    std::size_t from = 0;
    InsertGLSLFogDeclarations(text, section, "out", from);
    std::size_t pos = text.find("gl_Position", from);
    if (pos == std::string::npos || !SkipToNextStatement(pos, text))
        return false;
    // The varying copies gl_Position.z as it stands after the first statement that mentions
    // gl_Position, so the insertion has to follow that statement.
    text.insert(pos, "_morvo_FogVar = gl_Position.z;\n");
    return true;
}

bool PatchFragmentFogGLSL(std::string& text, int fogMode)
{
    const std::size_t section = FindLineAfter("#ifdef FRAGMENT", text);
    if (section == std::string::npos)
        return false;
    std::size_t from = 0;
    InsertGLSLFogDeclarations(text, section, "in", from);
    // gl_FragData[0] takes precedence over gl_FragColor, and the name found is reused below as
    // both source and destination of the mix.
    const char* target = "gl_FragData[0]";
    std::size_t pos = text.find(target, from);
    if (pos == std::string::npos)
    {
        target = "gl_FragColor";
        pos = text.find(target, from);
    }
    if (pos == std::string::npos || !SkipToNextStatement(pos, text))
        return false;
    // The factor is the share of the original colour that remains: 1 means no fog, 0 full fog.
    // Linear mode with z = -0.1 and w = 2 gives 0.5 at depth 15. In the exponential mode a product
    // of 2 gives exp2(-2) = 0.25; the squared mode turns the same product into exp2(-4) = 0.0625.
    const char* fogFactor = nullptr;
    switch (fogMode)
    {
        case 1:
            fogFactor = "  float _patchFog = clamp (_morvo_FogParams.z * _morvo_FogVar + _morvo_FogParams.w, 0.0, 1.0);\n  ";
            break;
        case 2:
            fogFactor = "  float _patchFog = _morvo_FogParams.y * _morvo_FogVar;\n"
                        "  _patchFog = clamp (exp2(-_patchFog), 0.0, 1.0);\n  ";
            break;
        case 3:
            fogFactor = "  float _patchFog = _morvo_FogParams.x * _morvo_FogVar;\n"
                        "  _patchFog = _patchFog * _patchFog;\n"
                        "  _patchFog = clamp (exp2(-_patchFog), 0.0, 1.0);\n  ";
            break;
        default:
            // Other modes add no mix and still succeed; the declarations inserted above stay in
            // the text.
            return true;
    }
    std::string mix = fogFactor;
    mix += target;
    mix += ".rgb = mix (_morvo_FogColor.rgb, ";
    mix += target;
    mix += ".rgb, _patchFog);\n";
    text.insert(pos, mix);
    return true;
}

bool PatchFogGLSL(std::string& text, int fogMode)
{
    // The fragment part is attempted only after the vertex part succeeded, and it looks up its
    // section afresh because the vertex edits have moved it.
    return PatchVertexFogGLSL(text) && PatchFragmentFogGLSL(text, fogMode);
}

void ReportGLSLError(const std::string& message, int kind, ShaderErrors& errors)
{
    static const char* const kHeadings[3] = {"GLSL Error in Vertex Shader: ", "GLSL Error in Fragment Shader: ",
                                             "GLSL Error while linking: "};
    if (kind < kGLSLErrorVertex || kind > kGLSLErrorLink)
        return;
    const std::string text = kHeadings[kind] + message;
    int line = 0;
    if (kind != kGLSLErrorLink)
    {
        const std::size_t open = text.find('(');
        const std::size_t close = text.find(')');
        if (open != std::string::npos && close != std::string::npos && open < close)
            line = int(std::strtol(text.c_str() + open + 1, nullptr, 10));
    }
    errors.AddShaderError(text, line, false);
}

bool HasRoomForFogVaryings(const std::string& vertexText, int maxVaryingVectors)
{
    int count = 0;
    // The step of 8 is the length of the searched word with its space. Each occurrence counts as
    // one vector: with a limit of 8, six occurrences leave room and seven do not.
    for (std::size_t at = vertexText.find("varying "); at != std::string::npos; at = vertexText.find("varying ", at + 8))
        ++count;
    return maxVaryingVectors >= count + 2;
}

bool PatchFogGLSLES(std::string& vertexText, std::string& fragmentText, int fogMode, bool perVertex)
{
    const int vertexVersion = GetGLSLVersion(0, vertexText);
    const int fragmentVersion = GetGLSLVersion(0, fragmentText);
    // Both positions are taken before any insertion and stay valid because each belongs to a
    // different string.
    const std::size_t vertexAt = SkipSpaceAndDirectives(0, vertexText);
    const std::size_t fragmentAt = SkipSpaceAndDirectives(0, fragmentText);
    const char* vertexDeclarations;
    const char* fragmentDeclarations;
    // The parameters are highp because they multiply the depth, while the factors are clamped to
    // 0..1 and fit lowp. One version picks the keyword for both stages, the vertex text's for
    // per-vertex fog and the fragment text's otherwise, so the two declarations of a varying
    // match.
    if (perVertex && vertexVersion < 150)
    {
        vertexDeclarations = "uniform highp vec4 _morvo_FogParams;\nuniform lowp vec4 _morvo_FogColor;\n"
                             "varying lowp vec4 _morvo_FogColorPreMul;\nvarying lowp vec4 _morvo_FogVar;\n";
        fragmentDeclarations = "varying lowp vec4 _morvo_FogColorPreMul;\nvarying lowp vec4 _morvo_FogVar;\n";
    }
    else if (perVertex)
    {
        vertexDeclarations = "uniform highp vec4 _morvo_FogParams;\nuniform lowp vec4 _morvo_FogColor;\n"
                             "out lowp vec4 _morvo_FogColorPreMul;\nout lowp vec4 _morvo_FogVar;\n";
        fragmentDeclarations = "in lowp vec4 _morvo_FogColorPreMul;\nin lowp vec4 _morvo_FogVar;\n";
    }
    else if (fragmentVersion < 150)
    {
        vertexDeclarations = "uniform highp vec4 _morvo_FogParams;\nvarying lowp float _morvo_FogVar;\n";
        fragmentDeclarations = "uniform lowp vec4 _morvo_FogColor;\nvarying lowp float _morvo_FogVar;\n";
    }
    else
    {
        vertexDeclarations = "uniform highp vec4 _morvo_FogParams;\nout lowp float _morvo_FogVar;\n";
        fragmentDeclarations = "uniform lowp vec4 _morvo_FogColor;\nin lowp float _morvo_FogVar;\n";
    }
    vertexText.insert(vertexAt, vertexDeclarations);
    fragmentText.insert(fragmentAt, fragmentDeclarations);
    if (!InsertVertexFogGLSLES(vertexText, fogMode, perVertex))
        return false;
    return PatchFragmentOutputForFogGLES(fragmentText, perVertex);
}

bool InsertVertexFogGLSLES(std::string& text, int fogMode, bool perVertex)
{
    std::size_t pos = text.find("gl_Position");
    if (pos == std::string::npos || !SkipToNextStatement(pos, text))
        return false;
    // The factor's alpha is set to 1 beforehand, so the premultiplied alpha becomes 0 and fog
    // leaves the output's alpha alone. With a factor of 0.25 the colour channels carry 0.75 of the
    // fog colour.
    static const char* const kPremultiply = "  _morvo_FogColorPreMul = _morvo_FogColor * (vec4(1.0)-_morvo_FogVar);\n";
    std::string code;
    switch (fogMode)
    {
        case 3:
            code = "  float _patchFog = _morvo_FogParams.x * gl_Position.z;\n  _patchFog = _patchFog * _patchFog;\n";
            code += perVertex ? "  _morvo_FogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0)); _morvo_FogVar.a = 1.0;\n"
                              : "  _morvo_FogVar = clamp (exp2(-_patchFog), 0.0, 1.0);\n";
            break;
        case 2:
            code = "  float _patchFog = _morvo_FogParams.y * gl_Position.z;\n";
            code += perVertex ? "  _morvo_FogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0)); _morvo_FogVar.a = 1.0;\n"
                              : "  _morvo_FogVar = clamp (exp2(-_patchFog), 0.0, 1.0);\n";
            break;
        case 1:
            code = perVertex ? "  _morvo_FogVar = vec4(clamp (_morvo_FogParams.z * gl_Position.z + _morvo_FogParams.w, "
                               "0.0, 1.0)); _morvo_FogVar.a = 1.0;\n"
                             : "  _morvo_FogVar = clamp (_morvo_FogParams.z * gl_Position.z + _morvo_FogParams.w, "
                               "0.0, 1.0);\n";
            break;
        default:
            return true;
    }
    // This must come after the mode's code, since it reads the factor that code has just written.
    if (perVertex)
        code += kPremultiply;
    text.insert(pos, code);
    return true;
}

bool PatchFragmentOutputForFogGLES(std::string& fragmentText, bool perVertex)
{
    // The order is the priority: the first name found anywhere in the text becomes the only output
    // that is rerouted.
    static const char* const kOutputs[] = {"gl_FragData[0]", "gl_FragColor", "_glesFragData[0]", "_glesFragColor"};
    const char* target = nullptr;
    for (const char* output : kOutputs)
    {
        if (fragmentText.find(output) != std::string::npos)
        {
            target = output;
            break;
        }
    }
    if (target == nullptr)
        return false;
    const std::size_t main = fragmentText.find("main");
    const std::size_t open = main == std::string::npos ? main : fragmentText.find('{', main);
    if (open == std::string::npos)
        return false;
    const std::string local = "\nlowp vec4 _patchFragColor;\n";
    fragmentText.insert(open + 1, local);
    // Replacement begins behind the new local, so a declaration of the output ahead of main keeps
    // its name.
    ReplaceAllFrom(fragmentText, target, "_patchFragColor", open + 1 + local.size());
    // The last closing brace in the text is taken as the end of main.
    const std::size_t close = fragmentText.rfind('}');
    // The body's closing brace must follow the opening one, with a character before it to step back over.
    if (close == std::string::npos || close <= open + local.size())
        return false;
    // Per-vertex fog needs just one multiply and one add here, because the fog share was computed
    // at the vertices. The other form mixes rgb only, so alpha passes through unchanged.
    std::string tail;
    if (perVertex)
        tail = std::string("\n  ") + target + " = _patchFragColor * _morvo_FogVar + _morvo_FogColorPreMul;\n";
    else
        tail = std::string("\n  _patchFragColor.rgb = mix (_morvo_FogColor.rgb, _patchFragColor.rgb, _morvo_FogVar); ") +
               target + " = _patchFragColor;\n";
    fragmentText.insert(close - 1, tail);
    return true;
}

void CreateGuid(unsigned char out[16])
{
    std::random_device device;
    for (int i = 0; i < 16; i += 4)
    {
        // Four draws of 32 bits fill the 16 bytes; memcpy is used because out need not be aligned
        // for an unsigned.
        const unsigned value = device();
        std::memcpy(out + i, &value, 4);
    }
    // Version 4 (random) and the standard variant, as a system generator would mark it.
    out[6] = (unsigned char)((out[6] & 0x0F) | 0x40);
    // The top two bits become 10 and the lower six stay random: 0xFF turns into 0xBF, 0x00 into
    // 0x80.
    out[8] = (unsigned char)((out[8] & 0x3F) | 0x80);
}

// Exactly 32 characters are written and no terminator, so the caller has to supply the length. The
// shift runs from 28 down to 0, which turns 0x1234abcd into "1234abcd" on any byte order.
void FormatHex128(const unsigned words[4], char out[32])
{
    static const char kDigits[] = "0123456789abcdef";
    for (int w = 0; w < 4; ++w)
        for (int d = 0; d < 8; ++d)
            out[w * 8 + d] = kDigits[(words[w] >> (28 - 4 * d)) & 0xF];
}

std::string Hash128ToString(const unsigned words[4])
{
    char digits[32];
    FormatHex128(words, digits);
    return std::string(digits, 32);
}
