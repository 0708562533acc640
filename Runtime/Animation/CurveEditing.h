#pragma once

// Editing keyframed curves while keeping their shape: keys added and moved with automatic
// tangents, smoothed tangents, keys inserted on an existing segment, loops closed, rotation keys
// kept in one hemisphere, and time ranges cut out. Float, Vector3f and Quaternionf curves; every
// step acts per component. Times that are not numbers are refused where a key would be placed.
#include "Runtime/Foundation/Math/AnimationCurve.h"

// a / b, or zero when |b| is at most 0.00001.
template <typename T>
T SafeDivide(const T& a, float b);

// Derivative of the Hermite segment with respect to its parameter u.
template <typename T>
T HermiteDerivative(float u, const T& p0, const T& m0, const T& m1, const T& p1);

// The key at time t on the segment (lhs, rhs): outside the segment the nearer end's value with
// slopes 0; a stepped component keeps lhs's value with slope +infinity.
template <typename T>
KeyframeTpl<T> KeyOnSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float time);

// One slope for both sides of key `index` from its neighbours: weight 0 the mean of the two
// sides, 1 the left side only, -1 the right side only. Nothing for an index outside the keys.
template <typename T>
void SmoothTangents(AnimationCurveTpl<T>& curve, int index, float weight);
// The same for a looping curve whose last key is the same point as its first.
template <typename T>
void SmoothTangentsLooped(AnimationCurveTpl<T>& curve, int index, float weight);

// A key at a time that is not a number would have no place among the others: the segment search
// and every evaluation of the curve would give NaN. The calls through which keys come in refuse
// such keys (with an error that names the call) or drop them (with a warning).

// Inserts (time, value) and smooths it and its neighbours; -1 (nothing changed) when a key has
// that time or the time is not a number.
int AddKeySmoothTangents(AnimationCurve& curve, float time, float value);
// Inserts the key as it is; -1 (nothing changed) when a key has that time or the time is not a
// number.
int AddCurveKey(AnimationCurve& curve, const Keyframe& key);
// Replaces every key by the given ones, in time order (equal times in no particular order),
// without those at a time that is not a number.
void AssignCurveKeysInTimeOrder(AnimationCurve& curve, const Keyframe* keys, std::uint32_t count);
// Drops the keys at a time that is not a number; how many went.
template <typename T>
int DropKeysAtTimesThatAreNotNumbers(AnimationCurveTpl<T>& curve);
// Moves key `index` to key.time (keeping its old time when that is within 0.00001 of a
// neighbour); -1 when a key already has the new time, the key then stays at its old time with
// its old values. -1 for an index outside the keys.
int MoveCurveKey(AnimationCurve& curve, int index, const KeyframeTpl<float>& key);

// Appends a copy of the first key at `time` and smooths both ends as one loop.
template <typename T>
void AddLoopFrame(AnimationCurveTpl<T>& curve, float time);

// Flips keys into one chain of hemispheres (the first compared with the last) and smooths all.
void EnsureQuaternionContinuity(AnimationCurveQuat& curve);
// Flips the last key towards the one before it.
void EnsureLastKeyContinuity(AnimationCurveQuat& curve);

// The left key of the segment holding t: the first or last segment for times outside the keys.
// The curve needs two keys.
template <typename T>
int FindSegmentLeft(const AnimationCurveTpl<T>& curve, float time);

// Index of the key nearest to t (ties the earlier key); -1 without keys.
template <typename T>
int FindNearestKey(const AnimationCurveTpl<T>& curve, float time);

// Replaces the destination's keys with the source between a and b (clamped to its keys), moved
// by -a. False (destination unchanged) with fewer than two keys, a range under 0.001 long, or a
// bound that is not a number.
template <typename T>
bool CutCurve(const AnimationCurveTpl<T>& source, AnimationCurveTpl<T>& destination, float a, float b);
