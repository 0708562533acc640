/*
 * Defines the single caps record shared by the OpenGL ES code.
 */
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"

GraphicsCapsGLES gGraphicsCapsGLES;
