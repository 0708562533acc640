/*
 * Brings fixed-function shader state to the graphics device. Blend, material, colour and fog
 * values are resolved against a property sheet and set at once, unless the device is recording a
 * display list; then they are passed on unresolved together with the sheet. Texture units and
 * combiner stages go through prepared TexEnvData, and a helper draws a textured unit quad. Vertex
 * lights are converted to view space and stored among the device's built-in shader values.
 */
#include "Runtime/GfxDevice/FixedFunctionState.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderStateValues.h"

void ApplyFixedFunctionBlendState(const DeviceBlendState* state, const ShaderFloatValue& alphaRef,
                                  const ShaderPropertySheet* props)
{
    GfxDevice& device = GetGfxDevice();
    if (device.IsRecordingDisplayList())
        device.RecordSetBlendState(state, &alphaRef, props);
    else
        device.SetBlendState(state, alphaRef.Resolve(props));
}

void ApplyFixedFunctionMaterial(const ShaderVectorValue& ambient, const ShaderVectorValue& diffuse,
                                const ShaderVectorValue& specular, const ShaderVectorValue& emission,
                                const ShaderFloatValue& shininess, const ShaderPropertySheet* props)
{
    GfxDevice& device = GetGfxDevice();
    if (device.IsRecordingDisplayList())
    {
        device.RecordSetMaterial(&ambient, &diffuse, &specular, &emission, &shininess, props);
        return;
    }
    const Vector4f a = ambient.Resolve(props);
    const Vector4f d = diffuse.Resolve(props);
    const Vector4f s = specular.Resolve(props);
    const Vector4f e = emission.Resolve(props);
    // Passes each vector as a pointer to its first component, so x, y, z and w must lie next to
    // each other. The pointers refer to locals and are good only during the call.
    device.SetMaterial(&a.x, &d.x, &s.x, &e.x, shininess.Resolve(props));
}

void ApplyFixedFunctionColor(const ShaderVectorValue& color, const ShaderPropertySheet* props)
{
    GfxDevice& device = GetGfxDevice();
    if (device.IsRecordingDisplayList())
    {
        device.RecordSetColor(&color, props);
        return;
    }
    const Vector4f c = color.Resolve(props);
    device.SetColor(&c.x);
}

void ApplyFixedFunctionFog(int fogMode, const ShaderFloatValue& start, const ShaderFloatValue& end,
                           const ShaderFloatValue& density, const ShaderVectorValue& color,
                           const ShaderPropertySheet* props)
{
    GfxDevice& device = GetGfxDevice();
    // The recording branch returns early, so nothing is resolved or set on the device directly.
    if (device.IsRecordingDisplayList())
    {
        device.RecordEnableFog(fogMode, &start, &end, &density, &color, props);
        return;
    }
    GfxFogParams fog;
    fog.mode = fogMode;
    const Vector4f c = color.Resolve(props);
    fog.color[0] = c.x;
    fog.color[1] = c.y;
    fog.color[2] = c.z;
    fog.color[3] = c.w;
    fog.start = start.Resolve(props);
    fog.end = end.Resolve(props);
    fog.density = density.Resolve(props);
    device.EnableFog(fog);
}

void ApplyTexEnvData(int textureUnit, int samplerUnit, const TexEnvData& data)
{
    // Goes to the back end device, unlike the functions above, which use GetGfxDevice and check
    // for recording.
    ApplyTexEnvData(GetBackEndGfxDevice(), textureUnit, samplerUnit, data);
}

void ApplyTexEnvData(GfxDevice& device, int textureUnit, int samplerUnit, const TexEnvData& data)
{
    // The low four bits of flags hold the dimension and the next four the value handed to
    // SetTextureTransform. Flags of 0x12 give dimension 2 and a value of 1.
    const TextureDimension dimension = TextureDimension(data.flags & 0xF);
    device.SetTexture(kShaderFragment, textureUnit, samplerUnit, data.texture, dimension, data.mipBias);
    // Only the fixed-function units have texture matrices and coordinate generation.
    if (textureUnit < 8)
        device.SetTextureTransform(textureUnit, dimension, int((data.flags >> 4) & 0xF),
                                   (data.flags & TexEnvData::kIdentityMatrixBit) != 0, data.matrix.GetPtr());
}

// Builds one texture binding and one constant colour per stage in a single scratch block and
// passes both arrays to apply. The block is gone on return, so apply must copy what it wants to
// keep. It is not told the count, so the caller has to supply that through context.
void ResolveTextureCombinerStages(const ShaderLabTextureStages* stages, int count, const ShaderPropertySheet* props,
                                  TextureCombinerApply apply, void* context)
{
    constexpr std::size_t kStackScratchBytes = 2000;
    // Null stages or a negative count become zero stages, and apply is still called once.
    count = stages != nullptr && count > 0 ? count : 0;
    const std::size_t bytes = std::size_t(count) * (sizeof(TexEnvData) + 4 * sizeof(float));
    std::vector<unsigned char> heapScratch;
    alignas(16) unsigned char stackScratch[kStackScratchBytes];
    unsigned char* scratch = stackScratch;
    // Small stage counts stay on the stack. The vector is declared outside this branch so that its
    // memory lasts until apply has returned.
    if (bytes > sizeof(stackScratch))
    {
        heapScratch.resize(bytes);
        scratch = heapScratch.data();
    }
    TexEnvData* bindings = reinterpret_cast<TexEnvData*>(scratch);
    // The colours start right behind the last binding.
    float(*colors)[4] = reinterpret_cast<float(*)[4]>(scratch + std::size_t(count) * sizeof(TexEnvData));
    for (int i = 0; i < count; ++i)
    {
        const ShaderLabTextureStages& stage = stages[i];
        TexEnvData& data = *new (&bindings[i]) TexEnvData();
        // Clears padding as well as fields. A stage whose texture does not resolve skips
        // PrepareData and keeps these zeros.
        std::memset(static_cast<void*>(&data), 0, sizeof(data));
        PropertySource source;
        if (TexEnv* env = ShaderPropertySheet::ResolveTexEnv(props, stage.texture, kTexEnvDimAny, source))
            env->PrepareData(stage.texture.index, stage.matrix, props, data);
        const Vector4f color = stage.constantColor.Resolve(props);
        colors[i][0] = color.x;
        colors[i][1] = color.y;
        colors[i][2] = color.z;
        colors[i][3] = color.w;
    }
    apply(context, bindings, colors);
}

// Draws a white quad over 0 to 1 in x and y. uMax and vMax limit it to part of the texture, and
// flipV swaps the v of the bottom and top edges: with vMax 0.5, the bottom gets 0.5 and the top 0.
void DrawTexturedQuad(GfxDevice& device, bool flipV, float uMax, float vMax)
{
    const float vBottom = flipV ? vMax : 0.0f;
    const float vTop = flipV ? 0.0f : vMax;
    device.ImmediateBegin(kImmediateQuads);
    device.ImmediateSetColor(1.0f, 1.0f, 1.0f, 1.0f);
    // Each texture coordinate is set before the vertex it belongs to. The corners run around the
    // edge of the quad, as a quad primitive needs.
    device.ImmediateSetTexCoordAll(0.0f, vBottom, 0.0f);
    device.ImmediateAddVertex(0.0f, 0.0f, 0.1f);
    device.ImmediateSetTexCoordAll(0.0f, vTop, 0.0f);
    device.ImmediateAddVertex(0.0f, 1.0f, 0.1f);
    device.ImmediateSetTexCoordAll(uMax, vTop, 0.0f);
    device.ImmediateAddVertex(1.0f, 1.0f, 0.1f);
    device.ImmediateSetTexCoordAll(uMax, vBottom, 0.0f);
    device.ImmediateAddVertex(1.0f, 0.0f, 0.1f);
    device.ImmediateEnd();
}

// Fills the four built-in vectors of one light. It reads the view matrix stored at the time of the
// call, so the view must be set first and the light set up again after the view changes.
void GfxDevice::SetupVertexLight(int light, const GfxVertexLight& data)
{
    if (light < 0 || light >= 8)
        return;
    float(*vectors)[4] = m_BuiltinValues.vectors;
    const Matrix4x4f& view = m_BuiltinValues.matrices[kBuiltinMatrixView];
    float* color = vectors[kBuiltinVectorLightColor0 + light];
    float* position = vectors[kBuiltinVectorLightPosition0 + light];
    float* spotDirection = vectors[kBuiltinVectorSpotDirection0 + light];
    float* atten = vectors[kBuiltinVectorLightAtten0 + light];

    for (int i = 0; i < 4; ++i)
        color[i] = data.color[i];

    // Rows of the 3 x 3 part of the view matrix times a vector.
    auto rotate = [&view](const float* v, int row) {
        // Leaves out the translation column, so this alone is right for directions; positions add
        // it separately.
        return view.Get(row, 0) * v[0] + view.Get(row, 1) * v[1] + view.Get(row, 2) * v[2];
    };
    const int kDirectional = 1;
    if (data.type == kDirectional)
    {
        // The position field of a directional light holds its direction.
        for (int row = 0; row < 3; ++row)
            position[row] = -rotate(data.position, row);
        // With w at 0 and the direction negated above, the vector points towards the light. Other
        // lights get a view-space position with w at 1.
        position[3] = 0.0f;
    }
    else
    {
        for (int row = 0; row < 3; ++row)
            position[row] = rotate(data.position, row) + view.Get(row, 3);
        position[3] = 1.0f;
    }

    // spotAngle is the full cone in degrees. For 60 the outer cosine is cos 30 = 0.866 and the
    // inner one cos 15 = 0.966, so the falloff scale is 1 / 0.0999, about 10.
    if (data.spotAngle > 0.0f)
    {
        for (int row = 0; row < 3; ++row)
            spotDirection[row] = -rotate(data.spotDirection, row);
        spotDirection[3] = 0.0f;
        const float radians = data.spotAngle / 360.0f * 2.0f * 3.1415927f;
        const float cosOuter = std::cos(radians * 0.5f);
        const float cosInner = std::cos(radians * 0.25f);
        const float difference = cosInner - cosOuter;
        atten[0] = cosOuter;
        // For a very narrow cone both cosines can round to the same number, and the scale then
        // falls back to 1 instead of dividing by zero.
        atten[1] = difference != 0.0f ? 1.0f / difference : 1.0f;
    }
    else
    {
        spotDirection[0] = 0.0f;
        spotDirection[1] = 0.0f;
        spotDirection[2] = 1.0f;
        spotDirection[3] = 0.0f;
        // No cosine is below -1, so as an outer limit it leaves no direction outside the cone.
        atten[0] = -1.0f;
        atten[1] = 1.0f;
    }
    atten[2] = data.quadAtten;
    // Stored squared, so a range of 10 becomes 100 and can be compared with a squared distance.
    atten[3] = data.range * data.range;
}
