#pragma once

#include <cstdint>
#include <memory>

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Shaders/Parser/ShaderErrors.h"

class ShaderPropertySheet;

// Base of every compiled program of one device. The back ends derive their programs from it.
struct GpuProgram
{
    enum
    {
        kStageLinkedGLSL = 6, // one linked GLSL program serves the vertex and the fragment stage
    };

    GpuProgram() = default;
    GpuProgram(const GpuProgram&) = delete;
    GpuProgram& operator=(const GpuProgram&) = delete;
    virtual ~GpuProgram();
    // False once compilation failed, and for a GLSL program on desktop OpenGL without GLSL.
    virtual bool IsSupported() const;

    int stage = -1; // 1 vertex, 2 fragment, 3-5 further stages, 6 linked GLSL; -1 until set
    bool failed = false;
    void* backEnd = nullptr;
};

// Base of the OpenGL family's programs: they keep their source text and four words of their own,
// zero at creation.
struct GpuProgramGL : GpuProgram
{
    explicit GpuProgramGL(const char* text) : sourceText(text) {}
    EngineString sourceText;
    std::uint32_t backEndWords[4] = {};
};

// What program creation fills for the shader loader: the parameter layout, whether the program
// wants a separate layout per fog mode, its vertex channel binding and the compiler's errors.
// Each part is made on first use and freed with the record.
struct GfxGpuProgramCreateOutput
{
    bool perFogModeParamsEnabled = false;
    std::unique_ptr<GpuProgramParameters> params;
    std::unique_ptr<ChannelBinding> channelAssigns;
    std::unique_ptr<ShaderErrors> errors;

    GpuProgramParameters& CreateParams();
    ChannelBinding& CreateChannelAssigns();
    ShaderErrors& CreateErrors();
};

// One compiled variant of a pass's program: the device's program, its vertex channels and its
// parameter blocks by fog index (four separate blocks, or one block in all four slots).
struct ShaderSubProgram
{
    enum
    {
        kFogModeCount = 4,
    };

    // Compiles text with the current device. Compiler errors replace the contents of errors when
    // there are any. The program may be null (the device refused the text); the variant then
    // counts as unsupported.
    ShaderSubProgram(const char* text, ShaderErrors& errors);
    // Takes a program made elsewhere (tests, the error shader) and a parameter block of its own.
    ShaderSubProgram(GpuProgram* program, const ChannelBinding& channels, bool perFogModeParams);
    ~ShaderSubProgram();
    ShaderSubProgram(const ShaderSubProgram&) = delete;
    ShaderSubProgram& operator=(const ShaderSubProgram&) = delete;

    bool IsSupported() const { return program != nullptr && program->IsSupported(); }
    GpuProgramParameters& GetParams(int fogIndex) { return *params[fogIndex < 0 || fogIndex >= kFogModeCount ? 0 : fogIndex]; }
    bool HasSharedParams() const { return params[0] == params[1]; }

    GpuProgramParameters* params[kFogModeCount] = {};
    ChannelBinding channels;
    GpuProgram* program = nullptr;
};
