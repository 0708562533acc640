#pragma once

// GPU programs of the desktop OpenGL device: ARB assembly programs and linked GLSL programs. Fixed
// fog does not reach programs, so each program is rebuilt on first use per fog mode from a copy of
// its text that computes fog itself; a variant that cannot be built is never tried again and the
// base program runs without fog.

#include "Runtime/GfxDevice/GpuProgram.h"

#include <string>

class GLGfxDevice;
struct DeviceStateGL;
struct TexEnvData;

enum
{
    kGLFogModeCount = 4,
};

// Program kinds as the device's per-stage cache keeps them.
enum GLProgramKind : int
{
    kGLProgramNone = -1,
    kGLProgramARBVertex = 1,
    kGLProgramARBFragment = 2,
    kGLProgramGLSL = GpuProgram::kStageLinkedGLSL,
};

// The ARB target of a program kind (0 for GLSL and unknown kinds).
unsigned GLProgramTarget(int kind);

// The fog rules on ARB program texts; false (text unchanged) when the rule does not apply. A
// fragment program gets an option line after its header; a vertex program gets, below the line
// that writes the position output, a copy of that line writing the depth into the fog coordinate.
bool PatchARBFragmentFog(std::string& text, int fogMode);
bool PatchARBVertexFog(std::string& text);

class ARBGpuProgram : public GpuProgram
{
public:
    // kind 1 vertex, 2 fragment. A text that begins "3.0-" needs shader level 30.
    ARBGpuProgram(const char* text, int kind);
    ~ARBGpuProgram() override;

    // The program to bind for the fog mode, built on first use; the base program (0 when it did
    // not compile) when the variant cannot be built.
    unsigned GetProgramName(int fogMode);
    // Uploads the values as program-local parameters and, for a fragment program, binds its
    // textures on the device.
    void ApplyParameters(GLGfxDevice& device, const GpuProgramParameters& params, const UInt8* values) const;

private:
    unsigned Compile(const std::string& text, bool report) const;

    std::string m_Text; // kept only when the base program compiled
    unsigned m_Names[kGLFogModeCount] = {};
    bool m_VariantFailed[kGLFogModeCount] = {};
};

class GLSLGpuProgram : public GpuProgram
{
public:
    // text: one source holding both shaders (behind "#define VERTEX" and "#define FRAGMENT"). The
    // uniforms go to outParameters, the attributes to outChannels, failures to outErrors.
    GLSLGpuProgram(const char* text, GpuProgramParameters& outParameters, ChannelBinding& outChannels,
                   ShaderErrors& outErrors);
    ~GLSLGpuProgram() override;

    // The program object for the fog mode, built (and its uniforms read into params when given)
    // on first use; the base object when the variant cannot be built.
    unsigned GetProgram(int fogMode, GpuProgramParameters* params);
    // Reads the uniforms of the object serving the fog mode into params.
    void ReadUniforms(int fogMode, GpuProgramParameters& params) const;
    // The program must be bound: fog uniforms from the device's fog state, then the values and
    // textures.
    void ApplyParameters(GLGfxDevice& device, const GpuProgramParameters& params, const UInt8* values) const;

private:
    struct Variant
    {
        unsigned program = 0, vertexShader = 0, fragmentShader = 0;
        int fogColorLocation = -1, fogParamsLocation = -1;
    };
    bool CompileAndLink(const std::string& text, Variant& out, ShaderErrors& errors) const;
    static void DeleteVariant(Variant& variant);
    int ServingVariant(int fogMode) const;

    std::string m_Text; // kept when the base program linked
    Variant m_Variants[kGLFogModeCount];
    bool m_VariantFailed[kGLFogModeCount] = {};
};

// Sends one value to a bound program of the given kind: ARB programs as local parameters, GLSL
// programs as uniforms (integer and boolean types truncated to integers).
void SendGLProgramVector(int kind, int index, std::uint32_t type, int columns, const float* value);
void SendGLProgramMatrix(int kind, int index, int rows, const float* matrix);

// Registers the program creators of the ARB and GLSL headers with the program factory; null
// removes them.
void InstallGLProgramFactory(bool install);
