/*
 * Rewrites shader model 3 assembly text so that the programs compute fog themselves, and works out
 * the constants they need. The vertex patch copies the depth written to o0 into o9; the pixel
 * patch reads it from v9, derives a blend factor and mixes in the fog colour at the end. Both
 * patches first check that register 9 is free. The constant search and ComputeD3D9FogParams supply
 * the registers and values that the pixel patch refers to.
 */
#include "Runtime/GfxDevice/D3D9/D3D9ShaderFog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Runtime/GfxDevice/GpuProgramParameters.h"

namespace
{
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

std::string Line(const char* format, int a, int b = 0, int c = 0, int d = 0)
{
    char text[128];
    std::snprintf(text, sizeof(text), format, a, b, c, d);
    return text;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
} // namespace

int FindHighestDeclaredRegister(const std::string& text, char registerLetter)
{
    int highest = -1;
    for (std::size_t at = text.find("dcl_"); at != std::string::npos; at = text.find("dcl_", at + 4))
    {
        // Skips the rest of the declaration's name and the blanks to reach the register. For 'v',
        // "dcl_texcoord0 v1.xy" yields 1, while "dcl_2d s0" is passed over.
        std::size_t i = at + 4;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && !IsLineEnd(text[i]))
            ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i + 1 >= text.size() || text[i] != registerLetter || !IsDigit(text[i + 1]))
            continue;
        highest = std::max(highest, std::atoi(text.c_str() + i + 1));
    }
    return highest;
}

bool InsertFogDeclaration(std::string& text, const std::string& registerText)
{
    if (text.size() < 6)
        return false;
    // The search starts at 6, the length of a version token such as "ps_3_0", because the
    // declaration has to follow that line. Blank lines after it are skipped too.
    std::size_t end = text.find_first_of("\r\n", 6);
    if (end == std::string::npos)
        return false;
    while (end < text.size() && IsLineEnd(text[end]))
        ++end;
    text.insert(end, "dcl_fog " + registerText + "\n");
    return true;
}

bool PatchPixelShaderFog(std::string& text, int fogMode, int colorRegister, int paramsRegister)
{
    if (!StartsWith(text, "ps_3_0"))
        return true;
    // r30 collects the colour and r31 the fog factor. They are the two highest temporaries of
    // ps_3_0; v9 matches the o9 that the vertex patch writes.
    const int fogInput = 9, result = 31, color = 30;
    if (FindHighestDeclaredRegister(text, 'v') > 8)
        return false;
    if (!InsertFogDeclaration(text, Line("v%d.x", fogInput)))
        return false;
    // Colour writes go to a temporary, as an output register cannot be read back for the blend.
    // The last appended line moves the result to oC0.
    ReplaceAll(text, "oC0", "r30");
    if (!text.empty() && !IsLineEnd(text.back()))
        text += '\n';
    const int p = paramsRegister;
    // The assembler's exp raises 2 to a power, which is why the parameters carry the ln 2 scaling.
    // The factor is saturated to 0..1, where 1 means no fog.
    switch (fogMode)
    {
    case 3:
        text += Line("mul r%d.x, c%d.x, v%d.x\n", result, p, fogInput);
        text += Line("mul r%d.x, r%d.x, r%d.x\n", result, result, result);
        text += Line("exp_sat r%d.x, -r%d.x\n", result, result);
        break;
    case 2:
        text += Line("mul r%d.x, c%d.y, v%d.x\n", result, p, fogInput);
        text += Line("exp_sat r%d.x, -r%d.x\n", result, result);
        break;
    case 1:
        text += Line("mad_sat r%d.x, c%d.z, v%d.x, c%d.w\n", result, p, fogInput, p);
        break;
    default:
        break;
    }
    // lrp gives factor * colour + (1 - factor) * fog colour. The rgb mask leaves alpha untouched.
    if (fogMode >= 1 && fogMode <= 3)
        text += Line("lrp r%d.rgb, r%d.x, r%d, c%d\n", color, result, color, colorRegister);
    text += Line("mov oC0, r%d\n", color);
    return true;
}

// On a false return the text may already hold the new declaration, so the caller must pass a copy.
bool PatchVertexShaderFog(std::string& text)
{
    if (!StartsWith(text, "vs_3_0"))
        return true;
    if (FindHighestDeclaredRegister(text, 'o') >= 9)
        return false;
    const std::string fogOutput = Line("o%d", 9);
    if (!InsertFogDeclaration(text, fogOutput))
        return false;
    bool depthOnly = true;
    // The comma restricts the match to a destination operand and skips the declaration of o0. A
    // separate depth write is preferred: "dp4 o0.z, c2, v0" is repeated as "dp4 o9, c2, v0".
    // Otherwise "mov o0, r0" becomes "mov o9, r0.z".
    std::size_t at = text.find("o0.z,");
    if (at == std::string::npos)
    {
        depthOnly = false;
        at = text.find("o0,");
    }
    if (at == std::string::npos)
        return false;
    std::size_t begin = at;
    while (begin > 0 && !IsLineEnd(text[begin - 1]))
        --begin;
    std::size_t end = at;
    while (end < text.size() && !IsLineEnd(text[end]))
        ++end;
    std::string copy = text.substr(begin, end - begin);
    if (depthOnly)
        ReplaceAll(copy, "o0.z", fogOutput);
    else
    {
        ReplaceAll(copy, "o0", fogOutput);
        copy += ".z";
    }
    copy += "\n";
    // After the copied line and its line end.
    if (end == text.size())
    {
        text += "\n" + copy;
        return true;
    }
    std::size_t insertAt = end;
    // Steps over "\r\n" as well as a lone "\n", so the copy starts on a line of its own.
    if (text[insertAt] == '\r')
        ++insertAt;
    if (insertAt < text.size() && text[insertAt] == '\n')
        ++insertAt;
    text.insert(insertAt, copy);
    return true;
}

int FindFirstFreeConstantRegister(const GpuProgramParameters& params, const std::string& text)
{
    int highest = -1;
    // A value of several rows fills consecutive registers: index 4 with 4 rows reaches c7, so c8
    // would be the first free one. Built-in matrices count as four registers each.
    for (const GpuProgramParameters::ValueParameter& value : params.valueParams)
        highest = std::max(highest, value.index + int(value.rows) - 1);
    for (int i = 0; i < BuiltinShaderParamIndices::kMatrixCount; ++i)
        if (params.builtinIndices.IsUsed(i))
            highest = std::max(highest, params.builtinIndices.entries[i].index + 3);
    for (std::size_t at = text.find("def c"); at != std::string::npos; at = text.find("def c", at + 5))
        if (at + 5 < text.size() && IsDigit(text[at + 5]))
            highest = std::max(highest, std::atoi(text.c_str() + at + 5));
    return highest + 1;
}

// For linear fog from 10 to 110 the scale is 0.01, giving out[2] = -0.01 and out[3] = 1.1. A depth
// of 60 then yields -0.6 + 1.1 = 0.5, half fog.
void ComputeD3D9FogParams(int fogMode, float density, float start, float end, float out[4])
{
    out[0] = density * 1.2011224f;
    out[1] = density * 1.4426950f;
    out[2] = 0.0f;
    out[3] = 0.0f;
    if (fogMode != 1)
        return;
    const float range = end - start;
    const float scale = std::fabs(range) > 0.0001f ? 1.0f / range : 0.0f;
    out[2] = 0.0f - scale; // +0 for an empty range: registers compare by bits
    out[3] = end * scale;
}
