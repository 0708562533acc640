#pragma once

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Physics/Cloth.h"

#include <vector>

class SkinnedMeshRenderer;
class Transform;

// How far a skinned cloth particle may leave its skinned position, and the sphere behind the skin
// it stays out of.
struct ClothConstrainCoefficients
{
    float maxDistance = 0.05f;
    float maxDistanceBias = 0.0f;
    float collisionSphereRadius = 0.5f;
    float collisionSphereDistance = 0.0f;

    static const char* GetTypeString() { return "ClothConstrainCoefficients"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Cloth carried by the SkinnedMeshRenderer of its game object (class 163): the renderer hands each
// skinning result over, the kit moves the particles around the skinned positions in a cloth scene,
// and the write-back puts them into the renderer's output. The root's motion enters as extra
// acceleration; switching the cloth on and off fades the constraints.
class SkinnedCloth : public Cloth
{
public:
    SkinnedCloth(MemoryLabel label, ObjectCreationMode mode);
    ~SkinnedCloth() override;

    void Reset() override;
    void CheckConsistency() override;
    int GetClassIDVirtual() const override { return ClassID::SkinnedCloth; }
    void EnterActiveState() override;
    void LeaveActiveState() override;
    void SetEnabled(bool enabled) override;
    // StepFrame with the frame's delta time.
    void LateUpdate() override;
    // The root's drag and inertia as acceleration, and the fade of the constraints, for a frame of
    // dt seconds.
    void StepFrame(float dt);

    void CreateCloth() override;
    void ReleaseCloth() override;

    const std::vector<ClothConstrainCoefficients>& GetCoefficients() const { return m_Coefficients; }
    // Copies the values over the coefficients (the script checks the length first).
    void SetCoefficients(const ClothConstrainCoefficients* values, std::size_t count);
    // The script setter: a length other than the coefficients' is refused with an error.
    bool SetCoefficientsChecked(const ClothConstrainCoefficients* values, std::size_t count);
    float GetWorldVelocityScale() const { return m_WorldVelocityScale; }
    void SetWorldVelocityScale(float value) { m_WorldVelocityScale = value; }
    float GetWorldAccelerationScale() const { return m_WorldAccelerationScale; }
    void SetWorldAccelerationScale(float value) { m_WorldAccelerationScale = value; }
    void SetEnabledFading(bool enabled, float interpolationTime);
    float GetCurrentFade() const { return m_CurrentFade; }
    float GetTargetFade() const { return m_TargetFade; }

    // The renderer's skinning result (stride in bytes; normals and tangents may be null).
    std::uint8_t* SetSkinnedVertices(std::uint8_t* positions, std::uint8_t* normals, std::uint8_t* tangents, int stride);
    // After the cloth scene stepped: the particles into the renderer's output, in the root's frame;
    // once per skinning result handed over.
    void WriteBack();
    // Sends the coefficients (maximum distances scaled by the fade) to the kit.
    void UpdateCoefficients();

    // The frame's cloth step, after LateUpdate: the cloth skinning pass, a step of every cloth scene
    // that holds cloth, the write-backs and the upload of the renderers' output. A scene left
    // without cloth is released. Runs on the main thread, one scene after another. The step is
    // deltaTime long; gravity (the scenes' gravity) and every cloth's external acceleration are
    // scaled by ratio, the fixed step over the frame's smoothed delta.
    static void StepClothScenes(float deltaTime, float ratio = 1.0f, const Vector3f& gravity = Vector3f(0, -9.81f, 0));
    // The player loop's cloth cell: smooths the frame's delta time (the first frame takes it as
    // it is, later ones move by 1%) and steps the cloth scenes by it.
    static void ClothFrameStep();
    // Forgets the smoothed delta (a new start).
    static void ResetClothFrameStep();

    // The renderer hands skinning results over through this.
    static void InitializeClass();
    static void CleanupClass();

    static constexpr int kClassID = ClassID::SkinnedCloth;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    SkinnedMeshRenderer* GetRenderer() const;
    // Links the renderer to this cloth (or unlinks it) and remembers which renderer that was, so
    // the link can be cleared without reaching through the game object (gone while destroying).
    void LinkRenderer(SkinnedMeshRenderer* renderer);
    void UnlinkRenderer();
    Transform* GetRoot() const;
    Vector3f RootPosition() const;

    float m_WorldVelocityScale = 0.5f;
    float m_WorldAccelerationScale = 1.0f;
    std::vector<ClothConstrainCoefficients> m_Coefficients;
    Vector3f m_LastRootPosition{0.0f, 0.0f, 0.0f};
    Vector3f m_LastRootVelocity{0.0f, 0.0f, 0.0f};
    float m_CurrentFade = 0.0f;
    float m_TargetFade = 1.0f;
    float m_FadeTime = 0.1f;
    bool m_InitialPositions = true;
    std::uint8_t* m_OutPositions = nullptr;
    std::uint8_t* m_OutNormals = nullptr;
    std::uint8_t* m_OutTangents = nullptr;
    int m_OutStride = 0;
    Quaternionf m_WorldToRoot = Quaternionf::Identity();
    BehaviourListNode m_LateUpdateNode;
    std::int32_t m_LinkedRendererID = 0;
};

Object* ProduceSkinnedCloth(MemoryLabel label, ObjectCreationMode mode);
