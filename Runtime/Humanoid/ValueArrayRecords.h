#pragma once

// The typed value store of the evaluation core (bools, ints, floats, positions, quaternions and
// scales), as a blob record: a controller's default parameter values, and at run time parameters,
// clip outputs and layer outputs.
#include "Runtime/Humanoid/SkeletonRecords.h"

#include <cstdint>

struct ValueArray
{
    BlobArray<bool> m_BoolValues;
    BlobArray<std::int32_t> m_IntValues;
    BlobArray<float> m_FloatValues;
    BlobArray<float4> m_PositionValues;
    BlobArray<float4> m_QuaternionValues;
    BlobArray<float4> m_ScaleValues;

    static const char* GetTypeString() { return "ValueArray"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_BoolValues, "m_BoolValues");
        transfer.Align();
        transfer.Transfer(m_IntValues, "m_IntValues");
        transfer.Transfer(m_FloatValues, "m_FloatValues");
        transfer.Transfer(m_PositionValues, "m_PositionValues");
        transfer.Transfer(m_QuaternionValues, "m_QuaternionValues");
        transfer.Transfer(m_ScaleValues, "m_ScaleValues");
    }
};
