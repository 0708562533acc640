/*
 * Manages the master and window contexts of the GL back end: making them current, presenting,
 * destroying them and passing them between threads. The shared records hold the master, the
 * current context and the set of contexts, while a private record remembers the context and window
 * this layer last made current. Switching contexts also resets the device's cached state, so that
 * it does not carry over to a context with different state. A thread gives its context up with the
 * release call before another one takes it. The file also answers extension queries from cached
 * strings, reads the adapter's PCI IDs and checks the minimum GPU requirements.
 */
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"

#include "Platform/Linux/SystemDisplayDriver.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

const char kGLWindowSystemExtensions[] = "WGL_ARB_pixel_format WGL_ARB_multisample WGL_EXT_swap_control";

namespace
{
GLPresentHooks g_PresentHooks;
// What this layer last made current on the thread (EGL tells the context, not the drawable).
GLContext g_ThreadCurrent;

// Tells "not read yet" from "read, but the driver gave nothing", so a missing string is not asked
// for again.
bool g_GLExtensionsRead = false;
std::string g_GLExtensions;
bool g_GLExtensionsPresent = false;
bool g_WGLExtensionsRead = false;
const char* g_WGLExtensions = nullptr;

unsigned ContextNumber(const GLContext& context)
{
    // Just a number for log lines; on a 64-bit platform it is the low half of the handle.
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(context.context));
}

bool MakeCurrent(const GLContext& context)
{
    // A failed switch leaves the record as it was, so it still names the last context that was
    // made current successfully.
    if (!GetGLWindowSystem().MakeCurrent(context.window, context.context))
        return false;
    g_ThreadCurrent = context;
    return true;
}

void RemoveFromSet(const GLContext& context)
{
    std::vector<GLContext>& contexts = GetGLBackEndRecords().contexts;
    // A context that is not in the set leaves it unchanged.
    contexts.erase(std::remove(contexts.begin(), contexts.end(), context), contexts.end());
}

// What the thread has current, as a record: the layer's own when it matches, else the record of
// the context the window layer made current itself (a new window's context), else the bare context.
GLContext ThreadCurrentRecord()
{
    const SystemGLContext current = SystemGLGetCurrentContext();
    if (current == nullptr || g_ThreadCurrent.context == current)
        return current == nullptr ? GLContext() : g_ThreadCurrent;
    for (const GLContext& context : GetGLBackEndRecords().contexts)
        if (context.context == current)
            return context;
    return GLContext{nullptr, current};
}

// The context a thread let go of, for the thread that takes the device next.
GLContext g_HandedOver;
} // namespace

GLContext GetMasterGraphicsContext()
{
    return GetGLBackEndRecords().master;
}

void SetMasterGraphicsContext(const GLContext& context)
{
    GetGLBackEndRecords().master = context;
}

GLContext GetCurrentGraphicsContext()
{
    return GetGLBackEndRecords().current;
}

void SetCurrentGraphicsContext(const GLContext& context)
{
    GetGLBackEndRecords().current = context;
}

const std::vector<GLContext>& GetGraphicsContexts()
{
    // The caller sees the live set: destroying a context erases from it, so a loop over it must
    // not destroy as it goes.
    return GetGLBackEndRecords().contexts;
}

bool ActivateGraphicsContext(const GLContext& context, int flags)
{
    GLGfxDevice* device = GetRealGLGfxDevice();
    const bool resetContextState = (flags & kGLActivateNoContextStateReset) == 0 && device != nullptr;
    // The first reset runs while the old context is still current, the second one after the
    // switch; each cleans up the context that is current at that moment.
    if (resetContextState)
        device->ResetContextState();
    bool activated = true;
    const SystemGLContext currentRC = SystemGLGetCurrentContext();
    // The same context (or the same drawable) current already: no switch.
    // Contexts without a window have no drawable to share: only a window counts.
    const bool sameDrawable = context.window != nullptr && g_ThreadCurrent.context != nullptr &&
                              context.window == g_ThreadCurrent.window && currentRC == g_ThreadCurrent.context;
    // No switch is needed, but the record is still updated, since the same context may now come
    // with another window.
    if (currentRC == context.context)
        g_ThreadCurrent = context;
    else if (!sameDrawable)
    {
        if (!MakeCurrent(context))
        {
            PrintConsole("GLContext: failed to activate %x: %s\n", ContextNumber(context),
                         GetGLWindowSystem().LastErrorText());
            activated = false;
        }
    }
    if (resetContextState)
        device->ResetContextState();
    // The device's cached state describes the previous context, so it is dropped unless the caller
    // asks to keep it.
    if ((flags & kGLActivateKeepDeviceState) == 0 && device != nullptr)
        device->InvalidateState();
    // Also true when no switch was needed; false comes only from a failed MakeCurrent.
    return activated;
}

bool SetActiveGraphicsContext(const GLContext& context, bool keepDeviceContext, int flags)
{
    const bool onMainThread = CurrentThreadIsMainThread();
    // Held until the function returns, so the switch and the device update happen under one
    // ownership.
    GfxDeviceThreadOwnership ownership;
    const bool activated = ActivateGraphicsContext(context, flags);
    GLGfxDevice* device = GetRealGLGfxDevice();
    // The device gets the address of the entry in the records, not of the argument, so a caller
    // that wants the device to follow a new context sets the current context in the records as
    // well.
    if (!keepDeviceContext && device != nullptr && onMainThread)
        device->SetActiveContext(const_cast<GLContext*>(&GetGLBackEndRecords().current));
    return activated;
}

bool ActivateMasterGraphicsContext()
{
    const GLContext master = GetMasterGraphicsContext();
    if (master.context == nullptr)
    {
        ErrorString("!ctx.IsValid()");
        return false;
    }
    return SetActiveGraphicsContext(master, false, 0);
}

int PresentContext(const GLContext& context)
{
    GfxDeviceThreadOwnership ownership;
    // The step runs only when both hooks are set and the first one asks for it, and it runs before
    // the swap so that its output is in the presented frame.
    if (g_PresentHooks.needsPresentStep != nullptr && g_PresentHooks.needsPresentStep() &&
        g_PresentHooks.presentStep != nullptr)
        g_PresentHooks.presentStep();
    if (context.window == nullptr)
        return 0; // the master has no drawable to swap
    // 0 means success and 1 a failed swap, the reverse of the bool results elsewhere here.
    return SystemGLSwapBuffers(context.window) ? 0 : 1;
}

GLContext ReleaseCurrentContextToMaster()
{
    GLBackEndRecords& records = GetGLBackEndRecords();
    if (!(records.current == records.master))
    {
        // A copy is needed: DestroyGraphicsContext points records.current at the master partway
        // through, and a reference to it would then name the master.
        GLContext old = records.current;
        if (old.context != nullptr)
        {
            // Waits for the old context's commands while it is still current; after the switch
            // glFinish would act on the master.
            gl::glFinish();
            SetActiveGraphicsContext(records.master, false, 0);
            DestroyGraphicsContext(old);
        }
        // Already true after the destruction above; it matters when the old entry had no context.
        records.current = records.master;
    }
    return records.master;
}

void DestroyGraphicsContext(GLContext& context)
{
    if (context.context == nullptr)
        return;
    GfxDeviceThreadOwnership ownership;
    GLBackEndRecords& records = GetGLBackEndRecords();
    // The master goes through DestroyMasterGraphicsContext, which also clears the registry and the
    // extension strings.
    if (context == records.master)
    {
        ErrorString("GetMasterGraphicsContext () == contextHandle");
        return;
    }
    // The records, the set and the handover slot let go of the context before it is destroyed, so
    // none of them keeps a dead handle.
    if (context == records.current)
        records.current = records.master;
    RemoveFromSet(context);
    if (g_HandedOver == context)
        g_HandedOver = records.master;
    // Saved first, because MakeCurrent below overwrites the record.
    const GLContext previous = g_ThreadCurrent;
    // The device's state for this context can only be reset while the context is current, so it is
    // made current once more before it goes.
    if (GetRealGLGfxDevice() != nullptr && MakeCurrent(context))
    {
        GetRealGLGfxDevice()->ResetContextState();
        // Back to what was current, or to the master when that was the context going away.
        MakeCurrent(previous == context || previous.context == nullptr ? records.master : previous);
    }
    else if (g_ThreadCurrent == context)
    {
        // Without a device, or when the context could not be made current, there is nothing to
        // reset; the thread just has to leave it if it was the current one.
        MakeCurrent(records.master);
    }
    SystemGLDestroyContext(context.context);
    // Empties the caller's handle, so a second call with it returns at the null check.
    context = GLContext();
}

void ReleaseGraphicsContextFromThread()
{
    // Must be read before the release below, after which nothing is current.
    const GLContext current = ThreadCurrentRecord();
    if (current.context == nullptr)
        return;
    g_HandedOver = current;
    // Releasing flushes what the thread sent: the next thread sees all of it.
    GetGLWindowSystem().MakeCurrent(nullptr, nullptr);
    g_ThreadCurrent = GLContext();
}

bool TakeGraphicsContextOnThread()
{
    // Without a handover the context in the records is used. The slot is emptied either way, so a
    // handover serves one take.
    const GLContext context = g_HandedOver.context != nullptr ? g_HandedOver : GetCurrentGraphicsContext();
    g_HandedOver = GLContext();
    if (context.context == nullptr || SystemGLGetCurrentContext() == context.context)
        return context.context != nullptr;
    if (MakeCurrent(context))
        return true;
    PrintConsole("GLContext: failed to activate %x: %s\n", ContextNumber(context), GetGLWindowSystem().LastErrorText());
    return false;
}

void DestroyMasterGraphicsContext()
{
    GLBackEndRecords& records = GetGLBackEndRecords();
    if (records.master.context == nullptr)
        return;
    // The other window contexts stay in the set; only the master is taken out here.
    RemoveFromSet(records.master);
    // EGL puts off destroying a context that is current, so the thread lets go of it first.
    GetGLWindowSystem().MakeCurrent(nullptr, nullptr);
    g_ThreadCurrent = GLContext();
    g_HandedOver = GLContext();
    SystemGLDestroyContext(records.master.context);
    // Compared before the master's record is cleared on the next line, or the match would be lost.
    if (records.current == records.master)
        records.current = GLContext();
    records.master = GLContext();
    // The pixel format registry and the extension strings belong to the context that is gone; the
    // next master reads them afresh.
    ResetPixelFormatRegistry();
    ResetGLExtensionStrings();
}

void SetGLPresentHooks(const GLPresentHooks& hooks)
{
    g_PresentHooks = hooks;
}

bool QueryGLExtension(const char* name)
{
    // The first call needs a current context: a null answer is cached too, and then each name is
    // reported as missing until ResetGLExtensionStrings.
    if (!g_GLExtensionsRead)
    {
        g_GLExtensionsRead = true;
        const GLubyte* list = gl::glGetString(GL_EXTENSIONS);
        g_GLExtensionsPresent = list != nullptr;
        g_GLExtensions = list != nullptr ? reinterpret_cast<const char*>(list) : "";
    }
    return g_GLExtensionsPresent && IsWordInExtensionList(g_GLExtensions.c_str(), name);
}

bool QueryWGLExtension(const char* name)
{
    // The two table cells are only tested for presence and not called, so the entry points must be
    // loaded before the first query.
    if (!g_WGLExtensionsRead)
    {
        g_WGLExtensionsRead = true;
        // EGL gives configs, multisampling and the swap interval in its core: the list says so in
        // the names the back end asks for.
        g_WGLExtensions = gGLEntryPointTable[kGL_wglGetExtensionsStringARB] != nullptr ||
                                  gGLEntryPointTable[kGL_wglGetExtensionsStringEXT] != nullptr
                              ? kGLWindowSystemExtensions
                              : nullptr;
        if (g_WGLExtensions != nullptr)
            PrintConsole("    WGL extensions: %s\n", g_WGLExtensions);
        else
            PrintConsole("    WGL extensions: none!\n");
    }
    return g_WGLExtensions != nullptr && IsWordInExtensionList(g_WGLExtensions, name);
}

void ResetGLExtensionStrings()
{
    g_GLExtensionsRead = false;
    g_GLExtensions.clear();
    g_GLExtensionsPresent = false;
    g_WGLExtensionsRead = false;
    // The pointer refers to a constant string, so there is nothing to free.
    g_WGLExtensions = nullptr;
}

void GetAdapterVendorAndDeviceID(int& vendorID, int& deviceID)
{
    // Both IDs stay 0 when no display device is found.
    vendorID = 0;
    deviceID = 0;
    SystemDisplayDevice device;
    if (!SystemFindDisplayDevice("", device))
        return;
    // The sysfs folder holds the PCI IDs as "0x8086" text files.
    auto readID = [&](const char* file) {
        unsigned value = 0;
        const std::string path = std::string(device.devicePath.c_str()) + "/" + file;
        if (std::FILE* stream = std::fopen(path.c_str(), "r"))
        {
            // The %x conversion accepts the 0x prefix, so "0x8086" reads as 0x8086. A missing or
            // unreadable file gives 0.
            if (std::fscanf(stream, "%x", &value) != 1)
                value = 0;
            std::fclose(stream);
        }
        return static_cast<int>(value & 0xFFFF);
    };
    vendorID = readID("vendor");
    deviceID = readID("device");
}

// Returns the text for the first requirement that fails, or an empty string when they are met or
// the renderer is not OpenGL. It needs filled caps and a readable extension list.
EngineString CheckGPURequirements(const GraphicsCaps& caps, GfxDeviceRenderer renderer)
{
    if (renderer != kGfxRendererOpenGL)
        return EngineString();
    const char* gpu = caps.rendererString.c_str();
    char message[10240];
    const int version = caps.gl.glVersion;
    // Version 11 prints as 1.1 through the division and remainder by 10.
    if (version < 12)
        std::snprintf(message, sizeof(message), "OpenGL 1.2 is required. Your GPU (%s) only supports OpenGL %i.%i", gpu,
                      version / 10, version % 10);
    else if (!caps.gl.hasGLSL)
        std::snprintf(message, sizeof(message), "OpenGL GLSL support is required. Your GPU (%s) does not support it", gpu);
    else if (!QueryGLExtension("GL_ARB_vertex_program") || !QueryGLExtension("GL_ARB_fragment_program"))
        std::snprintf(message, sizeof(message),
                      "OpenGL vertex/fragment program support is required. Your GPU (%s) does not support it", gpu);
    else if (version < 15 && !QueryGLExtension("GL_ARB_vertex_buffer_object"))
        std::snprintf(message, sizeof(message),
                      "OpenGL vertex buffer support is required. Your GPU (%s) does not support it", gpu);
    else if (version < 13 && !QueryGLExtension("GL_ARB_multitexture"))
        std::snprintf(message, sizeof(message), "OpenGL multitexture support is required. Your GPU (%s) does not support it",
                      gpu);
    else if (version < 13 && !QueryGLExtension("GL_ARB_texture_cube_map"))
        std::snprintf(message, sizeof(message), "OpenGL cubemap support is required. Your GPU (%s) does not support it", gpu);
    else if (version < 13 && !QueryGLExtension("GL_ARB_texture_env_dot3"))
        std::snprintf(message, sizeof(message),
                      "OpenGL dot3 combiner support is required. Your GPU (%s) does not support it", gpu);
    else
        return EngineString();
    return EngineString(message);
}
