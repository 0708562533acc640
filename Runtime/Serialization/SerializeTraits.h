/*
 * Chooses at compile time how a value of a given type is visited and which type name it carries in
 * stored data. A transfer's Transfer asks SerializeTraits for the name and then for the visit,
 * which ends in TransferBasicData, TransferSTLStyleArray, TransferPPtr or the type's own Transfer
 * member. The same visit serves reading and writing, with kIsReading and kIsRemap separating the
 * steps that differ. ContainerAccess gives array code the element type and the way to resize. The
 * type names are part of the stored format.
 */
#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/TaggedObjectPtr.h"
#include "Runtime/Serialization/TransferBase.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// How each value type is visited. Composite types provide `static const char* GetTypeString()`
// and a member template `Transfer`; basic types, strings, sequences and references are handled
// here. Every transfer kind gives the same visit its own meaning.
template <typename T>
struct SerializeTraits
{
    // SafeBinaryRead compares this text with the stored type name, so changing it makes existing
    // data count as another type, readable only through a registered equivalence or converter.
    static const char* GetTypeString() { return T::GetTypeString(); }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer)
    {
        data.Transfer(transfer);
    }
};

// A type without a specialization falls to the primary template, which needs a GetTypeString
// member; an unlisted arithmetic type such as long double therefore fails to compile instead of
// being stored under a guessed name.
#define MORVO_BASIC_SERIALIZE_TRAITS(Type, Name)                                                                 \
    template <>                                                                                                \
    struct SerializeTraits<Type>                                                                               \
    {                                                                                                          \
        static const char* GetTypeString() { return Name; }                                                    \
        static constexpr bool kIsBasic = true;                                                                 \
        template <typename TransferFunction>                                                                   \
        static void Transfer(Type& data, TransferFunction& transfer)                                           \
        {                                                                                                      \
            transfer.TransferBasicData(data);                                                                  \
        }                                                                                                      \
    };

// char, signed char and unsigned char are three distinct types in C++, so each 8-bit kind needs
// its own line and name.
MORVO_BASIC_SERIALIZE_TRAITS(bool, "bool")
MORVO_BASIC_SERIALIZE_TRAITS(std::uint8_t, "UInt8")
MORVO_BASIC_SERIALIZE_TRAITS(std::int8_t, "SInt8")
MORVO_BASIC_SERIALIZE_TRAITS(char, "char")
MORVO_BASIC_SERIALIZE_TRAITS(std::uint16_t, "UInt16")
MORVO_BASIC_SERIALIZE_TRAITS(std::int16_t, "SInt16")
MORVO_BASIC_SERIALIZE_TRAITS(std::int32_t, "int")
MORVO_BASIC_SERIALIZE_TRAITS(std::uint32_t, "unsigned int")
MORVO_BASIC_SERIALIZE_TRAITS(float, "float")
MORVO_BASIC_SERIALIZE_TRAITS(std::uint64_t, "UInt64")
MORVO_BASIC_SERIALIZE_TRAITS(std::int64_t, "SInt64")
MORVO_BASIC_SERIALIZE_TRAITS(double, "double")
#undef MORVO_BASIC_SERIALIZE_TRAITS

// Sequence access shared by the kinds: element type, count, resize for reading, element visit.
template <typename Container>
struct ContainerAccess;

// Has no ResizeForOverwrite, since std::vector::resize always gives new elements a value; the free
// function below then uses Resize.
template <typename T, typename A>
struct ContainerAccess<std::vector<T, A>>
{
    using Element = T;
    static void Resize(std::vector<T, A>& c, std::size_t n) { c.resize(n); }
};
template <typename T>
struct ContainerAccess<dynamic_array<T>>
{
    using Element = T;
    static void Resize(dynamic_array<T>& c, std::size_t n) { c.resize(n); }
    static void ResizeForOverwrite(dynamic_array<T>& c, std::size_t n)
    {
        // Elements may stay uninitialized only when they need neither constructor nor destructor.
        // For other types, assigning to or destroying an element that was never constructed would
        // be undefined behavior.
        if constexpr (std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>)
            c.resize_uninitialized(n);
        else
            c.resize(n);
    }
};
// Strings are treated as arrays of char, so the array code reads them without a path of its own.
template <MemoryLabel L>
struct ContainerAccess<BasicEngineString<L>>
{
    using Element = char;
    static void Resize(BasicEngineString<L>& c, std::size_t n) { c.resize(n); }
    static void ResizeForOverwrite(BasicEngineString<L>& c, std::size_t n) { c.ResizeForOverwrite(n); }
};
template <>
struct ContainerAccess<std::string>
{
    using Element = char;
    static void Resize(std::string& c, std::size_t n) { c.resize(n); }
};

// For a reader about to copy every element in whole: containers that can skip filling new
// elements do (ContainerAccess::ResizeForOverwrite), the others resize as usual.
template <typename Container>
void ResizeForOverwrite(Container& c, std::size_t n)
{
    // Tested at compile time, so giving a ContainerAccess specialization a ResizeForOverwrite
    // member is enough to opt in. New elements may hold garbage until the caller writes them, so
    // all n must be written before any is read.
    if constexpr (requires { ContainerAccess<Container>::ResizeForOverwrite(c, n); })
        ContainerAccess<Container>::ResizeForOverwrite(c, n);
    else
        ContainerAccess<Container>::Resize(c, n);
}

template <typename Container>
struct SequenceSerializeTraits
{
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(Container& data, TransferFunction& transfer)
    {
        // The size test below also takes in bool and one-byte structs. SafeBinaryRead's Align does
        // nothing: it gets the padding from the stored tree's AlignAfterField flag when it skips a
        // field.
        transfer.TransferSTLStyleArray(data, TransferMetaFlags::NoMetaFlags);
        // Byte arrays always leave the stream aligned.
        if constexpr (sizeof(typename ContainerAccess<Container>::Element) == 1)
            transfer.Align();
    }
};

template <typename T, typename A>
struct SerializeTraits<std::vector<T, A>> : SequenceSerializeTraits<std::vector<T, A>>
{
    // The same name as dynamic_array's, so a field can change from one container to the other and
    // its stored data still matches.
    static const char* GetTypeString() { return "vector"; }
};
template <typename T>
struct SerializeTraits<dynamic_array<T>> : SequenceSerializeTraits<dynamic_array<T>>
{
    static const char* GetTypeString() { return "vector"; }
};

template <typename StringType>
struct StringSerializeTraits
{
    static const char* GetTypeString() { return "string"; }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(StringType& data, TransferFunction& transfer)
    {
        // The flag marks the array as text for transfers that look at it; SafeBinaryRead ignores
        // it. Align needs no size test here, because the elements are char.
        transfer.TransferSTLStyleArray(data, TransferMetaFlags::StringArrayFlag);
        transfer.Align();
    }
};
template <MemoryLabel L>
struct SerializeTraits<BasicEngineString<L>> : StringSerializeTraits<BasicEngineString<L>>
{
};
// Shares the name and visit of the engine string, so the two string types read each other's data.
template <>
struct SerializeTraits<std::string> : StringSerializeTraits<std::string>
{
};

// A map is a sequence of pairs ("first", "second").
template <typename K, typename V>
struct SerializePair
{
    // Value-initialized, so a pair stored without one of its fields yields zero or a default
    // there, not leftover memory.
    K first{};
    V second{};
    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // These names are matched against the stored tree, and their order is the order in which a
        // writer visits them.
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
};

template <typename K, typename V, typename C, typename A>
struct SerializeTraits<std::map<K, V, C, A>>
{
    static const char* GetTypeString() { return "map"; }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(std::map<K, V, C, A>& data, TransferFunction& transfer)
    {
        // Map keys are const and cannot be read in place, so entries pass through a temporary
        // vector.
        std::vector<SerializePair<K, V>> pairs;
        // A plain read starts with no pairs, as the stored count decides the size. Writing and
        // remapping need the present entries, so they copy them in first.
        if constexpr (!TransferFunction::kIsReading || TransferFunction::kIsRemap)
            for (const auto& entry : data)
                pairs.push_back({entry.first, entry.second});
        transfer.TransferSTLStyleArray(pairs, TransferMetaFlags::NoMetaFlags);
        if constexpr (TransferFunction::kIsReading)
        {
            // A reading transfer that answers false leaves the map as it was.
            if (transfer.AssignsReadValues())
            {
                // Cleared first so that old entries do not mix with the stored ones. When
                // SafeBinaryRead refuses the count, pairs is empty and so is the map.
                data.clear();
                // A repeated key keeps its last value: pairs (1, 5) and (1, 7) leave 1 mapped to
                // 7.
                for (auto& pair : pairs)
                    data[pair.first] = pair.second;
            }
        }
    }
};

// The type name of a reference: "PPtr<" + the referenced class's name + ">". A class names
// itself through `static const char* GetPPtrTypeString()`; otherwise "PPtr<Object>".
template <typename T>
const char* PPtrTypeString()
{
    // T must be a complete type where this is used; a class that is only declared shows no such
    // member and gets the general name.
    if constexpr (requires { T::GetPPtrTypeString(); })
        return T::GetPPtrTypeString();
    else
        return "PPtr<Object>";
}

template <typename T>
struct SerializeTraits<PPtr<T>>
{
    static const char* GetTypeString() { return PPtrTypeString<T>(); }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(PPtr<T>& data, TransferFunction& transfer)
    {
        // Works on a local copy of the ID, so a write never touches the reference; only a reading
        // transfer stores the result back.
        std::int32_t instanceID = data.GetInstanceID();
        transfer.TransferPPtr(instanceID);
        if constexpr (TransferFunction::kIsReading)
            data.SetInstanceID(instanceID);
    }
};

// A reference held as a tagged word: written from the tag or the object, read back as the
// pending instance ID so that the object is resolved on first use.
template <typename T>
struct SerializeTraits<TaggedObjectPtr<T>>
{
    static const char* GetTypeString() { return PPtrTypeString<T>(); }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(TaggedObjectPtr<T>& data, TransferFunction& transfer)
    {
        std::int32_t instanceID = data.GetInstanceID();
        transfer.TransferPPtr(instanceID);
        if constexpr (TransferFunction::kIsReading)
        {
            // Unlike PPtr above, the word is replaced only if the transfer really assigns values,
            // so other reading transfers leave the held reference alone.
            if (transfer.AssignsReadValues())
                data.SetInstanceID(instanceID);
        }
    }
};

// Byte-block data whose layout the type tree does not describe.
struct TypelessData
{
    // Refers to the caller's array and owns nothing, so this object must not outlive it. The
    // reference member also rules out assigning one TypelessData to another.
    dynamic_array<std::uint8_t>& bytes;
};
