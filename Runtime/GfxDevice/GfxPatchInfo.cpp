/*
 * Writes property values into a recording and notes which of them must be refreshed at replay.
 * Each value is resolved through the sheet and copied to its destination; if it came from a
 * global, builtin or missing property, a patch with its name and offset is added as well.
 * Constants and values from other sources stay as recorded. Texture environments make this choice
 * separately for binding and matrix.
 */
#include "Runtime/GfxDevice/GfxPatchInfo.h"

#include <cstring>

#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
std::size_t OffsetOf(const std::uint8_t* dest, const std::uint8_t* recordingStart)
{
    // Without a recording start the offset is 0, so dest itself counts as the start of the bytes
    // to patch.
    return recordingStart != nullptr ? std::size_t(dest - recordingStart) : 0;
}

// The float of one value (a component, or a whole float value) written at dest, with its patch.
void RecordResolvedFloat(GfxPatchInfo& patches, const ShaderFloatValue& value, std::uint8_t* dest,
                         const std::uint8_t* recordingStart, const ShaderPropertySheet* props)
{
    if (value.IsConstant())
    {
        std::memcpy(dest, &value.val, sizeof(float));
        return;
    }
    PropertySource source;
    const float* resolved = ShaderPropertySheet::ResolveFloat(props, value.name, source);
    std::memcpy(dest, resolved, sizeof(float));
    AddValuePatch(patches.floats, value.name, source, resolved, dest, recordingStart);
}
} // namespace

bool IsPatchedPropertySource(int source)
{
    // Missing properties count too, since one may be defined between recording and replay.
    return source == kPropertySourceGlobal || source == kPropertySourceBuiltin || source == kPropertySourceMissing;
}

void AddValuePatch(std::vector<GfxPatch>& list, FastPropertyName name, int source, const void* storage,
                   const std::uint8_t* dest, const std::uint8_t* recordingStart)
{
    if (IsPatchedPropertySource(source))
        list.push_back({name, source == kPropertySourceMissing ? nullptr : storage, OffsetOf(dest, recordingStart)});
}

// Fills dest with a whole TexEnvData in every case. False means no environment was found for the
// name; true does not imply that a patch was added.
bool RecordTexEnvPatch(std::uint8_t* dest, const std::uint8_t* recordingStart, GfxPatchInfo& patches,
                       const ShaderPropertySheet* props, FastPropertyName name, int dimension,
                       FastPropertyName matrixName)
{
    PropertySource source;
    TexEnv* env = ShaderPropertySheet::ResolveTexEnv(props, name, dimension, source);
    // Built in a local record: dest need not be aligned for the matrix inside it.
    TexEnvData data;
    if (env != nullptr)
        env->PrepareData(name.index, matrixName, props, data);
    else
        std::memset(static_cast<void*>(&data), 0, sizeof(data));
    std::memcpy(dest, &data, sizeof(data));
    if (env == nullptr || source == kPropertySourceMissing)
        return false;

    std::uint32_t flags = 0;
    if (source == kPropertySourceGlobal || source == kPropertySourceBuiltin)
        flags |= GfxTexEnvPatch::kPatchBinding;
    // A matrix name given by the caller takes precedence over the environment's own.
    const FastPropertyName usedMatrix = matrixName.IsValid() ? matrixName : env->GetMatrixName();
    if (usedMatrix.IsValid())
    {
        int count = 0;
        PropertySource matrixSource;
        ShaderPropertySheet::ResolveMatrix(props, usedMatrix, 16, count, matrixSource);
        // Independent of the binding: a texture from the sheet with a global matrix gets
        // kPatchMatrix alone, so replay rewrites the 64 matrix bytes and leaves the binding.
        if (IsPatchedPropertySource(matrixSource))
            flags |= GfxTexEnvPatch::kPatchMatrix;
    }
    if (flags != 0)
        patches.texEnvs.push_back({name, usedMatrix, env, dimension, OffsetOf(dest, recordingStart), flags});
    return true;
}

void RecordFloatPatch(GfxPatchInfo& patches, const ShaderFloatValue& value, std::uint8_t* dest,
                      const std::uint8_t* recordingStart, const ShaderPropertySheet* props)
{
    RecordResolvedFloat(patches, value, dest, recordingStart, props);
}

void RecordVectorPatch(GfxPatchInfo& patches, const ShaderVectorValue& value, std::uint8_t* dest,
                       const std::uint8_t* recordingStart, const ShaderPropertySheet* props)
{
    // An unnamed vector is four separate floats, each constant or named. If only component 2 is
    // global, a single float patch is added, at dest + 8.
    if (!value.name.IsValid())
    {
        for (int i = 0; i < 4; ++i)
            RecordResolvedFloat(patches, value.Component(i), dest + i * sizeof(float), recordingStart, props);
        return;
    }
    PropertySource source;
    const Vector4f* resolved = ShaderPropertySheet::ResolveVector(props, value.name, source);
    std::memcpy(dest, resolved, sizeof(Vector4f));
    AddValuePatch(patches.vectors, value.name, source, resolved, dest, recordingStart);
}
