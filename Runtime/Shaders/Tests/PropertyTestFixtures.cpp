/*
 * Stands in for the texture layer and the device, so property sheets can be tested alone. The
 * hooks read the small Texture class and keep its list of users, in which each environment
 * remembers its own position. The scoped fixture installs hooks, built-in storage and the global
 * sheet, and takes them down again.
 */
#include "Runtime/Shaders/Tests/PropertyTestFixtures.h"

namespace PropertyTesting
{
namespace
{
TextureID IdOf(const Texture& t) { return t.id; }
int DimensionOf(const Texture& t) { return t.dimension; }
float MipBiasOf(const Texture& t) { return t.mipBias; }
void UVScaleOf(const Texture& t, float* x, float* y)
{
    *x = t.uvScaleX;
    *y = t.uvScaleY;
}
void TexelSizeOf(const Texture& t, float* x, float* y)
{
    *x = 1.0f / float(t.width);
    *y = 1.0f / float(t.height);
}
int WidthOf(const Texture& t) { return t.width; }
int HeightOf(const Texture& t) { return t.height; }
void AddUser(Texture& t, TexEnv& env)
{
    // The size before the push is the position the new user is about to get.
    env.SetRegistration(&t, int(t.users.size()));
    t.users.push_back(&env);
}
// Fills the gap with the last user and tells it its new index, so removal needs no shifting. The
// removed environment is unregistered last, because when it is itself the last user the line
// before has just registered it again.
void RemoveUser(Texture& t, int index)
{
    TexEnv* removed = t.users[std::size_t(index)];
    t.users[std::size_t(index)] = t.users.back();
    t.users[std::size_t(index)]->SetRegistration(&t, index);
    t.users.pop_back();
    removed->SetRegistration(nullptr, -1);
}
} // namespace

const TexEnvTextureHooks& FakeTextureHooks()
{
    static const TexEnvTextureHooks hooks = {IdOf,     DimensionOf, MipBiasOf, UVScaleOf, TexelSizeOf,
                                             WidthOf, HeightOf,    AddUser,   RemoveUser};
    return hooks;
}

TextureID FakeDefaultTexture(int dimension)
{
    // Gives each dimension its own recognisable id: dimension 2 yields 1002.
    return TextureID(1000 + dimension);
}

ScopedShaderProperties::ScopedShaderProperties()
{
    // Registering any name builds the built-in name tables before the sheet is created.
    FastPropertyName("_MainTex");
    SetBuiltinPropertyStorage(&builtins.storage);
    SetTexEnvTextureHooks(&FakeTextureHooks());
    SetDefaultTextureIDSource(FakeDefaultTexture);
    CreateGlobalProperties();
}

ScopedShaderProperties::~ScopedShaderProperties()
{
    DestroyGlobalProperties();
    SetDefaultTextureIDSource(nullptr);
    SetBuiltinPropertyStorage(nullptr);
    // Built-in environments may still be users of test textures; they go before the hooks.
    for (TexEnv& env : builtins.texEnvs)
        env = TexEnv();
    SetTexEnvTextureHooks(nullptr);
}
} // namespace PropertyTesting
