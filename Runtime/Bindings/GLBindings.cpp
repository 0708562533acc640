// MorvoEngine.GL: the graphics device's immediate-mode vertices, its matrices and their stacks,
// the viewport, clearing and a few device switches, for scripts that draw by hand.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/MatrixStack.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Shaders/Passes/ShaderPassClear.h"

#include <cstring>

namespace
{
// Every call works on the current device; a player without one (no graphics) draws nothing and
// reads identity matrices and switches off.
GfxDevice* Device()
{
    // GetGfxDevice yields a reference, which cannot express absence, so the created test has to
    // come first. Callers test the pointer they get.
    return IsGfxDeviceCreated() ? &GetGfxDevice() : nullptr;
}

void GL_Vertex3(float x, float y, float z)
{
    if (GfxDevice* device = Device())
        device->ImmediateAddVertex(x, y, z);
}

void GL_INTERNAL_CALL_Vertex(const Vector3f* v)
{
    // Forwards to the three-float version, which makes the device test for both.
    GL_Vertex3(v->x, v->y, v->z);
}

void GL_INTERNAL_CALL_Color(const ColorRGBA* c)
{
    if (GfxDevice* device = Device())
        device->ImmediateSetColor(c->r, c->g, c->b, c->a);
}

void GL_TexCoord3(float x, float y, float z)
{
    // Sets the coordinate for all texture units in one call, where GL_MultiTexCoord3 names a
    // single unit.
    if (GfxDevice* device = Device())
        device->ImmediateSetTexCoordAll(x, y, z);
}

void GL_INTERNAL_CALL_TexCoord(const Vector3f* v)
{
    GL_TexCoord3(v->x, v->y, v->z);
}

void GL_TexCoord2(float x, float y)
{
    // A two-component coordinate is a three-component one with z at 0, so (0.5, 1) is set as (0.5,
    // 1, 0).
    GL_TexCoord3(x, y, 0.0f);
}

void GL_MultiTexCoord3(int unit, float x, float y, float z)
{
    if (GfxDevice* device = Device())
        device->ImmediateSetTexCoord(unit, x, y, z);
}

void GL_MultiTexCoord2(int unit, float x, float y)
{
    // The same z of 0 as in GL_TexCoord2, for one unit only.
    GL_MultiTexCoord3(unit, x, y, 0.0f);
}

void GL_INTERNAL_CALL_MultiTexCoord(int unit, const Vector3f* v)
{
    GL_MultiTexCoord3(unit, v->x, v->y, v->z);
}

// Script modes: 1 lines, 4 triangles, 5 triangle strip, 7 quads.
void GL_Begin(int mode)
{
    // Has no value until a case picks one. A new case must assign it, and the default branch must
    // not come back from its raise, or ImmediateBegin would be given an unset value.
    GfxPrimitiveType primitive;
    switch (mode)
    {
    case 1: primitive = kImmediateLines; break;
    case 4: primitive = kImmediateTriangles; break;
    case 5: primitive = kImmediateTriangleStrip; break;
    case 7: primitive = kImmediateQuads; break;
    // The mode is judged before the device is looked at, so an unlisted one, 2 for example, raises
    // the exception in a player without graphics too.
    default: RaiseManagedMorvoException("Invalid mode for GL.Begin");
    }
    if (GfxDevice* device = Device())
        device->ImmediateBegin(primitive);
}

void GL_End()
{
    if (GfxDevice* device = Device())
        device->ImmediateEnd();
}

void GL_LoadOrtho()
{
    if (GfxDevice* device = Device())
        LoadOrtho(*device, -1.0f, 100.0f, false);
}

void GL_LoadPixelMatrix()
{
    // Both a device and a current camera are needed: the camera supplies the pixel rectangle. With
    // no current camera the matrices stay as they were.
    GfxDevice* device = Device();
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    if (device != nullptr && camera != nullptr)
        LoadPixelMatrixForRect(*device, camera->GetPixelRect(), true, false);
}

void GL_LoadPixelMatrixArgs(float left, float right, float bottom, float top)
{
    // Turns four edges into corner and size: left 100, right 500, bottom 50, top 350 becomes x
    // 100, y 50, width 400, height 300. Edges given in reverse are not reordered: bottom 600 and
    // top 0 give y 600 and height -600.
    if (GfxDevice* device = Device())
        LoadPixelMatrixForRect(*device, Rectf(left, bottom, right - left, top - bottom), true, false);
}

void GL_INTERNAL_CALL_Viewport(const Rectf* rect)
{
    if (GfxDevice* device = Device())
        SetDeviceViewport(*device, *rect);
}

void GL_INTERNAL_CALL_LoadProjectionMatrix(const Matrix4x4f* matrix)
{
    if (GfxDevice* device = Device())
        device->SetProjectionMatrix(*matrix);
}

void GL_LoadIdentity()
{
    // Only the view matrix is given the identity here, through the same setter that
    // GL_INTERNAL_set_modelview uses. No call is made for the projection or the world matrix.
    if (GfxDevice* device = Device())
        device->SetViewMatrix(Matrix4x4f::identity.GetPtr());
}

void GL_INTERNAL_get_modelview(Matrix4x4f* value)
{
    *value = Matrix4x4f::identity;
    // The identity stored above is the answer without a device; with one, it is overwritten in
    // place. The device is asked for world and view combined, while the setter below hands its
    // matrix over as the view alone, so a world matrix from GL_INTERNAL_CALL_MultMatrix can show
    // in what is read.
    if (GfxDevice* device = Device())
        device->GetWorldViewMatrix(value->GetPtr());
}

void GL_INTERNAL_set_modelview(const Matrix4x4f* matrix)
{
    if (GfxDevice* device = Device())
        device->SetViewMatrix(matrix->GetPtr());
}

// The matrix replaces the world matrix; it is not multiplied in.
void GL_INTERNAL_CALL_MultMatrix(const Matrix4x4f* matrix)
{
    if (GfxDevice* device = Device())
        device->SetWorldMatrix(matrix->GetPtr());
}

void GL_PushMatrix()
{
    // PushDeviceMatrices takes no device argument, so Device() serves purely as a guard here.
    // Scripts must balance each push with a GL_PopMatrix, since neither function keeps a count.
    if (Device() != nullptr)
        PushDeviceMatrices();
}

void GL_PopMatrix()
{
    if (Device() != nullptr)
        PopDeviceMatrices();
}

// The engine's projection in the device's convention: depth 0..1 and, into textures, y flipped,
// on devices that do not follow OpenGL's.
Matrix4x4f GL_INTERNAL_CALL_GetGPUProjectionMatrix(const Matrix4x4f* projection, ManagedBool renderIntoTexture)
{
    // The conversion below works in place and the script's matrix is const, so it is done on a
    // copy.
    Matrix4x4f result = *projection;
    GfxDevice* device = Device();
    // No device counts as following OpenGL, so the projection is then converted by OpenGL's rules
    // and not to a depth of 0..1.
    const bool glConventions = device == nullptr || device->UsesOpenGLConventions();
    CalculateDeviceProjectionMatrix(result.GetPtr(), glConventions, FromManagedBool(renderIntoTexture));
    return result;
}

ManagedBool GL_get_wireframe()
{
    GfxDevice* device = Device();
    // The null test comes first and short-circuits, so a missing device reads as off without being
    // dereferenced.
    return ToManagedBool(device != nullptr && device->GetWireframe());
}

void GL_set_wireframe(ManagedBool on)
{
    if (GfxDevice* device = Device())
        device->SetWireframe(FromManagedBool(on));
}

ManagedBool GL_get_sRGBWrite()
{
    GfxDevice* device = Device();
    // Same pattern as the wireframe getter: no device reads as off, and a value set without a
    // device is not remembered, because the setter stores nothing itself.
    return ToManagedBool(device != nullptr && device->GetSRGBWrite());
}

void GL_set_sRGBWrite(ManagedBool on)
{
    if (GfxDevice* device = Device())
        device->SetSRGBWrite(FromManagedBool(on));
}

void GL_SetRevertBackfacing(ManagedBool revert)
{
    if (GfxDevice* device = Device())
        device->SetReverseBackfacing(FromManagedBool(revert));
}

void GL_INTERNAL_CALL_Internal_Clear(ManagedBool clearDepth, ManagedBool clearColor, const ColorRGBA* color, float depth)
{
    // ClearRenderTarget takes no device argument, so the test for one is made up front.
    if (Device() == nullptr)
        return;
    // Colour sets bit 1, and depth sets bits 2 and 4 together. Colour alone gives 1, depth alone
    // 6, both 7. With neither asked for, the call is still made with 0.
    std::uint32_t flags = 0;
    if (FromManagedBool(clearColor))
        flags |= 1;
    if (FromManagedBool(clearDepth))
        flags |= 2 | 4;
    // The colour is read whether or not clearColor is set, so the caller must pass a colour even
    // for a depth-only clear.
    const float channels[4] = {color->r, color->g, color->b, color->a};
    ClearRenderTarget(flags, channels, depth, 0);
}

// A camera argument that is missing (or not a real camera) clears nothing.
void GL_ClearWithSkybox(ManagedBool clearDepth, MonoObject* camera)
{
    if (Device() == nullptr)
        return;
    // Two filters apply: the lookup asks for an object of the Camera class, and dynamic_cast then
    // turns whatever is not a Camera into null. A null from the lookup passes through the cast as
    // null.
    ClearWithSkybox(FromManagedBool(clearDepth), dynamic_cast<Camera*>(ManagedToObjectOfClass(camera, ClassID::Camera)));
}

void GL_InvalidateState()
{
    // Like the matrix stack calls, this works without a device argument, so Device() is only a
    // guard.
    if (Device() != nullptr)
        InvalidateStateKeepingMatrices();
}

void GL_IssuePluginEvent(int eventID)
{
    // The event number is passed on uninterpreted.
    if (GfxDevice* device = Device())
        device->IssuePluginEvent(eventID);
}
} // namespace

// Pairs each managed method name with its function. The functions sit in an unnamed namespace and
// cannot be named from another source file, so a new one must also be listed here to be reachable
// through the table. Entries with INTERNAL_ in their name take their structs by pointer, and the
// signatures have to agree with the managed declarations.
#define GL_CALLS(CALL)                                                                                             \
    CALL("MorvoEngine.GL::Vertex3", GL_Vertex3)                                                                   \
    CALL("MorvoEngine.GL::INTERNAL_CALL_Vertex", GL_INTERNAL_CALL_Vertex)                                         \
    CALL("MorvoEngine.GL::INTERNAL_CALL_Color", GL_INTERNAL_CALL_Color)                                           \
    CALL("MorvoEngine.GL::INTERNAL_CALL_TexCoord", GL_INTERNAL_CALL_TexCoord)                                     \
    CALL("MorvoEngine.GL::TexCoord2", GL_TexCoord2)                                                               \
    CALL("MorvoEngine.GL::TexCoord3", GL_TexCoord3)                                                               \
    CALL("MorvoEngine.GL::MultiTexCoord2", GL_MultiTexCoord2)                                                     \
    CALL("MorvoEngine.GL::MultiTexCoord3", GL_MultiTexCoord3)                                                     \
    CALL("MorvoEngine.GL::INTERNAL_CALL_MultiTexCoord", GL_INTERNAL_CALL_MultiTexCoord)                           \
    CALL("MorvoEngine.GL::Begin", GL_Begin)                                                                       \
    CALL("MorvoEngine.GL::End", GL_End)                                                                           \
    CALL("MorvoEngine.GL::LoadOrtho", GL_LoadOrtho)                                                               \
    CALL("MorvoEngine.GL::LoadPixelMatrix", GL_LoadPixelMatrix)                                                   \
    CALL("MorvoEngine.GL::LoadPixelMatrixArgs", GL_LoadPixelMatrixArgs)                                           \
    CALL("MorvoEngine.GL::INTERNAL_CALL_Viewport", GL_INTERNAL_CALL_Viewport)                                     \
    CALL("MorvoEngine.GL::INTERNAL_CALL_LoadProjectionMatrix", GL_INTERNAL_CALL_LoadProjectionMatrix)             \
    CALL("MorvoEngine.GL::LoadIdentity", GL_LoadIdentity)                                                         \
    CALL("MorvoEngine.GL::INTERNAL_get_modelview", GL_INTERNAL_get_modelview)                                     \
    CALL("MorvoEngine.GL::INTERNAL_set_modelview", GL_INTERNAL_set_modelview)                                     \
    CALL("MorvoEngine.GL::INTERNAL_CALL_MultMatrix", GL_INTERNAL_CALL_MultMatrix)                                 \
    CALL("MorvoEngine.GL::PushMatrix", GL_PushMatrix)                                                             \
    CALL("MorvoEngine.GL::PopMatrix", GL_PopMatrix)                                                               \
    CALL("MorvoEngine.GL::INTERNAL_CALL_GetGPUProjectionMatrix", GL_INTERNAL_CALL_GetGPUProjectionMatrix)         \
    CALL("MorvoEngine.GL::get_wireframe", GL_get_wireframe)                                                       \
    CALL("MorvoEngine.GL::set_wireframe", GL_set_wireframe)                                                       \
    CALL("MorvoEngine.GL::get_sRGBWrite", GL_get_sRGBWrite)                                                       \
    CALL("MorvoEngine.GL::set_sRGBWrite", GL_set_sRGBWrite)                                                       \
    CALL("MorvoEngine.GL::SetRevertBackfacing", GL_SetRevertBackfacing)                                           \
    CALL("MorvoEngine.GL::INTERNAL_CALL_Internal_Clear", GL_INTERNAL_CALL_Internal_Clear)                         \
    CALL("MorvoEngine.GL::ClearWithSkybox", GL_ClearWithSkybox)                                                   \
    CALL("MorvoEngine.GL::InvalidateState", GL_InvalidateState)                                                   \
    CALL("MorvoEngine.GL::IssuePluginEvent", GL_IssuePluginEvent)

// Has to come after the functions, because expanding the list names each of them.
MORVO_DEFINE_BINDING_TABLE(g_GLBindings, GL_CALLS)
