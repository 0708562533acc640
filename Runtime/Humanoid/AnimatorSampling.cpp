// One clip posed on an animator's hierarchy at one time, outside the frame update (the script's
// GameObject.SampleAnimation): a one-state controller over the clip is built with its own avatar
// state and bindings in a scratch arena, evaluated once and written through the bindings.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationSampling.h"
#include "Runtime/Animation/AnimatorValueBindings.h"
#include "Runtime/Humanoid/AnimatedTransformWriters.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/AvatarEvaluation.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/ControllerEvaluation.h"
#include "Runtime/Humanoid/HumanPose.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <vector>

namespace
{
// The records of one sampling; the bindings listen to their targets and must be destroyed before
// the arena goes.
struct SampleState
{
    // A destructor body runs before the members are destroyed, so the arena is still alive while
    // the two destroy calls below use it.
    BlobBlockAllocator arena;
    AnimatorBindingConstant* binding = nullptr;
    AvatarTransformBindings* transforms = nullptr;
    // Runs on each way out of the functions that own a sample, early returns included. One or both
    // pointers can still be null at that point and are passed on as they are.
    ~SampleState()
    {
        DestroyAnimatorBindingConstant(binding, arena);
        DestroyAvatarTransformBindings(transforms, arena);
    }
};

// Each step runs only if the one before it gave a record, so a failed allocation carries a null
// down the chain to the single check on the defaults. Records already built are not undone one by
// one; their memory belongs to the caller's arena. The controller must not outlive that arena.
ControllerConstant* OneStateController(std::uint32_t stateID, BlobAllocator& arena)
{
    BlendTreeConstant* tree = BuildSingleClipBlendTree(0, arena);
    // The same hash is given for two of the state's ids. SampleMotion puts this hash into its jump
    // request, which is how the request finds the state.
    StateConstant* state = tree != nullptr ? CreateStateConstant(nullptr, 0, 1.0f, false, false, 0.0f, &tree, 1,
                                                                 stateID, stateID, 0, false, arena)
                                           : nullptr;
    StateMachineConstant* machine = state != nullptr ? CreateStateMachineConstant(&state, 1, 0, nullptr, 0, 1, arena)
                                                     : nullptr;
    LayerConstant* layer = machine != nullptr ? BuildLayerConstant(0, 0, arena) : nullptr;
    ValueArrayConstant* parameters = layer != nullptr ? CreateValueArrayConstant(kValueFloat, 0, arena) : nullptr;
    ValueArray* defaults = parameters != nullptr ? CreateValueArray(*parameters, arena) : nullptr;
    // The defaults exist only if the tree, state, machine, layer and parameters do, so this one
    // test also covers the layer written to below.
    if (defaults == nullptr)
        return nullptr;
    layer->m_DefaultWeight = 1.0f;
    // Sets 32 bits in the first word and the low 27 in the second, 59 in total, so the layer's
    // body mask holds back none of them.
    HumanPoseMask full{0xFFFFFFFFu, 0x07FFFFFFu};
    layer->m_BodyMask = full;
    return BuildControllerConstant(1, &layer, 1, &machine, parameters, defaults, arena);
}

// False means that the clip was not applied here: the object has no Animator, or SampleMotion gave
// up. The cast relies on the lookup returning nothing but an Animator or a class derived from it.
bool SampleThroughAnimator(Morvo::GameObject& gameObject, AnimationClip& clip, float time)
{
    auto* animator = static_cast<Animator*>(gameObject.FindComponentDerivedFrom(ClassID::Animator));
    return animator != nullptr && animator->SampleMotion(clip, time);
}
} // namespace

void InstallAnimatorSampleHook()
{
    SetAnimatorSampleHook(&SampleThroughAnimator);
}

// Clears the hook whatever function it holds at that moment.
void RemoveAnimatorSampleHook()
{
    SetAnimatorSampleHook(nullptr);
}

// A humanoid shown with a clip that has nothing for it stands in the default human pose: no muscle
// moved, the body at the avatar transform. The caller still samples the clip curve by curve.
void Animator::PoseDefaultHumanPose(Transform& root)
{
    // The avatar is read from its asset and the evaluation records are made new in the scratch
    // arena, so the animator's own evaluation memory is not used. Without a humanoid avatar the
    // hierarchy is left as it is.
    Avatar* avatar = GetAvatar();
    const AvatarConstant* avatarConstant = avatar != nullptr ? avatar->GetAvatarConstant() : nullptr;
    if (avatarConstant == nullptr || !AvatarConstantIsHumanoid(*avatarConstant))
        return;
    SampleState sample;
    BlobBlockAllocator& arena = sample.arena;
    AvatarMemory* memory = CreateAvatarMemory(arena);
    AvatarInput* input = CreateAvatarInput(arena);
    AvatarWorkspace* workspace = CreateAvatarWorkspace(*avatarConstant, arena);
    AvatarOutput* output = CreateAvatarOutput(*avatarConstant, m_HasTransformHierarchy, arena);
    // The kind of binding must follow the same flag as the output made above: one kind for bones
    // that are Transforms, the other for an optimized hierarchy.
    sample.transforms = m_HasTransformHierarchy ? CreateAvatarTransformBindings(root, *avatarConstant, arena)
                                                : CreateOptimizedAvatarTransformBindings(root, *avatarConstant, arena);
    // The records come from separate allocations, so each pointer used below is tested first.
    // Giving up here happens before any pose is written.
    if (memory == nullptr || input == nullptr || workspace == nullptr || output == nullptr ||
        sample.transforms == nullptr || output->m_RootPose == nullptr || output->m_OutputPose == nullptr ||
        output->m_SkeletonPose == nullptr || workspace->m_HumanSkeletonPoses[0] == nullptr ||
        workspace->m_HumanSkeletonPoses[1] == nullptr)
        return;
    // Cleared poses are the input that means no muscle is moved. They must be cleared before the
    // next call turns them into a skeleton pose.
    HumanPoseClear(*output->m_RootPose);
    HumanPoseClear(*output->m_OutputPose);
    HumanPoseToSkeleton(*avatarConstant->m_Human, *output->m_RootPose, nullptr, memory->m_AvatarX,
                        *output->m_OutputPose, *workspace->m_HumanSkeletonPoses[0], *workspace->m_HumanSkeletonPoses[1]);
    // The human skeleton poses solved above are carried over to the avatar's own skeleton, which
    // gives the m_SkeletonPose that is written to the bones next. Swapping the two steps would
    // retarget poses that are not solved yet.
    RetargetToAvatarSkeleton(*avatarConstant, *input, *output, *memory, *workspace);
    SetSkeletonLocalPose(*sample.transforms, *output->m_SkeletonPose);
    // Only the skeleton's own changes are told, and only to the root.
    SendSkeletonTransformChanges(root, *sample.transforms, false, 0x7FFFFFFFu);
}

// Returns true only after the values have been written. A clip without muscle data may still
// change the pose, through the default human pose, and yet returns false.
bool Animator::SampleMotion(AnimationClip& clip, float time)
{
    const ClipMuscleConstant* muscle = clip.GetMuscleClip();
    Transform* root = GetAvatarRoot();
    if (root == nullptr)
        return false;
    if (muscle == nullptr)
    {
        PoseDefaultHumanPose(*root);
        return false;
    }
    SampleState sample;
    BlobBlockAllocator& arena = sample.arena;
    Avatar* avatar = GetAvatar();
    const AvatarConstant* avatarConstant = avatar != nullptr ? avatar->GetAvatarConstant() : nullptr;
    // An animator without an avatar gets an empty constant from the arena, so the calls below can
    // take the constant by reference in both cases.
    if (avatarConstant == nullptr)
        avatarConstant = CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, xform(), arena);
    // The clip's name serves as the state's name. The controller and the jump request must use
    // this same value, or the request would name a state that does not exist.
    const std::uint32_t stateID = std::uint32_t(AnimatorStringToHash(clip.GetName()));
    ControllerConstant* controller = avatarConstant != nullptr ? OneStateController(stateID, arena) : nullptr;
    AnimationSetBindings* set =
        controller != nullptr ? CreateAnimationSetBindingsFromClips(controller, {&clip}, arena) : nullptr;
    if (set == nullptr || set->clipSet == nullptr)
        return false;
    AvatarMemory* memory = CreateAvatarMemory(arena);
    AvatarInput* input = CreateAvatarInput(arena);
    AvatarWorkspace* workspace = CreateAvatarWorkspace(*avatarConstant, arena);
    AvatarOutput* output = CreateAvatarOutput(*avatarConstant, m_HasTransformHierarchy, arena);
    sample.transforms = m_HasTransformHierarchy ? CreateAvatarTransformBindings(*root, *avatarConstant, arena)
                                                : CreateOptimizedAvatarTransformBindings(*root, *avatarConstant, arena);
    // Every curve is written, constant or not.
    sample.binding = m_HasTransformHierarchy
                         ? CreateAnimatorBindingConstant(*set, *root, *avatarConstant, *controller, false, arena)
                         : CreateOptimizedAnimatorBindingConstant(*set, *root, *avatarConstant, *controller, false, arena);
    if (memory == nullptr || input == nullptr || workspace == nullptr || output == nullptr ||
        sample.transforms == nullptr || sample.binding == nullptr || sample.binding->defaults == nullptr)
        return false;
    // The layout of the bound values comes from the binding. Controller memory, workspace and
    // output array are all sized from it, so an index means the same value in each of them.
    const ValueArrayConstant& values = *sample.binding->defaults->valueConstant;
    ControllerMemory* controllerMemory = CreateControllerMemory(*controller, *avatarConstant, values, arena);
    workspace->m_ControllerWorkspace = CreateControllerWorkspace(*controller, *avatarConstant, *set, values, arena);
    output->m_Values = CreateValueArray(values, arena);
    // One request is enough because the controller has one layer.
    input->m_GotoStateRequest = NewEvaluationArray<GotoStateRequest>(arena, 1);
    ClipSetMemory* clipMemory = CreateClipSetMemory(*set->clipSet, false, arena);
    if (controllerMemory == nullptr || workspace->m_ControllerWorkspace == nullptr || output->m_Values == nullptr ||
        input->m_GotoStateRequest == nullptr || clipMemory == nullptr)
        return false;
    memory->m_ControllerMemory.Set(controllerMemory);

    // A jump to the state at the time, evaluated without advancing.
    const float duration = muscle->m_StopTime - muscle->m_StartTime;
    // This flag on the state machine and the request for its layer belong together, the same pair
    // that GotoState leaves for a normal update.
    controllerMemory->m_StateMachineMemory.Get()[0]->m_ActiveGotoState = true;
    input->m_GotoStateRequest[0].m_StateID = stateID;
    // Turns seconds into a share of the clip's length. A clip running from 1 to 3 has a duration
    // of 2, so a time of 0.5 gives 0.25. A clip of no length gives 0 instead of dividing by zero.
    input->m_GotoStateRequest[0].m_NormalizedTime = duration > 0.0f ? time / duration : 0.0f;
    input->m_DeltaTime = 0.0f;
    // The state machines must run before the layers: they take up the jump and settle the state
    // and its time, which the layers then evaluate.
    EvaluateStateMachines(*input, *memory, *workspace, controller, set);
    ControllerEvaluationContext context;
    context.m_Avatar = avatarConstant;
    context.m_Controller = controller;
    context.m_Bindings = set;
    context.m_ClipMemory = clipMemory;
    context.m_Defaults = sample.binding->defaults;
    EvaluateLayers(context, *input, *output, *memory, *workspace);
    const bool humanoid = AvatarConstantIsHumanoid(*avatarConstant);
    if (humanoid)
    {
        // For a humanoid the layers leave a human pose. It has to be solved into a skeleton and
        // retargeted before there is a bone pose to write.
        HumanPoseToSkeletonPass(*avatarConstant, *input, *output, *memory, *workspace, controller);
        RetargetToAvatarSkeleton(*avatarConstant, *input, *output, *memory, *workspace);
        if (output->m_SkeletonPose != nullptr)
            SetSkeletonLocalPose(*sample.transforms, *output->m_SkeletonPose);
    }
    // Comes after the skeleton pose, so where a transform is reached by both, the value from the
    // clip's own curve is the one that stays.
    SetTransformValues(*sample.binding, *output->m_Values, nullptr);
    // Notifications and property writes call out: the scratch records are ours, the animator may go.
    SendAnimatedTransformChanges(*root, *sample.binding, sample.transforms, false);
    // From here on the code reads only the sample and records in its arena, no member of the
    // animator. Keep it so, because the call above may have destroyed the animator.
    const ValueArray& result = *output->m_Values;
    // The smaller of the two counts limits the write: with 5 bound floats and 3 result values, 3
    // are written and nothing is read past the array.
    SetGenericFloatValues(sample.binding->floats, int(std::min(sample.binding->floatCount, result.m_FloatValues.size())),
                          result.m_FloatValues.begin());
    // Object references travel as integers, so they are taken from the integer values of the
    // result.
    SetGenericPPtrValues(sample.binding->pptrs, int(std::min(sample.binding->pptrCount, result.m_IntValues.size())),
                         result.m_IntValues.begin());
    return true;
}
