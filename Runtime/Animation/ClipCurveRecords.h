#pragma once

// The curve records an animation clip keeps: rotation, position/scale, float property and
// object-reference curves, and the packed form of rotation curves. The order in which each
// transfer visits its fields is the stored format.
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/PackedBitVector.h"

#include <cstdint>

// Names the script class reference of curve records ("PPtr<MonoScript>") without the managed
// runtime's headers; only the reference travels here.
class MonoScriptReference
{
public:
    static const char* GetPPtrTypeString() { return "PPtr<MonoScript>"; }
};

// Strings of curve records are followed by an explicit alignment.
template <typename TransferFunction>
void TransferAlignedString(TransferFunction& transfer, EngineString& text, const char* name)
{
    transfer.Transfer(text, name);
    transfer.Align();
}

// One float property of one component.
struct FloatCurve
{
    FloatCurve() = default;

    EngineString path;
    EngineString attribute;
    std::int32_t classID = 0;
    PPtr<MonoScriptReference> script;
    AnimationCurve curve;
    // The legacy animation's binding hash of the curve, 0 until computed; never stored.
    std::uint32_t hash = 0;

    static const char* GetTypeString() { return "FloatCurve"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "curve");
        TransferAlignedString(transfer, attribute, "attribute");
        TransferAlignedString(transfer, path, "path");
        transfer.Transfer(classID, "classID");
        transfer.Transfer(script, "script");
    }
};

// Position or scale of one transform.
struct Vector3Curve
{
    Vector3Curve() = default;

    EngineString path;
    AnimationCurveVec3 curve;
    std::uint32_t hash = 0;

    static const char* GetTypeString() { return "Vector3Curve"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "curve");
        TransferAlignedString(transfer, path, "path");
    }
};

// Rotation of one transform.
struct QuaternionCurve
{
    QuaternionCurve() = default;

    EngineString path;
    AnimationCurveQuat curve;
    std::uint32_t hash = 0;

    static const char* GetTypeString() { return "QuaternionCurve"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "curve");
        TransferAlignedString(transfer, path, "path");
    }
};

struct PPtrKeyframe
{
    float time = 0.0f;
    PPtr<Object> value;

    static const char* GetTypeString() { return "PPtrKeyframe"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "time");
        transfer.Transfer(value, "value");
    }
};

// Swaps an object-reference property at key times.
struct PPtrCurve
{
    PPtrCurve() = default;

    EngineString path;
    EngineString attribute;
    std::int32_t classID = 0;
    PPtr<MonoScriptReference> script;
    dynamic_array<PPtrKeyframe> curve;

    static const char* GetTypeString() { return "PPtrCurve"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "curve");
        TransferAlignedString(transfer, attribute, "attribute");
        TransferAlignedString(transfer, path, "path");
        transfer.Transfer(classID, "classID");
        transfer.Transfer(script, "script");
    }
};

// One rotation curve packed: key time steps in hundredths, one 32-bit word per rotation and 6-bit
// slopes (4 per key when in- and out-slopes agree, else 8).
struct CompressedAnimationCurve
{
    CompressedAnimationCurve() = default;

    PackedIntVector m_Times;
    PackedQuatVector m_Values;
    PackedFloatVector m_Slopes;
    std::int32_t m_PreInfinity = 0;
    std::int32_t m_PostInfinity = 0;
    EngineString m_Path;

    static const char* GetTypeString() { return "CompressedAnimationCurve"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferAlignedString(transfer, m_Path, "m_Path");
        transfer.Transfer(m_Times, "m_Times");
        transfer.Transfer(m_Values, "m_Values");
        transfer.Transfer(m_Slopes, "m_Slopes");
        transfer.Transfer(m_PreInfinity, "m_PreInfinity");
        transfer.Transfer(m_PostInfinity, "m_PostInfinity");
    }
};

// The curve vectors of a clip, in the order and under the names the clip transfers them.
struct ClipCurveSet
{
    ClipCurveSet() = default;
    dynamic_array<QuaternionCurve> rotations;
    dynamic_array<CompressedAnimationCurve> compressed;
    dynamic_array<Vector3Curve> positions;
    dynamic_array<FloatCurve> floats;
    dynamic_array<PPtrCurve> references;

    static const char* GetTypeString() { return "CurveSet"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(rotations, "m_RotationCurves");
        transfer.Transfer(compressed, "m_CompressedRotationCurves");
        transfer.Transfer(positions, "m_PositionCurves");
        transfer.Transfer(floats, "m_FloatCurves");
        transfer.Transfer(references, "m_PPtrCurves");
    }
};
