/*
 * Draws a quad over a render target with one or more passes of a material, after binding the
 * source texture to that material. BlitMaterial and BlitMultiTap take the same path: record the
 * arguments by instance ID, let BlitScope open the frame and bind the destination, stop if an
 * argument died meanwhile, bind the source, set an orthographic view, then draw once per pass. The
 * scope must outlive the drawing, since its destructor ends a frame it began. The plain copies
 * pick the copy material and hand over to BlitMaterial.
 */
#include "Runtime/Camera/Blit/GraphicsBlit.h"

#include "Runtime/Camera/Cameras/ImageFilters.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

namespace
{
// The copy material, made once and kept for the run (by instance ID: it is looked up again should
// anything have destroyed it).
std::int32_t gBlitMaterialID = 0;

Material* BlitCopyMaterial()
{
    // The class is checked before the cast, so an ID that finds nothing, or an object of another
    // kind, falls through to making a new material.
    if (Object* object = FindObjectByInstanceID(gBlitMaterialID);
        object != nullptr && object->IsDerivedFromClass(ClassID::Material))
        return static_cast<Material*>(object);
    ScriptMapper* mapper = ScriptMapper::Get();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/BlitCopy") : nullptr;
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::CreateMaterial(*shader, 13);
    // A failed creation stores 0 and returns null, for which BlitMaterial draws nothing.
    gBlitMaterialID = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

// What a blit was handed, by instance ID: making the destination may report, and the report runs
// the script's log handler, which may destroy any of them (objects without an ID are beyond it).
struct BlitArguments
{
    BlitArguments(const Object* source, const Object* dest, const Object* material)
        : objects{source, dest, material}
    {
        for (int i = 0; i < 3; ++i)
            ids[i] = objects[i] != nullptr ? objects[i]->GetInstanceID() : 0;
    }
    // An argument that was null has ID 0 and is skipped, so a blit without a source, or one to the
    // screen, is not mistaken for one whose object was destroyed.
    bool Alive() const
    {
        for (int i = 0; i < 3; ++i)
            if (ids[i] != 0 && !IsAlive(ids[i], objects[i]))
                return false;
        return true;
    }
    const Object* objects[3];
    std::int32_t ids[3];
};

// Binds dest unless the caller keeps the target (a multisampled active texture is always left
// through a resolve); the frame is opened when none is.
struct BlitScope
{
    BlitScope(GfxDevice& d, RenderTexture* dest, bool setTarget) : device(d)
    {
        // Remembered so that the destructor ends just the frame begun here; a blit inside an open
        // frame leaves that frame to its caller.
        began = !device.IsFrameOpen();
        if (began)
            device.BeginFrame();
        RenderTexture* active = RenderTexture::GetActive();
        std::uint32_t flags = 0;
        // This test comes before setTarget's, so a multisampled active texture is left and dest
        // bound even when the caller asked to keep the target.
        if (active != nullptr && active->GetAntiAliasing() > 1)
            flags = 2;
        else if (!setTarget)
            return;
        RenderSurfaceHandle color = nullptr, depth = nullptr;
        // Recorded before the buffers are fetched, the step that may make dest and so report. If
        // dest dies there nothing is bound, and the caller's own check then ends the blit.
        const BlitArguments target(nullptr, dest, nullptr);
        GetImageFilterRenderBuffers(dest, color, depth);
        if (!target.Alive())
            return;
        RenderTexture::SetActiveSurfaces(1, &color, depth, dest, 0, -1, flags);
        RenderTexture::UpdateSRGBWrite(dest);
    }
    ~BlitScope()
    {
        if (began)
            device.EndFrame();
    }
    GfxDevice& device;
    bool began = false;
};

// Render textures read top-down say so with a negative texel height; other textures never do.
bool BindSource(Material& material, Texture* source)
{
    // Without a source the material keeps the "_MainTex" it already has, and the quad is drawn
    // upright.
    if (source == nullptr)
        return false;
    static const FastPropertyName kMainTex("_MainTex");
    if (material.HasProperty(kMainTex))
        material.SetTexture(kMainTex, source);
    return source->GetTexelSizeY() < 0.0f;
}
} // namespace

void DrawFullScreenQuad(GfxDevice& device, bool flipV, float uMax, float vMax)
{
    DrawTexturedQuad(device, flipV, uMax, vMax);
}

void DrawMultiTapQuad(GfxDevice& device, const Vector2f* offsets, int count, const Vector2f& texelSize, bool flipV)
{
    const float f = flipV ? 1.0f : 0.0f;
    // Each row is x, y, u, v. Flipping swaps v between bottom and top, so the tap offsets must
    // change sign too: with an offset of 1 texel and a texel height of 0.25, the first corner
    // reads v = 0 + 0.25 upright and 1 - 0.25 = 0.75 flipped.
    const float corners[4][4] = {{0.0f, 0.0f, 0.0f, f}, {0.0f, 1.0f, 0.0f, 1.0f - f}, {1.0f, 1.0f, 1.0f, 1.0f - f},
                                 {1.0f, 0.0f, 1.0f, f}};
    const float ySign = flipV ? -1.0f : 1.0f;
    device.ImmediateBegin(kImmediateQuads);
    for (const auto& corner : corners)
    {
        for (int tap = 0; tap < count; ++tap)
            device.ImmediateSetTexCoord(tap, corner[2] + offsets[tap].x * texelSize.x,
                                        corner[3] + ySign * offsets[tap].y * texelSize.y, 0.0f);
        device.ImmediateAddVertex(corner[0], corner[1], 0.1f);
    }
    device.ImmediateEnd();
}

void BlitMaterial(Texture* source, RenderTexture* dest, Material* material, int pass, bool setTarget)
{
    if (material == nullptr || !IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    const BlitArguments arguments(source, dest, material);
    const BlitScope scope(device, dest, setTarget);
    if (!arguments.Alive())
        return;
    const bool flipV = BindSource(*material, source);
    const int passCount = material->GetPassCount();
    // The target and "_MainTex" are already set here, so an invalid pass withholds the drawing but
    // not those changes. With two passes, -1, 0 and 1 are accepted.
    if (pass < -1 || pass >= passCount)
    {
        ErrorString("Invalid pass number for Graphics.Blit");
        return;
    }
    SavedDeviceMatrices saved(device);
    LoadOrtho(device, -1.0f, 100.0f, false);
    // For -1 the range is 0 to passCount; for pass 1 it is 1 to 2, a single draw.
    for (int p = pass == -1 ? 0 : pass; p < (pass == -1 ? passCount : pass + 1); ++p)
    {
        material->SetPass(p, 0, true);
        DrawFullScreenQuad(device, flipV, 1.0f, 1.0f);
    }
}

void GraphicsBlit(Texture* source, RenderTexture* dest)
{
    BlitMaterial(source, dest, BlitCopyMaterial(), -1, true);
}

void GraphicsBlit(RenderTexture* source, RenderTexture* dest)
{
    GraphicsBlit(static_cast<Texture*>(source), dest);
}

void BlitMultiTap(Texture* source, RenderTexture* dest, Material* material, const Vector2f* offsets, int count)
{
    // At least one offset is required because offsets[0] is read for each pass below.
    if (material == nullptr || !IsGfxDeviceCreated() || count < 1 || offsets == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    const BlitArguments arguments(source, dest, material);
    const BlitScope scope(device, dest, true);
    if (!arguments.Alive())
        return;
    const bool flipV = BindSource(*material, source);
    // Stays zero without a source or with an empty one, which avoids dividing by zero; the taps
    // then all read the same point.
    Vector2f texel(0.0f, 0.0f);
    if (source != nullptr && source->GetGLWidth() > 0 && source->GetGLHeight() > 0)
        texel = Vector2f(1.0f / static_cast<float>(source->GetGLWidth()), 1.0f / static_cast<float>(source->GetGLHeight()));
    SavedDeviceMatrices saved(device);
    LoadOrtho(device, -1.0f, 100.0f, false);
    static const FastPropertyName kBlurOffsets("_BlurOffsets");
    const int passCount = material->GetPassCount();
    for (int p = 0; p < passCount; ++p)
    {
        // The material gets just the first offset, in x and y, with the flip as 1 or 0 in w; the
        // full set of taps reaches the shader as texture coordinates.
        if (ShaderPropertySheet* sheet = material->GetPropertySheet())
            sheet->SetVectorValues(kBlurOffsets, offsets[0].x, offsets[0].y, 0.0f, flipV ? 1.0f : 0.0f);
        material->SetPass(p, 0, true);
        DrawMultiTapQuad(device, offsets, count, texel, flipV);
    }
}
