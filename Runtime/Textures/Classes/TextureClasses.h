#pragma once

// The texture classes supply their implementations to the class registry before it is created,
// and fill the cells the shader layer reads textures through.
namespace TextureClasses
{
// Supplies size and factory of Texture2D, Cubemap, Texture3D, SparseTexture and RenderTexture.
// Call before RegisterAllClasses; ClearClassImplementations undoes it.
void SupplyClassImplementations();
// Fills the texture-environment hooks, the active colour-space query and the default-texture
// source; Uninstall empties them.
void InstallHooks();
void UninstallHooks();
// Makes the built-in textures at the end of graphics start-up.
void InstallBuiltinTextures();
} // namespace TextureClasses
