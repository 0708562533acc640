/*
 * Draws a material onto whatever a projector's frustum touches by rendering those receivers a
 * second time. Activation enters the projector in the camera registry under a render queue. When a
 * camera reaches that queue, DrawAtQueue drops the cases with nothing to draw, BuildRenderContext
 * derives the matrices from the transform and the lens fields, and DrawRenderer draws the
 * receivers that pass the frustum and layer tests. Script code may run during a draw and destroy
 * objects, so a ProjectorDrawWatch is asked between the steps before held pointers are used again.
 */
#include "Runtime/Lighting/Projector.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Math/FiniteValues.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Serialization/BitField.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/ShaderDefinition.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace
{
// The three context matrices go to built-in slots 10, 11 and 12, so their order in
// ProjectorRenderContext must match these names.
constexpr int kMatrixProjector = 10; // _Projector, _ProjectorDistance, _ProjectorClip follow
constexpr int kGeometryRenderQueue = 2000;
// Geometry-queue projections wait until the opaque geometry they fall on has been drawn.
constexpr int kAfterOpaqueRenderQueue = 2501;
constexpr float kSmallestExtent = 1e-08f;

// A volume that is empty or not a number (a script's values: near on far, a zero extent, NaN)
// gives matrices with elements that are not finite; nothing is drawn with them.
bool AllFinite(const ProjectorRenderContext& context)
{
    return AllFinite(context.viewProjection) &&
           std::all_of(std::begin(context.matrices), std::end(context.matrices),
                       [](const Matrix4x4f& m) { return AllFinite(m); });
}

Material* MaterialOf(PPtr<Material> reference)
{
    return static_cast<Material*>(InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Material));
}

// The sign survives: -1e-09 becomes -1e-08. Zero and NaN fail both comparisons and become +1e-08,
// so the projection does not divide by zero.
float AwayFromZero(float value)
{
    if (std::fabs(value) >= kSmallestExtent)
        return value;
    return value < 0.0f ? -kSmallestExtent : kSmallestExtent;
}

// A slot is skipped only when its material's shader asks not to be projected onto.
bool SlotIgnoresProjectors(PPtr<Material> slot)
{
    // Resolving the slot may load its material and so run script code; the caller asks the watch
    // right after this.
    const Material* material = MaterialOf(slot);
    if (material == nullptr)
        return false;
    const Shader* shader = material->GetShader();
    if (shader == nullptr || shader->GetShaderDefinition() == nullptr)
        return false;
    return shader->GetShaderDefinition()->GetIgnoreProjector();
}

// Passes, draws and material loads report (a receiver without what it needs, a program that does
// not compile), and the script's log handler run by a report may destroy anything: the projector,
// its material or shader, the receivers. Once objects were destroyed, what the draw holds is
// looked up again by instance ID before it is read.
class ProjectorDrawWatch
{
public:
    // The IDs are read while the pointers are still good, and the destruction count becomes the
    // baseline. The material must not be null; the shader may be, and then has ID 0.
    ProjectorDrawWatch(const Projector& projector, const ProjectorRenderContext& context)
        : m_Projector(&projector), m_ProjectorID(projector.GetInstanceID()), m_Material(context.material),
          m_MaterialID(context.material->GetInstanceID()), m_Shader(context.shader),
          m_ShaderID(context.shader != nullptr ? context.shader->GetInstanceID() : 0),
          m_Unregistered(GetUnregisteredObjectCount())
    {
    }
    // The projector, its material or its shader is gone: nothing more is drawn.
    bool Ended()
    {
        // Comparing the counts first avoids lookups until something is destroyed. The baseline is
        // not moved forward: after the first destruction each call looks the objects up again,
        // until one is gone and m_Ended keeps that answer.
        if (!m_Ended && GetUnregisteredObjectCount() != m_Unregistered)
            m_Ended = !IsAlive(m_ProjectorID, m_Projector) || !IsAlive(m_MaterialID, m_Material) ||
                      !IsAlive(m_ShaderID, m_Shader);
        return m_Ended;
    }
    // Ended, or the receiver (known by ID, 0: not an object) is gone.
    bool Gone(std::int32_t receiverID)
    {
        return Ended() || (GetUnregisteredObjectCount() != m_Unregistered && receiverID != 0 &&
                           FindObjectByInstanceID(receiverID) == nullptr);
    }

private:
    const Projector* m_Projector;
    std::int32_t m_ProjectorID;
    const Material* m_Material;
    std::int32_t m_MaterialID;
    const Shader* m_Shader;
    std::int32_t m_ShaderID;
    std::uint64_t m_Unregistered;
    bool m_Ended = false;
};

std::int32_t ReceiverID(const RenderableBase& renderable)
{
    const Object* object = dynamic_cast<const Object*>(&renderable);
    return object != nullptr ? object->GetInstanceID() : 0;
}

void DrawRenderer(GfxDevice& device, RenderableBase& renderable, std::int32_t receiverID,
                  const ProjectorRenderContext& context, ProjectorDrawWatch& watch)
{
    // A moved receiver is brought up to date before its matrix is used.
    renderable.GetWorldBounds();
    const Matrix4x4f& world = renderable.GetWorldMatrix();
    BuiltinShaderValues& values = device.GetBuiltinValues();
    // The context matrices start from world space; multiplying the receiver's world matrix in on
    // the right lets them take its local vertices. This comes before the pass loop because world
    // is only a reference, and a pass may destroy the receiver.
    for (int i = 0; i < 3; ++i)
    {
        Matrix4x4f matrix = context.matrices[i];
        matrix.Multiply(world);
        values.matrices[kMatrixProjector + i] = matrix;
    }
    device.SetWorldMatrixAndType(world.GetPtr(), static_cast<TransformType>(renderable.GetTransformType()));
    const int slots = renderable.GetMaterialCount();
    // One set-up of a pass serves all slots of the receiver. A pass that gives no channels is left
    // out and the next one is tried.
    for (int pass = 0; pass < context.passCount; ++pass)
    {
        const ChannelBinding* channels = context.material->SetPassWithShader(pass, context.shader, context.subShaderIndex);
        if (watch.Gone(receiverID))
            return;
        if (channels == nullptr)
            continue;
        for (int slot = 0; slot < slots; ++slot)
        {
            const bool ignores = SlotIgnoresProjectors(renderable.GetMaterial(slot));
            if (watch.Gone(receiverID))
                return;
            if (!ignores)
                renderable.Render(renderable.GetSubsetIndex(slot), *channels);
            if (watch.Gone(receiverID))
                return;
        }
    }
}
} // namespace

Projector::Projector(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

Projector::~Projector()
{
    RemoveQueueRenderCallback(*this);
}

void Projector::InitializeClass()
{
    RegisterRenamedField("Projector", "m_IsOrthoGraphic", "m_Orthographic");
    RegisterRenamedField("Projector", "m_OrthoGraphicSize", "m_OrthographicSize");
}

void Projector::Reset()
{
    Behaviour::Reset();
    m_NearClipPlane = 0.1f;
    m_FarClipPlane = 100.0f;
    m_FieldOfView = 60.0f;
    m_AspectRatio = 1.0f;
    m_Orthographic = false;
    m_OrthographicSize = 10.0f;
    m_IgnoreLayers = 0;
}

void Projector::CheckConsistency()
{
    Behaviour::CheckConsistency();
    // A perspective volume needs 0 < near < far: planes of 0 and 0 become 0.01 and 0.02. An
    // orthographic one may have a negative near plane or a far plane before the near one, so only
    // a gap of 0.01 is enforced, on the side where far already lies: near 5 and far 4.995 give far
    // 4.99, and two planes at 5 give far 5.01.
    if (!m_Orthographic)
    {
        // Written so that NaN planes are replaced too.
        if (!(m_NearClipPlane >= 0.01f))
            m_NearClipPlane = 0.01f;
        if (!(m_FarClipPlane >= m_NearClipPlane + 0.01f))
            m_FarClipPlane = m_NearClipPlane + 0.01f;
    }
    else if (!(std::fabs(m_FarClipPlane - m_NearClipPlane) >= 0.01f))
    {
        m_FarClipPlane = m_NearClipPlane + 0.01f * (m_FarClipPlane - m_NearClipPlane >= 0.0f ? 1.0f : -1.0f);
    }
    m_FieldOfView = AwayFromZero(m_FieldOfView);
    m_AspectRatio = AwayFromZero(m_AspectRatio);
    m_OrthographicSize = AwayFromZero(m_OrthographicSize);
}

void Projector::EnterActiveState()
{
    RemoveQueueRenderCallback(*this);
    int queue = kAfterOpaqueRenderQueue;
    if (Material* material = ResolveMaterial())
    {
        // Queue 2000 becomes 2501; another queue, such as 3000, is used as it is. The choice holds
        // until the next activation, so a material set in between does not move the entry.
        queue = material->GetActualRenderQueue();
        if (queue == kGeometryRenderQueue)
            queue = kAfterOpaqueRenderQueue;
    }
    AddQueueRenderCallback(*this, queue);
    m_RegisteredQueue = queue;
}

void Projector::LeaveActiveState()
{
    RemoveQueueRenderCallback(*this);
    m_RegisteredQueue = -1;
}

Material* Projector::ResolveMaterial() const
{
    return MaterialOf(m_Material);
}

Matrix4x4f Projector::GetProjectionMatrix() const
{
    Matrix4x4f projection;
    // The orthographic size is half the height: size 10 with aspect 1.5 spans -15 to 15 across and
    // -10 to 10 upwards.
    if (m_Orthographic)
        projection.SetOrtho(-m_AspectRatio * m_OrthographicSize, m_AspectRatio * m_OrthographicSize, -m_OrthographicSize,
                            m_OrthographicSize, m_NearClipPlane, m_FarClipPlane);
    else
        projection.SetPerspective(m_FieldOfView, m_AspectRatio, m_NearClipPlane, m_FarClipPlane);
    return projection;
}

bool Projector::BuildRenderContext(ProjectorRenderContext& context)
{
    Material* material = ResolveMaterial();
    Transform* transform = QueryComponent<Transform>();
    if (material == nullptr || transform == nullptr)
        return false;
    context.material = material;
    context.shader = material->GetShader();
    context.subShaderIndex = 0;
    context.passCount = 0;
    // Only the first subshader is used, with at most 256 passes. Without a shader definition the
    // count stays 0 and the method still returns true; the pass loop then has nothing to run.
    if (context.shader != nullptr && context.shader->GetShaderDefinition() != nullptr &&
        context.shader->GetShaderDefinition()->GetSubShaderCount() > 0)
        context.passCount = std::min(context.shader->GetShaderDefinition()->GetSubShader(0).GetValidPassCount(), 256);

    const Matrix4x4f projection = GetProjectionMatrix();
    // The transform's scale is left out, so the lens fields alone size the volume. Local depth
    // grows along +z while the projection looks along -z, hence the flip.
    const Matrix4x4f view = transform->GetWorldToLocalMatrixNoScale();
    Matrix4x4f flipZ;
    flipZ.SetScale(Vector3f(1.0f, 1.0f, -1.0f));

    Matrix4x4f& texture = context.matrices[0];
    texture.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
    // Applied from right to left: into local space, x and y halved, z flipped, projected, then
    // shifted by half. The right edge of the volume ends at 0.5 + 0.5 = 1 and the left edge at
    // -0.5 + 0.5 = 0. In perspective the shift is multiplied by w, so the same range holds after
    // the divide.
    texture.Multiply(projection).Multiply(flipZ).Scale(Vector3f(0.5f, 0.5f, 1.0f)).Multiply(view);

    // Both depth matrices put a local depth into x.
    Matrix4x4f depthToX = Matrix4x4f::identity;
    depthToX.Get(0, 0) = 0.0f;
    depthToX.Get(0, 2) = 1.0f;
    Matrix4x4f& distance = context.matrices[1];
    distance = depthToX;
    // With the far plane at 100, a point 25 in front of the projector gets 0.25.
    distance.Scale(Vector3f(1.0f, 1.0f, 1.0f) * (1.0f / m_FarClipPlane)).Multiply(view);
    Matrix4x4f& clip = context.matrices[2];
    clip = depthToX;
    // This is (depth - near) / (far - near): with planes at 0.1 and 100, depth 50.05 gives 49.95 /
    // 99.9 = 0.5. Equal planes divide by zero here, and AllFinite then stops the draw.
    clip.Scale(Vector3f(1.0f, 1.0f, 1.0f) * (1.0f / (m_FarClipPlane - m_NearClipPlane)))
        .Translate(Vector3f(-m_NearClipPlane, -m_NearClipPlane, -m_NearClipPlane))
        .Multiply(view);

    context.viewProjection = projection;
    context.viewProjection.Multiply(flipZ).Multiply(view);
    return true;
}

void Projector::DrawAtQueue(const CullingOutput& output)
{
    if (ResolveMaterial() == nullptr || output.replacementShader != nullptr)
        return;
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    GameObject* gameObject = GetGameObject();
    // This tests the projector's own layer against the camera; m_IgnoreLayers further down
    // concerns the layers of the receivers.
    if (camera == nullptr || gameObject == nullptr || (camera->GetCullingMask() & gameObject->GetLayerMask()) == 0)
        return;

    GfxDevice& device = GetGfxDevice();
    SavedDeviceMatrices saved(device);
    ProjectorRenderContext context;
    if (!BuildRenderContext(context) || !AllFinite(context))
        return;
    Plane planes[6];
    ExtractPlanes(context.viewProjection, planes);
    // Known by ID before the first draw: a draw's report may destroy receivers further on.
    std::vector<std::int32_t> receiverIDs;
    receiverIDs.reserve(output.visibleEntries.size());
    for (const VisibleEntry& entry : output.visibleEntries)
        receiverIDs.push_back(entry.renderable != nullptr ? ReceiverID(*entry.renderable) : 0);
    const std::uint32_t ignoreLayers = m_IgnoreLayers;
    ProjectorDrawWatch watch(*this, context);
    for (std::size_t i = 0; i < output.visibleEntries.size(); ++i)
    {
        const VisibleEntry& entry = output.visibleEntries[i];
        if (watch.Ended())
            return;
        RenderableBase* renderable = entry.renderable;
        // The ID is checked before the renderable is touched, and the bounds come from the entry,
        // not from the receiver.
        if (renderable == nullptr || watch.Gone(receiverIDs[i]) || !TestFrustumAABB(entry.worldAABB, planes))
            continue;
        const int layer = renderable->GetLayer();
        // The range test keeps the shift defined, so a layer outside 0 to 31 cannot be ignored.
        // Layer 8 is skipped when the mask has bit 0x100.
        if (layer >= 0 && layer < 32 && (ignoreLayers & (1u << layer)) != 0)
            continue;
        DrawRenderer(device, *renderable, receiverIDs[i], context, watch);
    }
}

template <typename TransferFunction>
void Projector::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_NearClipPlane, "m_NearClipPlane", 0x800);
    transfer.Transfer(m_FarClipPlane, "m_FarClipPlane", 0x800);
    transfer.Transfer(m_FieldOfView, "m_FieldOfView", 0x800);
    transfer.Transfer(m_AspectRatio, "m_AspectRatio");
    transfer.Transfer(m_Orthographic, "m_Orthographic");
    // Pads after the bool, before the float that follows. The order of these calls is the field
    // order of the stored data.
    transfer.Align();
    transfer.Transfer(m_OrthographicSize, "m_OrthographicSize");
    transfer.Transfer(m_Material, "m_Material", 0x800);
    BitField ignore(m_IgnoreLayers);
    transfer.Transfer(ignore, "m_IgnoreLayers");
    // The wrapper holds its own copy of the bits, so a value that was read takes effect only
    // through this line.
    m_IgnoreLayers = ignore.m_Bits;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Projector)

Object* ProduceProjector(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Projector, label)(label, mode);
}
