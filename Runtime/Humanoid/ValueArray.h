#pragma once

// Value arrays at run time: creating and releasing parameter descriptions (constants), typed value
// stores and masks through an allocator, looking values up by name hash, copying (whole, masked,
// across two descriptions through an index map), the mask algebra, the blends of blend trees,
// transitions and layers, and the hashes of the built-in value names.
//
// Value types: 1 float, 3 int, 4 bool, 6 position, 7 quaternion, 8 scale, 9 trigger (kept with
// the bools); 2 and 5 have no storage. Descriptions may come from stored data, so a record whose
// index lies outside its array is passed over rather than followed.
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Humanoid/ValueArrayRecords.h"

#include <cstdint>

enum ValueType : std::uint32_t
{
    kValueFloat = 1,
    kValueInt = 3,
    kValueBool = 4,
    kValuePosition = 6,
    kValueQuaternion = 7,
    kValueScale = 8,
    kValueTrigger = 9,
};

// One entry (0 or 1) per value of a store. Masks made from a description have no bool entries.
struct ValueArrayMask
{
    BlobArray<bool> m_BoolValues;
    BlobArray<bool> m_IntValues;
    BlobArray<bool> m_FloatValues;
    BlobArray<bool> m_PositionValues;
    BlobArray<bool> m_QuaternionValues;
    BlobArray<bool> m_ScaleValues;

    static const char* GetTypeString() { return "ValueArrayMask"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_BoolValues, "m_BoolValues");
        transfer.Transfer(m_IntValues, "m_IntValues");
        transfer.Transfer(m_FloatValues, "m_FloatValues");
        transfer.Transfer(m_PositionValues, "m_PositionValues");
        transfer.Transfer(m_QuaternionValues, "m_QuaternionValues");
        transfer.Transfer(m_ScaleValues, "m_ScaleValues");
    }
};

// count records of one type, record i at index i; identifiers left 0. Null when the allocator fails.
ValueArrayConstant* CreateValueArrayConstant(std::uint32_t type, std::uint32_t count, BlobAllocator& allocator);
// Record i of types[i], indexed by its position among the earlier records kept in the same array.
ValueArrayConstant* CreateValueArrayConstantFromTypes(const std::uint32_t* types, std::uint32_t count,
                                                      BlobAllocator& allocator);
ValueArrayConstant* CopyValueArrayConstant(const ValueArrayConstant& source, BlobAllocator& allocator);
void DestroyValueArrayConstant(ValueArrayConstant* constant, BlobAllocator& allocator);
// The first record named id, or -1 (also for a null constant).
std::int32_t FindValueIndex(const ValueArrayConstant* constant, std::uint32_t id);

// A store with one value per record of its kind: bools false, ints and floats 0, positions 0,
// quaternions the identity, scales 1.
ValueArray* CreateValueArray(const ValueArrayConstant& constant, BlobAllocator& allocator);
void DestroyValueArray(ValueArray* values, BlobAllocator& allocator);
// All entries 0.
ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant& constant, BlobAllocator& allocator);
void DestroyValueArrayMask(ValueArrayMask* mask, BlobAllocator& allocator);

// The values both stores have, part by part.
void ValueArrayCopy(const ValueArray& source, ValueArray& destination);
// Values whose mask entry is 1.
void ValueArrayCopyMasked(const ValueArray& source, ValueArray& destination, const ValueArrayMask& mask);

enum ValueMapDirection
{
    // map has one entry per destination record: the source record it takes its value from.
    kValueMapPull,
    // map has one entry per source record: the destination record it gives its value to.
    kValueMapPush,
};
// Copies between records of the same type paired by map (-1 pairs nothing).
void ValueArrayCopyByMap(const ValueArrayConstant& sourceConstant, const ValueArray& source,
                         const ValueArrayConstant& destinationConstant, ValueArray& destination,
                         const std::int32_t* map, ValueMapDirection direction);

// Mask algebra over the int, float, position, quaternion and scale entries of the first mask.
void SetValueArrayMask(ValueArrayMask& mask, bool value);
void CopyValueArrayMask(ValueArrayMask& destination, const ValueArrayMask& source);
void OrValueArrayMask(ValueArrayMask& destination, const ValueArrayMask& other);
void AndValueArrayMask(ValueArrayMask& destination, const ValueArrayMask& other);
void InvertValueArrayMask(ValueArrayMask& mask);

// The weighted blend of count stores into output (masked values only). With defaults, weight
// missing to 1 comes from them. Ints come from the heaviest store; bools are not blended.
void ValueArrayBlend(const ValueArray* defaults, ValueArray& output, const ValueArray* const* arrays,
                     const float* weights, std::uint32_t count, const ValueArrayMask& mask);
// One layer's values into output at weight, over base where output holds nothing of this frame yet
// (untouched entry 1), which it then does.
void ValueArrayLayerBlend(const ValueArray& base, const ValueArray& layer, const ValueArrayMask& mask, float weight,
                          bool additive, ValueArray& output, ValueArrayMask& untouched);
// Absolute values made relative to reference.
void ValueArraySubtractReference(const ValueArray& reference, ValueArray& values, const ValueArrayMask& mask);
// output += weight (a - b), each type in its own sense.
void ValueArrayAddWeightedDifference(const ValueArray& a, const ValueArray& b, ValueArray& output, float weight,
                                     const ValueArrayMask& mask);
// The first largest weight; 0 for fewer than two.
std::uint32_t IndexOfMaxWeight(const float* weights, std::uint32_t count);

constexpr std::uint32_t kBuiltinValueCount = 103;
enum BuiltinValue : std::uint32_t
{
    kBuiltinGravityWeight = 43,
    kBuiltinPositionX = 92,
    kBuiltinDynamicCurve = 102,
};
// The hash of built-in value name index (0 outside the table), and the name itself (null outside).
std::uint32_t GetBuiltinValueID(std::uint32_t index);
const char* GetBuiltinValueName(std::uint32_t index);
