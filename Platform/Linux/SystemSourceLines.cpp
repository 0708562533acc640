// The asking side of the source-line reader: runs inside a crash signal, so it uses system calls,
// fixed buffers and static storage only.
#include "Platform/Linux/SystemSourceLines.h"

#include "Platform/Linux/SystemCrashServices.h"
#include "Platform/Linux/SystemCrashSignals.h"
#include "Platform/Linux/SystemModules.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Passed as the child's first argument and compared there by RunSourceLineReaderIfRequested, so
// both sides have to be built with the same text.
const char kSourceLineReaderSwitch[] = "-morvo-source-lines";

namespace
{
// The stack bytes handed over for the reader's walk: enough for any ordinary call chain, bounded
// for a thread that overflowed its stack.
constexpr std::uint64_t kMaxWalkStackBytes = 1u << 20;

// The single result storage. Each call of SystemReadSourceLines overwrites it, so a caller has to
// finish with one answer before asking again.
SystemSourceLineAnswers g_Answers;
// Holds the whole answer text plus a terminating zero; a longer answer is refused.
char g_AnswerText[256 * 1024];
char g_StackChunk[64 * 1024];

std::int64_t NowMilliseconds()
{
    // The monotonic clock keeps the deadline right when the system time is changed meanwhile.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Never negative, because poll takes a negative timeout as waiting without end.
int Remaining(std::int64_t deadline)
{
    const std::int64_t left = deadline - NowMilliseconds();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket to take or give bytes before the deadline.
bool WaitFor(int socket, short events, std::int64_t deadline)
{
    for (;;)
    {
        const int left = Remaining(deadline);
        if (left == 0)
            return false;
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, left);
        // A hang-up or socket error also counts as ready; the send or receive that follows then
        // reports it.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool SendAll(int socket, const void* data, std::size_t size, std::int64_t deadline)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        if (!WaitFor(socket, POLLOUT, deadline))
            return false;
        // A reader that died must not end the crashing process with SIGPIPE.
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // The send does not block, so a full socket leads back to WaitFor, where the deadline
        // applies.
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// One request line at a time, built in a fixed buffer.
class RequestLine
{
public:
    RequestLine& Text(const char* text)
    {
        // Text that does not fit is cut. The longest line, a module's, takes 2 + 16 + 1 + 1023 =
        // 1042 characters, which leaves room for the newline.
        while (*text != '\0' && m_Length + 1 < sizeof(m_Text))
            m_Text[m_Length++] = *text++;
        return *this;
    }
    RequestLine& Hex(std::uint64_t value)
    {
        char digits[17];
        int count = 0;
        // Digits come out lowest first and are copied backwards: 0x2a is stored as 'a', '2' and
        // written as "2a". The loop runs at least once so that zero gives "0".
        do
        {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0 && m_Length + 1 < sizeof(m_Text))
            m_Text[m_Length++] = digits[--count];
        return *this;
    }
    bool Send(int socket, std::int64_t deadline)
    {
        Text("\n");
        const bool sent = SendAll(socket, m_Text, m_Length, deadline);
        // Emptied after sending, so the same object can build the next line, as
        // SendRegistersAndStack does.
        m_Length = 0;
        return sent;
    }

private:
    char m_Text[1200];
    std::size_t m_Length = 0;
};

// Carries the socket and deadline through the module walk. The failed flag is needed because the
// walk's own result only tells whether the map could be read.
struct ModuleSending
{
    int socket;
    std::int64_t deadline;
    bool failed;
};

// Sends "M <bias> <path>" and stops the walk at the first failure.
bool SendModule(const SystemModuleInfo& module, void* user)
{
    ModuleSending& sending = *static_cast<ModuleSending*>(user);
    RequestLine line;
    sending.failed = !line.Text("M ").Hex(module.loadBias).Text(" ").Text(module.path).Send(sending.socket, sending.deadline);
    return !sending.failed;
}

// Sends the "R" line, then "S <start> <length>" followed by that many raw bytes of stack, from the
// stack pointer upwards. Answers false only when sending fails.
bool SendRegistersAndStack(int socket, const SystemCrashContext& context, std::int64_t deadline)
{
    const SystemCrashRegisters& r = context.registers;
    // The unwinder's register numbering: rax rdx rcx rbx rsi rdi rbp rsp r8..r15, then the address.
    const std::uint64_t registers[17] = {r.rax, r.rdx, r.rcx, r.rbx, r.rsi, r.rdi, r.rbp, r.rsp, r.r8,
                                         r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
    RequestLine line;
    line.Text("R");
    for (std::uint64_t value : registers)
        line.Text(" ").Hex(value);
    if (!line.Send(socket, deadline))
        return false;
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    // When the stack pointer lies in no mapping, the request simply goes on without stack bytes.
    if (!SystemFindMapping(static_cast<std::uintptr_t>(r.rsp), start, end))
        return true;
    // From the stack pointer to the mapping's end: 0x7000e000 up to 0x70010000 is 0x2000 bytes.
    std::uint64_t length = end - r.rsp;
    if (length > kMaxWalkStackBytes)
        length = kMaxWalkStackBytes;
    if (!line.Text("S ").Hex(r.rsp).Text(" ").Hex(length).Send(socket, deadline))
        return false;
    for (std::uint64_t done = 0; done < length;)
    {
        const std::size_t chunk = length - done < sizeof(g_StackChunk) ? static_cast<std::size_t>(length - done)
                                                                        : sizeof(g_StackChunk);
        // The length has already been announced, so an unreadable chunk is sent as zeros. Leaving
        // it out would make the reader take the following "E" line for stack bytes.
        if (!SystemSafeReadMemory(static_cast<std::uintptr_t>(r.rsp + done), g_StackChunk, chunk))
            std::memset(g_StackChunk, 0, chunk);
        if (!SendAll(socket, g_StackChunk, chunk, deadline))
            return false;
        done += chunk;
    }
    return true;
}

// Sends modules, addresses, the optional registers and stack, and the closing "E". A null
// unwindFrom leaves out the "R" line, and the reader then walks no stack.
bool SendRequest(int socket, const std::uint64_t* addresses, const bool* isReturnAddress, int count,
                 const SystemCrashContext* unwindFrom, std::int64_t deadline)
{
    ModuleSending sending{socket, deadline, false};
    if (!SystemForEachModule(&SendModule, &sending) || sending.failed)
        return false;
    // The reader numbers its "L" answers by the order of these lines, so index has to run in the
    // order of the arrays.
    for (int index = 0; index < count; ++index)
    {
        RequestLine line;
        if (!line.Text("A ").Hex(addresses[index]).Text(isReturnAddress[index] ? " 1" : " 0").Send(socket, deadline))
            return false;
    }
    if (unwindFrom != nullptr && !SendRegistersAndStack(socket, *unwindFrom, deadline))
        return false;
    RequestLine end;
    return end.Text("E").Send(socket, deadline);
}

// Reads until the reader closes its side; false at the deadline or when the answer is too long.
bool ReceiveAnswer(int socket, std::int64_t deadline, std::size_t& length)
{
    length = 0;
    for (;;)
    {
        // One byte stays free for the terminating zero, and a full buffer fails before any more
        // waiting.
        if (length + 1 >= sizeof(g_AnswerText) || !WaitFor(socket, POLLIN, deadline))
            return false;
        const ssize_t count = ::recv(socket, g_AnswerText + length, sizeof(g_AnswerText) - 1 - length, MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        length += static_cast<std::size_t>(count);
    }
    g_AnswerText[length] = '\0';
    return true;
}

// Skips one space at most, so a file name that itself begins with a space stays whole.
const char* SkipSpace(const char* text)
{
    return *text == ' ' ? text + 1 : text;
}

// "<line hex> <offset hex> <file>" up to the line's end.
void ParseSourceLine(const char* text, const char* end, SystemSourceLine& line)
{
    std::uint64_t number = 0;
    std::uint64_t offset = 0;
    // Neither helper moves past the newline at end, so the length computed below cannot become
    // negative. For "2a 5 /src/a.cpp" the line is 42, the offset 5, and the rest is the file.
    text = SkipSpace(SystemParseHex(SkipSpace(text), number));
    text = SkipSpace(SystemParseHex(text, offset));
    line.line = static_cast<std::uint32_t>(number);
    line.offsetFromLine = static_cast<std::uint32_t>(offset);
    std::size_t length = static_cast<std::size_t>(end - text);
    if (length >= sizeof(line.file))
        length = sizeof(line.file) - 1;
    std::memcpy(line.file, text, length);
    line.file[length] = '\0';
}

// Answer lines: "L <index> <line> <offset> <file>" per asked address and "F <address> <line>
// <offset> <file>" per frame of the reader's walk, all numbers in hex; "E" ends a whole answer.
bool ParseAnswer(std::size_t length, int count)
{
    bool ended = false;
    const char* cursor = g_AnswerText;
    const char* const limit = g_AnswerText + length;
    while (cursor < limit)
    {
        const char* end = static_cast<const char*>(std::memchr(cursor, '\n', static_cast<std::size_t>(limit - cursor)));
        // A last line without its newline was cut off and is not used.
        if (end == nullptr)
            break;
        std::uint64_t value = 0;
        if (cursor[0] == 'L')
        {
            const char* rest = SystemParseHex(SkipSpace(cursor + 1), value);
            // The index comes from another process, so one beyond the asked addresses is dropped
            // instead of being used to write.
            if (value < static_cast<std::uint64_t>(count))
                ParseSourceLine(rest, end, g_Answers.lines[value]);
        }
        else if (cursor[0] == 'F' && g_Answers.unwoundCount < SystemSourceLineAnswers::kMaxFrames)
        {
            const char* rest = SystemParseHex(SkipSpace(cursor + 1), value);
            const int index = g_Answers.unwoundCount++;
            g_Answers.unwound[index] = value;
            ParseSourceLine(rest, end, g_Answers.unwoundLines[index]);
        }
        else if (cursor[0] == 'E')
            ended = true;
        cursor = end + 1;
    }
    return ended;
}
} // namespace

// Starts program as the reader, sends it the request over a socket pair and parses its reply into
// static storage. The one deadline covers sending and receiving together. Any failure answers
// false with the results zeroed.
bool SystemReadSourceLines(const char* program, const std::uint64_t* addresses, const bool* isReturnAddress,
                           int count, const SystemCrashContext* unwindFrom, int timeoutMilliseconds,
                           SystemSourceLineAnswers*& answers)
{
    // Set before the first early return, so the caller gets a valid pointer even on failure. The
    // storage is static and not the caller's to free.
    answers = &g_Answers;
    std::memset(&g_Answers, 0, sizeof(g_Answers));
    if (program == nullptr || program[0] == '\0')
        return false;
    if (count > SystemSourceLineAnswers::kMaxFrames)
        count = SystemSourceLineAnswers::kMaxFrames;
    const std::int64_t deadline = NowMilliseconds() + timeoutMilliseconds;
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;
    // _Fork runs no fork handlers, which keeps it usable inside a signal handler.
    const pid_t child = ::_Fork();
    if (child == 0)
    {
        ::dup2(sockets[1], STDIN_FILENO);
        ::dup2(sockets[1], STDOUT_FILENO);
        // Keeps the reader's own messages out of the crashing program's error output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            ::dup2(quiet, STDERR_FILENO);
        // execve returns only on failure. The child then exits with 127, and the parent sees a
        // send error or an answer without "E".
        char* const arguments[] = {const_cast<char*>(program), const_cast<char*>(kSourceLineReaderSwitch), nullptr};
        ::execve(program, arguments, environ);
        ::_exit(127);
    }
    ::close(sockets[1]);
    // The parent has closed its copy of the reader's end, so the reader's exit is seen as end of
    // file, which ReceiveAnswer needs to finish.
    bool answered = false;
    if (child > 0)
    {
        std::size_t length = 0;
        // The order matters: the reader's ReadAll ends only at end of file, so the sending side
        // has to be shut down before waiting for the answer.
        answered = SendRequest(sockets[0], addresses, isReturnAddress, count, unwindFrom, deadline) &&
                   ::shutdown(sockets[0], SHUT_WR) == 0 && ReceiveAnswer(sockets[0], deadline, length) &&
                   ParseAnswer(length, count);
        // Done with it either way; a reader that overran the time is not waited for.
        ::kill(child, SIGKILL);
        // Collecting the killed child keeps it from staying behind as a zombie.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    ::close(sockets[0]);
    // Parsing may have filled some entries before the failure showed, so they are wiped.
    if (!answered)
        std::memset(&g_Answers, 0, sizeof(g_Answers));
    return answered;
}
