/*
 * Chooses a pixel format for a window, makes an OpenGL context on it and keeps the records of
 * both. The format and context calls go through a replaceable GLWindowSystem, whose default
 * forwards to the SystemGL functions. CreateMasterGLContext has to come first, because
 * CreateGLContextForWindow passes the master's context as the share partner of the one it makes.
 * Both go through SetupPixelFormat, which remembers in g_PixelFormatWindows which drawables
 * already have a format.
 */
#include "Platform/Windows/Screen/GLContext.h"

#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/AntiAliasingBudget.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace
{
constexpr unsigned kGLSamples = 0x80A9;
constexpr int kMaxQueriedFormats = 256;

class EGLWindowSystem final : public GLWindowSystem
{
public:
    bool ChooseFormats(const int* attributes, int maxFormats, int* formats, unsigned* count) override
    {
        return SystemGLChooseConfigs(attributes, maxFormats, formats, count);
    }
    int GetFormatSamples(int format) override
    {
        int samples = 0;
        // A failed query counts as 0 samples, so ChooseClosestSamples still ranks that format, as
        // one without multisampling.
        return SystemGLGetConfigAttribute(format, kPixelFormatSamplesAttribute, &samples) ? samples : 0;
    }
    int ChooseClassicFormat(SDL_Window* window, const GLPixelFormatDescriptor& descriptor) override
    {
        SystemGLFormatRequest request;
        // The descriptor carries the draw-to-window flag even for the master, so it is the null
        // window that turns the request off here.
        request.window = (descriptor.flags & kPixelFormatDrawToWindow) != 0 && window != nullptr;
        request.doubleBuffer = (descriptor.flags & kPixelFormatDoubleBuffer) != 0;
        request.stereo = (descriptor.flags & kPixelFormatStereo) != 0;
        request.colorBits = descriptor.colorBits;
        request.depthBits = descriptor.depthBits;
        request.stencilBits = descriptor.stencilBits;
        return SystemGLChooseClassicFormat(request, window);
    }
    bool SetFormat(SDL_Window* window, int format, const GLPixelFormatDescriptor&) override
    {
        // The master has no drawable: its format only picks its context's config.
        if (window == nullptr)
        {
            m_MasterFormat = format;
            return true;
        }
        return SystemGLSetWindowFormat(window, format);
    }
    SystemGLContext CreateContext(SDL_Window* window, SystemGLContext share) override
    {
        // A window's context takes the config that SetFormat gave the window, so SetFormat must
        // run before this. The master has no drawable to ask and uses the number SetFormat stored,
        // 0 until then.
        return SystemGLCreateContext(window != nullptr ? SystemGLGetWindowFormat(window) : m_MasterFormat, share);
    }
    bool MakeCurrent(SDL_Window* window, SystemGLContext context) override
    {
        return SystemGLMakeCurrent(window, context);
    }
    bool SetSwapInterval(int interval) override { return SystemGLSetSwapInterval(interval); }
    int GetCurrentSamples() override
    {
        typedef void (*GetIntegerv)(unsigned, int*);
        auto getIntegerv = reinterpret_cast<GetIntegerv>(SystemGLGetProcAddress("glGetIntegerv"));
        int samples = 0;
        if (getIntegerv != nullptr && SystemGLGetCurrentContext() != nullptr)
            getIntegerv(kGLSamples, &samples);
        return samples;
    }
    const char* LastErrorText() override { return SystemGLLastErrorName(); }

private:
    int m_MasterFormat = 0;
};

GLWindowSystem* g_WindowSystem = nullptr;
GLBackEndRecords g_Records;
std::string g_WindowClassName;
std::set<SDL_Window*> g_PixelFormatWindows;

unsigned WindowNumber(SDL_Window* window)
{
    return window != nullptr ? SDL_GetWindowID(window) : 0u;
}

unsigned ContextNumber(SystemGLContext context)
{
    // Cuts the pointer to 32 bits on 64-bit builds, as the error texts print it with %x; it only
    // identifies a context in messages.
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(context));
}

// The first format whose sample count is closest to the wanted one.
int ChooseClosestSamples(GLWindowSystem& system, const int* formats, unsigned count, int wanted, int& samples)
{
    int best = 0;
    int bestDistance = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        const int formatSamples = system.GetFormatSamples(formats[i]);
        const int distance = std::abs(formatSamples - wanted);
        // A best of 0 means nothing is chosen yet, so the first format is taken at any distance.
        // The strict comparison keeps the earlier format on a tie: with 4 wanted and formats of 0,
        // 2 and 6 samples, the distances are 4, 2 and 2, and the one with 2 samples wins.
        if (best == 0 || distance < bestDistance)
        {
            best = formats[i];
            bestDistance = distance;
            samples = formatSamples;
        }
    }
    return best;
}
} // namespace

GLWindowSystem& GetEGLWindowSystem()
{
    static EGLWindowSystem system;
    return system;
}

void SetGLWindowSystem(GLWindowSystem* system)
{
    g_WindowSystem = system;
}

GLWindowSystem& GetGLWindowSystem()
{
    return g_WindowSystem != nullptr ? *g_WindowSystem : GetEGLWindowSystem();
}

GLBackEndRecords& GetGLBackEndRecords()
{
    return g_Records;
}

void ActivateGraphicsContext(const GLContext& context)
{
    if (g_Records.activateGraphicsContext != nullptr)
        g_Records.activateGraphicsContext(context);
    else
        GetGLWindowSystem().MakeCurrent(context.window, context.context);
}

void SetGLWindowClassName(const char* name)
{
    // Copied, so the caller's buffer may go away; null is stored as an empty name. The pointer
    // that GetGLWindowClassName returns is good only until the next call here.
    g_WindowClassName = name != nullptr ? name : "";
}

const char* GetGLWindowClassName()
{
    return g_WindowClassName.c_str();
}

bool IsGLStereoRequested()
{
    const PlayerSettings* settings = PlayerSettings::Get();
    return (settings != nullptr && settings->m_Stereoscopic3D) || CommandLineHasOption("enable-stereoscopic3d");
}

GLPixelFormatDescriptor MakePixelFormatDescriptor(bool doubleBuffered, bool stereo)
{
    GLPixelFormatDescriptor descriptor;
    // With double buffering and stereo the flags come to 0x4 + 0x20 + 0x1 + 0x2 = 0x27; with
    // neither they are 0x24.
    descriptor.flags = kPixelFormatDrawToWindow | kPixelFormatSupportOpenGL;
    if (doubleBuffered)
        descriptor.flags |= kPixelFormatDoubleBuffer;
    if (stereo)
        descriptor.flags |= kPixelFormatStereo;
    return descriptor;
}

void MakePixelFormatAttributes(bool doubleBuffered, bool stereo, int (&attributes)[kPixelFormatAttributeCount])
{
    // Pairs of attribute and value, ended by zeros; cells the initializer leaves out are zero as
    // well. No sample count is asked for: SetupPixelFormat picks by samples among the matches
    // afterwards.
    const int list[kPixelFormatAttributeCount] = {
        0x2001, 1,                    // draw to window
        0x2003, 0x2027,               // full acceleration
        0x2011, doubleBuffered ? 1 : 0,
        0x2015, 8, 0x2017, 8, 0x2019, 8, 0x201B, 8,
        0x2022, 24,
        0x2023, 8,
        0x2012, stereo ? 1 : 0,
        0, 0,
    };
    std::copy(std::begin(list), std::end(list), attributes);
}

// Takes the extended query when it is allowed, supported and finds something, else the classic
// match, then sets the format and records the window. For a window that already has a format,
// chosenSamples keeps the caller's value.
bool SetupPixelFormat(int width, int height, SDL_Window* window, bool doubleBuffered, bool classicOnly,
                      int requestedSamples, int& chosenSamples)
{
    // A drawable's format is set once; the system refuses a second one.
    if (g_PixelFormatWindows.count(window) != 0)
        return true;
    const bool stereo = IsGLStereoRequested();
    const GLPixelFormatDescriptor descriptor = MakePixelFormatDescriptor(doubleBuffered, stereo);
    int attributes[kPixelFormatAttributeCount];
    MakePixelFormatAttributes(doubleBuffered, stereo, attributes);
    chosenSamples = 0;

    GLWindowSystem& system = GetGLWindowSystem();
    int format = 0;
    int formats[kMaxQueriedFormats];
    unsigned count = 0;
    if (!classicOnly && g_Records.hasPixelFormatExtension &&
        system.ChooseFormats(attributes, kMaxQueriedFormats, formats, &count) && count > 0)
    {
        // Holds the loop to the array's 256 cells even if the reported count is larger.
        count = std::min<unsigned>(count, kMaxQueriedFormats);
        // At least one sample: what the memory allows of the request, never "off" for a fitting surface.
        const int wanted = std::max(1, ClampAntiAliasingToVideoMemory(width, height, 4, 4, 4, requestedSamples));
        int samples = 0;
        format = ChooseClosestSamples(system, formats, count, wanted, samples);
        chosenSamples = samples;
    }
    else
    {
        // Leaves chosenSamples at 0, which tells CreateGLContextForWindow not to read a sample
        // count back.
        format = system.ChooseClassicFormat(window, descriptor);
    }
    if (format == 0)
    {
        AppendPlayerError("GL: failed to choose pixel format for dc %x", WindowNumber(window));
        return false;
    }
    if (!system.SetFormat(window, format, descriptor))
    {
        AppendPlayerError("GL: failed to set pixel format %i for dc %x", format, WindowNumber(window));
        return false;
    }
    // Recorded only after both steps worked, so a window whose setup failed can be tried again.
    g_PixelFormatWindows.insert(window);
    return true;
}

void ResetPixelFormatRegistry()
{
    // The master's null entry goes as well, so the next CreateMasterGLContext chooses a format
    // again.
    g_PixelFormatWindows.clear();
}

void ForgetGLWindow(SDL_Window* window)
{
    g_PixelFormatWindows.erase(window);
    SystemGLForgetWindow(window);
}

bool IsPixelFormatSet(SDL_Window* window)
{
    return g_PixelFormatWindows.count(window) != 0;
}

bool CreateMasterGLContext()
{
    GLWindowSystem& system = GetGLWindowSystem();
    system.MakeCurrent(nullptr, nullptr);
    // The master has no window: it is made current without a surface, so no class or hidden
    // window is needed; its drawable is the null window.
    int samples = 0;
    // classicOnly skips the extended query, so the 32x32 size and the 0 samples have no effect. A
    // failure here is only a warning, and the context is still tried.
    if (!SetupPixelFormat(32, 32, nullptr, false, true, 0, samples))
        AppendPlayerError("GLContext warn: failed to setup offscreen pixel format: %s", system.LastErrorText());
    SystemGLContext context = system.CreateContext(nullptr, nullptr);
    if (context == nullptr)
    {
        AppendPlayerError("GLContext: failed to create offsceen context: %s", system.LastErrorText());
        return false;
    }
    g_Records.master = GLContext{nullptr, context};
    g_Records.contexts.push_back(g_Records.master);
    return true;
}

// Sets the format, makes the context, activates it and records it, in that order. The returned
// pointer refers to g_Records.current, so a later successful call changes what it points to.
const GLContext* CreateGLContextForWindow(SDL_Window* window, int width, int height, int requestedSamples,
                                          int& actualSamples)
{
    GLWindowSystem& system = GetGLWindowSystem();
    if (window == nullptr)
    {
        AppendPlayerError("GLContext: failed to get DC for %x: %s", 0u, "no window");
        return nullptr;
    }
    int chosenSamples = 0;
    if (!SetupPixelFormat(width, height, window, true, false, requestedSamples, chosenSamples))
    {
        AppendPlayerError("GLContext: failed to setup pixel format for window %x: %s", WindowNumber(window),
                          system.LastErrorText());
        return nullptr;
    }
    // Objects are shared when the context is made: the share step cannot fail on its own here.
    SystemGLContext context = system.CreateContext(window, g_Records.master.context);
    if (context == nullptr)
    {
        AppendPlayerError("GLContext: failed to create context for %x: %s", WindowNumber(window),
                          system.LastErrorText());
        return nullptr;
    }
    if (!system.MakeCurrent(window, context))
    {
        AppendPlayerError("GLContext: failed to activate context %x: %s", ContextNumber(context),
                          system.LastErrorText());
        return nullptr;
    }
    if (g_Records.hasSwapControl)
    {
        const QualitySettings* quality = QualitySettings::Get();
        // The interval applies to what is current, so this comes after MakeCurrent. Without
        // quality settings it is 0, which does not wait for vertical sync.
        system.SetSwapInterval(quality != nullptr ? quality->GetCurrent().vSyncCount : 0);
    }

    const GLContext made{window, context};
    if (std::find(g_Records.contexts.begin(), g_Records.contexts.end(), made) != g_Records.contexts.end())
        ErrorString("GetGLContexts().count(*ctx)");
    else
        g_Records.contexts.push_back(made);

    // The MakeCurrent above went past the activateGraphicsContext hook. Here the earlier context,
    // if there is one, and then the new one go through ActivateGraphicsContext; the new one must
    // be last to stay active.
    if (g_Records.current.context != nullptr)
        ActivateGraphicsContext(g_Records.current);
    ActivateGraphicsContext(made);
    g_Records.current = made;
    // The count is read from the context itself, not taken from the choice. After a classic match,
    // a format with 0 samples or a window set up earlier, actualSamples keeps the caller's value.
    if (chosenSamples != 0)
        actualSamples = system.GetCurrentSamples();
    return &g_Records.current;
}
