/*
 * Plays legacy clips on a game object: each clip gets an AnimationState, and the weighted curves
 * of the states are blended and written into bound transforms, fields and materials.
 * PlayerLoopStep walks one of two update lists and calls UpdateAnimation, which advances the
 * states, starts queued clips and calls Sample. Sample rebuilds stale bindings, blends, then
 * notifies the transforms. Binding records and the states' curve arrays share one index, so they
 * are rebuilt together. Scripts may run in the middle of this, so m_InUpdate and m_InSample stop
 * re-entry and the component's instance ID is looked up again after call-outs.
 */
#include "Runtime/Animation/Animation.h"

#include "Runtime/Animation/AnimatedValueHooks.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorValueBindings.h"
#include "Runtime/Animation/TransformWalk.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_set>

namespace
{
// Linked components wait here for their update. `physics` is walked inside the fixed step and
// `frame` outside it, and a component's node sits in one of them at most.
struct UpdateLists
{
    IntrusiveList frame;
    IntrusiveList physics;
};
// Null before InitializeClass and after CleanupClass, so code that links or walks components tests
// it first.
UpdateLists* g_UpdateLists = nullptr;

// A state at or below this weight takes no part in blending, and a weight total at or below it is
// never used as a divisor.
constexpr float kWeightEpsilon = 0.0001f;
// Above this a layer's weight sum overflows or its reciprocal leaves the normal float range.
constexpr float kLargestPlainWeightSum = 1.0f / std::numeric_limits<float>::min();

// What a group's weights are divided by before they are summed: 1 for ordinary weights, the
// largest for huge ones, so that finite weights always give a finite sum and mean.
float WeightDivisor(float sum, float largest)
{
    // The limit is about 8.5e37. Two weights of 3e38 would sum to infinity, so the divisor becomes
    // 3e38 and they are summed again as 1 + 1 = 2.
    return sum <= kLargestPlainWeightSum ? 1.0f : largest;
}

// A fade length from a script that is not a positive number (NaN, infinite, negative) is no fade:
// as it stands it would keep a once state from ever fading out at its end (or stop it at once),
// and keep a queued clip waiting for ever (or start it late).
float FadeLengthOrNone(float fadeLength)
{
    return std::isfinite(fadeLength) && fadeLength > 0.0f ? fadeLength : 0.0f;
}

AnimationClip* ResolveClip(const PPtr<AnimationClip>& reference)
{
    // References come from stored data: anything that is not a clip counts as none.
    Object* object = InstanceIDToObject(reference.GetInstanceID());
    return object != nullptr && object->IsDerivedFromClass(ClassID::AnimationClip) ? static_cast<AnimationClip*>(object)
                                                                                    : nullptr;
}

bool SameName(const EngineString& a, const char* b)
{
    // The lengths must agree before the bytes are compared, so memcmp stays inside both strings
    // and "Run" does not match "Run2".
    const std::size_t length = std::strlen(b);
    return a.size() == length && std::memcmp(a.c_str(), b, length) == 0;
}

void WarnNotLegacy(AnimationClip& clip, const char* componentName)
{
    char message[512];
    std::snprintf(message, sizeof(message),
                  "The AnimationClip '%s' used by the Animation component '%s' must be marked as Legacy.",
                  clip.GetName(), componentName);
    ReportLogEntry(message, 0, __FILE__, __LINE__, kLogModeWarning, clip.GetInstanceID());
}

// Normalised weights of participating states, layer groups in list order (highest layer first).
void ComputeWeights(AnimationState* const* states, int count, const float* raw, float* weights)
{
    // The share of influence still open to lower layers. With weight 0.25 on layer 1 and weight 1
    // on layer 0, the upper state takes 0.25 and leaves 0.75, which the lower one takes in full.
    // An upper layer whose weights sum to 1 or more leaves nothing.
    float remaining = 1.0f;
    int i = 0;
    float total = 0.0f;
    while (i < count)
    {
        if (raw[i] <= 0.0f)
        {
            weights[i] = 0.0f;
            ++i;
            continue;
        }
        const int layer = states[i]->GetLayer();
        float sum = 0.0f;
        float largest = 0.0f;
        int end = i;
        // The group runs until a participant of another layer.
        for (int j = i; j < count; ++j)
        {
            // A state that takes no part is stepped over without looking at its layer, so it
            // cannot cut a group in two.
            if (raw[j] <= 0.0f)
                continue;
            if (states[j]->GetLayer() != layer)
                break;
            sum += raw[j];
            largest = std::max(largest, raw[j]);
            end = j + 1;
        }
        const float divisor = WeightDivisor(sum, largest);
        // Huge weights are summed a second time after the division, when no part is larger than 1
        // and the sum stays finite.
        if (divisor != 1.0f)
        {
            sum = 0.0f;
            for (int j = i; j < end; ++j)
                sum += raw[j] > 0.0f ? raw[j] / divisor : 0.0f;
        }
        // A group summing to less than 1 keeps its weights as they are, and a larger one is scaled
        // down to fit. Weights 1 and 3 with the whole share open give a factor of 0.25, so they
        // become 0.25 and 0.75.
        const float factor = remaining / std::max(sum, 1.0f);
        remaining = std::max(0.0f, remaining - sum * remaining);
        for (int j = i; j < end; ++j)
        {
            weights[j] = raw[j] > 0.0f ? raw[j] / divisor * factor : 0.0f;
            total += weights[j];
        }
        i = end;
    }
    // The blend replaces the target's value instead of mixing with it, so the weights must end up
    // totalling 1. A lone state of weight 0.5 therefore drives its target fully: 0.5 / 0.5 = 1.
    if (total > kWeightEpsilon)
    {
        for (int j = 0; j < count; ++j)
            weights[j] /= total;
    }
    else
    {
        for (int j = 0; j < count; ++j)
            weights[j] = 0.0f;
    }
}

// Accumulates one record's value over contributing states.
struct Accumulator
{
    // Starts at all zeros, not at identity, because weighted samples are added onto it. The sum
    // has no unit length until WriteRecord normalises it.
    Quaternionf rotation{0.0f, 0.0f, 0.0f, 0.0f};
    Vector3f vector{0.0f, 0.0f, 0.0f};
    float value = 0.0f;
    // Tells a sum that is really zero from one that received nothing, which must not be written.
    bool contributed = false;

    void Add(const LegacyCurveBinding& binding, const void* curve, float time, float weight)
    {
        contributed = true;
        switch (binding.Kind())
        {
            case kTransformRotation:
            {
                const Quaternionf sample = static_cast<const AnimationCurveQuat*>(curve)->EvaluateClamp(time);
                // q and -q are the same rotation, so a sample pointing away from the sum is added
                // negated; otherwise two equal poses could cancel out. The first sample has a dot
                // product of 0 with the empty sum and keeps its sign.
                const float w = Quaternionf::Dot(sample, rotation) < 0.0f ? -weight : weight;
                rotation.x += w * sample.x;
                rotation.y += w * sample.y;
                rotation.z += w * sample.z;
                rotation.w += w * sample.w;
                break;
            }
            case kTransformPosition:
            case kTransformScale:
                vector = vector + static_cast<const AnimationCurveVec3*>(curve)->EvaluateClamp(time) * weight;
                break;
            default:
                value += static_cast<const AnimationCurve*>(curve)->EvaluateClamp(time) * weight;
                break;
        }
    }
};

Quaternionf NormalizedOrIdentity(const Quaternionf& q)
{
    const float length = Quaternionf::Magnitude(q);
    // The negated comparison also catches a NaN length. Samples that cancelled each other out give
    // identity here, not a division by almost zero.
    if (!(length >= 0.00001f))
        return Quaternionf::Identity();
    return Quaternionf(q.x / length, q.y / length, q.z / length, q.w / length);
}

// Which clip curve kind a record's kind may take: 0 rotation, 1 vector, 2 float.
int CurveFamilyOfKind(std::uint32_t kind)
{
    if (kind == kTransformRotation)
        return 0;
    if (kind == kTransformPosition || kind == kTransformScale)
        return 1;
    // Unbound records land here as well, so the caller tests for those before it trusts the
    // family.
    return 2;
}

// Calls AwakeAfterLoad(0) on field targets once the writes to them are done. An awakening may run
// a script (a behaviour's first Awake), which may destroy or change anything: `calledOut` tells the
// blend to check what it holds before the next write.
struct FieldAwakener
{
    // The field target whose writes are not finished yet. Records for targets A, A, B wake A once,
    // just before B's first write, and B in Finish.
    Object* last = nullptr;
    std::int32_t lastID = 0;
    bool calledOut = false;
    // Called before a record is written; the record is not read after the awakening, which may
    // free it.
    void Before(const LegacyCurveBinding& binding)
    {
        const std::uint32_t kind = binding.Kind();
        // A record of another kind leaves the pending target waiting, so field records of one
        // target still share an awakening when a transform record lies between them.
        if (kind != kFloatField && kind != kBoolField)
            return;
        Object* target = binding.targetObject;
        const std::int32_t targetID = binding.targetInstanceID;
        if (last != nullptr && last != target)
            Awake();
        last = target;
        // The ID is copied out now because the record it came from may be freed by the time Awake
        // needs it.
        lastID = targetID;
    }
    void Finish()
    {
        if (last != nullptr)
            Awake();
        last = nullptr;
    }
    // Until the first call-out the pointer is used directly. After that it is used only if the ID
    // still leads to the same object, since the address alone cannot show that the object lives.
    void Awake()
    {
        // An earlier awakening may have destroyed it.
        if (!calledOut || FindObjectByInstanceID(lastID) == last)
            last->AwakeAfterLoad(0);
        calledOut = true;
    }
};
} // namespace

double LegacyAnimationCurrentTime()
{
    TimeManager* time = TimeManager::Get();
    // Without a time manager the clock stands at 0, so states can still be built and cloned.
    if (time == nullptr)
        return 0.0;
    // Inside the fixed step the fixed clock is read, so components on the physics list advance by
    // fixed steps and the others by frame time.
    return time->IsInsideFixedStep() ? time->GetFixedTimeHolder().currentTime : static_cast<double>(time->GetCurTime());
}

// The renderer's own material at the record's index gets the property.
static bool WriteMaterialProperty(const LegacyCurveBinding& binding, float value)
{
    const MaterialAnimationHooks* hooks = GetMaterialAnimationHooks();
    auto* renderer = static_cast<Renderer*>(binding.targetObject);
    // The index is tested at each write, so a renderer that has fewer materials now than when the
    // record was bound is skipped.
    if (hooks == nullptr || binding.materialIndex < 0 || binding.materialIndex >= renderer->GetMaterialCount())
        return false;
    const PPtr<Material> material = renderer->GetInstantiatedMaterial(binding.materialIndex);
    if (material.GetInstanceID() == 0)
        return false;
    // Bits 4 to 27 of the kind word hold the property ID and bits 28 to 31 the component:
    // 0x20001230 gives property 0x123 and component 2.
    const int propertyID = static_cast<int>((binding.kind >> 4) & 0xFFFFFFu);
    const int component = static_cast<int>(binding.kind >> 28);
    switch (binding.Kind())
    {
        case kMaterialFloat:
            hooks->setFloat(material, propertyID, value);
            return true;
        case kMaterialColorComponent:
            hooks->setColorComponent(material, propertyID, component, value);
            return true;
        default:
            hooks->setTextureScaleOffsetComponent(material, propertyID, component, value);
            return true;
    }
}

// Writes one blended float; true when something was written. Game-object activity is written by
// the caller after the pass (it may deactivate this very component).
bool WriteLegacyFloat(const LegacyCurveBinding& binding, float value)
{
    switch (binding.Kind())
    {
        case kFloatField:
        case kBoolField:
        {
            // A script's field is found in its instance as it is now; the instance may be gone.
            void* field = binding.FieldAddress();
            if (field == nullptr)
                return false;
            // A bool is stored as 1 once the blended value lies more than 0.001 from zero. An even
            // blend of 0 and 1 gives 0.5 and so counts as true.
            if (binding.Kind() == kFloatField)
                *static_cast<float*>(field) = value;
            else
                *static_cast<std::uint8_t*>(field) = (value > 0.001f || value < -0.001f) ? 1 : 0;
            return true;
        }
        case kBlendShapeWeight:
        {
            CustomBindingHandler* handler =
                GetAnimationBindingRegistry().Find(ClassID::SkinnedMeshRenderer, kSkinnedMeshBlendShape);
            if (handler == nullptr)
                return false;
            AnimationBoundCurve bound;
            bound.targetObject = binding.targetObject;
            // All 28 bits above the kind form the attribute here; material records split the same
            // bits into property and component.
            bound.attribute = binding.kind >> 4;
            handler->SetFloatValue(bound, value);
            return true;
        }
        case kMaterialFloat:
        case kMaterialColorComponent:
        case kMaterialScaleOffsetComponent:
            return WriteMaterialProperty(binding, value);
        // Transform channels and game-object activity write nothing here, because WriteRecord
        // handles them before it falls back to this function.
        default:
            return false;
    }
}

Animation::Animation(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_BoundCurves(kMemAnimation), m_UpdateNode(this)
{
}

Animation::~Animation()
{
    // Each listed renderer holds this component's address as event data, so the events are removed
    // before the component goes away.
    ClearCullingRenderers();
    for (AnimationState* state : m_States)
        MORVO_DELETE(state, kMemAnimation);
    m_States.clear();
    // Queue entries only borrow clones that m_States owns, so there is nothing left to delete
    // here.
    m_Queue.clear();
    m_UpdateNode.Unlink();
}

AnimationClip* Animation::GetClip() const
{
    return ResolveClip(m_Animation);
}

void Animation::SetClip(AnimationClip* clip)
{
    // Only the default clip changes. States that are playing go on, and PlayDefaultAnimation looks
    // for the new clip among the existing states.
    m_Animation = clip;
}

void Animation::SetWrapMode(int mode)
{
    m_WrapMode = mode;
    // Existing states take the mode even if their clip brought one of its own. States built later
    // prefer the clip's mode when it is not 0.
    for (AnimationState* state : m_States)
        state->SetWrapMode(mode);
}

void Animation::SetAnimatePhysics(bool animatePhysics)
{
    m_AnimatePhysics = animatePhysics;
    // Only a linked component has to move between the lists. An unlinked one gets its list from
    // AddToUpdateList when it is linked.
    if (m_UpdateNode.IsInList() && g_UpdateLists != nullptr)
    {
        m_UpdateNode.Unlink();
        (animatePhysics ? g_UpdateLists->physics : g_UpdateLists->frame).PushFront(m_UpdateNode);
    }
}

void Animation::SetCullingType(int type)
{
    // 2 and 3 count as culling by renderers, as they do when Transfer reads them.
    if (type == 2 || type == 3)
        type = kCullingBasedOnRenderers;
    // The old mode is undone before the new one is stored: its renderer events are dropped, or its
    // standing link in the update list is taken away.
    if (m_CullingType == kCullingBasedOnRenderers)
        ClearCullingRenderers();
    else if (m_CullingType == kCullingAlwaysAnimate)
        RemoveFromUpdateList();
    m_CullingType = type;
    if (type == kCullingBasedOnRenderers)
    {
        Morvo::GameObject* gameObject = GetGameObject();
        Component* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
        // Without states there is nothing to cull yet; BuildAnimationStates collects the renderers
        // once it has made some.
        if (!m_States.empty() && transform != nullptr)
        {
            CollectCullingRenderers(*static_cast<Transform*>(transform));
            RecomputeVisibility();
        }
    }
    else if (type == kCullingAlwaysAnimate && !m_UpdateNode.IsInList())
    {
        AddToUpdateList();
    }
}

void Animation::SetVisible(bool visible)
{
    m_Visible = visible;
    // Outside a playing world only the flag is kept, and the update lists stay as they are.
    if (!IsWorldPlaying())
        return;
    const bool wasLinked = m_UpdateNode.IsInList();
    // This call also unlinks: with culling on and visible false, the node is taken out and not put
    // back.
    AddToUpdateList();
    // A component that has just been linked is updated at once. Waiting for the next list walk
    // would show the pose it had when it was last culled.
    if (!wasLinked && m_UpdateNode.IsInList())
        UpdateAnimation(LegacyAnimationCurrentTime());
}

void Animation::RecomputeVisibility()
{
    // One visible renderer is enough. With none collected the result is false, so a component
    // culled by renderers is not updated when its hierarchy has no renderer.
    bool visible = false;
    for (Renderer* renderer : m_CullingRenderers)
        visible = visible || renderer->GetIsVisible();
    SetVisible(visible);
}

void Animation::ClearCullingRenderers()
{
    for (Renderer* renderer : m_CullingRenderers)
        renderer->RemoveEvent(&Animation::OnRendererEvent, this);
    m_CullingRenderers.clear();
}

void Animation::CollectCullingRenderers(Transform& top)
{
    // Takes one renderer from each game object at or below `top`. The list must be empty on entry,
    // or a renderer would be listed and registered twice.
    VisitTransformsDepthFirst(top, [this](Transform& transform) {
        Morvo::GameObject* gameObject = transform.GetGameObject();
        auto* renderer = gameObject != nullptr
                             ? static_cast<Renderer*>(gameObject->FindComponentDerivedFrom(ClassID::Renderer))
                             : nullptr;
        if (renderer != nullptr)
        {
            m_CullingRenderers.push_back(renderer);
            renderer->AddEvent(&Animation::OnRendererEvent, this);
        }
        return true;
    });
}

void Animation::OnRendererEvent(void* userData, Object* sender, int eventKind)
{
    auto* self = static_cast<Animation*>(userData);
    // One renderer coming into view settles the answer without a scan. One going out of view does
    // not, because another may still be visible.
    if (eventKind == kObjectEventBecameVisible)
    {
        self->SetVisible(true);
    }
    else if (eventKind == kObjectEventBecameInvisible)
    {
        self->RecomputeVisibility();
    }
    else if (eventKind == kObjectEventDestroyed)
    {
        // The dying renderer leaves the list before visibility is worked out, so it is not asked.
        // The last entry takes its place, which is fine because the order of this list carries no
        // meaning.
        auto& list = self->m_CullingRenderers;
        auto found = std::find(list.begin(), list.end(), sender);
        if (found != list.end())
        {
            *found = list.back();
            list.pop_back();
        }
        self->RecomputeVisibility();
    }
}

void Animation::AddToUpdateList()
{
    // Unlinking first makes this a fresh decision: a component that fails a test below ends up in
    // no list, and one that passes is never linked twice.
    m_UpdateNode.Unlink();
    if (g_UpdateLists == nullptr)
        return;
    // The tests apply only to a playing world; elsewhere the component is linked regardless of its
    // state.
    if (IsWorldPlaying())
    {
        if (!GetEnabled())
            return;
        if (!m_Visible && m_CullingType != kCullingAlwaysAnimate)
            return;
        Morvo::GameObject* gameObject = GetGameObject();
        if (gameObject == nullptr || !gameObject->IsActive() || m_States.empty())
            return;
    }
    (m_AnimatePhysics ? g_UpdateLists->physics : g_UpdateLists->frame).PushFront(m_UpdateNode);
}

void Animation::RemoveFromUpdateList()
{
    m_UpdateNode.Unlink();
}

void Animation::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    // An object may be awakened many times, so old registrations are dropped before the hierarchy
    // is searched again.
    ClearCullingRenderers();
    Morvo::GameObject* gameObject = GetGameObject();
    if (m_CullingType == kCullingBasedOnRenderers && !m_States.empty() && gameObject != nullptr)
    {
        if (Component* transform = gameObject->GetTransformComponent())
        {
            CollectCullingRenderers(*static_cast<Transform*>(transform));
            RecomputeVisibility();
        }
    }
    // Default playback needs one of the mode bits 1, 4 or 8. Mode 0, which FieldAwakener passes
    // after writing a field, therefore does not restart the animation.
    if (m_PlayAutomatically && (awakeMode & (1 | 4 | 8)) != 0 && gameObject != nullptr && gameObject->IsActive() &&
        IsWorldPlaying())
        PlayDefaultAnimation(kStopAll);
}

void Animation::FreeBoundCurves()
{
    m_BoundCurves.clear();
    // The state masks lived in the records just cleared. A count of 0 makes RefreshActiveStates
    // fill the slots and masks again for new records.
    m_ActiveStateCount = 0;
}

void Animation::Deactivate(int deactivateMode)
{
    // Mode 1 keeps playback and bindings. In the other modes the bindings go, as they hold raw
    // pointers to their targets, and the flag makes the next Sample build them again.
    if (deactivateMode != 1)
    {
        Stop();
        FreeBoundCurves();
        m_DirtyFlags |= kRebuildBoundCurves;
    }
    Behaviour::Deactivate(deactivateMode);
}

// ---- states and playback ----

void Animation::BuildAnimationStates()
{
    // The states are built on first need and only once, since every later call finds them here. An
    // empty clip list leaves the question open, so a clip added later is still picked up.
    if (!m_States.empty() || m_Animations.empty())
        return;
    const double now = LegacyAnimationCurrentTime();
    for (const PPtr<AnimationClip>& reference : m_Animations)
    {
        // Missing clips and clips that are not legacy make no state, so a state's index need not
        // match its clip's index in m_Animations.
        AnimationClip* clip = ResolveClip(reference);
        if (clip == nullptr)
            continue;
        if (clip->GetAnimationType() != AnimationClip::kLegacy)
        {
            WarnNotLegacy(*clip, GetName());
            continue;
        }
        auto* state = MORVO_NEW(AnimationState, kMemAnimation)();
        // The clip's own wrap mode wins unless it is 0, in which case the component's mode is
        // used.
        state->Setup(clip->GetName(), clip, now, clip->GetWrapMode() != 0 ? clip->GetWrapMode() : m_WrapMode, false);
        m_States.push_back(state);
    }
    if (m_CullingType == kCullingBasedOnRenderers)
    {
        ClearCullingRenderers();
        Morvo::GameObject* gameObject = GetGameObject();
        if (Component* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr)
        {
            CollectCullingRenderers(*static_cast<Transform*>(transform));
            RecomputeVisibility();
        }
    }
    m_DirtyFlags |= kRebuildBoundCurves;
    // Called only after the states exist, because in a playing world a component without states is
    // refused by the update lists.
    AddToUpdateList();
}

int Animation::GetStateCount()
{
    BuildAnimationStates();
    return static_cast<int>(m_States.size());
}

AnimationState* Animation::GetStateAtIndex(int index)
{
    BuildAnimationStates();
    if (index < 0 || static_cast<std::size_t>(index) >= m_States.size())
        return nullptr;
    return m_States[static_cast<std::size_t>(index)];
}

AnimationState* Animation::GetState(const char* name)
{
    BuildAnimationStates();
    // A state removed during the update waits there for the walk to destroy it: it is no longer
    // the state of its name (a clip added under that name meanwhile has the new one).
    for (AnimationState* state : m_States)
        if (!state->IsDestroyPending() && SameName(state->GetName(), name))
            return state;
    return nullptr;
}

bool Animation::IsStateInList(const AnimationState* state) const
{
    // Compares addresses only and does not read through `state`.
    return std::find(m_States.begin(), m_States.end(), state) != m_States.end();
}

bool Animation::IsPlaying()
{
    BuildAnimationStates();
    for (AnimationState* state : m_States)
        if (state->IsEnabled())
            return true;
    return false;
}

bool Animation::IsPlaying(const char* name)
{
    AnimationState* named = GetState(name);
    if (named != nullptr && named->IsEnabled())
        return true;
    // A clone of "Run" is called "Run - Queued Clone", so it is found through its parent's name.
    // The clip counts as playing while such a clone is enabled, even when the original state is
    // not.
    for (AnimationState* state : m_States)
        if (state->IsClone() && SameName(state->GetParentName(), name) && state->IsEnabled())
            return true;
    return false;
}

namespace
{
void ReportNotFound(const char* name, std::int32_t context)
{
    char message[1024];
    std::snprintf(message, sizeof(message),
                  "The animation state %s could not be played because it couldn't be found!\nPlease attach an animation "
                  "clip with the name '%s' or call this function only for existing animations.",
                  name, name);
    ErrorStringObject(message, context);
}

void ReportNotAttached(const AnimationState& state, std::int32_t context)
{
    char message[1024];
    std::snprintf(message, sizeof(message),
                  "The animation state %s could not be played because it is not attached to the animation "
                  "component!\nYou have to provide an animation state that is attached to the same animation component.",
                  state.GetName().c_str());
    ErrorStringObject(message, context);
}
} // namespace

void Animation::CrossFadeState(AnimationState& target, float fadeLength, int playMode, bool clearQueue)
{
    fadeLength = FadeLengthOrNone(fadeLength);
    const bool stopAll = (playMode & kStopAll) != 0;
    for (AnimationState* state : m_States)
    {
        // Without kStopAll only the target's own layer is touched, and clips on other layers go on
        // playing.
        if (!stopAll && state->GetLayer() != target.GetLayer())
            continue;
        if (state == &target)
        {
            state->SetEnabled(true);
            // A fade of 0.001 or less is a switch: the target jumps to weight 1, and the others
            // stop with weight 0. Longer fades let the old and new states overlap.
            if (fadeLength > 0.001f)
                state->FadeTo(1.0f, fadeLength, false);
            else
                state->SetWeightImmediate(1.0f, false);
            state->SetFadeOutLength(fadeLength);
        }
        else if (fadeLength > 0.001f)
        {
            state->FadeTo(0.0f, fadeLength, true);
        }
        else
        {
            state->Stop();
            state->SetWeight(0.0f);
        }
    }
    // ProcessQueue passes false here, since starting one queued clip must leave the later ones
    // waiting.
    if (clearQueue)
    {
        auto cleared = [&](const QueuedEntry& entry) {
            if (!stopAll && entry.clone->GetLayer() != target.GetLayer())
                return false;
            // A cancelled clone leaves the queue at once but stays in m_States, marked. The walk
            // in UpdateAnimation or the end of SampleNow deletes it later.
            entry.clone->Stop();
            entry.clone->SetDestroyWhenStopped(true);
            entry.clone->MarkDestroyPending();
            return true;
        };
        // In queue order, in one pass: a huge queue costs no shift of the rest per entry.
        m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(), cleared), m_Queue.end());
    }
    if (!IsStateInList(&target))
        ReportNotAttached(target, GetInstanceID());
}

bool Animation::Play(const char* name, int playMode)
{
    // A queued play uses play mode 0, so it waits only for the clip's own layer to finish.
    if (playMode == kPlayQueued)
        CrossFadeQueued(name, 0.0f, 0, 0);
    else
        CrossFade(name, 0.0f, playMode);
    return true;
}

void Animation::CrossFade(const char* name, float fadeLength, int playMode)
{
    AnimationState* state = GetState(name);
    if (state == nullptr)
    {
        ReportNotFound(name, GetInstanceID());
        return;
    }
    CrossFadeState(*state, fadeLength, playMode, true);
}

void Animation::Blend(const char* name, float targetWeight, float fadeLength)
{
    AnimationState* state = GetState(name);
    if (state == nullptr)
    {
        ReportNotFound(name, GetInstanceID());
        return;
    }
    // Refused as the state's weight setter refuses it.
    if (!std::isfinite(targetWeight))
        return;
    fadeLength = FadeLengthOrNone(fadeLength);
    // Only the named state changes: other states keep their weights and the queue is left alone,
    // unlike in CrossFade.
    state->SetEnabled(true);
    state->FadeTo(targetWeight, fadeLength, false);
    state->SetFadeOutLength(fadeLength);
}

AnimationState* Animation::CloneState(AnimationState& state)
{
    // Only a state of this component can be cloned, since the clone takes over its curve array,
    // which is indexed by this component's records.
    if (!IsStateInList(&state))
        return nullptr;
    auto* clone = MORVO_NEW(AnimationState, kMemAnimation)();
    EngineString name = state.GetName();
    name += " - Queued Clone";
    clone->Setup(name.c_str(), state.GetClip(), LegacyAnimationCurrentTime(), state.GetWrapMode(), true);
    clone->SetParentName(state.GetName().c_str());
    clone->SetLayer(state.GetLayer());
    // The clone plays the same clip, so it can borrow the source's curve entries and needs no
    // rebuild before it plays. DestroyStates keeps it from holding a freed array.
    clone->ShareCurves(state);
    // Flags raised while the clone was set up are taken and dropped, since its curves are already
    // in place. The new entry only has to be sorted into its layer.
    clone->TakePendingFlags();
    m_States.push_back(clone);
    m_DirtyFlags |= kResortStates;
    return clone;
}

AnimationState* Animation::QueueCrossFade(AnimationState& state, float fadeLength, int queueMode, int playMode)
{
    AnimationState* clone = CloneState(state);
    if (clone == nullptr)
    {
        ReportNotAttached(state, GetInstanceID());
        return nullptr;
    }
    // A clone serves a single playback. The returned pointer stays owned by m_States and is valid
    // only until the clone is destroyed after stopping.
    clone->SetDestroyWhenStopped(true);
    // Mode 0 waits in the queue for ProcessQueue. Any other mode starts the clone now and, through
    // the last argument, clears waiting entries of the layers it affects.
    if (queueMode != 0)
    {
        CrossFadeState(*clone, fadeLength, playMode, true);
    }
    else
    {
        QueuedEntry entry;
        entry.playMode = playMode;
        entry.fadeLength = FadeLengthOrNone(fadeLength);
        entry.clone = clone;
        m_Queue.push_back(entry);
    }
    return clone;
}

AnimationState* Animation::CrossFadeQueued(const char* name, float fadeLength, int queueMode, int playMode)
{
    AnimationState* state = GetState(name);
    if (state == nullptr)
    {
        ReportNotFound(name, GetInstanceID());
        return nullptr;
    }
    return QueueCrossFade(*state, fadeLength, queueMode, playMode);
}

bool Animation::PlayDefaultAnimation(int playMode)
{
    AnimationClip* clip = GetClip();
    // Having no default clip is an ordinary case and gives false without a message, while a clip
    // missing from the built states is logged.
    if (clip == nullptr)
        return false;
    BuildAnimationStates();
    AnimationState* found = nullptr;
    // The match is by clip and not by name, since two clips may carry the same name. The first
    // state found is the one played.
    for (AnimationState* state : m_States)
        if (state->GetClip() == clip)
        {
            found = state;
            break;
        }
    if (found == nullptr)
    {
        ReportLogEntry("Default clip could not be found in attached animations list.", 0, __FILE__, __LINE__, kLogModeLog,
                       GetInstanceID());
        return false;
    }
    if (playMode == kPlayQueued)
        QueueCrossFade(*found, 0.0f, 0, 0);
    else
        CrossFadeState(*found, 0.0f, playMode, true);
    return true;
}

void Animation::Stop()
{
    for (AnimationState* state : m_States)
        state->Stop();
    m_Queue.clear();
}

void Animation::Stop(const char* name)
{
    for (AnimationState* state : m_States)
    {
        // A clone is matched by the name of the state it was queued from, so stopping "Run" also
        // stops its queued copies.
        if (state->IsClone() ? SameName(state->GetParentName(), name) : SameName(state->GetName(), name))
            state->Stop();
    }
    // Entries still waiting are dropped as well, or a stopped clip would start later by itself.
    m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(),
                                 [&](const QueuedEntry& entry) { return SameName(entry.clone->GetParentName(), name); }),
                  m_Queue.end());
}

void Animation::Rewind()
{
    // Only the times change; which states are enabled, and their weights, stay as they are.
    for (AnimationState* state : m_States)
        state->SetTime(0.0f);
}

void Animation::Rewind(const char* name)
{
    // Returns before GetState, which would build the states just to rewind them.
    if (m_States.empty())
        return;
    if (AnimationState* state = GetState(name))
        state->SetTime(0.0f);
}

void Animation::SyncLayer(int layer)
{
    // Lengths of 0 are left out because the sums below divide by the length.
    auto takesPart = [layer](const AnimationState* state) {
        return state->IsEnabled() && state->GetLayer() == layer && state->GetLength() > 0.0f;
    };
    float total = 0.0f;
    float largest = 0.0f;
    for (AnimationState* state : m_States)
    {
        if (!takesPart(state))
            continue;
        total += std::max(0.0f, state->GetWeight());
        largest = std::max(largest, state->GetWeight());
    }
    // The first loop only finds the divisor. Weights are then scaled before they are summed, so
    // huge ones cannot turn the means into infinity.
    const float divisor = WeightDivisor(total, largest);
    float sum = 0.0f;
    float speedSum = 0.0f;
    float timeSum = 0.0f;
    for (AnimationState* state : m_States)
    {
        if (!takesPart(state))
            continue;
        const float w = std::max(0.0f, state->GetWeight()) / divisor;
        sum += w;
        speedSum += w * state->GetSpeed() / state->GetLength();
        timeSum += w * static_cast<float>(state->GetTime()) / state->GetLength();
    }
    // The negated comparison also returns for a NaN sum. With hardly any weight there is no
    // meaningful mean, so speeds and times are left alone.
    if (!(sum > kWeightEpsilon))
        return;
    for (AnimationState* state : m_States)
    {
        if (!state->IsEnabled() || state->GetLayer() != layer)
            continue;
        // The means are in cycles, so each state gets them back scaled by its own length. Equal
        // weights, speed 1 and lengths 2 and 4 give (0.5 + 0.25) / 2 = 0.375 cycles per second,
        // hence speeds 0.75 and 1.5: both finish a cycle together. A state of length 0 gets speed
        // and time 0.
        state->SetEffectiveSpeed(state->GetLength() * (speedSum / sum));
        state->SetTime(state->GetLength() * (timeSum / sum));
    }
}

void Animation::RemoveStateAt(std::size_t index)
{
    // During the update the update's own walk destroys it.
    if (m_InUpdate)
    {
        // The entry stays in m_States, so indices held by the running walk and by the caller's
        // loop remain valid.
        m_States[index]->Stop();
        m_States[index]->MarkDestroyPending();
    }
    else
    {
        DestroyStateAt(index);
    }
}

void Animation::DestroyStateAt(std::size_t index)
{
    DestroyStates({m_States[index]});
}

void Animation::DestroyStates(const std::unordered_set<const AnimationState*>& doomed,
                              std::vector<AnimationState*>* stopped)
{
    if (doomed.empty())
        return;
    auto isDoomed = [&](const AnimationState* state) { return doomed.count(state) != 0; };
    // The queue and the caller's `stopped` list point at states without owning them, so both are
    // cleaned before anything is deleted.
    m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(),
                                 [&](const QueuedEntry& entry) { return isDoomed(entry.clone); }),
                  m_Queue.end());
    if (stopped != nullptr)
        stopped->erase(std::remove_if(stopped->begin(), stopped->end(), isDoomed), stopped->end());
    // Clones may share a destroyed state's curve array: they drop it until the rebuild gives them
    // their own.
    std::unordered_set<const void*> curveArrays;
    // The arrays of all doomed states are gathered first, so removing many states takes one pass
    // over the others instead of one for each.
    for (const AnimationState* state : doomed)
        if (state->GetCurveArray() != nullptr)
            curveArrays.insert(state->GetCurveArray());
    for (AnimationState* other : m_States)
        if (!isDoomed(other) && !other->OwnsCurves() && curveArrays.count(other->GetCurveArray()) != 0)
            other->FreeCurves();
    // The partition keeps the survivors in order and collects the doomed at the end, where they
    // can still be deleted. remove_if would leave unspecified pointers in that tail.
    const auto kept = std::stable_partition(m_States.begin(), m_States.end(),
                                            [&](const AnimationState* state) { return !isDoomed(state); });
    // Copied out so that m_States no longer lists a state when its deletion begins.
    const std::vector<AnimationState*> destroyed(kept, m_States.end());
    m_States.erase(kept, m_States.end());
    for (AnimationState* state : destroyed)
        MORVO_DELETE(state, kMemAnimation);
    m_DirtyFlags |= kResortStates | kRebuildBoundCurves;
    // m_ActiveStates may still hold deleted pointers. A count of 0 keeps them from being used
    // until RefreshActiveStates fills the slots again.
    m_ActiveStateCount = 0;
}

void Animation::RemoveClip(AnimationClip& clip)
{
    bool removed = false;
    // Walks backwards, so an erase moves only entries that were already looked at. The list may
    // hold the clip more than once, and every entry goes.
    for (std::size_t i = m_Animations.size(); i-- > 0;)
    {
        if (ResolveClip(m_Animations[i]) == &clip)
        {
            m_Animations.erase(m_Animations.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    // A clip that is not in the list leaves the states untouched.
    if (!removed)
        return;
    std::unordered_set<const AnimationState*> doomed;
    for (std::size_t i = m_States.size(); i-- > 0;)
    {
        if (m_States[i]->GetClip() != &clip)
            continue;
        // During an update the states are only marked. Otherwise they are collected here and
        // destroyed together below, where an empty set changes nothing. Clones play the same clip
        // and so go with it.
        if (m_InUpdate)
            RemoveStateAt(i);
        else
            doomed.insert(m_States[i]);
    }
    DestroyStates(doomed);
    m_DirtyFlags |= kRebuildBoundCurves;
}

void Animation::RemoveClip(const char* name)
{
    bool removed = false;
    for (std::size_t i = m_Animations.size(); i-- > 0;)
    {
        AnimationClip* clip = ResolveClip(m_Animations[i]);
        if (clip != nullptr && std::strcmp(clip->GetName(), name) == 0)
        {
            m_Animations.erase(m_Animations.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    if (!removed)
        return;
    std::unordered_set<const AnimationState*> doomed;
    for (std::size_t i = m_States.size(); i-- > 0;)
    {
        // The state's own name must match, so a queued clone, whose name has a suffix, is not
        // taken. Removal by clip does take clones.
        if (!SameName(m_States[i]->GetName(), name))
            continue;
        if (m_InUpdate)
            RemoveStateAt(i);
        else
            doomed.insert(m_States[i]);
    }
    DestroyStates(doomed);
    m_DirtyFlags |= kRebuildBoundCurves;
}

void Animation::AddClip(AnimationClip& clip, const char* newName, int firstFrame, int lastFrame, bool addLoopFrame)
{
    if (clip.GetAnimationType() != AnimationClip::kLegacy)
    {
        WarnNotLegacy(clip, GetName());
        return;
    }
    const bool whole = firstFrame == INT_MIN && lastFrame == INT_MAX;
    AnimationClip* used = &clip;
    // The given clip is used as it is only when it is wanted whole, under its own name and without
    // a loop frame. Otherwise the changes go into a copy, and the caller's clip keeps its name and
    // curves.
    if (addLoopFrame || !whole || std::strcmp(newName, clip.GetName()) != 0)
    {
        auto* copy =
            static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
        CopySerializedObject(clip, *copy);
        // The name is set after the copy, which would otherwise overwrite it with the source's.
        copy->SetName(newName);
        if (!whole || addLoopFrame)
        {
            // The whole clip is its own key range: frame numbers of INT_MIN would move every key
            // by billions of seconds.
            const float rate = clip.GetSampleRate();
            float from = clip.GetRange().first;
            float to = clip.GetRange().second;
            if (!whole && rate > 0.0f && std::isfinite(rate))
            {
                // Frame numbers become seconds: at 30 frames per second, frames 15 to 45 cover 0.5
                // to 1.5. A rate that is zero, negative or not finite leaves the clip's full range
                // in place.
                from = static_cast<float>(firstFrame) / rate;
                to = static_cast<float>(lastFrame) / rate;
            }
            // The copy already holds every curve of the source. They are cleared first so that
            // only keys of the range remain.
            copy->ClearCurves();
            CopyAnimationClipRange(clip, *copy, from, to, addLoopFrame);
            copy->NotifyModified();
        }
        used = copy;
    }
    bool replaced = false;
    for (PPtr<AnimationClip>& entry : m_Animations)
    {
        AnimationClip* existing = ResolveClip(entry);
        if (existing != nullptr && std::strcmp(existing->GetName(), newName) == 0)
        {
            // A clip of the same name is replaced in its place, so the order of the list and its
            // length do not change.
            entry = used;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        m_Animations.emplace_back(used);
    // Without states there is nothing to bring up to date: BuildAnimationStates will make this
    // clip's state from the list.
    if (m_States.empty())
        return;
    m_DirtyFlags |= kRebuildBoundCurves;
    for (std::size_t i = 0; i < m_States.size(); ++i)
    {
        // A state already waiting for destruction is passed over. During an update both the old
        // marked state and the new one are listed for a while, and GetState then picks the new
        // one.
        if (m_States[i]->IsDestroyPending() || !SameName(m_States[i]->GetName(), newName))
            continue;
        RemoveStateAt(i);
        break;
    }
    auto* state = MORVO_NEW(AnimationState, kMemAnimation)();
    state->Setup(newName, used, LegacyAnimationCurrentTime(), used->GetWrapMode() != 0 ? used->GetWrapMode() : m_WrapMode,
                 false);
    m_States.push_back(state);
}

void Animation::ProcessQueue(bool& sampleNeeded)
{
    // -1 means not worked out yet. The times are kept between queue entries, so a long queue does
    // not scan the states once per entry.
    float remainingAll = -1.0f;
    float remainingLayer = -1.0f;
    int rememberedLayer = -1;
    auto compute = [&](int layer) {
        remainingAll = 0.0f;
        remainingLayer = 0.0f;
        rememberedLayer = layer;
        for (AnimationState* state : m_States)
        {
            if (!state->IsEnabled())
                continue;
            // Other wrap modes have no end, so they count as infinite, and a queued clip waits
            // until such a state is stopped.
            float remaining = kInfinity;
            if (state->GetWrapMode() == kWrapDefault || state->GetWrapMode() == kWrapOnce)
                remaining = state->GetLength() - static_cast<float>(state->GetTime());
            remainingAll = std::max(remainingAll, remaining);
            if (state->GetLayer() == layer)
                remainingLayer = std::max(remainingLayer, remaining);
        }
    };
    for (std::size_t i = 0; i < m_Queue.size();)
    {
        // Copied, because the erase below would leave a reference pointing at the next entry.
        const QueuedEntry entry = m_Queue[i];
        const int layer = entry.clone->GetLayer();
        bool start = false;
        if (entry.playMode == kStopAll)
        {
            // A kStopAll entry will stop every layer, so it waits for the longest remaining time
            // among all enabled states and not just for its own layer.
            if (remainingAll < 0.0f)
                compute(layer);
            start = remainingAll <= entry.fadeLength;
        }
        else
        {
            if (rememberedLayer != layer || remainingLayer < 0.0f)
                compute(layer);
            // The next clip starts early enough for the fade to end with the old clip: with a fade
            // of 0.3, a once clip of length 2 lets it start from time 1.7. With nothing playing on
            // the layer the remaining time is 0, so it starts at once.
            start = remainingLayer <= entry.fadeLength;
        }
        if (!start)
        {
            ++i;
            continue;
        }
        m_Queue.erase(m_Queue.begin() + static_cast<std::ptrdiff_t>(i));
        CrossFadeState(*entry.clone, entry.fadeLength, entry.playMode, false);
        // The clip just started now has its own playing time, so the kept values are stale. A
        // second entry for the same layer thus waits behind it. `i` stays put, as the erase moved
        // the next entry there.
        remainingAll = remainingLayer = -1.0f;
        sampleNeeded = true;
    }
}

// ---- update and blending ----

void Animation::UpdateAnimation(double globalTime)
{
    // A script the update runs (an event, an awakening) may link the component again, which asks
    // for an update at once: the running one goes on and samples for both.
    if (m_InUpdate)
        return;
    // Taken while the component is surely alive; after a script has run, only the ID can tell
    // whether `this` may still be read.
    const std::int32_t selfID = GetInstanceID();
    m_InUpdate = true;
    for (int layer : std::set<int>(m_SyncLayers))
        SyncLayer(layer);
    bool sampleNeeded = false;
    std::vector<AnimationState*> stopped;
    for (std::size_t i = 0; i < m_States.size();)
    {
        AnimationState* state = m_States[i];
        if (state->IsEnabled())
        {
            // Advancing a state may run event handlers, so nothing read from m_States before this
            // call is relied on until it has been checked again.
            const bool didStop = state->UpdateAnimation(globalTime, *this);
            // An event handler may have destroyed this component and every state with it.
            if (!IsAlive(selfID, this))
                return;
            // Or sorted the states again (a sample of its own): the walk goes on from this
            // state's new place. Only the walk destroys states while it runs.
            if (i >= m_States.size() || m_States[i] != state)
            {
                const auto found = std::find(m_States.begin(), m_States.end(), state);
                if (found == m_States.end())
                    continue;
                i = static_cast<std::size_t>(found - m_States.begin());
            }
            // States that stopped in this walk are kept for one more sample below, so that their
            // last pose is applied. One marked for destruction gets none.
            if (didStop && !state->IsDestroyPending())
                stopped.push_back(state);
        }
        if (state->GetClip() != nullptr && state->IsEnabled() && state->GetWeight() > kWeightEpsilon)
            sampleNeeded = true;
        // Flags are collected before a state can be destroyed, so a change it reported is not lost
        // with it.
        m_DirtyFlags |= state->TakePendingFlags();
        if (state->IsDestroyPending())
        {
            // The marked states right after it that do not play go with it: the walk would reach
            // none of them with a call-out before destroying it.
            std::unordered_set<const AnimationState*> doomed{state};
            for (std::size_t next = i + 1; next < m_States.size(); ++next)
            {
                AnimationState* marked = m_States[next];
                if (!marked->IsDestroyPending() || marked->IsEnabled())
                    break;
                m_DirtyFlags |= marked->TakePendingFlags();
                doomed.insert(marked);
            }
            DestroyStates(doomed, &stopped);
            // `i` is not advanced, because the next surviving state has moved into this place.
            continue;
        }
        ++i;
    }
    // Runs after the walk, when the times are this update's and no marked state is left to delay a
    // queued clip.
    ProcessQueue(sampleNeeded);
    if (!stopped.empty())
    {
        // The final sample must see the stopped states, so they are prepared before Sample and
        // released after it.
        for (AnimationState* state : stopped)
            state->BeginFinalSample();
        Sample();
        // If the component is gone, not even m_InUpdate may be written, so the function just
        // returns.
        if (FindObjectByInstanceID(selfID) != this)
            return;
        // Looked up in a set built after the sample, so a state that a script got rid of is
        // skipped without being read.
        const std::unordered_set<const AnimationState*> listed(m_States.begin(), m_States.end());
        for (AnimationState* state : stopped)
            if (listed.count(state) != 0)
                state->EndFinalSample();
    }
    else if (sampleNeeded)
    {
        Sample();
        if (FindObjectByInstanceID(selfID) != this)
            return;
    }
    m_InUpdate = false;
}

void Animation::SampleNow()
{
    // Applies the states as they stand: no time is advanced, no queue is processed and no events
    // are fired from here.
    BuildAnimationStates();
    bool any = false;
    for (AnimationState* state : m_States)
    {
        m_DirtyFlags |= state->TakePendingFlags();
        if (state->GetClip() != nullptr && state->IsEnabled() && state->GetWeight() > kWeightEpsilon)
            any = true;
    }
    // With nothing to blend, the targets keep their present values.
    if (!any)
        return;
    // States removed by scripts the sample wakes are only marked, and destroyed here afterwards.
    const std::int32_t selfID = GetInstanceID();
    // An event handler may call this in the middle of an update. The outer walk then keeps the
    // duty of destroying marked states, and its flag must still be set when this returns.
    const bool wasInUpdate = m_InUpdate;
    m_InUpdate = true;
    Sample();
    if (FindObjectByInstanceID(selfID) != this)
        return;
    m_InUpdate = wasInUpdate;
    if (wasInUpdate)
        return;
    std::unordered_set<const AnimationState*> doomed;
    for (const AnimationState* state : m_States)
        if (state->IsDestroyPending())
            doomed.insert(state);
    DestroyStates(doomed);
}

bool Animation::ValidateBoundCurves()
{
    for (const LegacyCurveBinding& binding : m_BoundCurves)
    {
        if (binding.targetInstanceID == 0)
            continue;
        // A record holds a raw pointer, so the ID is looked up to see whether the same object is
        // still there. One lost target drops all records, because they share their indices with
        // the states' curve arrays.
        if (FindObjectByInstanceID(binding.targetInstanceID) != binding.targetObject)
        {
            FreeBoundCurves();
            m_DirtyFlags |= kRebuildBoundCurves;
            return false;
        }
    }
    return true;
}

void Animation::RebuildBoundCurves()
{
    Morvo::GameObject* gameObject = GetGameObject();
    auto* root = gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
    // Cleared before the test for a root, so an object without a transform does not rebuild at
    // every sample.
    m_DirtyFlags &= ~kRebuildBoundCurves;
    m_ActiveStateCount = 0;
    FreeBoundCurves();
    m_AffectedTransforms.clear();
    m_TransformChangeMask = 0;
    if (root == nullptr)
        return;
    // Curves are visited twice. The first pass gives each distinct path, class, attribute and
    // script one index; the second stores each state's curves under that index. Two clips moving
    // the same child therefore meet in one record and are blended there.
    CurveKeyTable table;
    auto keyOf = [](const char* path, int classID, const char* attribute, std::int32_t script, std::uint32_t& hash) {
        CurveKey key;
        key.path = path;
        key.classID = classID;
        key.attribute = attribute;
        key.script = script;
        // The hash is stored back into the curve, with 0 meaning not worked out yet, so the second
        // pass and later rebuilds need not hash the strings again.
        if (hash == 0)
            hash = CurveKey::ComputeHash(key);
        key.hash = hash;
        return key;
    };
    // Each clip once: clones and several states may share one.
    std::vector<AnimationClip*> clips;
    for (AnimationState* state : m_States)
        if (state->GetClip() != nullptr && std::find(clips.begin(), clips.end(), state->GetClip()) == clips.end())
            clips.push_back(state->GetClip());
    for (AnimationClip* clip : clips)
    {
        for (QuaternionCurve& c : clip->GetRotationCurves())
            table.Insert(keyOf(c.path.c_str(), ClassID::Transform, "m_LocalRotation", 0, c.hash));
        for (Vector3Curve& c : clip->GetPositionCurves())
            table.Insert(keyOf(c.path.c_str(), ClassID::Transform, "m_LocalPosition", 0, c.hash));
        for (Vector3Curve& c : clip->GetScaleCurves())
            table.Insert(keyOf(c.path.c_str(), ClassID::Transform, "m_LocalScale", 0, c.hash));
        for (FloatCurve& c : clip->GetFloatCurves())
            table.Insert(keyOf(c.path.c_str(), c.classID, c.attribute.c_str(), c.script.GetInstanceID(), c.hash));
    }
    BuildLegacyCurveBindings(GetCurveBindingCache(), table, *root, m_BoundCurves, m_AffectedTransforms,
                             m_TransformChangeMask);
    const int count = table.Count();
    for (AnimationState* state : m_States)
    {
        // Each state gets one entry per record. Entries left empty mean that the state does not
        // drive that target.
        state->AllocateCurves(count);
        AnimationClip* clip = state->GetClip();
        if (clip == nullptr)
            continue;
        // A curve goes only to a record of its own family: a float curve that names a transform
        // channel is never read as a vector or rotation curve.
        auto assign = [&](const CurveKey& key, const void* curve, int family) {
            const int index = table.Find(key);
            if (index < 0)
                return;
            // The binding at an index belongs to the key of the same index in the table, so
            // m_BoundCurves must not be reordered after it is built.
            const LegacyCurveBinding& binding = m_BoundCurves[static_cast<std::size_t>(index)];
            if (binding.Kind() == kLegacyUnbound || CurveFamilyOfKind(binding.Kind()) != family)
                return;
            // Mixing transforms narrow transform curves only; float curves are assigned whatever
            // the state's mixing list holds.
            if (family != 2 && !state->IsMixingTransformIncluded(*static_cast<Transform*>(binding.targetObject)))
                return;
            state->SetCurve(index, curve);
        };
        // Curves with fewer than two keys are not assigned, so they do not drive their target
        // although its record exists. BlendAdditive may thus read key 0 of an assigned curve
        // without a test.
        for (QuaternionCurve& c : clip->GetRotationCurves())
            if (c.curve.GetKeyCount() >= 2)
                assign(keyOf(c.path.c_str(), ClassID::Transform, "m_LocalRotation", 0, c.hash), &c.curve, 0);
        for (Vector3Curve& c : clip->GetPositionCurves())
            if (c.curve.GetKeyCount() >= 2)
                assign(keyOf(c.path.c_str(), ClassID::Transform, "m_LocalPosition", 0, c.hash), &c.curve, 1);
        for (Vector3Curve& c : clip->GetScaleCurves())
            if (c.curve.GetKeyCount() >= 2)
                assign(keyOf(c.path.c_str(), ClassID::Transform, "m_LocalScale", 0, c.hash), &c.curve, 1);
        for (FloatCurve& c : clip->GetFloatCurves())
            if (c.curve.GetKeyCount() >= 2)
                assign(keyOf(c.path.c_str(), c.classID, c.attribute.c_str(), c.script.GetInstanceID(), c.hash),
                       &c.curve, 2);
    }
}

void Animation::SortStates()
{
    // ComputeWeights needs the highest layer first and each layer in one run. Inside a layer the
    // names go in descending byte order, the longer first when one begins with the other: "Run2"
    // comes before "Run".
    std::stable_sort(m_States.begin(), m_States.end(), [](const AnimationState* a, const AnimationState* b) {
        if (a->GetLayer() != b->GetLayer())
            return a->GetLayer() > b->GetLayer();
        const EngineString& na = a->GetName();
        const EngineString& nb = b->GetName();
        const std::size_t common = std::min(na.size(), nb.size());
        const int order = std::memcmp(na.c_str(), nb.c_str(), common);
        if (order != 0)
            return order > 0;
        return na.size() > nb.size();
    });
}

bool Animation::RefreshActiveStates()
{
    AnimationState* slots[kActiveStateSlots];
    int count = 0;
    for (std::size_t i = 0; i < m_States.size(); ++i)
    {
        AnimationState* state = m_States[i];
        if (state->GetClip() == nullptr || !state->IsEnabled() || !(state->GetWeight() > kWeightEpsilon) ||
            state->GetBlendMode() != 0)
            continue;
        // One mask has a limited number of bits. With more playing states than slots, the caller
        // falls back to BlendUnmasked, which uses no masks.
        if (count == kActiveStateSlots)
            return false;
        slots[count++] = state;
    }
    // The same states in the same order leave the masks valid, so the pass over all records is
    // saved in most steady playback.
    if (count == m_ActiveStateCount && std::equal(slots, slots + count, m_ActiveStates))
        return true;
    std::copy(slots, slots + count, m_ActiveStates);
    m_ActiveStateCount = count;
    for (std::size_t r = 0; r < m_BoundCurves.size(); ++r)
    {
        // Bit m is set when slot m has a curve for this record: curves in slots 0 and 2 give 5.
        // Records with equal masks can then share one set of weights.
        std::uint32_t mask = 0;
        for (int m = 0; m < count; ++m)
            if (m_ActiveStates[m]->GetCurve(static_cast<int>(r)) != nullptr)
                mask |= 1u << m;
        m_BoundCurves[r].stateMask = mask;
    }
    return true;
}

namespace
{
// Writes one accumulated record; game-object activity is collected for after the pass.
void WriteRecord(const LegacyCurveBinding& binding, const Accumulator& sum,
                 std::vector<std::pair<std::int32_t, bool>>& activity)
{
    switch (binding.Kind())
    {
        // Rotation and position are written directly into the target's storage, so the transform
        // knows nothing of it until NotifyTransforms runs.
        case kTransformRotation:
            *static_cast<Quaternionf*>(binding.targetValue) = NormalizedOrIdentity(sum.rotation);
            break;
        case kTransformPosition:
            *static_cast<Vector3f*>(binding.targetValue) = sum.vector;
            break;
        case kTransformScale:
            // The setter keeps the scale class in step with the new scale.
            static_cast<Transform*>(binding.targetObject)->SetLocalScale(sum.vector);
            break;
        case kGameObjectActive:
            // Only noted for now. Changing activity in the middle of the pass could deactivate
            // this component and free the records still to be written.
            activity.emplace_back(binding.targetInstanceID, sum.value > 0.001f || sum.value < -0.001f);
            break;
        default:
            WriteLegacyFloat(binding, sum.value);
            break;
    }
}

void ApplyActivity(const std::vector<std::pair<std::int32_t, bool>>& activity)
{
    for (const auto& entry : activity)
    {
        // Looked up again: an earlier change may have destroyed or deactivated things.
        Object* object = FindObjectByInstanceID(entry.first);
        if (object != nullptr && object->IsDerivedFromClass(ClassID::GameObject))
        {
            auto* gameObject = static_cast<Morvo::GameObject*>(object);
            // An unchanged value is not set again, so a curve that holds an object active does not
            // trigger an activation at every sample.
            if (gameObject->IsSelfActive() != entry.second)
                gameObject->SetActive(entry.second);
        }
    }
}
} // namespace

Animation::BlendPassMark Animation::MarkBlendPass() const
{
    // The array's address and size reveal bindings that were freed or rebuilt; the clip counter
    // reveals a changed clip whose rebuild has not happened yet.
    return {GetInstanceID(), m_BoundCurves.data(), m_BoundCurves.size(), AnimationState::ClipChangeCount()};
}

Animation::BlendPassCheck Animation::CheckBlendPass(const BlendPassMark& mark, const LegacyCurveBinding& binding) const
{
    // Nothing of this component is read before it is known to be alive.
    if (FindObjectByInstanceID(mark.selfID) != this)
        return BlendPassCheck::kComponentGone;
    // `binding` refers into m_BoundCurves, so it is read only after the array has been found
    // unchanged.
    if (m_BoundCurves.data() != mark.bindings || m_BoundCurves.size() != mark.bindingCount ||
        AnimationState::ClipChangeCount() != mark.clipChanges)
        return BlendPassCheck::kCurvesChanged;
    if (FindObjectByInstanceID(binding.targetInstanceID) != binding.targetObject)
        return BlendPassCheck::kTargetGone;
    return BlendPassCheck::kWrite;
}

void Animation::BlendMasked()
{
    float raw[kActiveStateSlots];
    float weights[kActiveStateSlots];
    // Neighbouring records often have the same mask, and the weights are worked out again only
    // when it changes.
    std::uint32_t previousMask = 0;
    bool haveWeights = false;
    FieldAwakener awakener;
    std::vector<std::pair<std::int32_t, bool>> activity;
    const BlendPassMark mark = MarkBlendPass();
    for (std::size_t r = 0; r < m_BoundCurves.size(); ++r)
    {
        const LegacyCurveBinding& binding = m_BoundCurves[r];
        const std::uint32_t mask = binding.stateMask;
        if (mask == 0 || binding.Kind() == kLegacyUnbound)
            continue;
        // The previous field target is woken before anything of this record is used.
        awakener.Before(binding);
        // Before the first call-out no script has run in this pass, so the lookups are skipped.
        if (awakener.calledOut)
        {
            const BlendPassCheck check = CheckBlendPass(mark, binding);
            if (check == BlendPassCheck::kComponentGone)
                return;
            // The records or their curves are out of date, so the rest of the pass is given up.
            // The loop is left instead of the function because field targets and activity already
            // gathered still have to be handled.
            if (check == BlendPassCheck::kCurvesChanged)
                break;
            // Only this record lost its target; the others can still be written.
            if (check == BlendPassCheck::kTargetGone)
                continue;
        }
        if (!haveWeights || mask != previousMask)
        {
            // A state without a curve for this record counts as 0 and the rest are rescaled. If
            // two states play at 0.5 and only one moves this target, that one gets weight 1.
            for (int m = 0; m < m_ActiveStateCount; ++m)
                raw[m] = (mask & (1u << m)) != 0 ? m_ActiveStates[m]->GetWeight() : 0.0f;
            ComputeWeights(m_ActiveStates, m_ActiveStateCount, raw, weights);
            previousMask = mask;
            haveWeights = true;
        }
        Accumulator sum;
        for (int m = 0; m < m_ActiveStateCount; ++m)
        {
            if ((mask & (1u << m)) == 0)
                continue;
            AnimationState* state = m_ActiveStates[m];
            sum.Add(binding, state->GetCurve(static_cast<int>(r)), state->GetWrappedTime(), weights[m]);
        }
        WriteRecord(binding, sum, activity);
    }
    // The last field target has no later record to trigger its awakening.
    awakener.Finish();
    // Works from the local ID list and touches no member, because Finish may have destroyed this
    // component.
    ApplyActivity(activity);
}

void Animation::BlendUnmasked()
{
    // Weights are worked out anew for each record over all states, which costs more than the
    // masked pass but has no limit on their number.
    const int count = static_cast<int>(m_States.size());
    std::vector<float> raw(static_cast<std::size_t>(count));
    std::vector<float> weights(static_cast<std::size_t>(count));
    FieldAwakener awakener;
    std::vector<std::pair<std::int32_t, bool>> activity;
    const BlendPassMark mark = MarkBlendPass();
    for (std::size_t r = 0; r < m_BoundCurves.size(); ++r)
    {
        const LegacyCurveBinding& binding = m_BoundCurves[r];
        if (binding.Kind() == kLegacyUnbound)
            continue;
        // Settled before the awakener sees the record, so a target that nothing drives is never
        // registered for an awakening.
        bool contributes = false;
        for (int i = 0; i < count; ++i)
        {
            AnimationState* state = m_States[static_cast<std::size_t>(i)];
            const bool takesPart = state->GetClip() != nullptr && state->IsEnabled() &&
                                   state->GetWeight() > kWeightEpsilon && state->GetBlendMode() == 0 &&
                                   state->GetCurve(static_cast<int>(r)) != nullptr;
            raw[static_cast<std::size_t>(i)] = takesPart ? state->GetWeight() : 0.0f;
        }
        ComputeWeights(m_States.data(), count, raw.data(), weights.data());
        for (int i = 0; i < count && !contributes; ++i)
            contributes = weights[static_cast<std::size_t>(i)] > kWeightEpsilon &&
                          m_States[static_cast<std::size_t>(i)]->GetCurve(static_cast<int>(r)) != nullptr;
        if (!contributes)
            continue;
        // The previous field target is woken before anything of this record is used.
        awakener.Before(binding);
        if (awakener.calledOut)
        {
            const BlendPassCheck check = CheckBlendPass(mark, binding);
            if (check == BlendPassCheck::kComponentGone)
                return;
            if (check == BlendPassCheck::kCurvesChanged)
                break;
            if (check == BlendPassCheck::kTargetGone)
                continue;
        }
        Accumulator sum;
        // The size is tested again because an awakening may have changed the list since `count`
        // was taken.
        for (int i = 0; i < count && static_cast<std::size_t>(i) < m_States.size(); ++i)
        {
            if (!(weights[static_cast<std::size_t>(i)] > kWeightEpsilon))
                continue;
            AnimationState* state = m_States[static_cast<std::size_t>(i)];
            const void* curve = state->GetCurve(static_cast<int>(r));
            if (curve == nullptr)
                continue;
            sum.Add(binding, curve, state->GetWrappedTime(), weights[static_cast<std::size_t>(i)]);
        }
        // Curves are read again after the awakening and may be missing by then. Writing an empty
        // sum would set the target to zero.
        if (sum.contributed)
            WriteRecord(binding, sum, activity);
    }
    awakener.Finish();
    ApplyActivity(activity);
}

void Animation::BlendAdditive()
{
    std::vector<AnimationState*> candidates;
    // Additive states were left out of the blend before. They add their change since the first key
    // onto the value the target holds now.
    for (AnimationState* state : m_States)
        if (state->GetBlendMode() == 1 && state->GetClip() != nullptr && state->IsEnabled() &&
            state->GetWeight() > kWeightEpsilon)
            candidates.push_back(state);
    if (candidates.empty())
        return;
    for (std::size_t r = 0; r < m_BoundCurves.size(); ++r)
    {
        const LegacyCurveBinding& binding = m_BoundCurves[r];
        const std::uint32_t kind = binding.Kind();
        // Additive blending covers transform channels only, so floats, materials and activity are
        // left alone.
        if (kind != kTransformPosition && kind != kTransformRotation && kind != kTransformScale)
            continue;
        bool contributed = false;
        if (kind == kTransformRotation)
        {
            Quaternionf value = *static_cast<Quaternionf*>(binding.targetValue);
            for (AnimationState* state : candidates)
            {
                const auto* curve = static_cast<const AnimationCurveQuat*>(state->GetCurve(static_cast<int>(r)));
                if (curve == nullptr)
                    continue;
                // Held between 0 and 1, so an additive state applies at most its full change and a
                // weight of 2 acts like 1.
                const float w = std::min(1.0f, std::max(0.0f, state->GetWeight()));
                const Quaternionf reference = curve->GetKey(0).value;
                Quaternionf delta;
                // The inverse of the first key times the present sample is the turn made since the
                // clip's start.
                QuaternionMultiply(delta, Quaternionf::Conjugate(reference), curve->EvaluateClamp(state->GetWrappedTime()));
                // Both signs mean the same turn; a positive w picks the shorter way, so a partial
                // weight does not swing round the long side.
                if (delta.w < 0.0f)
                    delta = -delta;
                // Moves from identity towards the turn: w = 0 gives (0, 0, 0, 1) and w = 1 gives
                // the turn itself. Values between are not of unit length, hence the normalising.
                const Quaternionf partial = NormalizedOrIdentity(Quaternionf(
                    delta.x * w, delta.y * w, delta.z * w, (1.0f - w) + delta.w * w));
                Quaternionf result;
                // Multiplied from the right, the turn acts in the frame of the pose so far, so the
                // order of the states matters.
                QuaternionMultiply(result, value, partial);
                value = result;
                contributed = true;
            }
            if (contributed)
                *static_cast<Quaternionf*>(binding.targetValue) = NormalizedOrIdentity(value);
        }
        else
        {
            Vector3f value = *static_cast<Vector3f*>(binding.targetValue);
            for (AnimationState* state : candidates)
            {
                const auto* curve = static_cast<const AnimationCurveVec3*>(state->GetCurve(static_cast<int>(r)));
                if (curve == nullptr)
                    continue;
                const float w = std::min(1.0f, std::max(0.0f, state->GetWeight()));
                // With 2 at the first key, 5 now and weight 0.5, the channel gains (5 - 2) * 0.5 =
                // 1.5.
                value = value + (curve->EvaluateClamp(state->GetWrappedTime()) - curve->GetKey(0).value) * w;
                contributed = true;
            }
            if (contributed)
            {
                if (kind == kTransformScale)
                    static_cast<Transform*>(binding.targetObject)->SetLocalScale(value);
                else
                    *static_cast<Vector3f*>(binding.targetValue) = value;
            }
        }
    }
}

void Animation::NotifyTransforms()
{
    const int mask = m_TransformChangeMask | (m_AnimatePhysics ? 16 : 0);
    // Copied: a notification may reach code that changes this component's bindings.
    const std::vector<Transform*> transforms = m_AffectedTransforms;
    // All IDs are taken before the first notification, since a transform destroyed by one could no
    // longer be asked for its ID. The loop below uses locals only, so it also holds if this
    // component goes away.
    std::vector<std::int32_t> ids;
    for (Transform* transform : transforms)
        ids.push_back(transform->GetInstanceID());
    for (std::size_t i = 0; i < transforms.size(); ++i)
        if (FindObjectByInstanceID(ids[i]) == transforms[i])
            transforms[i]->SendTransformChanged(mask);
}

void Animation::Sample()
{
    // A script woken by a field write may ask for a sample of its own: the running one goes on.
    if (m_InSample)
        return;
    const std::int32_t selfID = GetInstanceID();
    // An event handler may have changed a clip whose state the walk passed already: its curve
    // entries point into records that moved, so every pending rebuild is taken now.
    for (AnimationState* state : m_States)
        m_DirtyFlags |= state->TakePendingFlags();
    // Must come before the flag test: a lost target sets the rebuild flag, and the rebuild then
    // happens in this same sample.
    ValidateBoundCurves();
    if ((m_DirtyFlags & kRebuildBoundCurves) != 0)
        RebuildBoundCurves();
    if ((m_DirtyFlags & kResortStates) != 0)
    {
        SortStates();
        m_DirtyFlags &= ~kResortStates;
        // Slots and masks follow the order of the states, so they are filled again after a sort.
        m_ActiveStateCount = 0;
    }
    if (m_BoundCurves.empty())
        return;
    // Taken after the rebuild, so a later difference means that a clip changed during the blend
    // itself.
    const std::uint32_t clipChanges = AnimationState::ClipChangeCount();
    m_InSample = true;
    // A false result means too many states for the masks. A count of 0 with a true result means
    // that no ordinary state plays, and only additive ones may follow.
    if (!RefreshActiveStates())
        BlendUnmasked();
    else if (m_ActiveStateCount > 0)
        BlendMasked();
    // Field awakenings and activity changes may have destroyed this component or its targets.
    if (FindObjectByInstanceID(selfID) != this)
        return;
    m_InSample = false;
    // A target lost during the blend has just freed the bindings, so nothing is left to add to.
    // The flag it set brings a rebuild at the next sample.
    if (!ValidateBoundCurves())
        return;
    // A clip changed meanwhile: the states' curve entries wait for their rebuild.
    if (AnimationState::ClipChangeCount() == clipChanges)
        BlendAdditive();
    // Sent even when the additive part was skipped, because the ordinary blend may already have
    // written to the transforms.
    NotifyTransforms();
}

// ---- update lists and the frame step ----

void Animation::UpdateList(bool physics, double globalTime)
{
    if (g_UpdateLists == nullptr)
        return;
    IntrusiveList& list = physics ? g_UpdateLists->physics : g_UpdateLists->frame;
    // Members move to a local list and back one at a time, so an update that links or unlinks
    // components cannot break the walk. One linked for the first time meanwhile goes into `list`,
    // not `pending`, and is not walked this time.
    IntrusiveList pending;
    while (IntrusiveListNode* node = list.First())
        pending.PushBack(*node);
    // Oldest member first; a member that leaves meanwhile is no longer in `pending`.
    while (IntrusiveListNode* node = pending.Last())
    {
        // Put back before its update, so the update is free to unlink or even destroy the
        // component. Taking from the back and adding at the front keeps the order as it was.
        list.PushFront(*node);
        static_cast<UpdateNode*>(node)->owner->UpdateAnimation(globalTime);
    }
}

void Animation::PlayerLoopStep()
{
    TimeManager* time = TimeManager::Get();
    if (time == nullptr)
        return;
    // One hook serves both steps: inside the fixed step only the physics list is walked, otherwise
    // only the frame list.
    UpdateList(time->IsInsideFixedStep(), LegacyAnimationCurrentTime());
}

// ---- the module interface (network state synchronisation) ----

namespace
{
class LegacyAnimationModule final : public LegacyAnimationInterface
{
public:
    int GetStateCount(Animation* animation) override { return animation->GetStateCount(); }
    void GetStates(Animation* animation, AnimationStateRecord* states, int count) override
    {
        // The smaller count is used, so neither the caller's array nor the state list is overrun.
        // Records match states by index, so both sides need their states in the same order.
        const int available = std::min(count, animation->GetStateCount());
        for (int i = 0; i < available; ++i)
        {
            AnimationState* state = animation->GetStateAtIndex(i);
            states[i].enabled = state->IsEnabled();
            float weight = state->GetWeight();
            // The weight travels as its raw bits and SetStates copies them back the same way, so
            // no rounding or conversion happens.
            std::memcpy(&states[i].stateValue, &weight, sizeof(float));
            states[i].time = static_cast<float>(state->GetTime());
        }
    }
    void SetStates(Animation* animation, const AnimationStateRecord* states, int count) override
    {
        const int available = std::min(count, animation->GetStateCount());
        for (int i = 0; i < available; ++i)
        {
            AnimationState* state = animation->GetStateAtIndex(i);
            state->SetEnabled(states[i].enabled);
            float weight = 0.0f;
            std::memcpy(&weight, &states[i].stateValue, sizeof(float));
            state->SetWeight(weight);
            state->SetTime(states[i].time);
        }
    }
};
LegacyAnimationModule* g_Module = nullptr;
} // namespace

void Animation::InitializeClass()
{
    SetAnimationClipModifiedCallback(&AnimationState::OnClipModified);
    // The null tests here and for the module let initialisation run twice without losing an
    // earlier allocation.
    if (g_UpdateLists == nullptr)
        g_UpdateLists = MORVO_NEW(UpdateLists, kMemAnimation)();
    GetPlayerLoopHooks().legacyAnimationUpdate = &Animation::PlayerLoopStep;
    if (g_Module == nullptr)
        g_Module = MORVO_NEW(LegacyAnimationModule, kMemAnimation)();
    LegacyAnimationInterface::Set(g_Module);
    CreateCurveBindingCache();
    // The first pair leads to m_AnimateOnlyIfVisible, the name Transfer reads for version 2 data;
    // the second leads to the present m_AnimatePhysics.
    RegisterRenamedField("Animation", "m_AnimateIfVisible", "m_AnimateOnlyIfVisible");
    RegisterRenamedField("Animation", "m_PlayFixedFrameRate", "m_AnimatePhysics");
    GetGlobalCallbacks()[kNeverRunCallbacks].Register(&ClearScriptPropertyTables);
}

void Animation::CleanupClass()
{
    // Each shared slot is cleared only if it still holds this class's entry, so a replacement set
    // by someone else survives. The slots are emptied before the module and lists behind them are
    // deleted.
    if (GetAnimationClipModifiedCallback() == &AnimationState::OnClipModified)
        SetAnimationClipModifiedCallback(nullptr);
    if (GetPlayerLoopHooks().legacyAnimationUpdate == &Animation::PlayerLoopStep)
        GetPlayerLoopHooks().legacyAnimationUpdate = nullptr;
    if (LegacyAnimationInterface::Get() == g_Module)
        LegacyAnimationInterface::Set(nullptr);
    MORVO_DELETE(g_Module, kMemAnimation);
    g_Module = nullptr;
    MORVO_DELETE(g_UpdateLists, kMemAnimation);
    g_UpdateLists = nullptr;
    DestroyCurveBindingCache();
    GetGlobalCallbacks()[kNeverRunCallbacks].Unregister(&ClearScriptPropertyTables);
    DestroyAnimatablePropertyTables();
}

// ---- stored form ----

template <typename TransferFunction>
void Animation::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.DeclareVersion(3);
    transfer.Transfer(m_Animation, "m_Animation", 2048);
    transfer.Transfer(m_Animations, "m_Animations", 2048);
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Version 2 stored a single bool in place of the culling type: true becomes culling by
        // renderers and false always animate.
        if (transfer.StoredVersionIs(2))
        {
            bool onlyIfVisible = false;
            transfer.Transfer(onlyIfVisible, "m_AnimateOnlyIfVisible");
            m_CullingType = onlyIfVisible ? kCullingBasedOnRenderers : kCullingAlwaysAnimate;
        }
    }
    transfer.Transfer(m_PlayAutomatically, "m_PlayAutomatically", 2048);
    transfer.Transfer(m_AnimatePhysics, "m_AnimatePhysics");
    // The bools before this take a byte each, so the stream is brought back to its boundary before
    // the culling type.
    transfer.Align();
    transfer.Transfer(m_CullingType, "m_CullingType");
    // Stored values 2 and 3 are folded as in SetCullingType, so the rest of the code need not
    // handle them.
    if (m_CullingType == 2 || m_CullingType == 3)
        m_CullingType = kCullingBasedOnRenderers;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Animation)

Object* ProduceAnimation(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Animation, label)(label, mode);
}
