#pragma once

// The root of a compiled animator controller's blob: its layers (each playing one motion set of a
// state machine, with a human-pose mask and an optional transform mask), its state machines, the
// description of its parameters and their default values.
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Humanoid/StateMachineRecords.h"
#include "Runtime/Humanoid/ValueArrayRecords.h"

#include <cstdint>

constexpr std::uint32_t kNoStateMachine = 0xFFFFFFFFu;

// Bit 0 the root, 1 + m body muscle m, 53 to 56 the goals, 57 and 58 the fingers of the left and
// right hand; bit b is bit b % 32 of word b / 32.
struct HumanPoseMask
{
    static constexpr std::uint32_t kLastBit = 58;

    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;

    static const char* GetTypeString() { return "HumanPoseMask"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(word0, "word0");
        transfer.Transfer(word1, "word1");
    }
};

struct SkeletonMaskElement
{
    std::uint32_t m_PathHash = 0;
    float m_Weight = 0.0f;

    static const char* GetTypeString() { return "SkeletonMaskElement"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_PathHash, "m_PathHash");
        transfer.Transfer(m_Weight, "m_Weight");
    }
};

struct SkeletonMask
{
    BlobArray<SkeletonMaskElement> m_Data;

    static const char* GetTypeString() { return "SkeletonMask"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Data, "m_Data");
    }
};

enum LayerBlendingMode : std::int32_t
{
    kLayerBlendingOverride = 0,
    kLayerBlendingAdditive = 1,
};

struct LayerConstant
{
    // Producers always set these three; zero stands in until they do.
    std::uint32_t m_StateMachineIndex = 0;
    std::uint32_t m_StateMachineMotionSetIndex = 0;
    HumanPoseMask m_BodyMask;
    OffsetPtr<SkeletonMask> m_SkeletonMask;
    std::uint32_t m_Binding = 0;
    std::int32_t m_LayerBlendingMode = kLayerBlendingOverride;
    float m_DefaultWeight = 0.0f;
    bool m_IKPass = true;
    bool m_SyncedLayerAffectsTiming = false;

    static const char* GetTypeString() { return "LayerConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateMachineIndex, "m_StateMachineIndex");
        transfer.Transfer(m_StateMachineMotionSetIndex, "m_StateMachineMotionSetIndex");
        transfer.Transfer(m_BodyMask, "m_BodyMask");
        transfer.Transfer(m_SkeletonMask, "m_SkeletonMask");
        transfer.Transfer(m_Binding, "m_Binding");
        transfer.Transfer(m_LayerBlendingMode, "(int&)m_LayerBlendingMode");
        transfer.Transfer(m_DefaultWeight, "m_DefaultWeight");
        transfer.Transfer(m_IKPass, "m_IKPass");
        transfer.Transfer(m_SyncedLayerAffectsTiming, "m_SyncedLayerAffectsTiming");
        transfer.Align();
    }
};

struct ControllerConstant
{
    BlobArray<OffsetPtr<LayerConstant>> m_LayerArray;
    BlobArray<OffsetPtr<StateMachineConstant>> m_StateMachineArray;
    OffsetPtr<ValueArrayConstant> m_Values;
    OffsetPtr<ValueArray> m_DefaultValues;

    static const char* GetTypeString() { return "ControllerConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_LayerArray, "m_LayerArray");
        transfer.Transfer(m_StateMachineArray, "m_StateMachineArray");
        transfer.Transfer(m_Values, "m_Values");
        transfer.Transfer(m_DefaultValues, "m_DefaultValues");
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        {
            // Data without default values still gets an (empty) store, so the field is never null.
            if (m_DefaultValues.IsNull())
                m_DefaultValues.Set(NewBlobElements<ValueArray>(transfer.GetBlobAllocator(), 1));
        }
    }
};
