#pragma once

// Test support: muscle clips compiled from small descriptions, the way a clip importer would make
// them: keyframed curves become streamed cubic keys, sampled curves a dense grid, fixed values
// constants, and every curve gets a binding.
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"

#include <vector>

struct MuscleClipDescription
{
    std::vector<AnimationCurve> streamed;
    // Dense curves, sampled at `sampleRate` from `beginTime` for `frameCount` frames.
    std::vector<AnimationCurve> dense;
    float sampleRate = 30.0f;
    float beginTime = 0.0f;
    int frameCount = 0;
    std::vector<float> constants;
    // Slot -> curve number pairs of the index table.
    std::vector<std::pair<int, int>> slots;
    // (identifier, value type hash) of each binding entry, when given; else made up per curve.
    // Its count need not match the curves (for damaged constants).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bindings;
    bool withDeltas = true;
    float stopTime = 1.0f;
};

// Builds the constant (and its records) in the arena.
ClipMuscleConstant* BuildMuscleClip(const MuscleClipDescription& description, BlobBlockAllocator& arena);
// The value of curve `curve` of the constant's streamed part at time t, from its words.
float EvaluateStreamedCurve(const StreamedClip& clip, std::uint32_t curve, float time);
