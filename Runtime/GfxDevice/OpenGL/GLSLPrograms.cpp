// Linked GLSL programs on desktop OpenGL: both shaders from one text, uniforms read back as the
// program's parameters, attributes as its vertex channels, and a linked variant per fog mode.
#include "Runtime/GfxDevice/OpenGL/GLPrograms.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GLSLSourceHelpers.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

#include <cmath>
#include <cstring>
#include <string>

namespace
{
const int kGLSLMaxLogLength = 4096;
const int kGLSLMaxNameLength = 1024;
// The limit applies per uniform array. The error text in ReadProgramUniforms spells out the same
// number and has to change with it.
const int kGLSLMaxUniformArraySize = 99;
// These two names are skipped when uniforms are turned into parameters and looked up again when
// GetProgram builds a fog variant, so both uses must see the same spelling.
const char kFogColorName[] = "_morvo_FogColor";
const char kFogParamsName[] = "_morvo_FogParams";

enum GLSLUniformClass
{
    kGLSLUniformIgnored,
    kGLSLUniformVector,
    kGLSLUniformMatrix,
    kGLSLUniformTexture,
};

struct GLSLUniformShape
{
    GLSLUniformClass what;
    std::uint32_t type; // 0 float, 1 integer, 2 boolean
    int columns;        // vectors; the dimension for textures
};

// Types missing from the table, such as 2x2 and 3x3 matrices, come back as ignored and never
// become parameters. For samplers the columns field holds the texture dimension, with 4 used for
// cube maps.
GLSLUniformShape GLSLUniformShapeOf(GLenum type)
{
    switch (type)
    {
        case GL_INT: return {kGLSLUniformVector, 1, 1};
        case GL_FLOAT: return {kGLSLUniformVector, 0, 1};
        case GL_FLOAT_VEC2_ARB: return {kGLSLUniformVector, 0, 2};
        case GL_FLOAT_VEC3_ARB: return {kGLSLUniformVector, 0, 3};
        case GL_FLOAT_VEC4_ARB: return {kGLSLUniformVector, 0, 4};
        case GL_INT_VEC2_ARB: return {kGLSLUniformVector, 1, 2};
        case GL_INT_VEC3_ARB: return {kGLSLUniformVector, 1, 3};
        case GL_INT_VEC4_ARB: return {kGLSLUniformVector, 1, 4};
        case GL_BOOL_ARB: return {kGLSLUniformVector, 2, 1};
        case GL_BOOL_VEC2_ARB: return {kGLSLUniformVector, 2, 2};
        case GL_BOOL_VEC3_ARB: return {kGLSLUniformVector, 2, 3};
        case GL_BOOL_VEC4_ARB: return {kGLSLUniformVector, 2, 4};
        case GL_FLOAT_MAT4_ARB: return {kGLSLUniformMatrix, 0, 4};
        case GL_SAMPLER_2D_ARB:
        case GL_SAMPLER_2D_SHADOW_ARB:
        case GL_SAMPLER_2D_RECT_ARB: return {kGLSLUniformTexture, 0, 2};
        case GL_SAMPLER_3D_ARB: return {kGLSLUniformTexture, 0, 3};
        case GL_SAMPLER_CUBE_ARB: return {kGLSLUniformTexture, 0, 4};
        default: return {kGLSLUniformIgnored, 0, 0};
    }
}

// Maps a built-in attribute to the channel that feeds it and to the target number passed to
// ChannelBinding::Bind. An entry with a null channel is recognised, so it raises no error, but it
// is not bound.
struct GLSLBuiltinAttribute
{
    const char* attribute;
    const char* channel; // null: bound to nothing
    int target;
};

// Longer names sharing a prefix come first, so that the prefix match finds them.
const GLSLBuiltinAttribute kBuiltinAttributes[] = {
    {"gl_Vertex", "Vertex", 1},
    {"gl_Color", "Color", 2},
    {"gl_Normal", "Normal", 3},
    {"gl__unused__", nullptr, 4},
    {"gl_MultiTexCoord0", "TexCoord", 5},
    {"gl_MultiTexCoord1", "TexCoord1", 6},
    {"gl_MultiTexCoord2", "TexCoord2", 7},
    {"gl_MultiTexCoord3", "TexCoord3", 8},
    {"gl_MultiTexCoord4", "TexCoord4", 9},
    {"gl_MultiTexCoord5", "TexCoord5", 10},
    {"gl_MultiTexCoord6", "TexCoord6", 11},
    {"gl_MultiTexCoord7", "TexCoord7", 12},
};
// Follows the last built-in target, 12. Adding entries to the table means moving this number, or
// generic attributes would collide with them.
const int kFirstGenericAttributeTarget = 13;

bool GLSLNameStartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool GLSLProgramsHaveGL()
{
    return GetRealGLGfxDevice() != nullptr;
}

GLint GLSLObjectParameter(GLhandleARB object, GLenum name)
{
    GLint value = 0;
    gl::glGetObjectParameterivARB(object, name, &value);
    return value;
}

// The reported length is clamped to the buffer size before the string is built, so an odd value
// from the driver cannot read past the log. Longer logs are cut at 4096 characters.
std::string GLSLInfoLog(GLhandleARB object)
{
    char log[kGLSLMaxLogLength + 1] = {};
    GLsizei length = 0;
    gl::glGetInfoLogARB(object, kGLSLMaxLogLength, &length, log);
    length = std::max<GLsizei>(0, std::min<GLsizei>(length, kGLSLMaxLogLength));
    return std::string(log, std::size_t(length));
}

// Returns 0 after adding the log to errors and deleting the shader object, so a failed compile
// leaves nothing behind. On success the caller owns the shader.
GLhandleARB CompileGLSLShader(GLenum kind, const std::string& text, ShaderErrors& errors)
{
    const GLhandleARB shader = gl::glCreateShaderObjectARB(kind);
    const GLcharARB* source = text.c_str();
    gl::glShaderSourceARB(shader, 1, &source, nullptr);
    gl::glCompileShaderARB(shader);
    if (GLSLObjectParameter(shader, GL_OBJECT_COMPILE_STATUS_ARB) != 0)
        return shader;
    ReportGLSLError(GLSLInfoLog(shader), kind == GL_VERTEX_SHADER_ARB ? kGLSLErrorVertex : kGLSLErrorFragment, errors);
    gl::glDeleteObjectARB(shader);
    return 0;
}

// The uniforms of a linked program as parameters; the fog uniforms are the device's, not the
// material's.
void ReadProgramUniforms(GLhandleARB program, GpuProgramParameters& params)
{
    const GLint count = GLSLObjectParameter(program, GL_OBJECT_ACTIVE_UNIFORMS_ARB);
    // Units are handed out in the order the program lists its samplers, and just to those that
    // become parameters, so the numbering has no gaps.
    int textureUnit = 0;
    for (GLint i = 0; i < count; ++i)
    {
        char name[kGLSLMaxNameLength + 1] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl::glGetActiveUniformARB(program, GLuint(i), kGLSLMaxNameLength, &length, &size, &type, name);
        length = std::max<GLsizei>(0, std::min<GLsizei>(length, kGLSLMaxNameLength));
        name[length] = '\0';
        if (GLSLNameStartsWith(name, "gl_") || std::strcmp(name, kFogColorName) == 0 || std::strcmp(name, kFogParamsName) == 0)
            continue;
        const GLSLUniformShape shape = GLSLUniformShapeOf(type);
        if (shape.what == kGLSLUniformIgnored)
            continue;
        // The location is asked for while the name is still as the driver gave it, before any
        // index is cut off. Uniforms without a location cannot be set and are skipped.
        const GLint location = gl::glGetUniformLocationARB(program, name);
        if (location < 0)
            continue;
        bool endsWithZeroIndex = false;
        const bool isArray = IsUniformArray(name, std::size_t(length), size, endsWithZeroIndex);
        // Cuts the trailing "[0]" that drivers may report for arrays. "lights[0]" has length 9, so
        // the terminator goes to index 6 and leaves "lights".
        if (endsWithZeroIndex)
            name[length - 3] = '\0';
        if (shape.what == kGLSLUniformTexture)
        {
            // Location and unit are packed into one index, the unit in the low 8 bits. Location 5
            // with unit 2 gives 1282, which ApplyParameters splits again into 1282 >> 8 = 5 and
            // 1282 & 0xFF = 2.
            params.AddTextureParam((location << 8) | textureUnit, textureUnit, name, shape.columns, nullptr);
            ++textureUnit;
            continue;
        }
        if (!isArray)
        {
            if (shape.what == kGLSLUniformMatrix)
                params.AddMatrixParam(name, location, 4, 4, -1, nullptr);
            else
                params.AddVectorParam(name, location, shape.type, shape.columns, -1, nullptr);
            continue;
        }
        if (size > kGLSLMaxUniformArraySize)
        {
            ErrorString("GLSL: array sizes larger than 99 not supported");
            size = kGLSLMaxUniformArraySize;
        }
        // Each element becomes a parameter of its own, with the index appended to the name. An
        // array "lights" of size 3 at location 7 yields lights0, lights1 and lights2 at 7, 8 and
        // 9.
        for (GLint element = 0; element < size; ++element)
        {
            const std::string elementName = name + std::to_string(element);
            if (shape.what == kGLSLUniformMatrix)
                params.AddMatrixParam(elementName.c_str(), location + element, 4, 4, -1, nullptr);
            else
                params.AddVectorParam(elementName.c_str(), location + element, shape.type, shape.columns, -1, nullptr);
        }
    }
}

// Attributes whose names start with "gl_" go through the table; for the others the attribute's own
// name is looked up as a channel name. Names that match no channel are left unbound.
void ReadProgramAttributes(GLhandleARB program, ChannelBinding& channels)
{
    const GLint count = GLSLObjectParameter(program, GL_OBJECT_ACTIVE_ATTRIBUTES_ARB);
    for (GLint i = 0; i < count; ++i)
    {
        char name[kGLSLMaxNameLength + 1] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl::glGetActiveAttribARB(program, GLuint(i), kGLSLMaxNameLength, &length, &size, &type, name);
        name[std::max<GLsizei>(0, std::min<GLsizei>(length, kGLSLMaxNameLength))] = '\0';
        const char* channel = name;
        int target = 0;
        if (GLSLNameStartsWith(name, "gl_"))
        {
            channel = nullptr;
            const GLSLBuiltinAttribute* found = nullptr;
            for (const GLSLBuiltinAttribute& builtin : kBuiltinAttributes)
            {
                if (GLSLNameStartsWith(name, builtin.attribute))
                {
                    found = &builtin;
                    break;
                }
            }
            if (found == nullptr)
                ErrorString(std::string("Unrecognized vertex attribute: ").append(name).c_str());
            else
            {
                channel = found->channel;
                target = found->target;
            }
        }
        else
        {
            // Generic attributes are numbered after the built-in ones, so an attribute at location
            // 2 gets target 15.
            target = kFirstGenericAttributeTarget + gl::glGetAttribLocationARB(program, name);
        }
        const int source = channel != nullptr ? ShaderChannelFromName(channel) : kShaderChannelNone;
        if (source != kShaderChannelNone)
            channels.Bind(source, target);
    }
}
} // namespace

GLSLGpuProgram::GLSLGpuProgram(const char* text, GpuProgramParameters& outParameters, ChannelBinding& outChannels,
                               ShaderErrors& outErrors)
{
    stage = kGLProgramGLSL;
    // Empty text leaves the object without a program, and the parameters and channels untouched.
    if (text == nullptr || text[0] == '\0')
        return;
    const std::string source = text;
    if (!CompileAndLink(source, m_Variants[0], outErrors))
    {
        failed = true;
        return;
    }
    // The text is kept only after the plain variant has linked. GetProgram takes an empty m_Text
    // to mean that no fog variants can be built, which covers failed programs as well.
    m_Text = source;
    ReadProgramUniforms(m_Variants[0].program, outParameters);
    ReadProgramAttributes(m_Variants[0].program, outChannels);
    // A program may link and still use more samplers than there are units; it is then marked
    // failed although its objects exist until the destructor runs.
    if (int(outParameters.textureParams.size()) > gGraphicsCaps.maxTexImageUnits)
        failed = true;
}

GLSLGpuProgram::~GLSLGpuProgram()
{
    // Without a real OpenGL device no GL call is made, and the names are simply dropped along with
    // this object.
    if (!GLSLProgramsHaveGL())
        return;
    for (Variant& variant : m_Variants)
        DeleteVariant(variant);
    if (GLGfxDevice* device = GetRealGLGfxDevice())
        device->ForgetStageProgram(kGLProgramGLSL);
}

void GLSLGpuProgram::DeleteVariant(Variant& variant)
{
    // Deleting a shader that is still attached just flags it, and it goes away with the program
    // deleted last. The names are zeroed, so a second call does nothing and the variant reads as
    // not built.
    for (unsigned* object : {&variant.vertexShader, &variant.fragmentShader, &variant.program})
    {
        if (*object != 0)
            gl::glDeleteObjectARB(*object);
        *object = 0;
    }
}

// Writes to out only when everything succeeded, so a failure leaves the caller's variant as it
// was. Missing GLSL support also returns false, but adds nothing to errors.
bool GLSLGpuProgram::CompileAndLink(const std::string& text, Variant& out, ShaderErrors& errors) const
{
    if (!gGraphicsCaps.gl.hasGLSL || !GLSLProgramsHaveGL())
        return false;
    Variant made;
    made.program = gl::glCreateProgramObjectARB();
    // Both stages are compiled from the same text, and the define in front tells the text which
    // half to enable. The fragment stage is not attempted once the vertex stage has failed, so
    // errors then describe one stage.
    made.vertexShader = CompileGLSLShader(GL_VERTEX_SHADER_ARB, "#define VERTEX\n" + text, errors);
    if (made.vertexShader != 0)
        made.fragmentShader = CompileGLSLShader(GL_FRAGMENT_SHADER_ARB, "#define FRAGMENT\n" + text, errors);
    if (made.vertexShader == 0 || made.fragmentShader == 0)
    {
        DeleteVariant(made);
        return false;
    }
    gl::glAttachObjectARB(made.program, made.vertexShader);
    gl::glAttachObjectARB(made.program, made.fragmentShader);
    gl::glLinkProgramARB(made.program);
    if (GLSLObjectParameter(made.program, GL_OBJECT_LINK_STATUS_ARB) == 0)
    {
        ReportGLSLError(GLSLInfoLog(made.program), kGLSLErrorLink, errors);
        DeleteVariant(made);
        return false;
    }
    out = made;
    return true;
}

// Falls back to 0, the plain program, when the mode is out of range or its variant has not been
// built. It never builds one itself, unlike GetProgram.
int GLSLGpuProgram::ServingVariant(int fogMode) const
{
    return fogMode > 0 && fogMode < kGLFogModeCount && m_Variants[fogMode].program != 0 ? fogMode : 0;
}

// Builds the variant for a fog mode on first request and returns the stored program afterwards.
// Whenever no variant can be had, the plain program is returned, so drawing goes on without that
// fog patch.
unsigned GLSLGpuProgram::GetProgram(int fogMode, GpuProgramParameters* params)
{
    if (fogMode <= 0 || fogMode >= kGLFogModeCount || m_Text.empty() || m_VariantFailed[fogMode])
        return m_Variants[0].program;
    Variant& variant = m_Variants[fogMode];
    if (variant.program != 0)
        return variant.program;
    std::string patched = m_Text;
    ShaderErrors errors;
    if (!PatchFogGLSL(patched, fogMode) || !CompileAndLink(patched, variant, errors))
    {
        for (const ShaderErrorRecord& record : errors.GetErrors())
            ErrorString(record.message.c_str());
        // Remembering the failure avoids patching and compiling again, and repeating the same
        // errors, on each later request for this mode.
        m_VariantFailed[fogMode] = true;
        return m_Variants[0].program;
    }
    // Uniform locations belong to one linked program, so the plain variant's parameters cannot be
    // reused. They are read here just when the variant is first built; for an existing variant,
    // ReadUniforms does the same job.
    if (params != nullptr)
        ReadProgramUniforms(variant.program, *params);
    variant.fogColorLocation = gl::glGetUniformLocationARB(variant.program, kFogColorName);
    variant.fogParamsLocation = gl::glGetUniformLocationARB(variant.program, kFogParamsName);
    return variant.program;
}

void GLSLGpuProgram::ReadUniforms(int fogMode, GpuProgramParameters& params) const
{
    const unsigned program = m_Variants[ServingVariant(fogMode)].program;
    if (program != 0)
        ReadProgramUniforms(program, params);
}

// The uniform calls act on the program in use, so the serving variant must be current, and params
// must have been read from that same variant. The values buffer holds the value parameters in
// order, followed by the textures.
void GLSLGpuProgram::ApplyParameters(GLGfxDevice& device, const GpuProgramParameters& params,
                                     const UInt8* values) const
{
    const int fogMode = device.GetCurrentFogMode();
    if (fogMode > 0 && fogMode < kGLFogModeCount && m_Variants[fogMode].program != 0)
    {
        const DeviceStateGL& state = device.GetStateCache();
        const Variant& variant = m_Variants[fogMode];
        // Exponential fog runs on exp2: the densities are scaled by 1/ln 2 (squared mode: its root).
        float fogParams[4] = {state.fogDensity * 1.2011224f, state.fogDensity * 1.4426950f, 0.0f, 0.0f};
        const float range = state.fogEnd - state.fogStart;
        // Linear fog is (end - d) / (end - start), split into a factor and an offset. With start
        // 10 and end 110 these are -0.01 and 1.1, so a distance of 60 gives 0.5. A range near zero
        // skips the division and leaves both at 0.
        if (fogMode == 1 && std::fabs(range) > 0.0001f)
        {
            fogParams[2] = -1.0f / range;
            fogParams[3] = state.fogEnd / range;
        }
        // The linker drops uniforms the program does not use, and their location is then -1.
        if (variant.fogColorLocation >= 0)
            gl::glUniform4fvARB(variant.fogColorLocation, 1, state.fogColor);
        if (variant.fogParamsLocation >= 0)
            gl::glUniform4fvARB(variant.fogParamsLocation, 1, fogParams);
    }
    if (values == nullptr)
        return;
    const UInt8* cursor = values;
    for (const GpuProgramParameters::ValueParameter& param : params.valueParams)
    {
        if (param.rows > 1 || param.arraySize > 1)
        {
            float matrix[16];
            // A matrix block starts with a 32-bit integer, which is stepped over to reach the 16
            // floats. Copying through memcpy means the cursor needs no particular alignment.
            std::memcpy(matrix, cursor + sizeof(std::int32_t), sizeof(matrix));
            gl::glUniformMatrix4fvARB(param.index, 1, GL_FALSE, matrix);
            cursor += GpuProgramParameters::kMatrixBytes;
        }
        else
        {
            float vector[4];
            // Four floats are read whatever the column count, and the cursor moves by the fixed
            // vector size. Each step must equal what was written for that kind of parameter, or
            // every later value is read from the wrong place.
            std::memcpy(vector, cursor, sizeof(vector));
            SendGLProgramVector(kGLProgramGLSL, param.index, param.type, param.columns, vector);
            cursor += GpuProgramParameters::kVectorBytes;
        }
    }
    for (const GpuProgramParameters::TextureParameter& param : params.textureParams)
    {
        TexEnvData data;
        std::memcpy(static_cast<void*>(&data), cursor, sizeof(data));
        // Undoes the packing from ReadProgramUniforms. The sampler uniform receives the unit
        // number, and the texture itself is then applied to that same unit.
        const GLint unit = param.index & 0xFF;
        gl::glUniform1ivARB(param.index >> 8, 1, &unit);
        ApplyTexEnvData(device, unit, param.samplerIndex, data);
        cursor += GpuProgramParameters::kTextureBytes;
    }
}
