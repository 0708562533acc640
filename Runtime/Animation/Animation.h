#pragma once

// The legacy animation component (class 111): a list of clips played as states by name, advanced
// once per frame (or per fixed step when it animates physics) and blended onto the transforms and
// fields of its own hierarchy. Main thread only.
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/CurveBinding.h"
#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"

#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

class AnimationClip;
class Renderer;

// The time the legacy animation runs on: the time manager's current time (its fixed time during a
// fixed step); 0 without a time manager.
double LegacyAnimationCurrentTime();

class Animation : public Behaviour
{
public:
    enum CullingType
    {
        kCullingAlwaysAnimate = 0,
        kCullingBasedOnRenderers = 1,
    };
    enum PlayMode
    {
        kStopSameLayer = 0,
        kPlayQueued = 1,
        kStopAll = 4,
    };
    enum DirtyFlags : std::uint32_t
    {
        kRebuildBoundCurves = 1,
        kResortStates = 2,
    };
    static constexpr int kActiveStateSlots = 32;

    struct QueuedEntry
    {
        std::int32_t playMode = 0;
        float fadeLength = 0.0f;
        AnimationState* clone = nullptr;
    };

    // A node of the two update lists that knows its component.
    struct UpdateNode : IntrusiveListNode
    {
        explicit UpdateNode(Animation* owner) : owner(owner) {}
        Animation* owner;
    };

    Animation(MemoryLabel label, ObjectCreationMode mode);
    ~Animation() override;

    void AwakeAfterLoad(int awakeMode) override;
    void Deactivate(int deactivateMode) override;
    int GetClassIDVirtual() const override { return ClassID::Animation; }
    void EnterActiveState() override { AddToUpdateList(); }
    void LeaveActiveState() override { RemoveFromUpdateList(); }

    static constexpr int kClassID = ClassID::Animation;
    static void InitializeClass();
    static void CleanupClass();
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Settings.
    int GetWrapMode() const { return m_WrapMode; }
    // Also every existing state's.
    void SetWrapMode(int mode);
    bool GetPlayAutomatically() const { return m_PlayAutomatically; }
    void SetPlayAutomatically(bool play) { m_PlayAutomatically = play; }
    bool GetAnimatePhysics() const { return m_AnimatePhysics; }
    void SetAnimatePhysics(bool animatePhysics);
    int GetCullingType() const { return m_CullingType; }
    void SetCullingType(int type);
    bool IsVisible() const { return m_Visible; }
    void SetVisible(bool visible);
    void RecomputeVisibility();
    AnimationClip* GetClip() const;
    void SetClip(AnimationClip* clip);
    // Stores the reference unresolved (0: none).
    void SetClipReference(std::int32_t instanceID) { m_Animation.SetInstanceID(instanceID); }
    const std::vector<PPtr<AnimationClip>>& GetClips() const { return m_Animations; }
    void SetClips(const std::vector<PPtr<AnimationClip>>& clips) { m_Animations = clips; }
    int GetClipCount() const { return static_cast<int>(m_Animations.size()); }

    // Update lists.
    void AddToUpdateList();
    void RemoveFromUpdateList();
    bool IsInUpdateList() const { return m_UpdateNode.IsInList(); }
    // Advances every state to the global time, starts queued entries and blends. A call made while
    // the component updates or samples (from a script that runs meanwhile) does nothing.
    void UpdateAnimation(double globalTime);
    // Writes the states' current values without advancing time (the script's Sample).
    void SampleNow();

    // States and playback.
    void BuildAnimationStates();
    int GetStateCount();
    // Without building them.
    bool HasStates() const { return !m_States.empty(); }
    AnimationState* GetStateAtIndex(int index);
    // The live state of that name (not one removed during the update that waits to be destroyed).
    AnimationState* GetState(const char* name);
    bool IsPlaying();
    bool IsPlaying(const char* name);
    bool Play(const char* name, int playMode);
    void CrossFade(const char* name, float fadeLength, int playMode);
    void CrossFadeState(AnimationState& target, float fadeLength, int playMode, bool clearQueue);
    void Blend(const char* name, float targetWeight, float fadeLength);
    AnimationState* CrossFadeQueued(const char* name, float fadeLength, int queueMode, int playMode);
    AnimationState* QueueCrossFade(AnimationState& state, float fadeLength, int queueMode, int playMode);
    bool PlayDefaultAnimation(int playMode);
    void Stop();
    void Stop(const char* name);
    void Rewind();
    void Rewind(const char* name);
    void SyncLayer(int layer);
    void AddSyncLayer(int layer) { m_SyncLayers.insert(layer); }
    // Removes the clip's entries and its states. During an update the states only stop and are
    // destroyed by the update's own walk, so no state that is being advanced goes away under it.
    void RemoveClip(AnimationClip& clip);
    void RemoveClip(const char* name);
    // Adds the clip (or a copy named newName, cut to the frame range, with a loop frame) under
    // newName, replacing an entry of that name. Frames INT_MIN and INT_MAX mean the whole clip.
    void AddClip(AnimationClip& clip, const char* newName, int firstFrame, int lastFrame, bool addLoopFrame);
    int GetQueueLength() const { return static_cast<int>(m_Queue.size()); }

    // Blending internals visible to tests.
    const dynamic_array<LegacyCurveBinding>& GetBoundCurves() const { return m_BoundCurves; }
    const std::vector<Transform*>& GetAffectedTransforms() const { return m_AffectedTransforms; }
    std::int32_t GetTransformChangeMask() const { return m_TransformChangeMask; }
    std::uint32_t GetDirtyFlags() const { return m_DirtyFlags; }
    const std::vector<Renderer*>& GetCullingRenderers() const { return m_CullingRenderers; }

    // Updates one of the two lists (physics true: the fixed-step list).
    static void UpdateList(bool physics, double globalTime);
    // The player loop's legacy animation step.
    static void PlayerLoopStep();

private:
    bool IsStateInList(const AnimationState* state) const;
    AnimationState* CloneState(AnimationState& state);
    void DestroyStateAt(std::size_t index);
    // Destroys the given states as destroying each in turn does, with one pass over the queue and
    // the states (nothing may call out meanwhile); `stopped` loses them too. Clearing or removing
    // many clones at once costs no walk per clone.
    void DestroyStates(const std::unordered_set<const AnimationState*>& doomed,
                       std::vector<AnimationState*>* stopped = nullptr);
    // Stops and marks the state while the update runs, destroys it otherwise.
    void RemoveStateAt(std::size_t index);
    void ProcessQueue(bool& sampleNeeded);
    void ClearCullingRenderers();
    void CollectCullingRenderers(Transform& transform);
    static void OnRendererEvent(void* userData, Object* sender, int eventKind);

    // What a blend pass holds, to see after a call-out whether it still holds.
    struct BlendPassMark
    {
        std::int32_t selfID;
        const LegacyCurveBinding* bindings;
        std::size_t bindingCount;
        std::uint32_t clipChanges;
    };
    enum class BlendPassCheck
    {
        kWrite,
        kTargetGone,
        kCurvesChanged,
        kComponentGone,
    };
    BlendPassMark MarkBlendPass() const;
    BlendPassCheck CheckBlendPass(const BlendPassMark& mark, const LegacyCurveBinding& binding) const;

    void Sample();
    bool ValidateBoundCurves();
    void RebuildBoundCurves();
    void SortStates();
    bool RefreshActiveStates();
    void BlendMasked();
    void BlendUnmasked();
    void BlendAdditive();
    void NotifyTransforms();
    void FreeBoundCurves();

    std::int32_t m_WrapMode = 0;
    bool m_PlayAutomatically = true;
    bool m_AnimatePhysics = false;
    bool m_Visible = false;
    bool m_InUpdate = false;
    bool m_InSample = false;
    std::int32_t m_CullingType = 0;
    std::vector<Transform*> m_AffectedTransforms;
    std::int32_t m_TransformChangeMask = 0;
    std::vector<Renderer*> m_CullingRenderers;
    dynamic_array<LegacyCurveBinding> m_BoundCurves;
    std::vector<AnimationState*> m_States;
    AnimationState* m_ActiveStates[kActiveStateSlots] = {};
    std::int32_t m_ActiveStateCount = 0;
    std::uint32_t m_DirtyFlags = 0;
    UpdateNode m_UpdateNode;
    std::set<std::int32_t> m_SyncLayers;
    PPtr<AnimationClip> m_Animation;
    std::vector<PPtr<AnimationClip>> m_Animations;
    std::vector<QueuedEntry> m_Queue;
};

Object* ProduceAnimation(MemoryLabel label, ObjectCreationMode mode);
