#pragma once

#include <cstdint>

// The kinds in bits 30-31 of a material property word.
enum MaterialBindingKind : int
{
    kMaterialVectorBinding = 0,
    kMaterialColorBinding = 1,
    kMaterialFloatBinding = 2,
};

// The attribute words of the two binding types. A material reference word is the material index;
// a material property word holds the 28-bit CRC-32 of the property name (the property's ID once
// bound to a renderer), the component in bits 28-29 and the kind in bits 30-31. False for paths
// the binding type does not animate.
bool ParseMaterialReferencePath(const char* path, bool objectReferenceCurve, std::uint32_t& attribute);
bool ParseMaterialPropertyPath(const char* path, bool objectReferenceCurve, std::uint32_t& attribute);

void RegisterRendererAnimationBindings();
void UnregisterRendererAnimationBindings();
