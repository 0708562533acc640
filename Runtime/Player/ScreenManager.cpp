/*
 * Holds the process-wide screen manager pointer and implements the platform-independent base class
 * behind it. Requests overwrite a few pending fields, where -1 means nothing was asked, and
 * UpdatePendingChanges turns them into calls of the virtual SetResolutionImmediate, which in this
 * base changes nothing and returns false. A factory must be installed before CreateScreenManager
 * runs to decide which object is made; before that call and after ReleaseScreenManager, Get
 * returns null.
 */
#include "Runtime/Player/ScreenManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstdlib>

namespace
{
ScreenManager* gScreenManager = nullptr;
ScreenManagerFactory gScreenManagerFactory = nullptr;

ScreenManager* ProduceBaseScreenManager()
{
    return MORVO_NEW(ScreenManager, kMemDefault)();
}
} // namespace

ScreenManager::ScreenManager() = default;
ScreenManager::~ScreenManager() = default;

ScreenManager* ScreenManager::Get()
{
    return gScreenManager;
}

void ScreenManager::RequestResolution(int width, int height, bool fullscreen, int refreshRate)
{
    m_RequestedWidth = width;
    m_RequestedHeight = height;
    m_RequestedFullscreen = fullscreen ? 1 : 0;
    m_RequestedRefreshRate = refreshRate;
}

void ScreenManager::RequestFullscreen(bool fullscreen)
{
    m_RequestedFullscreen = fullscreen ? 1 : 0;
}

bool ScreenManager::UpdatePendingChanges()
{
    bool applied = false;
    if (m_RequestedWidth != -1 && m_RequestedHeight != -1)
    {
        SetResolutionImmediate(m_RequestedWidth, m_RequestedHeight, m_RequestedFullscreen == 1, m_RequestedRefreshRate);
        // The fullscreen field is consumed with the size, so the branch below does not switch
        // again. RequestResolution(800, 600, false, 60) followed by RequestFullscreen(true) thus
        // ends in one call with 800, 600, true, 60.
        m_RequestedWidth = m_RequestedHeight = m_RequestedFullscreen = m_RequestedRefreshRate = -1;
        applied = true;
    }
    if (m_RequestedFullscreen != -1)
    {
        SetFullscreenImmediate(m_RequestedFullscreen == 1);
        m_RequestedFullscreen = -1;
        applied = true;
    }
    return applied;
}

bool ScreenManager::SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate)
{
    (void)width;
    (void)height;
    (void)fullscreen;
    (void)refreshRate;
    return false;
}

dynamic_array<Resolution> ScreenManager::GetResolutions() const
{
    return dynamic_array<Resolution>();
}

Resolution ScreenManager::GetCurrentResolution() const
{
    return Resolution{GetWidth(), GetHeight(), 0};
}

void ScreenManager::SetCursorInsideWindow(bool inside)
{
    m_CursorInsideWindow = inside;
    // The flag is stored first so that an overridden SetShowCursor can already read the new value.
    SetShowCursor(GetShowCursor());
}

void ScreenManager::SetScreenSize(float width, float height)
{
    // The cast cuts off the fraction, hence the added half: 799.5 becomes 800 and 799.4 becomes
    // 799.
    m_Width = static_cast<int>(width + 0.5f);
    m_Height = static_cast<int>(height + 0.5f);
}

void ScreenManager::SetAllowedAutorotation(int bit, bool allowed)
{
    if (allowed)
        m_AllowedAutorotation |= bit;
    else
        m_AllowedAutorotation &= ~bit;
}

void ScreenManager::SetFullscreenImmediate(bool fullscreen)
{
    if (IsFullscreen() == fullscreen)
        return;
    SetResolutionImmediate(GetWidth(), GetHeight(), fullscreen, 0);
}

void ScreenManager::SetAllowCursorLock(bool allow)
{
    m_AllowCursorLock = allow;
    if (!allow)
        SetLockCursor(false);
}

int FindClosestResolution(const dynamic_array<Resolution>& resolutions, int width, int height)
{
    int best = -1;
    long bestDistance = 0;
    for (std::size_t i = 0; i < resolutions.size(); ++i)
    {
        const long distance = std::labs(static_cast<long>(resolutions[i].width) - width) +
                              std::labs(static_cast<long>(resolutions[i].height) - height);
        // The strict comparison keeps the earlier entry on a tie. For 900x700, 800x600 scores 100
        // + 100 = 200 and 1024x768 scores 124 + 68 = 192, so the second is chosen.
        if (best == -1 || distance < bestDistance)
        {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

void SetScreenManagerFactory(ScreenManagerFactory factory)
{
    gScreenManagerFactory = factory;
}

void CreateScreenManager()
{
    // The old pointer is overwritten, so an existing manager has to be released before this is
    // called again.
    gScreenManager = gScreenManagerFactory != nullptr ? gScreenManagerFactory() : ProduceBaseScreenManager();
}

void ReleaseScreenManager()
{
    if (gScreenManager == nullptr)
        return;
    // Deletion uses kMemDefault, so a factory has to allocate its object under that label, as
    // ProduceBaseScreenManager does.
    MORVO_DELETE(gScreenManager, kMemDefault);
    gScreenManager = nullptr;
}

void SetScreenFullscreenFromScript(bool fullscreen)
{
    ScreenManager* screen = ScreenManager::Get();
    if (screen != nullptr && screen->IsFullscreen() != fullscreen)
        screen->RequestFullscreen(fullscreen);
}
