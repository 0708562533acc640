#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"

// One display resolution; refreshRate 0 means unknown.
struct Resolution
{
    int width = 0;
    int height = 0;
    int refreshRate = 0;
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// Bits of the allowed-autorotation set.
enum ScreenAutorotationBits : int
{
    kAutorotateToPortrait = 1,
    kAutorotateToPortraitUpsideDown = 2,
    kAutorotateToLandscapeLeft = 4,
    kAutorotateToLandscapeRight = 8,
};

// The one object that knows the game screen's size, whether it is fullscreen and the cursor state.
// This base keeps the platform-independent state and the deferred requests of scripts; a platform
// subclass performs the real window and display-mode work.
//
// Script requests (a resolution, a fullscreen toggle) are only recorded; UpdatePendingChanges, run
// once at the end of each frame, applies what was asked for in one switch.
class ScreenManager
{
public:
    ScreenManager();
    ScreenManager(const ScreenManager&) = delete;
    ScreenManager& operator=(const ScreenManager&) = delete;
    virtual ~ScreenManager();

    virtual void RequestResolution(int width, int height, bool fullscreen, int refreshRate);
    // Applies the pending requests; true when something was applied.
    virtual bool UpdatePendingChanges();
    virtual bool SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate);
    virtual dynamic_array<Resolution> GetResolutions() const;
    virtual Resolution GetCurrentResolution() const;
    virtual bool GetShowCursor() const { return true; }
    virtual void SetShowCursor(bool show) { (void)show; }
    virtual bool GetLockCursor() const { return false; }
    virtual void SetLockCursor(bool lock) { (void)lock; }
    virtual int GetSleepTimeout() const { return -1; }
    virtual void SetSleepTimeout(int timeout) { (void)timeout; }
    virtual bool IsFocused() const { return true; }
    virtual bool GetCursorInsideWindow() const { return m_CursorInsideWindow; }
    // Stores the flag and re-applies the cursor visibility.
    virtual void SetCursorInsideWindow(bool inside);
    virtual int GetWidth() const { return m_Width; }
    virtual int GetHeight() const { return m_Height; }
    virtual float GetDPI() const { return 0.0f; }
    virtual bool IsFullscreen() const { return m_Fullscreen; }
    virtual bool IsStereoscopic() const { return false; }
    virtual void SetRequestedOrientation(int orientation) { m_RequestedOrientation = orientation; }
    virtual int GetScreenOrientation() const { return m_Orientation; }
    virtual void SetScreenOrientation(int orientation) { m_Orientation = orientation; }
    // Each size rounded half up to a whole pixel.
    virtual void SetScreenSize(float width, float height);
    virtual void SetAllowedAutorotation(int bit, bool allowed);

    // A fullscreen toggle that keeps the current size.
    void RequestFullscreen(bool fullscreen);
    void SetFullscreenImmediate(bool fullscreen);
    // A locked cursor is freed whenever locking stops being allowed (pause, deactivation, quit).
    void SetAllowCursorLock(bool allow);
    bool GetAllowCursorLock() const { return m_AllowCursorLock; }
    bool IsAutorotationAllowed(int bit) const { return (m_AllowedAutorotation & bit) != 0; }
    int GetRequestedOrientation() const { return m_RequestedOrientation; }

    // The pending request as stored (-1: none).
    int GetRequestedWidth() const { return m_RequestedWidth; }
    int GetRequestedHeight() const { return m_RequestedHeight; }
    int GetRequestedFullscreen() const { return m_RequestedFullscreen; }
    int GetRequestedRefreshRate() const { return m_RequestedRefreshRate; }

    static ScreenManager* Get();

protected:
    int m_RequestedWidth = -1;
    int m_RequestedHeight = -1;
    int m_RequestedFullscreen = -1;
    int m_RequestedRefreshRate = -1;
    bool m_AllowCursorLock = true;
    bool m_CursorInsideWindow = false;
    bool m_Fullscreen = false;
    int m_Width = 0;
    int m_Height = 0;
    int m_AllowedAutorotation = 0;
    int m_Orientation = 1;
    int m_RequestedOrientation = 0;
};

// The entry with the smallest sum of width and height differences; the first wins a tie; -1 for an
// empty list.
int FindClosestResolution(const dynamic_array<Resolution>& resolutions, int width, int height);

// The platform shell installs the factory of its subclass; without one the base class is made.
typedef ScreenManager* (*ScreenManagerFactory)();
void SetScreenManagerFactory(ScreenManagerFactory factory);
void CreateScreenManager();
void ReleaseScreenManager();

// The script API's Screen.fullScreen setter: a request only when the state would change.
void SetScreenFullscreenFromScript(bool fullscreen);
