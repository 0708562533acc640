/*
 * Exercises a controller that plays a base controller's clips with some of them replaced, kept as
 * pairs of an original and its override. The fixture starts a scene runtime, and MakeBase builds a
 * base with four clips and an override over it; the clip pointers and both controllers are null
 * until it has run. The tests swap clips, destroy objects or read stored copies, then compare clip
 * lists index by index with the base's order. Users told of a change are collected in a global
 * list that has to be emptied between causes.
 */
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimationSetBindings.h"
#include "Runtime/Humanoid/AnimatorOverrideController.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Humanoid/TestSupport/ControllerMessageRecorder.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <vector>

#include <gtest/gtest.h>

namespace
{
class AnimatorOverrideControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyAnimationAndHumanoidClasses, &RegisterControllerChangeRecorder);
        g_ToldOfControllerChange.clear();
    }
    void TearDown() override { StopSceneRuntime(); }

    AnimationClip* MakeClip(const char* name)
    {
        auto* clip = static_cast<AnimationClip*>(
            ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
        clip->SetName(name);
        // The constant and its Clip are taken from the clip's own allocator, not from the
        // fixture's arena. They stay at their defaults: the tests use only their address, which
        // tells one clip's muscle clip from another's.
        BlobBlockAllocator& arena = clip->GetMuscleClipAllocator();
        ClipMuscleConstant* constant = NewBlobElements<ClipMuscleConstant>(&arena, 1);
        constant->m_Clip.Set(NewBlobElements<Clip>(&arena, 1));
        clip->SetMuscleClip(constant, sizeof(ClipMuscleConstant));
        return clip;
    }

    template <typename T>
    T* Make(const char* name)
    {
        T* object = MORVO_NEW(T, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(object);
        object->SetName(name);
        return object;
    }

    // The base plays walk, run, a second "walk" and jump (in that clip order).
    void MakeBase()
    {
        walk = MakeClip("walk");
        run = MakeClip("run");
        // Shares its name with the clip at index 0, so a lookup of walk by name has two candidates
        // and has to settle on the first.
        walk2 = MakeClip("walk");
        jump = MakeClip("jump");
        base = Make<AnimatorController>("base");
        // The clip order fixes the indices 0 to 3 that the expected lists rely on, and the name
        // table gives 0x77 the text that StringFromID later answers through the override.
        base->SetControllerConstant(MakeTestController(arena), {{0x77, "Idle"}},
                                    {PPtr<AnimationClip>(walk), PPtr<AnimationClip>(run), PPtr<AnimationClip>(walk2),
                                     PPtr<AnimationClip>(jump)});
        over = Make<AnimatorOverrideController>("over");
        over->SetController(PPtr<RuntimeAnimatorController>(base));
    }

    static std::vector<PPtr<AnimationClip>> Refs(std::initializer_list<AnimationClip*> clips)
    {
        std::vector<PPtr<AnimationClip>> references;
        for (AnimationClip* clip : clips)
            references.push_back(PPtr<AnimationClip>(clip));
        return references;
    }

    // Holds what MakeTestController builds. As a member it is destroyed only after TearDown has
    // stopped the runtime that uses it.
    BlobBlockAllocator arena;
    AnimationClip *walk = nullptr, *run = nullptr, *walk2 = nullptr, *jump = nullptr;
    AnimatorController* base = nullptr;
    AnimatorOverrideController* over = nullptr;
};
} // namespace

TEST_F(AnimatorOverrideControllerTest, SubstitutionsFollowTheFirstClipOfAName)
{
    MakeBase();
    AnimationClip* sneak = MakeClip("sneak");
    AnimationClip* sprint = MakeClip("sprint");
    EXPECT_EQ(over->GetClipByName("walk", true), nullptr); // no pair yet
    over->SetClipByName("walk", sneak);                    // the first "walk" only
    over->SetClip(run, sprint);
    over->SetClipByName("missing", sprint); // nothing
    EXPECT_EQ(over->GetClips().size(), 2u);
    EXPECT_EQ(over->GetAnimationClips(), Refs({sneak, sprint, walk2, jump}));
    // A clip without a pair is reported as itself, so this list equals the effective one for as
    // long as both overrides are alive.
    EXPECT_EQ(over->GetOverrideClips(), Refs({sneak, sprint, walk2, jump}));
    EXPECT_EQ(over->GetOriginalClips(), Refs({walk, run, walk2, jump}));

    // The flag chooses between the override (true) and the original (false) of a pair. Jump is a
    // clip of the base but has no pair, so both forms answer null; an unknown name answers null as
    // well.
    struct Case
    {
        const char* name;
        bool effective;
        AnimationClip* expected;
    } cases[] = {{"walk", true, sneak}, {"walk", false, walk}, {"run", true, sprint},
                 {"jump", true, nullptr}, {"jump", false, nullptr}, {"nothing", true, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(over->GetClipByName(c.name, c.effective), c.expected) << c.name << c.effective;
    EXPECT_EQ(over->GetClip(run, false), run);

    // A destroyed override plays the original, and is reported empty as stored.
    DeleteObject(sprint);
    EXPECT_EQ(over->GetAnimationClips(), Refs({sneak, run, walk2, jump}));
    const std::vector<PPtr<AnimationClip>> stored = over->GetOverrideClips();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[1].Dereference(), nullptr);
    // Walk2 has no pair and still answers itself, so an empty entry means a pair whose override is
    // gone, not a clip without a pair.
    EXPECT_EQ(stored[2], PPtr<AnimationClip>(walk2));
    EXPECT_EQ(over->GetClipByName("run", true), run);
    // Setting the same original again replaces its pair.
    over->SetClip(walk, nullptr);
    // Still the two pairs of walk and run: the null override leaves walk's pair in place, and both
    // fall back to their originals.
    EXPECT_EQ(over->GetClips().size(), 2u);
    EXPECT_EQ(over->GetAnimationClips(), Refs({walk, run, walk2, jump}));
}

TEST_F(AnimatorOverrideControllerTest, ChangesDropTheBindingsAndTellTheUsers)
{
    MakeBase();
    ControllerUser* animator = Make<ControllerUser>("animator");
    over->AddUser(animator->link);
    const AnimationSetBindings* bindings = over->GetAnimationSetBindings();
    ASSERT_NE(bindings, nullptr);
    // Index 1 is run in the base's clip order, so the set has to point to run's muscle clip until
    // a pair replaces it.
    EXPECT_EQ(bindings->clipSet->clips[1].clipConstant, run->GetMuscleClip());
    EXPECT_EQ(over->GetControllerConstant(), base->GetControllerConstant());
    EXPECT_EQ(over->StringFromID(0x77), EngineString("Idle"));

    AnimationClip* sprint = MakeClip("sprint");
    over->SetClip(run, sprint);
    // Whole-vector equality also fails if one change tells the same user twice.
    EXPECT_EQ(g_ToldOfControllerChange, std::vector<Object*>{animator});
    // Fetched again because a pointer taken before a change may not be used after it.
    bindings = over->GetAnimationSetBindings();
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(bindings->clipSet->clips[1].clipConstant, sprint->GetMuscleClip());

    // A changed clip (watched through the override list) and a changed base reach the users too.
    g_ToldOfControllerChange.clear();
    sprint->NotifyUsers(kOnDidModifyMotion);
    EXPECT_EQ(g_ToldOfControllerChange, std::vector<Object*>{animator});
    g_ToldOfControllerChange.clear();
    base->NotifyUsers();
    EXPECT_EQ(g_ToldOfControllerChange, std::vector<Object*>{animator});
    // The base going away unlinks the override and leaves it without a constant.
    g_ToldOfControllerChange.clear();
    DeleteObject(base);
    EXPECT_EQ(g_ToldOfControllerChange, std::vector<Object*>{animator});
    EXPECT_EQ(over->GetControllerConstant(), nullptr);
    EXPECT_EQ(over->GetAnimationSetBindings(), nullptr);
    EXPECT_TRUE(over->GetClips().empty()); // building without a base drops the substitutions
}

TEST_F(AnimatorOverrideControllerTest, StoredOverridesRoundTripAndLoopingBasesEndTheWalk)
{
    MakeBase();
    // Run is already a clip of the base, so it is expected at index 1 as itself and again at index
    // 3 in place of jump.
    over->SetClip(jump, run);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *over, 0);
    TypeTree tree;
    GenerateTypeTree(*over, tree, 0);
    // One copy is read directly, which needs the bytes in exactly the current layout, the other
    // field by field through the type tree.
    AnimatorOverrideController* native = Make<AnimatorOverrideController>("native");
    ReadObjectFromMemory(*native, bytes, 0);
    AnimatorOverrideController* safe = Make<AnimatorOverrideController>("safe");
    EXPECT_FALSE(SafeReadObject(*safe, bytes, tree).failed);
    for (AnimatorOverrideController* read : {native, safe})
    {
        read->AwakeAfterLoad(0);
        EXPECT_EQ(read->GetController(), base);
        EXPECT_EQ(read->GetAnimationClips(), Refs({walk, run, walk2, run}));
        EXPECT_EQ(read->GetClipByName("jump", false), jump);
    }
    EXPECT_EQ(base->GetUsers().size(), 3); // every override registered itself with the base

    // Two overrides naming each other (damaged or hostile data): walks answer none.
    AnimatorOverrideController* other = Make<AnimatorOverrideController>("other");
    other->SetController(PPtr<RuntimeAnimatorController>(over));
    over->SetController(PPtr<RuntimeAnimatorController>(other));
    EXPECT_EQ(over->GetControllerConstant(), nullptr);
    EXPECT_TRUE(over->GetAnimationClips().empty());
    EXPECT_EQ(other->StringFromID(0x77), EngineString());
    // An object of another class as base counts as none.
    over->SetController(PPtr<RuntimeAnimatorController>(static_cast<Object*>(walk)));
    EXPECT_EQ(over->GetController(), nullptr);
}
