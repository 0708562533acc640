/*
 * Draws glowing billboards for halo components and for lights. Each halo registers with the
 * scene's manager, gets an integer handle and pushes its position, colour, size and layers
 * whenever they change; the manager draws its list in one strip from a render queue callback.
 * Lights reach the same manager through function pointers installed in the light environment. A
 * handle is valid only in the manager that issued it, so components keep that manager's instance
 * ID beside the handle. The halo material is shared and remembered by instance ID.
 */
#include "Runtime/Lighting/Halo.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Lighting/LightEnvironment.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kHaloRenderQueue = 3000;

// An ID rather than a pointer, so a destroyed material is simply not found and a new one is made.
// Zero means none has been made yet.
std::int32_t gHaloMaterialID = 0;

// The field order has to match the position, colour and texture coordinate channels requested in
// DrawAtQueue: 12 + 4 + 8 = 24 bytes, with no padding.
struct HaloVertex
{
    float x, y, z;
    std::uint8_t color[4];
    float u, v;
};
static_assert(sizeof(HaloVertex) == 24, "position, colour bytes, one texture coordinate");

// The cast relies on this callback being registered for the Halo class alone.
void OnHaloTransformChanged(Object* receiver, int, MessageData&)
{
    static_cast<Halo*>(receiver)->UpdateHalo();
}

// The light class's way into the scene's manager.
std::int32_t EnvironmentHaloManagerID()
{
    HaloManager* manager = GetHaloManager();
    return manager != nullptr ? manager->GetInstanceID() : 0;
}

// Returns 0 without a manager. Real handles start at 1, so 0 can't be mistaken for a halo.
int EnvironmentAddHalo()
{
    HaloManager* manager = GetHaloManager();
    return manager != nullptr ? manager->AddHalo() : 0;
}

void EnvironmentUpdateHalo(int handle, const Vector3f& position, const ColorRGBA& color, float size,
                           std::uint32_t layerMask)
{
    if (HaloManager* manager = GetHaloManager())
        manager->UpdateHalo(handle, position, ColorRGBA8(color), size, layerMask);
}

void EnvironmentDeleteHalo(int handle)
{
    if (HaloManager* manager = GetHaloManager())
        manager->RemoveHalo(handle);
}
} // namespace

// The context slot holds a plain Object, so the class is checked before the cast. Callers must
// handle null.
HaloManager* GetHaloManager()
{
    Object* manager = GetManagerFromContext(kHaloManagerSlot);
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::HaloManager) ? static_cast<HaloManager*>(manager)
                                                                                  : nullptr;
}

// Finds the shared material by its ID, or creates it on first use and after it was destroyed. May
// return null, when there is no mapper, no shader or no material.
Material* GetHaloMaterial()
{
    if (Object* object = InstanceIDToObjectOfClass(gHaloMaterialID, ClassID::Material))
        return static_cast<Material*>(object);
    ScriptMapper* mapper = ScriptMapper::Get();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Internal-Halo") : nullptr;
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::CreateMaterial(*shader, 13);
    // A failed creation stores 0, so the next call tries again.
    gHaloMaterialID = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

HaloManager::HaloManager(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode) {}

// Without this, the render queue would keep a callback to a destroyed manager.
HaloManager::~HaloManager()
{
    RemoveQueueRenderCallback(*this);
}

void HaloManager::InitializeClass()
{
    // Lights with a halo come to the scene's manager; the other cells stay as they are.
    LightEnvironment environment = GetLightEnvironment();
    environment.haloManagerID = &EnvironmentHaloManagerID;
    environment.addHalo = &EnvironmentAddHalo;
    environment.updateHalo = &EnvironmentUpdateHalo;
    environment.deleteHalo = &EnvironmentDeleteHalo;
    SetLightEnvironment(&environment);
}

void HaloManager::CleanupClass()
{
    LightEnvironment environment = GetLightEnvironment();
    // The cells are cleared only while they still hold this class's functions, so an environment
    // installed by someone else is left alone.
    if (environment.addHalo == &EnvironmentAddHalo)
    {
        environment.haloManagerID = nullptr;
        environment.addHalo = nullptr;
        environment.updateHalo = nullptr;
        environment.deleteHalo = nullptr;
        SetLightEnvironment(&environment);
    }
    gHaloMaterialID = 0;
}

void HaloManager::AwakeAfterLoad(int awakeMode)
{
    LevelGameManager::AwakeAfterLoad(awakeMode);
    // Awoken again (a reload): still one registration.
    RemoveQueueRenderCallback(*this);
    AddQueueRenderCallback(*this, kHaloRenderQueue);
}

// Entries are only appended here and erasing keeps their order, so the last handle is the highest
// and adding one is unique among live halos. Numbers can return: after 3 is removed from 1, 2, 3,
// the next halo is 3 again. Owners therefore have to forget a handle once they remove it.
int HaloManager::AddHalo()
{
    HaloEntry entry;
    entry.handle = m_Entries.empty() ? 1 : m_Entries.back().handle + 1;
    m_Entries.push_back(entry);
    return entry.handle;
}

// A linear search; an unknown handle is ignored.
void HaloManager::UpdateHalo(int handle, const Vector3f& position, ColorRGBA8 color, float size, std::uint32_t layerMask)
{
    for (HaloEntry& entry : m_Entries)
    {
        if (entry.handle != handle)
            continue;
        entry.position = position;
        entry.color = color;
        entry.size = size;
        entry.layerMask = layerMask;
        return;
    }
}

void HaloManager::RemoveHalo(int handle)
{
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it)
    {
        if (it->handle == handle)
        {
            m_Entries.erase(it);
            return;
        }
    }
}

// Builds all halos in view space on the CPU and draws them with one call for the current camera.
// Nothing is drawn under a replacement shader.
void HaloManager::DrawAtQueue(const CullingOutput& output)
{
    if (m_Entries.empty() || output.replacementShader != nullptr)
        return;
    // Finding the material and its shader may load them and making the material may report; the
    // report runs the script's log handler, which may destroy this manager or the material.
    const std::int32_t instanceID = GetInstanceID();
    Material* material = GetHaloMaterial();
    const std::int32_t materialID = material != nullptr ? material->GetInstanceID() : 0;
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    // The check on this object must come before m_Entries is used again below.
    if (!IsAlive(instanceID, this) || material == nullptr || !IsAlive(materialID, material) || shader == nullptr)
        return;
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    if (camera == nullptr)
        return;
    // Counted only now, since a log handler may have changed the list. Halos beyond the limit, the
    // latest added, aren't drawn.
    const std::size_t count = std::min<std::size_t>(m_Entries.size(), kMaxDrawnHalos);
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* memory = nullptr;
    // Reserves room for the case that no halo is culled. The number really written is given to
    // ReleaseChunk.
    if (!vbo.GetChunk(kVertexBit | kColorBit | kUV0Bit, static_cast<UInt32>(count * kVerticesPerHalo), 0,
                      kPrimitiveTriangleStripDeprecated, &memory, nullptr) ||
        memory == nullptr)
        return;

    const std::uint32_t cullingMask = camera->GetCullingMask();
    const Matrix4x4f worldToCamera = camera->GetWorldToCameraMatrix();
    const bool swapColors = gGraphicsCaps.needsBGRAVertexColors;
    HaloVertex* vertex = static_cast<HaloVertex*>(memory);
    std::size_t appended = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const HaloEntry& entry = m_Entries[i];
        const Vector3f p = worldToCamera.TransformPoint(entry.position);
        const float s = entry.size;
        // View space looks along negative z, so this drops halos behind the camera or nearer than
        // their own size. The negated comparison also rejects a NaN depth.
        if (!(p.z <= -s) || (entry.layerMask & cullingMask) == 0)
            continue;
        std::uint8_t color[4] = {entry.color.r, entry.color.g, entry.color.b, entry.color.a};
        // Closer than twice its size the halo fades out towards the camera.
        if (p.z > -2.0f * s)
        {
            // The brightness falls from full at twice the size to zero at the size itself. With
            // size 1 and z = -1.5, t is 127.5 and k is 128, so a channel of 255 becomes 255 * 129
            // >> 8 = 128. A size of 0 can't reach this division, because the depth test above and
            // this one exclude each other.
            const float t = (-p.z * 255.0f) / s - 255.0f;
            const int k = std::clamp(static_cast<int>(std::floor(t + 0.5f)), 0, 255);
            for (std::uint8_t& channel : color)
                channel = static_cast<std::uint8_t>((channel * (k + 1)) >> 8);
        }
        // Must follow the fade and precede put, which copies the finished colour into each vertex.
        if (swapColors)
            std::swap(color[0], color[2]);
        // The centre is pulled toward the camera by a third of the size.
        const float zc = p.z + s * 0.333f;
        auto put = [&](float x, float y, float z, float u, float v) {
            vertex->x = x;
            vertex->y = y;
            vertex->z = z;
            std::copy(color, color + 4, vertex->color);
            vertex->u = u;
            vertex->v = v;
            ++vertex;
        };
        // Eight points around a square in view space, with the first repeated to close the loop.
        // Rim vertices take this colour too; the texture coordinates run from 0 to 1 across the
        // square.
        const float rim[9][4] = {
            {p.x - s, p.y, 0.0f, 0.5f},     {p.x - s, p.y - s, 0.0f, 0.0f}, {p.x, p.y - s, 0.5f, 0.0f},
            {p.x + s, p.y - s, 1.0f, 0.0f}, {p.x + s, p.y, 1.0f, 0.5f},     {p.x + s, p.y + s, 1.0f, 1.0f},
            {p.x, p.y + s, 0.5f, 1.0f},     {p.x - s, p.y + s, 0.0f, 1.0f}, {p.x - s, p.y, 0.0f, 0.5f},
        };
        // The repeated centres join consecutive halos into one strip with degenerate triangles.
        put(p.x, p.y, zc, 0.5f, 0.5f);
        put(p.x, p.y, zc, 0.5f, 0.5f);
        // Alternating rim and centre makes a fan out of a strip: rim 0, centre, rim 1 is a
        // triangle, while centre, rim 1, centre is degenerate. Each halo writes 2 + 9 * 2 + 1 = 21
        // vertices, and kVerticesPerHalo has to match.
        for (const auto& point : rim)
        {
            put(point[0], point[1], p.z, point[2], point[3]);
            put(p.x, p.y, zc, 0.5f, 0.5f);
        }
        put(p.x, p.y, zc, 0.5f, 0.5f);
        ++appended;
    }
    // Released before the early return, so the chunk is given back even when all halos were
    // culled.
    vbo.ReleaseChunk(static_cast<UInt32>(appended * kVerticesPerHalo), 0);
    if (appended == 0)
        return;

    SavedDeviceMatrices saved(device);
    // The vertices are already in view space, so the camera's view transform must not be applied a
    // second time.
    device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
    if (const ChannelBinding* channels = material->SetPassWithShader(0, material->GetShader(), 0))
        vbo.DrawChunk(*channels);
}

// The halo list isn't serialized; Halo components register again in EnterActiveState.
template <typename TransferFunction>
void HaloManager::Transfer(TransferFunction& transfer)
{
    LevelGameManager::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(HaloManager)

Halo::Halo(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

// Does nothing if the halo was already deactivated or the scene's manager is no longer the one it
// registered with.
Halo::~Halo()
{
    if (HaloManager* manager = RegisteredManager())
        manager->RemoveHalo(m_Handle);
}

void Halo::InitializeClass()
{
    RegisterMessageCallback(ClassID::Halo, kOnTransformChanged, &OnHaloTransformChanged, kMessageParameterInt);
}

void Halo::Reset()
{
    Behaviour::Reset();
    m_Color = ColorRGBA8(128, 128, 128, 255);
    m_Size = 5.0f;
}

// Two managers can both issue handle 1, so the ID is compared before the handle is used. Null
// means there is nothing to update or remove.
HaloManager* Halo::RegisteredManager() const
{
    if (m_Handle == 0)
        return nullptr;
    HaloManager* manager = GetHaloManager();
    return manager != nullptr && manager->GetInstanceID() == m_ManagerInstanceID ? manager : nullptr;
}

void Halo::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    // The update is left out when the lowest bit of awakeMode is set.
    if ((awakeMode & 1) == 0)
        UpdateHalo();
    // The result is ignored on purpose: the call creates the shared material ahead of the first
    // draw.
    GetHaloMaterial();
}

void Halo::EnterActiveState()
{
    HaloManager* manager = GetHaloManager();
    if (manager == nullptr)
        return;
    m_Handle = manager->AddHalo();
    // Has to be stored before UpdateHalo, which goes through RegisteredManager and would otherwise
    // find no match and leave the new entry unfilled.
    m_ManagerInstanceID = manager->GetInstanceID();
    UpdateHalo();
}

void Halo::LeaveActiveState()
{
    if (HaloManager* manager = RegisteredManager())
        manager->RemoveHalo(m_Handle);
    // Clearing the handle turns later transform messages into no-ops and keeps the destructor from
    // removing a halo that has since been given the same number.
    m_Handle = 0;
    m_ManagerInstanceID = 0;
}

// Copies the component's current state into its manager entry; it is safe to call while
// unregistered. Without a transform the halo sits at the origin, and without a game object it uses
// layer mask 1.
void Halo::UpdateHalo()
{
    HaloManager* manager = RegisteredManager();
    if (manager == nullptr)
        return;
    Transform* transform = QueryComponent<Transform>();
    GameObject* gameObject = GetGameObject();
    manager->UpdateHalo(m_Handle, transform != nullptr ? transform->GetPosition() : Vector3f::zero, m_Color, m_Size,
                        gameObject != nullptr ? gameObject->GetLayerMask() : 1u);
}

template <typename TransferFunction>
void Halo::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_Color, "m_Color", 0x800);
    transfer.Transfer(m_Size, "m_Size", 0x800);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Halo)

template <typename TransferFunction>
void HaloLayer::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(HaloLayer)

Object* ProduceHaloManager(MemoryLabel label, ObjectCreationMode mode)
{
    // The label is used twice: for the allocation and by the object's constructor.
    return MORVO_NEW(HaloManager, label)(label, mode);
}

Object* ProduceHalo(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Halo, label)(label, mode);
}

Object* ProduceHaloLayer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(HaloLayer, label)(label, mode);
}
