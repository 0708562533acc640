#pragma once

// Compiling the GLSL ES texts of one program: splitting a combined text into its vertex and
// fragment texts, the engine's fixed attribute locations, the precision line of fragment texts and
// the report of driver logs. Calls go through the loader's table on the thread with the context.

#include <string>

struct ChannelBinding;

enum GLESShaderKind
{
    kGLESVertexShader = 0,
    kGLESFragmentShader = 1,
    kGLESProgramLog = 2,
};

// One compiled-and-linked program (or one fog variant of it).
struct GLESProgramVariant
{
    unsigned program = 0;
    unsigned vertexShader = 0;
    unsigned fragmentShader = 0;
};

// Takes "#ifdef name" ... its matching "#endif" out of text: section is the text between them, rest
// the text around them. An empty section (rest = text) without the directive or its "#endif".
void ExtractSection(const char* name, std::string& section, const std::string& text, std::string& rest);
// The vertex text is the common text followed by the VERTEX section, the fragment text likewise.
void SplitGLESProgramText(const std::string& text, std::string& vertex, std::string& fragment);

// Binds the engine's attribute names that occur in the vertex text to their fixed locations and
// records the channels (channels may be null). False, with an error, when a location is beyond the
// driver's attribute count.
bool BindStandardAttributesGLES(unsigned program, const std::string& vertexText, ChannelBinding* channels);
// Binds every table attribute the driver has room for, used or not (fixed-function programs).
void BindAllAttributesGLES(unsigned program);
// Gives a new program the attribute locations that an existing linked program was given.
void CopyAttributeBindingsGLES(unsigned from, unsigned to);

// The name of the shader whose programs are being built, for the messages below.
void SetGLESShaderNameForMessages(const char* name);
const char* GetGLESShaderNameForMessages();

bool ReportShaderLogGLES(unsigned object, int kind, const char* text);
bool CompileShaderGLES(unsigned shader, int kind, const std::string& text);
// Creates, binds attributes (into program), compiles; the shader object goes to outShader either way.
bool CompileVertexShaderGLES(unsigned& outShader, unsigned program, const std::string& text, ChannelBinding* channels);
bool CompileFragmentShaderGLES(unsigned& outShader, const std::string& text);
// The text with its precision line after its leading directive lines.
std::string AddFragmentPrecisionGLES(const std::string& text, bool highPrecision);
