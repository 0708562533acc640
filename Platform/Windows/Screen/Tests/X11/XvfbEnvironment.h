#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Windows/Screen/Tests/X11/XvfbServer.h"

// One private X server for a whole test program, started before the first test and stopped
// after the last. Register it with ::testing::AddGlobalTestEnvironment.
class XvfbEnvironment : public ::testing::Environment
{
public:
    // The arguments of XvfbServer::Start.
    explicit XvfbEnvironment(const char* screen, const char* extra = nullptr, const char* extra2 = nullptr)
        : m_Screen(screen), m_Extra(extra), m_Extra2(extra2)
    {
    }
    void SetUp() override
    {
        m_Server = std::make_unique<XvfbServer>();
        m_Started = m_Server->Start(m_Screen, m_Extra, m_Extra2);
    }
    void TearDown() override { m_Server.reset(); }

    bool Started() const { return m_Started; }
    // The server's display name (":N"); empty while there is none.
    std::string Display() const { return m_Server != nullptr ? m_Server->Display() : std::string(); }

private:
    const char* m_Screen;
    const char* m_Extra;
    const char* m_Extra2;
    std::unique_ptr<XvfbServer> m_Server;
    bool m_Started = false;
};
