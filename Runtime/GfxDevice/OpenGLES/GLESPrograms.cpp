/*
 * Builds GLSL programs, finds out which uniforms they have, and uploads parameter values to them.
 * The constructor splits the source, links the base program and reflects its uniforms into the
 * parameter description; variants for the fog modes are patched, linked and reflected on first
 * use. For a draw, ApplyFogParams selects and binds a variant, after which ApplyUniformParamsGLES
 * can walk a packed value buffer in the order of that variant's parameters. Uniform calls act on
 * the program in use, so UseProgramGLES must come before reflection that assigns texture units and
 * before any upload. Each variant has its own uniform cache, since locations and values belong to
 * one program.
 */
#include "Runtime/GfxDevice/OpenGLES/GLESPrograms.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/GfxDevice/GLSLSourceHelpers.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESProgramCache.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
const int kMaxNameLength = 1024;
const int kMaxUniformArraySize = 99;
// Reflection skips these two names. Their locations are kept in the fog variant and ApplyFogParams
// sets them directly.
const char kFogColorName[] = "_morvo_FogColor";
const char kFogParamsName[] = "_morvo_FogParams";

// The program last bound through UseProgramGLES, used to skip repeated binds. Code that changes
// the binding by another route must call InvalidateCurrentProgramGLES.
unsigned gCurrentProgram = 0;

GpuProgram* CreateGLESProgram(const char* text, GfxGpuProgramCreateOutput& output)
{
    // Each fog variant lays its uniforms out anew.
    output.perFogModeParamsEnabled = true;
    // Null text becomes an empty source, for which the constructor returns before creating any GL
    // object.
    return new GlslGpuProgramGLES(text != nullptr ? text : "", output.CreateParams(), output.CreateChannelAssigns());
}

// Maps a uniform name as GLSL reports it to the name the engine uses for the same value.
struct BuiltinName
{
    const char* glsl;
    const char* engine;
};
// Names are compared whole, so gl_ModelViewMatrix does not also catch gl_ModelViewMatrixTranspose
// and the row order does not matter.
const BuiltinName kBuiltinNames[] = {
    {"gl_ProjectionMatrix", "glstate_matrix_projection"},
    {"gl_NormalMatrix", "_glesNormalMatrix"},
    {"gl_ModelViewProjectionMatrix", "glstate_matrix_mvp"},
    {"gl_ModelViewMatrixTranspose", "glstate_matrix_transpose_modelview0"},
    {"gl_ModelViewMatrixInverseTranspose", "glstate_matrix_invtrans_modelview0"},
    {"gl_ModelViewMatrix", "glstate_matrix_modelview0"},
    {"gl_TextureMatrix0", "glstate_matrix_texture0"}, {"gl_TextureMatrix1", "glstate_matrix_texture1"},
    {"gl_TextureMatrix2", "glstate_matrix_texture2"}, {"gl_TextureMatrix3", "glstate_matrix_texture3"},
    {"gl_TextureMatrix4", "glstate_matrix_texture4"}, {"gl_TextureMatrix5", "glstate_matrix_texture5"},
    {"gl_TextureMatrix6", "glstate_matrix_texture6"}, {"gl_TextureMatrix7", "glstate_matrix_texture7"},
    {"_glesLightSource[0].diffuse", "morvo_LightColor0"}, {"_glesLightSource[1].diffuse", "morvo_LightColor1"},
    {"_glesLightSource[2].diffuse", "morvo_LightColor2"}, {"_glesLightSource[3].diffuse", "morvo_LightColor3"},
    {"_glesLightSource[0].position", "morvo_LightPosition0"}, {"_glesLightSource[1].position", "morvo_LightPosition1"},
    {"_glesLightSource[2].position", "morvo_LightPosition2"}, {"_glesLightSource[3].position", "morvo_LightPosition3"},
    {"_glesLightSource[0].spotDirection", "morvo_SpotDirection0"},
    {"_glesLightSource[1].spotDirection", "morvo_SpotDirection1"},
    {"_glesLightSource[2].spotDirection", "morvo_SpotDirection2"},
    {"_glesLightSource[3].spotDirection", "morvo_SpotDirection3"},
    {"_glesLightSource[0].atten", "morvo_LightAtten0"}, {"_glesLightSource[1].atten", "morvo_LightAtten1"},
    {"_glesLightSource[2].atten", "morvo_LightAtten2"}, {"_glesLightSource[3].atten", "morvo_LightAtten3"},
    {"_glesLightModel.ambient", "glstate_lightmodel_ambient"},
};
static_assert(sizeof(kBuiltinNames) / sizeof(kBuiltinNames[0]) == 31, "one row per built-in name");

enum UniformClass
{
    kUniformIgnored,
    kUniformVector,
    kUniformMatrix,
    kUniformTexture,
};
// What a GL uniform type means for the parameter description: which kind of parameter to add and
// how large it is.
struct UniformShape
{
    UniformClass what;
    std::uint32_t type; // 0 float, 1 integer, 2 boolean
    int columns;        // vectors and matrices; the dimension for textures
};

// For textures the last number is 2 for 2D, 3 for 3D and 4 for cube maps. Types not listed, such
// as GL_FLOAT_MAT2, are ignored and so never reach the parameters.
UniformShape ShapeOf(GLenum type)
{
    switch (type)
    {
        case GL_INT: return {kUniformVector, 1, 1};
        case GL_FLOAT: return {kUniformVector, 0, 1};
        case GL_FLOAT_VEC2: return {kUniformVector, 0, 2};
        case GL_FLOAT_VEC3: return {kUniformVector, 0, 3};
        case GL_FLOAT_VEC4: return {kUniformVector, 0, 4};
        case GL_INT_VEC2: return {kUniformVector, 1, 2};
        case GL_INT_VEC3: return {kUniformVector, 1, 3};
        case GL_INT_VEC4: return {kUniformVector, 1, 4};
        case GL_BOOL: return {kUniformVector, 2, 1};
        case GL_BOOL_VEC2: return {kUniformVector, 2, 2};
        case GL_BOOL_VEC3: return {kUniformVector, 2, 3};
        case GL_BOOL_VEC4: return {kUniformVector, 2, 4};
        case GL_FLOAT_MAT3: return {kUniformMatrix, 0, 3};
        case GL_FLOAT_MAT4: return {kUniformMatrix, 0, 4};
        case GL_SAMPLER_2D:
        case GL_SAMPLER_2D_SHADOW: return {kUniformTexture, 0, 2};
        case GL_SAMPLER_3D: return {kUniformTexture, 0, 3};
        case GL_SAMPLER_CUBE:
        case GL_SAMPLER_CUBE_SHADOW: return {kUniformTexture, 0, 4};
        default: return {kUniformIgnored, 0, 0};
    }
}

// index is a uniform location when constantBuffer is -1, and a byte offset inside the block
// otherwise. Matrices are square, so columns serves as both dimensions.
void AddValue(GpuProgramParameters& params, const char* name, int index, const UniformShape& shape, int constantBuffer)
{
    if (shape.what == kUniformMatrix)
        params.AddMatrixParam(name, index, shape.columns, shape.columns, constantBuffer, nullptr);
    else
        params.AddVectorParam(name, index, shape.type, shape.columns, constantBuffer, nullptr);
}

// Blocks are bound to the binding point of their own index; answers the first constant-buffer
// index of this program's blocks in params.
int ReflectUniformBlocks(unsigned program, GpuProgramParameters& params)
{
    // params may already hold buffers. With two present, block 0 of this program becomes constant
    // buffer 2, and callers add this base to GL's block index.
    const int first = int(params.constantBuffers.size());
    GLint blocks = 0;
    GLES_CALL(glGetProgramiv)(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    for (GLint i = 0; i < blocks; ++i)
    {
        char name[kMaxNameLength + 1] = {};
        GLsizei length = 0;
        GLES_CALL(glGetActiveUniformBlockName)(program, GLuint(i), kMaxNameLength, &length, name);
        GLint size = 0;
        GLES_CALL(glGetActiveUniformBlockiv)(program, GLuint(i), GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        GLES_CALL(glUniformBlockBinding)(program, GLuint(i), GLuint(i));
        params.AddConstantBuffer(FastPropertyName(name), size, int(i));
    }
    return first;
}
} // namespace

// Allocates 16 bytes for each location, enough for four floats. The 0xFF fill is a NaN bit pattern
// that no ordinary number matches, so the first value set, even zero, is uploaded. With no slots
// there is no memory, and Slot answers null for every location.
void UniformCacheGLES::Create(int slots)
{
    m_Slots = std::max(slots, 0);
    m_Bytes.reset(m_Slots > 0 ? new (std::align_val_t(16)) std::uint8_t[std::size_t(m_Slots) * 16] : nullptr);
    if (m_Bytes)
        std::memset(m_Bytes.get(), 0xFF, std::size_t(m_Slots) * 16);
}

std::uint8_t* UniformCacheGLES::Slot(int location)
{
    return location >= 0 && location < m_Slots ? m_Bytes.get() + std::size_t(location) * 16 : nullptr;
}

// Uploads a vector unless the cache shows the program already has it. The cache must be that of
// the program in use; with another one, a needed upload could be skipped. A location without a
// slot is still uploaded, just never remembered.
void SetUniformVectorGLES(UniformCacheGLES& cache, bool isInteger, int location, const Vector4f& value, int components)
{
    if (location < 0 || components < 1 || components > 4)
        return;
    const float values[4] = {value.x, value.y, value.z, value.w};
    const std::size_t bytes = std::size_t(components) * 4;
    if (std::uint8_t* slot = cache.Slot(location))
    {
        // Only the components in use are compared and stored, so a two-component value looks at 8
        // bytes and ignores z and w. The comparison is by bits, which also lets it work on the NaN
        // fill.
        if (std::memcmp(slot, values, bytes) == 0)
            return;
        std::memcpy(slot, values, bytes);
    }
    if (isInteger)
    {
        // Integer uniforms arrive as floats and are truncated toward zero here, so 2.9 is sent as
        // 2. The cache keeps the float form.
        const GLint ints[4] = {GLint(values[0]), GLint(values[1]), GLint(values[2]), GLint(values[3])};
        switch (components)
        {
            case 1: GLES_CALL(glUniform1iv)(location, 1, ints); break;
            case 2: GLES_CALL(glUniform2iv)(location, 1, ints); break;
            case 3: GLES_CALL(glUniform3iv)(location, 1, ints); break;
            default: GLES_CALL(glUniform4iv)(location, 1, ints); break;
        }
        return;
    }
    switch (components)
    {
        case 1: GLES_CALL(glUniform1fv)(location, 1, values); break;
        case 2: GLES_CALL(glUniform2fv)(location, 1, values); break;
        case 3: GLES_CALL(glUniform3fv)(location, 1, values); break;
        default: GLES_CALL(glUniform4fv)(location, 1, values); break;
    }
}

// Uploads on every call, since matrices do not go through the uniform cache. A rows value of 3
// sends the upper-left 3x3 part; any other value sends all 16 floats.
void SetUniformMatrixGLES(int location, const Matrix4x4f& matrix, int rows)
{
    if (location < 0)
        return;
    if (rows == 3)
    {
        Matrix3x3f upperLeft;
        upperLeft.FromMatrix4x4(matrix);
        GLES_CALL(glUniformMatrix3fv)(location, 1, GL_FALSE, upperLeft.GetPtr());
        return;
    }
    GLES_CALL(glUniformMatrix4fv)(location, 1, GL_FALSE, matrix.GetPtr());
}

// Adds the program's active uniforms to params and returns the highest index it has recorded
// outside uniform blocks, or -1 if there was none. Callers size the uniform cache from this result
// plus one. With assignTextureUnits the program must already be in use, because sampler units are
// set on the spot.
int ReflectUniformsGLES(unsigned program, GpuProgramParameters& params, bool assignTextureUnits)
{
    const int firstBlock = gGraphicsCapsGLES.hasUniformBuffers ? ReflectUniformBlocks(program, params) : 0;
    GLint count = 0;
    GLES_CALL(glGetProgramiv)(program, GL_ACTIVE_UNIFORMS, &count);
    int highest = -1;
    for (GLint i = 0; i < count; ++i)
    {
        char name[kMaxNameLength + 1] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        GLES_CALL(glGetActiveUniform)(program, GLuint(i), kMaxNameLength, &length, &size, &type, name);
        length = std::clamp<GLsizei>(length, 0, kMaxNameLength);
        name[length] = '\0';
        if (std::strcmp(name, kFogParamsName) == 0 || std::strcmp(name, kFogColorName) == 0)
            continue;
        // The location is asked for under the GLSL name, before that name is exchanged for the
        // engine's.
        const GLint location = GLES_CALL(glGetUniformLocation)(program, name);
        std::string engineName = name;
        for (const BuiltinName& builtin : kBuiltinNames)
            if (std::strcmp(name, builtin.glsl) == 0)
                engineName = builtin.engine;
        // A built-in that is still called gl_ after the table lookup has no engine counterpart to
        // supply its value.
        if (engineName.compare(0, 3, "gl_") == 0)
            continue;
        const UniformShape shape = ShapeOf(type);
        if (shape.what == kUniformIgnored)
            continue;
        int constantBuffer = -1, index = location;
        // Members of a uniform block have no location. They are addressed by block and byte offset
        // instead, and a uniform with neither is dropped.
        if (location < 0 && gGraphicsCapsGLES.hasUniformBuffers)
        {
            const GLuint uniform = GLuint(i);
            GLint block = -1, offset = 0;
            GLES_CALL(glGetActiveUniformsiv)(program, 1, &uniform, GL_UNIFORM_BLOCK_INDEX, &block);
            GLES_CALL(glGetActiveUniformsiv)(program, 1, &uniform, GL_UNIFORM_OFFSET, &offset);
            if (block < 0)
                continue;
            // If this program's blocks start at constant buffer 2, a member of block 1 at offset
            // 16 is recorded as buffer 3, index 16.
            constantBuffer = firstBlock + block;
            index = offset;
        }
        else if (location < 0)
            continue;
        // Arrays may be reported with a "[0]" suffix. Cutting those three characters turns
        // "_Colors[0]" into "_Colors".
        bool endsWithZeroIndex = false;
        const bool isArray = IsUniformArray(engineName.c_str(), engineName.size(), size, endsWithZeroIndex);
        if (endsWithZeroIndex)
            engineName.resize(engineName.size() - 3);
        if (shape.what == kUniformTexture)
        {
            if (!assignTextureUnits)
                continue;
            // Units are handed out in order of discovery: the first sampler gets 0, the next 1.
            // The current texture count is therefore also the next free unit.
            const int unit = int(params.textureParams.size());
            GLES_CALL(glUniform1i)(location, unit);
            params.AddTextureParam(unit, unit, engineName.c_str(), shape.columns, nullptr);
            highest = std::max(highest, unit);
            continue;
        }
        if (!isArray || size <= 1)
        {
            AddValue(params, engineName.c_str(), index, shape, constantBuffer);
            // Offsets inside a block are not locations and must not enlarge the cache.
            if (constantBuffer < 0)
                highest = std::max(highest, index);
            continue;
        }
        if (size > kMaxUniformArraySize)
        {
            ErrorString("GLSL: array sizes larger than 99 not supported");
            size = kMaxUniformArraySize;
        }
        if (constantBuffer >= 0)
        {
            // Elements inside a block sit at the block's array stride; the block is written whole.
            AddValue(params, engineName.c_str(), index, shape, constantBuffer);
            continue;
        }
        // Element lookups need the GLSL spelling, so the base comes from name and not from
        // engineName, which the table may have replaced.
        std::string glslBase = name;
        if (endsWithZeroIndex)
            glslBase.resize(glslBase.size() - 3);
        for (GLint element = 0; element < size; ++element)
        {
            const std::string digits = std::to_string(element);
            // Each element's location is queried instead of being counted up from the first. For
            // "_Colors" of size 3, the lookups are "_Colors[0]" to "_Colors[2]" and the parameters
            // are "_Colors0" to "_Colors2". Elements without a location are left out.
            const GLint elementLocation = GLES_CALL(glGetUniformLocation)(program, (glslBase + "[" + digits + "]").c_str());
            if (elementLocation < 0)
                continue;
            AddValue(params, (engineName + digits).c_str(), elementLocation, shape, -1);
            highest = std::max(highest, int(elementLocation));
        }
    }
    return highest;
}

// Uploads per-draw matrices and then the packed values to the program in use. The values buffer
// has no names or offsets of its own: it must have been laid out from the same params, with plain
// values first, then block values, then textures. Either pointer may be null, and its part is then
// skipped.
void ApplyUniformParamsGLES(const GpuProgramParameters& params, const std::uint8_t* values, UniformCacheGLES& cache,
                            const Matrix4x4f* perDrawMatrices, GLESTextureBinder bind, void* user)
{
    if (perDrawMatrices != nullptr)
    {
        for (int i = 0; i < BuiltinShaderParamIndices::kMatrixCount; ++i)
        {
            const BuiltinShaderParamIndices::Entry& entry = params.builtinIndices.entries[i];
            // A negative index marks a matrix this program does not use, and one that lives in a
            // constant buffer cannot be set by location.
            if (entry.index >= 0 && entry.constantBuffer < 0)
                SetUniformMatrixGLES(entry.index, perDrawMatrices[i], entry.rows);
        }
    }
    if (values == nullptr)
        return;
    const std::uint8_t* cursor = values;
    for (const GpuProgramParameters::ValueParameter& param : params.valueParams)
    {
        if (param.rows == 1 && param.arraySize <= 1)
        {
            Vector4f vector;
            std::memcpy(&vector, cursor, sizeof(vector));
            SetUniformVectorGLES(cache, param.type != 0, param.index, vector, param.columns);
            cursor += GpuProgramParameters::kVectorBytes;
            continue;
        }
        Matrix4x4f matrix;
        // A matrix record starts with a 32-bit integer, and the 16 floats follow it.
        std::memcpy(matrix.GetPtr(), cursor + sizeof(std::int32_t), 16 * sizeof(float));
        SetUniformMatrixGLES(param.index, matrix, param.rows);
        cursor += GpuProgramParameters::kMatrixBytes;
    }
    // Values inside uniform blocks reach the program through the device's uniform-buffer store.
    for (const GpuProgramParameters::ConstantBuffer& buffer : params.constantBuffers)
        for (const GpuProgramParameters::ValueParameter& param : buffer.values)
            cursor += (param.rows > 1 || param.arraySize > 1) ? GpuProgramParameters::kMatrixBytes
                                                              : GpuProgramParameters::kVectorBytes;
    // Texture records come last, so cursor is right only because the loops above stepped over
    // every earlier record, including block values that were not uploaded here.
    for (const GpuProgramParameters::TextureParameter& param : params.textureParams)
    {
        if (bind != nullptr)
            bind(user, param.samplerIndex, cursor, std::numeric_limits<float>::infinity());
        // Advances even without a binder, keeping the step per record the same in both cases.
        cursor += GpuProgramParameters::kTextureBytes;
    }
}

// Links the variant without fog and reflects it into params. Empty source leaves an object with no
// program and without the failed mark. A link failure deletes the GL objects and marks both the
// variant and the whole program as failed.
GlslGpuProgramGLES::GlslGpuProgramGLES(const std::string& source, GpuProgramParameters& params, ChannelBinding& channels)
{
    stage = kStageLinkedGLSL;
    if (source.empty())
        return;
    std::string vertex, fragment;
    SplitGLESProgramText(source, vertex, fragment);
    Variant& base = m_Variants[0];
    base.objects.program = GLES_CALL(glCreateProgram)();
    if (!LinkProgramGLES(base.objects, vertex, fragment, &channels, 0))
    {
        PrintConsole("Warning: Creation of shader '%s' failed.\n", GetGLESShaderNameForMessages());
        DeleteObjects(base.objects);
        base.failed = true;
        m_NotSupported = true;
        failed = true;
        return;
    }
    // Kept for patching fog in later. They are stored only after a successful link, and
    // GetFogVariant reads an empty vertex text as having no base to build on.
    m_VertexText = vertex;
    m_FragmentText = fragment;
    // Reflection sets sampler units with glUniform1i, which acts on the program in use.
    UseProgramGLES(base.objects.program);
    const int highest = ReflectUniformsGLES(base.objects.program, params, true);
    base.cache.Create(highest + 1);
    if (int(params.textureParams.size()) > gGraphicsCaps.maxTexImageUnits)
    {
        PrintConsole("Warning: Shader '%s' exceeds the number of texture image units, marking as unsupported.\n",
                     GetGLESShaderNameForMessages());
        m_NotSupported = true;
        failed = true;
    }
}

GlslGpuProgramGLES::~GlslGpuProgramGLES()
{
    // If the delete entry point is absent, for example after ClearGLESEntryPoints, no GL call can
    // be made here.
    if (!GLES_HAS(glDeleteProgram))
        return;
    for (Variant& variant : m_Variants)
    {
        // GL may give a deleted program's number to a new one. Without this reset UseProgramGLES
        // would take the new program for the one already bound and skip the bind.
        if (variant.objects.program != 0 && variant.objects.program == gCurrentProgram)
            gCurrentProgram = 0;
        DeleteObjects(variant.objects);
    }
}

void GlslGpuProgramGLES::DeleteObjects(GLESProgramVariant& objects)
{
    if (objects.vertexShader != 0)
        GLES_CALL(glDeleteShader)(objects.vertexShader);
    if (objects.fragmentShader != 0)
        GLES_CALL(glDeleteShader)(objects.fragmentShader);
    if (objects.program != 0)
        GLES_CALL(glDeleteProgram)(objects.program);
    // Zeroed names make a second call do nothing, which matters because the destructor runs over
    // variants that have already failed and been cleaned up.
    objects = GLESProgramVariant();
}

// Returns the index of the variant to draw with, building it on first use. Index 0, the base
// program, is the answer for no fog, an unknown mode or a failed build. A failure is remembered,
// so patching and linking are not repeated on later calls. params receives the new variant's
// uniforms, only in the call that builds it.
int GlslGpuProgramGLES::GetFogVariant(int fogMode, GpuProgramParameters& params)
{
    if (fogMode <= 0 || fogMode >= kGLESFogModeCount || m_VertexText.empty())
        return 0;
    Variant& variant = m_Variants[fogMode];
    if (variant.failed)
        return 0;
    if (variant.objects.program != 0)
        return fogMode;
    std::string vertex = m_VertexText, fragment = m_FragmentText;
    const bool perVertex = HasRoomForFogVaryings(vertex, gGraphicsCapsGLES.maxVaryingVectors);
    if (!PatchFogGLSLES(vertex, fragment, fogMode, perVertex))
    {
        PrintConsole("failed to patch fog code into shader");
        variant.failed = true;
        return 0;
    }
    variant.objects.program = GLES_CALL(glCreateProgram)();
    // Taking the attribute bindings from the base program keeps the channel assignments made in
    // the constructor valid, so no channels are passed.
    if (!LinkProgramGLES(variant.objects, vertex, fragment, nullptr, m_Variants[0].objects.program))
    {
        DeleteObjects(variant.objects);
        variant.failed = true;
        return 0;
    }
    UseProgramGLES(variant.objects.program);
    int highest = ReflectUniformsGLES(variant.objects.program, params, false);
    highest = std::max<int>(highest, int(params.textureParams.size()) - 1);
    variant.fogParamsLocation = GLES_CALL(glGetUniformLocation)(variant.objects.program, kFogParamsName);
    variant.fogColorLocation = GLES_CALL(glGetUniformLocation)(variant.objects.program, kFogColorName);
    // Reflection left the fog uniforms out, so their locations are added here. Otherwise they
    // could fall beyond the cache and be uploaded on every call. A missing one is -1 and does not
    // affect the maximum.
    highest = std::max({highest, variant.fogParamsLocation, variant.fogColorLocation});
    params.MakeReady();
    variant.cache.Create(highest + 1);
    return fogMode;
}

// Binds the variant for the fog mode and sets its two fog uniforms. The returned index may be 0
// although fog was asked for, in which case the base program is bound and no fog values are set.
int GlslGpuProgramGLES::ApplyFogParams(const FogStateGLES& fog, GpuProgramParameters& params)
{
    const int index = GetFogVariant(fog.mode, params);
    Variant& variant = m_Variants[index];
    UseProgramGLES(variant.objects.program);
    if (index == 0)
        return 0;
    float z = 0.0f, w = 0.0f;
    const float range = fog.end - fog.start;
    // The range test avoids dividing by zero when start and end coincide; z and w then stay 0.
    // With start 10 and end 110, z is -0.01 and w is 1.1, so z * d + w is 1 at distance 10 and 0
    // at distance 110.
    if (fog.mode == 1 && std::fabs(range) > 0.0001f)
    {
        z = -1.0f / range;
        w = fog.end / range;
    }
    SetUniformVectorGLES(variant.cache, false, variant.fogColorLocation, fog.color, 4);
    const Vector4f fogParams(fog.density * 1.2011224031448364f, fog.density * 1.4426950216293335f, z, w);
    SetUniformVectorGLES(variant.cache, false, variant.fogParamsLocation, fogParams, 4);
    return index;
}

void UseProgramGLES(unsigned program)
{
    if (program != gCurrentProgram)
    {
        GLES_CALL(glUseProgram)(program);
        gCurrentProgram = program;
        return;
    }
    // Some devices are flagged as needing a fresh bind even for the same program, and going
    // through 0 makes the second call a real change.
    if (gGraphicsCapsGLES.rebindProgram)
    {
        GLES_CALL(glUseProgram)(0);
        GLES_CALL(glUseProgram)(program);
    }
}

// Forgets the recorded binding without touching GL, so the next nonzero program passed to
// UseProgramGLES is bound for certain.
void InvalidateCurrentProgramGLES()
{
    gCurrentProgram = 0;
}

void InstallGLESProgramFactory(bool install)
{
    if (!install)
    {
        SetGpuProgramFactory(nullptr);
        return;
    }
    // Both program kinds share one creator, because the source text itself carries what differs
    // between them.
    GpuProgramCreators creators;
    creators.create[kGpuProgramGLES] = &CreateGLESProgram;
    creators.create[kGpuProgramGLES3] = &CreateGLESProgram;
    SetGpuProgramFactory(&creators);
}
