#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class ShaderPropertySheet;
struct ShaderSubProgram;

namespace GraphicsHelper
{
// Hands the chosen variant of each stage (null where a stage has none) and the sheet to the
// current device. A device that is not threadable gathers the values itself; for the real back
// ends the values are packed here, into temporary buffers freed after the hand-over.
void SetShaders(ShaderSubProgram* const programs[kShaderTypeCount], const ShaderPropertySheet* props);
} // namespace GraphicsHelper
