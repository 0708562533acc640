#pragma once

#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <cstdint>

// The shader property name that a script passed as a string. Null gives the empty name (-1).
// Short ASCII names are interned straight from a stack buffer; any other string goes through the
// runtime's UTF-8 conversion. Both intern the same name as the engine's own lookup of the text.
FastPropertyName PropertyNameFromManagedString(MonoString* name);

// The fast path's copy: a name shorter than the buffer whose units are all below 128 is copied
// and terminated (true); anything else answers false and the caller converts it instead.
constexpr int kPropertyNameBufferSize = 256;
bool CopyShortASCIIPropertyName(const std::uint16_t* units, std::int32_t count, char (&buffer)[kPropertyNameBufferSize]);
