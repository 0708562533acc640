/*
 * Turns a fatal crash into a folder with report.ini, error.log and, when it can be written, a
 * dump, then starts a reporter program or a message box. Crashes arrive by two routes,
 * CrashHandlerFilter and InternalCrashProcessor, which both look up the one installed CrashHandler
 * and end in WriteReport. The constructor prepares the paths, texts and time offset, so that the
 * crash path can work from finished strings. WriteReport fills the folder and passes it to
 * FinishReport, and process-wide flags hold the process to one report.
 */
#include "Platform/Windows/CrashHandler.h"

#include "Platform/Linux/SystemCoreDump.h"
#include "Platform/Linux/SystemCrashServices.h"
#include "Platform/Linux/SystemDisplay.h"
#include "Platform/Linux/SystemInformation.h"
#include "Platform/Windows/CrashReport.h"
#include "Platform/Windows/CrashText.h"
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/InternalCrash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

// Marks a run of the program as the message box child: FinishReport passes it as the first
// argument and RunCrashMessageBoxIfRequested looks for it there.
const char kCrashMessageBoxSwitch[] = "-morvo-crash-box";

namespace
{
const char kSection[] = "MorvoCrashHandler";

// At most one handler is installed at a time. Install claims this pointer, and both crash entry
// points decline the crash while it is null.
std::atomic<CrashHandler*> g_InstalledHandler{nullptr};
std::atomic<bool> g_CrashSeen{false};
std::atomic<bool> g_ReportInProgress{false};

struct ExceptionName
{
    std::uint32_t code;
    const char* name;
};
// Searched from the top by CrashExceptionName; a code without a row gets the generic text.
const ExceptionName kExceptionNames[] = {
    {0x40010005, "a Control-C"},
    {0x40010008, "a Control-Break"},
    {0x80000002, "a Datatype Misalignment"},
    {0x80000003, "a Breakpoint"},
    {0xC0000005, "an Access Violation"},
    {0xC0000006, "an In Page Error"},
    {0xC0000017, "a No Memory"},
    {0xC000001D, "an Illegal Instruction"},
    {0xC0000025, "a Noncontinuable Exception"},
    {0xC0000026, "an Invalid Disposition"},
    {0xC000008C, "a Array Bounds Exceeded"},
    {0xC000008D, "a Float Denormal Operand"},
    {0xC000008E, "a Float Divide by Zero"},
    {0xC000008F, "a Float Inexact Result"},
    {0xC0000090, "a Float Invalid Operation"},
    {0xC0000091, "a Float Overflow"},
    {0xC0000092, "a Float Stack Check"},
    {0xC0000093, "a Float Underflow"},
    {0xC0000094, "an Integer Divide by Zero"},
    {0xC0000095, "an Integer Overflow"},
    {0xC0000096, "a Privileged Instruction"},
    {0xC00000FD, "a Stack Overflow"},
    {0xC0000142, "a DLL Initialization Failed"},
    {0xE06D7363, "a Microsoft C++ Exception"},
};

// A crash whose instruction pointer lies in one of these modules gets no report. Whole file names
// are compared, without regard to ASCII case, so "NTDLL.DLL" matches and "ntdll" does not.
const char* const kIgnoredModules[] = {
    "iexplore.exe", "firefox.exe", "Flash9.ocx", "ntdll.dll", "Explorer.EXE", "QuickTimeH264.qtx",
    "wmnetmgr.dll", "RPCRT4.dll", "mshtml.dll", "ieframe.dll", "dirapi.dll", "mswsock.dll",
    "ole32.dll", "Download.dll", "WebHelper.dll", "AcroIEHelper.dll", "Shockwave 3d Asset.x32", "Flash9b.ocx",
    "Flash9c.ocx", "Flash9d.ocx", "Flash9e.ocx", "Flash9f.ocx", "Flash9g.ocx",
};

// An abort ends the process the way a fatal application exit does.
constexpr std::uint32_t kFatalApplicationExit = 0x40000015;

// Seconds to add to UTC for local time, measured when a CrashHandler is constructed so that the
// crash path needs no time zone lookup. All handlers share it, and the latest one constructed sets
// it.
std::int64_t g_LocalTimeOffset = 0;

// Folds only A to Z and uses no locale, which keeps it usable while a crash is being handled.
// Neither string may be null.
bool EqualIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        char x = *a;
        char y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

// The processor Install registers with SetCrashHandlerProcessor. The untyped pointer is cast
// without a check, so it must point to a SystemCrashContext; a null one is turned down in
// ProcessException.
int InternalCrashProcessor(void* crashContext)
{
    CrashHandler* handler = g_InstalledHandler.load();
    if (handler == nullptr || !handler->IsInstalled())
        return kSystemCrashContinueSearch;
    return handler->ProcessException(static_cast<const SystemCrashContext*>(crashContext)) ? kSystemCrashExecuteHandler
                                                                                          : kSystemCrashContinueSearch;
}

EngineString CurrentUserName()
{
    // Looks up the effective user. An ID without an account entry gives a null result, which ends
    // in "Unknown".
    const passwd* user = ::getpwuid(::geteuid());
    if (user != nullptr && user->pw_name != nullptr && user->pw_name[0] != '\0')
        return EngineString(user->pw_name);
    return EngineString("Unknown");
}

EngineString RandomFolderTag()
{
    unsigned char bytes[16] = {};
    SystemRandomBytes(bytes, sizeof(bytes));
    // Two digits for each of the 16 bytes make 32 characters, which fit the buffer of 40.
    CrashTextBuffer<40> tag;
    for (unsigned char byte : bytes)
        tag.Hex(byte, 2);
    return EngineString(tag.CStr());
}

// What WriteCrashTime needs, passed through the untyped user pointer of WriteErrorLog. It borrows
// both pointers and lives on WriteReport's stack, so the callback may not use it after WriteReport
// returns.
struct CrashTimeEntry
{
    UnicodeIniFile* writer;
    const char* stamp;
};

void WriteCrashTime(void* user)
{
    const CrashTimeEntry& entry = *static_cast<const CrashTimeEntry*>(user);
    entry.writer->Write(kSection, "Time", entry.stamp);
}

void WriteFileEntry(UnicodeIniFile& writer, int& number, const char* value)
{
    CrashTextBuffer<16> key;
    // The number is raised through the reference, so successive calls give File01, File02 and so
    // on without gaps.
    key.Text("File").ZeroPadded(static_cast<std::uint64_t>(number++), 2);
    writer.Write(kSection, key.CStr(), value);
}
} // namespace

// Translates a POSIX signal and its code into the Windows status value that the report uses. The
// signal code refines SIGBUS, SIGILL and SIGFPE; for instance, SIGFPE with FPE_INTDIV gives
// 0xC0000094, an integer division by zero. A signal not handled here gives 0.
std::uint32_t CrashExceptionCode(int signalNumber, int signalCode)
{
    switch (signalNumber)
    {
        case SIGSEGV: return 0xC0000005;
        case SIGBUS: return signalCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;
        case SIGILL: return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
        case SIGTRAP: return 0x80000003;
        case SIGABRT: return kFatalApplicationExit;
        case SIGFPE:
            switch (signalCode)
            {
                case FPE_INTDIV: return 0xC0000094;
                case FPE_INTOVF: return 0xC0000095;
                case FPE_FLTDIV: return 0xC000008E;
                case FPE_FLTOVF: return 0xC0000091;
                case FPE_FLTUND: return 0xC0000093;
                case FPE_FLTRES: return 0xC000008F;
                case FPE_FLTSUB: return 0xC000008C;
                // Covers FPE_FLTINV and any code not listed above.
                default: return 0xC0000090;
            }
        default: return 0;
    }
}

// Adds the one case the signal alone cannot show, a stack overflow, and leaves the rest to the
// overload above.
std::uint32_t CrashExceptionCode(const SystemCrashContext& context)
{
    constexpr std::uint64_t kNearStack = 64 * 1024;
    const std::uint64_t fault = context.faultAddress;
    const std::uint64_t stack = context.registers.rsp;
    // A fault within 64 KiB of the stack pointer, on either side, counts as an overflow. With rsp
    // 0x20000 and a fault at 0x1FFF8, 0x2FFF8 is at least 0x20000 and 0x1FFF8 at most 0x30000, so
    // both tests pass. Adding on each side avoids a subtraction that would wrap for small unsigned
    // addresses. Address zero stays an access violation.
    if (context.signalNumber == SIGSEGV && fault != 0 && fault + kNearStack >= stack && fault <= stack + kNearStack)
        return 0xC00000FD;
    return CrashExceptionCode(context.signalNumber, context.signalCode);
}

const char* CrashExceptionName(std::uint32_t code)
{
    for (const ExceptionName& entry : kExceptionNames)
    {
        if (entry.code == code)
            return entry.name;
    }
    return "an Unknown exception type";
}

bool IsIgnoredCrashModule(const char* moduleName)
{
    for (const char* ignored : kIgnoredModules)
    {
        if (EqualIgnoringCase(ignored, moduleName))
            return true;
    }
    return false;
}

// Expects seconds already shifted to local time; callers add g_LocalTimeOffset to the UTC time
// first.
void FormatCrashTimeStamp(char* out, std::size_t capacity, std::int64_t localSeconds)
{
    CrashText text(out, capacity);
    // Rounds down for times before 1970 too, where plain division would round toward zero: -1
    // gives day -1 and second 86399 of that day.
    const std::int64_t days = localSeconds >= 0 ? localSeconds / 86400 : (localSeconds - 86399) / 86400;
    const std::int64_t secondsOfDay = localSeconds - days * 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const std::int64_t shifted = days + 719468;
    // An era is 400 years, or 146097 days, after which the calendar repeats. Years are counted
    // from March here, so a leap day falls at the end of its year and does not shift the other
    // months.
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t dayOfEra = shifted - era * 146097;
    // Worked through for day 3652: shifted is 723120, the era 4 and the day of the era 138732,
    // which gives year 379, day of the year 306 and month index 10. The result is day 1 of month 1
    // in 1980.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Index 0 is March, so 10 and 11 are January and February. Those two belong to the next civil
    // year, hence the 1 added to the year below.
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // The stamp keeps the two-second resolution of the packed date-time format it mirrors, which
    // cannot hold years before 1980 or after 2107.
    if (year < 1980 || year > 2107)
        return;
    text.Signed(year).Char('-').ZeroPadded(static_cast<std::uint64_t>(month), 2).Char('-');
    text.ZeroPadded(static_cast<std::uint64_t>(day), 2).Char('_');
    text.ZeroPadded(static_cast<std::uint64_t>(secondsOfDay / 3600), 2);
    text.ZeroPadded(static_cast<std::uint64_t>(secondsOfDay / 60 % 60), 2);
    // Integer division drops the odd second: 57 becomes 56.
    text.ZeroPadded(static_cast<std::uint64_t>(secondsOfDay % 60 / 2 * 2), 2);
}

std::int64_t CrashLocalTimeOffset()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return 0;
    // Seconds east of UTC, for example 3600 for UTC+1. The 0 returned on failure makes the stamps
    // plain UTC.
    return local.tm_gmtoff;
}

namespace
{
// Without its folder the crash would leave no trace (a game folder on read-only media, or one the
// user may not write to): the standard error says where the report could not go, and where it
// went instead.
void TellReportFolderUnwritable(const char* folder, int error, const char* instead)
{
    const char* reason = ::strerrordesc_np(error); // no locale and no allocation, unlike strerror
    // Room for two paths of 4096 bytes with 512 left for the words around them, all on the stack.
    CrashTextBuffer<8704> text;
    text.Text("The crash report could not be written into '").Text(folder).Text("' (");
    text.Text(reason != nullptr ? reason : "unknown error").Text(")");
    if (instead != nullptr)
        text.Text("; it is written into '").Text(instead).Text("' instead");
    text.Text("\n");
    // Goes straight to the descriptor and past the stdio buffers, whose state is unknown during a
    // crash.
    SystemSafeWriteAll(STDERR_FILENO, text.CStr(), text.Length());
}
} // namespace

int CrashHandlerFilter(const SystemCrashContext& context)
{
    // Breakpoint traps and processes under a debugger are passed on, so the debugger or the
    // previous handling sees them instead of a report being made.
    CrashHandler* handler = g_InstalledHandler.load();
    if (context.signalNumber == SIGTRAP || handler == nullptr || SystemIsDebuggerAttached())
        return kSystemCrashContinueSearch;
    return handler->WriteReport(context) ? kSystemCrashExecuteHandler : kSystemCrashContinueSearch;
}

// Chooses between two layouts. With a reporter command the report goes to a randomly named folder
// under the temporary folder; without one it goes to a named folder under baseFolder, with the
// temporary folder as a second choice. Null strings are taken as empty. Nothing is created for the
// report itself yet, only its paths are built.
CrashHandler::CrashHandler(const char* reporterCommand, const char* applicationName, const char* information,
                           const char* baseFolder)
    : m_ReporterCommand(reporterCommand != nullptr ? reporterCommand : ""),
      m_ApplicationName(applicationName != nullptr ? applicationName : ""),
      m_Information(information != nullptr ? information : "")
{
    g_LocalTimeOffset = CrashLocalTimeOffset();
    if (!m_ReporterCommand.empty())
    {
        const EngineString temp = SystemTempFolder();
        SystemSafeCreateFolder(temp.c_str());
        EngineString folder = temp;
        folder += "/crash_";
        folder += RandomFolderTag();
        folder += "/";
        m_Paths.Build(folder);
    }
    else
    {
        char stamp[32];
        FormatCrashTimeStamp(stamp, sizeof(stamp), static_cast<std::int64_t>(std::time(nullptr)) + g_LocalTimeOffset);
        // The stamp has a resolution of one second: the process ID and the handler's number in the
        // process keep two crashes in the same second from sharing one folder and one report.
        static std::atomic<int> handlersMade{0};
        // The first handler has number 1 and gets no suffix. In process 4242 its folder name ends
        // in "_4242", and the second handler's in "_4242_2".
        const int sequence = handlersMade.fetch_add(1) + 1;
        m_FolderName = "Crash_";
        m_FolderName += stamp;
        m_FolderName += "_";
        m_FolderName += std::to_string(static_cast<long>(::getpid())).c_str();
        if (sequence > 1)
        {
            m_FolderName += "_";
            m_FolderName += std::to_string(sequence).c_str();
        }
        EngineString folder = baseFolder != nullptr ? baseFolder : "";
        if (folder.empty() || folder[folder.size() - 1] != '/')
            folder += "/";
        folder += m_FolderName;
        folder += "/";
        m_Paths.Build(folder);
        // A game folder on read-only media or owned by another user takes no crash folder; the
        // report then goes to the temporary folder rather than nowhere.
        EngineString fallback = SystemTempFolder();
        fallback += "/";
        fallback += m_FolderName;
        fallback += "/";
        // When the base folder is the temporary folder itself there is no second place to try. The
        // fallback paths then stay empty, which WriteReport takes as having none.
        if (fallback != folder)
            m_FallbackPaths.Build(fallback);
    }

    m_ExecutablePath = GetExecutablePath();
    if (m_ExecutablePath.empty())
        m_ExecutablePath = "Unknown";
    m_UserName = CurrentUserName();
    // Without a display the program stays empty, and FinishReport then shows no box. Otherwise the
    // game's own executable is started again to show it.
    if (SystemHasDisplay())
        m_MessageBoxProgram = m_ExecutablePath;
    CrashTextBuffer<2048> text;
    text.Text("The game crashed.\nThe crash report folder named \"").Text(m_FolderName.c_str());
    text.Text("\" next to game executable.\nIt would be great if you'd send it to the developer of the game!");
    m_MessageBoxText = text.CStr();
    // The second text names the temporary folder, because the first would send the player to a
    // folder that could not be made.
    if (!m_FallbackPaths.folder.empty())
    {
        text.Clear();
        text.Text("The game crashed.\nThe crash report folder named \"").Text(m_FolderName.c_str());
        text.Text("\" could not be made next to game executable; it is in \"").Text(SystemTempFolder().c_str());
        text.Text("\".\nIt would be great if you'd send it to the developer of the game!");
        m_FallbackMessageBoxText = text.CStr();
    }
}

// The folder must end in a slash, since the file names are appended directly. The entry values
// join path and description with a bar: "/tmp/c/" gives "/tmp/c/error.log|Error log".
void CrashHandler::ReportPaths::Build(const EngineString& folderPath)
{
    folder = folderPath;
    reportIni = folder;
    reportIni += "report.ini";
    errorLog = folder;
    errorLog += "error.log";
    errorLogEntryValue = errorLog;
    errorLogEntryValue += "|Error log";
    dump = folder;
    dump += "crash.dmp";
    dumpEntryValue = dump;
    dumpEntryValue += "|Error dump";
}

CrashHandler::~CrashHandler()
{
    Uninstall();
}

// One callback is kept, and a new one replaces it. The silent flag only holds back the message
// box; the report is still written.
void CrashHandler::SetCrashCallback(CrashCallback callback, bool silent)
{
    m_Callback = callback;
    m_Silent = silent;
}

void CrashHandler::SetMessageBoxProgram(const char* program)
{
    m_MessageBoxProgram = program != nullptr ? program : "";
}

bool CrashHandler::Install()
{
    // A failed exchange stores the present holder in expected. Installing the same handler again
    // therefore returns true without touching the saved filter, which would otherwise become
    // CrashHandlerFilter itself. A different handler gets false.
    CrashHandler* expected = nullptr;
    if (!g_InstalledHandler.compare_exchange_strong(expected, this))
        return expected == this;
    m_PreviousFilter = SystemSetCrashFilter(&CrashHandlerFilter);
    SetCrashHandlerProcessor(&InternalCrashProcessor);
    return true;
}

void CrashHandler::Uninstall()
{
    // Keeps a handler that was never installed, or has been uninstalled already, from removing the
    // active one when its destructor runs.
    if (g_InstalledHandler.load() != this)
        return;
    SystemSetCrashFilter(m_PreviousFilter);
    m_PreviousFilter = nullptr;
    SetCrashHandlerProcessor(nullptr);
    // Cleared last, after the hooks are withdrawn, so a crash arriving through them until then
    // still finds its handler.
    g_InstalledHandler.store(nullptr);
}

bool CrashHandler::IsInstalled() const
{
    return g_InstalledHandler.load() == this;
}

// Only records where the file is; WriteReport lists the path and does not copy the content. The
// entry text is joined here, so nothing has to be allocated for it during a crash.
void CrashHandler::AttachFile(const char* path, const char* description)
{
    AttachedFile file;
    file.path = path != nullptr ? path : "";
    // The report is read from elsewhere and the working folder may change before a crash: the
    // path is stored absolute.
    if (!file.path.empty() && file.path[0] != '/')
    {
        char folder[4096];
        // If the working folder cannot be read, the path stays relative as given.
        if (::getcwd(folder, sizeof(folder)) != nullptr)
        {
            EngineString absolute = folder;
            absolute += "/";
            absolute += file.path;
            file.path = absolute;
        }
    }
    file.description = description != nullptr ? description : "";
    file.entryValue = file.path;
    file.entryValue += "|";
    file.entryValue += file.description;
    m_AttachedFiles.push_back(file);
}

bool CrashHandler::ProcessException(const SystemCrashContext* context)
{
    if (context == nullptr || SystemIsDebuggerAttached())
        return false;
    return WriteReport(*context);
}

bool CrashHandler::WriteReport(const SystemCrashContext& context)
{
    // A process reports one crash at most; crash-seen is never cleared.
    if (g_CrashSeen.exchange(true) || g_ReportInProgress.exchange(true))
        return false;
    char module[256];
    // Finds the module that contains the instruction pointer at the time of the crash.
    FindCrashModuleName(context.registers.rip, module, sizeof(module));
    if (IsIgnoredCrashModule(module))
        return false;

    const ReportPaths* paths = &m_Paths;
    const EngineString* messageBoxText = &m_MessageBoxText;
    // The error number is kept because later calls may change errno, and it tells more about the
    // cause than the failed open that would follow.
    int folderError = SystemSafeCreateFolder(paths->folder.c_str()) ? 0 : errno;
    if (folderError != 0 && !m_FallbackPaths.folder.empty())
    {
        TellReportFolderUnwritable(paths->folder.c_str(), folderError, m_FallbackPaths.folder.c_str());
        paths = &m_FallbackPaths;
        messageBoxText = &m_FallbackMessageBoxText;
        folderError = SystemSafeCreateFolder(paths->folder.c_str()) ? 0 : errno;
    }
    // Runs before any report file is opened, and gets the folder actually chosen, which may be the
    // fallback.
    if (m_Callback != nullptr)
        m_Callback(paths->folder.c_str());
    m_ReportWriter.Open(paths->reportIni.c_str(), true);
    m_ReportWriter.Write(kSection, "AppName", m_ApplicationName.c_str());
    m_ReportWriter.Write(kSection, "Info", m_Information.c_str());
    m_ReportWriter.Write(kSection, "FilesPath", paths->folder.c_str());
    // The heading entries are flushed before the larger work starts, so they do not wait in the
    // writer if a later step fails.
    m_ReportWriter.Flush();

    // This open decides whether a report is possible at all; a failed folder creation alone does
    // not stop it. O_DSYNC makes each write reach the storage before it returns.
    const int errorLog = ::open(paths->errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC | O_CLOEXEC, 0644);
    if (errorLog < 0)
    {
        TellReportFolderUnwritable(paths->folder.c_str(), folderError != 0 ? folderError : errno, nullptr);
        // Without an error log the report is given up: the ini file is closed and removed first,
        // since the folder can only be removed when empty.
        m_ReportWriter.Close();
        SystemSafeRemoveFile(paths->reportIni.c_str());
        SystemSafeRemoveFolder(paths->folder.c_str());
        g_ReportInProgress.store(false);
        return false;
    }
    // The error log is File01 and a finished dump File02, followed by the attached files. Without
    // a dump the attached files start at File02.
    int fileNumber = 1;
    WriteFileEntry(m_ReportWriter, fileNumber, paths->errorLogEntryValue.c_str());
    char stamp[32];
    FormatCrashTimeStamp(stamp, sizeof(stamp), SystemSecondsSinceEpoch() + g_LocalTimeOffset);
    const ErrorLogFacts facts{m_ApplicationName.c_str(), m_Information.c_str(), m_ExecutablePath.c_str(),
                              m_UserName.c_str(), stamp, g_LocalTimeOffset};
    CrashTimeEntry timeEntry{&m_ReportWriter, stamp};
    WriteErrorLog(errorLog, facts, context, &WriteCrashTime, &timeEntry);
    ::close(errorLog);
    // The dump is large, so it is flushed once at the end rather than written through.
    const int dump = ::open(paths->dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (dump >= 0)
    {
        const bool written = SystemWriteCoreDump(dump, context);
        ::fdatasync(dump);
        ::close(dump);
        // The dump is listed only when complete; a partial one is deleted and the report goes on
        // without it.
        if (written)
            WriteFileEntry(m_ReportWriter, fileNumber, paths->dumpEntryValue.c_str());
        else
            SystemSafeRemoveFile(paths->dump.c_str());
    }
    for (const AttachedFile& file : m_AttachedFiles)
        WriteFileEntry(m_ReportWriter, fileNumber, file.entryValue.c_str());
    m_ReportWriter.Close();
    return FinishReport(*paths, *messageBoxText);
}

// Hands the finished folder over and clears the in-progress flag on both ways out. The result
// tells the crash entry points whether the crash counts as handled.
bool CrashHandler::FinishReport(const ReportPaths& paths, const EngineString& messageBoxText)
{
    if (m_ReporterCommand.empty())
    {
        if (!m_Silent && !m_MessageBoxProgram.empty())
        {
            char* const arguments[] = {const_cast<char*>(m_MessageBoxProgram.c_str()),
                                       const_cast<char*>(kCrashMessageBoxSwitch),
                                       const_cast<char*>(messageBoxText.c_str()), nullptr};
            const pid_t box = SystemSafeSpawn(arguments[0], arguments);
            // Waits until the box is closed. Failing to start it does not matter to the result, as
            // the report is already on disk.
            if (box > 0)
                SystemSafeWaitChild(box);
        }
        g_ReportInProgress.store(false);
        return true;
    }
    char* const arguments[] = {const_cast<char*>(m_ReporterCommand.c_str()), const_cast<char*>(paths.reportIni.c_str()),
                               nullptr};
    // The reporter gets the path of report.ini as its only argument and is not waited for. If it
    // cannot be started, the temporary folder is removed with its files and the crash counts as
    // not handled.
    const bool started = SystemSafeSpawn(arguments[0], arguments) > 0;
    if (!started)
        SystemSafeRemoveFolderAndFiles(paths.folder.c_str());
    g_ReportInProgress.store(false);
    return started;
}

// The child side of the message box: it must run before the normal start of the program, or the
// child would start up as a second game. The count is tested first because arguments 1 and 2 are
// read. Other runs return without effect.
void RunCrashMessageBoxIfRequested(int argumentCount, char** arguments)
{
    if (argumentCount < 3 || std::strcmp(arguments[1], kCrashMessageBoxSwitch) != 0)
        return;
    // Argument 2 is the text FinishReport passed. The _exit that follows ends the child without
    // running exit handlers or static destructors.
    SystemShowErrorBox("Oops!", arguments[2]);
    ::_exit(0);
}
