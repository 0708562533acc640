/*
 * Links fixed-function shader pairs into programs, keeps CPU copies of uniform buffers and sends
 * them to GL, and reads what the driver reports at start-up. The GL work needs a current context,
 * and gGLESDriverFlags keeps its defaults until ReadDriverInfoGLES runs. For uniform buffers the
 * order is Ensure to create, Find to get an index and record a binding point, SetData to write the
 * CPU copy, then Commit before the draw to upload and bind. Applying a fixed-function program
 * clears the recorded binding points, so Find has to supply them again.
 */
#include "Runtime/GfxDevice/OpenGLES/GLESDeviceSupport.h"

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

GLESDriverFlags gGLESDriverFlags;

namespace
{
// Outside allocations are keyed by an address; buffer names get a tag so they cannot meet heap blocks.
void* BufferAllocationKey(unsigned buffer)
{
    return reinterpret_cast<void*>(std::uintptr_t(buffer) | 0xB0000000u);
}

std::string GetString(GLenum name)
{
    // Gives an empty string both when the entry point is not loaded and when GL returns null, so
    // callers need no null check.
    const GLubyte* text = GLES_HAS(glGetString) ? GLES_CALL(glGetString)(name) : nullptr;
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

GLint GetInteger(GLenum name)
{
    GLint value = 0;
    GLES_CALL(glGetIntegerv)(name, &value);
    return value;
}
} // namespace

FixedFunctionProgramGLES* CreateFixedFunctionProgramGLES(unsigned vertexShader, unsigned fragmentShader)
{
    const unsigned program = GLES_CALL(glCreateProgram)();
    // Attribute locations take effect at link time; bound after glLinkProgram, they would not
    // apply to this link.
    BindAllAttributesGLES(program);
    GLES_CALL(glAttachShader)(program, vertexShader);
    GLES_CALL(glAttachShader)(program, fragmentShader);
    GLES_CALL(glLinkProgram)(program);
    GLint linked = 0;
    GLES_CALL(glGetProgramiv)(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        // The log has to be read before the program is deleted. The shaders are not deleted here,
        // so after a failure they are still the caller's.
        ReportShaderLogGLES(program, kGLESProgramLog, nullptr);
        GLES_CALL(glDeleteProgram)(program);
        return nullptr;
    }
    FixedFunctionProgramGLES* made = new FixedFunctionProgramGLES;
    made->program = program;
    made->vertexShader = vertexShader;
    made->fragmentShader = fragmentShader;
    UseProgramGLES(program);
    int highest = ReflectUniformsGLES(program, made->params, false);
    // glUniform1i writes to the program in use, hence UseProgramGLES above. A sampler name missing
    // from the linked program has location -1 and is skipped.
    for (int unit = 0; unit < 8; ++unit)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "u_sampler%d", unit);
        const GLint location = GLES_CALL(glGetUniformLocation)(program, name);
        if (location >= 0)
        {
            GLES_CALL(glUniform1i)(location, unit);
            highest = std::max(highest, unit);
        }
    }
    made->params.MakeReady();
    // One entry more than the highest number seen, so that number is itself a valid index: a
    // highest of 12 gives 13 entries.
    made->cache.Create(highest + 1);
    return made;
}

void ApplyFixedFunctionProgramGLES(FixedFunctionProgramGLES& program, UniformBufferStoreGLES* uniformBuffers)
{
    UseProgramGLES(program.program);
    if (gGraphicsCapsGLES.hasUniformBuffers && uniformBuffers != nullptr)
        uniformBuffers->ResetBindings();
}

void SetDrawPrimitiveGLES(FixedFunctionStateGLES& state, int primitiveType)
{
    state.primitiveType = primitiveType;
}

void DestroyFixedFunctionProgramGLES(FixedFunctionProgramGLES* program)
{
    if (program == nullptr)
        return;
    // GL may give a deleted name to a later program, so the record of the current program is
    // dropped before the name is freed.
    InvalidateCurrentProgramGLES();
    GLES_CALL(glDeleteProgram)(program->program);
    delete program;
}

void UniformBufferStoreGLES::Ensure(int nameID, int size)
{
    if (size <= 0 || size > 0xFFFF)
        return; // the key holds 16 bits of size
    // Name 5 with size 64 gives key 0x00400005. Size is part of the key, so one name used with two
    // sizes has two buffers.
    const std::uint32_t key = Key(nameID, size);
    if (std::find(m_Keys.begin(), m_Keys.end(), key) != m_Keys.end())
        return;
    Entry entry;
    entry.data.assign(std::size_t(size), 0);
    GLES_CALL(glGenBuffers)(1, &entry.buffer);
    GLES_CALL(glBindBuffer)(GL_UNIFORM_BUFFER, entry.buffer);
    GLES_CALL(glBufferData)(GL_UNIFORM_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
    RegisterExternalAllocation(BufferAllocationKey(entry.buffer), std::size_t(size), nullptr, __FILE__, __LINE__);
    // glBufferData received no data, so the first Commit must send the zeros even if SetData never
    // finds a difference.
    entry.dirty = 1;
    // Keys and entries grow together: a position in m_Keys is the index of the same buffer in
    // m_Entries, valid until Clear.
    m_Keys.push_back(key);
    m_Entries.push_back(std::move(entry));
}

int UniformBufferStoreGLES::Find(int nameID, int binding, int size)
{
    const auto found = std::find(m_Keys.begin(), m_Keys.end(), Key(nameID, size));
    if (found == m_Keys.end())
        return -1;
    const int index = int(found - m_Keys.begin());
    if (binding >= 0)
        m_Entries[std::size_t(index)].binding = std::int16_t(binding);
    return index;
}

void UniformBufferStoreGLES::SetData(int index, int offset, const void* data, int size)
{
    if (index < 0 || index >= Count() || offset < 0 || size < 0 || data == nullptr)
        return;
    Entry& entry = m_Entries[std::size_t(index)];
    if (std::size_t(offset) + std::size_t(size) > entry.data.size())
        return;
    std::uint8_t* at = entry.data.data() + offset;
    // Equal bytes leave the dirty mark as it was, which can spare Commit an upload; a size of 0
    // also ends here.
    if (std::memcmp(at, data, std::size_t(size)) == 0)
        return;
    std::memcpy(at, data, std::size_t(size));
    entry.dirty = 1;
}

void UniformBufferStoreGLES::Commit()
{
    for (Entry& entry : m_Entries)
    {
        if (entry.dirty)
        {
            GLES_CALL(glBindBuffer)(GL_UNIFORM_BUFFER, entry.buffer);
            GLES_CALL(glBufferData)(GL_UNIFORM_BUFFER, GLsizeiptr(entry.data.size()), entry.data.data(), GL_DYNAMIC_DRAW);
        }
        // Unchanged buffers are bound too, since another buffer may have taken the binding point
        // since the last Commit.
        if (entry.binding >= 0)
            GLES_CALL(glBindBufferBase)(GL_UNIFORM_BUFFER, GLuint(entry.binding), entry.buffer);
        entry.dirty = 0;
    }
}

void UniformBufferStoreGLES::ResetBindings()
{
    for (Entry& entry : m_Entries)
        entry.binding = -1;
}

void UniformBufferStoreGLES::Clear()
{
    for (Entry& entry : m_Entries)
    {
        UnregisterExternalAllocation(BufferAllocationKey(entry.buffer), __FILE__, __LINE__);
        if (GLES_HAS(glDeleteBuffers))
            GLES_CALL(glDeleteBuffers)(1, &entry.buffer);
    }
    m_Entries.clear();
    m_Keys.clear();
}

std::string ParseGLESDriverVersion(const char* version)
{
    std::istringstream words(version != nullptr ? version : "");
    std::string api, es, number;
    // The third word must start with a digit. "OpenGL ES 3.0 build 12" gives "build 12"; "OpenGL
    // ES 3.0" alone passes this test but has no rest, so it gives "n/a" below.
    if (!(words >> api >> es >> number) || api.compare(0, 6, "OpenGL") != 0 || es.compare(0, 2, "ES") != 0 ||
        !(number[0] >= '0' && number[0] <= '9'))
        return "n/a";
    std::string rest;
    std::getline(words, rest);
    const std::size_t first = rest.find_first_not_of(' ');
    return first == std::string::npos ? "n/a" : rest.substr(first);
}

void ReadDriverInfoGLES(GraphicsCaps& caps, unsigned sampleQuery, GLESProcLookup lookup)
{
    const std::string renderer = GetString(GL_RENDERER), vendor = GetString(GL_VENDOR), version = GetString(GL_VERSION);
    caps.rendererString = renderer.c_str();
    caps.vendorString = vendor.c_str();
    caps.driverVersionString = version.c_str();
    caps.fixedVersionString = version.c_str();
    caps.driverLibraryString = ParseGLESDriverVersion(version.c_str()).c_str();

    gGraphicsCapsGLES.maxVertexAttribs = GetInteger(GL_MAX_VERTEX_ATTRIBS);
    gGraphicsCapsGLES.maxVaryingVectors = GetInteger(GL_MAX_VARYING_VECTORS);
    gGraphicsCapsGLES.maxVertexTextureUnits = GetInteger(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    caps.gl.glMaxVertexAttribs = gGraphicsCapsGLES.maxVertexAttribs;
    if (caps.hasMultiSample)
        caps.gl.maxAASamples = GetInteger(sampleQuery != 0 ? sampleQuery : GL_MAX_SAMPLES);

    // Filled in a local and assigned whole, so no flag from an earlier call survives. With a null
    // lookup the three extension flags stay false whatever the driver lists.
    GLESDriverFlags flags;
    flags.powerVR = renderer.find("PowerVR") != std::string::npos;
    flags.mali = renderer.find("Mali") != std::string::npos;
    flags.adreno = renderer.find("Adreno") != std::string::npos;
    flags.tegra = renderer.find("Tegra") != std::string::npos;
    flags.tiledGPU = flags.powerVR || flags.adreno || flags.mali;
    const std::string extensions = GetString(GL_EXTENSIONS);
    const auto listed = [&](const char* name) { return IsWordInExtensionList(extensions.c_str(), name); };
    const auto found = [&](const char* name) { return lookup != nullptr && lookup(name) != nullptr; };
    flags.hasDebugMarker = listed("GL_EXT_debug_marker") && found("glInsertEventMarkerEXT") &&
                           found("glPushGroupMarkerEXT") && found("glPopGroupMarkerEXT");
    flags.hasAlphaTestQCOM = listed("GL_QCOM_alpha_test") && found("glAlphaFuncQCOM");
    flags.hasDebugOutput = listed("GL_KHR_debug") && found("glDebugMessageCallbackKHR") &&
                           found("glDebugMessageControlKHR");
    gGLESDriverFlags = flags;

    PrintConsole("Renderer: %s\n", renderer.c_str());
    PrintConsole("Vendor:   %s\n", vendor.c_str());
    PrintConsole("Version:  %s\n", version.c_str());
    if (extensions.empty())
        PrintConsole("glGetString(GL_EXTENSIONS) - failure\n");
    else
        PrintConsoleLines(extensions.c_str(), -1);
}

void InitTextureUnitRecordGLES(TextureUnitRecordGLES& record)
{
    std::memset(&record, 0, sizeof(record));
    // Steps of 5 reach elements 0, 5, 10 and 15, the diagonal, which makes the matrix agree with
    // identity = 1 below.
    for (int i = 0; i < 4; ++i)
        record.matrix[i * 5] = 1.0f;
    for (float& value : record.values)
        value = -1.0f;
    record.bias = 1000000.0f;
    for (std::int32_t& handle : record.handles)
        handle = -1;
    record.extra = 0;
    // Matches none of the modes SetTexGenModeGLES tests, in keeping with the two needs flags that
    // the memset cleared.
    record.texGenMode = -1;
    record.identity = 1;
}

void SetTexGenModeGLES(TextureUnitRecordGLES& record, int mode)
{
    record.texGenMode = mode;
    record.needsPosition = mode == 2 || mode == 3;
    record.needsNormal = mode == 1 || mode == 4 || mode == 5;
}

void ClearExtensionProcTableGLES(void* table[kGLESExtensionProcCount])
{
    // With 23 entries this clears 0, 1 and 18 to 22; entries 2 to 17 keep their values.
    table[0] = table[1] = nullptr;
    for (int i = kGLESExtensionProcCount - 5; i < kGLESExtensionProcCount; ++i)
        table[i] = nullptr;
}
