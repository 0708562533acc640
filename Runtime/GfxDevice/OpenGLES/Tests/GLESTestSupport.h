#pragma once

#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"

#include <string>

// An OpenGL ES 3 context on Mesa's surfaceless EGL platform, made current on the calling thread
// through the loader's table (the loader is run first). False when the machine has none.
bool MakeTestGLESContextCurrent();
// Compiles and links a vertex and a fragment text; the driver's log on failure.
bool CompileAndLinkGLES(const std::string& vertex, const std::string& fragment, std::string& log);
