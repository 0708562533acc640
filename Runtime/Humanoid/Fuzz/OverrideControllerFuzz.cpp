/*
 * Reads each input over one live override controller and checks what it then answers. The objects
 * it can refer to are made once by EnsureWorld and found again through fixed instance IDs, so they
 * persist from input to input. For each of four reader kinds the target is reset, read, awakened
 * and checked, then checked again after a clip substitution. The seed maker drives the same target
 * over three different bases and writes it out, so reader and seeds agree on the IDs.
 */
#include "Runtime/Humanoid/Fuzz/OverrideControllerFuzz.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Humanoid/AnimationSetBindings.h"
#include "Runtime/Humanoid/AnimatorOverrideController.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <vector>

namespace
{
// Fixed instance IDs, far above what a test or fuzz run allocates, so stored references name the
// same objects in every process.
constexpr std::int32_t kFirstWorldID = 0x3F000000;
// The values serve as offsets for the instance IDs, and the first four also index kClipNames, so
// the clips must stay first and in the order of that table. Reordering changes what stored seeds
// refer to.
enum WorldObject
{
    kWalk,
    kRun,
    kJump,
    kSneak,
    kBase,
    kChain, // an override of the base
    kTarget, // the override every input is read over
    kLoopBack, // an override of the target
    kWorldObjectCount,
};
const char* const kClipNames[] = {"walk", "run", "jump", "sneak"};

// Steps by two, so kTarget (6) gets 0x3F00000C, and the odd IDs in between belong to no object of
// this world.
std::int32_t WorldID(int which)
{
    return kFirstWorldID + 2 * which;
}

// The cast is unchecked: T must fit the class that EnsureWorld produced under this ID. An ID
// without an object gives null.
template <typename T>
T* WorldObjectOf(int which)
{
    return static_cast<T*>(InstanceIDToObject(WorldID(which)));
}

template <typename T>
PPtr<T> WorldReference(int which)
{
    return PPtr<T>(WorldID(which));
}

// The class must derive from NamedObject. For the clips the name matters beyond display, because
// CheckTarget looks them up by it.
Object* Produce(int classID, int which, const char* name)
{
    Object* object = ProduceObject(classID, WorldID(which), kMemBaseObject, kCreateObjectDefault);
    if (object != nullptr)
        static_cast<NamedObject*>(object)->SetName(name);
    return object;
}

// Made on first use and again after the object runtime was torn down (the tests restart it).
bool EnsureWorld()
{
    // The loop back is the last object produced, so it is the one looked for.
    if (WorldObjectOf<Object>(kLoopBack) != nullptr)
        return true;
    // Static because the base's controller constant is built in it and is used long after this
    // call returns.
    static BlobBlockAllocator arena;
    for (int clip = kWalk; clip <= kSneak; ++clip)
    {
        auto* made = static_cast<AnimationClip*>(Produce(ClassID::AnimationClip, clip, kClipNames[clip]));
        if (made == nullptr)
            return false;
        // A minimal muscle clip, one constant holding one Clip, built in the clip's own allocator
        // rather than in the shared arena.
        BlobBlockAllocator& clipArena = made->GetMuscleClipAllocator();
        ClipMuscleConstant* constant = NewBlobElements<ClipMuscleConstant>(&clipArena, 1);
        constant->m_Clip.Set(NewBlobElements<Clip>(&clipArena, 1));
        made->SetMuscleClip(constant, sizeof(ClipMuscleConstant));
    }
    auto* base = static_cast<AnimatorController*>(Produce(ClassID::AnimatorController, kBase, "base"));
    auto* chain = static_cast<AnimatorOverrideController*>(Produce(ClassID::AnimatorOverrideController, kChain, "chain"));
    auto* target = static_cast<AnimatorOverrideController*>(Produce(ClassID::AnimatorOverrideController, kTarget, "target"));
    auto* loopBack =
        static_cast<AnimatorOverrideController*>(Produce(ClassID::AnimatorOverrideController, kLoopBack, "loop back"));
    if (base == nullptr || chain == nullptr || target == nullptr || loopBack == nullptr)
        return false;
    arena.Release();
    // Four clip slots with walk in two of them, so a substitution by name also meets a duplicate.
    // Sneak is left out on purpose of the checks: when it turns up in the substituted list, it
    // came from an override.
    base->SetControllerConstant(MakeTestController(arena), {{0x77, "Idle"}},
                                {WorldReference<AnimationClip>(kWalk), WorldReference<AnimationClip>(kRun),
                                 WorldReference<AnimationClip>(kWalk), WorldReference<AnimationClip>(kJump)});
    // The target itself gets no base here. An input that names the loop back as the target's base
    // closes the cycle target, loop back, target.
    chain->SetController(WorldReference<RuntimeAnimatorController>(kBase));
    loopBack->SetController(WorldReference<RuntimeAnimatorController>(kTarget));
    return true;
}

// The target back to no base and no substitutions (building without a base drops them).
void ResetTarget(AnimatorOverrideController& target)
{
    target.SetController(PPtr<RuntimeAnimatorController>());
    target.BuildAnimationSetBindings();
}

// Goes through the instance ID instead of the reference itself, so an ID that names nothing, or an
// object of another class, counts as not live.
bool IsLiveClip(const PPtr<AnimationClip>& reference)
{
    Object* object = InstanceIDToObject(reference.GetInstanceID());
    return object != nullptr && object->IsDerivedFromClass(ClassID::AnimationClip);
}

// Missing bindings and a missing clip set both count as 0 clips, which lets the caller compare
// without null checks.
std::uint32_t BindingClipCount(const AnimationSetBindings* bindings)
{
    return bindings != nullptr && bindings->clipSet != nullptr ? bindings->clipSet->clipCount : 0;
}

// Answers a fixed text for the first rule broken, or null when all hold. The world must exist,
// since the base and the other overrides are used without null checks.
const char* CheckTarget(AnimatorOverrideController& target)
{
    const std::vector<PPtr<AnimationClip>> originals = target.GetOriginalClips();
    const std::vector<PPtr<AnimationClip>> substituted = target.GetAnimationClips();
    const std::vector<PPtr<AnimationClip>> overrides = target.GetOverrideClips();
    // Must come before the loop below, which indexes the originals with the substituted list's
    // positions.
    if (substituted.size() != originals.size() || overrides.size() != originals.size())
        return "the clip lists differ in length from the base's";
    for (std::size_t i = 0; i < substituted.size(); ++i)
        if (substituted[i] != originals[i] && !IsLiveClip(substituted[i]))
            return "a substituted clip is neither the base's nor a live clip";
    for (const char* name : kClipNames)
        for (bool effective : {false, true})
        {
            // Asked for both the original and the effective clip. Finding none is fine; the answer
            // is turned back into a reference so that its ID is looked up again.
            AnimationClip* clip = target.GetClipByName(name, effective);
            if (clip != nullptr && !IsLiveClip(PPtr<AnimationClip>(clip)))
                return "a lookup by name answered something other than a live clip";
        }
    const ControllerConstant* constant = target.GetControllerConstant();
    const AnimationSetBindings* bindings = target.GetAnimationSetBindings();
    auto* base = WorldObjectOf<AnimatorController>(kBase);
    // The counts are compared only when the target ends at the very constant of kBase, recognised
    // by its address. With no base, or one that yields another constant, there is nothing to
    // compare with.
    if (constant != nullptr && constant == base->GetControllerConstant() &&
        BindingClipCount(bindings) != BindingClipCount(base->GetAnimationSetBindings()))
        return "the bindings hold another number of clips than the base's";
    // The other overrides of the world build through the target (the loop) or beside it.
    for (int which : {kChain, kLoopBack})
        WorldObjectOf<AnimatorOverrideController>(which)->GetAnimationSetBindings();
    return nullptr;
}

ByteArray WriteTarget(AnimatorOverrideController& target)
{
    ByteArray bytes;
    WriteObjectToMemory(bytes, target, 0);
    return bytes;
}

// Generated on the first call and kept for the process; an empty child list means not generated
// yet. That first call needs the target to exist, so EnsureWorld has to run before it.
const TypeTree& TargetTree()
{
    static TypeTree tree;
    if (tree.m_Children.empty())
        GenerateTypeTree(*WorldObjectOf<AnimatorOverrideController>(kTarget), tree, 0);
    return tree;
}
} // namespace

std::string RunOverrideControllerFuzzInput(const std::uint8_t* data, std::size_t size)
{
    LogCapture quiet;
    if (!EnsureWorld())
        return "the world could not be made";
    auto* target = WorldObjectOf<AnimatorOverrideController>(kTarget);
    ByteArray bytes;
    bytes.assign(data, data + size);
    for (int kind = 0; kind < 4; ++kind)
    {
        // Every reader kind starts from the same empty target, so what one read left behind can't
        // hide or cause a fault in the next. This also cleans up after an earlier input that
        // returned early with a fault.
        ResetTarget(*target);
        ReadWithReaderKind(kind, bytes, TargetTree(), [&](auto& transfer) { target->VirtualRedirectTransfer(transfer); });
        // Runs after the transfer, as for a loaded object, so the checks see the target after its
        // wake-up and not just the raw fields.
        target->AwakeAfterLoad(0);
        if (const char* fault = CheckTarget(*target))
            return fault;
        // A script's substitution over whatever was read, then the same checks.
        target->SetClipByName("run", WorldReference<AnimationClip>(kSneak));
        if (const char* fault = CheckTarget(*target))
            return fault;
    }
    ResetTarget(*target);
    return "";
}

// Gives up to six seeds, three bases in two byte orders, or an empty list when the world can't be
// made.
FuzzSeedList MakeOverrideControllerFuzzSeeds()
{
    FuzzSeedList seeds;
    if (!EnsureWorld())
        return seeds;
    auto* target = WorldObjectOf<AnimatorOverrideController>(kTarget);
    // Over the base with two substitutions (one empty), over the base's override, and over the
    // override of the target itself.
    for (int baseOf : {kBase, kChain, kLoopBack})
    {
        ResetTarget(*target);
        target->SetController(WorldReference<RuntimeAnimatorController>(baseOf));
        target->SetClipByName("walk", WorldReference<AnimationClip>(kSneak));
        // An empty reference as the substitute, so the seeds hold an override entry without a clip
        // beside the one that names sneak.
        target->SetClipByName("jump", PPtr<AnimationClip>());
        ByteArray bytes = WriteTarget(*target);
        seeds.emplace_back(bytes.begin(), bytes.end());
        // The native seed is already copied, so the buffer can be swapped in place; when the swap
        // fails only the swapped seed is missing.
        if (SwapByteOrderByTypeTree(bytes, TargetTree()))
            seeds.emplace_back(bytes.begin(), bytes.end());
    }
    ResetTarget(*target);
    return seeds;
}
