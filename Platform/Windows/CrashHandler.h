#pragma once

#include "Platform/Linux/SystemCrashSignals.h"
#include "Platform/Windows/UnicodeIniFile.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>

// The crash handler: when the player dies of a crash signal it writes a folder "Crash_<start-up
// time>" beside the executable with error.log (the fault, registers, code bytes, stack memory and
// every loaded image), crash.dmp (an ELF core file of the crashing thread and the process's
// writable memory, which a debugger opens beside the executable), report.ini (UTF-16, naming the
// report's files) and whatever the crash callback adds, then tells the user. Every path and text
// the report needs is prepared when the handler is made or configured: the report itself runs
// inside the signal and only makes async-signal-safe calls.

// Called with the report folder's path (ending in '/'); it runs inside the crash signal.
typedef void (*CrashCallback)(const char* reportFolder);

class CrashHandler
{
public:
    // reporterCommand: a program started with the report.ini path instead of the message box (null
    // or empty: none; the player passes none). baseFolder: where the crash folder goes.
    CrashHandler(const char* reporterCommand, const char* applicationName, const char* information,
                 const char* baseFolder);
    ~CrashHandler();
    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

    void SetCrashCallback(CrashCallback callback, bool silent);
    // Makes this handler the crash-signal filter when none is installed; answers whether this one is.
    bool Install();
    // Restores the filter that Install replaced, when this handler is the installed one.
    void Uninstall();
    bool IsInstalled() const;
    void AttachFile(const char* path, const char* description);
    // Writes the report for a crash context unless a debugger is attached; true when the user was
    // told (or the reporter started).
    bool ProcessException(const SystemCrashContext* context);

    const EngineString& GetFolderName() const { return m_FolderName; }
    const EngineString& GetFolderPath() const { return m_Paths.folder; }
    const EngineString& GetErrorLogPath() const { return m_Paths.errorLog; }
    const EngineString& GetReportIniPath() const { return m_Paths.reportIni; }
    const EngineString& GetDumpPath() const { return m_Paths.dump; }
    // Where the crash folder goes when it cannot be made beside the executable (the temporary
    // folder); empty with a reporter, whose folder is there already.
    const EngineString& GetFallbackFolderPath() const { return m_FallbackPaths.folder; }

    // The program that shows the "Oops!" box: started as <program> -morvo-crash-box <text>. By
    // default the executable itself when a display is reachable, else none (nothing is shown).
    void SetMessageBoxProgram(const char* program);

private:
    // A report folder and the paths of its files.
    struct ReportPaths
    {
        EngineString folder; // ends with '/'
        EngineString reportIni;
        EngineString errorLog;
        EngineString dump;
        EngineString errorLogEntryValue;
        EngineString dumpEntryValue;

        void Build(const EngineString& folderPath);
    };

    struct AttachedFile
    {
        EngineString path;
        EngineString description;
        EngineString entryValue;
    };

    friend int CrashHandlerFilter(const SystemCrashContext& context);
    bool WriteReport(const SystemCrashContext& context);
    bool FinishReport(const ReportPaths& paths, const EngineString& messageBoxText);

    EngineString m_ReporterCommand;
    EngineString m_ApplicationName;
    EngineString m_Information;
    bool m_Silent = false;
    CrashCallback m_Callback = nullptr;
    dynamic_array<AttachedFile> m_AttachedFiles;
    SystemCrashFilter m_PreviousFilter = nullptr;
    EngineString m_FolderName;
    ReportPaths m_Paths;
    ReportPaths m_FallbackPaths;
    EngineString m_ExecutablePath;
    EngineString m_UserName;
    EngineString m_MessageBoxProgram;
    EngineString m_MessageBoxText;
    EngineString m_FallbackMessageBoxText;
    UnicodeIniFile m_ReportWriter;
};

// The command-line switch of the message-box run; the player's main calls
// RunCrashMessageBoxIfRequested first thing, which shows the box and ends the process when the
// switch is given.
extern const char kCrashMessageBoxSwitch[];
void RunCrashMessageBoxIfRequested(int argumentCount, char** arguments);

// The crash's Windows-style exception code for a signal and its code (for the report's names).
std::uint32_t CrashExceptionCode(int signalNumber, int signalCode);
// The same for a crash context: a fault within 64 KiB of the stack pointer is a stack overflow.
std::uint32_t CrashExceptionCode(const SystemCrashContext& context);
// The report's name of an exception code ("an Access Violation"; "an Unknown exception type").
const char* CrashExceptionName(std::uint32_t code);
// Whether the module name is one whose crashes are not reported (compared without regard to case).
bool IsIgnoredCrashModule(const char* moduleName);
// The time stamp text "%d-%02d-%02d_%02d%02d%02d" of a local time given as seconds since the
// epoch, with the seconds rounded down to even; "" before 1980.
void FormatCrashTimeStamp(char* out, std::size_t capacity, std::int64_t localSeconds);
// The local time's offset from UTC in seconds, taken when the handler is made.
std::int64_t CrashLocalTimeOffset();
