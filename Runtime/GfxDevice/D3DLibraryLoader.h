#pragma once

// Loading the Direct3D runtime libraries ("d3d9.dll", "d3d11.dll", "dxgi.dll", "D3DCompiler_47.dll") by name
// and finding their entry points by name. This system has none of them: a library can only come
// from a provider that a test installs (the recording layer), so without one every load fails and
// the back end's creators give up cleanly.

struct D3DLibrary;

// Answers an entry point of the provided library by name, or null.
typedef void* (*D3DLibraryEntryLookup)(const char* entryName);

// Installs (or, with null, removes) the provider of the library with that name (letter case is
// ignored, as the platform's loader does).
void SetD3DLibraryProvider(const char* libraryName, D3DLibraryEntryLookup lookup);

// Null when the library is not there.
D3DLibrary* D3DLoadLibrary(const char* libraryName);
void* D3DGetProcAddress(D3DLibrary* library, const char* entryName);
void D3DFreeLibrary(D3DLibrary* library);
