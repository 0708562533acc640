// Layers and states of the bound animator: queries read the controller constant and the memory;
// jumps and cross-fades are left as requests for the next evaluation.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorController.h"

#include <cmath>
#include <cstdio>

namespace
{
// The animator's instance ID ties the log entry to the object. File and line are those of this
// helper, whichever caller reports.
void LayerError(const char* message, const Animator& animator)
{
    ReportLogEntry(message, 0, __FILE__, __LINE__, kLogModeError, animator.GetInstanceID());
}

// Does no range check, so the index must have been checked against the layer count. The entry
// itself can be null, which is why IsLayerValid tests the result.
const LayerConstant* Layer(const ControllerConstant& controller, int layer)
{
    return controller.m_LayerArray[std::size_t(layer)].Get();
}
} // namespace

int Animator::GetLayerCount() const
{
    return IsBound() ? int(m_ControllerConstant->m_LayerArray.size()) : 0;
}

// An unbound animator gives false without a log entry, while a bad index on a bound one is logged.
// The range is tested before the layer is fetched, and later calls to Layer rely on that order.
bool Animator::IsLayerValid(int layer) const
{
    if (!IsBound())
        return false;
    if (layer < 0 || layer >= GetLayerCount() || Layer(*m_ControllerConstant, layer) == nullptr)
    {
        LayerError("Invalid Layer Index", *this);
        return false;
    }
    return true;
}

// Finds the machine that drives a layer. Layers can name the same machine, so state queries on a
// synchronized layer describe the machine it shares. The constant is written only when the index
// passes the checks, so callers start it at null.
StateMachineMemory* Animator::LayerStateMachineMemory(int layer, const StateMachineConstant** constant) const
{
    if (!IsLayerValid(layer))
        return nullptr;
    const std::uint32_t index = Layer(*m_ControllerConstant, layer)->m_StateMachineIndex;
    const ControllerMemory* memory = GetControllerMemory();
    // The index goes into two arrays, the controller's constants and the animator's memory, so it
    // must fit both.
    if (index == kNoStateMachine || index >= m_ControllerConstant->m_StateMachineArray.size() ||
        index >= memory->m_StateMachineCount)
        return nullptr;
    if (constant != nullptr)
        *constant = m_ControllerConstant->m_StateMachineArray[index].Get();
    return memory->m_StateMachineMemory.Get()[index].Get();
}

EngineString Animator::GetLayerName(int layer) const
{
    if (!IsLayerValid(layer))
        return EngineString();
    // The constant holds only an id for the name. The text comes from the controller asset, and
    // without one the name is empty.
    RuntimeAnimatorController* controller = GetRuntimeAnimatorController();
    return controller != nullptr ? controller->StringFromID(Layer(*m_ControllerConstant, layer)->m_Binding)
                                 : EngineString();
}

float Animator::GetLayerWeight(int layer) const
{
    // With no usable layer, index 0 reports full weight and other indices report none, for example
    // on an animator that is not bound yet.
    if (!IsLayerValid(layer))
        return layer == 0 ? 1.0f : 0.0f;
    return GetControllerMemory()->m_LayerWeights.Get()[layer];
}

void Animator::SetLayerWeight(int layer, float weight)
{
    // The weight scales every value the layer blends in: a NaN or infinite one would put NaN into
    // the bound transforms for as long as it stays, so it is refused and the weight kept.
    if (!std::isfinite(weight))
        return;
    // Finite weights are stored without clamping, so 2.5 or -1 stays as given.
    if (IsLayerValid(layer))
        GetControllerMemory()->m_LayerWeights.Get()[layer] = weight;
}

// A false result leaves the record untouched, because each check comes before the first write to
// it.
bool Animator::GetAnimatorStateInfo(int layer, bool next, AnimatorStateRecord& info) const
{
    const StateMachineConstant* constant = nullptr;
    const StateMachineMemory* memory = LayerStateMachineMemory(layer, &constant);
    if (memory == nullptr || constant == nullptr)
        return false;
    // Outside a transition the next-state fields describe no running state, so the query is
    // refused.
    if (next && !memory->m_InTransition)
        return false;
    const std::uint32_t index = next ? memory->m_NextStateIndex : memory->m_CurrentStateIndex;
    if (index >= constant->m_StateConstantArray.size())
        return false;
    const StateConstant* state = constant->m_StateConstantArray[index].Get();
    if (state == nullptr)
        return false;
    // Ids are unsigned in the constant and signed in the record; 0xFFFFFFFF becomes -1. GotoState
    // casts the other way, so a hash from here can be passed back to it.
    info.nameHash = std::int32_t(state->m_NameID);
    info.pathHash = std::int32_t(state->m_PathID);
    info.tagHash = std::int32_t(state->m_TagID);
    info.loop = state->m_Loop ? 1 : 0;
    // These are the time and duration left in the machine's memory, so they do not include a jump
    // that is still waiting.
    info.normalizedTime = next ? memory->m_NextStatePreviousTime : memory->m_CurrentStatePreviousTime;
    info.length = next ? memory->m_NextStateDuration : memory->m_CurrentStateDuration;
    return true;
}

bool Animator::GetAnimatorTransitionInfo(int layer, AnimatorTransitionRecord& info) const
{
    const StateMachineConstant* constant = nullptr;
    const StateMachineMemory* memory = LayerStateMachineMemory(layer, &constant);
    if (memory == nullptr || constant == nullptr || !memory->m_InTransition)
        return false;
    // The hashes stay 0 if no transition constant belongs to the running transition. The call
    // still succeeds then and reports the time.
    info.nameHash = 0;
    info.userNameHash = 0;
    if (memory->m_CurrentStateIndex < constant->m_StateConstantArray.size())
    {
        const StateConstant* state = constant->m_StateConstantArray[memory->m_CurrentStateIndex].Get();
        const TransitionConstant* transition =
            state != nullptr ? GetTransitionConstant(*constant, *state, memory->m_TransitionId) : nullptr;
        if (transition != nullptr)
        {
            info.nameHash = std::int32_t(transition->m_ID);
            info.userNameHash = std::int32_t(transition->m_UserID);
        }
    }
    info.normalizedTime = memory->m_TransitionTime;
    return true;
}

bool Animator::IsInTransition(int layer) const
{
    const StateMachineMemory* memory = LayerStateMachineMemory(layer, nullptr);
    return memory != nullptr && memory->m_InTransition;
}

// Reads the clips and weights that the last evaluation left in the workspace. The list is empty if
// there is no workspace, no output or, for the next state, no transition.
std::vector<AnimatorClipRecord> Animator::GetAnimationClips(int layer, bool next) const
{
    std::vector<AnimatorClipRecord> result;
    const StateMachineMemory* memory = LayerStateMachineMemory(layer, nullptr);
    const ControllerWorkspace* workspace = m_AvatarWorkspace != nullptr ? m_AvatarWorkspace->m_ControllerWorkspace
                                                                        : nullptr;
    if (memory == nullptr || workspace == nullptr || (next && !memory->m_InTransition))
        return result;
    // Safe to fetch without another check, since a non-null memory means that
    // LayerStateMachineMemory has validated this layer.
    const LayerConstant* layerConstant = Layer(*m_ControllerConstant, layer);
    const std::uint32_t machine = layerConstant->m_StateMachineIndex;
    if (machine >= workspace->m_StateMachineCount || workspace->m_StateMachineOutputs == nullptr)
        return result;
    const StateMachineOutput* output = workspace->m_StateMachineOutputs[machine];
    // A machine keeps one leaf list per motion set. This index picks the layer's own list, also
    // when the machine is shared.
    const std::uint32_t motionSet = layerConstant->m_StateMachineMotionSetIndex;
    if (output == nullptr || motionSet >= output->m_MotionSetCount)
        return result;
    const StateOutput& state = next ? output->m_Destination : output->m_Source;
    // The two states share the weight. With a blend factor of 0.25, a leaf of weight 0.6 counts
    // 0.75 x 0.6 = 0.45 in the source state and 0.25 x 0.6 = 0.15 in the destination.
    const float factor = next ? output->m_BlendFactor : 1.0f - output->m_BlendFactor;
    if (state.m_LeafListArray == nullptr)
        return result;
    const LeafList& leaves = state.m_LeafListArray[motionSet];
    RuntimeAnimatorController* controller = GetRuntimeAnimatorController();
    const std::vector<PPtr<AnimationClip>> clips =
        controller != nullptr ? controller->GetAnimationClips() : std::vector<PPtr<AnimationClip>>();
    for (std::uint32_t i = 0; i < leaves.m_Count && i < leaves.m_Capacity; ++i)
    {
        AnimatorClipRecord record;
        const std::uint32_t clipIndex = leaves.m_ClipIndexArray[i];
        // A leaf whose clip index lies outside the controller's list still adds a record with its
        // weight, but no clip is looked up for it.
        if (clipIndex < clips.size())
        {
            Object* clip = InstanceIDToObject(clips[clipIndex].GetInstanceID());
            record.clipInstanceID = clip != nullptr ? clip->GetInstanceID() : 0;
        }
        record.weight = factor * leaves.m_WeightArray[i];
        result.push_back(record);
    }
    return result;
}

// Changes no state itself: it leaves a flag and a request, and a further call for the same layer
// before the next evaluation overwrites the first.
void Animator::GotoState(int layer, std::int32_t stateHash, float normalizedTime, float transitionDuration,
                         float transitionTime)
{
    if (!IsBound())
        return;
    if (layer == -1)
    {
        // A hash of 0 skips the search and takes the first layer.
        if (stateHash == 0)
        {
            layer = 0;
        }
        else
        {
            // Stops at the first layer whose machine knows the state, so a name used on several
            // layers goes to the lowest index. Synchronized layers are passed over here because a
            // jump on them is refused below.
            for (int i = 0; i < GetLayerCount() && layer == -1; ++i)
            {
                const LayerConstant* candidate = Layer(*m_ControllerConstant, i);
                if (candidate == nullptr || candidate->m_StateMachineMotionSetIndex != 0 ||
                    candidate->m_StateMachineIndex >= m_ControllerConstant->m_StateMachineArray.size())
                    continue;
                const StateMachineConstant* machine =
                    m_ControllerConstant->m_StateMachineArray[candidate->m_StateMachineIndex].Get();
                if (machine != nullptr && FindStateIndex(*machine, std::uint32_t(stateHash)) != -1)
                    layer = i;
            }
            if (layer == -1)
                LayerError("Animator.GotoState: State could not be found", *this);
        }
    }
    // Also ends the call when the search found nothing, since the layer is then still -1.
    if (!IsLayerValid(layer))
        return;
    const LayerConstant* layerConstant = Layer(*m_ControllerConstant, layer);
    // A layer without a state machine has nothing to jump in and is left quietly, unlike an index
    // that is out of range, which is logged.
    if (layerConstant->m_StateMachineIndex == kNoStateMachine)
        return;
    if (layerConstant->m_StateMachineIndex >= m_ControllerConstant->m_StateMachineArray.size() ||
        layerConstant->m_StateMachineIndex >= GetControllerMemory()->m_StateMachineCount)
    {
        LayerError("Animator.GotoState: Cannot find statemachine", *this);
        return;
    }
    if (layerConstant->m_StateMachineMotionSetIndex != 0)
    {
        LayerError("Calling Animator.GotoState on Synchronize layer", *this);
        return;
    }
    // Negative infinity means: leave the state alone if it is already the current one, else start
    // it at 0. A plain 0 would restart it. The hash may match either the path or the name, and the
    // check must come before the value is made finite below.
    if (std::isinf(normalizedTime) && normalizedTime < 0.0f)
    {
        AnimatorStateRecord current;
        if (GetAnimatorStateInfo(layer, false, current) &&
            (current.pathHash == stateHash || current.nameHash == stateHash))
            return;
        normalizedTime = 0.0f;
    }
    StateMachineMemory* memory =
        GetControllerMemory()->m_StateMachineMemory.Get()[layerConstant->m_StateMachineIndex].Get();
    // The flag is kept per state machine and the request per layer, so the two indices can differ:
    // a layer 2 driven by machine 1 sets the flag in slot 1 and the request in slot 2.
    memory->m_ActiveGotoState = true;
    GotoStateRequest& request = m_AvatarInput->m_GotoStateRequest[layer];
    request.m_StateID = std::uint32_t(stateHash);
    // A normalized time that is NaN or infinite would stay in the state's time for good (each step
    // adds to it) and turn its clips' samples into NaN; such a request starts the state at 0. A
    // negative or NaN duration never finishes its cross-fade (nothing else may end a requested one),
    // so it cross-fades at once.
    request.m_NormalizedTime = std::isfinite(normalizedTime) ? normalizedTime : 0.0f;
    request.m_TransitionDuration = transitionDuration > 0.0f ? transitionDuration : 0.0f;
    request.m_TransitionTime = std::isfinite(transitionTime) ? transitionTime : 0.0f;
    // The request record is reused, so an offset from an earlier use must not leak into this jump.
    request.m_CarriedExitOffset = 0.0f;
}

// Adds up the curve statistics of the controller's clips and formats them as text. A clip listed
// twice is counted twice.
EngineString Animator::GetStats()
{
    if (!IsBound())
        return EngineString("Not initialized");
    RuntimeAnimatorController* controller = GetRuntimeAnimatorController();
    const std::vector<PPtr<AnimationClip>> clips =
        controller != nullptr ? controller->GetAnimationClips() : std::vector<PPtr<AnimationClip>>();
    AnimationClipStats total;
    for (const PPtr<AnimationClip>& reference : clips)
    {
        Object* object = InstanceIDToObject(reference.GetInstanceID());
        // A reference that is gone or is not a clip adds nothing to the sums, but it still counts
        // in the printed clip count, which is the length of the list.
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::AnimationClip))
            continue;
        AnimationClipStats stats;
        static_cast<AnimationClip*>(object)->GetStats(stats);
        total.size += stats.size;
        total.positionCurves += stats.positionCurves;
        total.rotationCurves += stats.rotationCurves;
        total.scaleCurves += stats.scaleCurves;
        total.muscleCurves += stats.muscleCurves;
        total.genericCurves += stats.genericCurves;
        total.pptrCurves += stats.pptrCurves;
        total.totalCurves += stats.totalCurves;
        total.constantCurves += stats.constantCurves;
        total.denseCurves += stats.denseCurves;
        total.streamCurves += stats.streamCurves;
    }
    // Without curves the shares are 0, not 0/0.
    auto share = [&total](int count) { return total.totalCurves != 0 ? count * 100.0f / total.totalCurves : 0.0f; };
    // The text is cut to fit this buffer, at most 511 characters and the ending zero. A share is a
    // part of all curves: 3 constant curves out of 12 print as 25.0%.
    char text[512];
    std::snprintf(text, sizeof(text),
                  "Clip Count: %d\nCurves Pos: %d Rot: %d Scale: %d Muscles: %d Generic: %d PPtr: %d\n"
                  "Curves Count: %d Constant: %d (%.1f%%) Dense: %d (%.1f%%) Stream: %d (%.1f%%)\n",
                  int(clips.size()), total.positionCurves, total.rotationCurves, total.scaleCurves,
                  total.muscleCurves, total.genericCurves, total.pptrCurves, total.totalCurves,
                  total.constantCurves, double(share(total.constantCurves)), total.denseCurves,
                  double(share(total.denseCurves)), total.streamCurves, double(share(total.streamCurves)));
    return EngineString(text);
}
