#pragma once

// One private X server for a whole test program, with SDL's video pointed at it; tests read
// g_Server and g_ServerStarted and fail (never skip) when it did not start.

#include "Platform/Windows/Screen/Tests/X11/XvfbServer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

inline XvfbServer* g_Server = nullptr;
inline bool g_ServerStarted = false;

class SdlXvfbEnvironment : public ::testing::Environment
{
public:
    // beforeStart runs first (say, the engine's runtime start), or nothing when null.
    explicit SdlXvfbEnvironment(void (*beforeStart)() = nullptr) : m_BeforeStart(beforeStart) {}

    void SetUp() override
    {
        if (m_BeforeStart != nullptr)
            m_BeforeStart();
        g_Server = new XvfbServer;
        g_ServerStarted = g_Server->Start();
        if (!g_ServerStarted)
            return;
        setenv("DISPLAY", g_Server->Display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    void TearDown() override
    {
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        delete g_Server;
        g_Server = nullptr;
    }

private:
    void (*m_BeforeStart)();
};
