#pragma once

// The muscle clip: a clip's animation in the compact sampled form the state-machine path plays
// (streamed cubic segments, a dense sample grid and constants), with what each curve drives, the
// start pose, root-motion reference transforms, timing and looping options. It lives as one blob in
// its clip's arena.
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Animation/HumanPoseRecords.h"
#include "Runtime/Serialization/ProxyTransfer.h"

#include <cstdint>
#include <type_traits>

// A curve's value at the clip's start and stop.
struct ValueDelta
{
    float m_Start = 0.0f;
    float m_Stop = 0.0f;

    static const char* GetTypeString() { return "ValueDelta"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Start, "m_Start");
        transfer.Transfer(m_Stop, "m_Stop");
    }
};

// What one curve drives: the target's identifier, the value component's name hash, the value
// type code and the index in its value array.
struct ValueConstant
{
    static constexpr std::uint32_t kDefaultType = 10;

    std::uint32_t m_ID = 0;
    std::uint32_t m_TypeID = 0;
    std::uint32_t m_Type = kDefaultType;
    std::uint32_t m_Index = 0;

    static const char* GetTypeString() { return "ValueConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_TypeID, "m_TypeID");
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_Index, "m_Index");
    }
};

struct ValueArrayConstant
{
    BlobArray<ValueConstant> m_ValueArray;

    static const char* GetTypeString() { return "ValueArrayConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ValueArray, "m_ValueArray");
    }
};

// Frames of words: time, key count K, then K keys of (curve number, k1, k2, k3, k4); a key gives
// its curve ((k1 d + k2) d + k3) d + k4 from the frame's time on, d the time since the frame.
struct StreamedClip
{
    BlobArray<std::uint32_t> data;
    std::uint32_t curveCount = 0;

    static const char* GetTypeString() { return "StreamedClip"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(data, "data");
        transfer.Transfer(curveCount, "curveCount");
    }
};

// m_FrameCount frames of m_CurveCount samples, frame after frame.
struct DenseClip
{
    std::int32_t m_FrameCount = 0;
    std::uint32_t m_CurveCount = 0;
    float m_SampleRate = 0.0f;
    float m_BeginTime = 0.0f;
    BlobArray<float> m_SampleArray;

    static const char* GetTypeString() { return "DenseClip"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_FrameCount, "m_FrameCount");
        transfer.Transfer(m_CurveCount, "m_CurveCount");
        transfer.Transfer(m_SampleRate, "m_SampleRate");
        transfer.Transfer(m_BeginTime, "m_BeginTime");
        transfer.Transfer(m_SampleArray, "m_SampleArray");
    }
};

struct ConstantClip
{
    BlobArray<float> data;

    static const char* GetTypeString() { return "ConstantClip"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(data, "data");
    }
};

// Curves are numbered streamed first, then dense, then constant; m_Binding has one entry per curve
// in that order.
struct Clip
{
    StreamedClip m_StreamedClip;
    DenseClip m_DenseClip;
    ConstantClip m_ConstantClip;
    OffsetPtr<ValueArrayConstant> m_Binding;

    std::uint32_t CurveCount() const;

    static const char* GetTypeString() { return "Clip"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StreamedClip, "m_StreamedClip");
        transfer.Transfer(m_DenseClip, "m_DenseClip");
        transfer.Transfer(m_ConstantClip, "m_ConstantClip");
        transfer.Transfer(m_Binding, "m_Binding");
    }
};

struct alignas(16) ClipMuscleConstant
{
    static constexpr std::size_t kBlobAlignment = 16;
    // The evaluation core's fixed slots: root motion (7), body (7), four goals (28), 52 body and
    // twice 20 finger degrees of freedom.
    static constexpr std::uint32_t kIndexCount = 134;

    ClipMuscleConstant();

    HumanPose m_DeltaPose;
    xform m_StartX;
    xform m_LeftFootStartX;
    xform m_RightFootStartX;
    xform m_MotionStartX;
    xform m_MotionStopX;
    float4 m_AverageSpeed;
    OffsetPtr<Clip> m_Clip;
    float m_StartTime = 0.0f;
    float m_StopTime = 1.0f;
    float m_OrientationOffsetY = 0.0f;
    float m_Level = 0.0f;
    float m_CycleOffset = 0.0f;
    float m_AverageAngularSpeed = 0.0f;
    // Slot -> curve number, -1 where the clip has no curve for the slot.
    staticvector<std::int32_t, kIndexCount> m_IndexArray;
    BlobArray<ValueDelta> m_ValueArrayDelta;
    bool m_Mirror = false;
    bool m_LoopTime = false;
    bool m_LoopBlend = false;
    bool m_LoopBlendOrientation = false;
    bool m_LoopBlendPositionY = false;
    bool m_LoopBlendPositionXZ = false;
    bool m_KeepOriginalOrientation = false;
    bool m_KeepOriginalPositionY = true;
    bool m_KeepOriginalPositionXZ = false;
    bool m_HeightFromFeet = false;

    static const char* GetTypeString() { return "ClipMuscleConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

template <typename TransferFunction>
void ClipMuscleConstant::Transfer(TransferFunction& transfer)
{
    transfer.DeclareVersion(2);
    transfer.Transfer(m_DeltaPose, "m_DeltaPose");
    transfer.Transfer(m_StartX, "m_StartX");
    transfer.Transfer(m_LeftFootStartX, "m_LeftFootStartX");
    transfer.Transfer(m_RightFootStartX, "m_RightFootStartX");
    transfer.Transfer(m_MotionStartX, "m_MotionStartX");
    transfer.Transfer(m_MotionStopX, "m_MotionStopX");
    transfer.Transfer(m_AverageSpeed, "m_AverageSpeed");
    transfer.Transfer(m_Clip, "m_Clip");
    transfer.Transfer(m_StartTime, "m_StartTime");
    transfer.Transfer(m_StopTime, "m_StopTime");
    transfer.Transfer(m_OrientationOffsetY, "m_OrientationOffsetY");
    transfer.Transfer(m_Level, "m_Level");
    transfer.Transfer(m_CycleOffset, "m_CycleOffset");
    transfer.Transfer(m_AverageAngularSpeed, "m_AverageAngularSpeed");
    transfer.Transfer(m_IndexArray, "m_IndexArray");
    transfer.Transfer(m_ValueArrayDelta, "m_ValueArrayDelta");
    transfer.Transfer(m_Mirror, "m_Mirror");
    transfer.Transfer(m_LoopTime, "m_LoopTime");
    transfer.Transfer(m_LoopBlend, "m_LoopBlend");
    // Version 1 had one flag for both.
    if (transfer.StoredVersionIsAtMost(1))
        m_LoopTime = m_LoopBlend;
    transfer.Transfer(m_LoopBlendOrientation, "m_LoopBlendOrientation");
    transfer.Transfer(m_LoopBlendPositionY, "m_LoopBlendPositionY");
    transfer.Transfer(m_LoopBlendPositionXZ, "m_LoopBlendPositionXZ");
    transfer.Transfer(m_KeepOriginalOrientation, "m_KeepOriginalOrientation");
    transfer.Transfer(m_KeepOriginalPositionY, "m_KeepOriginalPositionY");
    transfer.Transfer(m_KeepOriginalPositionXZ, "m_KeepOriginalPositionXZ");
    transfer.Transfer(m_HeightFromFeet, "m_HeightFromFeet");
    transfer.Align();
}

// A stored blob size is only a hint: a reservation never exceeds what the stored bytes can become
// in memory (records widen by at most this factor), so a lying size cannot make a huge block.
constexpr std::size_t kBlobBytesPerStoredByte = 4;
std::size_t CapBlobSizeHint(std::uint64_t storedSize, std::size_t storedBytes);

// Bytes of the stored object a reader works in (its whole range).
template <typename TransferFunction>
std::size_t StoredBytesOfReader(TransferFunction& transfer)
{
    if constexpr (requires { transfer.GetCachedReader().RangeEnd(); })
        return transfer.GetCachedReader().RangeEnd() - transfer.GetCachedReader().RangeStart();
    else
        return 0;
}

// The muscle-clip field of a clip's transfer. Without a constant yet (and never for the type-tree
// description), the arena reserves the stored size (capped by the data) and a default constant is
// made in it; the arena is the transfer's blob allocator while the constant is visited.
template <typename TransferFunction>
void TransferMuscleClip(TransferFunction& transfer, const char* name, BlobBlockAllocator& arena,
                        ClipMuscleConstant*& constant, std::uint32_t storedSize)
{
    if constexpr (std::is_same_v<TransferFunction, ProxyTransfer>)
    {
        ClipMuscleConstant prototype;
        transfer.Transfer(prototype, name);
        return;
    }
    else
    {
        if (constant == nullptr)
        {
            if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
                arena.Reserve(CapBlobSizeHint(storedSize, StoredBytesOfReader(transfer)));
            constant = NewBlobElements<ClipMuscleConstant>(&arena, 1);
            if (constant == nullptr)
                return;
        }
        BlobAllocatorScope<TransferFunction> scope(transfer, &arena);
        transfer.Transfer(*constant, name);
    }
}

// Checks a constant read from outside data before it is used: the dense grid holds frames x
// curves samples, the binding and the deltas have one entry per curve (or none), the index table
// names curves that exist, and every streamed frame stays inside the data with keys of existing
// curves. Failing constants are dropped by their owner.
bool IsMuscleClipConsistent(const ClipMuscleConstant& constant);
bool IsStreamedClipConsistent(const StreamedClip& clip);
