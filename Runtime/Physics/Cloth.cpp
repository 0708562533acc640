/*
 * Runs the shared part of a cloth component: its settings, its pause state, the life of its kit
 * cloth and the vertex data passed between mesh, simulation and rendering. Mesh data is first
 * welded into simulation arrays, then cooked, and the kit description points straight into those
 * arrays and at this object's counters. After the simulation has written to them, ProcessMeshData
 * follows any vertices added by tearing and refreshes the separate render arrays where these are
 * in use. Setters store a value and pass it on when a kit cloth exists; accelerations are sent at
 * each fixed update instead. Releasing the kit cloth clears its pointers and counters.
 */
#include "Runtime/Physics/Cloth.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/CollisionMeshes.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The cloth random generator, seeded with 1.
Rand g_ClothRandom(1);

// R * (1 - 2f), f uniform in [0, 1].
float RandomInRange(float range)
{
    // A draw of 0 gives +range, 0.5 gives 0 and 1 gives -range, so the result is spread evenly on
    // both sides of zero.
    return range * (1.0f - 2.0f * g_ClothRandom.GetFloat());
}

// Cloth vertices and indices travel through 16-bit indices: no cloth grows past this many vertices.
constexpr std::uint32_t kMaxClothVertices = 0xFFFFu;

bool FiniteClothVector(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

template <typename T>
void ResizeArray(dynamic_array<T>& array, std::size_t size)
{
    array.resize(size);
}

// Reads a channel of every mesh vertex as floats (any stored format); false when absent.
template <typename T, int Components>
bool ReadChannel(const Mesh& mesh, int channel, dynamic_array<T>& out, std::uint32_t count)
{
    const VertexData& data = mesh.GetVertexData();
    if (!data.HasChannel(channel))
        return false;
    for (std::uint32_t i = 0; i < count && i < out.size(); ++i)
        ReadVertexChannelFloats(data, channel, i, reinterpret_cast<float*>(&out[i]), Components);
    return true;
}
} // namespace

Cloth::Cloth(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_SimulationPositions(label), m_SimulationNormals(label), m_SimulationIndices(label),
      m_ParentIndices(label), m_RenderPositions(label), m_RenderNormals(label), m_RenderIndices(label),
      m_Tangents(label), m_UV0(label), m_UV1(label), m_Colors(label), m_Remap(label), m_FixedUpdateNode(this)
{
}

Cloth::~Cloth()
{
    // A derived class has already released its own way; the base release finds nothing then.
    Cloth::ReleaseCloth();
    BehaviourUpdateList::Remove(m_FixedUpdateNode);
    FreeArrays();
}

// Only for use when no kit cloth exists, because a live one still refers to the simulation arrays.
void Cloth::FreeArrays()
{
    m_SimulationPositions.clear();
    m_SimulationNormals.clear();
    m_SimulationIndices.clear();
    m_ParentIndices.clear();
    m_RenderPositions.clear();
    m_RenderNormals.clear();
    m_RenderIndices.clear();
    m_Tangents.clear();
    m_UV0.clear();
    m_UV1.clear();
    m_Colors.clear();
    m_Remap.clear();
}

void Cloth::Reset()
{
    Behaviour::Reset();
    m_BendingStiffness = 0.0f;
    m_StretchingStiffness = 1.0f;
    m_Damping = 0.0f;
    m_Thickness = 0.2f;
    m_UseGravity = true;
    m_SelfCollision = false;
    m_ExternalAcceleration = Vector3f(0.0f, 0.0f, 0.0f);
    m_RandomAcceleration = Vector3f(0.0f, 0.0f, 0.0f);
}

void Cloth::CheckConsistency()
{
    Behaviour::CheckConsistency();
    // Stored values that are not numbers would pass every range check: they take the defaults.
    if (!std::isfinite(m_BendingStiffness))
        m_BendingStiffness = 0.0f;
    if (!std::isfinite(m_StretchingStiffness))
        m_StretchingStiffness = 1.0f;
    if (!std::isfinite(m_Damping))
        m_Damping = 0.0f;
    if (!std::isfinite(m_Thickness))
        m_Thickness = 0.2f;
    if (!FiniteClothVector(m_ExternalAcceleration))
        m_ExternalAcceleration = Vector3f(0.0f, 0.0f, 0.0f);
    if (!FiniteClothVector(m_RandomAcceleration))
        m_RandomAcceleration = Vector3f(0.0f, 0.0f, 0.0f);
}

// Reports a value outside the range and carries on with the nearest end: 1.5 under kZeroToOne
// becomes 1. NaN fails every comparison here and would come out unchanged, so callers run
// RefuseNonFinite first.
float Cloth::ClampSetting(float value, SettingRange range)
{
    const auto report = [](const char* message) { ReportLogEntry(message, 0, "", 0, kLogModeError); };
    const bool zeroAllowed = range == kAtLeastZero || range == kZeroToOne;
    if (zeroAllowed ? value < 0.0f : value <= 0.0f)
    {
        report(zeroAllowed ? "value must be greater than or equal to 0" : "value must be greater than 0");
        value = 0.0f;
    }
    if ((range == kZeroToOne || range == kAboveZeroToOne) && value > 1.0f)
    {
        report("value must be smaller than or equal to 1");
        value = 1.0f;
    }
    return value;
}

// The number rides in x beside two zeros, so scalars and vectors share one test and one message.
bool Cloth::RefuseNonFinite(float value)
{
    return RefuseNonFinite(Vector3f(value, 0.0f, 0.0f));
}

bool Cloth::RefuseNonFinite(const Vector3f& value)
{
    if (FiniteClothVector(value))
        return false;
    ReportLogEntry("value must be a finite number; the value is ignored", 0, "", 0, kLogModeError);
    return true;
}

Mesh* Cloth::GetSourceMesh() const
{
    // A stored link may name an object of any class.
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(m_MeshInstanceID, ClassID::Mesh));
}

// ---- setters ----

void Cloth::SetKitFlag(std::uint32_t flag, bool on)
{
    PhysicsKit* kit = Kit();
    if (m_KitCloth == nullptr || kit == nullptr)
        return;
    // The current flags are read first so that only the given bit changes and the other switches
    // of the live cloth keep their state.
    const std::uint32_t flags = kit->GetClothFlags(m_KitCloth);
    kit->SetClothFlags(m_KitCloth, on ? (flags | flag) : (flags & ~flag));
}

void Cloth::SetBendingStiffness(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kZeroToOne);
    StoreSetting(m_BendingStiffness, value);
    if (m_KitCloth == nullptr || Kit() == nullptr)
        return;
    // Zero means the effect is off: the coefficient is left alone and only the flag is cleared.
    // SetupClothDesc follows the same rule, so a cloth created with the value behaves like one
    // changed later.
    if (value > 0.0f)
        Kit()->SetClothParameter(m_KitCloth, kPhysicsClothBendingStiffness, value);
    SetKitFlag(kPhysicsClothBending, value > 0.0f);
}

void Cloth::SetStretchingStiffness(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kAboveZeroToOne);
    StoreSetting(m_StretchingStiffness, value);
    if (m_KitCloth != nullptr && Kit() != nullptr)
        Kit()->SetClothParameter(m_KitCloth, kPhysicsClothStretchingStiffness, value);
}

void Cloth::SetDamping(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kZeroToOne);
    StoreSetting(m_Damping, value);
    if (m_KitCloth == nullptr || Kit() == nullptr)
        return;
    // Same pattern as bending: a positive damping sends the coefficient and sets the flag, zero
    // only clears the flag.
    if (value > 0.0f)
        Kit()->SetClothParameter(m_KitCloth, kPhysicsClothDampingCoefficient, value);
    SetKitFlag(kPhysicsClothDamping, value > 0.0f);
}

void Cloth::SetThickness(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kAboveZero);
    StoreSetting(m_Thickness, value);
    if (m_KitCloth == nullptr || Kit() == nullptr)
        return;
    // One stored thickness feeds both kit parameters, as it does in the creation description;
    // changing only one would make cloth collision and self-collision disagree.
    Kit()->SetClothParameter(m_KitCloth, kPhysicsClothThickness, value);
    Kit()->SetClothParameter(m_KitCloth, kPhysicsClothSelfCollisionThickness, value);
}

void Cloth::SetUseGravity(bool value)
{
    StoreSetting(m_UseGravity, value);
    SetKitFlag(kPhysicsClothGravity, value);
}

void Cloth::SetSelfCollision(bool value)
{
    StoreSetting(m_SelfCollision, value);
    SetKitFlag(kPhysicsClothSelfCollision, value);
}

// Nothing is sent to the kit here. FixedUpdate adds this value to a fresh random part and sends
// the sum at each step.
void Cloth::SetExternalAcceleration(const Vector3f& value)
{
    if (RefuseNonFinite(value))
        return;
    StoreSetting(m_ExternalAcceleration, value);
}

void Cloth::SetRandomAcceleration(const Vector3f& value)
{
    if (RefuseNonFinite(value))
        return;
    StoreSetting(m_RandomAcceleration, value);
}

// ---- pause, enable, lifetime ----

void Cloth::AdjustPauseCount(bool pause)
{
    m_PauseCount += pause ? 1 : -1;
    if (m_KitCloth == nullptr)
        return;
    if (m_PauseCount != 0)
        PauseSimulation();
    else
        ResumeSimulation();
}

void Cloth::PauseSimulation()
{
    PhysicsKit* kit = Kit();
    // A cloth that is already asleep is left alone and not marked as paused, so ResumeSimulation
    // wakes only what was put to sleep here.
    if (m_KitCloth == nullptr || kit == nullptr || kit->IsClothSleeping(m_KitCloth))
        return;
    m_Paused = true;
    kit->ClothPutToSleep(m_KitCloth);
}

void Cloth::ResumeSimulation()
{
    if (!m_Paused)
        return;
    // The mark is cleared before the kit is asked, so it does not linger if the kit or the cloth
    // is already gone.
    m_Paused = false;
    if (m_KitCloth != nullptr && Kit() != nullptr)
        Kit()->ClothWakeUp(m_KitCloth, kPhysicsDefaultWakeCounter);
}

void Cloth::SetEnabled(bool enabled)
{
    // Repeated calls with the same value must stop here, or each would move the pause count again.
    if (enabled == GetEnabled())
        return;
    Behaviour::SetEnabled(enabled);
    m_PauseCount += enabled ? -1 : 1;
    if (m_KitCloth == nullptr)
        return;
    if (m_PauseCount != 0)
        PauseSimulation();
    else
        ResumeSimulation();
}

void Cloth::EnterActiveState()
{
    // Fixed updates arrive only while the node is in this list; LeaveActiveState and the
    // destructor take it out.
    GetFixedUpdateBehaviourList().Add(m_FixedUpdateNode, -1);
}

void Cloth::LeaveActiveState()
{
    BehaviourUpdateList::Remove(m_FixedUpdateNode);
}

void Cloth::AwakeAfterLoad(int awakeMode)
{
    // Loading writes the fields directly, past the setters, so a live cloth still runs on the old
    // values. Sending them through the setters also applies the range checks to what was loaded.
    if (m_KitCloth != nullptr && Kit() != nullptr)
    {
        SetThickness(m_Thickness);
        SetBendingStiffness(m_BendingStiffness);
        SetStretchingStiffness(m_StretchingStiffness);
        SetDamping(m_Damping);
        SetExternalAcceleration(m_ExternalAcceleration);
        SetRandomAcceleration(m_RandomAcceleration);
        SetKitFlag(kPhysicsClothGravity, m_UseGravity);
        SetKitFlag(kPhysicsClothSelfCollision, m_SelfCollision);
    }
    Behaviour::AwakeAfterLoad(awakeMode);
    Morvo::GameObject* gameObject = GetGameObject();
    // An inactive object holds no kit cloth. An active one keeps the cloth it has and asks for it
    // to be woken at the next fixed update, as changed settings should show on a sleeping cloth;
    // otherwise a cloth is created.
    if (gameObject == nullptr || !gameObject->IsActive())
        ReleaseCloth();
    else if (m_KitCloth != nullptr)
        m_WakeRequest = true;
    else
        CreateCloth();
    // Has to come last: a cloth created just above would otherwise simulate although the component
    // is disabled or paused.
    if (!GetEnabled() || m_PauseCount != 0)
        PauseSimulation();
}

void Cloth::Deactivate(int deactivateMode)
{
    Behaviour::Deactivate(deactivateMode);
    ReleaseCloth();
}

// Draws a new random acceleration for each step and replaces the kit's external acceleration with
// the sum. A wake request lasts for one fixed update and does not wake a paused cloth.
void Cloth::FixedUpdate()
{
    PhysicsKit* kit = Kit();
    if (m_KitCloth != nullptr && kit != nullptr)
    {
        const Vector3f random = RandomVector(m_RandomAcceleration);
        kit->SetClothExternalAcceleration(m_KitCloth, m_ExternalAcceleration + random);
        if (m_WakeRequest && !m_Paused)
            kit->ClothWakeUp(m_KitCloth, kPhysicsDefaultWakeCounter);
    }
    m_WakeRequest = false;
}

// Can be called repeatedly: once the pointers are null, the kit calls are skipped. If the kit
// itself is gone, the pointers are simply forgotten.
void Cloth::ReleaseCloth()
{
    PhysicsKit* kit = Kit();
    if (m_KitCloth != nullptr && kit != nullptr)
    {
        // The cloth goes before the mesh it was created from, so it never refers to a released
        // mesh.
        kit->ReleaseCloth(m_KitScene, m_KitCloth);
        if (m_KitClothMesh != nullptr)
            kit->ReleaseClothMesh(m_KitClothMesh);
    }
    m_KitCloth = nullptr;
    m_KitScene = nullptr;
    m_KitClothMesh = nullptr;
    m_Paused = false;
    // SetupMeshData takes the reported vertex count into account when sizing arrays, so a count
    // left from an old cloth would enlarge the next one.
    m_SimulatedVertexCount = m_ReportedVertexCount = m_RenderVertexCount = 0;
    m_ProcessedIndexCount = m_ReportedIndexCount = m_RenderIndexCount = 0;
}

// ---- random ----

void Cloth::ResetRandom()
{
    // Called after each level load, so the random accelerations of a level start from the same
    // sequence. The generator is shared by all cloths, so the order in which they update decides
    // which draws each one gets.
    g_ClothRandom.SetSeed(1);
}

Vector3f Cloth::RandomVector(const Vector3f& range)
{
    // The draws are separate statements because C++ does not fix the order in which function
    // arguments are evaluated. Reordering them would hand the same sequence to different axes.
    const float z = RandomInRange(range.z);
    const float y = RandomInRange(range.y);
    const float x = RandomInRange(range.x);
    return Vector3f(x, y, z);
}

// Paired with CleanupClass, which must unregister the same function.
void Cloth::InitializeClass()
{
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Register(&Cloth::ResetRandom);
}

void Cloth::CleanupClass()
{
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Unregister(&Cloth::ResetRandom);
}

// ---- mesh data ----

bool Cloth::SetupMeshData(bool toWorld, bool keepRemap, int capacityFactor)
{
    Mesh* mesh = GetSourceMesh();
    if (mesh == nullptr)
        return false;
    if (!ExtractCollisionData(*mesh, m_SimulationPositions, m_SimulationIndices, m_Remap))
        return false;
    const std::uint32_t N = std::uint32_t(m_SimulationPositions.size());
    const std::uint32_t I = std::uint32_t(m_SimulationIndices.size());
    const std::uint32_t V = mesh->GetVertexCount();
    // The remap has one entry per mesh vertex naming a simulation vertex; anything else is a
    // damaged mesh that no array below could follow.
    if (N == 0 || m_Remap.size() != V ||
        std::any_of(m_Remap.begin(), m_Remap.end(), [N](std::uint16_t r) { return r >= N; }))
        return false;
    // A factor below 1 would shrink the arrays under their own content; 1 means no room for
    // tearing.
    capacityFactor = std::max(capacityFactor, 1);
    m_SimulatedVertexCount = N;
    m_ProcessedIndexCount = I;

    const VertexData& vertexData = mesh->GetVertexData();
    const bool hasUV0 = vertexData.HasChannel(kShaderChannelTexCoord0);
    const bool hasUV1 = vertexData.HasChannel(kShaderChannelTexCoord1);
    const bool hasColors = vertexData.HasChannel(kShaderChannelColor);
    const bool hasNormals = vertexData.HasChannel(kShaderChannelNormal);
    const bool hasTangents = vertexData.HasChannel(kShaderChannelTangent);

    // The remap is dropped when every render vertex past the simulation ones carries the same
    // attributes as the vertex it was welded into.
    dynamic_array<ColorRGBA8> meshColors(kMemTempAlloc);
    if (hasColors)
    {
        meshColors.resize(V);
        mesh->GetColors32(meshColors.data());
    }
    if (!keepRemap)
    {
        bool same = true;
        // With 4 simulation vertices and 6 mesh vertices, only 4 and 5 are compared with their
        // weld targets. A single differing texture coordinate or colour, as at a texture seam,
        // ends the loop and keeps the remap.
        for (std::uint32_t i = N; i < V && same; ++i)
        {
            const std::uint32_t r = m_Remap[i];
            float a[2], b[2];
            if (hasUV0)
            {
                ReadVertexChannelFloats(vertexData, kShaderChannelTexCoord0, i, a, 2);
                ReadVertexChannelFloats(vertexData, kShaderChannelTexCoord0, r, b, 2);
                same = same && a[0] == b[0] && a[1] == b[1];
            }
            if (hasUV1)
            {
                ReadVertexChannelFloats(vertexData, kShaderChannelTexCoord1, i, a, 2);
                ReadVertexChannelFloats(vertexData, kShaderChannelTexCoord1, r, b, 2);
                same = same && a[0] == b[0] && a[1] == b[1];
            }
            if (hasColors)
                same = same && meshColors[i] == meshColors[r];
        }
        // An empty remap is the signal, here and in ProcessMeshData, that simulation and render
        // vertices are the same.
        if (same)
            m_Remap.clear();
    }
    const bool remapInForce = !m_Remap.empty() && !keepRemap;

    // Capacities: tearing may add up to (factor - 1) times the vertices and indices.
    const std::uint32_t n =
        std::min(std::max(N * std::uint32_t(capacityFactor), m_ReportedVertexCount), kMaxClothVertices);
    ResizeArray(m_SimulationPositions, n);
    ResizeArray(m_SimulationNormals, n);
    ResizeArray(m_SimulationIndices, std::size_t(I) * capacityFactor);
    // Parent indices tell which vertex a torn one was split from, so they are needed only where
    // the factor leaves room for tearing. SetupClothDesc takes an empty array as a sign not to ask
    // for them.
    if (capacityFactor < 2)
        m_ParentIndices.clear();
    else
        ResizeArray(m_ParentIndices, n);

    std::uint32_t attributeCapacity = n;
    if (!remapInForce)
    {
        m_RenderPositions.clear();
        m_RenderNormals.clear();
        m_RenderIndices.clear();
        // Rendering reads the simulation arrays directly in this case, so no per-frame copy is
        // needed.
        m_CurrentPositions = &m_SimulationPositions;
        m_CurrentNormals = &m_SimulationNormals;
        m_CurrentIndices = &m_SimulationIndices;
        m_RenderVertexCount = N;
        m_RenderIndexCount = I;
    }
    else
    {
        dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
        mesh->GetTriangles(triangles);
        m_RenderIndexCount = std::uint32_t(triangles.size());
        // The mesh's own triangles come first and the spare room follows for indices added later:
        // with factor 2, 300 simulation and 300 mesh indices give room for 600.
        ResizeArray(m_RenderIndices, std::size_t(capacityFactor - 1) * I + triangles.size());
        for (std::size_t t = 0; t < triangles.size(); ++t)
            m_RenderIndices[t] = static_cast<std::uint16_t>(triangles[t]);
        // Render vertices number V at the start and grow only by torn simulation vertices. With V
        // = 120, N = 100 and factor 2 there is room for 220.
        attributeCapacity = V + std::uint32_t(capacityFactor - 1) * N;
        ResizeArray(m_RenderPositions, attributeCapacity);
        ResizeArray(m_RenderNormals, attributeCapacity);
        m_RenderVertexCount = V;
        m_CurrentPositions = &m_RenderPositions;
        m_CurrentNormals = &m_RenderNormals;
        m_CurrentIndices = &m_RenderIndices;
    }

    if (hasNormals)
    {
        float normal[3];
        if (!m_Remap.empty())
            for (std::uint32_t i = 0; i < V; ++i)
            {
                ReadVertexChannelFloats(vertexData, kShaderChannelNormal, i, normal, 3);
                // Several mesh vertices may share one simulation vertex; the last of them decides
                // its normal.
                m_SimulationNormals[m_Remap[i]] = Vector3f(normal[0], normal[1], normal[2]);
            }
        else
            for (std::uint32_t i = 0; i < N && i < V; ++i)
            {
                ReadVertexChannelFloats(vertexData, kShaderChannelNormal, i, normal, 3);
                m_SimulationNormals[i] = Vector3f(normal[0], normal[1], normal[2]);
            }
    }
    else
    {
        ReportLogEntry("Cloth simulation requires normals!", 0, "", 0, kLogModeWarning);
        std::fill(m_SimulationNormals.begin(), m_SimulationNormals.end(), Vector3f(0.0f, 0.0f, 0.0f));
    }

    if (!keepRemap)
    {
        // Attributes are read only for vertices that exist now. The arrays are sized to the full
        // capacity so that ProcessMeshData can fill in the rest when the cloth tears.
        const std::uint32_t count = std::min(m_RenderVertexCount, V);
        m_UV0.clear();
        m_UV1.clear();
        m_Colors.clear();
        m_Tangents.clear();
        if (hasUV0)
        {
            ResizeArray(m_UV0, attributeCapacity);
            ReadChannel<Vector2f, 2>(*mesh, kShaderChannelTexCoord0, m_UV0, count);
        }
        if (hasUV1)
        {
            ResizeArray(m_UV1, attributeCapacity);
            ReadChannel<Vector2f, 2>(*mesh, kShaderChannelTexCoord1, m_UV1, count);
        }
        if (hasColors)
        {
            ResizeArray(m_Colors, attributeCapacity);
            std::copy(meshColors.begin(), meshColors.begin() + std::min<std::size_t>(count, meshColors.size()),
                      m_Colors.begin());
        }
        if (hasTangents)
        {
            ResizeArray(m_Tangents, attributeCapacity);
            ReadChannel<Vector4f, 4>(*mesh, kShaderChannelTangent, m_Tangents, count);
        }
    }

    if (toWorld)
    {
        Transform* transform = GetGameObject() != nullptr ? static_cast<Transform*>(GetGameObject()->GetTransformComponent())
                                                          : nullptr;
        if (transform != nullptr)
        {
            const Matrix4x4f toWorldMatrix = transform->GetLocalToWorldMatrix();
            const Quaternionf rotation = transform->GetRotation();
            // Positions take the full matrix, scale included, whereas normals are only rotated, so
            // scale does not change their length.
            for (std::uint32_t i = 0; i < N; ++i)
                m_SimulationPositions[i] = toWorldMatrix.TransformPoint(m_SimulationPositions[i]);
            if (hasNormals)
                for (std::uint32_t i = 0; i < N; ++i)
                    m_SimulationNormals[i] = Quaternionf::RotateVector(rotation, m_SimulationNormals[i]);
            for (std::uint32_t i = 0; i < N && i < m_Tangents.size(); ++i)
            {
                Vector4f& tangent = m_Tangents[i];
                // A tangent without length falls back to zero, and w is carried over unchanged
                // because it is not part of the direction.
                const Vector3f turned = Vector3f::NormalizeWithFallback(
                    Quaternionf::RotateVector(rotation, Vector3f(tangent.x, tangent.y, tangent.z)), Vector3f(0.0f, 0.0f, 0.0f));
                tangent = Vector4f(turned.x, turned.y, turned.z, tangent.w);
            }
        }
        // Makes the reported count equal to the simulated one, so ProcessMeshData sees no growth
        // before the kit has written its own count.
        m_ReportedVertexCount = N;
    }
    return true;
}

// Cooks the current simulation vertices and triangles, without the spare capacity, and returns
// null if there is no kit or the cooking fails. The caller owns the mesh that comes back.
PhysicsClothMesh* Cloth::CookClothMesh(bool tearable)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr)
        return nullptr;
    PhysicsCookingMesh cooking;
    cooking.points = m_SimulationPositions.data();
    cooking.pointCount = m_SimulatedVertexCount;
    // The strides are bytes: 12 for three floats per point and 6 for three 16-bit indices per
    // triangle. 300 indices make 100 triangles.
    cooking.pointStride = 12;
    cooking.triangles = m_SimulationIndices.data();
    cooking.triangleCount = m_ProcessedIndexCount / 3;
    cooking.triangleStride = 6;
    cooking.indices16 = true;
    cooking.tearable = tearable;
    std::vector<std::uint8_t> stream;
    if (!kit->CookClothMesh(cooking, stream))
    {
        ReportLogEntry("Failed cooking cloth", 0, "", 0, kLogModeError);
        return nullptr;
    }
    return kit->CreateClothMesh(stream.data(), stream.size());
}

// The description holds raw pointers into the arrays and to the counters of this object. While the
// kit cloth lives, the simulation arrays must not be resized, cleared or reallocated, or the kit
// would write to freed memory.
void Cloth::SetupClothDesc(PhysicsClothDesc& desc, bool tearable)
{
    PhysicsClothBuffers& buffers = desc.buffers;
    buffers.positions = m_SimulationPositions.data();
    buffers.normals = m_SimulationNormals.empty() ? nullptr : m_SimulationNormals.data();
    buffers.maxVertices = std::uint32_t(m_SimulationPositions.size());
    buffers.vertexCount = &m_ReportedVertexCount;
    buffers.indices = m_SimulationIndices.data();
    buffers.maxIndices = std::uint32_t(m_SimulationIndices.size());
    buffers.indexCount = &m_ReportedIndexCount;
    if (!m_ParentIndices.empty())
    {
        buffers.parentIndices = m_ParentIndices.data();
        buffers.maxParentIndices = std::uint32_t(m_ParentIndices.size());
        buffers.parentIndexCount = &m_ReportedParentCount;
    }
    desc.collisionGroup = GetGameObject() != nullptr ? int(GetGameObject()->GetLayer()) : 0;
    // The mesh is kept in the member at once, before a cloth exists, so that AdoptKitCloth can
    // release it if the creation fails.
    desc.mesh = m_KitClothMesh = CookClothMesh(tearable);
    desc.bendingStiffness = m_BendingStiffness;
    desc.stretchingStiffness = m_StretchingStiffness;
    desc.dampingCoefficient = m_Damping;
    desc.thickness = desc.selfCollisionThickness = m_Thickness;
    desc.userData = this;
    const std::pair<std::uint32_t, bool> bits[] = {{kPhysicsClothBending, m_BendingStiffness > 0.0f},
                                                   {kPhysicsClothDamping, m_Damping > 0.0f},
                                                   {kPhysicsClothGravity, m_UseGravity},
                                                   {kPhysicsClothSelfCollision, m_SelfCollision}};
    // Bits are cleared as well as set, so a default in the description cannot override a setting
    // that is off; other bits are left as they were.
    for (const auto& [bit, on] : bits)
        desc.flags = on ? (desc.flags | bit) : (desc.flags & ~bit);
}

// Settles ownership after a creation attempt. On success this object holds cloth and scene until
// ReleaseCloth; on failure the cooked mesh is released here, because ReleaseCloth frees a mesh
// only along with a cloth.
bool Cloth::AdoptKitCloth(PhysicsScene* scene, PhysicsCloth* cloth)
{
    if (cloth == nullptr)
    {
        if (m_KitClothMesh != nullptr && Kit() != nullptr)
            Kit()->ReleaseClothMesh(m_KitClothMesh);
        m_KitClothMesh = nullptr;
        return false;
    }
    m_KitScene = scene;
    m_KitCloth = cloth;
    return true;
}

// Brings the render side up to date with what the kit wrote. New vertices get attributes first;
// then either the index counts advance, when the arrays are shared, or positions and normals are
// copied out through the remap.
void Cloth::ProcessMeshData()
{
    const std::uint32_t N0 = m_SimulatedVertexCount;
    // The kit never reports more than the buffers hold; a count past them is not believed.
    const std::uint32_t N1 = std::min<std::uint32_t>(m_ReportedVertexCount, std::uint32_t(m_SimulationPositions.size()));
    const std::uint32_t reportedIndices =
        std::min<std::uint32_t>(m_ReportedIndexCount, std::uint32_t(m_SimulationIndices.size()));
    // Growth from 100 to 103 simulation vertices gives k = 3. With a remap of 120 entries the new
    // render vertices are 120 to 122, mapped to 100 to 102; without one they are simply 100 to
    // 102.
    if (N1 > N0)
    {
        const std::uint32_t k = N1 - N0;
        std::uint32_t base = N0;
        if (!m_Remap.empty())
        {
            base = std::uint32_t(m_Remap.size());
            for (std::uint32_t j = 0; j < k; ++j)
                m_Remap.push_back(static_cast<std::uint16_t>(N0 + j));
        }
        const std::uint32_t parents = std::min<std::uint32_t>(m_ReportedParentCount, std::uint32_t(m_ParentIndices.size()));
        auto copyFromParents = [&](auto& array) {
            if (array.empty())
                return;
            // A new vertex has no texture coordinates, colour or tangent of its own, so it takes
            // those of the vertex it was split from. Both indices are checked against the arrays,
            // and an absent attribute is skipped.
            for (std::uint32_t j = 0; j < k && base + j < array.size() && N0 + j < parents; ++j)
            {
                const std::uint16_t parent = m_ParentIndices[N0 + j];
                if (parent < array.size())
                    array[base + j] = array[parent];
            }
        };
        copyFromParents(m_UV0);
        copyFromParents(m_UV1);
        copyFromParents(m_Colors);
        copyFromParents(m_Tangents);
        m_RenderVertexCount += k;
        // Moving the count forward keeps the next call from adding the same vertices again.
        m_SimulatedVertexCount = N1;
    }
    if (m_Remap.empty())
    {
        // Shared arrays already hold the new indices, so only the counts move, and only upwards.
        if (m_ProcessedIndexCount < reportedIndices)
            m_RenderIndexCount = m_ProcessedIndexCount = reportedIndices;
        return;
    }
    const std::size_t renderSize = std::min(m_RenderPositions.size(), m_RenderNormals.size());
    // Runs on every call, not only after tearing, since the simulation moves the existing vertices
    // too. Welded render vertices receive the same position and normal, which keeps seams closed.
    for (std::size_t u = 0; u < m_Remap.size() && u < renderSize; ++u)
    {
        const std::uint16_t r = m_Remap[u];
        if (r >= m_SimulationPositions.size())
            continue;
        m_RenderPositions[u] = m_SimulationPositions[r];
        m_RenderNormals[u] = m_SimulationNormals[r];
    }
    if (m_ProcessedIndexCount < reportedIndices)
    {
        for (std::uint32_t i = m_ProcessedIndexCount; i < reportedIndices && m_RenderIndexCount < m_RenderIndices.size(); ++i)
            m_RenderIndices[m_RenderIndexCount++] = m_SimulationIndices[i];
        m_ProcessedIndexCount = reportedIndices;
    }
}

// ---- transfer ----

template <typename TransferFunction>
void Cloth::TransferClothSettings(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_BendingStiffness, "m_BendingStiffness");
    transfer.Transfer(m_StretchingStiffness, "m_StretchingStiffness");
    transfer.Transfer(m_Damping, "m_Damping");
    transfer.Transfer(m_Thickness, "m_Thickness");
    transfer.Transfer(m_UseGravity, "m_UseGravity");
    transfer.Transfer(m_SelfCollision, "m_SelfCollision");
    // The two bools take less than a full word, so the stream is aligned before the vectors that
    // follow.
    transfer.Align();
    transfer.Transfer(m_ExternalAcceleration, "m_ExternalAcceleration");
    transfer.Transfer(m_RandomAcceleration, "m_RandomAcceleration");
}

template <typename TransferFunction>
void Cloth::Transfer(TransferFunction& transfer)
{
    TransferClothSettings(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Cloth)
