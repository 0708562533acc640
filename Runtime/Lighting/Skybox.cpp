/*
 * Draws the sky as a cube centred on the camera. A frame's path is GetCameraSkyboxMaterial, which
 * picks the material, then RenderSkybox, which saves the device's matrices, sets those from
 * CalculateSkyboxMatrices and chooses a drawing path by pass count. Both paths read the same
 * vertex table but use it differently: one takes its texture coordinates, the other uses positions
 * as cube-map directions. Pass counts and pass setup go through the shared gMaterialHooks pointer,
 * so replacing the hooks affects every sky drawn afterwards.
 */
#include "Runtime/Lighting/Skybox.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Materials/Material.h"

#include <cmath>
#include <cstring>

namespace
{
// Looks the object up by ID on every call, so a material destroyed between two calls gives null
// instead of a stale pointer.
Material* ResolveMaterial(PPtr<Material> material)
{
    return static_cast<Material*>(InstanceIDToObjectOfClass(material.GetInstanceID(), Material::kClassID));
}

// An unresolved material counts as 0 passes, which makes DrawCubePerPass loop zero times.
int MaterialPassCount(PPtr<Material> material)
{
    Material* resolved = ResolveMaterial(material);
    return resolved != nullptr ? resolved->GetPassCount() : 0;
}

const ChannelBinding* MaterialSetPass(PPtr<Material> material, int pass)
{
    Material* resolved = ResolveMaterial(material);
    return resolved != nullptr ? resolved->SetPassWithShader(pass, resolved->GetShader(), 0) : nullptr;
}

const SkyboxMaterialHooks kMaterialHooks = {&MaterialPassCount, &MaterialSetPass};
// Never null: it starts at the defaults and SetSkyboxMaterialHooks swaps null for them, so the
// drawing code calls through it unchecked.
const SkyboxMaterialHooks* gMaterialHooks = &kMaterialHooks;

// Copied raw into the vertex chunk, so the field order must match kVertexBit | kUV0Bit: position
// first, then one UV pair.
struct SkyVertex
{
    float x, y, z, u, v;
};

// A cube of half-size 1 around the origin, four corners per face, in face order +z, -z, +x, -x,
// +y, -y.
const SkyVertex kSkyFaces[6][4] = {
    {{-1, 1, 1, 0, 1}, {1, 1, 1, 1, 1}, {1, -1, 1, 1, 0}, {-1, -1, 1, 0, 0}},
    {{1, 1, -1, 0, 1}, {-1, 1, -1, 1, 1}, {-1, -1, -1, 1, 0}, {1, -1, -1, 0, 0}},
    {{1, 1, 1, 0, 1}, {1, 1, -1, 1, 1}, {1, -1, -1, 1, 0}, {1, -1, 1, 0, 0}},
    {{-1, 1, -1, 0, 1}, {-1, 1, 1, 1, 1}, {-1, -1, 1, 1, 0}, {-1, -1, -1, 0, 0}},
    {{-1, 1, -1, 0, 1}, {1, 1, -1, 1, 1}, {1, 1, 1, 1, 0}, {-1, 1, 1, 0, 0}},
    {{-1, -1, 1, 0, 1}, {1, -1, 1, 1, 1}, {1, -1, -1, 1, 0}, {-1, -1, -1, 0, 0}},
};

Vector3f CameraWorldPosition(const Camera& camera)
{
    Transform* transform = camera.QueryComponent<Transform>();
    return transform != nullptr ? transform->GetPosition() : Vector3f::zero;
}

// Elements 12 to 14 are the translation: with scale 10 at (1, 2, 3), corner (1, 1, 1) lands at
// (11, 12, 13).
Matrix4x4f ScaleAndTranslate(float scale, const Vector3f& position)
{
    Matrix4x4f world;
    world.SetScale(Vector3f(scale, scale, scale));
    world[12] = position.x;
    world[13] = position.y;
    world[14] = position.z;
    return world;
}

// The face index is also the pass index, so the order of kSkyFaces decides which pass paints which
// side.
void DrawSixSided(GfxDevice& device, PPtr<Material> material)
{
    DynamicVBO& vbo = device.GetDynamicVBO();
    for (int face = 0; face < 6; ++face)
    {
        void* memory = nullptr;
        // A chunk that cannot be had skips this face only; the others are still tried.
        if (!vbo.GetChunk(kVertexBit | kUV0Bit, 4, 0, kPrimitiveQuads, &memory, nullptr) || memory == nullptr)
            continue;
        std::memcpy(memory, kSkyFaces[face], sizeof(kSkyFaces[face]));
        vbo.ReleaseChunk(4, 0);
        if (const ChannelBinding* channels = gMaterialHooks->setPass(material, face))
            vbo.DrawChunk(*channels);
    }
}

// Immediate mode takes no channel binding, so the result of setPass is not used here.
void DrawCubePerPass(GfxDevice& device, PPtr<Material> material, int passCount)
{
    for (int pass = 0; pass < passCount; ++pass)
    {
        gMaterialHooks->setPass(material, pass);
        device.ImmediateBegin(kImmediateQuads);
        for (const auto& face : kSkyFaces)
            for (const SkyVertex& vertex : face)
            {
                // The position doubles as the cube-map direction.
                device.ImmediateSetTexCoordAll(vertex.x, vertex.y, vertex.z);
                device.ImmediateAddVertex(vertex.x, vertex.y, vertex.z);
            }
        device.ImmediateEnd();
    }
}
} // namespace

Skybox::Skybox(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

// The lookup asks for the Material class, so a reference that no longer resolves comes back as
// null and lets the scene's sky through.
PPtr<Material> Skybox::GetMaterial() const
{
    return InstanceIDToObjectOfClass(m_CustomSkybox.GetInstanceID(), ClassID::Material) != nullptr ? m_CustomSkybox
                                                                                                   : PPtr<Material>();
}

template <typename TransferFunction>
void Skybox::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_CustomSkybox, "m_CustomSkybox", 0x800);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Skybox)

Object* ProduceSkybox(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Skybox, label)(label, mode);
}

PPtr<Material> GetCameraSkyboxMaterial(Camera& camera)
{
    if (Skybox* skybox = camera.QueryComponent<Skybox>())
        if (skybox->GetEnabled() && !skybox->GetMaterial().IsNull())
            return skybox->GetMaterial();
    RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetSkyboxMaterial() : PPtr<Material>();
}

// The pointer is kept, not a copy, so the hooks must outlive their use.
void SetSkyboxMaterialHooks(const SkyboxMaterialHooks* hooks)
{
    gMaterialHooks = hooks != nullptr ? hooks : &kMaterialHooks;
}

SkyboxMatrices CalculateSkyboxMatrices(Camera& camera, bool stereo)
{
    SkyboxMatrices result;
    const Vector3f position = CameraWorldPosition(camera);
    const float farClip = camera.GetProjectionFar();
    if (stereo)
    {
        // A cube's corner is sqrt(3) times its half-size away. For a far clip of 1000 the scale is
        // about 571.6, which puts the corners at 990.
        result.world = ScaleAndTranslate(farClip * 0.99f / std::sqrt(3.0f), position);
        result.setsProjection = false;
        return result;
    }
    const float nearClip = camera.GetProjectionNear() * 0.01f;
    // Identity gives x and y a scale of 1; the entries set below then make w grow with distance.
    if (camera.GetOrthographic())
        result.projection.SetIdentity();
    else
        result.projection = camera.GetProjectionMatrixWithNear(nearClip);
    // Far plane at infinity, depth just inside the range.
    result.projection.Get(2, 2) = -0.999999f;
    // Depth at distance d becomes 0.999999 - 1.999999 * near / d: -1 at the near plane, rising
    // towards 0.999999, so no distance reaches the far limit.
    result.projection.Get(2, 3) = -1.999999f * nearClip;
    result.projection.Get(3, 2) = -1.0f;
    result.world = ScaleAndTranslate(farClip * 10.0f, position);
    result.setsProjection = true;
    return result;
}

void RenderSkybox(PPtr<Material> material, Camera& camera)
{
    if (InstanceIDToObjectOfClass(material.GetInstanceID(), ClassID::Material) == nullptr || !IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    // Must come before the first matrix is set, or the sky's matrices would be what gets restored.
    SavedDeviceMatrices saved(device);
    const SkyboxMatrices matrices = CalculateSkyboxMatrices(camera, camera.GetStereoEnabled());
    device.SetWorldMatrix(matrices.world.GetPtr());
    if (matrices.setsProjection)
        device.SetProjectionMatrix(matrices.projection);

    const int passCount = gMaterialHooks->getPassCount(material);
    if (passCount == 6)
        DrawSixSided(device, material);
    else
        DrawCubePerPass(device, material, passCount);
}
