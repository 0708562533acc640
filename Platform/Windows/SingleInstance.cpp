/*
 * Lets a second copy of the program find the first and pass it a short text. Whoever gets the lock
 * file listens on a socket beside it; a copy that finds the lock taken connects there instead. On
 * the connection the caller sends its identity number, gets it echoed, sends a length and the
 * text, and receives a result. ActivateRunningInstance and ServeConnection are the two ends of
 * that exchange, so their order and field sizes must change together.
 */
#include "Platform/Windows/SingleInstance.h"

#include "Platform/Linux/SystemDisplay.h"
#include "Platform/Linux/SystemLocalChannel.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <cstring>

namespace
{
// Applies to each connect, send and receive separately, not to the exchange as a whole.
const double kAnswerTimeoutSeconds = 0.2;
// Texts from another copy are short ("dummy", a file name); anything larger is refused unread.
const std::uint32_t kMaxActivationText = 64 * 1024;
SingleInstance* g_SingleInstance = nullptr;

// 64-bit FNV-1a. Every copy must compute the same value, since both the file names and the
// identity number come from it. Bytes are taken as unsigned so that those above 0x7F do not depend
// on the sign of char.
std::uint64_t HashText(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool IsAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
} // namespace

SingleInstance::SingleInstance(const char* name) : m_Name(name)
{
    // Registered message numbers lie in 0xC000-0xFFFF; every copy derives the same one from the name.
    const EngineString registered = m_Name + "IdentityMessage";
    m_IdentityMessage = 0xC000u + static_cast<std::uint32_t>(HashText(registered) % 0x4000u);
}

SingleInstance::~SingleInstance()
{
    SystemCloseDescriptor(m_RunningCopy);
    SystemCloseDescriptor(m_Listener);
    SystemCloseDescriptor(m_LockFile);
}

// Usable only after CreateInstanceMutex has set the folder and mutex name. The suffix alone
// separates the lock file from the socket.
EngineString SingleInstance::ChannelPath(const char* suffix) const
{
    // Hashed, so long names still fit a socket address.
    return m_Folder + FormatString("/morvo-si-%016llx%s", static_cast<unsigned long long>(HashText(m_MutexName)),
                                   suffix);
}

bool SingleInstance::CreateInstanceMutex()
{
    m_MutexName = m_Name + "-SingleInstanceMutex-";
    // The display name becomes part of the hashed name, which keeps sessions of one user apart.
    m_MutexName += SystemDisplayName();
    m_Folder = SystemGetUserRuntimeFolder();
    if (m_Folder.empty())
    {
        // Without a folder that only this user can write there is no safe place to meet.
        WarningString("Single-instance check skipped: no private runtime folder");
        return false;
    }
    m_LockFile = SystemHoldLockFile(ChannelPath(".lock").CStr());
    // Any failure to hold the lock is taken as another copy running.
    if (m_LockFile == -1)
    {
        m_AlreadyRunning = true;
        return true;
    }
    // Reached only with the lock held, so just one copy at a time sets up the socket. If listening
    // fails, this copy still runs but serves no requests.
    m_Listener = SystemLocalListen(ChannelPath(".sock").CStr());
    return false;
}

bool SingleInstance::FindRunningInstanceWindow()
{
    if (!m_AlreadyRunning)
        return false;
    // Drops the connection of an earlier call before it is replaced.
    SystemCloseDescriptor(m_RunningCopy);
    m_RunningCopy = SystemLocalConnect(ChannelPath(".sock").CStr(), kAnswerTimeoutSeconds);
    if (m_RunningCopy == -1)
        return false;
    std::uint32_t answer = 0;
    // The other end must echo this exact number. On success the connection stays open for
    // ActivateRunningInstance.
    if (SystemSendAll(m_RunningCopy, &m_IdentityMessage, sizeof(m_IdentityMessage), kAnswerTimeoutSeconds) &&
        SystemReceiveAll(m_RunningCopy, &answer, sizeof(answer), kAnswerTimeoutSeconds) &&
        answer == m_IdentityMessage)
        return true;
    SystemCloseDescriptor(m_RunningCopy);
    // Back to -1, so a later ActivateRunningInstance answers 0 instead of using a closed
    // descriptor.
    m_RunningCopy = -1;
    return false;
}

int SingleInstance::ActivateRunningInstance(const char* text)
{
    if (m_RunningCopy == -1)
        return 0;
    // Counts the terminating zero: "dummy" is sent as length 6.
    const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text)) + 1;
    std::uint32_t result = 0;
    const bool answered = SystemSendAll(m_RunningCopy, &length, sizeof(length), kAnswerTimeoutSeconds) &&
                          SystemSendAll(m_RunningCopy, text, length, kAnswerTimeoutSeconds) &&
                          SystemReceiveAll(m_RunningCopy, &result, sizeof(result), kAnswerTimeoutSeconds);
    SystemCloseDescriptor(m_RunningCopy);
    // A connection carries one text; sending another needs a new FindRunningInstanceWindow.
    m_RunningCopy = -1;
    return answered ? static_cast<int>(result) : 0;
}

std::uint32_t SingleInstance::AnswerIdentityMessage(std::uint32_t message) const
{
    // Identity numbers start at 0xC000, so 0 can safely mean "not mine".
    return message == m_IdentityMessage ? m_IdentityMessage : 0;
}

bool SingleInstance::ServeConnection(int connection, ActivationCallback callback, void* userData)
{
    std::uint32_t message = 0;
    if (!SystemReceiveAll(connection, &message, sizeof(message), kAnswerTimeoutSeconds))
        return false;
    const std::uint32_t answer = AnswerIdentityMessage(message);
    // A mismatch is answered with 0 as well, so the caller learns of it without waiting for its
    // timeout.
    if (!SystemSendAll(connection, &answer, sizeof(answer), kAnswerTimeoutSeconds) || answer == 0)
        return false;
    std::uint32_t length = 0;
    // The length comes from the other process, so it is checked before any memory is sized by it.
    if (!SystemReceiveAll(connection, &length, sizeof(length), kAnswerTimeoutSeconds) || length == 0 ||
        length > kMaxActivationText)
        return false;
    EngineString text;
    text.resize(length);
    if (!SystemReceiveAll(connection, text.data(), length, kAnswerTimeoutSeconds))
        return false;
    // Cuts at the first zero, which also removes the terminator that was sent: 6 bytes become the
    // 5 of "dummy".
    text.resize(std::strlen(text.CStr()));
    if (m_Window != nullptr && m_Activate != nullptr)
        m_Activate(m_Window);
    if (callback != nullptr)
        callback(text.CStr(), userData);
    // Sent after the callback returns, so the sender's wait includes the callback's running time.
    const std::uint32_t handled = 1;
    SystemSendAll(connection, &handled, sizeof(handled), kAnswerTimeoutSeconds);
    return true;
}

void SingleInstance::SetInstanceWindow(SDL_Window* window, WindowActivator activate)
{
    m_Window = window;
    m_Activate = activate;
}

int SingleInstance::ProcessIncomingRequests(ActivationCallback callback, void* userData)
{
    if (m_Listener == -1)
        return 0;
    int texts = 0;
    // Serves everything that waits in one call, on the caller's thread. Connections that fail the
    // exchange are closed but not counted.
    for (int connection = SystemLocalAccept(m_Listener); connection != -1; connection = SystemLocalAccept(m_Listener))
    {
        if (ServeConnection(connection, callback, userData))
            ++texts;
        SystemCloseDescriptor(connection);
    }
    return texts;
}

EngineString MakeSingleInstanceName(const char* applicationPath)
{
    std::string_view path(applicationPath);
    // Keeps the end of the path, where the file name is. "/opt/My Game.x86_64" is short enough to
    // stay whole and becomes "-opt-My-Game-x86-64".
    if (path.size() > 30)
        path = path.substr(path.size() - 30);
    EngineString name(path);
    for (char& c : name)
    {
        if (!IsAsciiLetterOrDigit(c))
            c = '-';
    }
    return name;
}

bool EnforceSingleInstance(const char* applicationPath)
{
    if (g_SingleInstance == nullptr)
        g_SingleInstance = new SingleInstance(MakeSingleInstanceName(applicationPath).CStr());
    // The running copy is looked for only when the lock is taken. If it does not answer in time,
    // the result is false and this copy carries on.
    if (g_SingleInstance->CreateInstanceMutex() && g_SingleInstance->FindRunningInstanceWindow())
    {
        g_SingleInstance->ActivateRunningInstance("dummy");
        return true;
    }
    return false;
}

SingleInstance* GetSingleInstance()
{
    return g_SingleInstance;
}
