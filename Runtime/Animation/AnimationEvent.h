#pragma once

// One animation event of a clip: at `time` the scripts on the animated game object are asked to run
// `functionName` with one of the parameters. Events are plain values kept in time order by their
// clip.
#include "Runtime/Animation/ClipCurveRecords.h"

#include <cstdint>

class AnimationState;

struct AnimationEvent
{
    AnimationEvent() = default;

    float time = 0.0f;
    EngineString functionName;
    // The string parameter.
    EngineString data;
    PPtr<Object> objectReferenceParameter;
    float floatParameter = 0.0f;
    std::int32_t intParameter = 0;
    // Stored and readable by scripts; firing does not look at it.
    std::int32_t messageOptions = 0;
    // The legacy state firing the event, set only while a script function runs; never stored.
    AnimationState* stateSender = nullptr;

    static const char* GetTypeString() { return "AnimationEvent"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

template <typename TransferFunction>
void AnimationEvent::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(time, "time");
    TransferAlignedString(transfer, functionName, "functionName");
    TransferAlignedString(transfer, data, "data");
    transfer.Transfer(objectReferenceParameter, "objectReferenceParameter");
    transfer.Transfer(floatParameter, "floatParameter");
    transfer.Transfer(intParameter, "intParameter");
    transfer.Transfer(messageOptions, "messageOptions");
}
