/*
 * Connects the texture classes to the engine through function pointers. The class registry
 * receives an object size and a factory for each of five classes, and RenderTexture alone adds a
 * start-up and a clean-up function. Those two manage the pool of temporary render textures and
 * hook its release steps into the player loop and the level-load callbacks. The shader layer reads
 * textures through a separate table of small accessors, which is installed and removed as a whole
 * together with two other sources.
 */
#include "Runtime/Textures/Classes/TextureClasses.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Textures/Classes/BuiltinTextures.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Textures/Classes/SparseTexture.h"

namespace
{
// The entries are matched to the struct's fields by position alone. Some neighbours share a
// signature, such as UV scale and texel size, or width and height, so swapping two of them still
// compiles and shows up only as wrong values in shaders.
const TexEnvTextureHooks kTexEnvHooks = {
    [](const Texture& texture) { return texture.GetTextureID(); },
    [](const Texture& texture) { return texture.GetDimension(); },
    [](const Texture& texture) { return texture.GetMipMapBias(); },
    [](const Texture& texture, float* x, float* y) {
        *x = texture.GetUVScaleX();
        *y = texture.GetUVScaleY();
    },
    [](const Texture& texture, float* x, float* y) {
        *x = texture.GetTexelSizeX();
        *y = texture.GetTexelSizeY();
    },
    [](const Texture& texture) { return texture.GetGLWidth(); },
    [](const Texture& texture) { return texture.GetGLHeight(); },
    [](Texture& texture, TexEnv& env) { texture.AddTexEnv(env); },
    [](Texture& texture, int index) { texture.RemoveTexEnv(index); },
};
void ReleaseTemporaryRenderTexturesOfFrame()
{
    // The pool is looked up at each call and may be absent, in which case there is nothing to
    // release.
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->ReleaseUnused(15);
}

void ReleaseTemporaryRenderTexturesAfterLevelLoad()
{
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->ReleaseUnused(0);
}

// The render textures' process-wide parts live as long as their class: the temporary pool with
// its frame and level-load steps, and the release of every surface on device resets.
void InitializeRenderTextureClass()
{
    // The pool comes first, so it exists before any step that uses it can be called; the clean-up
    // runs through the same four parts in reverse.
    CreateTempRenderTexturePool();
    GetPlayerLoopServices().releaseTemporaryRenderTextures = &ReleaseTemporaryRenderTexturesOfFrame;
    // A second start-up without clean-up must not take a second slot.
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Unregister(&ReleaseTemporaryRenderTexturesAfterLevelLoad);
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Register(&ReleaseTemporaryRenderTexturesAfterLevelLoad);
    SetGfxResourceReleaseHook(kReleaseRenderTextures, &RenderTexture::ReleaseAll);
}

void CleanupRenderTextureClass()
{
    SetGfxResourceReleaseHook(kReleaseRenderTextures, nullptr);
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Unregister(&ReleaseTemporaryRenderTexturesAfterLevelLoad);
    // The slot is emptied only while it still holds this function, so a replacement installed by
    // other code survives the clean-up.
    if (GetPlayerLoopServices().releaseTemporaryRenderTextures == &ReleaseTemporaryRenderTexturesOfFrame)
        GetPlayerLoopServices().releaseTemporaryRenderTextures = nullptr;
    DestroyTempRenderTexturePool();
}
} // namespace

namespace TextureClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Texture2D,
                           {static_cast<int>(sizeof(Texture2D)), &ProduceTexture2D, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::Cubemap,
                           {static_cast<int>(sizeof(Cubemap)), &ProduceCubemap, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::Texture3D,
                           {static_cast<int>(sizeof(Texture3D)), &ProduceTexture3D, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::SparseTexture,
                           {static_cast<int>(sizeof(SparseTexture)), &ProduceSparseTexture, nullptr, nullptr, nullptr});
    // Unlike the four above, this class has process-wide state, so it also passes the functions
    // that create and tear it down.
    SetClassImplementation(ClassID::RenderTexture, {static_cast<int>(sizeof(RenderTexture)), &ProduceRenderTexture,
                                                    &InitializeRenderTextureClass, nullptr, &CleanupRenderTextureClass});
}

void InstallHooks()
{
    // Only the table's address is handed over; the table has static storage, so the pointer stays
    // valid for as long as the hooks are in place.
    SetTexEnvTextureHooks(&kTexEnvHooks);
    SetActiveColorSpaceQuery(&CurrentColorSpace);
    SetDefaultTextureIDSource(&GetDefaultTextureID);
}

void UninstallHooks()
{
    SetTexEnvTextureHooks(nullptr);
    SetActiveColorSpaceQuery(nullptr);
    SetDefaultTextureIDSource(nullptr);
}

void InstallBuiltinTextures()
{
    // The render settings' post-initialisation step once lights exist; until then the end of
    // graphics start-up.
    GetGlobalCallbacks()[kAfterGraphicsInitializedCallbacks].Register(&InitializeBuiltinTextures);
}
} // namespace TextureClasses
