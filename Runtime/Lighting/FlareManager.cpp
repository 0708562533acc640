/*
 * Keeps the list of flare sources and, for each camera that draws flares, a fade value per source,
 * then draws the flares with those fades. Lens flare components register themselves here, and
 * lights come in through functions placed in the light environment; both hold an index into the
 * list as their handle. A flare layer gives its camera a fade array while active. Drawing a camera
 * first moves its fades by one frame, using viewport tests and raycasts, and then renders each
 * visible source's flare. Each fade array must stay as long as the entry list, because the same
 * index is used in both.
 */
#include "Runtime/Lighting/FlareManager.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Lighting/LightEnvironment.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/BitField.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <algorithm>
#include <cmath>

namespace
{
// A component without a transform counts as being at the world origin.
Vector3f WorldPositionOf(const Component& component)
{
    Transform* transform = component.QueryComponent<Transform>();
    return transform != nullptr ? transform->GetPosition() : Vector3f::zero;
}

Flare* FlareOf(PPtr<Flare> reference)
{
    return static_cast<Flare*>(InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Flare));
}

// The light class's way into the manager.
int EnvironmentAddFlare()
{
    return FlareManager::Get().AddFlare();
}

// For an infinite source `position` carries its world forward direction, not a place; UpdateFlare
// takes it as the directional case.
void EnvironmentUpdateFlare(int handle, std::int32_t flareInstanceID, const Vector3f& position, bool infinite,
                            float brightness, const ColorRGBA& color, float fadeSpeed, std::uint32_t layers,
                            std::uint32_t ignoredLayers)
{
    FlareManager::Get().UpdateFlare(handle, PPtr<Flare>(flareInstanceID), position, infinite, brightness, color,
                                    fadeSpeed, layers, ignoredLayers);
}

void EnvironmentRemoveFlare(int handle)
{
    FlareManager::Get().DeleteFlare(handle);
}

// The callback is registered for the LensFlare class ID, which is what makes this cast hold.
void OnLensFlareTransformChanged(Object* receiver, int, MessageData&)
{
    static_cast<LensFlare*>(receiver)->UpdateLensFlare();
}
} // namespace

FlareManager& FlareManager::Get()
{
    // As the instance is never deleted, a lens flare or flare layer destroyed late in shutdown can
    // still call it from its destructor.
    static FlareManager* manager = new FlareManager();
    return *manager;
}

int FlareManager::AddFlare()
{
    // The lowest free entry is taken: with entries 0 to 2 and 1 freed, the result is 1. Only
    // `used` is set, so the former source's values stay in the entry until UpdateFlare overwrites
    // them.
    for (std::size_t i = 0; i < m_Entries.size(); ++i)
    {
        if (m_Entries[i].used)
            continue;
        m_Entries[i].used = true;
        // A freed entry leaves its last fade behind in every camera; without this the new source
        // would start out partly visible.
        for (auto& camera : m_CameraFades)
            camera.second[i] = 0.0f;
        return static_cast<int>(i);
    }
    // A new entry needs a new fade in each camera as well, or the arrays would no longer match the
    // list.
    m_Entries.emplace_back();
    for (auto& camera : m_CameraFades)
        camera.second.push_back(0.0f);
    return static_cast<int>(m_Entries.size() - 1);
}

void FlareManager::UpdateFlare(int handle, PPtr<Flare> flare, const Vector3f& position, bool directional,
                               float brightness, const ColorRGBA& color, float fadeSpeed, std::uint32_t layerMask,
                               std::uint32_t ignoreLayers)
{
    if (!IsValidHandle(handle))
        return;
    FlareEntry& entry = m_Entries[static_cast<std::size_t>(handle)];
    entry.flare = flare;
    entry.position = position;
    entry.directional = directional;
    entry.brightness = brightness;
    entry.color = color;
    entry.fadeSpeed = fadeSpeed;
    entry.layerMask = layerMask;
    entry.ignoreLayers = ignoreLayers;
}

void FlareManager::DeleteFlare(int handle)
{
    // The entry is only marked free. Erasing it would shift the later ones and break the handles
    // their sources hold.
    if (IsValidHandle(handle))
        m_Entries[static_cast<std::size_t>(handle)].used = false;
}

void FlareManager::AddCamera(std::int32_t cameraInstanceID)
{
    // Every source starts at 0 for this camera, so adding it again makes all its flares fade in
    // anew.
    m_CameraFades[cameraInstanceID].assign(m_Entries.size(), 0.0f);
}

void FlareManager::RemoveCamera(std::int32_t cameraInstanceID)
{
    m_CameraFades.erase(cameraInstanceID);
}

float FlareManager::GetFade(std::int32_t cameraInstanceID, int handle) const
{
    auto it = m_CameraFades.find(cameraInstanceID);
    // Fades lie within 0..1, so -1 cannot be mistaken for one.
    if (it == m_CameraFades.end() || !IsValidHandle(handle))
        return -1.0f;
    return it->second[static_cast<std::size_t>(handle)];
}

void FlareManager::Clear()
{
    // Handles still held by sources fall out of range here, so updating or deleting with them does
    // nothing while the list stays empty.
    m_Entries.clear();
    m_CameraFades.clear();
    m_MaterialID = 0;
}

Material* FlareManager::GetFlareMaterial()
{
    // The material is remembered by instance ID and looked up on each call, so one destroyed in
    // the meantime is made again rather than used through a stale pointer.
    if (Object* object = InstanceIDToObjectOfClass(m_MaterialID, ClassID::Material))
        return static_cast<Material*>(object);
    ScriptMapper* mapper = ScriptMapper::Get();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Internal-Flare") : nullptr;
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::CreateMaterial(*shader, 13);
    m_MaterialID = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

void FlareManager::UpdateFades(Camera& camera, float deltaTime)
{
    // A camera gets its array from AddCamera; one without it has nothing to advance.
    auto found = m_CameraFades.find(camera.GetInstanceID());
    if (found == m_CameraFades.end())
        return;
    std::vector<float>& fades = found->second;
    const float far = camera.GetFar();
    const Vector3f eye = WorldPositionOf(camera);
    RaycastInterface* raycast = RaycastInterface::Get();
    for (std::size_t i = 0; i < m_Entries.size() && i < fades.size(); ++i)
    {
        const FlareEntry& entry = m_Entries[i];
        // An unused entry, or one with no layer left to cast against, is skipped and its fade
        // stays as it was: a layer mask of 2 with ignored layers 6 gives 2 & ~6 = 0.
        const std::uint32_t castMask = entry.layerMask & ~entry.ignoreLayers;
        if (!entry.used || castMask == 0)
            continue;
        // Fading out takes twice as long as fading in. With speed 3 and a step of 0.1 s, a fade
        // rises by 0.3 or falls by 0.15.
        const float fadeIn = entry.fadeSpeed * deltaTime;
        const float fadeOut = fadeIn * 0.5f;

        float target = 1.0f;
        Vector3f screen;
        if (entry.directional)
        {
            // The source lies against its forward direction, so a point one step that way from the
            // eye stands in for it. Its distance means nothing, hence no far plane test.
            screen = camera.WorldToViewportPoint(eye - entry.position);
        }
        else
        {
            screen = camera.WorldToViewportPoint(entry.position);
            // A source at or beyond the far plane fades out; the negated test also catches a depth
            // that is not a number.
            if (!(screen.z < far))
                target = 0.0f;
        }
        if (target > 0.0f)
        {
            // Only the source point itself counts: once it is on or past the viewport's edge the
            // flare fades out, and no ray is spent on it.
            if (screen.x > 0.0f && screen.x < 1.0f && screen.y > 0.0f && screen.y < 1.0f)
            {
                // Without a raycast interface nothing can block, so a source on screen keeps the
                // target 1.
                if (raycast != nullptr)
                {
                    RaycastHitRecord hit{};
                    bool blocked;
                    if (entry.directional)
                    {
                        blocked = raycast->Raycast(Ray(eye, -entry.position), 10000.0f, castMask, hit);
                    }
                    else
                    {
                        // The ray ends at the source, so what stands behind it does not block. An
                        // eye exactly at the source counts as unblocked, which also avoids
                        // dividing by zero.
                        const Vector3f toSource = entry.position - eye;
                        const float distance = Vector3f::Magnitude(toSource);
                        blocked = distance > 0.0f && raycast->Raycast(Ray(eye, toSource / distance), distance, castMask, hit);
                    }
                    if (blocked)
                        target = 0.0f;
                }
            }
            else
            {
                target = 0.0f;
            }
        }
        // Scripts set any speed: a fade stays within 0..1, and a step that is no number (an
        // infinite speed while no time passes, a NaN speed) leaves it as it was.
        float& fade = fades[i];
        // The target is either 0 or 1, so the clamp below makes an overshooting step land on it:
        // 0.9 + 0.3 ends at 1.
        float next = fade;
        if (target > fade)
            next = fade + fadeIn;
        else if (target < fade)
            next = fade - fadeOut;
        if (!std::isnan(next))
            fade = std::clamp(next, 0.0f, 1.0f);
    }
}

void FlareManager::RenderFlares()
{
    if (Camera* camera = CameraRegistry::Get().GetCurrentCamera())
        RenderFlares(*camera);
}

void FlareManager::RenderFlares(Camera& camera)
{
    // Making or loading the material, loading a flare or its texture and applying the pass may
    // report, and the report runs the script's log handler, which may destroy the camera, the
    // material or a flare, or add lens flares (the list grows and moves). The drawing works on
    // copies of the entries and the fades, and looks its objects up again after any destruction.
    const std::int32_t cameraID = camera.GetInstanceID();
    // The IDs are taken while the pointers are fresh. IsAlive needs both later, to tell whether
    // the object is still the one that was looked up.
    Material* material = GetFlareMaterial();
    const std::int32_t materialID = material != nullptr ? material->GetInstanceID() : 0;
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    const std::int32_t shaderID = shader != nullptr ? shader->GetInstanceID() : 0;
    if (shader == nullptr || !IsAlive(cameraID, &camera) || !IsAlive(materialID, material) ||
        !IsAlive(shaderID, shader))
        return;
    // This also means the lookup by key below finds an existing array and does not insert an empty
    // one for a camera without a flare layer.
    if (m_CameraFades.find(cameraID) == m_CameraFades.end())
        return;
    // A directional source has no place of its own, so it is put twice the near distance away,
    // clear of the near plane: near 0.3 gives 0.6. Quad size follows depth, so the choice does not
    // show in the size on screen.
    const float nearOffset = camera.GetNear() * 2.0f;
    const TimeManager* time = TimeManager::Get();
    // Without a time manager the step is 0 and the fades stand still.
    UpdateFades(camera, time != nullptr ? time->GetDeltaTime() : 0.0f);
    const std::vector<float> fades = m_CameraFades[cameraID];
    const Matrix4x4f worldToCamera = camera.GetWorldToCameraMatrix();

    GfxDevice& device = GetGfxDevice();
    SavedDeviceMatrices saved(device);
    // Flare vertices are written in camera space already; a real view matrix would transform them
    // twice.
    device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
    static const FastPropertyName kFlareTexture("_FlareTexture");
    Texture* lastTexture = nullptr;
    const ChannelBinding* channels = nullptr;
    // While this count stands still no object has gone, so the pointers below hold without being
    // looked up again.
    std::uint64_t seen = GetUnregisteredObjectCount();
    // After a step that may report: false when the drawing must end. A texture destroyed since may
    // have another in its place, so the pass is set again.
    const auto drawingGoesOn = [&] {
        const std::uint64_t now = GetUnregisteredObjectCount();
        if (now == seen)
            return true;
        seen = now;
        lastTexture = nullptr;
        return IsAlive(cameraID, &camera) && IsAlive(materialID, material) && IsAlive(shaderID, shader);
    };
    // The size is read again on each pass because a script may change the list during the loop.
    // Sources added since the copy have no fade in it and wait for the next drawing.
    for (std::size_t i = 0; i < m_Entries.size() && i < fades.size(); ++i)
    {
        const FlareEntry entry = m_Entries[i];
        const float fade = fades[i];
        // A freed entry keeps the fade it had (fades move only for used entries): its lens flare
        // is off or gone.
        if (!entry.used || !(fade > 0.0f))
            continue;
        // The ID is read before the texture is resolved, since resolving may run a script that
        // destroys the flare.
        const std::int32_t flareID = entry.flare.GetInstanceID();
        Flare* flare = FlareOf(entry.flare);
        Texture* texture = flare != nullptr ? flare->ResolveTexture() : nullptr;
        const std::int32_t textureID = texture != nullptr ? texture->GetInstanceID() : 0;
        if (!drawingGoesOn())
            return;
        // A lost flare or texture costs only this entry, while a lost camera, material or shader
        // ends the drawing above.
        if (texture == nullptr || !IsAlive(flareID, flare) || !IsAlive(textureID, texture))
            continue;
        // Camera space looks down negative z. A directional source whose forward points straight
        // at the camera, with an offset of 0.6, comes out at z = -0.6.
        const Vector3f center = entry.directional ? worldToCamera.TransformDirection(entry.position * -nearOffset)
                                                  : worldToCamera.TransformPoint(entry.position);
        // Neighbouring entries with the same texture share one pass. The global texture is set
        // before the pass is applied, so that the pass picks it up.
        if (texture != lastTexture)
        {
            if (ShaderPropertySheet* globals = GetGlobalProperties())
                globals->SetTexture(kFlareTexture, texture);
            channels = material->SetPassWithShader(0, shader, 0);
            // This comes before the check because the check may clear it; the other way round, the
            // cleared value would be overwritten and a stale pass kept.
            lastTexture = texture;
            if (!drawingGoesOn())
                return;
            if (!IsAlive(flareID, flare))
                continue;
        }
        // Fade and brightness act as one factor: a fade of 0.5 on brightness 2 draws like a full
        // fade on brightness 1.
        if (channels != nullptr)
            flare->Render(center, fade * entry.brightness, entry.color, *channels);
    }
}

void RenderCameraFlares(Camera& camera)
{
    GameObject* gameObject = camera.GetGameObject();
    if (gameObject == nullptr)
        return;
    auto* layer = static_cast<FlareLayer*>(gameObject->FindComponentByClassID(ClassID::FlareLayer));
    if (layer == nullptr || !layer->GetEnabled())
        return;
    FlareManager::Get().RenderFlares(camera);
}

LensFlare::LensFlare(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

LensFlare::~LensFlare()
{
    // LeaveActiveState sets the handle to -1, so a flare that was switched off first is not freed
    // a second time, when its entry may belong to another source.
    if (m_Handle != -1)
        FlareManager::Get().DeleteFlare(m_Handle);
}

void LensFlare::InitializeClass()
{
    RegisterMessageCallback(ClassID::LensFlare, kOnTransformChanged, &OnLensFlareTransformChanged,
                            kMessageParameterInt);
    // Lights with a flare come to the same manager; the other cells stay as they are.
    LightEnvironment environment = GetLightEnvironment();
    environment.addFlare = &EnvironmentAddFlare;
    environment.updateFlare = &EnvironmentUpdateFlare;
    environment.removeFlare = &EnvironmentRemoveFlare;
    SetLightEnvironment(&environment);
}

void LensFlare::CleanupClass()
{
    LightEnvironment environment = GetLightEnvironment();
    // The cells are cleared only while they still hold this file's functions, so a replacement set
    // by other code is left in place.
    if (environment.addFlare == &EnvironmentAddFlare)
    {
        environment.addFlare = nullptr;
        environment.updateFlare = nullptr;
        environment.removeFlare = nullptr;
        SetLightEnvironment(&environment);
    }
    FlareManager::Get().Clear();
}

void LensFlare::Reset()
{
    Behaviour::Reset();
    m_Color = ColorRGBA(1.0f, 1.0f, 1.0f, 0.0f);
    m_Brightness = 1.0f;
    m_FadeSpeed = 3.0f;
    // Binary 110, so layers 1 and 2 are ignored.
    m_IgnoreLayers = 6;
    m_Directional = false;
}

void LensFlare::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    // Before registration there is no entry to update; EnterActiveState sends the loaded values
    // then.
    if ((awakeMode & 1) == 0 && m_Handle != -1)
        UpdateLensFlare();
}

void LensFlare::EnterActiveState()
{
    m_Handle = FlareManager::Get().AddFlare();
    // Needed at once, because a reused entry still holds the values of its former source.
    UpdateLensFlare();
}

void LensFlare::LeaveActiveState()
{
    if (m_Handle != -1)
        FlareManager::Get().DeleteFlare(m_Handle);
    // Without this, later setters would write into an entry that may have gone to another source.
    m_Handle = -1;
}

void LensFlare::UpdateLensFlare()
{
    if (m_Handle == -1)
        return;
    Transform* transform = QueryComponent<Transform>();
    // The manager reads this as a direction or a place depending on m_Directional, so the two have
    // to be sent together.
    Vector3f position = Vector3f::zero;
    if (transform != nullptr)
        position = m_Directional ? Quaternionf::RotateVector(transform->GetRotation(), Vector3f::zAxis)
                                 : transform->GetPosition();
    GameObject* gameObject = GetGameObject();
    const std::uint32_t layerMask = gameObject != nullptr ? gameObject->GetLayerMask() : 1u;
    FlareManager::Get().UpdateFlare(m_Handle, m_Flare, position, m_Directional, m_Brightness, m_Color, m_FadeSpeed,
                                    layerMask, m_IgnoreLayers);
}

void LensFlare::SetFlare(PPtr<Flare> flare)
{
    m_Flare = flare;
    // Does nothing while inactive; the new value is kept in the member and sent on activation.
    UpdateLensFlare();
}

void LensFlare::SetColor(const ColorRGBA& color)
{
    m_Color = color;
    UpdateLensFlare();
}

void LensFlare::SetBrightness(float brightness)
{
    m_Brightness = brightness;
    UpdateLensFlare();
}

void LensFlare::SetFadeSpeed(float speed)
{
    m_FadeSpeed = speed;
    UpdateLensFlare();
}

template <typename TransferFunction>
void LensFlare::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_Flare, "m_Flare", 0x800);
    transfer.Transfer(m_Color, "m_Color", 0x800);
    transfer.Transfer(m_Brightness, "m_Brightness");
    transfer.Transfer(m_FadeSpeed, "m_FadeSpeed");
    // The mask is stored as a bit field, so it passes through a local wrapper and is copied back;
    // when writing, the copy changes nothing.
    BitField ignore(m_IgnoreLayers);
    transfer.Transfer(ignore, "m_IgnoreLayers");
    m_IgnoreLayers = ignore.m_Bits;
    transfer.Transfer(m_Directional, "m_Directional");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(LensFlare)

FlareLayer::~FlareLayer()
{
    // Covers a layer destroyed while still active; after LeaveActiveState the ID is 0 and nothing
    // is left to remove.
    if (m_CameraInstanceID != 0)
        FlareManager::Get().RemoveCamera(m_CameraInstanceID);
}

void FlareLayer::EnterActiveState()
{
    // On an object without a camera the ID stays 0, and leaving the active state then removes
    // nothing.
    Camera* camera = QueryComponent<Camera>();
    if (camera == nullptr)
        return;
    m_CameraInstanceID = camera->GetInstanceID();
    FlareManager::Get().AddCamera(m_CameraInstanceID);
}

void FlareLayer::LeaveActiveState()
{
    if (m_CameraInstanceID != 0)
        FlareManager::Get().RemoveCamera(m_CameraInstanceID);
    m_CameraInstanceID = 0;
}

template <typename TransferFunction>
void FlareLayer::Transfer(TransferFunction& transfer)
{
    // A flare layer stores nothing beyond its base class.
    Behaviour::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(FlareLayer)

Object* ProduceLensFlare(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(LensFlare, label)(label, mode);
}

Object* ProduceFlareLayer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(FlareLayer, label)(label, mode);
}
