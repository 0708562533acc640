#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <cstdint>

class Mesh;

// The base of the two cloth components (class 183, abstract): the settings both share, the kit
// cloth and the vertex data that flows between the source mesh, the kit and the renderer. The
// kit writes the simulated vertices into the simulation arrays after each step of the cloth's
// scene; ProcessMeshData brings them into render order. Main thread only, except a skinned
// cloth's write-back, which runs in its cloth scene's job.
class Cloth : public Behaviour
{
public:
    Cloth(MemoryLabel label, ObjectCreationMode mode);
    // Releases the kit cloth and leaves the fixed-update list.
    ~Cloth() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeAfterLoad(int awakeMode) override;
    void Deactivate(int deactivateMode) override;
    void SetEnabled(bool enabled) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;
    // The acceleration of the step (external plus a random draw) and a pending wake request.
    void FixedUpdate() override;
    int GetClassIDVirtual() const override { return ClassID::Cloth; }

    // Brings the kit's last vertices into render order (after a step of the cloth's scene).
    virtual void ProcessMeshData();
    virtual void PauseSimulation();
    virtual void ResumeSimulation();
    virtual void CreateCloth() = 0;
    virtual void ReleaseCloth();

    // Setters: out-of-range values are logged, clamped and stored; a change asks for a wake-up.
    float GetBendingStiffness() const { return m_BendingStiffness; }
    void SetBendingStiffness(float value);
    float GetStretchingStiffness() const { return m_StretchingStiffness; }
    void SetStretchingStiffness(float value);
    float GetDamping() const { return m_Damping; }
    void SetDamping(float value);
    float GetThickness() const { return m_Thickness; }
    void SetThickness(float value);
    bool GetUseGravity() const { return m_UseGravity; }
    void SetUseGravity(bool value);
    bool GetSelfCollision() const { return m_SelfCollision; }
    void SetSelfCollision(bool value);
    const Vector3f& GetExternalAcceleration() const { return m_ExternalAcceleration; }
    void SetExternalAcceleration(const Vector3f& value);
    const Vector3f& GetRandomAcceleration() const { return m_RandomAcceleration; }
    void SetRandomAcceleration(const Vector3f& value);

    // The pause count goes up (true) or down (false); a live cloth pauses while it is non-zero.
    void AdjustPauseCount(bool pause);

    // What renderers and scripts read.
    PhysicsCloth* GetKitCloth() const { return m_KitCloth; }
    PhysicsScene* GetKitScene() const { return m_KitScene; }
    bool IsPaused() const { return m_Paused; }
    int GetPauseCount() const { return m_PauseCount; }
    bool GetWakeRequest() const { return m_WakeRequest; }
    const dynamic_array<Vector3f>& GetSimulationPositions() const { return m_SimulationPositions; }
    const dynamic_array<Vector3f>& GetSimulationNormals() const { return m_SimulationNormals; }
    const dynamic_array<Vector3f>& GetCurrentPositions() const { return *m_CurrentPositions; }
    const dynamic_array<Vector3f>& GetCurrentNormals() const { return *m_CurrentNormals; }
    const dynamic_array<std::uint16_t>& GetCurrentIndices() const { return *m_CurrentIndices; }
    const dynamic_array<std::uint16_t>& GetSimulationIndices() const { return m_SimulationIndices; }
    const dynamic_array<std::uint16_t>& GetRemap() const { return m_Remap; }
    const dynamic_array<Vector4f>& GetTangents() const { return m_Tangents; }
    const dynamic_array<Vector2f>& GetUV0() const { return m_UV0; }
    const dynamic_array<Vector2f>& GetUV1() const { return m_UV1; }
    dynamic_array<ColorRGBA8>& GetColors() { return m_Colors; }
    std::uint32_t GetSimulatedVertexCount() const { return m_SimulatedVertexCount; }
    std::uint32_t GetReportedVertexCount() const { return m_ReportedVertexCount; }
    void SetReportedVertexCount(std::uint32_t count) { m_ReportedVertexCount = count; }
    std::uint32_t GetRenderVertexCount() const { return m_RenderVertexCount; }
    std::uint32_t GetProcessedIndexCount() const { return m_ProcessedIndexCount; }
    std::uint32_t GetRenderIndexCount() const { return m_RenderIndexCount; }

    // The shared random generator of cloth accelerations, put back to its seed after every level
    // load; a random vector for a range takes three draws (z, y, x).
    static void ResetRandom();
    static Vector3f RandomVector(const Vector3f& range);
    static void InitializeClass();
    static void CleanupClass();

    static constexpr int kClassID = ClassID::Cloth;
    MORVO_DECLARE_OBJECT_SERIALIZE();

protected:
    // Fills the simulation arrays (and the render and attribute arrays when needed) from the
    // source mesh; false when the mesh gives no collision data.
    bool SetupMeshData(bool toWorld, bool keepRemap, int capacityFactor);
    // The common part of a kit cloth description; cooks the kit cloth mesh.
    void SetupClothDesc(PhysicsClothDesc& desc, bool tearable);
    PhysicsClothMesh* CookClothMesh(bool tearable);
    // Keeps a created kit cloth (and its cooked mesh), or releases the mesh when creation failed.
    bool AdoptKitCloth(PhysicsScene* scene, PhysicsCloth* cloth);
    Mesh* GetSourceMesh() const;
    // Sets or clears one kit flag of the live cloth.
    void SetKitFlag(std::uint32_t flag, bool on);
    // The setters' range rules: a value below the lower bound (0, or anything not above 0 when
    // zero is refused) or above 1 when capped logs the bound's message (error, no object) and takes
    // the bound.
    enum SettingRange
    {
        kAtLeastZero,
        kAboveZero,
        kZeroToOne,
        kAboveZeroToOne,
    };
    static float ClampSetting(float value, SettingRange range);
    // A NaN or infinite value from a script is refused with an error and the setting kept: the kit
    // would refuse it on every fixed step, and a re-made cloth with it not at all.
    static bool RefuseNonFinite(float value);
    static bool RefuseNonFinite(const Vector3f& value);
    // Stores a setting; a changed one (a value that is not a number always counts) asks for a
    // wake-up.
    template <typename T>
    void StoreSetting(T& member, const T& value)
    {
        if (!(value == member))
            m_WakeRequest = true;
        member = value;
    }

    template <typename TransferFunction>
    void TransferClothSettings(TransferFunction& transfer);

    std::int32_t m_MeshInstanceID = 0; // the source mesh
    bool m_WakeRequest = false;
    bool m_Paused = false;
    int m_PauseCount = 0;

    // Counters the kit writes are 32-bit.
    std::uint32_t m_SimulatedVertexCount = 0;
    std::uint32_t m_ReportedVertexCount = 0;
    std::uint32_t m_RenderVertexCount = 0;
    std::uint32_t m_ProcessedIndexCount = 0;
    std::uint32_t m_ReportedIndexCount = 0;
    std::uint32_t m_RenderIndexCount = 0;
    std::uint32_t m_ReportedParentCount = 0;

    dynamic_array<Vector3f> m_SimulationPositions;
    dynamic_array<Vector3f> m_SimulationNormals;
    dynamic_array<std::uint16_t> m_SimulationIndices;
    dynamic_array<std::uint16_t> m_ParentIndices;
    dynamic_array<Vector3f> m_RenderPositions;
    dynamic_array<Vector3f> m_RenderNormals;
    dynamic_array<std::uint16_t> m_RenderIndices;
    dynamic_array<Vector4f> m_Tangents;
    dynamic_array<Vector2f> m_UV0;
    dynamic_array<Vector2f> m_UV1;
    dynamic_array<ColorRGBA8> m_Colors;
    dynamic_array<std::uint16_t> m_Remap;
    const dynamic_array<Vector3f>* m_CurrentPositions = &m_SimulationPositions;
    const dynamic_array<Vector3f>* m_CurrentNormals = &m_SimulationNormals;
    const dynamic_array<std::uint16_t>* m_CurrentIndices = &m_SimulationIndices;

    float m_BendingStiffness = 0.0f;
    float m_StretchingStiffness = 1.0f;
    float m_Damping = 0.0f;
    float m_Thickness = 0.2f;
    bool m_UseGravity = true;
    bool m_SelfCollision = false;
    Vector3f m_ExternalAcceleration{0.0f, 0.0f, 0.0f};
    Vector3f m_RandomAcceleration{0.0f, 0.0f, 0.0f};

private:
    void FreeArrays();

    PhysicsCloth* m_KitCloth = nullptr;
    PhysicsScene* m_KitScene = nullptr;
    PhysicsClothMesh* m_KitClothMesh = nullptr;
    BehaviourListNode m_FixedUpdateNode;
};
