#pragma once

// A private X server for tests that need one: Xvfb on a display it picks itself (-displayfd),
// killed when the object goes. Tests fail (never skip) when it cannot start.

#include <csignal>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class XvfbServer
{
public:
    // screen is Xvfb's "WxHxD"; extra and extra2 are more arguments or null ("-wr" gives a white root).
    bool Start(const char* screen = "640x480x24", const char* extra = nullptr, const char* extra2 = nullptr)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return false;
        m_Pid = fork();
        if (m_Pid == 0)
        {
            close(pipeFds[0]);
            const std::string fd = std::to_string(pipeFds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", extra,
                   extra2, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        if (m_Pid < 0)
        {
            close(pipeFds[0]);
            return false;
        }
        std::string number;
        pollfd waitFor{pipeFds[0], POLLIN, 0};
        char c = 0;
        while (poll(&waitFor, 1, 20000) == 1 && read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeFds[0]);
        if (number.empty())
            return false;
        m_Display = ":" + number;
        return true;
    }
    ~XvfbServer()
    {
        if (m_Pid > 0)
        {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    const std::string& Display() const { return m_Display; }

private:
    pid_t m_Pid = -1;
    std::string m_Display;
};
