#pragma once

#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

// What the property sheets and texture environments need from layers above them (the device's
// built-in values, textures, materials, the project's colour space). Each is a hook cell that
// the owning layer fills; an empty cell gives the neutral answer noted beside it.

class TexEnv;
class Texture;
class Material;
typedef std::uint32_t TextureID;

// Storage of the built-in shader values of the current device: 118 vectors of four floats,
// 15 matrices and 14 texture environments. Null while no device exists.
struct BuiltinPropertyStorage
{
    float (*vectors)[4];
    Matrix4x4f* matrices;
    TexEnv* texEnvs;
};
void SetBuiltinPropertyStorage(const BuiltinPropertyStorage* storage);
const BuiltinPropertyStorage* GetBuiltinPropertyStorage();

// What a texture environment reads from and tells a texture. The texture keeps the list of the
// environments that use it; addTexEnv/removeTexEnv maintain it and call TexEnv::SetRegistration.
struct TexEnvTextureHooks
{
    TextureID (*getTextureID)(const Texture& texture);
    int (*getDimension)(const Texture& texture);
    float (*getMipBias)(const Texture& texture);
    void (*getUVScale)(const Texture& texture, float* x, float* y);
    void (*getTexelSize)(const Texture& texture, float* x, float* y);
    int (*getGLWidth)(const Texture& texture);
    int (*getGLHeight)(const Texture& texture);
    void (*addTexEnv)(Texture& texture, TexEnv& env);
    void (*removeTexEnv)(Texture& texture, int index);
};
// Without hooks a texture pointer is treated as id 0, dimension 0, no bias, unit scale and size.
void SetTexEnvTextureHooks(const TexEnvTextureHooks* hooks);
const TexEnvTextureHooks* GetTexEnvTextureHooks();

// The built-in default texture of a dimension (0 when none exists yet).
typedef TextureID (*DefaultTextureIDSource)(int dimension);
void SetDefaultTextureIDSource(DefaultTextureIDSource source);
TextureID GetDefaultTextureIDFor(int dimension);

// Raised when a texture changes a value of a material's cached sheet behind its back.
typedef void (*MaterialPropertiesChangedCallback)(Material* material);
void SetMaterialPropertiesChangedCallback(MaterialPropertiesChangedCallback callback);
void NotifyMaterialPropertiesChanged(Material* material);

// The project's colour space: 1 linear, anything else gamma (the default without a query).
typedef int (*ActiveColorSpaceQuery)();
void SetActiveColorSpaceQuery(ActiveColorSpaceQuery query);
bool IsActiveColorSpaceLinear();

float GammaToLinearSpace(float value);
float LinearToGammaSpace(float value);
// Red, green and blue converted when the colour space is linear; alpha always as it is.
ColorRGBA ColorToActiveSpace(const ColorRGBA& color);
ColorRGBA ColorFromActiveSpace(const ColorRGBA& color);
