#pragma once

// What legacy animation writes in the material system above it: properties of a renderer's own
// material. The material system fills the cell at class initialisation; without it material curves
// write nothing. (Blend shape weights go through the skinned mesh renderer's animation binding
// handler.)
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>

class Object;
class Material;

// Property IDs are the 24-bit property IDs of the binding's kind word.
struct MaterialAnimationHooks
{
    void (*setFloat)(PPtr<Material> material, int propertyID, float value);
    // Component 0-3 of a colour (r, g, b, a); the material converts to linear space as it does for scripts.
    void (*setColorComponent)(PPtr<Material> material, int propertyID, int component, float value);
    // Component 0 scale x, 1 scale y, 2 offset x, 3 offset y of a texture property.
    void (*setTextureScaleOffsetComponent)(PPtr<Material> material, int propertyID, int component, float value);
};
void SetMaterialAnimationHooks(const MaterialAnimationHooks* hooks);
const MaterialAnimationHooks* GetMaterialAnimationHooks();
