#pragma once

// Texts of the engine resource file's shaders that only programs can draw: the camera's depth and
// depth-normals textures, the deferred path's lighting, shadow collection and depth-normals
// combination, and the screen-space shadow blurs. Their programs are GLSL for desktop OpenGL
// (one text per keyword variant; the variant's keywords are also defined at the top of its text).
// Each text is built once, on first use, and lives for the process.
//
// Encodings shared by these shaders and the textures they make:
// - depth in two 8-bit channels: linear depth over the far plane (0..1), high part first;
// - view-space normal in two channels: x and y mapped to 0..1 (z faces the viewer);
// - collected and blurred screen shadows: attenuation in red, the packed depth in green and blue;
// - the light buffer in its low dynamic range form holds 2^-light (it starts white and each light
//   multiplies it); the high dynamic range pass adds the light as it is.
const char* CameraDepthTextureShaderText();
const char* CameraDepthNormalTextureShaderText();
const char* CombineDepthNormalsShaderText();
const char* ShadowScreenBlurShaderText();
const char* ShadowScreenBlurRotatedShaderText();
const char* PrePassLightingShaderText();
const char* PrePassCollectShadowsShaderText();
