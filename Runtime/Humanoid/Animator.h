#pragma once

// The component that plays an animator controller on its game object (class 95). With a usable
// controller it binds itself: a private runtime state (state machine memory, the per-frame input,
// workspaces and output, and the bindings of the controller's curves to this hierarchy) made in an
// arena of its own and dropped as a whole. The animator manager updates enabled animators with a
// controller once per frame or per fixed step. Main thread only, outside the update's jobs.
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/References/BackRefList.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Humanoid/AnimatorBindings.h"
#include "Runtime/Humanoid/AnimatorRecorder.h"
#include "Runtime/Humanoid/EvaluationWorkspace.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"

#include <cstdint>
#include <vector>

class Avatar;
class Renderer;
class RuntimeAnimatorController;
class Transform;
class Motion;
class AnimationClip;

// The result of a parameter access.
enum AnimatorParameterStatus
{
    kParameterDone = 0,
    kParameterTypeMismatch = 1,
    kParameterNotFound = 2,
    kParameterNotBound = 3,
    kParameterControlledByCurve = 4,
    kParameterRecorderPlaying = 5,
};

struct AnimatorStateRecord
{
    std::int32_t nameHash = 0;
    std::int32_t pathHash = 0;
    float normalizedTime = 0.0f;
    float length = 0.0f;
    std::int32_t tagHash = 0;
    std::int32_t loop = 0;
};
static_assert(sizeof(AnimatorStateRecord) == 24, "script record");

struct AnimatorTransitionRecord
{
    std::int32_t nameHash = 0;
    std::int32_t userNameHash = 0;
    float normalizedTime = 0.0f;
};
static_assert(sizeof(AnimatorTransitionRecord) == 12, "script record");

struct AnimatorClipRecord
{
    std::int32_t clipInstanceID = 0;
    float weight = 0.0f;
};

class Animator : public Behaviour
{
public:
    enum CullingMode
    {
        kCullingAlwaysAnimate = 0,
        kCullingBasedOnRenderers = 1,
    };
    enum UpdateMode
    {
        kUpdateNormal = 0,
        kUpdateAnimatePhysics = 1,
        kUpdateUnscaledTime = 2,
    };
    enum RecorderMode
    {
        kRecorderOff = 0,
        kRecorderPlayback = 1,
        kRecorderRecording = 2,
    };

    Animator(MemoryLabel label, ObjectCreationMode mode);
    ~Animator() override;

    int GetClassIDVirtual() const override { return ClassID::Animator; }
    static constexpr int kClassID = ClassID::Animator;
    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void Deactivate(int deactivateMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;
    virtual void TransformChanged(int mask);
    MORVO_DECLARE_OBJECT_SERIALIZE();
    static void InitializeClass();
    static void CleanupClass();

    // ---- settings ----
    Avatar* GetAvatar() const;
    PPtr<Avatar> GetAvatarReference() const { return m_Avatar; }
    void SetAvatar(PPtr<Avatar> avatar);
    RuntimeAnimatorController* GetRuntimeAnimatorController() const;
    PPtr<RuntimeAnimatorController> GetControllerReference() const { return m_Controller; }
    void SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController> controller);
    int GetCullingMode() const { return m_CullingMode; }
    void SetCullingMode(int mode);
    int GetUpdateMode() const { return m_UpdateMode; }
    void SetUpdateMode(int mode);
    bool GetApplyRootMotion() const { return m_ApplyRootMotion; }
    void SetApplyRootMotion(bool apply) { m_ApplyRootMotion = apply; }
    bool GetHasTransformHierarchy() const { return m_HasTransformHierarchy; }
    void SetHasTransformHierarchy(bool hasHierarchy);
    bool GetAllowConstantClipSamplingOptimization() const { return m_AllowConstantClipSamplingOptimization; }
    void SetAllowConstantClipSamplingOptimization(bool allow) { m_AllowConstantClipSamplingOptimization = allow; }
    float GetSpeed() const { return m_Speed; }
    void SetSpeed(float speed) { m_Speed = speed; }
    bool GetLogWarnings() const { return m_LogWarnings; }
    void SetLogWarnings(bool value) { m_LogWarnings = value; }
    bool GetFireEvents() const { return m_FireEvents; }
    void SetFireEvents(bool value) { m_FireEvents = value; }
    bool IsInManagerList() const { return m_NormalListIndex != -1 || m_PhysicsListIndex != -1; }
    int GetNormalListIndex() const { return m_NormalListIndex; }
    int GetPhysicsListIndex() const { return m_PhysicsListIndex; }
    bool IsOptimizable() const;
    bool IsHuman() const;
    bool HasRootMotion() const;
    float GetHumanScale() const;
    float GetLeftFeetBottomHeight() const;
    float GetRightFeetBottomHeight() const;

    // ---- binding ----
    bool IsBound() const;
    void Bind();
    bool EnsureBound();
    void Unbind();
    void Rebind();
    const AvatarConstant* GetBoundAvatarConstant();
    const SkeletonPose* GetSkeletonPoseOutput() const;
    Transform* GetAvatarRoot();
    // The records of the bound state; null while unbound.
    AvatarMemory* GetAvatarMemory() const { return m_AvatarMemory; }
    ControllerMemory* GetControllerMemory() const;
    AvatarInput* GetAvatarInput() const { return m_AvatarInput; }
    AvatarOutput* GetAvatarOutput() const { return m_AvatarOutput; }
    AvatarWorkspace* GetAvatarWorkspace() const { return m_AvatarWorkspace; }
    const AvatarConstant* GetAvatarConstantInUse() const { return m_AvatarConstant; }
    const ControllerConstant* GetControllerConstantInUse() const { return m_ControllerConstant; }
    const AnimationSetBindings* GetAnimationSetBindingsInUse() const { return m_AnimationSetBindings; }
    AnimatorBindingConstant* GetBindingConstant() const { return m_BindingConstant; }
    AvatarTransformBindings* GetTransformBindings() const { return m_TransformBindings; }
    ClipSetMemory* GetClipSetMemory() const { return m_ClipSetMemory; }

    // ---- culling ----
    bool IsVisible() const { return m_Visible; }
    void SetVisible(bool visible);
    void RecomputeCulling();
    const std::vector<Renderer*>& GetWatchedRenderers() const { return m_Renderers; }

    // ---- parameters (hashes of names) ----
    int SetFloat(std::int32_t id, float value);
    int SetInteger(std::int32_t id, std::int32_t value);
    int SetBool(std::int32_t id, bool value);
    int SetTrigger(std::int32_t id) { return SetBool(id, true); }
    int ResetTrigger(std::int32_t id) { return SetBool(id, false); }
    int GetFloat(std::int32_t id, float& value) const;
    int GetInteger(std::int32_t id, std::int32_t& value) const;
    int GetBool(std::int32_t id, bool& value) const;
    int SetFloatDamped(std::int32_t id, float value, float dampTime, float deltaTime);
    int GetParameterCurveStatus(std::int32_t id) const;
    // The message of a failed access, composed and dropped (text: the name or "Hash %d").
    static EngineString ReportParameterStatus(int status, const char* text);

    // ---- layers and states ----
    int GetLayerCount() const;
    EngineString GetLayerName(int layer) const;
    float GetLayerWeight(int layer) const;
    void SetLayerWeight(int layer, float weight);
    bool GetAnimatorStateInfo(int layer, bool next, AnimatorStateRecord& info) const;
    bool GetAnimatorTransitionInfo(int layer, AnimatorTransitionRecord& info) const;
    bool IsInTransition(int layer) const;
    std::vector<AnimatorClipRecord> GetAnimationClips(int layer, bool next) const;
    void GotoState(int layer, std::int32_t stateHash, float normalizedTime, float transitionDuration,
                   float transitionTime);
    EngineString GetStats();

    // ---- root, body, goals, matching ----
    Vector3f GetDeltaPosition() const { return m_DeltaPosition; }
    Quaternionf GetDeltaRotation() const { return m_DeltaRotation; }
    Vector3f GetPivotPosition() const { return m_PivotPosition; }
    float GetPivotWeight() const;
    Vector3f GetTargetPosition() const { return m_TargetPosition; }
    Quaternionf GetTargetRotation() const;
    float GetGravityWeight() const;
    Vector3f GetRootPosition() const;
    void SetRootPosition(const Vector3f& position);
    Quaternionf GetRootRotation() const;
    void SetRootRotation(const Quaternionf& rotation);
    Vector3f GetBodyPosition() const;
    void SetBodyPosition(const Vector3f& position);
    Quaternionf GetBodyRotation() const;
    void SetBodyRotation(const Quaternionf& rotation);
    Vector3f GetGoalPosition(int goal) const;
    void SetGoalPosition(int goal, const Vector3f& position);
    Quaternionf GetGoalRotation(int goal) const;
    void SetGoalRotation(int goal, const Quaternionf& rotation);
    float GetGoalWeightPosition(int goal) const;
    void SetGoalWeightPosition(int goal, float weight);
    float GetGoalWeightRotation(int goal) const;
    void SetGoalWeightRotation(int goal, float weight);
    void SetLookAtPosition(const Vector3f& position);
    void SetLookAtClampWeight(float weight);
    void SetLookAtBodyWeight(float weight);
    void SetLookAtHeadWeight(float weight);
    void SetLookAtEyesWeight(float weight);
    float GetFeetPivotActive() const;
    void SetFeetPivotActive(float value);
    bool GetStabilizeFeet() const;
    void SetStabilizeFeet(bool value);
    bool GetLayersAffectMassCenter() const;
    void SetLayersAffectMassCenter(bool value);
    Transform* GetBoneTransform(int humanBone);
    bool IsBoneTransform(Transform* transform) const;
    void SetTarget(int targetIndex, float normalizedTime);
    // weightMask: position weights x, y, z and the rotation weight.
    void MatchTarget(const Vector3f& position, const Quaternionf& rotation, int targetIndex, const float weightMask[4],
                     float startNormalizedTime, float targetNormalizedTime);
    void InterruptMatchTarget(bool completeMatch);
    bool IsMatchingTarget() const { return m_MatchStartTime >= 0.0f; }

    // ---- recorder ----
    int GetRecorderMode() const { return m_RecorderMode; }
    void SetRecorderMode(int mode) { m_RecorderMode = mode; }
    float GetPlaybackTime() const { return m_PlaybackTime; }
    // While playing back: the memory becomes the recorded frame for the time.
    void SetPlaybackTime(float time);
    void StartRecording(int frameCount);
    float GetRecorderStartTime() const;
    float GetRecorderStopTime() const;

    // ---- sampling ----
    // Poses the hierarchy as the clip's muscle clip would at the time. False when the clip has none:
    // a humanoid is then left in its default human pose for the curve-by-curve sampling.
    bool SampleMotion(AnimationClip& clip, float time);

    // ---- frame update ----
    // Both halves on this animator alone (the script's Update).
    void Update(float deltaTime);

    // Update-list slots kept by the manager.
    void SetListIndices(int normal, int physics)
    {
        m_NormalListIndex = normal;
        m_PhysicsListIndex = physics;
    }

private:
    void PoseDefaultHumanPose(Transform& root);
    friend struct AnimatorFrame;

    void SetupAvatarState(const AvatarConstant* avatarConstant);
    void SetupControllerState(const ControllerConstant& controller, const AnimationSetBindings& bindings);
    void ApplyMembershipRule();
    void ClearRenderers();
    void CollectRenderers(Transform& transform);
    static void OnRendererEvent(void* userData, Object* sender, int eventKind);
    bool IsLayerValid(int layer) const;
    StateMachineMemory* LayerStateMachineMemory(int layer, const StateMachineConstant** constant) const;
    const ValueConstant* FindParameter(std::int32_t id, std::int32_t* position) const;
    bool IsSetterBlocked() const;
    // Runs inside the update's evaluation job: the human scale comes from the main thread.
    int MatchStep(float humanScale);
    bool HumanoidMemory() const;

    // Stored.
    PPtr<Avatar> m_Avatar;
    PPtr<RuntimeAnimatorController> m_Controller;
    std::int32_t m_CullingMode = kCullingAlwaysAnimate;
    std::int32_t m_UpdateMode = kUpdateNormal;
    bool m_ApplyRootMotion = true;
    bool m_HasTransformHierarchy = true;
    bool m_AllowConstantClipSamplingOptimization = true;

    int m_NormalListIndex = -1;
    int m_PhysicsListIndex = -1;
    bool m_Visible = false;

    // The bound state, all made from m_BoundArena.
    BlobBlockAllocator m_BoundArena;
    const AvatarConstant* m_AvatarConstant = nullptr;
    AvatarInput* m_AvatarInput = nullptr;
    AvatarOutput* m_AvatarOutput = nullptr;
    AvatarMemory* m_AvatarMemory = nullptr;
    AvatarWorkspace* m_AvatarWorkspace = nullptr;
    const ControllerConstant* m_ControllerConstant = nullptr;
    ClipSetMemory* m_ClipSetMemory = nullptr;
    AnimatorBindingConstant* m_BindingConstant = nullptr;
    AvatarTransformBindings* m_TransformBindings = nullptr;
    const AnimationSetBindings* m_AnimationSetBindings = nullptr;
    std::size_t m_MemorySize = 0;
    bool m_AvatarConstantOwned = false;
    // A new number at every bind: what the update knows of the bound targets stays valid until it changes.
    std::uint32_t m_BindSerial = 0;
    // The bind serial of the last first half: the second half writes only what was evaluated under
    // the binding the animator still has.
    std::uint32_t m_EvaluatedBindSerial = 0;

    // Root motion of the last first half.
    Vector3f m_DeltaPosition{0.0f, 0.0f, 0.0f};
    Quaternionf m_DeltaRotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vector3f m_PivotPosition{0.0f, 0.0f, 0.0f};
    Vector3f m_TargetPosition{0.0f, 0.0f, 0.0f};
    Quaternionf m_TargetRotation{0.0f, 0.0f, 0.0f, 1.0f};

    // Target matching.
    float m_MatchStartTime = -1.0f;
    std::int32_t m_MatchStateID = -1;
    Vector3f m_MatchPosition{0.0f, 0.0f, 0.0f};
    Quaternionf m_MatchRotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vector3f m_MatchPositionWeight{1.0f, 1.0f, 1.0f};
    float m_MatchRotationWeight = 0.0f;
    bool m_CompleteMatch = false;

    float m_Speed = 1.0f;
    bool m_LogWarnings = true;
    bool m_FireEvents = true;

    std::vector<Renderer*> m_Renderers;
    BackRefLink m_AvatarLink;
    BackRefLink m_ControllerLink;

    AnimatorRecorder m_Recorder;
    std::int32_t m_RecorderMode = kRecorderOff;
    float m_PlaybackRemainder = 0.0f;
    float m_PlaybackTime = -1.0f;
};

// The hash scripts name parameters by: the CRC-32 of the text, 0 for none.
std::int32_t AnimatorStringToHash(const char* name);

// The batch update of the frame driver (both halves chosen by the flags).
void UpdateAnimators(Animator* const* animators, int count, float deltaTime, bool runFirstHalf, bool runSecondHalf,
                     float unscaledDeltaTime);

// The two update lists (normal and unscaled-time animators, and animate-physics ones).
const std::vector<Animator*>& GetAnimatorNormalList();
const std::vector<Animator*>& GetAnimatorPhysicsList();

// Supplies class 95 (part of Humanoid's classes).
void SupplyAnimatorClass();
