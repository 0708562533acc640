#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;
class ShaderPropertySheet;
struct ShaderSubProgram;

namespace GraphicsHelper
{
// Hands the chosen variant of each stage (null where a stage has none) and the sheet to the
// current device. A device that is not threadable gathers the values itself; for the real back
// ends the values are packed here, into temporary buffers freed after the hand-over.
void SetShaders(ShaderSubProgram* const programs[kShaderTypeCount], const ShaderPropertySheet* props);
// The same on the given device (the recording client hands the real device over).
void SetShadersOn(GfxDevice& device, ShaderSubProgram* const programs[kShaderTypeCount],
                  const ShaderPropertySheet* props);
// Which parameter block of a program serves the fog mode: only the OpenGL family compiles fog
// into its programs, one block per mode; a negative mode (fog unknown) uses the first.
int ShaderFogIndex(GfxDeviceRenderer renderer, int fogMode);
} // namespace GraphicsHelper
