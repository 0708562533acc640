/*
 * Creates, fills, copies and frees typed value stores, and the masks that select among their
 * elements. A description lists records, each with a type and an index; KindOf turns the type into
 * one of six arrays and the index picks the element there. Stores and masks are sized by counting
 * a description's records per kind, so they line up element by element when they come from the
 * same description. Copies and mask operations stop at the shorter array instead of failing.
 * Whatever is created here must be destroyed with the allocator that made it.
 */
#include "Runtime/Humanoid/ValueArray.h"

#include <algorithm>
#include <cstring>

namespace
{
// The values double as indexes into per-kind counters. kStoreNone equals kStoreKindCount, so
// counters sized kStoreKindCount + 1 have a spare last slot for types without storage, and
// CountKinds needs no test for them.
enum StorageKind
{
    kStoreBool,
    kStoreInt,
    kStoreFloat,
    kStorePosition,
    kStoreQuaternion,
    kStoreScale,
    kStoreKindCount,
    kStoreNone = kStoreKindCount,
};

StorageKind KindOf(std::uint32_t type)
{
    switch (type)
    {
    case kValueFloat: return kStoreFloat;
    case kValueInt: return kStoreInt;
    case kValueBool:
    case kValueTrigger: return kStoreBool;
    case kValuePosition: return kStorePosition;
    case kValueQuaternion: return kStoreQuaternion;
    case kValueScale: return kStoreScale;
    default: return kStoreNone;
    }
}

template <typename T>
std::uint32_t Count(const BlobArray<T>& array)
{
    return array.size();
}

// The masked parts other than bools, as (member of the mask) pairs.
constexpr BlobArray<bool> ValueArrayMask::*kMaskParts[] = {&ValueArrayMask::m_IntValues, &ValueArrayMask::m_FloatValues,
                                                           &ValueArrayMask::m_PositionValues,
                                                           &ValueArrayMask::m_QuaternionValues,
                                                           &ValueArrayMask::m_ScaleValues};

// Empties the part before asking for memory, so a failed allocation leaves a part that ReleasePart
// passes over. A count of 0 succeeds without allocating. The elements come back unset; the caller
// has to fill them.
template <typename T>
bool AllocatePart(BlobArray<T>& part, std::uint32_t count, std::size_t alignment, BlobAllocator& allocator)
{
    part.count = 0;
    part.data.Set(nullptr);
    if (count == 0)
        return true;
    T* elements = static_cast<T*>(allocator.Allocate(sizeof(T) * count, alignment));
    if (elements == nullptr)
        return false;
    part.count = count;
    part.data.Set(elements);
    return true;
}

template <typename T>
void FillPart(BlobArray<T>& part, const T& value)
{
    for (T& element : part)
        element = value;
}

// The part keeps its old pointer and count, so this may run once per part; the destroy functions
// free the owning structure straight after.
template <typename T>
void ReleasePart(BlobArray<T>& part, BlobAllocator& allocator)
{
    if (!part.data.IsNull())
        allocator.Deallocate(part.data.Get());
}

// Types 1, 3, 9, 4 and 5 give float 1, int 1, bool 2 (the trigger counts with the bool) and none
// 1.
void CountKinds(const ValueArrayConstant& constant, std::uint32_t (&counts)[kStoreKindCount + 1])
{
    std::fill(std::begin(counts), std::end(counts), 0u);
    for (const ValueConstant& value : constant.m_ValueArray)
        ++counts[KindOf(value.m_Type)];
}

} // namespace

// Makes two allocations, the constant and its records, and undoes the first when the second fails.
// An index equal to the record's position is right here because records of one type share one
// array.
ValueArrayConstant* CreateValueArrayConstant(std::uint32_t type, std::uint32_t count, BlobAllocator& allocator)
{
    ValueArrayConstant* constant = NewBlobElements<ValueArrayConstant>(&allocator, 1);
    if (constant == nullptr)
        return nullptr;
    ValueConstant* records = NewBlobElements<ValueConstant>(&allocator, count);
    if (count != 0 && records == nullptr)
    {
        allocator.Deallocate(constant);
        return nullptr;
    }
    for (std::uint32_t i = 0; i < count; ++i)
    {
        records[i].m_Type = type;
        records[i].m_Index = i;
    }
    constant->m_ValueArray.count = count;
    constant->m_ValueArray.data.Set(records);
    return constant;
}

// Type 0 is a placeholder that the loop overwrites. next holds the following free index of each
// array: types 1, 4, 1, 9, 3 get indexes 0, 0, 1, 1, 0, the trigger following the bool.
ValueArrayConstant* CreateValueArrayConstantFromTypes(const std::uint32_t* types, std::uint32_t count,
                                                      BlobAllocator& allocator)
{
    ValueArrayConstant* constant = CreateValueArrayConstant(0, count, allocator);
    if (constant == nullptr)
        return nullptr;
    std::uint32_t next[kStoreKindCount + 1] = {};
    for (std::uint32_t i = 0; i < count; ++i)
    {
        ValueConstant& record = constant->m_ValueArray[i];
        const StorageKind kind = KindOf(types[i]);
        record.m_Type = types[i];
        record.m_Index = kind == kStoreNone ? 0 : next[kind]++;
    }
    return constant;
}

ValueArrayConstant* CopyValueArrayConstant(const ValueArrayConstant& source, BlobAllocator& allocator)
{
    const std::uint32_t count = Count(source.m_ValueArray);
    ValueArrayConstant* copy = CreateValueArrayConstant(0, count, allocator);
    // Overwrites the placeholder records byte for byte, so identifiers and indexes come across
    // too.
    if (copy != nullptr && count != 0)
        std::memcpy(copy->m_ValueArray.begin(), source.m_ValueArray.begin(), sizeof(ValueConstant) * count);
    return copy;
}

void DestroyValueArrayConstant(ValueArrayConstant* constant, BlobAllocator& allocator)
{
    if (constant == nullptr)
        return;
    ReleasePart(constant->m_ValueArray, allocator);
    allocator.Deallocate(constant);
}

// Scans from the front, so the first of several equal identifiers wins. The result is the record's
// position in the description, not the element's place in a store; for that, read the record's
// m_Type and m_Index.
std::int32_t FindValueIndex(const ValueArrayConstant* constant, std::uint32_t id)
{
    if (constant == nullptr)
        return -1;
    const std::uint32_t count = Count(constant->m_ValueArray);
    for (std::uint32_t i = 0; i < count; ++i)
        if (constant->m_ValueArray[i].m_ID == id)
            return static_cast<std::int32_t>(i);
    return -1;
}

ValueArray* CreateValueArray(const ValueArrayConstant& constant, BlobAllocator& allocator)
{
    std::uint32_t counts[kStoreKindCount + 1];
    CountKinds(constant, counts);
    ValueArray* values = NewBlobElements<ValueArray>(&allocator, 1);
    if (values == nullptr)
        return nullptr;
    // Evaluation stops at the first part that fails. The parts behind it are then not set here, so
    // the cleanup relies on a new ValueArray starting with null data pointers.
    if (!AllocatePart(values->m_BoolValues, counts[kStoreBool], 1, allocator) ||
        !AllocatePart(values->m_IntValues, counts[kStoreInt], 4, allocator) ||
        !AllocatePart(values->m_FloatValues, counts[kStoreFloat], 4, allocator) ||
        !AllocatePart(values->m_PositionValues, counts[kStorePosition], 16, allocator) ||
        !AllocatePart(values->m_QuaternionValues, counts[kStoreQuaternion], 16, allocator) ||
        !AllocatePart(values->m_ScaleValues, counts[kStoreScale], 16, allocator))
    {
        DestroyValueArray(values, allocator);
        return nullptr;
    }
    // AllocatePart leaves the elements unset, so each part is filled. The values are neutral ones:
    // a transform record left alone reads as no offset, no rotation and unchanged size.
    FillPart(values->m_BoolValues, false);
    FillPart(values->m_IntValues, 0);
    FillPart(values->m_FloatValues, 0.0f);
    FillPart(values->m_PositionValues, float4(0.0f, 0.0f, 0.0f, 0.0f));
    FillPart(values->m_QuaternionValues, float4(0.0f, 0.0f, 0.0f, 1.0f));
    FillPart(values->m_ScaleValues, float4(1.0f, 1.0f, 1.0f, 1.0f));
    return values;
}

void DestroyValueArray(ValueArray* values, BlobAllocator& allocator)
{
    if (values == nullptr)
        return;
    ReleasePart(values->m_BoolValues, allocator);
    ReleasePart(values->m_IntValues, allocator);
    ReleasePart(values->m_FloatValues, allocator);
    ReleasePart(values->m_PositionValues, allocator);
    ReleasePart(values->m_QuaternionValues, allocator);
    ReleasePart(values->m_ScaleValues, allocator);
    allocator.Deallocate(values);
}

// Bools are counted but get no entries, so ValueArrayCopyMasked with such a mask copies no bools.
ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant& constant, BlobAllocator& allocator)
{
    std::uint32_t counts[kStoreKindCount + 1];
    CountKinds(constant, counts);
    ValueArrayMask* mask = NewBlobElements<ValueArrayMask>(&allocator, 1);
    if (mask == nullptr)
        return nullptr;
    if (!AllocatePart(mask->m_IntValues, counts[kStoreInt], 1, allocator) ||
        !AllocatePart(mask->m_FloatValues, counts[kStoreFloat], 1, allocator) ||
        !AllocatePart(mask->m_PositionValues, counts[kStorePosition], 1, allocator) ||
        !AllocatePart(mask->m_QuaternionValues, counts[kStoreQuaternion], 1, allocator) ||
        !AllocatePart(mask->m_ScaleValues, counts[kStoreScale], 1, allocator))
    {
        DestroyValueArrayMask(mask, allocator);
        return nullptr;
    }
    SetValueArrayMask(*mask, false);
    return mask;
}

void DestroyValueArrayMask(ValueArrayMask* mask, BlobAllocator& allocator)
{
    if (mask == nullptr)
        return;
    ReleasePart(mask->m_BoolValues, allocator);
    for (BlobArray<bool> ValueArrayMask::*part : kMaskParts)
        ReleasePart(mask->*part, allocator);
    allocator.Deallocate(mask);
}

namespace
{
template <typename T>
void CopyPart(const BlobArray<T>& source, BlobArray<T>& destination)
{
    const std::uint32_t count = std::min(Count(source), Count(destination));
    for (std::uint32_t i = 0; i < count; ++i)
        destination[i] = source[i];
}

template <typename T>
void CopyPartMasked(const BlobArray<T>& source, BlobArray<T>& destination, const BlobArray<bool>& mask)
{
    const std::uint32_t count = std::min({Count(source), Count(destination), Count(mask)});
    for (std::uint32_t i = 0; i < count; ++i)
        if (mask[i])
            destination[i] = source[i];
}

// Checks each index against its own array, since a record's m_Index is plain data that may not fit
// the store it is used with.
template <typename T>
void CopyElement(const BlobArray<T>& source, std::uint32_t from, BlobArray<T>& destination, std::uint32_t to)
{
    if (from < Count(source) && to < Count(destination))
        destination[to] = source[from];
}

// Types have to be equal, not merely kept in the same array: a trigger gives nothing to a bool.
// Equality also lets a single switch choose the array for both sides.
void CopyRecord(const ValueConstant& from, const ValueArray& source, const ValueConstant& to, ValueArray& destination)
{
    if (from.m_Type != to.m_Type)
        return;
    switch (KindOf(from.m_Type))
    {
    case kStoreBool: CopyElement(source.m_BoolValues, from.m_Index, destination.m_BoolValues, to.m_Index); break;
    case kStoreInt: CopyElement(source.m_IntValues, from.m_Index, destination.m_IntValues, to.m_Index); break;
    case kStoreFloat: CopyElement(source.m_FloatValues, from.m_Index, destination.m_FloatValues, to.m_Index); break;
    case kStorePosition:
        CopyElement(source.m_PositionValues, from.m_Index, destination.m_PositionValues, to.m_Index);
        break;
    case kStoreQuaternion:
        CopyElement(source.m_QuaternionValues, from.m_Index, destination.m_QuaternionValues, to.m_Index);
        break;
    case kStoreScale: CopyElement(source.m_ScaleValues, from.m_Index, destination.m_ScaleValues, to.m_Index); break;
    default: break;
    }
}

// Destination entries past the end of other keep their value whatever combine would say, so even
// an AND does not clear them. Bools are not in kMaskParts and stay as they are.
template <typename Combine>
void CombineMasks(ValueArrayMask& destination, const ValueArrayMask& other, Combine combine)
{
    for (BlobArray<bool> ValueArrayMask::*part : kMaskParts)
    {
        BlobArray<bool>& d = destination.*part;
        const BlobArray<bool>& o = other.*part;
        const std::uint32_t count = std::min(Count(d), Count(o));
        for (std::uint32_t i = 0; i < count; ++i)
            d[i] = combine(d[i], o[i]);
    }
}
} // namespace

// Pairs elements by their place in each typed array, without looking at names or records, so it
// suits stores of one layout; ValueArrayCopyByMap serves differing ones. Surplus destination
// elements keep their values.
void ValueArrayCopy(const ValueArray& source, ValueArray& destination)
{
    CopyPart(source.m_BoolValues, destination.m_BoolValues);
    CopyPart(source.m_IntValues, destination.m_IntValues);
    CopyPart(source.m_FloatValues, destination.m_FloatValues);
    CopyPart(source.m_PositionValues, destination.m_PositionValues);
    CopyPart(source.m_QuaternionValues, destination.m_QuaternionValues);
    CopyPart(source.m_ScaleValues, destination.m_ScaleValues);
}

void ValueArrayCopyMasked(const ValueArray& source, ValueArray& destination, const ValueArrayMask& mask)
{
    CopyPartMasked(source.m_BoolValues, destination.m_BoolValues, mask.m_BoolValues);
    CopyPartMasked(source.m_IntValues, destination.m_IntValues, mask.m_IntValues);
    CopyPartMasked(source.m_FloatValues, destination.m_FloatValues, mask.m_FloatValues);
    CopyPartMasked(source.m_PositionValues, destination.m_PositionValues, mask.m_PositionValues);
    CopyPartMasked(source.m_QuaternionValues, destination.m_QuaternionValues, mask.m_QuaternionValues);
    CopyPartMasked(source.m_ScaleValues, destination.m_ScaleValues, mask.m_ScaleValues);
}

// Pulling with map 2, -1, 0 gives destination record 0 the value of source record 2, leaves record
// 1 alone and fills record 2 from source record 0. Pushing with the same map sends source record 0
// to destination record 2 and source record 2 to destination record 0. If two pushed entries name
// one destination, the later one wins.
void ValueArrayCopyByMap(const ValueArrayConstant& sourceConstant, const ValueArray& source,
                         const ValueArrayConstant& destinationConstant, ValueArray& destination,
                         const std::int32_t* map, ValueMapDirection direction)
{
    const std::uint32_t sourceCount = Count(sourceConstant.m_ValueArray);
    const std::uint32_t destinationCount = Count(destinationConstant.m_ValueArray);
    const bool pull = direction == kValueMapPull;
    // map must hold at least this many entries, because its length is not passed in.
    const std::uint32_t entries = pull ? destinationCount : sourceCount;
    const std::uint32_t partners = pull ? sourceCount : destinationCount;
    for (std::uint32_t i = 0; i < entries; ++i)
    {
        const std::int32_t j = map[i];
        if (j < 0 || static_cast<std::uint32_t>(j) >= partners)
            continue;
        const std::uint32_t from = pull ? static_cast<std::uint32_t>(j) : i;
        const std::uint32_t to = pull ? i : static_cast<std::uint32_t>(j);
        CopyRecord(sourceConstant.m_ValueArray[from], source, destinationConstant.m_ValueArray[to], destination);
    }
}

void SetValueArrayMask(ValueArrayMask& mask, bool value)
{
    for (BlobArray<bool> ValueArrayMask::*part : kMaskParts)
        FillPart(mask.*part, value);
}

void CopyValueArrayMask(ValueArrayMask& destination, const ValueArrayMask& source)
{
    CombineMasks(destination, source, [](bool, bool o) { return o; });
}

void OrValueArrayMask(ValueArrayMask& destination, const ValueArrayMask& other)
{
    CombineMasks(destination, other, [](bool d, bool o) { return d || o; });
}

void AndValueArrayMask(ValueArrayMask& destination, const ValueArrayMask& other)
{
    CombineMasks(destination, other, [](bool d, bool o) { return d && o; });
}

void InvertValueArrayMask(ValueArrayMask& mask)
{
    for (BlobArray<bool> ValueArrayMask::*part : kMaskParts)
        for (bool& entry : mask.*part)
            entry = !entry;
}

// The strict comparison keeps the first of equals: 0.2, 0.5, 0.5 gives 1. With a count of 0 it
// returns 0 without reading weights, so a caller has to rule that case out before using the index.
std::uint32_t IndexOfMaxWeight(const float* weights, std::uint32_t count)
{
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < count; ++i)
        if (weights[i] > weights[best])
            best = i;
    return best;
}
