#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include "Runtime/Foundation/Strings/EngineString.h"
struct GpuProgram;
struct GfxGpuProgramCreateOutput;

// The kinds of program text a device may be handed, told apart by the text's first characters.
enum GpuProgramKind : int
{
    kGpuProgramUnknown = 0, // no known header
    kGpuProgramARBVertex,
    kGpuProgramARBFragment,
    kGpuProgramGLSL,
    kGpuProgramGLES3,
    kGpuProgramGLES,
    kGpuProgramATIfs, // obsolete, never accepted
    kGpuProgramD3D9Vertex,
    kGpuProgramD3D9Pixel,
    kGpuProgramD3D11Vertex,
    kGpuProgramD3D11Pixel,
    kGpuProgramD3D11Geometry,
    kGpuProgramD3D11Hull,
    kGpuProgramD3D11Domain,
    kGpuProgramOtherPlatform, // profiles of platforms this player does not run on
    kGpuProgramKindCount,
};

// What the header of a program text says: its kind, how many characters the header takes (0 for
// an unknown text) and whether it is one of the Direct3D 11 profiles for feature levels 9.x.
struct GpuProgramHeader
{
    GpuProgramKind kind = kGpuProgramUnknown;
    int length = 0;
    bool featureLevel9 = false;
};
GpuProgramHeader ClassifyGpuProgramSource(const char* text);

// Whether a device of this kind runs programs with this header (the feature level matters for
// Direct3D 11 only). Texts without a known header pass: the factory reports them.
bool IsGpuProgramHeaderAccepted(const GpuProgramHeader& header, GfxDeviceRenderer renderer, int d3d11FeatureLevel);

// Judged by the current device; the shader loader skips programs of other APIs with it.
bool IsGpuProgramSourceSupported(const EngineString& source);
// Judged by the back-end device: the program of the matching back-end creator, or null (a
// program of another API silently; unknown, empty and error texts with a message or an error).
GpuProgram* CreateGpuProgramFromSource(const EngineString& source, GfxGpuProgramCreateOutput& output);
GpuProgram* CreateGpuProgramFromSource(const EngineString& source, GfxGpuProgramCreateOutput& output,
                                       GfxDeviceRenderer renderer);

// The back ends register one creator per program kind. A creator gets the text after the header
// for the GLSL and OpenGL ES kinds and the whole text for the others; the 9.x profiles go to the
// Direct3D 11 vertex and pixel creators. The deleter frees what the creators made (plain delete
// without one).
typedef GpuProgram* (*GpuProgramCreator)(const char* text, GfxGpuProgramCreateOutput& output);
typedef void (*GpuProgramDeleter)(GpuProgram* program);
struct GpuProgramCreators
{
    GpuProgramCreator create[kGpuProgramKindCount] = {};
    GpuProgramDeleter destroy = nullptr;
};
// The record is copied; null removes every creator.
void SetGpuProgramFactory(const GpuProgramCreators* creators);
void DeleteGpuProgramWithFactory(GpuProgram* program);
