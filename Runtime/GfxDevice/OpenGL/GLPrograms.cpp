// ARB assembly programs, their fog variants, the parameter senders shared with GLSL programs and
// the program factory of the desktop OpenGL device.
#include "Runtime/GfxDevice/OpenGL/GLPrograms.h"

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

#include <algorithm>
#include <cstring>

namespace
{
const char kShaderLevel30Prefix[] = "3.0-";
// sizeof counts the terminating null, so 5 - 1 gives the 4 characters to compare and skip.
const std::size_t kShaderLevel30PrefixLength = sizeof(kShaderLevel30Prefix) - 1;

// Indexed by fog mode. Entry 0 is null and must not be inserted; PatchARBFragmentFog turns mode 0
// away first. Each option ends in a line break so that it forms a line of its own.
const char* const kARBFogOptions[kGLFogModeCount] = {nullptr, "OPTION ARB_fog_linear;\n", "OPTION ARB_fog_exp;\n",
                                                     "OPTION ARB_fog_exp2;\n"};

// Decides which record a value occupies in the buffer that ApplyParameters walks. It has to agree
// with whoever fills that buffer, or the cursor drifts and the values after it are misread.
bool IsARBMatrixSlot(const GpuProgramParameters::ValueParameter& param)
{
    return param.rows > 1 || param.arraySize > 1;
}

// Programs may outlive the device (the shader system frees them late): GL calls only while the
// device, and so its context, exists.
bool ARBProgramsHaveGL()
{
    return GetRealGLGfxDevice() != nullptr;
}

// Does nothing when no device exists, as there is then no cache to correct.
void ForgetARBStageBinding(int kind)
{
    if (GLGfxDevice* device = GetRealGLGfxDevice())
        device->ForgetStageProgram(kind);
}

// The ARB creators leave the output alone: they supply no parameter block, channel assignments or
// error list.
GpuProgram* CreateARBVertexProgram(const char* text, GfxGpuProgramCreateOutput&)
{
    return new ARBGpuProgram(text, kGLProgramARBVertex);
}

GpuProgram* CreateARBFragmentProgram(const char* text, GfxGpuProgramCreateOutput&)
{
    return new ARBGpuProgram(text, kGLProgramARBFragment);
}

GpuProgram* CreateGLSLProgram(const char* text, GfxGpuProgramCreateOutput& output)
{
    // Each linked fog variant lays its uniforms out anew.
    output.perFogModeParamsEnabled = true;
    return new GLSLGpuProgram(text, output.CreateParams(), output.CreateChannelAssigns(), output.CreateErrors());
}
} // namespace

unsigned GLProgramTarget(int kind)
{
    switch (kind)
    {
        case kGLProgramARBVertex: return GL_VERTEX_PROGRAM_ARB;
        case kGLProgramARBFragment: return GL_FRAGMENT_PROGRAM_ARB;
        default: return 0;
    }
}

// Inserts the option before the first non-empty line after the header line. With mode 2,
// "!!ARBfp1.0", "TEMP R0;" becomes "!!ARBfp1.0", "OPTION ARB_fog_exp;", "TEMP R0;". The text is
// changed only in the last step, so a false return leaves it as it was.
bool PatchARBFragmentFog(std::string& text, int fogMode)
{
    if (fogMode < 1 || fogMode >= kGLFogModeCount)
        return false;
    const char kHeader[] = "!!ARBfp1.0";
    // A program that already chose a fog option keeps it.
    if (text.find("OPTION ARB_fog_") != std::string::npos)
        return false;
    const std::size_t header = text.find(kHeader);
    if (header == std::string::npos)
        return false;
    const std::size_t lineBreak = text.find_first_of("\n\r", header + sizeof(kHeader) - 1);
    if (lineBreak == std::string::npos)
        return false;
    // Skips blank lines and the second half of a CR LF pair, so the option cannot land between the
    // two characters.
    const std::size_t next = text.find_first_not_of("\n\r", lineBreak);
    if (next == std::string::npos)
        return false;
    text.insert(next, kARBFogOptions[fogMode]);
    return true;
}

// Copies the line that writes the position and redirects the copy: below "MOV result.position,
// R0;" goes "MOV result.fogcoord, R0.z;". The fog mode plays no part, because the vertex program
// only supplies the depth. A text that already writes the fog coordinate is left alone.
bool PatchARBVertexFog(std::string& text)
{
    if (text.find("result.fogcoord") != std::string::npos)
        return false;
    // A line that writes z by itself is preferred, since its copy already yields the depth and
    // needs no ".z" added.
    std::size_t hit = text.find("result.position.z");
    const bool wholePosition = hit == std::string::npos;
    if (wholePosition)
        hit = text.find("result.position");
    if (hit == std::string::npos)
        return false;
    const std::size_t previousBreak = text.find_last_of("\n\r", hit);
    const std::size_t lineStart = previousBreak == std::string::npos ? 0 : previousBreak + 1;
    std::size_t lineEnd = text.find_first_of("\n\r", hit);
    if (lineEnd == std::string::npos)
        lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    const std::string from = wholePosition ? "result.position" : "result.position.z";
    // The step of 15 is the length of "result.fogcoord", so the search resumes just past the
    // replacement.
    for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + 15))
        line.replace(at, from.size(), "result.fogcoord");
    if (wholePosition)
    {
        // The fog coordinate takes only the depth of what the position output received: the
        // statement's ';' becomes ".z;". A line that does not end its statement (a cut text) is
        // not patched, rather than cutting into what precedes it.
        const std::size_t last = line.find_last_not_of(" \t");
        if (last == std::string::npos || line[last] != ';')
            return false;
        line.erase(last);
        line += ".z;";
    }
    line += '\n';
    // Below the copied line: after its line break, or on a line of its own at the very end.
    std::size_t insertAt = lineEnd;
    if (insertAt < text.size())
    {
        // CR LF counts as one break: the copy goes after both characters, not between them.
        insertAt = text[insertAt] == '\r' && insertAt + 1 < text.size() && text[insertAt + 1] == '\n' ? insertAt + 2
                                                                                                    : insertAt + 1;
    }
    else
    {
        // The last line has no break of its own, so the copy brings one in front; otherwise both
        // statements would share a line.
        line.insert(line.begin(), '\n');
    }
    text.insert(insertAt, line);
    return true;
}

// Sending values -----------------------------------------------------------------------------------

void SendGLProgramVector(int kind, int index, std::uint32_t type, int columns, const float* value)
{
    if (kind == kGLProgramGLSL)
    {
        const GLint location = index;
        if (type == 1 || type == 2)
        {
            // Integer and boolean uniforms take integers; the values arrive as floats.
            const GLint ints[4] = {GLint(value[0]), GLint(value[1]), GLint(value[2]), GLint(value[3])};
            // The columns choose the call, and anything outside 1 to 3 is sent as four. The
            // conversion above reads four floats whatever the column count, so value must point at
            // four.
            switch (columns)
            {
                case 1: gl::glUniform1ivARB(location, 1, ints); break;
                case 2: gl::glUniform2ivARB(location, 1, ints); break;
                case 3: gl::glUniform3ivARB(location, 1, ints); break;
                default: gl::glUniform4ivARB(location, 1, ints); break;
            }
            return;
        }
        switch (columns)
        {
            case 1: gl::glUniform1fvARB(location, 1, value); break;
            case 2: gl::glUniform2fvARB(location, 1, value); break;
            case 3: gl::glUniform3fvARB(location, 1, value); break;
            default: gl::glUniform4fvARB(location, 1, value); break;
        }
        return;
    }
    // ARB local parameters are always four floats, so type and columns have no effect on this
    // path.
    const GLenum target = GLProgramTarget(kind);
    if (target != 0)
        gl::glProgramLocalParameter4fvARB(target, GLuint(index), value);
}

// Takes 16 floats in column-major order. GLSL receives them as one 4x4 uniform and ignores rows;
// an ARB program receives one local parameter per matrix row, at consecutive indexes from index.
void SendGLProgramMatrix(int kind, int index, int rows, const float* m)
{
    if (kind == kGLProgramGLSL)
    {
        gl::glUniformMatrix4fvARB(index, 1, GL_FALSE, m);
        return;
    }
    const GLenum target = GLProgramTarget(kind);
    if (target == 0)
        return;
    // Only the rows the program reserved: a three-row matrix must not overwrite the parameter
    // that follows it.
    rows = rows <= 0 ? 4 : std::min(rows, 4);
    // Picks row r out of the column-major array: row 1 is m[1], m[5], m[9], m[13] and goes to
    // index + 1.
    for (int r = 0; r < rows; ++r)
        gl::glProgramLocalParameter4fARB(target, GLuint(index + r), m[r], m[r + 4], m[r + 8], m[r + 12]);
}

// ARB programs -------------------------------------------------------------------------------------

ARBGpuProgram::ARBGpuProgram(const char* text, int kind)
{
    // Set before anything can fail, because Compile and the destructor both read it.
    stage = kind;
    const char* source = text != nullptr ? text : "";
    if (std::strncmp(source, kShaderLevel30Prefix, kShaderLevel30PrefixLength) == 0)
    {
        if (gGraphicsCaps.shaderLevel < 30)
        {
            failed = true;
            return;
        }
        // The prefix is not ARB syntax, so it is stripped before the text reaches the driver.
        source += kShaderLevel30PrefixLength;
    }
    if (GLProgramTarget(kind) == 0 || !ARBProgramsHaveGL())
    {
        failed = true;
        return;
    }
    const std::string body = source;
    m_Names[0] = Compile(body, true);
    if (m_Names[0] == 0)
    {
        failed = true;
        return;
    }
    // Stored last: while the text is empty, GetProgramName builds no variants, so a program that
    // failed above stays without them.
    m_Text = body;
}

// Frees the base program and the fog variants built so far. Without a device it returns before any
// GL call.
ARBGpuProgram::~ARBGpuProgram()
{
    if (!ARBProgramsHaveGL())
        return;
    for (unsigned& name : m_Names)
    {
        if (name != 0)
        {
            gl::glDeleteProgramsARB(1, &name);
            name = 0;
        }
    }
    // A deleted name may still be what the device thinks is bound.
    ForgetARBStageBinding(stage);
}

// Returns the name of the loaded program, or 0 after deleting a rejected one. Base and variants
// share this path; only the base asks for a report.
unsigned ARBGpuProgram::Compile(const std::string& text, bool report) const
{
    const GLenum target = GLProgramTarget(stage);
    GLuint name = 0;
    gl::glGenProgramsARB(1, &name);
    gl::glBindProgramARB(target, name);
    // The bind above went around the device's cache. Without this call BindStageProgram could take
    // its old name for still bound and skip a bind it needs.
    ForgetARBStageBinding(stage);
    gl::glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.data());
    GLint errorPosition = 0;
    gl::glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorPosition);
    // GL sets the error position to -1 when the text was accepted; other values are offsets into
    // it.
    if (errorPosition == -1)
        return name;
    if (report)
    {
        const GLubyte* message = gl::glGetString(GL_PROGRAM_ERROR_STRING_ARB);
        PrintConsole("ARB shader compile error: %s for %s\n",
                     message != nullptr ? reinterpret_cast<const char*>(message) : "", text.c_str());
    }
    // The failed load leaves an error behind; later checks must not see it.
    for (int i = 0; i < 10 && gl::glGetError() != GL_NO_ERROR; ++i)
    {
    }
    gl::glDeleteProgramsARB(1, &name);
    return 0;
}

// Variants are made on demand and at most once. If mode 1 cannot be patched, the first call marks
// it failed and returns the base name, and later calls leave at the first test without patching
// again.
unsigned ARBGpuProgram::GetProgramName(int fogMode)
{
    if (fogMode <= 0 || fogMode >= kGLFogModeCount || m_Text.empty() || m_VariantFailed[fogMode])
        return m_Names[0];
    if (m_Names[fogMode] != 0)
        return m_Names[fogMode];
    std::string patched = m_Text;
    const bool applies =
        stage == kGLProgramARBFragment ? PatchARBFragmentFog(patched, fogMode) : PatchARBVertexFog(patched);
    // Not reported, since the base program still serves the draw.
    if (applies)
        m_Names[fogMode] = Compile(patched, false);
    // Reached both when the patch did not apply and when the patched text was rejected; either way
    // the mode is given up for good.
    if (m_Names[fogMode] == 0)
    {
        m_VariantFailed[fogMode] = true;
        return m_Names[0];
    }
    return m_Names[fogMode];
}

// Walks one packed buffer: first the value parameters in the order of valueParams, then the
// textures. The cursor moves by the fixed size of each record, so the buffer must match params
// exactly; there is no length to check against.
void ARBGpuProgram::ApplyParameters(GLGfxDevice& device, const GpuProgramParameters& params,
                                    const UInt8* values) const
{
    if (values == nullptr)
        return;
    const UInt8* cursor = values;
    for (const GpuProgramParameters::ValueParameter& param : params.valueParams)
    {
        if (IsARBMatrixSlot(param))
        {
            float matrix[16];
            // The 16 floats sit behind a leading 32-bit word, at bytes 4 to 67 of the record. They
            // are copied out because the cursor need not be aligned for floats.
            std::memcpy(matrix, cursor + sizeof(std::int32_t), sizeof(matrix));
            SendGLProgramMatrix(stage, param.index, param.rows, matrix);
            cursor += GpuProgramParameters::kMatrixBytes;
        }
        else
        {
            float vector[4];
            std::memcpy(vector, cursor, sizeof(vector));
            gl::glProgramLocalParameter4fvARB(GLProgramTarget(stage), GLuint(param.index), vector);
            cursor += GpuProgramParameters::kVectorBytes;
        }
    }
    // Only fragment programs bind textures here, so a vertex program stops after its values.
    if (stage != kGLProgramARBFragment)
        return;
    for (const GpuProgramParameters::TextureParameter& param : params.textureParams)
    {
        TexEnvData data;
        std::memcpy(static_cast<void*>(&data), cursor, sizeof(data));
        ApplyTexEnvData(device, param.index, param.samplerIndex, data);
        cursor += GpuProgramParameters::kTextureBytes;
    }
}

// Factory ------------------------------------------------------------------------------------------

void InstallGLProgramFactory(bool install)
{
    if (!install)
    {
        SetGpuProgramFactory(nullptr);
        return;
    }
    GpuProgramCreators creators;
    // The slots are the factory's own kind values; the two ARB creators translate them into the
    // GLProgramKind that the constructor expects.
    creators.create[kGpuProgramARBVertex] = &CreateARBVertexProgram;
    creators.create[kGpuProgramARBFragment] = &CreateARBFragmentProgram;
    creators.create[kGpuProgramGLSL] = &CreateGLSLProgram;
    SetGpuProgramFactory(&creators);
}
