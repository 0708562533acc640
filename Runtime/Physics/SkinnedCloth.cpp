/*
 * Simulates cloth on top of a skinned mesh and writes the result into the renderer's vertex
 * output. Skinning hands its vertices to SetSkinnedVertices, which feeds them to the kit cloth as
 * constraints and remembers the output buffers; after the scene has been stepped, WriteBack
 * overwrites those buffers with the simulated vertices. LateUpdate separately turns the root's
 * motion into an acceleration and advances the fade that blends between skinned and simulated
 * shape. ClothFrameStep drives the scenes once a frame with a smoothed delta, and needs the
 * accelerations set beforehand, since the step scales them in place. The list of live cloths is
 * shared by these steps.
 */
#include "Runtime/Physics/SkinnedCloth.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
void SkinnedClothSkinUpdate(void* cloth, std::uint8_t* vertices, std::uint8_t* normals, std::uint8_t* tangents,
                            int stride)
{
    // The cast is unchecked, so the pointer given to the hook has to be that of a SkinnedCloth.
    static_cast<SkinnedCloth*>(cloth)->SetSkinnedVertices(vertices, normals, tangents, stride);
}

// The cloth scene with the fewest cloths, made on first use; an empty one ends the search.
PhysicsScene* LeastLoadedClothScene(PhysicsKit& kit)
{
    PhysicsScene* best = nullptr;
    int bestCount = 0;
    for (int slot = 0; slot < PhysicsKitHost::GetClothSceneSlots(); ++slot)
    {
        PhysicsScene* scene = PhysicsKitHost::GetClothScene(slot);
        if (scene == nullptr)
            continue;
        const int count = kit.GetClothCount(scene);
        if (best == nullptr || count < bestCount)
        {
            best = scene;
            bestCount = count;
        }
        // A scene just made has no cloths, so stopping here also means that one call makes at most
        // one new scene. With counts 2, 1, 0 the third slot wins; on a tie the earlier slot is
        // kept.
        if (count == 0)
            break;
    }
    return best;
}

// The live skinned cloths, for the cloth step's write-backs (main thread only).
std::vector<SkinnedCloth*> g_SkinnedCloths;

Vector3f ReadVector(const std::uint8_t* base, std::size_t index, int stride)
{
    Vector3f v;
    // Copying bytes allows any stride and alignment of the interleaved vertex data, where a cast
    // to Vector3f would need aligned addresses.
    std::memcpy(&v, base + index * std::size_t(stride), sizeof(v));
    return v;
}

void WriteVector(std::uint8_t* base, std::size_t index, int stride, const Vector3f& v)
{
    std::memcpy(base + index * std::size_t(stride), &v, sizeof(v));
}
} // namespace

template <typename TransferFunction>
void ClothConstrainCoefficients::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(maxDistance, "maxDistance");
    transfer.Transfer(maxDistanceBias, "maxDistanceBias");
    transfer.Transfer(collisionSphereRadius, "collisionSphereRadius");
    transfer.Transfer(collisionSphereDistance, "collisionSphereDistance");
}

SkinnedCloth::SkinnedCloth(MemoryLabel label, ObjectCreationMode mode) : Cloth(label, mode), m_LateUpdateNode(this)
{
    g_SkinnedCloths.push_back(this);
}

SkinnedCloth::~SkinnedCloth()
{
    // The constructor adds each cloth exactly once, so the search finds it. Leaving the list first
    // keeps the scene step from reaching a cloth that is being torn down.
    g_SkinnedCloths.erase(std::find(g_SkinnedCloths.begin(), g_SkinnedCloths.end(), this));
    SkinnedCloth::ReleaseCloth();
    BehaviourUpdateList::Remove(m_LateUpdateNode);
}

void SkinnedCloth::Reset()
{
    Cloth::Reset();
    m_WorldVelocityScale = 0.5f;
    m_WorldAccelerationScale = 1.0f;
}

void SkinnedCloth::CheckConsistency()
{
    Cloth::CheckConsistency();
    // Only NaN and infinity are replaced, with the defaults from Reset; zero and negative scales
    // are kept.
    if (!std::isfinite(m_WorldVelocityScale))
        m_WorldVelocityScale = 0.5f;
    if (!std::isfinite(m_WorldAccelerationScale))
        m_WorldAccelerationScale = 1.0f;
}

// Being in the late-update list is what makes StepFrame run, so wind and fading advance while the
// cloth is active.
void SkinnedCloth::EnterActiveState()
{
    GetLateUpdateBehaviourList().Add(m_LateUpdateNode, -1);
}

void SkinnedCloth::LeaveActiveState()
{
    BehaviourUpdateList::Remove(m_LateUpdateNode);
}

SkinnedMeshRenderer* SkinnedCloth::GetRenderer() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr
               ? static_cast<SkinnedMeshRenderer*>(gameObject->FindComponentDerivedFrom(ClassID::SkinnedMeshRenderer))
               : nullptr;
}

void SkinnedCloth::LinkRenderer(SkinnedMeshRenderer* renderer)
{
    if (renderer == nullptr)
        return;
    renderer->SetCloth(this);
    // The link is remembered by instance id, so UnlinkRenderer can find this very renderer later,
    // even if the game object has another one by then.
    m_LinkedRendererID = renderer->GetInstanceID();
}

void SkinnedCloth::UnlinkRenderer()
{
    // Only a link that names this cloth is cleared: another cloth may have taken the renderer.
    auto* renderer =
        static_cast<SkinnedMeshRenderer*>(InstanceIDToObjectOfClass(m_LinkedRendererID, ClassID::SkinnedMeshRenderer));
    if (renderer != nullptr && renderer->GetCloth() == this)
        renderer->SetCloth(nullptr);
    m_LinkedRendererID = 0;
}

// The root bone is preferred and the renderer's own transform is the fallback. Both the wind from
// motion and the rotation used in WriteBack refer to this transform, so they must agree on it.
Transform* SkinnedCloth::GetRoot() const
{
    SkinnedMeshRenderer* renderer = GetRenderer();
    if (renderer == nullptr)
        return nullptr;
    if (Transform* root = renderer->GetRootBoneTransform())
        return root;
    return static_cast<Transform*>(renderer->GetGameObject()->GetTransformComponent());
}

Vector3f SkinnedCloth::RootPosition() const
{
    Transform* root = GetRoot();
    return root != nullptr ? root->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
}

// Rebuilds from nothing: the old cloth and link go first, so a missing renderer or mesh leaves the
// component without either.
void SkinnedCloth::CreateCloth()
{
    ReleaseCloth();
    SkinnedMeshRenderer* renderer = GetRenderer();
    Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
    if (mesh == nullptr)
        return;
    // Starting from the present position with no velocity keeps the first StepFrame from reading
    // the placement of the root as a sudden movement.
    m_LastRootPosition = RootPosition();
    m_LastRootVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    LinkRenderer(renderer);
    // Recorded even if no kit cloth comes out of the steps below; SetSkinnedVertices compares it
    // to notice that the renderer's mesh has changed.
    m_MeshInstanceID = mesh->GetInstanceID();
    PhysicsKit* kit = Kit();
    if (kit != nullptr && SetupMeshData(false, true, 1))
    {
        PhysicsClothDesc desc;
        SetupClothDesc(desc, false);
        desc.flags |= kPhysicsClothDisableCollision;
        PhysicsScene* scene = LeastLoadedClothScene(*kit);
        PhysicsCloth* cloth = desc.mesh != nullptr && scene != nullptr ? kit->CreateCloth(scene, desc) : nullptr;
        AdoptKitCloth(scene, cloth);
    }
    // Has to follow the mesh setup and the adoption of the kit cloth, as it uses the simulated
    // vertex count and sends the coefficients to that cloth.
    UpdateCoefficients();
    m_OutPositions = m_OutNormals = m_OutTangents = nullptr;
    m_OutStride = 0;
}

void SkinnedCloth::ReleaseCloth()
{
    Cloth::ReleaseCloth();
    UnlinkRenderer();
    // The buffers belong to the renderer, so they are forgotten here and not freed; a null
    // position buffer turns WriteBack into a no-op.
    m_OutPositions = m_OutNormals = m_OutTangents = nullptr;
    m_OutStride = 0;
}

void SkinnedCloth::UpdateCoefficients()
{
    // Resizing keeps the leading entries, so settings survive a rebuild of the same size. Going
    // from 100 to 80 vertices drops the last 20. It happens before the kit check, so the array has
    // its size even without a kit cloth.
    m_Coefficients.resize(m_SimulatedVertexCount);
    PhysicsKit* kit = Kit();
    if (GetKitCloth() == nullptr || kit == nullptr || m_Coefficients.empty())
        return;
    // The kit reads the array as plain floats starting at the first maxDistance, so the struct
    // must stay four tightly packed floats.
    static_assert(sizeof(ClothConstrainCoefficients) == 16, "four floats a particle");
    if (m_CurrentFade == 1.0f)
    {
        kit->SetClothConstraintCoefficients(GetKitCloth(), &m_Coefficients[0].maxDistance, int(m_Coefficients.size()));
        return;
    }
    // The fade is applied to a copy, because scaling the stored values would lose the user's
    // settings. A maxDistance of 0.4 at fade 0.25 is sent as 0.1; at fade 0 it is 0, which holds
    // the particles at their skinned positions.
    std::vector<ClothConstrainCoefficients> faded = m_Coefficients;
    for (ClothConstrainCoefficients& c : faded)
        c.maxDistance *= m_CurrentFade;
    kit->SetClothConstraintCoefficients(GetKitCloth(), &faded[0].maxDistance, int(faded.size()));
}

void SkinnedCloth::SetCoefficients(const ClothConstrainCoefficients* values, std::size_t count)
{
    // Surplus values are ignored and entries beyond the given count keep their old ones;
    // SetCoefficientsChecked is the variant that insists on equal counts.
    for (std::size_t i = 0; i < count && i < m_Coefficients.size(); ++i)
        m_Coefficients[i] = values[i];
    UpdateCoefficients();
}

bool SkinnedCloth::SetCoefficientsChecked(const ClothConstrainCoefficients* values, std::size_t count)
{
    if (count != m_Coefficients.size())
    {
        ErrorString("Number of coefficients must match number of vertices!");
        return false;
    }
    SetCoefficients(values, count);
    return true;
}

void SkinnedCloth::SetEnabled(bool enabled)
{
    // An unchanged state returns early, so enabling twice does not restart the fade.
    if (enabled == GetEnabled())
        return;
    Cloth::SetEnabled(enabled);
    if (enabled)
    {
        // After a pause the particles are out of date, so the next hand-over places them on the
        // skinned vertices. The fade then releases them from the skinned shape over 0.1 seconds.
        m_InitialPositions = true;
        m_CurrentFade = 0.0f;
        m_TargetFade = 1.0f;
        m_FadeTime = 0.1f;
        LinkRenderer(GetRenderer());
        // Movement of the root while the cloth was disabled must not turn into one huge gust in
        // the next StepFrame.
        m_LastRootPosition = RootPosition();
    }
    else
        UnlinkRenderer();
}

void SkinnedCloth::SetEnabledFading(bool enabled, float interpolationTime)
{
    // Enabling comes first because SetEnabled writes its own target and fade time, which the two
    // lines below then replace. Fading out leaves the cloth enabled; StepFrame disables it once
    // the fade reaches 0.
    if (enabled && !GetEnabled())
        SetEnabled(true);
    m_TargetFade = enabled ? 1.0f : 0.0f;
    m_FadeTime = interpolationTime;
}

void SkinnedCloth::LateUpdate()
{
    TimeManager* time = TimeManager::Get();
    StepFrame(time != nullptr ? time->GetDeltaTime() : 0.0f);
}

void SkinnedCloth::StepFrame(float dt)
{
    // A frame of zero length gives a factor of 0 instead of a division by zero, so the root's
    // motion adds no acceleration.
    const float inverseDt = dt > 0.0f ? 1.0f / dt : 0.0f;
    PhysicsKit* kit = Kit();
    if (GetKitCloth() != nullptr && kit != nullptr)
    {
        Vector3f a = m_ExternalAcceleration + RandomVector(m_RandomAcceleration);
        const Vector3f position = RootPosition();
        // This is the root's velocity negated, the wind the cloth feels. Moving 0.1 along x in 0.1
        // s gives d = -1. The next line adds a drag that grows with its square: -0.5 at scale 0.5.
        const Vector3f d = (m_LastRootPosition - position) * inverseDt;
        a = a + d * Vector3f::Magnitude(d) * m_WorldVelocityScale;
        // Adds the change of that wind, which opposes the root's own acceleration. In the same
        // example, starting from rest, it contributes -(0 - -1) * 10 = -10 at scale 1, for -10.5
        // together with the drag.
        a = a - (m_LastRootVelocity - d) * inverseDt * m_WorldAccelerationScale;
        m_LastRootPosition = position;
        m_LastRootVelocity = d;
        kit->SetClothExternalAcceleration(GetKitCloth(), a);
    }
    // With no fade in progress the coefficients in the kit are already right, so they are not sent
    // again.
    if (m_CurrentFade == m_TargetFade)
        return;
    // A fade time of 0 jumps to the target, which also avoids dividing by it. Otherwise the step
    // is dt / time, 0.2 for 0.1 s of 0.5 s, and min and max stop at the target exactly, so the
    // equality test above can end the fade.
    if (m_FadeTime == 0.0f)
        m_CurrentFade = m_TargetFade;
    else if (m_CurrentFade < m_TargetFade)
        m_CurrentFade = std::min(m_TargetFade, m_CurrentFade + dt / m_FadeTime);
    else
        m_CurrentFade = std::max(m_TargetFade, m_CurrentFade - dt / m_FadeTime);
    UpdateCoefficients();
    // Reached when a fade-out has just finished; the cloth is by then back in its skinned shape,
    // so disabling it causes no visible jump.
    if (m_CurrentFade == 0.0f && m_TargetFade == 0.0f)
        SetEnabled(false);
}

std::uint8_t* SkinnedCloth::SetSkinnedVertices(std::uint8_t* positions, std::uint8_t* normals, std::uint8_t* tangents,
                                               int stride)
{
    SkinnedMeshRenderer* renderer = GetRenderer();
    Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
    if (mesh == nullptr || positions == nullptr || stride < int(sizeof(Vector3f)))
        return positions;
    // A different mesh or vertex count makes the remap useless. The rebuild clears the output
    // buffers, which is why they are stored at the end of this method and not before.
    if (m_MeshInstanceID != mesh->GetInstanceID() || mesh->GetVertexCount() != m_Remap.size())
        CreateCloth();
    // Creation may have found nothing to simulate, or the remap may not cover the mesh.
    if (m_Remap.size() != mesh->GetVertexCount())
        return positions;
    Transform* root = GetRoot();
    // For a unit quaternion the conjugate is the inverse, hence the normalization first. It is
    // captured now so that WriteBack uses the root rotation that belongs to these vertices.
    m_WorldToRoot = root != nullptr ? Quaternionf::Conjugate(Quaternionf::Normalize(root->GetRotation())) : Quaternionf::Identity();
    for (std::size_t i = 0; i < m_Remap.size(); ++i)
    {
        const std::uint16_t r = m_Remap[i];
        // Mesh vertices without a simulated particle are skipped. Where several share one
        // particle, the last one read decides its position and normal.
        if (r >= m_SimulationPositions.size())
            continue;
        m_SimulationPositions[r] = ReadVector(positions, i, stride);
        if (normals != nullptr)
            m_SimulationNormals[r] = ReadVector(normals, i, stride);
    }
    PhysicsKit* kit = Kit();
    if (GetKitCloth() != nullptr && kit != nullptr)
    {
        const int n = int(m_SimulatedVertexCount);
        // Just once after enabling are the particles themselves moved; on other frames only their
        // constraint targets follow the skin, and the simulation keeps its own state.
        if (m_InitialPositions)
        {
            m_InitialPositions = false;
            kit->SetClothPositions(GetKitCloth(), m_SimulationPositions.data(), n);
        }
        kit->SetClothConstraintPositions(GetKitCloth(), m_SimulationPositions.data(), n);
        if (normals != nullptr)
            kit->SetClothConstraintNormals(GetKitCloth(), m_SimulationNormals.data(), n);
    }
    m_OutPositions = positions;
    m_OutNormals = normals;
    m_OutTangents = tangents;
    m_OutStride = stride;
    return positions;
}

void SkinnedCloth::WriteBack()
{
    if (m_OutPositions == nullptr)
        return;
    // The smaller of the two sizes bounds the loops, so neither the position array nor the
    // remapped reads below run past the end.
    const std::size_t n = std::min<std::size_t>(m_SimulatedVertexCount, m_SimulationPositions.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        // Results leave in the root's orientation. Only the rotation is undone; no translation is
        // applied here.
        m_SimulationPositions[i] = Quaternionf::RotateVector(m_WorldToRoot, m_SimulationPositions[i]);
        m_SimulationNormals[i] = Quaternionf::RotateVector(m_WorldToRoot, m_SimulationNormals[i]);
    }
    for (std::size_t i = 0; i < m_Remap.size(); ++i)
    {
        const std::uint16_t r = m_Remap[i];
        if (r >= n)
            continue;
        WriteVector(m_OutPositions, i, m_OutStride, m_SimulationPositions[r]);
        if (m_OutNormals != nullptr)
            WriteVector(m_OutNormals, i, m_OutStride, m_SimulationNormals[r]);
        // Tangents are not simulated: the skinned ones are read from the output, rotated and
        // written back to the same place. A second pass over the same buffer would rotate them
        // twice.
        if (m_OutTangents != nullptr)
            WriteVector(m_OutTangents, i, m_OutStride,
                        Quaternionf::RotateVector(m_WorldToRoot, ReadVector(m_OutTangents, i, m_OutStride)));
    }
    // The renderer's output is written once per hand-over: a later step without a new skinning
    // result (the renderer was not skinned, or its output array grew since) leaves it alone.
    m_OutPositions = m_OutNormals = m_OutTangents = nullptr;
    m_OutStride = 0;
}

void SkinnedCloth::StepClothScenes(float deltaTime, float ratio, const Vector3f& gravity)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || PhysicsKitHost::GetClothSceneSlots() == 0)
        return;
    // Written as negated comparisons so that NaN is rejected together with zero and negative
    // values.
    if (!(deltaTime > 0.0f) || !std::isfinite(deltaTime) || !(ratio > 0.0f) || !std::isfinite(ratio))
        return;
    dynamic_array<SkinnedMeshRenderer*> skinned(kMemTempAlloc);
    // Skinning runs before the scenes are stepped, so vertices handed over through the skin hook
    // meanwhile serve as the constraints of this very step.
    SkinnedMeshRenderer::SkinAll(true, &skinned);
    for (int slot = 0; slot < PhysicsKitHost::GetClothSceneSlots(); ++slot)
    {
        PhysicsScene* scene = PhysicsKitHost::FindClothScene(slot);
        if (scene == nullptr)
            continue;
        if (kit->GetClothCount(scene) == 0)
        {
            // No cloth points at an empty scene, so releasing it leaves nothing dangling.
            PhysicsKitHost::ReleaseClothScene(slot);
            continue;
        }
        // The cloth's settings are tuned for the fixed step; a frame of another length gets
        // gravity and the cloths' accelerations scaled so the cloth behaves alike. A cloth that
        // sets its acceleration every frame (LateUpdate does) keeps it meaningful.
        kit->SetGravity(scene, gravity * ratio);
        for (SkinnedCloth* cloth : g_SkinnedCloths)
            if (cloth->GetKitScene() == scene && cloth->GetKitCloth() != nullptr)
                kit->SetClothExternalAcceleration(cloth->GetKitCloth(),
                                                  kit->GetClothExternalAcceleration(cloth->GetKitCloth()) * ratio);
        // FetchResults has to come between the simulation and the write-backs, which read the
        // simulated vertices.
        kit->Simulate(scene, deltaTime);
        kit->FetchResults(scene);
        // Write-backs touch only their own cloth and renderer; none destroys anything.
        for (SkinnedCloth* cloth : g_SkinnedCloths)
            if (cloth->GetKitScene() == scene)
                cloth->WriteBack();
    }
    // Uploading waits until the last scene is written back, so the uploaded vertices include the
    // cloth results.
    SkinnedMeshRenderer::UploadSkinnedOutput(skinned.data(), int(skinned.size()));
}

namespace
{
// Zero means that no frame has been measured yet; ResetClothFrameStep returns to that state.
float g_SmoothedClothDelta = 0.0f;
}

void SkinnedCloth::ClothFrameStep()
{
    const TimeManager* time = TimeManager::Get();
    if (time == nullptr)
        return;
    const float delta = time->GetDeltaTime();
    if (!std::isfinite(delta) || delta < 0.0f)
        return;
    // The first delta is taken whole, as blending from 0 would start far too small. After that a
    // single slow frame counts for 1%: a 0.1 s frame moves an average of 0.02 to 0.0208.
    if (g_SmoothedClothDelta == 0.0f)
        g_SmoothedClothDelta = delta;
    else
        g_SmoothedClothDelta = 0.01f * delta + 0.99f * g_SmoothedClothDelta;
    if (!(g_SmoothedClothDelta > 0.0f))
        return;
    const PhysicsManager* manager = PhysicsManager::Get();
    const Vector3f gravity = manager != nullptr ? manager->GetGravity() : Vector3f(0, -9.81f, 0);
    // The ratio makes gravity add as much velocity per step as a fixed step would. With a fixed
    // step of 0.02 and a delta of 0.01 it is 2, so -9.81 becomes -19.62 over half the time.
    StepClothScenes(g_SmoothedClothDelta, time->GetFixedDeltaTime() / g_SmoothedClothDelta, gravity);
}

void SkinnedCloth::ResetClothFrameStep()
{
    g_SmoothedClothDelta = 0.0f;
}

void SkinnedCloth::InitializeClass()
{
    // Installs the hook through which skinned vertices reach a cloth; CleanupClass takes it out
    // again.
    SetClothSkinUpdate(&SkinnedClothSkinUpdate);
}

void SkinnedCloth::CleanupClass()
{
    SetClothSkinUpdate(nullptr);
}

template <typename TransferFunction>
void SkinnedCloth::Transfer(TransferFunction& transfer)
{
    TransferClothSettings(transfer);
    transfer.Transfer(m_WorldVelocityScale, "m_WorldVelocityScale");
    transfer.Transfer(m_WorldAccelerationScale, "m_WorldAccelerationScale");
    // These are the coefficients at full strength, so saving during a fade does not store reduced
    // distances.
    transfer.Transfer(m_Coefficients, "m_Coefficients", 1);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SkinnedCloth)

Object* ProduceSkinnedCloth(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(SkinnedCloth, label)(label, mode);
}
