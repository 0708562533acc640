#pragma once

// GLSL programs of the OpenGL ES device: one text split into a vertex and a fragment text, linked
// (or loaded from the binary cache) with the engine's attribute locations, its uniforms reflected
// into the parameter list, and a cache of the last value sent per uniform location so unchanged
// values are not sent again. Fog is not fixed function on OpenGL ES: each fog mode gets its own
// program from fog-patched texts on first use, and a variant that fails once is never retried.

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/OpenGLES/GLESShaders.h"

#include <cstdint>
#include <memory>
#include <string>

enum
{
    kGLESFogModeCount = 4,
};

// One 16-byte slot per uniform location, all bytes 0xFF until a value is sent.
struct UniformCacheGLES
{
    void Create(int slots);
    int SlotCount() const { return m_Slots; }
    // The slot of location, null outside the cache.
    std::uint8_t* Slot(int location);

private:
    std::unique_ptr<std::uint8_t[]> m_Bytes;
    int m_Slots = 0;
};

// The fog state of the device that fog variants read.
struct FogStateGLES
{
    int mode = 0;
    Vector4f color = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    float density = 0.0f, start = 0.0f, end = 0.0f;
};

// Sends components (1 to 4) of value to the bound program unless the cache holds the same bytes.
void SetUniformVectorGLES(UniformCacheGLES& cache, bool isInteger, int location, const Vector4f& value, int components);
// Matrices are sent every time: rows 4 whole, rows 3 the upper-left block.
void SetUniformMatrixGLES(int location, const Matrix4x4f& matrix, int rows);

// The active uniforms (and, with uniform buffers, uniform blocks) of a linked program as parameters.
// Textures are added only with assignTextureUnits, each given the next unit. Answers the highest
// location or texture unit met (-1 for none), which sizes the uniform cache.
int ReflectUniformsGLES(unsigned program, GpuProgramParameters& params, bool assignTextureUnits);

// Binds a texture for a program's sampler: its unit, the stream's texture record and a mip bias.
typedef void (*GLESTextureBinder)(void* user, int unit, const std::uint8_t* texEnvData, float mipBias);
// Sends a prepared value stream (GpuProgramParameters::PrepareValues) to the bound program: vectors
// through the cache, matrices every time, then textures through bind. perDrawMatrices (the
// device's built-in per-draw matrices by index, or null) feed the parameters reflected as built-ins.
void ApplyUniformParamsGLES(const GpuProgramParameters& params, const std::uint8_t* values, UniformCacheGLES& cache,
                            const Matrix4x4f* perDrawMatrices, GLESTextureBinder bind, void* user);

class GlslGpuProgramGLES : public GpuProgram
{
public:
    // source: one text with "#ifdef VERTEX" and "#ifdef FRAGMENT" sections; an empty text leaves
    // an empty program. Failure marks the program unsupported.
    GlslGpuProgramGLES(const std::string& source, GpuProgramParameters& params, ChannelBinding& channels);
    ~GlslGpuProgramGLES() override;

    // fogMode when its variant exists or was built now, else 0.
    int GetFogVariant(int fogMode, GpuProgramParameters& params);
    // Binds the variant for the fog state's mode and sends the fog uniforms; answers the variant.
    int ApplyFogParams(const FogStateGLES& fog, GpuProgramParameters& params);

    unsigned GetProgram(int variant) const { return variant >= 0 && variant < kGLESFogModeCount ? m_Variants[variant].objects.program : 0; }
    UniformCacheGLES& GetUniformCache(int variant) { return m_Variants[variant < 0 || variant >= kGLESFogModeCount ? 0 : variant].cache; }
    bool IsSupported() const override { return !m_NotSupported; }

private:
    struct Variant
    {
        GLESProgramVariant objects;
        int fogColorLocation = -1, fogParamsLocation = -1;
        UniformCacheGLES cache;
        bool failed = false;
    };
    static void DeleteObjects(GLESProgramVariant& objects);

    Variant m_Variants[kGLESFogModeCount];
    std::string m_VertexText, m_FragmentText; // kept for the fog variants
    bool m_NotSupported = false;
};

// Binds program unless it is the current one (some drivers want the same program bound again).
void UseProgramGLES(unsigned program);
// Forgets the current program (a context change or a program deleted elsewhere).
void InvalidateCurrentProgramGLES();

// Registers the creator of "!!GLES" and "!!GLES3" program texts with the program factory; false
// removes it. The OpenGL ES device installs it while it is the active device.
void InstallGLESProgramFactory(bool install);
