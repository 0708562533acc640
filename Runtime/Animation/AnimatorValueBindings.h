#pragma once

// Binding an animator's generic bindings (path hash, attribute hash, class, script, custom type)
// to what they drive on a Transform already found by path, and writing and reading the bound
// values. Plain float and bool fields are found through per-class (and per-script-class) tables
// of (CRC-32 of the field path, offset, kind), built once from a type tree and searched by hash;
// values that are no plain field go through the handlers classes register by binding type.
#include "Runtime/Animation/ClipBindings.h"

#include <cstdint>

class CustomBindingHandler;
class Object;
class Transform;

namespace AnimatorBindingKind
{
enum : std::int32_t
{
    Unbound = 0,
    TransformPosition = 1,
    TransformRotation = 2,
    TransformScale = 3,
    FloatField = 5,
    BoolField = 6,
    GameObjectActive = 7,
    // 20-24: the record's custom binding type, written through its handler.
    FirstCustom = 20,
    CustomLimit = 25,
};
} // namespace AnimatorBindingKind

// Value types answered by binding.
constexpr std::int32_t kBoundFloatValue = 100002;
constexpr std::int32_t kBoundBoolValue = 100001;

// Records of an array are zeroed when made: an unbound record is all zero.
struct AnimatorValueBinding
{
    // Field kinds: the field's offset from the target (from its managed instance when `managed`);
    // custom kinds: the handler's bound word.
    std::uintptr_t value = 0;
    std::int32_t kind = AnimatorBindingKind::Unbound;
    CustomBindingHandler* handler = nullptr;
    Object* target = nullptr;
    // The target's instance ID, to see after a call-out whether it is still there.
    std::int32_t targetInstanceID = 0;
    // A script field: the collector may move the instance, so its address is found when written.
    bool managed = false;

    // Where a field kind's value is now; null when a script's instance is gone.
    void* FieldAddress() const;
};

// Resolves a float binding on the Transform its path found; the value type or -1. A record that
// fails stays unbound (all zero), except class 95, which answers a float and binds nothing.
std::int32_t BindGenericFloatBinding(const GenericBinding& binding, Transform& transform, AnimatorValueBinding& record);
// Only custom bindings can be object references; -1 otherwise.
std::int32_t BindGenericPPtrBinding(const GenericBinding& binding, Transform& transform, AnimatorValueBinding& record);

// A bool is a float beyond +-0.001 (a NaN is false); it reads back as 1 or 0.
void SetBoundFloatValue(const AnimatorValueBinding& record, float value);
float GetBoundFloatValue(const AnimatorValueBinding& record);
void SetBoundPPtrValue(const AnimatorValueBinding& record, std::int32_t instanceID);
std::int32_t GetBoundPPtrValue(const AnimatorValueBinding& record);

// Asked after a write that ran scripts whether the records and values still exist (a script may
// have destroyed or rebound their owner); without a question they always do.
struct BoundValuesCheck
{
    bool (*stillBound)(const void* context) = nullptr;
    const void* context = nullptr;
    bool Holds() const { return stillBound == nullptr || stillBound(context); }
};

// Every bound float, with one animation awakening per group of consecutive field records of one
// target. Awakenings and switched game objects run scripts: records whose target went meanwhile
// are skipped, and the writing ends once the check fails.
void SetGenericFloatValues(const AnimatorValueBinding* records, int count, const float* values,
                           const BoundValuesCheck& check = {});
void SetGenericPPtrValues(const AnimatorValueBinding* records, int count, const std::int32_t* values);

// The property tables: script tables go here (and when scripts reload); all at shutdown.
void ClearScriptPropertyTables();
void DestroyAnimatablePropertyTables();
// Table sizes, for tests: the number of class and script tables built so far.
int AnimatableClassTableCount();
int AnimatableScriptTableCount();
