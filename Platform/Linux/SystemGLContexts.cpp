/*
 * Gives SDL windows desktop OpenGL through EGL, with X window surfaces when SDL runs on X11 and
 * offscreen pixel buffers otherwise. Opening the display fixes the platform and the list of
 * configs, and callers name a config by its position in that list, counted from 1. A window is
 * first given a format; its surface is made when a context is first made current on it, and
 * swapping needs that surface. The display, configs, window records and last error live in one
 * shared state. A window should be forgotten here before SDL destroys it.
 */
#include "Platform/Linux/SystemGLContexts.h"

#include "Platform/Linux/SystemWindows.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>
#include <map>
#include <vector>

namespace
{
// What is known of one window: the format it was given, its surface once made, and the size the
// surface was made with. The size shows later whether an offscreen buffer still fits the window.
struct WindowSurface
{
    int format = 0;
    EGLSurface surface = EGL_NO_SURFACE;
    int width = 0;
    int height = 0;
};

struct EGLState
{
    // Stays EGL_NO_DISPLAY until opening has succeeded completely, so the other functions can take
    // it as the sign that the display is usable.
    EGLDisplay display = EGL_NO_DISPLAY;
    bool x11 = false;
    bool triedOpen = false;
    std::vector<EGLConfig> configs; // format n is configs[n - 1]
    // The key is the bare window pointer. An entry left behind would pass its format and surface
    // to a later window at the same address, so SystemGLForgetWindow must remove it.
    std::map<SDL_Window*, WindowSurface> windows;
    EGLint lastError = EGL_SUCCESS;
};

EGLState g_EGL;

const char* ErrorName(EGLint error)
{
    switch (error)
    {
        case EGL_SUCCESS: return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
        case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
        case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
        case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
        case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
        default: return "EGL_UNKNOWN_ERROR";
    }
}

// Records why the last EGL call failed and answers false, so that callers can return it directly.
// It must run right after the failing call, as eglGetError reports the latest call alone and
// clears the error. Some failures here involve no EGL error, such as a missing entry point;
// EGL_BAD_ACCESS is recorded then, so that a failure is not named EGL_SUCCESS.
bool Fail()
{
    g_EGL.lastError = eglGetError();
    if (g_EGL.lastError == EGL_SUCCESS)
        g_EGL.lastError = EGL_BAD_ACCESS;
    return false;
}

bool SDLUsesX11()
{
    // SDL has no current driver before video is started; that case counts as not X11.
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetCurrentVideoDriver() : nullptr;
    return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

EGLDisplay PlatformDisplay(EGLenum platform)
{
    // The function belongs to an EGL extension and has to be looked up at run time; without it no
    // display is available. The default display makes EGL open its own X connection, which still
    // works with SDL's windows because X window ids are valid across the whole server.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    return getPlatformDisplay != nullptr ? getPlatformDisplay(platform, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
}

// Turns a config into its format number, the list position plus one: the config at position 2 is
// format 3. 0 is left free to mean no format.
int FormatOf(EGLConfig config)
{
    for (std::size_t i = 0; i < g_EGL.configs.size(); ++i)
        if (g_EGL.configs[i] == config)
            return static_cast<int>(i) + 1;
    return 0;
}

EGLConfig ConfigOf(int format)
{
    // The inverse of FormatOf. 0, negative numbers and numbers past the list give null, as does
    // any number before the display is open, while the list is empty.
    return format >= 1 && format <= static_cast<int>(g_EGL.configs.size()) ? g_EGL.configs[format - 1] : nullptr;
}

EGLint ConfigValue(EGLConfig config, EGLint attribute)
{
    EGLint value = 0;
    if (!eglGetConfigAttrib(g_EGL.display, config, attribute, &value))
        return 0;
    return value;
}

// The X visual of a window on SDL's X connection, 0 when it is not an X window.
EGLint WindowVisual(SDL_Window* window)
{
    if (window == nullptr || !g_EGL.x11)
        return 0;
    SDL_SysWMinfo info;
    // SDL reads the version to learn which layout of the structure the caller was built with, so
    // it must be set before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0)
        return 0;
    return static_cast<EGLint>(XVisualIDFromVisual(attributes.visual));
}

// The surface kind a window's config needs: X windows, or offscreen buffers without a window system.
EGLint WindowSurfaceBit()
{
    return g_EGL.x11 ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT;
}

// Configs meeting the attributes in EGL's order; configs of another visual than the window's are
// left out when some config has its visual (a mismatched surface cannot be made).
std::vector<EGLConfig> Choose(const std::vector<EGLint>& attributes, SDL_Window* window)
{
    std::vector<EGLConfig> result;
    EGLint count = 0;
    // The first call only counts the matches, the second fetches them. The second may deliver
    // fewer, so the list is cut to the count it reports.
    if (!eglChooseConfig(g_EGL.display, attributes.data(), nullptr, 0, &count) || count <= 0)
        return result;
    result.resize(static_cast<std::size_t>(count));
    if (!eglChooseConfig(g_EGL.display, attributes.data(), result.data(), count, &count))
        count = 0;
    result.resize(static_cast<std::size_t>(count));
    // This is 0 without a window or away from X11, and the list then stays as EGL sorted it.
    const EGLint visual = WindowVisual(window);
    if (visual != 0)
    {
        std::vector<EGLConfig> matching;
        for (EGLConfig config : result)
            if (ConfigValue(config, EGL_NATIVE_VISUAL_ID) == visual)
                matching.push_back(config);
        if (!matching.empty())
            result.swap(matching);
    }
    return result;
}

std::vector<EGLint> BaseAttributes(bool window)
{
    // A surface type of 0 accepts configs of any kind; leaving the attribute out would make EGL
    // ask for window support by default. The list has no terminator yet, so callers append their
    // own attributes and then EGL_NONE.
    return {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, window ? WindowSurfaceBit() : 0};
}

bool ReadWindowSize(SDL_Window* window, int& width, int& height)
{
    SDL_GetWindowSize(window, &width, &height);
    return width > 0 && height > 0;
}

// Makes the surface for a window whose format is set. The record is changed only after success, so
// a failed attempt leaves it without a surface and the next call can try again. Each failure path
// sets lastError itself.
EGLSurface MakeSurface(SDL_Window* window, WindowSurface& record)
{
    EGLConfig config = ConfigOf(record.format);
    if (config == nullptr)
    {
        g_EGL.lastError = EGL_BAD_CONFIG;
        return EGL_NO_SURFACE;
    }
    int width = 0, height = 0;
    if (!ReadWindowSize(window, width, height))
    {
        g_EGL.lastError = EGL_BAD_NATIVE_WINDOW;
        return EGL_NO_SURFACE;
    }
    EGLSurface surface = EGL_NO_SURFACE;
    if (g_EGL.x11)
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        {
            g_EGL.lastError = EGL_BAD_NATIVE_WINDOW;
            return EGL_NO_SURFACE;
        }
        EGLNativeWindowType native = static_cast<EGLNativeWindowType>(info.info.x11.window);
        surface = eglCreateWindowSurface(g_EGL.display, config, native, nullptr);
    }
    else
    {
        // A pixel buffer gets its size once and cannot be resized, which is why SurfaceFor has to
        // replace it.
        const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        surface = eglCreatePbufferSurface(g_EGL.display, config, attributes);
    }
    if (surface == EGL_NO_SURFACE)
    {
        Fail();
        return EGL_NO_SURFACE;
    }
    record.surface = surface;
    record.width = width;
    record.height = height;
    return surface;
}

// An offscreen window buffer follows the window's size; an X window surface does so by itself.
EGLSurface SurfaceFor(SDL_Window* window)
{
    auto found = g_EGL.windows.find(window);
    // A format must have been set with SystemGLSetWindowFormat first; no default is picked for the
    // window here.
    if (found == g_EGL.windows.end() || found->second.format == 0)
    {
        g_EGL.lastError = EGL_BAD_MATCH;
        return EGL_NO_SURFACE;
    }
    WindowSurface& record = found->second;
    if (record.surface != EGL_NO_SURFACE && !g_EGL.x11)
    {
        int width = 0, height = 0;
        // A window grown from 800x600 to 1024x768 loses its old buffer here and gets a new one
        // below; the old contents are not carried over. An unusable size, such as zero, keeps the
        // old buffer.
        if (ReadWindowSize(window, width, height) && (width != record.width || height != record.height))
        {
            // EGL puts off destroying a surface that is still current, so it is released first.
            // The context itself stays current, without a surface.
            if (eglGetCurrentSurface(EGL_DRAW) == record.surface)
                eglMakeCurrent(g_EGL.display, EGL_NO_SURFACE, EGL_NO_SURFACE, eglGetCurrentContext());
            eglDestroySurface(g_EGL.display, record.surface);
            record.surface = EGL_NO_SURFACE;
        }
    }
    return record.surface != EGL_NO_SURFACE ? record.surface : MakeSurface(window, record);
}
} // namespace

bool SystemGLOpenDisplay()
{
    // Only the first success chooses the platform. SDL's video has to run before that if X11
    // windows are to be used, because a later start does not change the choice.
    if (g_EGL.display != EGL_NO_DISPLAY)
        return true;
    const bool x11 = SDLUsesX11();
    EGLDisplay display = PlatformDisplay(x11 ? EGL_PLATFORM_X11_KHR : EGL_PLATFORM_SURFACELESS_MESA);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
        return Fail();
    if (!eglBindAPI(EGL_OPENGL_API))
    {
        // The error is read before eglTerminate, which would replace it with its own result.
        Fail();
        eglTerminate(display);
        return false;
    }
    EGLint count = 0;
    eglGetConfigs(display, nullptr, 0, &count);
    // Format numbers are positions in this list. It is not filled again once the display is open,
    // so numbers handed out stay valid.
    g_EGL.configs.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0 && !eglGetConfigs(display, g_EGL.configs.data(), count, &count))
        count = 0;
    g_EGL.configs.resize(static_cast<std::size_t>(count));
    // Stored last, so a failed attempt leaves the state closed and the next call starts over.
    g_EGL.display = display;
    g_EGL.x11 = x11;
    return true;
}

bool SystemGLDisplayIsX11()
{
    return g_EGL.display != EGL_NO_DISPLAY && g_EGL.x11;
}

const char* SystemGLLastErrorName()
{
    return ErrorName(g_EGL.lastError);
}

int SystemGLChooseClassicFormat(const SystemGLFormatRequest& request, SDL_Window* window)
{
    if (!SystemGLOpenDisplay())
        return 0;
    std::vector<EGLint> attributes = BaseAttributes(request.window);
    // Bits per channel: requests of 24 and 32 both give 8, smaller ones such as 16 give 5. EGL
    // treats sizes as minimums, so 5 also admits a config with 6 green bits.
    const int channel = request.colorBits >= 32 ? 8 : (request.colorBits >= 24 ? 8 : 5);
    const EGLint more[] = {EGL_RED_SIZE,   channel,           EGL_GREEN_SIZE,   channel, EGL_BLUE_SIZE, channel,
                           EGL_DEPTH_SIZE, request.depthBits, EGL_STENCIL_SIZE, request.stencilBits};
    attributes.insert(attributes.end(), std::begin(more), std::end(more));
    attributes.push_back(EGL_NONE);
    const std::vector<EGLConfig> configs = Choose(attributes, request.window ? window : nullptr);
    if (configs.empty())
    {
        g_EGL.lastError = EGL_BAD_MATCH;
        return 0;
    }
    // EGL sorts the best match to the front, and filtering by the window's visual keeps that
    // order.
    return FormatOf(configs.front());
}

bool SystemGLChooseConfigs(const int* attributes, int maxFormats, int* formats, unsigned* count)
{
    // Cleared before the other checks, so a caller who ignores the result still sees no formats.
    if (count != nullptr)
        *count = 0;
    if (!SystemGLOpenDisplay() || attributes == nullptr || formats == nullptr || count == nullptr || maxFormats < 0)
        return false;
    bool window = false;
    std::vector<EGLint> egl;
    // The list holds name and value pairs and ends at a name of 0: {0x2001, 1, 0x2022, 24, 0} asks
    // for window support and at least 24 depth bits. Names not handled below are skipped without
    // an error.
    for (const int* pair = attributes; pair[0] != 0; pair += 2)
    {
        const int value = pair[1];
        switch (pair[0])
        {
            case 0x2001: window = value != 0; break;
            case 0x2015: egl.insert(egl.end(), {EGL_RED_SIZE, value}); break;
            case 0x2017: egl.insert(egl.end(), {EGL_GREEN_SIZE, value}); break;
            case 0x2019: egl.insert(egl.end(), {EGL_BLUE_SIZE, value}); break;
            case 0x201B: egl.insert(egl.end(), {EGL_ALPHA_SIZE, value}); break;
            case 0x2022: egl.insert(egl.end(), {EGL_DEPTH_SIZE, value}); break;
            case 0x2023: egl.insert(egl.end(), {EGL_STENCIL_SIZE, value}); break;
            case 0x2042: egl.insert(egl.end(), {EGL_SAMPLES, value}); break;
            // Acceleration, double buffering and stereo have no EGL config attribute: every config
            // of the driver is its full acceleration, window surfaces are double buffered and no
            // config offers stereo.
            default: break;
        }
    }
    std::vector<EGLint> all = BaseAttributes(window);
    all.insert(all.end(), egl.begin(), egl.end());
    all.push_back(EGL_NONE);
    // No window is known at this point, so the configs are not narrowed to a visual;
    // SystemGLChooseClassicFormat can do that.
    const std::vector<EGLConfig> configs = Choose(all, nullptr);
    unsigned n = 0;
    for (EGLConfig config : configs)
    {
        // The count reported is the number written: with 40 matches and room for 16 it is 16.
        if (static_cast<int>(n) >= maxFormats)
            break;
        formats[n++] = FormatOf(config);
    }
    *count = n;
    return true;
}

bool SystemGLGetConfigAttribute(int format, int attribute, int* value)
{
    EGLConfig config = ConfigOf(format);
    // A display that is not open ends up here too, since no format has a config then. lastError is
    // left as it was.
    if (config == nullptr || value == nullptr)
        return false;
    EGLint name = EGL_NONE;
    // Uses the same numbers as SystemGLChooseConfigs. Others are refused here, while that function
    // skips them.
    switch (attribute)
    {
        case 0x2042: name = EGL_SAMPLES; break;
        case 0x2015: name = EGL_RED_SIZE; break;
        case 0x2017: name = EGL_GREEN_SIZE; break;
        case 0x2019: name = EGL_BLUE_SIZE; break;
        case 0x201B: name = EGL_ALPHA_SIZE; break;
        case 0x2022: name = EGL_DEPTH_SIZE; break;
        case 0x2023: name = EGL_STENCIL_SIZE; break;
        default: return false;
    }
    EGLint answer = 0;
    if (!eglGetConfigAttrib(g_EGL.display, config, name, &answer))
        return Fail();
    *value = answer;
    return true;
}

const char* SystemGLExtensionString()
{
    if (g_EGL.display == EGL_NO_DISPLAY)
        return "";
    const char* text = eglQueryString(g_EGL.display, EGL_EXTENSIONS);
    return text != nullptr ? text : "";
}

bool SystemGLSetSwapInterval(int interval)
{
    // The interval applies to the surface current on the calling thread, so a context must be made
    // current with a window first.
    if (g_EGL.display == EGL_NO_DISPLAY || !eglSwapInterval(g_EGL.display, interval))
        return Fail();
    return true;
}

void* SystemGLGetProcAddress(const char* name)
{
    // EGL may answer a pointer even for a function the driver does not support, so callers need to
    // check the version or extension texts as well.
    return name != nullptr ? reinterpret_cast<void*>(eglGetProcAddress(name)) : nullptr;
}

bool SystemGLSetWindowFormat(SDL_Window* window, int format)
{
    if (window == nullptr || ConfigOf(format) == nullptr)
    {
        g_EGL.lastError = EGL_BAD_CONFIG;
        return false;
    }
    // The record is created here on first use. The format was checked above, so no record is left
    // with format 0.
    WindowSurface& record = g_EGL.windows[window];
    if (record.format != 0 && record.format != format)
    {
        // A window keeps the format it was first given.
        g_EGL.lastError = EGL_BAD_MATCH;
        return false;
    }
    record.format = format;
    return true;
}

int SystemGLGetWindowFormat(SDL_Window* window)
{
    // Uses find rather than the index operator, which would create an empty record for an unknown
    // window.
    auto found = g_EGL.windows.find(window);
    return found != g_EGL.windows.end() ? found->second.format : 0;
}

SystemGLContext SystemGLCreateContext(int format, SystemGLContext share)
{
    if (!SystemGLOpenDisplay())
        return nullptr;
    EGLConfig config = ConfigOf(format);
    // Format 0 lets the function pick a config itself; any other number without a config is an
    // error.
    if (config == nullptr && format != 0)
    {
        g_EGL.lastError = EGL_BAD_CONFIG;
        return nullptr;
    }
    if (config == nullptr)
    {
        const std::vector<EGLConfig> any = Choose({EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE}, nullptr);
        if (any.empty())
        {
            g_EGL.lastError = EGL_BAD_CONFIG;
            return nullptr;
        }
        config = any.front();
    }
    // The compatibility profile keeps the old fixed-function calls available beside the newer
    // ones.
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context =
        eglCreateContext(g_EGL.display, config, share != nullptr ? static_cast<EGLContext>(share) : EGL_NO_CONTEXT,
                         attributes);
    if (context == EGL_NO_CONTEXT)
    {
        Fail();
        return nullptr;
    }
    return context;
}

void SystemGLDestroyContext(SystemGLContext context)
{
    if (context == nullptr || g_EGL.display == EGL_NO_DISPLAY)
        return;
    // Released on this thread first, because EGL keeps a current context alive until it is let go.
    // One that is current on another thread lasts until that thread releases it.
    if (eglGetCurrentContext() == context)
        eglMakeCurrent(g_EGL.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(g_EGL.display, static_cast<EGLContext>(context));
}

// The bound API is the thread's own (OpenGL ES on a new thread), and making current, releasing and
// asking for the current context all go by it: every thread that uses the contexts binds desktop GL.
static void BindDesktopGLOnThread()
{
    // Bound once per thread. A failed bind leaves the flag false, so the next call tries again.
    thread_local bool bound = false;
    if (!bound)
        bound = eglBindAPI(EGL_OPENGL_API) == EGL_TRUE;
}

bool SystemGLMakeCurrent(SDL_Window* window, SystemGLContext context)
{
    if (g_EGL.display == EGL_NO_DISPLAY)
    {
        // Without a display nothing can be current, so releasing counts as done.
        if (context == nullptr)
            return true;
        g_EGL.lastError = EGL_NOT_INITIALIZED;
        return false;
    }
    BindDesktopGLOnThread();
    if (context == nullptr)
        return eglMakeCurrent(g_EGL.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ? true : Fail();
    EGLSurface surface = EGL_NO_SURFACE;
    // A null window makes the context current without any surface, which the driver has to
    // support; otherwise eglMakeCurrent fails.
    if (window != nullptr)
    {
        surface = SurfaceFor(window);
        // Returns false without Fail(), since SurfaceFor has already recorded the reason and
        // Fail() would overwrite it.
        if (surface == EGL_NO_SURFACE)
            return false;
    }
    if (!eglMakeCurrent(g_EGL.display, surface, surface, static_cast<EGLContext>(context)))
        return Fail();
    return true;
}

SystemGLContext SystemGLGetCurrentContext()
{
    // The thread must be bound to desktop GL before asking, or EGL would look for a current
    // context of another API. Before the display is open there is nothing to bind for.
    if (g_EGL.display != EGL_NO_DISPLAY)
        BindDesktopGLOnThread();
    EGLContext context = eglGetCurrentContext();
    return context != EGL_NO_CONTEXT ? context : nullptr;
}

bool SystemGLSwapBuffers(SDL_Window* window)
{
    auto found = g_EGL.windows.find(window);
    // A surface exists only after SystemGLMakeCurrent has succeeded in making one for this window,
    // so swapping before that is refused. For an offscreen buffer eglSwapBuffers has no effect and
    // still succeeds.
    if (g_EGL.display == EGL_NO_DISPLAY || found == g_EGL.windows.end() || found->second.surface == EGL_NO_SURFACE)
    {
        g_EGL.lastError = EGL_BAD_SURFACE;
        return false;
    }
    return eglSwapBuffers(g_EGL.display, found->second.surface) ? true : Fail();
}

void SystemGLForgetWindow(SDL_Window* window)
{
    auto found = g_EGL.windows.find(window);
    if (found == g_EGL.windows.end())
        return;
    if (found->second.surface != EGL_NO_SURFACE)
    {
        // A surface current on this thread is released before it is destroyed; the context stays
        // current and can be given another window.
        if (eglGetCurrentSurface(EGL_DRAW) == found->second.surface)
            eglMakeCurrent(g_EGL.display, EGL_NO_SURFACE, EGL_NO_SURFACE, eglGetCurrentContext());
        eglDestroySurface(g_EGL.display, found->second.surface);
    }
    // With the record gone, the window can be given a different format, and so can a new one at
    // the same address.
    g_EGL.windows.erase(found);
}
