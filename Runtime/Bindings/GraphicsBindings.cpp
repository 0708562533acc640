// MorvoEngine.Graphics: meshes queued for the cameras or drawn at once, procedural geometry,
// textures on screen, blits, render targets, random-write targets and vertex lights, for scripts
// that draw outside the renderer components.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/ComputeShaderBindings.h"
#include "Runtime/Bindings/GraphicsLookups.h"
#include "Runtime/Bindings/MaterialPropertyBlockBindings.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Camera/Blit/GraphicsBlit.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceDraw.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Shaders/Assets/ComputeShader.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Text/GUITexture.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <cstdint>
#include <vector>

namespace
{
// The script's draw-mesh arguments, rotation before position.
struct ManagedDrawMeshTR
{
    // The order and width of these fields are the contract with the script's struct: moving one
    // shifts what is read without any error, and the size check below notices only changes in
    // total size.
    std::int32_t layer;
    std::int32_t subMeshIndex;
    Quaternionf rotation;
    Vector3f position;
    // The shadow flags travel as 32-bit integers, not as bools; the callers turn any nonzero value
    // into true.
    std::int32_t castShadows;
    std::int32_t receiveShadows;
};
// 4 + 4 for the two indices, 16 for the rotation, 12 for the position and 4 + 4 for the flags make
// 44 bytes, with no padding.
static_assert(sizeof(ManagedDrawMeshTR) == 44, "script layout");

struct ManagedDrawMeshMatrix
{
    std::int32_t layer;
    std::int32_t subMeshIndex;
    Matrix4x4f matrix;
    std::int32_t castShadows;
    std::int32_t receiveShadows;
};
// The same fields with a 64-byte matrix in place of the 28 bytes of rotation and position: 8 + 64
// + 8 = 80.
static_assert(sizeof(ManagedDrawMeshMatrix) == 80, "script layout");

// Texture and material travel as instance IDs, so the record holds no references the collector
// would have to know about.
struct ManagedDrawTexture
{
    Rectf screenRect;
    std::int32_t texture;
    Rectf sourceRect;
    std::int32_t leftBorder;
    std::int32_t rightBorder;
    std::int32_t topBorder;
    std::int32_t bottomBorder;
    ColorRGBA8 color;
    std::int32_t material;
};
// Two rectangles of 16 bytes, two IDs of 4, four borders of 4 and a 4-byte colour: 32 + 8 + 16 + 4
// = 60.
static_assert(sizeof(ManagedDrawTexture) == 60, "script layout");

// The managed RenderBuffer: the texture's instance ID (0 for the screen), then the surface.
struct ManagedRenderBuffer
{
    std::int32_t instanceID;
    RenderSurfaceHandle surface;
};

// The device to draw with, or null when none has been created. Callers treat null as "do nothing",
// so scripts that draw still run without a graphics device. Where a call resolves its objects
// first, argument errors are still reported in that case.
GfxDevice* DrawingDevice()
{
    return IsGfxDeviceCreated() ? &GetGfxDevice() : nullptr;
}

// Turns an instance ID from a script record into the object. ID 0 means no object and skips the
// lookup; the class ID is passed along because the result is cast to T without a further check.
template <class T>
T* ObjectOfID(std::int32_t instanceID)
{
    return instanceID != 0 ? static_cast<T*>(InstanceIDToObjectOfClass(instanceID, T::kClassID)) : nullptr;
}

// The queued renderer keeps its own copy of the script's block: later edits of the block do not
// reach meshes already queued.
void QueueMesh(const Matrix4x4f& matrix, int layer, int subMeshIndex, bool castShadows, bool receiveShadows,
               MonoObject* properties, MonoObject* material, MonoObject* mesh, MonoObject* camera)
{
    // Mesh, material and camera are all optional here: a missing one is passed on as null, or as
    // ID 0 for the material, and it is AddMeshIntermediateRenderer that decides whether anything
    // gets queued.
    Mesh* meshObject = ResolveOptional<Mesh>(mesh);
    Material* materialObject = ResolveOptional<Material>(material);
    PPtr<Material> materialRef(materialObject != nullptr ? materialObject->GetInstanceID() : 0);
    MeshIntermediateRenderer* renderer =
        AddMeshIntermediateRenderer(matrix, meshObject, materialRef, layer, castShadows, receiveShadows, subMeshIndex,
                                    ResolveOptional<Camera>(camera));
    // Nothing was queued, so there is no renderer to take the property block.
    if (renderer == nullptr)
        return;
    if (const MaterialPropertyBlock* block = PropertyBlockOfHandle(properties))
        renderer->SetPropertyBlock(*block);
}

void Graphics_Internal_DrawMeshTR(const ManagedDrawMeshTR* args, MonoObject* properties, MonoObject* material,
                                  MonoObject* mesh, MonoObject* camera)
{
    // Builds the matrix from rotation and position alone, with no scale, then follows the same
    // path as Graphics_Internal_DrawMeshMatrix.
    Matrix4x4f matrix;
    matrix.SetTR(args->position, args->rotation);
    QueueMesh(matrix, args->layer, args->subMeshIndex, args->castShadows != 0, args->receiveShadows != 0, properties,
              material, mesh, camera);
}

void Graphics_Internal_DrawMeshMatrix(const ManagedDrawMeshMatrix* args, MonoObject* properties, MonoObject* material,
                                      MonoObject* mesh, MonoObject* camera)
{
    QueueMesh(args->matrix, args->layer, args->subMeshIndex, args->castShadows != 0, args->receiveShadows != 0,
              properties, material, mesh, camera);
}

// The pass a script set last, or null (logged) when there was none or its shader is gone; tested
// before the mesh is looked at.
const ChannelBinding* CurrentPassChannels()
{
    const ScriptPassState& state = GetScriptPassState();
    // The channels pointer is handed out only while the shader reference still resolves, so a pass
    // set from a shader since destroyed counts as no pass at all.
    if (static_cast<Shader*>(state.shader) == nullptr || state.channels == nullptr)
    {
        ErrorString("DrawMesh requires material.SetPass before!");
        return nullptr;
    }
    return state.channels;
}

// Draws at once with the pass set last, where QueueMesh leaves the mesh for later. With no pass
// set, the error is logged and the mesh is never resolved, so a null mesh goes unnoticed until a
// pass exists.
void Graphics_INTERNAL_CALL_Internal_DrawMeshNow1(MonoObject* mesh, const Vector3f* position,
                                                  const Quaternionf* rotation)
{
    const ChannelBinding* channels = CurrentPassChannels();
    if (channels == nullptr)
        return;
    Mesh& meshObject = ResolveSelf<Mesh>(mesh);
    // This form takes no submesh from the script and passes -1; the matrix form below passes the
    // script's own index.
    if (DrawingDevice() != nullptr)
        DrawMeshNow(*channels, meshObject, *position, *rotation, -1);
}

void Graphics_INTERNAL_CALL_Internal_DrawMeshNow2(MonoObject* mesh, const Matrix4x4f* matrix, int subMeshIndex)
{
    const ChannelBinding* channels = CurrentPassChannels();
    if (channels == nullptr)
        return;
    Mesh& meshObject = ResolveSelf<Mesh>(mesh);
    if (DrawingDevice() != nullptr)
        DrawMeshNow(*channels, meshObject, *matrix, subMeshIndex);
}

void Graphics_DrawProcedural(int topology, int vertexCount, int instanceCount)
{
    // The script's topology number is cast straight to MeshTopology, so the managed and native
    // enums must agree value for value.
    if (GfxDevice* device = DrawingDevice())
        DrawProcedural(*device, static_cast<MeshTopology>(topology), vertexCount, instanceCount);
}

void Graphics_DrawProceduralIndirect(int topology, MonoObject* buffer, int argumentsOffset)
{
    if (GfxDevice* device = DrawingDevice())
        DrawProceduralIndirect(*device, static_cast<MeshTopology>(topology), ComputeBufferHandleOf(buffer),
                               static_cast<UInt32>(argumentsOffset));
}

void Graphics_DrawTexture(const ManagedDrawTexture* args)
{
    // An ID of 0 gives null for either object, and both nulls are passed on to DrawGUITexture
    // rather than refused here.
    Material* material = ObjectOfID<Material>(args->material);
    Texture* texture = ObjectOfID<Texture>(args->texture);
    if (DrawingDevice() == nullptr)
        return;
    DrawGUITexture(args->screenRect, texture, args->sourceRect, args->leftBorder, args->rightBorder, args->topBorder,
                   args->bottomBorder, args->color, material);
}

// Both ends may be null. They are resolved before the device test, so the arguments are handled
// alike with and without a device.
void Graphics_Blit(MonoObject* source, MonoObject* dest)
{
    Texture* from = ResolveOptional<Texture>(source);
    RenderTexture* to = ResolveOptional<RenderTexture>(dest);
    if (DrawingDevice() != nullptr)
        GraphicsBlit(from, to);
}

void Graphics_Internal_BlitMaterial(MonoObject* source, MonoObject* dest, MonoObject* material, int pass,
                                    ManagedBool setRenderTarget)
{
    Material* materialObject = ResolveOptional<Material>(material);
    // Unlike the source and the destination, the material is required: without one the call logs
    // and ends before either texture is resolved.
    if (materialObject == nullptr)
    {
        ErrorString("Graphics.Blit: material is null");
        return;
    }
    Texture* from = ResolveOptional<Texture>(source);
    RenderTexture* to = ResolveOptional<RenderTexture>(dest);
    if (DrawingDevice() != nullptr)
        BlitMaterial(from, to, materialObject, pass, FromManagedBool(setRenderTarget));
}

void Graphics_Internal_BlitMultiTap(MonoObject* source, MonoObject* dest, MonoObject* material, MonoArray* offsets)
{
    Material* materialObject = ResolveOptional<Material>(material);
    if (materialObject == nullptr)
    {
        ErrorString("Graphics.BlitMultiTap: material is null");
        return;
    }
    Texture* from = ResolveOptional<Texture>(source);
    RenderTexture* to = ResolveOptional<RenderTexture>(dest);
    const std::uint32_t count = offsets != nullptr ? ManagedArrayLength(offsets) : 0;
    // The address of the first element is taken only when there is one, so a null or empty array
    // reaches BlitMultiTap as a null pointer with a count of 0. Otherwise the offsets are read in
    // place from the managed array.
    const Vector2f* first =
        count > 0 ? static_cast<const Vector2f*>(ManagedArrayElementAddress(offsets, 0, sizeof(Vector2f))) : nullptr;
    if (DrawingDevice() != nullptr)
        BlitMultiTap(from, to, materialObject, first, static_cast<int>(count));
}

void Graphics_Internal_SetRT(MonoObject* texture, int mipLevel, int face)
{
    RenderTexture* target = ResolveOptional<RenderTexture>(texture);
    if (DrawingDevice() != nullptr)
        RenderTexture::SetActive(target, mipLevel, face);
}

// A buffer kept across its texture's Release or destruction names surfaces the device has already
// destroyed: its surface must still be one of its texture's (a null surface passes as it is).
bool BufferIsLive(const ManagedRenderBuffer& buffer)
{
    // A null surface is what ActiveBuffer reports for the screen, so it passes without looking up
    // the texture.
    if (buffer.surface == nullptr)
        return true;
    const RenderTexture* texture = ObjectOfID<RenderTexture>(buffer.instanceID);
    // Both tests are needed: a destroyed texture no longer resolves, while a released one may
    // still resolve but no longer owns the surface.
    return texture != nullptr && texture->HasSurface(buffer.surface);
}

// Colour and depth from render textures, or both from the screen; a mix is refused.
void SetTargetFromBuffers(const ManagedRenderBuffer* colors, int count, const ManagedRenderBuffer* depth)
{
    // The caller must pass between 1 and 4 colour buffers: the first is read without a test, and
    // the surface array below has four slots. Only this first buffer decides whether the colours
    // count as render texture or screen; the others are checked for liveness alone.
    RenderTexture* colorTexture = ObjectOfID<RenderTexture>(colors[0].instanceID);
    RenderTexture* depthTexture = ObjectOfID<RenderTexture>(depth->instanceID);
    if (colorTexture != nullptr && depthTexture == nullptr)
    {
        ErrorString("SetRenderTarget can only mix color & depth buffers from RenderTextures. You're trying to set "
                    "depth buffer from the screen.");
        return;
    }
    if (colorTexture == nullptr && depthTexture != nullptr)
    {
        ErrorString("SetRenderTarget can only mix color & depth buffers from RenderTextures. You're trying to set "
                    "color buffer from the screen.");
        return;
    }
    if (DrawingDevice() == nullptr)
        return;
    // The mixed cases have returned above, so a null colour texture here means the depth is not
    // from a texture either, and the whole target goes back to the screen.
    if (colorTexture == nullptr)
    {
        RenderTexture::SetActive(nullptr);
        return;
    }
    // Every buffer must pass before any is bound: one stale surface among four refuses the call
    // and leaves the active target as it was.
    bool live = BufferIsLive(*depth);
    for (int i = 0; i < count; ++i)
        live = live && BufferIsLive(colors[i]);
    if (!live)
    {
        ErrorString("Graphics.SetRenderTarget was given a RenderBuffer whose RenderTexture is gone or released.");
        return;
    }
    // Surfaces beyond the given count stay null. With two colour buffers, slots 0 and 1 are filled
    // and SetActiveSurfaces is told the count is 2.
    RenderSurfaceHandle surfaces[4] = {};
    for (int i = 0; i < count; ++i)
        surfaces[i] = colors[i].surface;
    RenderTexture::SetActiveSurfaces(count, surfaces, depth->surface, colorTexture, 0, -1, 0);
}

void Graphics_Internal_SetRTBuffer(const ManagedRenderBuffer* color, const ManagedRenderBuffer* depth)
{
    SetTargetFromBuffers(color, 1, depth);
}

void Graphics_Internal_SetRTBuffers(MonoArray* colors, const ManagedRenderBuffer* depth)
{
    const std::uint32_t count = colors != nullptr ? ManagedArrayLength(colors) : 0;
    // A null array counts as length 0, so it is refused with the same message as an empty one or
    // one of five. This keeps the 1 to 4 range that SetTargetFromBuffers depends on.
    if (count < 1 || count > 4)
    {
        ErrorString("Invalid color buffer count for SetRenderTarget");
        return;
    }
    SetTargetFromBuffers(
        static_cast<const ManagedRenderBuffer*>(ManagedArrayElementAddress(colors, 0, sizeof(ManagedRenderBuffer))),
        static_cast<int>(count), depth);
}

// The screen answers instance ID 0 and no surface.
ManagedRenderBuffer ActiveBuffer(bool color)
{
    ManagedRenderBuffer buffer{0, nullptr};
    GfxDevice* device = DrawingDevice();
    // With no device the active texture is taken as null, so the early return below also guards
    // the device calls that follow it.
    RenderTexture* active = device != nullptr ? RenderTexture::GetActive() : nullptr;
    if (active == nullptr)
        return buffer;
    buffer.instanceID = active->GetInstanceID();
    // For colour only the surface at index 0 is reported, even when several colour targets are
    // bound.
    buffer.surface = color ? device->GetActiveRenderColorSurface(0) : device->GetActiveRenderDepthSurface();
    return buffer;
}

ManagedRenderBuffer Graphics_GetActiveColorBuffer() { return ActiveBuffer(true); }
ManagedRenderBuffer Graphics_GetActiveDepthBuffer() { return ActiveBuffer(false); }

void Graphics_ClearRandomWriteTargets()
{
    if (GfxDevice* device = DrawingDevice())
        device->ClearRandomWriteTargets();
}

void Graphics_Internal_SetRandomWriteTargetRT(int index, MonoObject* texture)
{
    RenderTexture* target = ResolveOptional<RenderTexture>(texture);
    // A null or destroyed texture is not an error: a default TextureID is set at that index
    // instead.
    if (GfxDevice* device = DrawingDevice())
        device->SetRandomWriteTargetTexture(index, target != nullptr ? target->GetTextureID() : TextureID());
}

void Graphics_Internal_SetRandomWriteTargetBuffer(int index, MonoObject* buffer)
{
    auto* native = static_cast<ComputeBuffer*>(ResolveOwnedHandle(buffer));
    if (GfxDevice* device = DrawingDevice())
        device->SetRandomWriteTargetBuffer(index, native->GetBufferHandle());
}

// Unresolved elements (null or destroyed) stay in the list as null and take no light index.
void Graphics_SetupVertexLights(MonoArray* lights)
{
    // A null array is treated as an empty one, and the empty list is still handed to
    // SetupVertexLightsForList.
    const std::uint32_t count = lights != nullptr ? ManagedArrayLength(lights) : 0;
    std::vector<Light*> list;
    list.reserve(count);
    // Each element gets an entry, so the list keeps the array's length and order: a light, a null
    // and another light give three entries with null in the middle.
    for (std::uint32_t i = 0; i < count; ++i)
        list.push_back(ResolveOptional<Light>(ManagedArrayGetReference(lights, i)));
    if (DrawingDevice() != nullptr)
        SetupVertexLightsForList(list);
}
} // namespace

// Each string has the form Mono uses for internal calls, Namespace.Class::Method, and must match
// the managed declaration exactly. The function beside it must take the same parameters in the
// same order as that declaration.
#define GRAPHICS_CALLS(CALL)                                                                                       \
    CALL("MorvoEngine.Graphics::Internal_DrawMeshTR", Graphics_Internal_DrawMeshTR)                               \
    CALL("MorvoEngine.Graphics::Internal_DrawMeshMatrix", Graphics_Internal_DrawMeshMatrix)                       \
    CALL("MorvoEngine.Graphics::INTERNAL_CALL_Internal_DrawMeshNow1", Graphics_INTERNAL_CALL_Internal_DrawMeshNow1) \
    CALL("MorvoEngine.Graphics::INTERNAL_CALL_Internal_DrawMeshNow2", Graphics_INTERNAL_CALL_Internal_DrawMeshNow2) \
    CALL("MorvoEngine.Graphics::DrawProcedural", Graphics_DrawProcedural)                                         \
    CALL("MorvoEngine.Graphics::DrawProceduralIndirect", Graphics_DrawProceduralIndirect)                         \
    CALL("MorvoEngine.Graphics::DrawTexture", Graphics_DrawTexture)                                               \
    CALL("MorvoEngine.Graphics::Blit", Graphics_Blit)                                                             \
    CALL("MorvoEngine.Graphics::Internal_BlitMaterial", Graphics_Internal_BlitMaterial)                           \
    CALL("MorvoEngine.Graphics::Internal_BlitMultiTap", Graphics_Internal_BlitMultiTap)                           \
    CALL("MorvoEngine.Graphics::Internal_SetRT", Graphics_Internal_SetRT)                                         \
    CALL("MorvoEngine.Graphics::Internal_SetRTBuffer", Graphics_Internal_SetRTBuffer)                             \
    CALL("MorvoEngine.Graphics::Internal_SetRTBuffers", Graphics_Internal_SetRTBuffers)                           \
    CALL("MorvoEngine.Graphics::GetActiveColorBuffer", Graphics_GetActiveColorBuffer)                             \
    CALL("MorvoEngine.Graphics::GetActiveDepthBuffer", Graphics_GetActiveDepthBuffer)                             \
    CALL("MorvoEngine.Graphics::ClearRandomWriteTargets", Graphics_ClearRandomWriteTargets)                       \
    CALL("MorvoEngine.Graphics::Internal_SetRandomWriteTargetRT", Graphics_Internal_SetRandomWriteTargetRT)       \
    CALL("MorvoEngine.Graphics::Internal_SetRandomWriteTargetBuffer", Graphics_Internal_SetRandomWriteTargetBuffer) \
    CALL("MorvoEngine.Graphics::SetupVertexLights", Graphics_SetupVertexLights)

// No entry here carries the AnyThread mark that the Gradient table gives to Init and Cleanup;
// these calls resolve engine objects and reach the shared graphics device.
MORVO_DEFINE_BINDING_TABLE(g_GraphicsBindings, GRAPHICS_CALLS)
