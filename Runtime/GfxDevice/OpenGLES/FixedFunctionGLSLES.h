#pragma once

// GLSL ES shaders that stand in for fixed-function state on OpenGL ES: the device condenses its
// state into a key, and the key alone decides both texts, so the device caches programs by key.

#include <cstdint>
#include <string>

enum
{
    kFixedFunctionMaxUnitsGLES = 8,
    kFixedFunctionMaxShaderLightsGLES = 4,
};

// The fixed-function state of the OpenGL ES device that the key is built from.
struct FixedFunctionStateGLES
{
    struct Unit
    {
        std::uint32_t colorCombiner = 0;
        std::uint32_t alphaCombiner = 0;
        int textureDimension = 2; // 4 = cube
        int texGenMode = 0;       // 0 none, 2 object linear (projective), 4 cube reflection
        bool identityMatrix = true;
        bool projectiveMatrix = false;
    };
    bool lightingEnabled = false;
    int lightCount = 0;
    int lightTypes[8] = {}; // 0 spot, 1 directional, 2 point
    bool specularEnabled = false;
    int colorMaterial = 0; // 0 none, 1 emission, 2 ambient and diffuse
    bool hasVertexColor = true;
    int unitCount = 0;
    Unit units[kFixedFunctionMaxUnitsGLES];
    int alphaFunction = 0; // CompareFunction; 0 off
    int primitiveType = 0; // 5 = points
    // The driver tests alpha by its own extension, so the shaders need not.
    bool alphaTestByExtension = false;
};

#pragma pack(push, 1)
struct FixedFunctionKeyGLES
{
    std::uint32_t colorCombiners[kFixedFunctionMaxUnitsGLES];
    std::uint32_t alphaCombiners[kFixedFunctionMaxUnitsGLES];
    std::uint32_t texGenModes[kFixedFunctionMaxUnitsGLES];
    std::uint32_t lightTypes;     // 4 bits per light, light 0 lowest
    std::uint32_t textureMatrix;  // 2 bits per unit: 1 applies its matrix, 2 divides by w
    std::uint8_t cubeMaps;        // one bit per unit
    std::uint8_t unitCount;
    std::uint8_t lightCount;
    std::int8_t fogMode;
    std::uint8_t alphaFunction;
    std::uint8_t flags;
};
#pragma pack(pop)

enum FixedFunctionKeyFlagsGLES
{
    kFFKeyLighting = 1 << 0,
    kFFKeySpecular = 1 << 1,
    kFFKeyDirectionalLightsOnly = 1 << 2,
    kFFKeyPoints = 1 << 3,
    kFFKeyUniformColor = 1 << 4,
    kFFKeyColorMaterialAmbientDiffuse = 1 << 5,
    kFFKeyColorMaterialEmission = 1 << 6,
};

void BuildFixedFunctionKeyGLES(const FixedFunctionStateGLES& state, const int* fogMode, FixedFunctionKeyGLES& key);
// useUniformBlocks: the transform matrices go into uniform blocks (OpenGL ES 3.0 devices with
// uniform buffers); the fragment text never uses blocks.
std::string GenerateFixedFunctionVertexGLSL(const FixedFunctionKeyGLES& key, int glslVersion, bool useUniformBlocks);
std::string GenerateFixedFunctionFragmentGLSL(const FixedFunctionKeyGLES& key, int glslVersion);
