#pragma once

// Typed calls through the one GL entry-point table. The back end calls gl::glName(...); each call
// reads its cell of the table, so a counting layer (GLCallCounting.h) can stand between the back
// end and the driver without the back end knowing. Mesa's header gives the types and constants
// only: the library never links libGL, so a call that bypasses the table does not link.

#include "Platform/Windows/Screen/GLEntryPoints.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace gl
{
#define GL_CALL(name, Result, Params, Args)                                                  \
    inline Result name Params                                                                \
    {                                                                                        \
        return reinterpret_cast<Result(*) Params>(gGLEntryPointTable[kGL_##name]) Args;      \
    }
#include "Runtime/GfxDevice/OpenGL/GLCalls.inc"
#undef GL_CALL
} // namespace gl

// LoadGLEntryPoints, then the counting layer is put back over the fresh cells when it is installed.
void LoadGLDispatch(GLProcLookup lookup = nullptr);
