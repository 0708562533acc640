#pragma once

// The tests' own HTTP(S) server (web_test_server.py) on 127.0.0.1, started for a test suite and
// stopped with it. Its routes are listed in the script.

#include <string>

#include <sys/types.h>

class WebTestServer
{
public:
    // root: the folder /static and /gate serve files from. With tls the server speaks HTTPS with a
    // certificate of a throw-away CA (CaPath) made in the folder.
    WebTestServer(const std::string& root, bool tls);
    ~WebTestServer();
    WebTestServer(const WebTestServer&) = delete;
    WebTestServer& operator=(const WebTestServer&) = delete;

    bool IsRunning() const { return m_Port != 0; }
    int Port() const { return m_Port; }
    const std::string& CaPath() const { return m_CaPath; }
    // "http://127.0.0.1:PORT" + path (https with tls).
    std::string Url(const std::string& path) const;

private:
    pid_t m_Pid = -1;
    int m_Port = 0;
    bool m_Tls = false;
    std::string m_CaPath;
};

// Clears every proxy setting of the environment (the machine's and MORVO_PROXYSERVER), so that
// requests to the test server stay on 127.0.0.1.
void KeepRequestsOnLoopback();

// A fresh empty folder under the system's temporary folder, removed with its files at destruction.
class WebTestFolder
{
public:
    WebTestFolder();
    ~WebTestFolder();
    const std::string& Path() const { return m_Path; }
    void Write(const std::string& name, const void* data, std::size_t size) const;

private:
    std::string m_Path;
};

// A suite's server on 127.0.0.1 with its own folder, proxies of the environment cleared: made in the
// suite's set-up, deleted in its tear-down.
struct LoopbackWebServer
{
    LoopbackWebServer() : server(folder.Path(), false) { KeepRequestsOnLoopback(); }
    WebTestFolder folder;
    WebTestServer server;
};
