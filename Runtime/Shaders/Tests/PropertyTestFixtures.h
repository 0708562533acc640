#pragma once

#include <vector>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

// The texture layer is above the shaders; tests stand in for it with this small class and the
// hooks that read it.
class Texture
{
public:
    TextureID id = 0;
    int dimension = 2;
    float mipBias = 0.0f;
    float uvScaleX = 1.0f;
    float uvScaleY = 1.0f;
    int width = 4;
    int height = 4;
    std::vector<TexEnv*> users;

    void NotifyMipBiasChanged()
    {
        for (TexEnv* env : users)
            env->SetMipBias(mipBias);
    }
};

namespace PropertyTesting
{
// The built-in values a device would own.
struct FakeBuiltins
{
    float vectors[kShaderVecCount][4] = {};
    Matrix4x4f matrices[kShaderMatCount];
    TexEnv texEnvs[kShaderTexEnvCount];
    BuiltinPropertyStorage storage{vectors, matrices, texEnvs};
};

const TexEnvTextureHooks& FakeTextureHooks();
TextureID FakeDefaultTexture(int dimension);

// Sets up the hooks, a built-in storage and the global sheet; undoes all of it on destruction.
class ScopedShaderProperties
{
public:
    ScopedShaderProperties();
    ~ScopedShaderProperties();
    FakeBuiltins builtins;
};
} // namespace PropertyTesting
