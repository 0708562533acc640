/*
 * Turns one combined GLSL ES text into compiled vertex and fragment shader objects and prints the
 * driver's log when a compile fails. The text is split by its VERTEX and FRAGMENT sections; the
 * vertex text then goes through attribute binding before it is compiled, while the fragment text
 * gets a precision line and, on drivers flagged for it, a second attempt with other cube sampling
 * names. Attribute locations take effect at the next link, so the binding functions have to run
 * before the program is linked. Messages take the shader's name from one string shared by the
 * whole file, which has to be set beforehand.
 */
#include "Runtime/GfxDevice/OpenGLES/GLESShaders.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/VBO.h"

#include <cstring>

namespace
{
struct AttributeRow
{
    const char* name;
    // -1 means no fixed location: the binding functions pass over the row.
    int location;
    const char* channel; // null: no engine channel
    int target;
};
// In the texture coordinate rows the location is target - 2, for example TexCoord2 with target 7
// and location 5. The tangent code in BindStandardAttributesGLES relies on this, so renumbering
// the rows means changing it too.
const AttributeRow kAttributeRows[] = {
    {"_glesVertex", 0, "Vertex", 1},
    {"_glesColor", 1, "Color", 2},
    {"_glesNormal", 2, "Normal", 3},
    {"_gles_unused__", -1, nullptr, 4},
    {"_glesMultiTexCoord0", 3, "TexCoord", 5},
    {"_glesMultiTexCoord1", 4, "TexCoord1", 6},
    {"_glesMultiTexCoord2", 5, "TexCoord2", 7},
    {"_glesMultiTexCoord3", 6, "TexCoord3", 8},
    {"_glesMultiTexCoord4", 7, "TexCoord4", 9},
    {"_glesMultiTexCoord5", 8, "TexCoord5", 10},
    {"_glesMultiTexCoord6", 9, "TexCoord6", 11},
    {"_glesMultiTexCoord7", 10, "TexCoord7", 12},
};

std::string gShaderName;

bool IsSpace(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// Matches do not overlap, because the search resumes behind each one. The word must not be empty,
// or the search would not advance.
int CountOccurrences(const std::string& text, const char* word)
{
    int count = 0;
    const std::size_t length = std::strlen(word);
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + length))
        ++count;
    return count;
}

std::string ReadLog(unsigned object, bool program)
{
    char log[4096] = {};
    GLsizei length = 0;
    if (program)
        GLES_CALL(glGetProgramInfoLog)(object, sizeof(log), &length, log);
    else
        GLES_CALL(glGetShaderInfoLog)(object, sizeof(log), &length, log);
    // A length outside the buffer would make the string constructor read past it, so the
    // terminator decides instead.
    if (length < 0 || length >= GLsizei(sizeof(log)))
        length = GLsizei(std::strlen(log));
    return std::string(log, std::size_t(length));
}

// The driver names "...EXT" cube sampling functions without the suffix; same length, in place.
void ReplaceCubeLodExtensionNames(std::string& text)
{
    // The offset 14 is the length of "textureCubeLod", so just the suffix is blanked. The changed
    // name no longer matches, which lets the search restart at the same position without looping.
    for (std::size_t at = text.find("textureCubeLodEXT"); at != std::string::npos; at = text.find("textureCubeLodEXT", at))
        text.replace(at + 14, 3, "   ");
    for (std::size_t at = text.find("textureCubeGradEXT"); at != std::string::npos; at = text.find("textureCubeGradEXT", at))
        text.replace(at + 15, 3, "ARB");
}

bool SetSourceAndCompile(unsigned shader, const std::string& text)
{
    const char* source = text.c_str();
    GLES_CALL(glShaderSource)(shader, 1, &source, nullptr);
    GLES_CALL(glCompileShader)(shader);
    GLint status = 0;
    GLES_CALL(glGetShaderiv)(shader, GL_COMPILE_STATUS, &status);
    return status != 0;
}
} // namespace

void ExtractSection(const char* name, std::string& section, const std::string& text, std::string& rest)
{
    section.clear();
    rest = text;
    const std::string directive = std::string("#ifdef ") + name;
    const std::size_t start = text.find(directive);
    if (start == std::string::npos)
        return;
    const std::size_t bodyStart = start + directive.size();
    int depth = 1;
    std::size_t pos = bodyStart;
    // Walks to the matching "#endif" by depth. In "#ifdef VERTEX a #if X b #endif c #endif" the
    // depth goes 1, 2, 1, 0, and the section is " a #if X b #endif c ". The search for "#if" also
    // finds "#ifdef" and "#ifndef".
    for (;;)
    {
        const std::size_t end = text.find("#endif", pos);
        if (end == std::string::npos)
            return;
        const std::size_t nested = text.find("#if", pos);
        if (nested != std::string::npos && nested < end)
        {
            ++depth;
            pos = nested + 3;
            continue;
        }
        if (--depth == 0)
        {
            section = text.substr(bodyStart, end - bodyStart);
            rest = text.substr(0, start) + text.substr(end + 6);
            return;
        }
        pos = end + 6;
    }
}

void SplitGLESProgramText(const std::string& text, std::string& vertex, std::string& fragment)
{
    std::string vertexSection, fragmentSection, withoutVertex, common;
    ExtractSection("VERTEX", vertexSection, text, withoutVertex);
    // Works on what the first call left over, so the common text ends up holding neither section.
    ExtractSection("FRAGMENT", fragmentSection, withoutVertex, common);
    vertex = common + vertexSection;
    fragment = common + fragmentSection;
}

bool BindStandardAttributesGLES(unsigned program, const std::string& vertexText, ChannelBinding* channels)
{
    for (const AttributeRow& row : kAttributeRows)
    {
        if (vertexText.find(row.name) == std::string::npos)
            continue;
        // A row with location -1 passes this test whatever the limit is. Rows handled before a
        // failure stay bound and recorded.
        if (row.location >= gGraphicsCapsGLES.maxVertexAttribs)
        {
            ErrorString("Shader uses too many vertex attributes for this platform");
            return false;
        }
        if (row.location >= 0)
            GLES_CALL(glBindAttribLocation)(program, GLuint(row.location), row.name);
        const int channel = row.channel != nullptr ? ShaderChannelFromName(row.channel) : kShaderChannelNone;
        if (channels != nullptr && channel != kShaderChannelNone)
            channels->Bind(channel, row.target);
    }
    // A text that merely declares _glesTANGENT has one match and takes no slot; it needs a second
    // mention. The tangent then moves into the first texture coordinate target from 7 to 11 that
    // is still free: with 7 taken and 8 free it gets target 8 and location 6. Without channels
    // there is no record of free targets, so nothing is bound.
    if (CountOccurrences(vertexText, "TANGENT") >= 2 && channels != nullptr)
    {
        for (int target = 7; target <= 11; ++target)
        {
            if (channels->targetMask & (1u << target))
                continue;
            channels->Bind(kShaderChannelTangent, target);
            GLES_CALL(glBindAttribLocation)(program, GLuint(target - 2), "_glesTANGENT");
            break;
        }
    }
    return true;
}

void BindAllAttributesGLES(unsigned program)
{
    for (const AttributeRow& row : kAttributeRows)
        if (row.location >= 0 && row.location < gGraphicsCapsGLES.maxVertexAttribs)
            GLES_CALL(glBindAttribLocation)(program, GLuint(row.location), row.name);
}

void CopyAttributeBindingsGLES(unsigned from, unsigned to)
{
    GLint count = 0;
    GLES_CALL(glGetProgramiv)(from, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; ++i)
    {
        char name[1024] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        GLES_CALL(glGetActiveAttrib)(from, GLuint(i), sizeof(name), &length, &size, &type, name);
        // Built-in inputs such as gl_VertexID can be listed as active but have location -1, and
        // they cannot be bound. The new program must be linked after this for the locations to
        // count.
        const GLint location = GLES_CALL(glGetAttribLocation)(from, name);
        if (location >= 0)
            GLES_CALL(glBindAttribLocation)(to, GLuint(location), name);
    }
}

void SetGLESShaderNameForMessages(const char* name)
{
    gShaderName = name != nullptr ? name : "";
}

const char* GetGLESShaderNameForMessages()
{
    // The pointer stays valid until the next SetGLESShaderNameForMessages.
    return gShaderName.c_str();
}

// Returns true only if something was printed: an unknown kind or an empty log gives false. Passing
// null for text leaves out the shader name and source and prints the log alone.
bool ReportShaderLogGLES(unsigned object, int kind, const char* text)
{
    if (kind < kGLESVertexShader || kind > kGLESProgramLog)
        return false;
    const std::string log = ReadLog(object, kind == kGLESProgramLog);
    if (log.empty())
        return false;
    if (text != nullptr)
    {
        PrintConsole("-------- %s\n", gShaderName.c_str());
        PrintConsole("-------- failed compiling %s:\n", kind == kGLESVertexShader ? "vertex program" : "fragment shader");
        PrintConsoleLines(text, 0x7FFFFFFF);
    }
    ErrorString(("-------- GLSL error: " + log + "\n\n").c_str());
    return true;
}

bool CompileShaderGLES(unsigned shader, int kind, const std::string& text)
{
    if (SetSourceAndCompile(shader, text))
        return true;
    ReportShaderLogGLES(shader, kind, text.c_str());
    return false;
}

bool CompileVertexShaderGLES(unsigned& outShader, unsigned program, const std::string& text, ChannelBinding* channels)
{
    outShader = 0;
    // Runs before any GL object is created, so on this failure outShader stays 0. A later failure
    // leaves a real shader object in it, which the caller has to delete.
    if (!gGraphicsCaps.hasVertexTextures &&
        (text.find("texture2D") != std::string::npos || text.find("tex2D") != std::string::npos))
    {
        ErrorString(("GLES20: " + gShaderName + ":\n").c_str());
        ErrorString("GLES20: vprog textures are used, but not supported.\n");
        return false;
    }
    outShader = GLES_CALL(glCreateShader)(GL_VERTEX_SHADER);
    if (!BindStandardAttributesGLES(program, text, channels))
        return false;
    return CompileShaderGLES(outShader, kGLESVertexShader, text);
}

std::string AddFragmentPrecisionGLES(const std::string& text, bool highPrecision)
{
    // Directive lines ("#version", "#extension") must stay ahead of any declaration.
    std::size_t split = 0;
    for (;;)
    {
        std::size_t at = split;
        while (at < text.size() && IsSpace(text[at]))
            ++at;
        if (at >= text.size() || text[at] != '#')
            break;
        const std::size_t end = text.find_first_of("\n\r", at);
        // The split moves only past whole directive lines, so blank space before the first
        // declaration stays behind the precision line. For "#version 100\nvoid main()" the split
        // is 13, right after the newline.
        split = end == std::string::npos ? text.size() : end + 1;
    }
    const char* precision = highPrecision ? "precision highp float;\n" : "precision mediump float;\n";
    return text.substr(0, split) + precision + text.substr(split);
}

bool CompileFragmentShaderGLES(unsigned& outShader, const std::string& text)
{
    outShader = GLES_CALL(glCreateShader)(GL_FRAGMENT_SHADER);
    std::string source = AddFragmentPrecisionGLES(text, gGraphicsCapsGLES.hasHighPrecisionFragment);
    if (SetSourceAndCompile(outShader, source))
        return true;
    ReportShaderLogGLES(outShader, kGLESFragmentShader, source.c_str());
    // The other names are tried only after the plain text has failed, so a driver that accepts the
    // extension names keeps them.
    if (!gGraphicsCapsGLES.buggyTextureCubeLodEXT)
        return false;
    if (source.find("textureCubeLodEXT") != std::string::npos || source.find("textureCubeGradEXT") != std::string::npos)
    {
        PrintConsole("textureCubeLodEXT or textureCubeGradEXT usage detected.\n");
        PrintConsole("GL_EXT_shader_texture_lod extension is buggy on PowerVR drivers.\n");
        PrintConsole("replacing textureCubeLodEXT->textureCubeLod and textureCubeGradEXT->textureCubeGradARB as a "
                     "workaround.\n");
    }
    ReplaceCubeLodExtensionNames(source);
    // The source already has its precision line, so it goes straight to CompileShaderGLES; adding
    // the line again would repeat it.
    return CompileShaderGLES(outShader, kGLESFragmentShader, source);
}
