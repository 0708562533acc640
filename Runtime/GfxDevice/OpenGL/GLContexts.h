#pragma once

#include "Platform/Windows/Screen/GLContext.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <vector>

struct GraphicsCaps;

// The desktop OpenGL back end's contexts: the master every other context shares its objects with,
// the contexts of windows, the one the engine last activated, and switching the calling thread
// between them. A context is named by its record (window and context); a record without a context
// is the null handle. The records live in the window layer's GLBackEndRecords.

GLContext GetMasterGraphicsContext();
void SetMasterGraphicsContext(const GLContext& context);
GLContext GetCurrentGraphicsContext();
void SetCurrentGraphicsContext(const GLContext& context);
const std::vector<GLContext>& GetGraphicsContexts();

enum GraphicsContextActivationFlags : int
{
    kGLActivateKeepDeviceState = 1,   // no InvalidateState afterwards
    kGLActivateNoContextStateReset = 2, // no ResetContextState before and after
};
// Makes the context current on the calling thread; false (and the previous context stays) when
// the window system refuses.
bool ActivateGraphicsContext(const GLContext& context, int flags);
bool SetActiveGraphicsContext(const GLContext& context, bool keepDeviceContext, int flags);
bool ActivateMasterGraphicsContext();
// Swaps a window context's buffers; 0 on success, else the window system's failure (non-zero).
int PresentContext(const GLContext& context);
GLContext ReleaseCurrentContextToMaster();
// The device changing threads: the thread letting go releases its context (which is kept), and
// the thread taking over makes that context (or, when none was let go, the engine's current one)
// current on itself; false when the window system refuses. A context is current on one thread at
// most, so the release comes first.
void ReleaseGraphicsContextFromThread();
bool TakeGraphicsContextOnThread();
// Destroys a window context (the master is refused) and nulls the handle.
void DestroyGraphicsContext(GLContext& context);
void DestroyMasterGraphicsContext();

// The screen manager's present-time step (the offscreen framebuffer is drawn onto the window first)
// and its query; the windowed player fills them.
struct GLPresentHooks
{
    bool (*needsPresentStep)() = nullptr;
    void (*presentStep)() = nullptr;
};
void SetGLPresentHooks(const GLPresentHooks& hooks);

// Whole-word queries of the GL and window-system extension strings, each read once and kept.
bool QueryGLExtension(const char* name);
bool QueryWGLExtension(const char* name);
// Forgets both kept strings (a new master context, tests that replace the driver's strings).
void ResetGLExtensionStrings();
// The window system's extension list the back end answers with (EGL has no WGL names; these are
// what EGL gives in its core).
extern const char kGLWindowSystemExtensions[];

// The primary display device's PCI vendor and device IDs; both 0 when unknown.
void GetAdapterVendorAndDeviceID(int& vendorID, int& deviceID);

// An empty text when the GPU is good enough for the player, else the message to show.
EngineString CheckGPURequirements(const GraphicsCaps& caps, GfxDeviceRenderer renderer);
