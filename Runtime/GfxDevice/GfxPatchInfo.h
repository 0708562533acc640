#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Shaders/FastPropertyName.h"

class ShaderPropertySheet;
class TexEnv;
struct ShaderFloatValue;
struct ShaderVectorValue;

// Where a property-derived value sits inside a recorded display list, so that each replay can
// write the property's current value there.
struct GfxPatch
{
    FastPropertyName name;
    // The value's storage where it was found (the global sheet or the device's built-in values),
    // or null: the value is then looked up among the global properties at each replay.
    const void* source = nullptr;
    // Byte offset of the value from the start of the recording.
    std::size_t offset = 0;
};

// A texture binding (the 80-byte TexEnvData) inside a recording.
struct GfxTexEnvPatch
{
    enum : std::uint32_t
    {
        kPatchBinding = 1, // the first 16 bytes: texture, name, mip bias, flags
        kPatchMatrix = 2,  // the 64-byte texture matrix that follows them
    };

    FastPropertyName textureName;
    FastPropertyName matrixName;
    TexEnv* texEnv = nullptr;
    int dimension = 0;
    std::size_t offset = 0;
    std::uint32_t flags = 0;
};

// The patches of one recording, in the order a replay writes them: floats, vectors, matrices,
// texture environments, buffers.
struct GfxPatchInfo
{
    std::vector<GfxPatch> floats;
    std::vector<GfxPatch> vectors;
    std::vector<GfxPatch> matrices;
    std::vector<GfxTexEnvPatch> texEnvs;
    std::vector<GfxPatch> buffers;

    void Reset()
    {
        floats.clear();
        vectors.clear();
        matrices.clear();
        texEnvs.clear();
        buffers.clear();
    }
    bool IsEmpty() const
    {
        return floats.empty() && vectors.empty() && matrices.empty() && texEnvs.empty() && buffers.empty();
    }
};

// Writes the texture environment of name (for the dimension) as a TexEnvData at dest. Answers
// false when no property holds it, so a replay could not refresh it; otherwise adds a patch entry
// when the binding or its matrix come from the global sheet, the device or a missing property.
// matrixName not initialised: the environment's own matrix property, if any.
bool RecordTexEnvPatch(std::uint8_t* dest, const std::uint8_t* recordingStart, GfxPatchInfo& patches,
                       const ShaderPropertySheet* props, FastPropertyName name, int dimension,
                       FastPropertyName matrixName);

// The recording client's forms of fixed-function values: the value resolved now is written at
// dest (4 bytes, or 16 for a vector); a value read from the global sheet, the device or a missing
// property gets a patch entry. A constant gets none; a vector built from components gets one
// float patch per component that needs it.
void RecordFloatPatch(GfxPatchInfo& patches, const ShaderFloatValue& value, std::uint8_t* dest,
                      const std::uint8_t* recordingStart, const ShaderPropertySheet* props);
void RecordVectorPatch(GfxPatchInfo& patches, const ShaderVectorValue& value, std::uint8_t* dest,
                       const std::uint8_t* recordingStart, const ShaderPropertySheet* props);

// Whether a value of this source must be refreshed at replay (global sheet, device, missing).
bool IsPatchedPropertySource(int source);
// Appends the patch of a value written at dest when its source needs one; a missing property
// keeps no storage pointer.
void AddValuePatch(std::vector<GfxPatch>& list, FastPropertyName name, int source, const void* storage,
                   const std::uint8_t* dest, const std::uint8_t* recordingStart);
