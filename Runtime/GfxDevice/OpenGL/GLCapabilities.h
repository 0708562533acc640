#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

struct GraphicsCaps;

// Fills the capability record for desktop OpenGL from the current (master) context, logs what it
// found and turns off what known drivers report but do not deliver. Driver strings are outside
// input: missing strings, versions without digits and overlong names give defaults and cut lines.
void FillGLGraphicsCaps(GraphicsCaps& caps);

// Where the video memory figure comes from: MB and the method's name. The default asks the
// platform's detection; tests put their own figure in. Null restores the default.
typedef int (*GLVideoMemoryQuery)(EngineString& sourceName);
void SetGLVideoMemoryQuery(GLVideoMemoryQuery query);

// The environment variable that turns the driver workarounds off ("yes" in any letter case).
extern const char kDisableDriverWorkaroundsVariable[];

// The console lines of the back end go through a buffer of this size: longer lines are cut.
enum { kGLLogLineBytes = 10240 };
void PrintGLLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
