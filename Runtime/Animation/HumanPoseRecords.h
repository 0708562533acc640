#pragma once

// The pose records of muscle clips: four-float vectors, transforms, goals, hand poses and the full
// human pose. The arithmetic on them belongs to the evaluation core; these records only hold the
// values and fix their stored layout.
#include "Runtime/Serialization/BlobTypes.h"

#include <cstdint>

struct alignas(16) float4
{
    static constexpr std::size_t kBlobAlignment = 16;

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    float4() = default;
    float4(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}
    bool operator==(const float4& other) const = default;

    static const char* GetTypeString() { return "float4"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
    }
};
static_assert(sizeof(float4) == 16);

// Translation (w carried along), rotation quaternion (x, y, z, w) and scale (w carried along).
// A new transform is the identity.
struct alignas(16) xform
{
    static constexpr std::size_t kBlobAlignment = 16;

    float4 t{0.0f, 0.0f, 0.0f, 0.0f};
    float4 q{0.0f, 0.0f, 0.0f, 1.0f};
    float4 s{1.0f, 1.0f, 1.0f, 1.0f};

    bool operator==(const xform& other) const = default;

    static const char* GetTypeString() { return "xform"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(t, "t");
        transfer.Transfer(q, "q");
        transfer.Transfer(s, "s");
    }
};
static_assert(sizeof(xform) == 48);

template <>
struct SerializeTraits<float4>
{
    static constexpr bool kIsBasic = false;
    static constexpr bool kStoredAsInMemory = true;
    static const char* GetTypeString() { return float4::GetTypeString(); }
    template <typename TransferFunction>
    static void Transfer(float4& data, TransferFunction& transfer)
    {
        data.Transfer(transfer);
    }
};
template <>
struct SerializeTraits<xform>
{
    static constexpr bool kIsBasic = false;
    static constexpr bool kStoredAsInMemory = true;
    static const char* GetTypeString() { return xform::GetTypeString(); }
    template <typename TransferFunction>
    static void Transfer(xform& data, TransferFunction& transfer)
    {
        data.Transfer(transfer);
    }
};

// A hand or foot goal: position and rotation with their weights.
struct alignas(16) HumanGoal
{
    static constexpr std::size_t kBlobAlignment = 16;

    xform m_X;
    float m_WeightT = 0.0f;
    float m_WeightR = 0.0f;

    static const char* GetTypeString() { return "HumanGoal"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_WeightT, "m_WeightT");
        transfer.Transfer(m_WeightR, "m_WeightR");
    }
};

// The finger pose of one hand.
struct alignas(16) HandPose
{
    static constexpr std::size_t kBlobAlignment = 16;
    static constexpr std::uint32_t kDoFCount = 20;

    xform m_GrabX;
    staticvector<float, kDoFCount> m_DoFArray;
    float m_Override = 0.0f;
    float m_CloseOpen = 0.0f;
    float m_InOut = 0.0f;
    float m_Grab = 0.0f;

    static const char* GetTypeString() { return "HandPose"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_GrabX, "m_GrabX");
        transfer.Transfer(m_DoFArray, "m_DoFArray");
        transfer.Transfer(m_Override, "m_Override");
        transfer.Transfer(m_CloseOpen, "m_CloseOpen");
        transfer.Transfer(m_InOut, "m_InOut");
        transfer.Transfer(m_Grab, "m_Grab");
    }
};

// A whole humanoid pose: body transform, look-at, the four goals, both hands and the 52 body
// degrees of freedom.
struct alignas(16) HumanPose
{
    static constexpr std::size_t kBlobAlignment = 16;
    static constexpr std::uint32_t kGoalCount = 4;
    static constexpr std::uint32_t kDoFCount = 52;

    xform m_RootX;
    float4 m_LookAtPosition;
    float4 m_LookAtWeight;
    staticvector<HumanGoal, kGoalCount> m_GoalArray;
    HandPose m_LeftHandPose;
    HandPose m_RightHandPose;
    staticvector<float, kDoFCount> m_DoFArray;

    static const char* GetTypeString() { return "HumanPose"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_RootX, "m_RootX");
        transfer.Transfer(m_LookAtPosition, "m_LookAtPosition");
        transfer.Transfer(m_LookAtWeight, "m_LookAtWeight");
        transfer.Transfer(m_GoalArray, "m_GoalArray");
        transfer.Transfer(m_LeftHandPose, "m_LeftHandPose");
        transfer.Transfer(m_RightHandPose, "m_RightHandPose");
        transfer.Transfer(m_DoFArray, "m_DoFArray");
    }
};
