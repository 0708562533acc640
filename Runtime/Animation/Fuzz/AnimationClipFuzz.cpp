/*
 * Reads arbitrary bytes as animation clip data and returns a text naming a broken rule, or an
 * empty string when the rules hold. The first input byte picks one of three targets: a muscle clip
 * constant, a set of curves or a whole clip object. Each target builds a type tree from a default
 * object, reads the payload with reader kinds 0 to 3, and checks what came out. A failed read is
 * no fault in itself; the rules must hold for whatever it leaves behind.
 */
#include "Runtime/Animation/Fuzz/AnimationClipFuzz.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/ClipCurveRecords.h"
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Animation/RotationCurveCompression.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>

namespace
{
std::string CheckMuscleClip(const ClipMuscleConstant& constant, std::size_t inputSize)
{
    // Bounds the memory an array takes by the input's size. The product is formed in 64 bits, so a
    // large count cannot wrap to a small one. With inputSize 4100, 512 deltas of 8 bytes pass and
    // 513 (4104 bytes) do not.
    auto tooMany = [&](std::uint64_t count, std::size_t elementSize) { return count * elementSize > inputSize; };
    if (tooMany(constant.m_ValueArrayDelta.size(), 8))
        return "more deltas than the input holds";
    const Clip* clip = constant.m_Clip.Get();
    if (clip == nullptr)
        return "";
    if (tooMany(clip->m_StreamedClip.data.size(), 4) || tooMany(clip->m_DenseClip.m_SampleArray.size(), 4) ||
        tooMany(clip->m_ConstantClip.data.size(), 4))
        return "more clip words than the input holds";
    if (clip->m_Binding.Get() != nullptr && tooMany(clip->m_Binding->m_ValueArray.size(), 16))
        return "more bindings than the input holds";
    // Malformed input may well give an inconsistent constant, so that is accepted here. The walk
    // below has no bounds tests of its own and relies on this check.
    if (!IsMuscleClipConsistent(constant))
        return "";
    // A constant that passes the check can be walked: every frame and key of its streamed part.
    const StreamedClip& streamed = clip->m_StreamedClip;
    std::uint64_t at = 0;
    float sum = 0.0f;
    while (at < streamed.data.size())
    {
        // The key count is the frame's second word, and each key takes five words, the first being
        // its curve index. A frame with two keys has them at words 2 and 7 and ends at 12, where
        // the next frame starts.
        const std::uint32_t keys = streamed.data[at + 1];
        for (std::uint32_t k = 0; k < keys; ++k)
        {
            if (streamed.data[at + 2 + 5 * k] >= streamed.curveCount)
                return "a checked frame names a missing curve";
            sum += float(streamed.data[at + 3 + 5 * k]);
        }
        at += 2 + 5 * std::uint64_t(keys);
    }
    const DenseClip& dense = clip->m_DenseClip;
    for (std::uint32_t i = 0; i < dense.m_SampleArray.size(); ++i)
        sum += dense.m_SampleArray[i];
    // Negative slots are allowed and skipped; the others must name a curve of the clip.
    for (std::int32_t slot : constant.m_IndexArray)
        if (slot >= 0 && std::uint64_t(slot) >= clip->CurveCount())
            return "a checked index names a missing curve";
    // The volatile store keeps the compiler from dropping the sum, and with it the reads being
    // exercised.
    volatile float walked = sum;
    (void)walked;
    return "";
}

std::string RunMuscleClip(const ByteArray& bytes, std::uint32_t storedSize)
{
    ClipMuscleConstant prototype;
    TypeTree tree;
    {
        ProxyTransfer proxy(tree, 0, &prototype, sizeof(prototype));
        proxy.Transfer(prototype, "Base");
    }
    for (int kind = 0; kind < 4; ++kind)
    {
        // A fresh arena for each reader kind, so the size check below measures this read alone.
        BlobBlockAllocator arena;
        ClipMuscleConstant* constant = nullptr;
        const bool ok = ReadWithReaderKind(kind, bytes, tree, [&](auto& transfer) {
            TransferMuscleClip(transfer, "Base", arena, constant, storedSize);
        });
        // storedSize comes straight from the input and can claim up to 4294967295 bytes, so the
        // reservation is held to the capped hint plus 1 MiB.
        if (arena.GetBlockCount() > 0 &&
            arena.GetCurrentBlockCapacity() > CapBlobSizeHint(storedSize, bytes.size()) + (std::size_t(1) << 20))
            return "the arena reserved more than the data can hold";
        if (constant == nullptr)
            return "no constant was made";
        // The extra 4096 bytes leave room for small fixed contents: a 100-byte input may yield
        // 1049 words of 4 bytes, but not 1050.
        const std::string fault = CheckMuscleClip(*constant, bytes.size() + 4096);
        if (!fault.empty())
            return fault;
        (void)ok;
    }
    return "";
}

std::string RunCurveSet(const ByteArray& bytes)
{
    ClipCurveSet prototype;
    TypeTree tree;
    {
        ProxyTransfer proxy(tree, 0, &prototype, sizeof(prototype));
        proxy.Transfer(prototype, "Base");
    }
    for (int kind = 0; kind < 4; ++kind)
    {
        ClipCurveSet set;
        ReadWithReaderKind(kind, bytes, tree, [&](auto& transfer) { transfer.Transfer(set, "Base"); });
        dynamic_array<QuaternionCurve> expanded;
        DecompressRotationCurves(set.compressed, expanded, "Fuzz", 0);
        std::size_t keys = 0;
        for (const QuaternionCurve& curve : expanded)
            keys += std::size_t(curve.curve.GetKeyCount());
        // Every expanded key must be backed by at least four input bytes, so 40 bytes allow ten
        // keys.
        if (keys * 4 > bytes.size())
            return "more expanded keys than packed words";
        // The results are not used; the point is to run evaluation on keys exactly as they were
        // read. Empty curves are left out.
        for (QuaternionCurve& curve : set.rotations)
            if (curve.curve.GetKeyCount() > 0)
                curve.curve.Evaluate(0.5f);
        for (Vector3Curve& curve : set.positions)
            if (curve.curve.GetKeyCount() > 0)
                curve.curve.Evaluate(0.5f);
    }
    return "";
}
// A whole clip object: whatever was read, a muscle clip it keeps passes the check, its events and
// curves fit the input, and its queries stay inside what it holds.
std::string RunClip(const ByteArray& bytes)
{
    TypeTree tree;
    {
        AnimationClip* prototype = MORVO_NEW(AnimationClip, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        GenerateTypeTree(*prototype, tree, 0);
        DestroyAndFreeObject(prototype);
    }
    std::string fault;
    // A fault ends the loop instead of returning from inside it, so that the clip is destroyed on
    // every path.
    for (int kind = 0; kind < 4 && fault.empty(); ++kind)
    {
        AnimationClip* clip = MORVO_NEW(AnimationClip, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        ReadWithReaderKind(kind, bytes, tree, [&](auto& transfer) { clip->VirtualRedirectTransfer(transfer); });
        clip->CheckConsistency();
        clip->AwakeAfterLoad(0);
        // Fetched after CheckConsistency and AwakeAfterLoad, so an inconsistent constant still
        // held at this point is a fault.
        const ClipMuscleConstant* constant = clip->GetMuscleClip();
        if (constant != nullptr && !IsMuscleClipConsistent(*constant))
            fault = "an inconsistent muscle clip was kept";
        // The smallest stored event is 32 bytes.
        if (clip->GetEvents().size() * 32 > bytes.size())
            fault = "more events than the input holds";
        clip->GetRange();
        clip->GetLength();
        AnimationClipStats stats;
        clip->GetStats(stats);
        clip->EventInsertPosition(0.5f);
        DestroyAndFreeObject(clip);
    }
    return fault;
}
} // namespace

std::string RunAnimationClipFuzzInput(const std::uint8_t* data, std::size_t size)
{
    // One selector byte and four size bytes come before the payload, which may be empty.
    if (size < 5)
        return "";
    LogCapture quiet;
    ByteArray bytes;
    bytes.assign(data + 5, data + size);
    // The remainder makes every selector value usable: 0 and 3 both choose the muscle clip. The
    // other two targets ignore the four size bytes.
    if (data[0] % 3 == 0)
    {
        std::uint32_t storedSize;
        // Copied with memcpy because data + 1 need not be aligned for a 32-bit read.
        std::memcpy(&storedSize, data + 1, 4);
        return RunMuscleClip(bytes, storedSize);
    }
    if (data[0] % 3 == 1)
        return RunCurveSet(bytes);
    return RunClip(bytes);
}
