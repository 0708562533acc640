#pragma once

#include <cstddef>
#include <cstdint>

struct MonoClass;

// Positions inside managed objects, taken from the runtime rather than assumed: the engine
// object's two native fields, array data and string characters. Offsets count the object header.
struct ManagedLayout
{
    std::uint32_t instanceIDOffset;
    std::uint32_t cachedPtrOffset;
    std::uint32_t arrayDataOffset;
    std::uint32_t stringLengthOffset;
    std::uint32_t stringCharsOffset;
    // The object header: where the first field of any object begins.
    std::uint32_t objectHeaderSize;
};

extern ManagedLayout g_ManagedLayout;

// Arrays and strings: after the root domain exists.
bool ReadManagedRuntimeLayout();
// The engine object's fields: from the engine assembly's Object class.
bool ReadManagedEngineObjectLayout(MonoClass* engineObjectClass);
