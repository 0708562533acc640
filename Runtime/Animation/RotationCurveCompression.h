#pragma once

// Rotation curves of compressed clips: packed when a clip is written, expanded back into full
// curves when it is read. Compressed curves are never kept or sampled.
#include "Runtime/Animation/ClipCurveRecords.h"

void CompressRotationCurve(const QuaternionCurve& curve, CompressedAnimationCurve& compressed);
// Replaces the keys, wrap modes and path of the output (its binding hash stays). Packed data whose
// counts or bit sizes disagree gives a curve without keys and answers false.
bool DecompressRotationCurve(const CompressedAnimationCurve& compressed, QuaternionCurve& curve);

// A clip's loops. Compressing logs once per call when a curve starts before time 0 (those keys
// come back shifted); decompressing resizes the output to the packed curves, reusing its records,
// and warns once per call about damaged curves. The clip's name and instance ID go into the log.
void CompressRotationCurves(const dynamic_array<QuaternionCurve>& curves,
                            dynamic_array<CompressedAnimationCurve>& compressed, const char* clipName,
                            int clipInstanceID);
void DecompressRotationCurves(const dynamic_array<CompressedAnimationCurve>& compressed,
                              dynamic_array<QuaternionCurve>& curves, const char* clipName, int clipInstanceID);
