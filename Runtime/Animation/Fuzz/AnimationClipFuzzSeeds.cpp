/*
 * Builds the starting inputs by filling records in memory and writing them with the engine's own
 * writer. Each seed is a kind byte and a four-byte stored size followed by the record's bytes, and
 * a byte-swapped twin follows when the swap by type tree succeeds. One local arena backs the
 * muscle constant, which is first written alone and later lent to the whole clips, so it has to
 * outlive both uses. The sample curves are shared between the curve set and the whole clips in the
 * same way.
 */
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/ClipCurveRecords.h"
#include "Runtime/Animation/Fuzz/AnimationClipFuzz.h"
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Animation/RotationCurveCompression.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>

namespace
{
// The values are copied into the arena, so the array outlives the initializer list but not the
// arena.
template <typename T>
void FillArray(BlobArray<T>& array, std::initializer_list<T> values, BlobAllocator& arena)
{
    array.count = static_cast<std::uint32_t>(values.size());
    T* elements = NewBlobElements<T>(&arena, values.size());
    array.data.Set(elements);
    std::size_t i = 0;
    for (const T& value : values)
        elements[i++] = value;
}

std::vector<std::uint8_t> Seed(std::uint8_t kind, std::uint32_t storedSize, const ByteArray& bytes)
{
    // The size is copied in the host's byte order and stays so in the swapped twin too: 2048 on a
    // little-endian host gives 0, 8, 0, 0.
    std::vector<std::uint8_t> seed = {kind, 0, 0, 0, 0};
    std::memcpy(seed.data() + 1, &storedSize, 4);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    return seed;
}

template <typename T>
void AddBothOrders(FuzzSeedList& seeds, std::uint8_t kind, std::uint32_t storedSize, T& value, BlobAllocator* arena)
{
    ByteArray bytes;
    {
        MemoryStreamWriter writer(bytes);
        StreamedBinaryWrite<false> transfer;
        transfer.SetBlobAllocator(arena);
        transfer.GetCachedWriter().Attach(&writer);
        transfer.Transfer(value, "Base");
        transfer.GetCachedWriter().Complete();
    }
    seeds.push_back(Seed(kind, storedSize, bytes));
    // The swap rewrites the bytes in place, so the native seed has to be stored before it.
    if (SwapByteOrderByTypeTree(bytes, BuildTypeTree(value)))
        seeds.push_back(Seed(kind, storedSize, bytes));
}
} // namespace

FuzzSeedList AnimationClipFuzzerSeeds()
{
    FuzzSeedList seeds;
    BlobBlockAllocator arena;
    ClipMuscleConstant* constant = NewBlobElements<ClipMuscleConstant>(&arena, 1);
    Clip* clip = NewBlobElements<Clip>(&arena, 1);
    constant->m_Clip.Set(clip);
    // Two streamed curves in two frames, a dense curve of three frames, one constant.
    const float half = 0.5f;
    std::uint32_t halfWord;
    std::memcpy(&halfWord, &half, 4);
    // Nineteen words: time 0 with two keys (curves 0 and 1) takes 2 + 10, then time 0.5 with one
    // key for curve 0 takes 2 + 5. The coefficients are raw words, so 3 here is a bit pattern and
    // not 3.0f.
    FillArray<std::uint32_t>(clip->m_StreamedClip.data, {0, 2, 0, 0, 0, 1, 0, 1, 0, 0, 0, 2, halfWord, 1, 0, 0, 0, 0, 3},
                             arena);
    clip->m_StreamedClip.curveCount = 2;
    // Three frames of one curve need exactly three samples, or the consistency check fails.
    clip->m_DenseClip.m_FrameCount = 3;
    clip->m_DenseClip.m_CurveCount = 1;
    clip->m_DenseClip.m_SampleRate = 30.0f;
    FillArray<float>(clip->m_DenseClip.m_SampleArray, {0.0f, 0.5f, 1.0f}, arena);
    FillArray<float>(clip->m_ConstantClip.data, {4.0f}, arena);
    ValueArrayConstant* binding = NewBlobElements<ValueArrayConstant>(&arena, 1);
    clip->m_Binding.Set(binding);
    // Two streamed, one dense and one constant curve make four, so the binding and the deltas each
    // need four entries.
    FillArray<ValueConstant>(binding->m_ValueArray, {{1, 2, 3, 0}, {1, 2, 3, 1}, {4, 5, 6, 0}, {7, 8, 9, 0}}, arena);
    FillArray<ValueDelta>(constant->m_ValueArrayDelta, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, arena);
    constant->m_IndexArray[0] = 0;
    // Curve 3 is the constant one, the highest number the check accepts with four curves.
    constant->m_IndexArray[42] = 3;
    AddBothOrders(seeds, 0, 2048, *constant, &arena);
    // A default constant covers the other extreme: a stored size of 0 and every index slot at -1.
    ClipMuscleConstant empty;
    AddBothOrders(seeds, 0, 0, empty, &arena);

    ClipCurveSet set;
    QuaternionCurve rotation;
    rotation.path = "Hips";
    rotation.curve.AddKey(KeyframeTpl<Quaternionf>(0.0f, Quaternionf(0, 0, 0, 1)));
    // A unit quaternion, since 0.36 + 0.64 = 1.
    rotation.curve.AddKey(KeyframeTpl<Quaternionf>(1.0f, Quaternionf(0, 0.6f, 0, 0.8f)));
    set.rotations.push_back(rotation);
    set.compressed.resize(1);
    CompressRotationCurve(rotation, set.compressed[0]);
    Vector3Curve position;
    position.path = "Hips/Spine";
    position.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(1, 2, 3)));
    set.positions.push_back(position);
    FloatCurve property;
    property.attribute = "m_Intensity";
    property.curve.AddKey(Keyframe(0.0f, 1.0f));
    set.floats.push_back(property);
    PPtrCurve swap;
    swap.curve.push_back(PPtrKeyframe{0.0f, PPtr<Object>(0)});
    set.references.push_back(swap);
    AddBothOrders(seeds, 1, 0, set, nullptr);

    // Whole clips, packed and not, with the curves above, the muscle clip, bindings and events.
    for (bool compressed : {false, true})
    {
        AnimationClip* whole = MORVO_NEW(AnimationClip, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        whole->SetName("seed");
        whole->SetAnimationType(AnimationClip::kGeneric);
        whole->SetCompressed(compressed);
        whole->GetRotationCurves().push_back(rotation);
        whole->GetPositionCurves().push_back(position);
        whole->GetFloatCurves().push_back(property);
        whole->GetPPtrCurves().push_back(swap);
        whole->SetMuscleClip(constant, 2048);
        GenericBinding generic;
        generic.classID = GenericBinding::kAnimatorClassID;
        whole->GetBindingConstant().genericBindings.push_back(generic);
        AnimationEvent event;
        event.time = 0.5f;
        event.functionName = "OnStep";
        whole->GetEventsForEditing().push_back(event);
        ByteArray bytes;
        // Whole objects have their own writer and tree builder, so both orders are made here
        // instead of in AddBothOrders.
        WriteObjectToMemory(bytes, *whole, 0);
        seeds.push_back(Seed(2, 0, bytes));
        TypeTree tree;
        GenerateTypeTree(*whole, tree, 0);
        if (SwapByteOrderByTypeTree(bytes, tree))
            seeds.push_back(Seed(2, 0, bytes));
        // The constant lives in the seeds' arena, not the clip's.
        whole->SetMuscleClip(nullptr, 0);
        DestroyAndFreeObject(whole);
    }
    // Ten seeds when every swap succeeds, five when none does.
    return seeds;
}
