#pragma once

#include "Platform/Linux/SystemWindows.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>

// Detects a running copy of the game and hands it the focus. The first copy holds a lock file and
// listens on a local socket, both in the per-user runtime folder and named after the instance
// name and the desktop session, so copies of other users or other sessions never meet. The running
// copy answers from its message loop (ProcessIncomingRequests), so a hung copy is not found.
class SingleInstance
{
public:
    // Called with the text a later copy sent, on the thread that processes requests.
    typedef void (*ActivationCallback)(const char* text, void* userData);
    // Brings a window to the front, restoring it when minimised.
    typedef void (*WindowActivator)(SDL_Window* window);

    explicit SingleInstance(const char* name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the instance lock; true when another copy already holds it (already running).
    bool CreateInstanceMutex();
    // Asks the running copy to identify itself within 200 ms; true when it did.
    bool FindRunningInstanceWindow();
    // Sends the text (with its terminating zero) to the copy found above and answers its result
    // (1 when it took the text, 0 otherwise).
    int ActivateRunningInstance(const char* text);
    // The identity message id when message is that id, else 0.
    std::uint32_t AnswerIdentityMessage(std::uint32_t message) const;
    // The running copy's main window: a later copy's activation brings it to the front before its
    // text is handed on (a process can raise only its own windows, so the running copy does it).
    void SetInstanceWindow(SDL_Window* window, WindowActivator activate = &SystemBringWindowToFront);
    // The running copy's side: answers every waiting request; returns how many texts arrived.
    int ProcessIncomingRequests(ActivationCallback callback, void* userData);

    // The socket later copies connect to (-1 when this copy does not listen): readable when a
    // request waits.
    int GetListenDescriptor() const { return m_Listener; }
    bool IsAlreadyRunning() const { return m_AlreadyRunning; }
    std::uint32_t GetIdentityMessage() const { return m_IdentityMessage; }
    const EngineString& GetMutexName() const { return m_MutexName; }

private:
    bool ServeConnection(int connection, ActivationCallback callback, void* userData);
    EngineString ChannelPath(const char* suffix) const;

    EngineString m_Name;
    EngineString m_MutexName;
    EngineString m_Folder;
    std::uint32_t m_IdentityMessage = 0;
    bool m_AlreadyRunning = false;
    int m_LockFile = -1;
    int m_Listener = -1;
    int m_RunningCopy = -1;
    SDL_Window* m_Window = nullptr;
    WindowActivator m_Activate = nullptr;
};

// The instance name from the application path (its last 30 characters, every character that is not
// an ASCII letter or digit turned into '-').
EngineString MakeSingleInstanceName(const char* applicationPath);
// Creates the process's single-instance object; true when another copy runs, was found and was
// sent "dummy" (this copy should then leave).
bool EnforceSingleInstance(const char* applicationPath);
// The object EnforceSingleInstance created (null before); it lives until the process ends.
SingleInstance* GetSingleInstance();
