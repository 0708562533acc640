/*
 * Checks animation clips from storage to playback: reading and writing in several forms, damaged
 * input, range and length, event firing and editing, statistics, curve edits and range copies. The
 * fixture starts a scene runtime for a test and installs callbacks that append short strings to
 * one global list, so a test can compare which notifications and events arrived and in what order.
 * A second global holds an optional hook that runs inside an event's delivery, which is how tests
 * change or destroy objects in the middle of a pass. Tests that reuse the list clear it before the
 * step they measure.
 */
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/CurveEditing.h"
#include "Runtime/Animation/Tests/BlobTestSupport.h"
#include "Runtime/Animation/Tests/MuscleClipBuilder.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A user of clips (as states and controllers are).
class ClipUser : public Motion
{
public:
    ClipUser(MemoryLabel label, ObjectCreationMode mode) : Motion(label, mode), link(this) {}
    BackRefLink link;
};

// One log for user messages, the legacy callback and events together, because the tests compare
// the order between these kinds as well as the calls themselves.
std::vector<std::string> g_Calls;
// Runs inside RecordEvent when set. The tests give it lambdas that capture their locals by
// reference, so it must not be called once the test body has returned.
std::function<void(AnimationEvent&, Morvo::Component&)> g_OnEvent;

// Registered for the Motion class, so a ClipUser that is linked to a clip lands here when the clip
// changes.
void OnDidModifyMotion(Object*, int, MessageData&)
{
    g_Calls.push_back("users");
}

void RegisterClipMessages()
{
    RegisterMessageCallback(ClassID::Motion, kOnDidModifyMotion, &OnDidModifyMotion, 0);
}

void RecordClipModified(AnimationClip* clip, LegacyAnimationStateList* states)
{
    // A null clip gets a string of its own, since that is how a clip's destruction shows up here.
    g_Calls.push_back(clip == nullptr ? "callback null" : "callback");
    // At destruction the clip's list is still whole.
    EXPECT_NE(states, nullptr);
}

// Receives the events that FireEvents delivers. The tests fire without an animation state, so a
// state that is not null is an error. std::to_string writes six decimals, hence expected strings
// such as "event 0.500000".
bool RecordEvent(AnimationEvent& event, AnimationState* state, Morvo::Component& target)
{
    EXPECT_EQ(state, nullptr);
    // Recorded before the hook runs: the hook may destroy the clip or the target, and the call has
    // to show up even then.
    g_Calls.push_back("event " + std::to_string(event.time));
    if (g_OnEvent)
        g_OnEvent(event, target);
    return true;
}

AnimationEvent EventAt(float time, const char* function = "OnStep")
{
    AnimationEvent event;
    event.time = time;
    event.functionName = function;
    return event;
}

// Tangents are smoothed as keys are added, so despite the name the values between three or more
// points need not lie on straight segments.
AnimationCurve Line(std::vector<std::pair<float, float>> points)
{
    AnimationCurve curve;
    for (const auto& p : points)
        AddKeySmoothTangents(curve, p.first, p.second);
    return curve;
}

class AnimationClipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime comes up first, with the classes and the message registration the clips rely
        // on; the recorders are installed on top of it.
        StartSceneRuntime(&AnimationClasses::SupplyClassImplementations, &RegisterClipMessages);
        SetAnimationClipModifiedCallback(&RecordClipModified);
        SetAnimationEventDelivery(&RecordEvent);
        g_Calls.clear();
        g_OnEvent = nullptr;
    }
    void TearDown() override
    {
        // The hook and both callbacks go before the runtime stops, so nothing that happens while
        // stopping can call a lambda whose captured locals are gone.
        g_OnEvent = nullptr;
        SetAnimationEventDelivery(nullptr);
        SetAnimationClipModifiedCallback(nullptr);
        StopSceneRuntime();
    }
    // The four-letter name matters: the stored-form tests count on it taking 8 bytes, and the log
    // tests look for "Animation Clip walk".
    AnimationClip* MakeClip()
    {
        auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
        clip->SetName("walk");
        return clip;
    }
    RecordingComponent* MakeTarget()
    {
        auto* target = MORVO_NEW(RecordingComponent, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault, ClassID::Animator);
        // The component is created directly instead of through ProduceObject, so it is given its
        // instance ID by hand.
        Object::AllocateAndRegisterInstanceID(target);
        return target;
    }

    // A clip with all five curve kinds, two events, bounds and a muscle clip.
    AnimationClip* MakeFullClip(bool compressed)
    {
        AnimationClip* clip = MakeClip();
        clip->SetAnimationType(AnimationClip::kGeneric);
        clip->SetCompressed(compressed);
        clip->SetWrapMode(2);
        clip->SetSampleRate(30.0f);
        clip->SetBounds(AABB(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f)));
        QuaternionCurve rotation;
        rotation.path = "Hips";
        rotation.curve.AddKey(KeyframeTpl<Quaternionf>(0.0f, Quaternionf(0.0f, 0.0f, 0.0f, 1.0f)));
        // 0.6 and 0.8 make a unit quaternion (0.36 + 0.64 = 1), so packing and unpacking can
        // return it nearly unchanged.
        rotation.curve.AddKey(KeyframeTpl<Quaternionf>(1.0f, Quaternionf(0.0f, 0.6f, 0.0f, 0.8f)));
        clip->GetRotationCurves().push_back(rotation);
        Vector3Curve position;
        position.path = "Hips";
        position.curve.AddKey(KeyframeTpl<Vector3f>(0.25f, Vector3f(1.0f, 2.0f, 3.0f)));
        clip->GetPositionCurves().push_back(position);
        Vector3Curve scale;
        scale.path = "Hips/Spine";
        scale.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(1.0f, 1.0f, 1.0f)));
        clip->GetScaleCurves().push_back(scale);
        FloatCurve property;
        property.path = "Body";
        property.attribute = "m_Intensity";
        property.classID = 108;
        // The IDs 41, 12 and 17 differ so that a test can tell from the number which field a
        // reference came from. 12 is used twice, for the reference key and for the binding
        // constant's reference list.
        property.script = PPtr<MonoScriptReference>(41);
        property.curve = Line({{0.0f, 1.0f}, {2.0f, 3.0f}});
        clip->GetFloatCurves().push_back(property);
        PPtrCurve swap;
        swap.path = "Body";
        swap.attribute = "m_Sprite";
        swap.classID = 212;
        swap.curve.push_back(PPtrKeyframe{0.5f, PPtr<Object>(12)});
        clip->GetPPtrCurves().push_back(swap);
        AnimationEvent first = EventAt(0.5f);
        first.objectReferenceParameter = PPtr<Object>(17);
        // Pushed straight into the array, without AddEvent finding a position, so the events have
        // to be given in time order here.
        clip->GetEventsForEditing().push_back(first);
        clip->GetEventsForEditing().push_back(EventAt(1.0f, "OnLand"));

        MuscleClipDescription description;
        description.streamed.push_back(Line({{0.0f, 0.0f}, {1.0f, 1.0f}}));
        description.constants = {2.0f, 3.0f};
        description.stopTime = 1.5f;
        // Built in the clip's own allocator, which is why tests that swap the muscle clip release
        // that allocator first.
        ClipMuscleConstant* constant = BuildMuscleClip(description, clip->GetMuscleClipAllocator());
        // The size is just a number handed in; the statistics test expects to read the same 4096
        // back.
        clip->SetMuscleClip(constant, 4096);
        GenericBinding binding;
        binding.path = Crc32OfString("Hips");
        binding.attribute = GenericBinding::kPosition;
        binding.classID = GenericBinding::kTransformClassID;
        clip->GetBindingConstant().genericBindings.push_back(binding);
        clip->GetBindingConstant().pptrCurveMapping.push_back(PPtr<Object>(12));
        return clip;
    }
};

bool SameBytes(const ByteArray& a, const ByteArray& b)
{
    // The sizes are compared first, so memcmp cannot read past the end of the shorter array.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

ByteArray WriteClip(AnimationClip& clip)
{
    ByteArray bytes;
    WriteObjectToMemory(bytes, clip, 0);
    return bytes;
}

TypeTree ClipTree(AnimationClip& clip)
{
    TypeTree tree;
    GenerateTypeTree(clip, tree, 0);
    return tree;
}
} // namespace

// Every stored form reads back what was written: re-writing a read clip gives the same bytes.
TEST_F(AnimationClipTest, StoredFormRoundTripsInBothByteOrdersCompressedOrNot)
{
    for (bool compressed : {false, true})
    {
        AnimationClip* source = MakeFullClip(compressed);
        const ByteArray bytes = WriteClip(*source);
        const TypeTree tree = ClipTree(*source);
        ByteArray swapped = bytes;
        // Swapping needs the type tree, because the bytes alone do not say how wide the fields are
        // and where they lie.
        ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree)) << compressed;

        // Kind 0 reads the bytes directly, 1 reads swapped bytes directly, 2 goes through the type
        // tree, and 3 goes through the type tree with swapped bytes. Kind 1 must also stop exactly
        // at the last byte. With both compression settings that makes eight reads.
        for (int kind = 0; kind < 4; ++kind)
        {
            AnimationClip* read = MakeClip();
            if (kind == 0)
                ReadObjectFromMemory(*read, bytes, 0);
            else if (kind == 1)
                EXPECT_EQ(ReadObjectByteSwapped(*read, swapped).position, swapped.size());
            else if (kind == 2)
                EXPECT_FALSE(SafeReadObject(*read, bytes, tree).failed);
            else
                EXPECT_FALSE(SafeReadObject(*read, swapped, tree, TransferOptions::ByteSwapped).failed);
            SCOPED_TRACE(::testing::Message() << "compressed " << compressed << " kind " << kind);
            // For a compressed clip this asks for more than a faithful read: the rotation is
            // unpacked and packed again, and the second packing must give the same bits as the
            // first.
            EXPECT_TRUE(SameBytes(WriteClip(*read), bytes));
            // Rotations are whole curves in memory whatever the stored form.
            ASSERT_EQ(read->GetRotationCurves().size(), 1u);
            EXPECT_EQ(read->GetRotationCurves()[0].curve.GetKeyCount(), 2);
            ASSERT_NE(read->GetMuscleClip(), nullptr);
            EXPECT_EQ(read->GetMuscleClip()->m_StopTime, 1.5f);
            EXPECT_EQ(read->GetBindingConstant().genericBindings.size(), 1u);
            ASSERT_EQ(read->GetEvents().size(), 2u);
            EXPECT_EQ(read->GetEvents()[0].objectReferenceParameter.GetInstanceID(), 17);
            EXPECT_EQ(read->GetBounds().m_Center.z, 3.0f);
        }
    }
}

// Remapping reaches float-curve scripts, reference keys and scripts, the bindings' scripts and
// reference list, and the events' objects, in the stored order.
TEST_F(AnimationClipTest, RemappingVisitsEveryReference)
{
    AnimationClip* clip = MakeFullClip(false);
    clip->GetPPtrCurves()[0].script = PPtr<MonoScriptReference>(43);
    clip->GetBindingConstant().genericBindings[0].script = PPtr<Object>(51);
    clip->GetEventsForEditing()[1].objectReferenceParameter = PPtr<Object>(18);
    // In order: the float curve's script 41, the reference key 12 and its curve's script 43, the
    // binding's script 51, the reference list's 12, then the events' 17 and 18.
    EXPECT_EQ(CollectVisitedReferences(*clip), (std::vector<std::int32_t>{41, 12, 43, 51, 12, 17, 18}));
}

TEST_F(AnimationClipTest, CompressedClipsWriteOneOfTheTwoRotationVectorsEmpty)
{
    for (bool compressed : {false, true})
    {
        AnimationClip* clip = MakeFullClip(compressed);
        const ByteArray bytes = WriteClip(*clip);
        // Name "walk" (8 bytes), type, two flags and padding: the rotation vector starts at 16.
        const std::uint32_t rotations = WordAt(bytes, 4);
        // WordAt counts in words of four bytes, so word 4 is byte 16: 4 bytes for the name's
        // length, 4 for "walk", 4 for the type, 4 for flags and padding. A compressed clip has its
        // curve in the packed vector instead, so the count here is 0.
        EXPECT_EQ(rotations, compressed ? 0u : 1u);
        AnimationClip* read = MakeClip();
        ReadObjectFromMemory(*read, bytes, 0);
        EXPECT_EQ(read->GetCompressed(), compressed);
        const Quaternionf q = read->GetRotationCurves()[0].curve.GetKey(1).value;
        // The tolerance is there for the packed form, which holds the quaternion with less
        // precision. The plain form goes through the same check.
        EXPECT_NEAR(q.y, 0.6f, 0.001f);
    }
}

TEST_F(AnimationClipTest, TypeTreeListsTheFieldsWithTheirFlags)
{
    AnimationClip* clip = MakeClip();
    const TypeTree tree = ClipTree(*clip);
    std::string fields;
    // The mask keeps two flag bits, so a field can show 0, 1, 16 or 17. Type, name and flags are
    // joined into one string in stored order, so moving or renaming a field fails here just as a
    // changed flag does.
    for (const TypeTree& child : tree.m_Children)
        fields += std::string(child.m_Type.c_str()) + " " + child.m_Name.c_str() + " " +
                  std::to_string(child.m_MetaFlag & 0x11) + "; ";
    EXPECT_EQ(fields, "string m_Name 0; int m_AnimationType 0; bool m_Compressed 16; bool m_UseHighQualityCurve 16; "
                      "vector m_RotationCurves 1; vector m_CompressedRotationCurves 1; vector m_PositionCurves 1; "
                      "vector m_ScaleCurves 1; vector m_FloatCurves 1; vector m_PPtrCurves 1; float m_SampleRate 0; "
                      "int m_WrapMode 0; AABB m_Bounds 0; unsigned int m_MuscleClipSize 0; "
                      "ClipMuscleConstant m_MuscleClip 0; AnimationClipBindingConstant m_ClipBindingConstant 0; "
                      "vector m_Events 1; ");
    EXPECT_EQ(tree.m_Version, 4);
}

// Old data: the flag under its former name, and packed rotations missing altogether.
TEST_F(AnimationClipTest, OldDataReadsTheFormerFlagNameAndKeepsRotationsWithoutPackedCurves)
{
    AnimationClip* source = MakeClip();
    ByteArray bytes = WriteClip(*source);
    TypeTree tree = ClipTree(*source);
    // Renaming in the tree is enough to imitate the old form, because field names live in the tree
    // and not in the bytes.
    for (TypeTree& child : tree.m_Children)
        if (child.m_Name == "m_Compressed")
            child.m_Name = "m_UseCompression";
    // Byte 12 comes after the 8 bytes of the name and the 4 bytes of the type.
    bytes[12] = 1; // m_Compressed
    // Drop the (empty) packed rotation vector: its field and its 4-byte count at 20.
    for (auto it = tree.m_Children.begin(); it != tree.m_Children.end(); ++it)
        if (it->m_Name == "m_CompressedRotationCurves")
        {
            tree.m_Children.erase(it);
            // The erase makes the iterator invalid, so the loop has to stop here.
            break;
        }
    // Bytes 16 to 19 hold the plain rotation count and 20 to 23 the packed one. Tree and bytes
    // must lose the same field, or the fields after it would be read four bytes off.
    bytes.erase(bytes.begin() + 20, bytes.begin() + 24);

    // The target is a full clip on purpose. The data holds no rotations, so the one curve with two
    // keys found afterwards is the target's own, left alone because the packed field is missing.
    AnimationClip* read = MakeFullClip(false);
    EXPECT_FALSE(SafeReadObject(*read, bytes, tree).failed);
    EXPECT_TRUE(read->GetCompressed());
    ASSERT_EQ(read->GetRotationCurves().size(), 1u);
    EXPECT_EQ(read->GetRotationCurves()[0].curve.GetKeyCount(), 2);
}

// Bindings of data that stores none come from the muscle clip once, however often it is read.
TEST_F(AnimationClipTest, SafeReadsTakeBindingsFromTheMuscleClipOnlyWhenNoneAreStored)
{
    AnimationClip* source = MakeFullClip(false);
    source->GetBindingConstant().genericBindings.clear();
    MuscleClipDescription description;
    description.constants = {1.0f, 1.0f, 1.0f};
    const std::uint32_t px = Crc32OfString("PositionX");
    // Three neighbouring attributes on path 9 are the three components of one position, so they
    // must come back as a single binding.
    description.bindings = {{9, px}, {9, px + 1}, {9, px + 2}};
    // The clip lets go of the old muscle clip before the allocator is released, so it does not
    // point at freed memory in between.
    source->SetMuscleClip(nullptr, 0);
    source->GetMuscleClipAllocator().Release();
    source->SetMuscleClip(BuildMuscleClip(description, source->GetMuscleClipAllocator()), 2048);
    const ByteArray bytes = WriteClip(*source);
    const TypeTree tree = ClipTree(*source);
    AnimationClip* read = MakeClip();
    // The second pass reads into the same clip: bindings that were appended to those of the first
    // pass would show up as two.
    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_FALSE(SafeReadObject(*read, bytes, tree).failed);
        ASSERT_EQ(read->GetBindingConstant().genericBindings.size(), 1u) << pass;
        EXPECT_EQ(read->GetBindingConstant().genericBindings[0].path, 9u);
    }
    // Stored bindings are taken as they are.
    AnimationClip* withBindings = MakeFullClip(false);
    const ByteArray stored = WriteClip(*withBindings);
    AnimationClip* again = MakeClip();
    EXPECT_FALSE(SafeReadObject(*again, stored, ClipTree(*withBindings)).failed);
    ASSERT_EQ(again->GetBindingConstant().genericBindings.size(), 1u);
    EXPECT_EQ(again->GetBindingConstant().genericBindings[0].path, Crc32OfString("Hips"));
}

// A muscle clip whose counts disagree is dropped with a warning; the curves and events stay.
TEST_F(AnimationClipTest, InconsistentMuscleClipIsDroppedWithAWarning)
{
    AnimationClip* source = MakeFullClip(false);
    source->GetMuscleClipAllocator().Release();
    MuscleClipDescription description;
    description.constants = {1.0f, 2.0f};
    description.bindings = {{1, 2}}; // one binding for two curves
    source->SetMuscleClip(BuildMuscleClip(description, source->GetMuscleClipAllocator()), 2048);
    const ByteArray bytes = WriteClip(*source);
    const TypeTree tree = ClipTree(*source);
    for (int kind = 0; kind < 2; ++kind)
    {
        // A fresh capture for each kind of read, so both have to give exactly one warning of their
        // own.
        LogCapture log;
        AnimationClip* read = MakeClip();
        if (kind == 0)
            ReadObjectFromMemory(*read, bytes, 0);
        else
            SafeReadObject(*read, bytes, tree);
        EXPECT_EQ(read->GetMuscleClip(), nullptr) << kind;
        EXPECT_EQ(log.CountContaining("Animation Clip walk has a damaged muscle clip"), 1) << kind;
        EXPECT_EQ(read->GetFloatCurves().size(), 1u) << kind;
        EXPECT_EQ(read->GetEvents().size(), 2u) << kind;
        AnimationClipStats stats;
        read->GetStats(stats);
        // With the muscle clip gone the statistics report no curves, even though the clip still
        // has its editable float curve.
        EXPECT_EQ(stats.totalCurves, 0);
    }
}

// Clips come in downloaded bundles: every cut and many flipped bytes read without a crash, and
// nothing read from them indexes outside what was read.
TEST_F(AnimationClipTest, TruncatedAndFlippedClipsReadWithoutHarm)
{
    AnimationClip* source = MakeFullClip(false);
    const ByteArray bytes = WriteClip(*source);
    const TypeTree tree = ClipTree(*source);
    RecordingComponent* target = MakeTarget();
    // Runs what follows a load and then what uses the loaded data. Firing from 0 to 10 walks
    // forwards, and from 10 to 0 takes the path that wraps around the end.
    auto exercise = [&](AnimationClip& clip) {
        clip.CheckConsistency();
        clip.AwakeAfterLoad(0);
        clip.GetRange();
        clip.GetLength();
        AnimationClipStats stats;
        clip.GetStats(stats);
        clip.FireEvents(0.0f, 10.0f, *target);
        clip.FireEvents(10.0f, 0.0f, *target);
    };
    LogCapture log;
    // Steps of 3 against 4-byte words make the cuts fall at each offset within a word: lengths 0,
    // 3, 6 and 9 leave 0, 3, 2 and 1 bytes over.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 3)
    {
        ByteArray part;
        part.assign(bytes.begin(), bytes.begin() + cut);
        AnimationClip* clip = MakeClip();
        ReadObjectFromMemory(*clip, part, 0);
        exercise(*clip);
        // Destroying the clip inside the loop also exercises the destruction of a clip that was
        // read halfway.
        DestroyObjectImmediate(clip);
    }
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
    {
        ByteArray flipped = bytes;
        // The XOR hits the upper half of the word, which turns small counts into huge ones: 1
        // becomes 0x7F7F0001, over two billion. As a float, 1.0 (0x3F800000) becomes 0x40FF0000,
        // which is 7.96875.
        PutWord(flipped, at / 4, WordAt(flipped, at / 4) ^ 0x7F7F0000u);
        AnimationClip* clip = MakeClip();
        ReadObjectFromMemory(*clip, flipped, 0);
        exercise(*clip);
        DestroyObjectImmediate(clip);
        AnimationClip* safe = MakeClip();
        // The tree is the intact one, so the field layout is right and the values alone are
        // damaged.
        SafeReadObject(*safe, flipped, tree);
        exercise(*safe);
        DestroyObjectImmediate(safe);
    }
}

TEST_F(AnimationClipTest, LifecycleNotifiesUsersRangeAndLegacyStates)
{
    AnimationClip* clip = MakeClip();
    EXPECT_EQ(clip->GetCachedRange(), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(clip->GetMuscleClip(), nullptr);
    ClipUser* user = MORVO_NEW(ClipUser, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndRegisterInstanceID(user);
    // The clip reaches the user through this link; without it the "users" entries expected below
    // would be missing.
    clip->AddUser(user->link);
    clip->AwakeAfterLoad(0);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"users", "callback"}));
    // Waking drops the cached range. An infinite start marks it as not computed yet, unlike the
    // (0, 0) of a new clip, and the next GetRange has to work it out.
    EXPECT_EQ(clip->GetCachedRange().first, kInfinity);

    // A type outside 1..3: a legacy clip without muscle clip or bindings.
    for (int type : {0, 4})
    {
        // 0 and 4 are the nearest values on either side of the accepted types.
        AnimationClip* bad = MakeFullClip(false);
        bad->SetAnimationType(type);
        bad->CheckConsistency();
        EXPECT_EQ(bad->GetAnimationType(), AnimationClip::kLegacy);
        EXPECT_EQ(bad->GetMuscleClip(), nullptr);
        EXPECT_TRUE(bad->GetBindingConstant().genericBindings.empty());
        EXPECT_TRUE(bad->GetBindingConstant().pptrCurveMapping.empty());
        EXPECT_TRUE(bad->GetMuscleClipAllocator().IsEmpty());
    }

    // Destruction tells the legacy states (clip null) before anything else happens.
    IntrusiveListNode state;
    // The node goes in by hand, so that the last check can show that destruction unlinks it.
    clip->GetLegacyStates().PushBack(state);
    g_Calls.clear();
    DestroyObjectImmediate(clip);
    // An ASSERT, because the next lines index the first two entries. At destruction the callback
    // comes before the users, the reverse of the order after loading.
    ASSERT_GE(g_Calls.size(), 2u);
    EXPECT_EQ(g_Calls[0], "callback null");
    EXPECT_EQ(g_Calls[1], "users");
    EXPECT_FALSE(state.IsInList());
}

TEST_F(AnimationClipTest, RangeAndLength)
{
    struct Case
    {
        const char* name;
        std::function<void(AnimationClip&)> build;
        // In these cases the length is measured from time 0, not from the first key: keys at 0.5
        // and 2 give a length of 2, not 1.5.
        float start, stop, length;
    };
    // A clip with nothing in it is expected to report the range 0 to 1, so its length is 1 and not
    // 0.
    const Case cases[] = {
        {"nothing", [](AnimationClip&) {}, 0.0f, 1.0f, 1.0f},
        {"float keys", [](AnimationClip& c) {
             FloatCurve f;
             f.curve = Line({{0.5f, 0.0f}, {2.0f, 1.0f}});
             c.GetFloatCurves().push_back(f);
         }, 0.5f, 2.0f, 2.0f},
        {"one reference key", [](AnimationClip& c) {
             // A reference key is held for one frame, so a single key at 1 ends at 1 + 1/30 when
             // the clip runs at 30 frames per second.
             c.SetSampleRate(30.0f);
             PPtrCurve p;
             p.curve.push_back(PPtrKeyframe{1.0f, PPtr<Object>()});
             c.GetPPtrCurves().push_back(p);
         }, 1.0f, 1.0f + 1.0f / 30.0f, 1.0f + 1.0f / 30.0f},
        {"events only", [](AnimationClip& c) {
             // Without curves the events supply the range, from the first one at 0.25 to the last
             // one at 3.
             c.GetEventsForEditing().push_back(EventAt(0.25f));
             c.GetEventsForEditing().push_back(EventAt(3.0f));
         }, 0.25f, 3.0f, 3.0f},
    };
    for (const Case& c : cases)
    {
        AnimationClip* clip = MakeClip();
        c.build(*clip);
        clip->AwakeAfterLoad(0);
        EXPECT_FLOAT_EQ(clip->GetRange().first, c.start) << c.name;
        EXPECT_FLOAT_EQ(clip->GetRange().second, c.stop) << c.name;
        EXPECT_FLOAT_EQ(clip->GetLength(), c.length) << c.name;
    }

    // A humanoid clip's length is its muscle clip's; start and stop still report the curves.
    AnimationClip* human = MakeClip();
    human->SetAnimationType(AnimationClip::kHumanoid);
    FloatCurve f;
    f.curve = Line({{0.0f, 0.0f}, {4.0f, 1.0f}});
    human->GetFloatCurves().push_back(f);
    MuscleClipDescription description;
    description.stopTime = 1.25f;
    ClipMuscleConstant* constant = BuildMuscleClip(description, human->GetMuscleClipAllocator());
    constant->m_StartTime = 0.25f;
    human->SetMuscleClip(constant, 1024);
    human->AwakeAfterLoad(0);
    // The muscle clip gives 1.25 - 0.25 = 1, although the float curve runs to 4.
    EXPECT_FLOAT_EQ(human->GetLength(), 1.0f);
    EXPECT_EQ(human->GetRange(), std::make_pair(0.0f, 4.0f));

    // The frame rate alone leaves a cached range as it is.
    AnimationClip* frames = MakeClip();
    PPtrCurve p;
    p.curve.push_back(PPtrKeyframe{1.0f, PPtr<Object>()});
    frames->GetPPtrCurves().push_back(p);
    frames->SetSampleRate(10.0f);
    frames->AwakeAfterLoad(0);
    // 1 + 1/10, at the rate in force when the range was computed. Computing it again at a rate of
    // 100 would give 1.01, so the second check shows that the cached value was used.
    EXPECT_FLOAT_EQ(frames->GetRange().second, 1.1f);
    frames->SetSampleRate(100.0f);
    EXPECT_FLOAT_EQ(frames->GetRange().second, 1.1f);
}

TEST_F(AnimationClipTest, FireEventsBetweenTwoTimes)
{
    AnimationClip* clip = MakeClip();
    for (float t : {0.0f, 0.5f, 1.0f})
        clip->GetEventsForEditing().push_back(EventAt(t));
    RecordingComponent* target = MakeTarget();
    struct Case
    {
        float from, to;
        std::vector<std::string> fired;
    };
    // A pass leaves out its start time and includes its end time, so passes that follow each other
    // fire an event once: 0 to 0.5 fires the event at 0.5, and 0.5 to 1 does not repeat it. A
    // start at 0 is the exception and fires the event there. When the end is smaller than the
    // start, the pass runs to the clip's end and goes on from 0. A NaN on either side fires
    // nothing.
    const Case cases[] = {
        {0.0f, 0.5f, {"event 0.000000", "event 0.500000"}},
        {0.5f, 1.0f, {"event 1.000000"}},
        {0.9f, 0.1f, {"event 1.000000", "event 0.000000"}},
        {0.5f, 0.5f, {}},
        {kNaN, 1.0f, {}},
        {0.0f, kNaN, {}},
    };
    for (const Case& c : cases)
    {
        g_Calls.clear();
        clip->FireEvents(c.from, c.to, *target);
        EXPECT_EQ(g_Calls, c.fired) << c.from << " " << c.to;
    }
    // A new event goes before existing events of its time.
    EXPECT_EQ(clip->EventInsertPosition(0.5f), 1u);
    // Past the last event the position equals the event count. For NaN no event's time compares
    // less, so the search ends at the front.
    EXPECT_EQ(clip->EventInsertPosition(5.0f), 3u);
    EXPECT_EQ(clip->EventInsertPosition(kNaN), 0u);
}

// Scripts run by an event may change the clip's events or destroy the target or the clip: the
// firing loop never reads a freed event, clip or target.
TEST_F(AnimationClipTest, EventsThatChangeOrDestroyFromTheCallback)
{
    AnimationClip* clip = MakeClip();
    for (float t : {0.1f, 0.2f, 0.3f})
        clip->GetEventsForEditing().push_back(EventAt(t));
    RecordingComponent* target = MakeTarget();

    // Events removed during the first event's call: the rest of the pass finds none.
    g_OnEvent = [&](AnimationEvent& event, Morvo::Component&) {
        // Here the event is read before the array is cleared; the next hook reads it after the
        // array has changed.
        EXPECT_EQ(event.functionName, "OnStep");
        clip->GetEventsForEditing().clear();
    };
    g_Calls.clear();
    clip->FireEvents(0.0f, 1.0f, *target);
    EXPECT_EQ(g_Calls.size(), 1u);

    // Events added during a call (the array grows): the event passed stays valid.
    for (float t : {0.1f, 0.2f})
        clip->GetEventsForEditing().push_back(EventAt(t));
    g_OnEvent = [&](AnimationEvent& event, Morvo::Component&) {
        // The name is read after the adds, so the event handed to the hook must not depend on
        // where the array keeps its elements. The new times start at 5, outside the pass, and so
        // do not fire.
        for (int i = 0; i < 64; ++i)
            clip->AddEvent(EventAt(5.0f + i));
        EXPECT_EQ(event.functionName, "OnStep");
    };
    g_Calls.clear();
    clip->FireEvents(0.0f, 1.0f, *target);
    // The adds put change notifications into the list as well, so the calls are filtered by their
    // prefix.
    EXPECT_EQ(std::count_if(g_Calls.begin(), g_Calls.end(), [](const std::string& c) { return c.rfind("event", 0) == 0; }),
              2);
    // Two events to start with, and 64 more from each of the two calls: 130.
    EXPECT_EQ(clip->GetEvents().size(), 2u + 2u * 64u);

    // The target destroyed by the first event: nothing more is fired.
    g_OnEvent = [&](AnimationEvent&, Morvo::Component& component) { DestroyObjectImmediate(&component); };
    g_Calls.clear();
    clip->FireEvents(0.0f, 1.0f, *target);
    EXPECT_EQ(g_Calls.size(), 1u);

    // The clip itself destroyed by the first event.
    RecordingComponent* other = MakeTarget();
    // This destroys the clip whose FireEvents is still running, so the loop must notice that
    // before it looks for the next event. The earlier target is gone by now, hence the new one.
    g_OnEvent = [&](AnimationEvent&, Morvo::Component&) { DestroyObjectImmediate(clip); };
    g_Calls.clear();
    clip->FireEvents(0.0f, 1.0f, *other);
    // Counted by name and not by list size, because destroying the clip adds notifications of its
    // own. The clip must not be touched after the pass.
    EXPECT_EQ(std::count(g_Calls.begin(), g_Calls.end(), "event 0.100000"), 1);
    EXPECT_EQ(std::count(g_Calls.begin(), g_Calls.end(), "event 0.200000"), 0);
}

// A looping clip of length 1 stepped 3/8 at a time for three loops (steps land exactly on events
// and on the wrap), forwards and backwards (a reversed clip fires from its time to the one before):
// every event, also those sharing a time at either end, fires once per loop.
TEST_F(AnimationClipTest, EachEventFiresOncePerLoopWhereverTheStepsLand)
{
    AnimationClip* clip = MakeClip();
    for (float t : {0.0f, 0.0f, 0.25f, 0.25f, 1.0f, 1.0f})
        clip->GetEventsForEditing().push_back(EventAt(t));
    RecordingComponent* target = MakeTarget();
    struct Case
    {
        const char* name;
        bool reverse;
    };
    for (const Case& c : {Case{"forwards", false}, Case{"backwards", true}})
    {
        g_Calls.clear();
        float previous = c.reverse ? 1.0f : 0.0f;
        for (int step = 1; step <= 8; ++step)
        {
            // 3/8 is exact in binary, so no rounding moves a step off an event. The eight steps
            // give 0.375, 0.75, 0.125, 0.5, 0.875, 0.25, 0.625 and 0, which is three loops.
            const float loop = 0.375f * float(step) - std::floor(0.375f * float(step));
            // Backwards the clip runs from 1 down, and the wrap point is written as 1, not 0: the
            // loop positions 0.375, 0.75 and 0 become 0.625, 0.25 and 1.
            const float time = c.reverse ? (loop == 0.0f ? 1.0f : 1.0f - loop) : loop;
            // The reversed clip passes its new time as the start. In step 3 that is 0.875 to 0.25,
            // which wraps and fires the events at 1, at 0 and at 0.25.
            if (c.reverse)
                clip->FireEvents(time, previous, *target);
            else
                clip->FireEvents(previous, time, *target);
            previous = time;
        }
        // Two events share each time and there are three loops, hence 6. For time 0 this needs the
        // last forward step, 0.625 to 0, to stop short of the events at 0, because the pass that
        // starts at 0 fires them. Firing them at both ends would give 8.
        for (const char* fired : {"event 0.000000", "event 0.250000", "event 1.000000"})
            EXPECT_EQ(std::count(g_Calls.begin(), g_Calls.end(), fired), 6) << c.name << " " << fired;
    }
}

// A script that adds an event at or before the one it runs from: the new event lies behind the
// pass (and in the same loop, one added ahead still fires); the running event never fires again.
TEST_F(AnimationClipTest, AnEventAddedBehindTheRunningOneWaitsForTheNextPass)
{
    AnimationClip* clip = MakeClip();
    for (float t : {0.25f, 0.5f})
        clip->GetEventsForEditing().push_back(EventAt(t));
    RecordingComponent* target = MakeTarget();
    bool added = false;
    g_OnEvent = [&](AnimationEvent&, Morvo::Component&) {
        if (!added)
        {
            // Set before the adds, so the hook changes the clip during the first event alone.
            added = true;
            // The three adds happen while the event at 0.25 runs. The first two go in front of it
            // and shift its index from 0 to 2, so a loop that just counted on from its old index
            // would run it again.
            clip->AddEvent(EventAt(0.1f, "Behind"));
            clip->AddEvent(EventAt(0.25f, "Beside"));
            clip->AddEvent(EventAt(0.75f, "Ahead"));
        }
    };
    // The calls without the clip's change notifications.
    auto fired = [] {
        std::vector<std::string> events;
        std::copy_if(g_Calls.begin(), g_Calls.end(), std::back_inserter(events),
                     [](const std::string& call) { return call.rfind("event", 0) == 0; });
        // Emptied after the copy, so that the next pass is judged by its own events.
        g_Calls.clear();
        return events;
    };
    clip->FireEvents(0.0f, 1.0f, *target);
    EXPECT_EQ(fired(), (std::vector<std::string>{"event 0.250000", "event 0.500000", "event 0.750000"}));
    // Wrapping past the end: the second walk also keeps its place.
    clip->FireEvents(0.9f, 0.3f, *target);
    // Nothing lies after 0.9, so what fires comes from the second walk, 0 to 0.3: "Behind" first,
    // then "Beside", then the older event at 0.25.
    EXPECT_EQ(fired(), (std::vector<std::string>{"event 0.100000", "event 0.250000", "event 0.250000"}));
}

// Events added in any order (stored ones first, reads in between) end up where inserting each at
// its insert position when it came would put it: in time order, each before those of its time
// already there. Times that do not order (NaN, stored events out of order) keep that rule's
// outcome too.
TEST_F(AnimationClipTest, AddedEventsTakeTheirInsertPositionsInTimeOrder)
{
    struct Case
    {
        const char* name;
        // Stored events go straight into the array in the given order, even a wrong one; the added
        // ones go through AddEvent.
        std::vector<std::pair<float, const char*>> stored;
        // "read" reads the events back between two adds.
        std::vector<std::pair<float, const char*>> added;
        std::vector<std::string> order;
    };
    // In the third case a goes before s1, b before s0, c before a, and d after the rest, giving b,
    // s0, c, a, s1, d. In the last case the search for 1.5 among 2 and 1 looks at the 1 first,
    // finds it smaller and stops at the end.
    const Case cases[] = {
        {"descending", {}, {{3.0f, "c"}, {2.0f, "b"}, {1.0f, "a"}}, {"a", "b", "c"}},
        {"equal times, the last added first", {}, {{1.0f, "a"}, {1.0f, "b"}, {1.0f, "c"}}, {"c", "b", "a"}},
        {"before the stored event of its time",
         {{0.5f, "s0"}, {1.0f, "s1"}},
         {{1.0f, "a"}, {0.5f, "b"}, {1.0f, "c"}, {2.0f, "d"}},
         {"b", "s0", "c", "a", "s1", "d"}},
        {"a read between two adds", {}, {{1.0f, "a"}, {0.0f, "read"}, {1.0f, "b"}, {0.5f, "c"}}, {"c", "b", "a"}},
        {"NaN times", {}, {{kNaN, "n"}, {1.0f, "a"}, {0.5f, "b"}}, {"b", "a", "n"}},
        {"stored out of order", {{2.0f, "s2"}, {1.0f, "s1"}}, {{1.5f, "a"}}, {"s2", "s1", "a"}},
    };
    for (const Case& c : cases)
    {
        AnimationClip* clip = MakeClip();
        for (const auto& [time, name] : c.stored)
            clip->GetEventsForEditing().push_back(EventAt(time, name));
        for (const auto& [time, name] : c.added)
        {
            // The read has to see what was added so far. The expected size counts on exactly one
            // add before it, which is where the case places the read.
            if (std::string(name) == "read")
                EXPECT_EQ(clip->GetEvents().size(), c.stored.size() + 1) << c.name;
            else
                clip->AddEvent(EventAt(time, name));
        }
        std::vector<std::string> order;
        for (const AnimationEvent& event : clip->GetEvents())
            order.push_back(event.functionName.c_str());
        EXPECT_EQ(order, c.order) << c.name;
    }
}

// Stored times that do not order (a NaN, or out of order) or added NaN times: each added event
// lands where inserting it in turn at its insert position puts it, and a held cursor follows the
// event it stands on (one past the end moves by every added event).
TEST_F(AnimationClipTest, AddedEventsAmongTimesThatDoNotOrderLandWhereOneByOneInsertionPutsThem)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<float, const char*>> stored;
        std::vector<std::pair<float, const char*>> added;
        std::vector<std::string> order;
        // Cursors held at each stored index and one past the end, after the adds.
        std::vector<std::int32_t> cursors;
    };
    // In the first case, when 1.5 is added the times are 0.5, NaN, 1, 2, 2.5, 3. The search looks
    // at 2, then NaN, then 0.5. NaN is not less than 1.5, so the event lands at index 1, before
    // the NaN. The cursor held on the NaN moves from 0 to 1 with the first add, to 2 with this one
    // and to 3 with the last.
    const Case cases[] = {
        {"NaN stored first",
         {{kNaN, "n"}, {1.0f, "s1"}, {2.0f, "s2"}, {3.0f, "s3"}},
         {{0.5f, "a"}, {2.5f, "b"}, {1.5f, "c"}, {0.25f, "d"}},
         {"d", "a", "c", "n", "s1", "s2", "b", "s3"},
         {3, 4, 5, 7, 8}},
        {"NaN stored between",
         {{1.0f, "s1"}, {kNaN, "n"}, {2.0f, "s2"}, {3.0f, "s3"}},
         {{2.5f, "a"}, {1.5f, "b"}, {0.5f, "c"}, {3.5f, "d"}},
         {"c", "s1", "b", "d", "n", "s2", "a", "s3"},
         {1, 4, 5, 7, 8}},
        {"NaN stored last",
         {{1.0f, "s1"}, {2.0f, "s2"}, {kNaN, "n"}},
         {{3.0f, "a"}, {2.5f, "b"}, {4.0f, "c"}},
         {"s1", "s2", "b", "a", "c", "n"},
         {0, 1, 5, 6}},
        {"stored descending",
         {{3.0f, "s3"}, {2.0f, "s2"}, {1.0f, "s1"}},
         {{2.5f, "a"}, {0.5f, "b"}, {1.5f, "c"}, {3.5f, "d"}},
         {"b", "c", "s3", "s2", "s1", "a", "d"},
         {2, 3, 4, 7}},
        {"added NaN first then ordered times",
         {{1.0f, "s1"}, {2.0f, "s2"}},
         {{kNaN, "n1"}, {kNaN, "n2"}, {1.5f, "a"}, {0.5f, "b"}, {kNaN, "n3"}, {2.5f, "c"}},
         {"n3", "b", "c", "n2", "n1", "s1", "a", "s2"},
         {5, 7, 8}},
        {"equal stored times out of order",
         {{2.0f, "s2"}, {1.0f, "s1"}, {2.0f, "t2"}, {1.0f, "t1"}},
         {{1.0f, "a"}, {2.0f, "b"}, {1.0f, "c"}},
         {"c", "a", "s2", "s1", "t2", "t1", "b"},
         {2, 3, 4, 5, 7}},
    };
    for (const Case& c : cases)
    {
        AnimationClip* clip = MakeClip();
        for (const auto& [time, name] : c.stored)
            clip->GetEventsForEditing().push_back(EventAt(time, name));
        // One cursor for each stored event and one past the end. The vector has its full size
        // before the first hold and is not resized later, so the cursors keep their addresses
        // while the clip holds them.
        std::vector<AnimationEventCursor> cursors(c.stored.size() + 1);
        for (std::size_t i = 0; i < cursors.size(); ++i)
        {
            cursors[i].index = static_cast<std::int32_t>(i);
            clip->HoldEventCursor(cursors[i]);
        }
        for (const auto& [time, name] : c.added)
            clip->AddEvent(EventAt(time, name));
        std::vector<std::string> order;
        for (const AnimationEvent& event : clip->GetEvents())
            order.push_back(event.functionName.c_str());
        EXPECT_EQ(order, c.order) << c.name;
        std::vector<std::int32_t> held;
        for (const AnimationEventCursor& cursor : cursors)
            held.push_back(clip->HeldEventCursorIndex(cursor));
        EXPECT_EQ(held, c.cursors) << c.name;
    }
}

// Large shapes of such times against a model that inserts each added event in turn at the first
// position a binary search finds for its time, moving the cursors at or after it.
TEST_F(AnimationClipTest, ManyAddedEventsAmongTimesThatDoNotOrderLandWhereOneByOneInsertionPutsThem)
{
    struct Case
    {
        const char* name;
        std::size_t storedCount;
        std::size_t addedCount;
        // The time of the i-th stored (or added) event; `random` is a fresh draw for it.
        float (*stored)(std::size_t i, std::uint32_t random);
        float (*added)(std::size_t i, std::uint32_t random);
    };
    // The modulus decides how often times collide: 2000 events spread over 0, 0.5, 1 and NaN give
    // long runs of equal times, where the order among equals is what counts. That case has no
    // stored events, so its null function is not called.
    const Case cases[] = {
        {"NaN among ordered stored times", 600, 1500,
         [](std::size_t i, std::uint32_t) { return i % 7 == 3 ? kNaN : 0.01f * float(i); },
         [](std::size_t, std::uint32_t r) { return r % 20 == 0 ? kNaN : 0.01f * float(r % 700); }},
        {"stored in random order", 700, 1200, [](std::size_t, std::uint32_t r) { return 0.1f * float(r % 90); },
         [](std::size_t, std::uint32_t r) { return 0.1f * float(r % 100); }},
        {"no stored events, a few times and NaN", 0, 2000, nullptr,
         [](std::size_t, std::uint32_t r) { return r % 4 == 3 ? kNaN : 0.5f * float(r % 4); }},
        {"stored descending, added descending", 300, 1000,
         [](std::size_t i, std::uint32_t) { return 300.0f - float(i); },
         [](std::size_t i, std::uint32_t) { return 1000.0f - 0.75f * float(i); }},
    };
    std::uint32_t seed = 5489u;
    for (const Case& c : cases)
    {
        // The seeds are fixed, 5489 for the first case and one more for the next, so a failure
        // repeats with the same times.
        std::mt19937 random(seed++);
        std::vector<std::pair<float, std::string>> model;
        AnimationClip* clip = MakeClip();
        for (std::size_t i = 0; i < c.storedCount; ++i)
        {
            // One number is drawn per event even if the function ignores it. The name carries the
            // index, which makes an event recognisable in the final order even when times are
            // equal.
            model.emplace_back(c.stored(i, random()), "s" + std::to_string(i));
            clip->GetEventsForEditing().push_back(EventAt(model.back().first, model.back().second.c_str()));
        }
        // The front, the middle, one past the last stored event, and three places beyond that,
        // which no event occupies at first.
        std::vector<std::size_t> modelCursors = {0, c.storedCount / 2, c.storedCount, c.storedCount + 3};
        std::vector<AnimationEventCursor> cursors(modelCursors.size());
        for (std::size_t i = 0; i < cursors.size(); ++i)
        {
            cursors[i].index = static_cast<std::int32_t>(modelCursors[i]);
            clip->HoldEventCursor(cursors[i]);
        }
        for (std::size_t i = 0; i < c.addedCount; ++i)
        {
            const float time = c.added(i, random());
            const std::string name = "a" + std::to_string(i);
            clip->AddEvent(EventAt(time, name.c_str()));
            const auto at = std::lower_bound(model.begin(), model.end(), time,
                                             [](const auto& event, float t) { return event.first < t; });
            // The cursors are moved before the insertion, because emplace invalidates the
            // iterator. With >=, a cursor at the insertion index follows its event: inserting at 2
            // takes cursor 2 to 3, while inserting at 3 leaves it at 2.
            for (std::size_t& cursor : modelCursors)
                cursor += cursor >= static_cast<std::size_t>(at - model.begin()) ? 1 : 0;
            model.emplace(at, time, name);
        }
        std::vector<std::string> order;
        for (const AnimationEvent& event : clip->GetEvents())
            order.push_back(event.functionName.c_str());
        std::vector<std::string> modelOrder;
        for (const auto& event : model)
            modelOrder.push_back(event.second);
        EXPECT_EQ(order, modelOrder) << c.name;
        for (std::size_t i = 0; i < cursors.size(); ++i)
            EXPECT_EQ(clip->HeldEventCursorIndex(cursors[i]), static_cast<std::int32_t>(modelCursors[i])) << c.name;
    }
}

TEST_F(AnimationClipTest, StatisticsCountBindingKindsAndCurveParts)
{
    AnimationClipStats stats;
    AnimationClip* legacy = MakeClip();
    // A clip without a muscle clip is expected to report zeros.
    legacy->GetStats(stats);
    EXPECT_EQ(stats.size + stats.totalCurves + stats.constantCurves + stats.streamCurves, 0);

    AnimationClip* clip = MakeFullClip(false);
    // Appends to the one position binding that MakeFullClip has already put in.
    auto add = [&](std::uint16_t classID, std::uint32_t attribute, std::uint8_t customType, std::uint8_t pptr) {
        GenericBinding b;
        b.classID = classID;
        b.attribute = attribute;
        b.customType = customType;
        b.isPPtrCurve = pptr;
        clip->GetBindingConstant().genericBindings.push_back(b);
    };
    add(4, 2, 0, 0);
    add(4, 3, 0, 0);
    add(4, 9, 0, 0);   // a transform attribute of no kind: counted in the total only
    // Class and attribute are the same in this binding and the next, so the custom type 8 is what
    // makes this one a muscle curve.
    add(95, 7, 8, 0);  // muscle
    add(95, 7, 0, 0);  // generic
    add(212, 1, 0, 1); // object reference
    clip->GetStats(stats);
    EXPECT_EQ(stats.size, 4096);
    EXPECT_EQ(stats.positionCurves, 1);
    EXPECT_EQ(stats.rotationCurves, 1);
    EXPECT_EQ(stats.scaleCurves, 1);
    EXPECT_EQ(stats.muscleCurves, 1);
    EXPECT_EQ(stats.genericCurves, 1);
    EXPECT_EQ(stats.pptrCurves, 1);
    // One binding from MakeFullClip and six added here. The kinds checked above add up to 6, and
    // the seventh is the transform attribute 9.
    EXPECT_EQ(stats.totalCurves, 7);
    // These describe the muscle clip's data and not the bindings: MakeFullClip gave it one
    // streamed curve and two constants.
    EXPECT_EQ(stats.streamCurves, 1);
    EXPECT_EQ(stats.denseCurves, 0);
    EXPECT_EQ(stats.constantCurves, 2);
}

TEST_F(AnimationClipTest, SetCurveMergesTransformComponentsAndEditsFloatCurves)
{
    AnimationClip* clip = MakeClip();
    const EngineString path("Arm");
    AnimationCurve x = Line({{0.0f, 1.0f}, {1.0f, 2.0f}});
    AnimationCurve y = Line({{0.5f, 5.0f}, {2.0f, 5.0f}});
    // The second component of the same path goes into the existing curve, with keys merged by
    // time. x has keys at 0 and 1 and y at 0.5 and 2, so the result has four keys, and a component
    // is evaluated at the times where it had none.
    clip->SetCurve(path, ClassID::Transform, {}, EngineString("localPosition.x"), &x);
    clip->SetCurve(path, ClassID::Transform, {}, EngineString("localPosition.y"), &y);
    ASSERT_EQ(clip->GetPositionCurves().size(), 1u);
    const AnimationCurveVec3& merged = clip->GetPositionCurves()[0].curve;
    ASSERT_EQ(merged.GetKeyCount(), 4);
    const float times[] = {0.0f, 0.5f, 1.0f, 2.0f};
    for (int k = 0; k < 4; ++k)
    {
        const KeyframeTpl<Vector3f>& key = merged.GetKey(k);
        EXPECT_EQ(key.time, times[k]);
        // At 0.5 the key must carry x's own value between its keys, and at 2 the value x has past
        // its last key.
        EXPECT_NEAR(key.value.x, x.Evaluate(times[k]), 1e-5f) << k;
        EXPECT_NEAR(key.value.y, 5.0f, 1e-5f) << k;
        // No z curve was set, so that component stays 0.
        EXPECT_EQ(key.value.z, 0.0f);
    }

    AnimationCurve rx = Line({{0.0f, 0.5f}});
    clip->SetCurve(path, ClassID::Transform, {}, EngineString("localRotation.x"), &rx);
    ASSERT_EQ(clip->GetRotationCurves().size(), 1u);
    EXPECT_EQ(clip->GetRotationCurves()[0].curve.GetKey(0).value.x, 0.5f);
    // w is 0 as well: setting one rotation component does not fill in an identity rotation around
    // it.
    EXPECT_EQ(clip->GetRotationCurves()[0].curve.GetKey(0).value.w, 0.0f);

    {
        LogCapture log;
        g_Calls.clear();
        // One component cannot be taken out, since the vector curve holds x, y and z in the same
        // keys. The message names the property that removes the whole curve.
        clip->SetCurve(path, ClassID::Transform, {}, EngineString("localPosition.x"), nullptr);
        EXPECT_TRUE(log.Contains("Can't remove individual position animation curve localPosition.x you must remove "
                                 "the entire animation curve with m_LocalPosition."));
        EXPECT_EQ(clip->GetPositionCurves().size(), 1u);
        // Removing a curve that is not there changes nothing, so neither this call, the next one
        // nor the refused one above may notify.
        clip->SetCurve(EngineString("Missing"), ClassID::Transform, {}, EngineString("m_LocalPosition"), nullptr);
        clip->SetCurve(path, 108, {}, EngineString("m_Missing"), nullptr);
        EXPECT_TRUE(g_Calls.empty());
        clip->SetCurve(path, ClassID::Transform, {}, EngineString("m_LocalPosition"), nullptr);
        EXPECT_TRUE(clip->GetPositionCurves().empty());
        // No user is linked to this clip, so the callback is the one entry.
        EXPECT_EQ(g_Calls, (std::vector<std::string>{"callback"}));
        clip->SetCurve(path, ClassID::Transform, {}, EngineString("localScale.q"), &x);
        EXPECT_TRUE(log.Contains("Can't assign curve because localScale.q is not a valid Transform property."));
    }

    AnimationCurve first = Line({{0.0f, 1.0f}});
    AnimationCurve second = Line({{0.0f, 2.0f}, {1.0f, 3.0f}});
    // Path, class, script and attribute together pick the float curve. The second call matches and
    // replaces the single key with two, while script 6 differs and makes a second curve.
    clip->SetCurve(path, 108, PPtr<MonoScriptReference>(5), EngineString("m_Intensity"), &first);
    clip->SetCurve(path, 108, PPtr<MonoScriptReference>(5), EngineString("m_Intensity"), &second);
    ASSERT_EQ(clip->GetFloatCurves().size(), 1u);
    EXPECT_EQ(clip->GetFloatCurves()[0].curve.GetKeyCount(), 2);
    clip->SetCurve(path, 108, PPtr<MonoScriptReference>(6), EngineString("m_Intensity"), &first);
    EXPECT_EQ(clip->GetFloatCurves().size(), 2u);

    // NaN key times in a merged curve never place keys outside the target.
    AnimationCurve withNaN;
    // x brings keys at 0 and 1 and the valid key adds 0.25, so three keys are expected; the NaN
    // key must not add a fourth.
    withNaN.AddKey(Keyframe(0.25f, 1.0f));
    withNaN.AddKey(Keyframe(kNaN, 1.0f));
    clip->SetCurve(EngineString("Leg"), ClassID::Transform, {}, EngineString("localScale.x"), &x);
    clip->SetCurve(EngineString("Leg"), ClassID::Transform, {}, EngineString("localScale.z"), &withNaN);
    EXPECT_EQ(clip->GetScaleCurves().back().path, "Leg");
    EXPECT_EQ(clip->GetScaleCurves().back().curve.GetKeyCount(), 3);
}

TEST_F(AnimationClipTest, EditingRefusalsAndWhatEachEditKeeps)
{
    AnimationClip* animator = MakeFullClip(false);
    AnimationCurve x = Line({{0.0f, 1.0f}});
    {
        LogCapture log;
        g_Calls.clear();
        // MakeFullClip makes a generic clip, so the edit is refused. The type has to become legacy
        // before the next refusal, the one about the class, can be reached.
        animator->SetCurve(EngineString("A"), ClassID::Transform, {}, EngineString("localPosition.x"), &x);
        EXPECT_TRUE(log.Contains("Can't use AnimationClip::SetCurve at Runtime on non Legacy AnimationClips"));
        animator->SetAnimationType(AnimationClip::kLegacy);
        animator->SetCurve(EngineString("A"), -1, {}, EngineString("x"), &x);
        EXPECT_TRUE(log.Contains("Can't assign curve because the type does not inherit from Component."));
        EXPECT_TRUE(g_Calls.empty());
        // Neither the refused edits nor the change of type may drop the muscle clip.
        EXPECT_NE(animator->GetMuscleClip(), nullptr);
    }
    // Adding an event keeps the muscle clip; clearing curves keeps the events and drops it.
    animator->AddEvent(EventAt(0.5f, "First"));
    // "First" shares the time 0.5 with a stored event and goes in front of it, which the next
    // check relies on.
    ASSERT_EQ(animator->GetEvents().size(), 3u);
    EXPECT_EQ(animator->GetEvents()[0].functionName, "First");
    EXPECT_NE(animator->GetMuscleClip(), nullptr);
    animator->ClearCurves();
    EXPECT_EQ(animator->GetMuscleClip(), nullptr);
    EXPECT_TRUE(animator->GetBindingConstant().genericBindings.empty());
    EXPECT_TRUE(animator->GetFloatCurves().empty());
    EXPECT_TRUE(animator->GetPPtrCurves().empty());
    EXPECT_EQ(animator->GetEvents().size(), 3u);

    // Continuity only tells the legacy states; the cached range stays.
    AnimationClip* clip = MakeFullClip(false);
    // Fills the cache first, so that there is a computed range which the edit could lose.
    clip->GetRange();
    const auto range = clip->GetCachedRange();
    g_Calls.clear();
    clip->EnsureQuaternionContinuity();
    EXPECT_EQ(g_Calls, std::vector<std::string>{"callback"});
    EXPECT_EQ(clip->GetCachedRange(), range);
}

// Curve keys at a time that is not a number, from stored data or in a curve a script passes in,
// are dropped where they enter the clip, with a warning: the clip keeps the other keys and its
// range is theirs.
TEST_F(AnimationClipTest, CurveKeysAtATimeThatIsNotANumberAreDroppedWhereTheyEnter)
{
    AnimationCurve withNaN = Line({{0.0f, 0.0f}, {1.0f, 1.0f}});
    // Pushed into the container directly, so that the NaN key gets into the curve without passing
    // through AddKey.
    withNaN.GetKeysForTransfer().push_back(Keyframe(kNaN, 5.0f));
    AnimationClip* source = MakeClip();
    FloatCurve light;
    light.path = "Body";
    light.attribute = "m_Intensity";
    light.classID = 108;
    light.curve = withNaN;
    source->GetFloatCurves().push_back(light);
    Vector3Curve position;
    position.path = "Body";
    position.curve.AddKey(KeyframeTpl<Vector3f>(0.5f, Vector3f(1.0f, 2.0f, 3.0f)));
    position.curve.GetKeysForTransfer().push_back(KeyframeTpl<Vector3f>(kNaN, Vector3f(0.0f, 0.0f, 0.0f)));
    source->GetPositionCurves().push_back(position);

    AnimationClip* read = MakeClip();
    {
        LogCapture log;
        ReadObjectFromMemory(*read, WriteClip(*source), 0);
        read->CheckConsistency();
        // One bad key in the float curve and one in the position curve, reported as a sum of 2 in
        // one message.
        EXPECT_EQ(log.CountContaining("Animation Clip walk: curve keys at a time that is not a number were dropped (2)."), 1);
    }
    read->NotifyModified();
    ASSERT_EQ(read->GetFloatCurves().size(), 1u);
    EXPECT_EQ(read->GetFloatCurves()[0].curve.GetKeyCount(), 2);
    EXPECT_EQ(read->GetPositionCurves()[0].curve.GetKeyCount(), 1);
    // The float curve's remaining keys span 0 to 1, and the position key at 0.5 lies inside.
    EXPECT_EQ(read->GetRange(), std::make_pair(0.0f, 1.0f));

    AnimationClip* edited = MakeClip();
    {
        LogCapture log;
        edited->SetCurve("Body", ClassID::Transform, PPtr<MonoScriptReference>(), "localPosition.x", &withNaN);
        edited->SetCurve("Body", 108, PPtr<MonoScriptReference>(), "m_Intensity", &withNaN);
        // Here the warning belongs to the call, so two edits with one bad key apiece give two
        // messages that count 1.
        EXPECT_EQ(log.CountContaining("AnimationClip.SetCurve: keys at a time that is not a number were dropped (1)."), 2);
    }
    ASSERT_EQ(edited->GetPositionCurves().size(), 1u);
    EXPECT_EQ(edited->GetPositionCurves()[0].curve.GetKeyCount(), 2);
    EXPECT_EQ(edited->GetFloatCurves()[0].curve.GetKeyCount(), 2);
    EXPECT_EQ(edited->GetRange(), std::make_pair(0.0f, 1.0f));
}

TEST_F(AnimationClipTest, CopyRangeAddsTheLoopKeyOneFrameAfterTheCut)
{
    AnimationClip* source = MakeClip();
    source->SetSampleRate(30.0f);
    FloatCurve f;
    f.path = "Body";
    f.attribute = "m_Intensity";
    f.classID = 108;
    f.curve = Line({{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 0.0f}});
    source->GetFloatCurves().push_back(f);
    Vector3Curve p;
    p.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(0.0f, 0.0f, 0.0f)));
    source->GetPositionCurves().push_back(p); // one key: its cut fails and it is skipped
    AnimationClip* destination = MakeClip();
    // The times are passed larger first and still mean the stretch from 0.5 to 1.5. The last
    // argument asks for the loop key.
    CopyAnimationClipRange(*source, *destination, 1.5f, 0.5f, true);
    ASSERT_EQ(destination->GetFloatCurves().size(), 1u);
    EXPECT_TRUE(destination->GetPositionCurves().empty());
    const AnimationCurve& cut = destination->GetFloatCurves()[0].curve;
    // The cut is moved to start at 0: its edges give keys at 0 and 1, the source key at 1 lies at
    // 0.5, and the loop key is the fourth.
    ASSERT_EQ(cut.GetKeyCount(), 4);
    EXPECT_FLOAT_EQ(cut.GetKey(3).time, 1.0f + 1.0f / 30.0f);
    // The extra key repeats the first value, so the curve is back at its start one frame after the
    // cut.
    EXPECT_EQ(cut.GetKey(3).value, cut.GetKey(0).value);
    EXPECT_EQ(destination->GetFloatCurves()[0].attribute, "m_Intensity");
    EXPECT_EQ(cut.GetPreInfinityInternal(), kCurveWrapClamp);
}
