#pragma once

#include "Runtime/GfxDevice/GfxDevice.h"

// Base of the real back ends: adds the operations the render worker uses, and refuses
// SetShadersMainThread (their parameter values are gathered on the main thread instead).
class GfxThreadableDevice : public GfxDevice
{
public:
    GfxThreadableDevice();

#define GFX_DECLARE_THREADABLE_OP(ordinal, Name, Result, Params, Args, Base, Null) virtual Result Name Params = 0;
    GFX_THREADABLE_DEVICE_OPERATIONS(GFX_DECLARE_THREADABLE_OP)
#undef GFX_DECLARE_THREADABLE_OP

    void SetShadersMainThread(ShaderSubProgram* const* programs, const ShaderPropertySheet* props) override;
};
