#pragma once

// The GUI's shared drawing resources: the 16 x 16 clip texture whose clear one-texel border cuts GUI
// drawing at the visible rect of the top clip, and the blit, blend and text materials of the GUI
// shaders. Each is made on first use and kept; one destroyed meanwhile is made again.
class Material;
class Texture2D;

// Makes the clip texture once and binds it as the global "_GUIClipTexture", whose texture matrix
// is the built-in "_GUIClipTextureMatrix" the clip stack sets.
void InitializeGUIClipTexture();
Texture2D* GetGUIClipTexture();

// Null when the built-in shader is missing (it is looked up again on the next call).
Material* GetGUIBlitMaterial();
Material* GetGUIBlendMaterial();
Material* GetGUITextMaterial();

// Forgets the made resources without destroying them (the object runtime restarted: tests).
void ResetGUIMaterials();

// Gives style drawing its clip-texture rect and materials, and the clip stack the size of the
// active render texture.
void InstallGUIMaterials();
