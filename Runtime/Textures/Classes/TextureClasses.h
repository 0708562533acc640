#pragma once

// The texture classes supply their implementations to the class registry before it is created,
// and fill the cells the shader layer reads textures through.
namespace TextureClasses
{
// Supplies size and factory of Texture2D. Call before RegisterAllClasses;
// ClearClassImplementations undoes it.
void SupplyClassImplementations();
// Fills the texture-environment hooks and the active colour-space query; Uninstall empties them.
void InstallHooks();
void UninstallHooks();
} // namespace TextureClasses
