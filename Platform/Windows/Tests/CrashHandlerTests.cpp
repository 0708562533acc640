/*
 * Crashes a helper program on purpose and checks the report it leaves behind. RunCrashChild copies
 * the helper into a fresh folder, runs it to its end and notes its exit result and the name of its
 * crash folder; the tests then read the error log, output log, report.ini and core dump from
 * there. Environment variables steer the message box, the reporter and the source-line reader, so
 * they are set before the child starts and removed afterwards. The naming, time stamp and
 * installation rules are checked inside the test process, without a crash.
 */
#include "Platform/Linux/SystemCoreDump.h"
#include "Platform/Linux/SystemProcess.h"
#include "Platform/Windows/CrashHandler.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <elf.h>
#include <grp.h>
#include <unistd.h>
#include <sys/procfs.h>
#include <sys/user.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Copies the crash child into a fresh folder (the crash folder goes beside the executable), gives
// it a data folder and runs it; answers its exit result.
struct CrashRun
{
    // Fresh for each run, so a Crash_ folder found in it can only come from this run's child.
    PlatformTestFolder folder;
    // A start value that matches none of the expected results, which are 128 plus a signal number.
    int result = -2;
    std::string crashFolder; // name of the Crash_* folder, "" when none

    std::string Read(const std::string& relative) const { return folder.ReadFile(relative); }
};

// The child inherits the environment as it is at this call, so callers set their variables before
// it and can unset them once it returns.
void RunCrashChild(CrashRun& run, const std::vector<std::string>& switches)
{
    const std::string child = run.folder / "PlatformCrashChild";
    std::filesystem::copy_file(MORVO_CRASH_CHILD, child);
    // The tests find the child's live log here, as Game_Data/output_log.txt.
    std::filesystem::create_directory(run.folder / "Game_Data");
    // Holds borrowed pointers into child and switches, both of which outlive the spawn. The list
    // has to end with a null pointer, which is added last.
    std::vector<const char*> arguments{child.c_str()};
    for (const std::string& argument : switches)
        arguments.push_back(argument.c_str());
    arguments.push_back(nullptr);
    const pid_t process = SystemSpawnProcess(arguments[0], arguments.data());
    // The folder is searched only after this wait, since a child still running could be in the
    // middle of writing its report.
    run.result = SystemWaitProcess(process, 60.0);
    for (const auto& entry : std::filesystem::directory_iterator(run.folder.Path()))
    {
        const std::string name = entry.path().filename().string();
        // A match at position 0 means the name starts with "Crash_". The name stays empty when
        // there is no such folder, which some tests expect.
        if (name.rfind("Crash_", 0) == 0)
            run.crashFolder = name;
    }
}

// report.ini's UTF-16 text, narrowed (the test values are ASCII).
std::string ReadUtf16Narrow(const std::string& bytes)
{
    // Skips the two-byte mark at the start and keeps the low byte of each little-endian pair, so
    // FF FE 41 00 gives "A". A character outside one byte would lose its high half. Input of fewer
    // than four bytes gives an empty text.
    std::string text;
    for (std::size_t index = 2; index + 1 < bytes.size(); index += 2)
        text += static_cast<char>(bytes[index]);
    return text;
}

// crash.dmp is a small ELF core file (a few MB at most, not the heap) whose thread status holds the
// signal and the instruction pointer that error.log shows, and whose memory holds the crashing
// thread's stack at its stack pointer (unless the stack pointer left the stack: an overflow).
void ExpectCoreOfTheCrash(const std::string& core, const std::string& errorLog, int signal, const char* name,
                          bool stackPointerOnTheStack)
{
    // Each size is asserted before the bytes behind it are copied, so a truncated dump fails the
    // test instead of reading past the string. A failed assertion leaves only this function; the
    // calling test goes on.
    ASSERT_GE(core.size(), sizeof(Elf64_Ehdr)) << name;
    EXPECT_LE(core.size(), 8u << 20) << name;
    // Structures are copied out of the string, not read through a cast pointer, because nothing
    // guarantees that their offsets in the buffer are suitably aligned.
    Elf64_Ehdr header;
    std::memcpy(&header, core.data(), sizeof(header));
    EXPECT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0) << name;
    EXPECT_EQ(header.e_type, ET_CORE) << name;
    EXPECT_EQ(header.e_machine, EM_X86_64) << name;
    // At least two program headers: the notes, and one piece of memory.
    ASSERT_GE(header.e_phnum, 2) << name;
    ASSERT_LE(header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr), core.size()) << name;
    Elf64_Phdr notes;
    std::memcpy(&notes, core.data() + header.e_phoff, sizeof(notes));
    // The notes have to be the first segment; the loop further down relies on this and treats all
    // entries from index 1 on as memory.
    ASSERT_EQ(notes.p_type, PT_NOTE) << name;
    ASSERT_LE(notes.p_offset + notes.p_filesz, core.size()) << name;
    Elf64_Nhdr note;
    std::memcpy(&note, core.data() + notes.p_offset, sizeof(note));
    // The thread status must be the very first note, as only the start of the note segment is
    // read.
    ASSERT_EQ(note.n_type, NT_PRSTATUS) << name;
    elf_prstatus status;
    ASSERT_EQ(note.n_descsz, sizeof(status)) << name;
    // The status follows the 12-byte note header and the note's name. The name takes 8 bytes:
    // "CORE" and its closing zero make 5, padded to a multiple of 4.
    std::memcpy(&status, core.data() + notes.p_offset + sizeof(note) + 8, sizeof(status));
    EXPECT_EQ(status.pr_cursig, signal) << name;
    user_regs_struct registers;
    // The status keeps the registers as a plain array in the same order as user_regs_struct, so
    // copying the bytes gives them their names.
    std::memcpy(&registers, &status.pr_reg, sizeof(registers));
    char rip[40];
    // The text must match error.log character for character, including the four blanks and the 16
    // zero-padded lower-case digits. It needs 27 of the 40 bytes with its closing zero.
    std::snprintf(rip, sizeof(rip), "RIP:    0x%016llx", registers.rip);
    EXPECT_NE(errorLog.find(rip), std::string::npos) << name << ": " << rip;
    // End address of the previous segment. Requiring each start to be at or above it proves both
    // that the segments ascend and that they do not overlap.
    std::uint64_t lastEnd = 0;
    bool stackHeld = false;
    for (int index = 1; index < header.e_phnum; ++index)
    {
        Elf64_Phdr load;
        std::memcpy(&load, core.data() + header.e_phoff + index * sizeof(Elf64_Phdr), sizeof(load));
        EXPECT_EQ(load.p_type, PT_LOAD) << name;
        EXPECT_LE(load.p_offset + load.p_filesz, core.size()) << name;
        EXPECT_GE(load.p_vaddr, lastEnd) << name << ": segments in address order";
        lastEnd = load.p_vaddr + load.p_memsz;
        // Measures against the size held in the file, not the size in memory: a segment that
        // merely lists the stack's addresses without storing their bytes does not count.
        stackHeld = stackHeld || (registers.rsp >= load.p_vaddr && registers.rsp < load.p_vaddr + load.p_filesz);
    }
    if (stackPointerOnTheStack)
        EXPECT_TRUE(stackHeld) << name;
}

// Searches on from one character after each match, so overlapping matches count separately: "aa"
// occurs twice in "aaa".
std::size_t CountOccurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
} // namespace

TEST(CrashHandler, FaultingChildrenWriteTheCrashFolderBesideTheExecutable)
{
    struct Case
    {
        const char* name;
        const char* mode;
        int signal;
        const char* faultLine;
        const char* frameName; // a function the trace names
        const char* stackStart; // nullptr: a dump or the dump's exception line
    };
    // Each row ties a way of crashing to its signal, the line error.log shows for it and a
    // function the trace must name. The abort row leaves the module name out of its text because
    // abort raises its signal from C library code, not from the child's own.
    const Case cases[] = {
        {"write fault", "write", SIGSEGV, "PlatformCrashChild caused an Access Violation (0xc0000005)\r\n",
         "ChildFaultingFunction + 0x", "0x"},
        {"abort", "abort", SIGABRT, " caused an Unknown exception type (0x40000015)\r\n", "main + 0x", "0x"},
        {"integer divide", "divide", SIGFPE, "PlatformCrashChild caused an Integer Divide by Zero (0xc0000094)\r\n",
         "ChildDivide + 0x", "0x"},
        {"second thread", "thread", SIGSEGV, "PlatformCrashChild caused an Access Violation (0xc0000005)\r\n",
         "ChildFaultingFunction + 0x", "0x"},
        // The stack pointer usually lies in the guard gap, so the dump cannot start; with other
        // frame sizes (sanitizer builds) the fault can come a little before it.
        {"stack overflow", "overflow", SIGSEGV, "PlatformCrashChild caused a Stack Overflow (0xc00000fd)\r\n",
         "ChildRecurse + 0x", nullptr},
        {"stack overflow on an engine thread", "thread-overflow", SIGSEGV,
         "PlatformCrashChild caused a Stack Overflow (0xc00000fd)\r\n", "ChildRecurse + 0x", nullptr},
    };
    for (const Case& c : cases)
    {
        CrashRun run;
        RunCrashChild(run, {c.mode, "-silent-crashes"});
        // A child ended by a signal is reported as 128 plus the signal's number, so SIGSEGV (11)
        // gives 139. This also shows that the handler lets the signal end the process after
        // writing the report.
        EXPECT_EQ(run.result, 128 + c.signal) << c.name;
        ASSERT_FALSE(run.crashFolder.empty()) << c.name;
        const std::string folder = run.crashFolder + "/";
        const std::string errorLog = run.Read(folder + "error.log");
        // The header has to be the very start of the file, which the search limited to position 0
        // checks.
        EXPECT_EQ(errorLog.rfind("Morvo Player [version: Morvo 4.5.5f1_7684ad0c5a44]\r\n\r\n", 0), 0u) << c.name;
        EXPECT_NE(errorLog.find(c.faultLine), std::string::npos) << c.name << "\n" << errorLog.substr(0, 400);
        // Joined with "0x" it asks for dumped words directly below the heading, so an empty stack
        // section fails.
        const std::string stack = "\r\n\r\nStack:\r\n";
        if (c.stackStart != nullptr)
            EXPECT_NE(errorLog.find(stack + c.stackStart), std::string::npos) << c.name;
        else
            EXPECT_TRUE(errorLog.find(stack + "0x") != std::string::npos ||
                        errorLog.find(stack + "Exception encountered during stack dump.\r\n") != std::string::npos)
                << c.name;
        for (const char* section : {"\r\nContext:\r\nRDI:    0x", "\r\nBytes at CS:RIP:\r\n",
                                    "Module 1\r\n", "   FileVer:    0.0.0.0\r\n", "\r\n== [end of error.log] ==\r\n"})
            EXPECT_NE(errorLog.find(section), std::string::npos) << c.name << ": " << section;

        // This is the copy inside the crash folder; the live log stays in Game_Data.
        const std::string log = run.Read(folder + "output_log.txt");
        EXPECT_NE(log.find("Crash!!!\n\n========== OUTPUTING STACK TRACE ==================\n\n"), std::string::npos)
            << c.name;
        EXPECT_NE(log.find("\n========== END OF STACKTRACE ===========\n\n**** Crash! ****\n"), std::string::npos)
            << c.name;
        // Finding the function's name shows that the walk got past the signal handler's own frames
        // into the code that crashed.
        EXPECT_NE(log.find(c.frameName), std::string::npos) << c.name << "\n" << log;

        const std::string ini = run.Read(folder + "report.ini");
        ASSERT_GE(ini.size(), 2u);
        // FF FE marks the text as little-endian UTF-16, which is what ReadUtf16Narrow assumes when
        // it skips two bytes and takes the lower one of each pair.
        EXPECT_EQ(static_cast<unsigned char>(ini[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(ini[1]), 0xFE);
        const std::string base = run.folder.Path() + "/";
        const std::string time = run.crashFolder.substr(6);
        const std::string text = ReadUtf16Narrow(ini);
        // Stops at "Time=" because the value behind it changes from run to run. The paths are
        // absolute and start with the run's folder.
        const std::string expectedStart = "[MorvoCrashHandler]\r\nAppName=Morvo Player\r\nInfo=Morvo 4.5.5f1_7684ad0c5a44\r\n"
                                          "FilesPath=" + base + folder + "\r\nFile01=" + base + folder +
                                          "error.log|Error log\r\nTime=";
        EXPECT_EQ(text.rfind(expectedStart, 0), 0u) << c.name << "\n" << text;
        // The report lists the live log in the data folder, not the copy beside error.log.
        const std::string logEntry = "Game_Data/output_log.txt|Output log file\r\n";
        // Whether a dump can be written depends on the machine, and the numbering moves with it:
        // with a dump the log is File03, without one it takes File02, leaving no gap.
        if (SystemCoreDumpsAvailable())
        {
            EXPECT_NE(text.find("\r\nFile02=" + base + folder + "crash.dmp|Error dump\r\nFile03=" + base + logEntry),
                      std::string::npos)
                << c.name << "\n" << text;
            EXPECT_EQ(text.find("File04"), std::string::npos) << c.name;
            // The row's stackStart serves a second time here: it is null just for the overflow
            // rows, whose stack pointer may have left the stack, so the dump need not hold the
            // memory there.
            ExpectCoreOfTheCrash(run.Read(folder + "crash.dmp"), errorLog, c.signal, c.name, c.stackStart != nullptr);
        }
        else
        {
            // Without a dump the attached log follows error.log directly.
            EXPECT_NE(text.find("\r\nFile02=" + base + logEntry), std::string::npos) << c.name << "\n" << text;
            EXPECT_FALSE(std::filesystem::exists(run.folder / (folder + "crash.dmp"))) << c.name;
        }
    }
}

// Native frames name their source file and line, read by the child itself run as the source-line
// reader: the faulting write's line for the faulting function, and main's file below it. A reader
// that fails (or a build without debug information) leaves the frames without files, the trace
// otherwise whole.
TEST(CrashHandler, NativeFramesNameTheirSourceFileAndLine)
{
    // Runs the same crash twice. The failing pass shows that source lines are an extra: losing the
    // reader must cost neither the trace nor the report.
    for (const bool readerFails : {false, true})
    {
        const char* name = readerFails ? "reader fails" : "reader answers";
        // /bin/false ends at once with a failure and no output, which makes it a reader that never
        // answers.
        if (readerFails)
            ::setenv("MORVO_CRASH_LINE_READER", "/bin/false", 1);
        CrashRun run;
        RunCrashChild(run, {"write", "-silent-crashes"});
        ::unsetenv("MORVO_CRASH_LINE_READER");
        EXPECT_EQ(run.result, 128 + SIGSEGV) << name;
        ASSERT_FALSE(run.crashFolder.empty()) << name;
        const std::string log = run.Read(run.crashFolder + "/output_log.txt");
        // The child announces the line of its own faulting write, so the test need not repeat a
        // number that moves with each edit of the child's source.
        const std::string announced = "The faulting write is on line ";
        const std::size_t at = log.find(announced);
        ASSERT_NE(at, std::string::npos) << name;
        // atoi stops at the first character that is no digit and gives 0 when there is none, which
        // the assertion below rejects.
        const int line = std::atoi(log.c_str() + at + announced.size());
        ASSERT_GT(line, 0) << name;
        const std::string faultFrame = "/Platform/Windows/Tests/Helpers/PlatformCrashChild.cpp (" +
                                       std::to_string(line) + " + 0x";
        const std::string mainFrame = "/Platform/Windows/Tests/Helpers/PlatformCrashChild.cpp (";
        // A build without source lines must look just like a failed reader: the frames keep
        // module, function and offset, and only the file is reported as not available.
        if (readerFails || !MORVO_HAS_SOURCE_LINES)
        {
            EXPECT_NE(log.find("(PlatformCrashChild): (filename not available): ChildFaultingFunction + 0x"),
                      std::string::npos) << log;
            EXPECT_NE(log.find("(PlatformCrashChild): (filename not available): main + 0x"), std::string::npos) << log;
            EXPECT_EQ(log.find(mainFrame), std::string::npos) << log;
            continue;
        }
        const std::size_t fault = log.find(faultFrame);
        ASSERT_NE(fault, std::string::npos) << log;
        // Cuts the log at the end of the frame's line, so the function has to stand on the same
        // line as its file and not in a later frame.
        EXPECT_NE(log.substr(fault, log.find('\n', fault) - fault).find("): ChildFaultingFunction + 0x"), std::string::npos)
            << log;
        // The file is given whole (absolute), main's line lies below the fault's frame.
        EXPECT_EQ(log[log.rfind('\n', fault) + 22], '/') << log;
        // Starts one character further on because mainFrame is also the beginning of faultFrame;
        // searching from fault itself would find the same frame again.
        const std::size_t main = log.find(mainFrame, fault + 1);
        ASSERT_NE(main, std::string::npos) << log;
        EXPECT_NE(log.find("): main + 0x", main), std::string::npos) << log;
    }
}

// A log named relative to the working folder (a relative -logfile) is listed in report.ini by
// its absolute path, though the working folder changed before the crash: the report is read from
// elsewhere.
TEST(CrashHandler, ARelativeLogPathIsListedAbsoluteInTheReport)
{
    CrashRun run;
    RunCrashChild(run, {"write", "-silent-crashes", "-relative-log"});
    EXPECT_EQ(run.result, 128 + SIGSEGV);
    ASSERT_FALSE(run.crashFolder.empty());
    const std::string text = ReadUtf16Narrow(run.Read(run.crashFolder + "/report.ini"));
    // The leading "=" ties the path to the start of the entry's value, so nothing can stand before
    // the absolute path. The next check uses it the same way to rule out a relative one.
    const std::string entry = "=" + run.folder.Path() + "/Game_Data/output_log.txt|Output log file\r\n";
    EXPECT_NE(text.find(entry), std::string::npos) << text;
    EXPECT_EQ(text.find("=Game_Data/"), std::string::npos) << text;
    // The log itself was written where the entry points.
    EXPECT_NE(run.Read("Game_Data/output_log.txt").find("Crash!!!"), std::string::npos);
}

TEST(CrashHandler, AFaultInsideTheHandlerPrintsTheReentryLineOnce)
{
    CrashRun run;
    RunCrashChild(run, {"double", "-silent-crashes"});
    EXPECT_EQ(run.result, 128 + SIGSEGV);
    // Reads the live log, which receives the output of both the first fault and the one inside the
    // handler.
    const std::string log = run.Read("Game_Data/output_log.txt");
    // Counts instead of merely searching, since a handler that entered itself again and again
    // would print this line more than once.
    EXPECT_EQ(CountOccurrences(log, "Crash in winutils::ProcessInternalCrash(PEXCEPTION_POINTERS pExInfo)"), 1u) << log;
    EXPECT_EQ(CountOccurrences(log, "Crash!!!"), 1u);
    // The opening "Crash!!!" is not contained in this closing text, so the two counts are
    // independent. Together they say that the report was begun once and closed once.
    EXPECT_EQ(CountOccurrences(log, "**** Crash! ****"), 1u);
}

TEST(CrashHandler, BreakpointsAreReportedOnlyThroughTheInternalCrashFilter)
{
    // The same breakpoint with and without "-handler-only". The child dies of SIGTRAP both times;
    // only the run without the switch leaves a crash folder.
    for (const bool handlerOnly : {false, true})
    {
        CrashRun run;
        RunCrashChild(run, handlerOnly ? std::vector<std::string>{"trap", "-silent-crashes", "-handler-only"}
                                       : std::vector<std::string>{"trap", "-silent-crashes"});
        EXPECT_EQ(run.result, 128 + SIGTRAP) << handlerOnly;
        EXPECT_EQ(run.crashFolder.empty(), handlerOnly);
        if (!handlerOnly)
        {
            EXPECT_NE(run.Read(run.crashFolder + "/error.log").find(" caused a Breakpoint (0x80000003)"), std::string::npos);
        }
    }
}

TEST(CrashHandler, TheMessageBoxShowsUnlessCrashesAreSilent)
{
    for (const bool silent : {false, true})
    {
        // The record gets a folder of its own, created before the run because its path has to be
        // in the environment when the child starts.
        PlatformTestFolder records;
        const std::string record = records / "box.txt";
        ::setenv("MORVO_CRASH_BOX_PROGRAM", MORVO_RECORD_ARGUMENTS, 1);
        ::setenv("MORVO_RECORD_FILE", record.c_str(), 1);
        CrashRun run;
        RunCrashChild(run, silent ? std::vector<std::string>{"write", "-silent-crashes"} : std::vector<std::string>{"write"});
        ::unsetenv("MORVO_CRASH_BOX_PROGRAM");
        ::unsetenv("MORVO_RECORD_FILE");
        EXPECT_EQ(run.result, 128 + SIGSEGV);
        ASSERT_FALSE(run.crashFolder.empty());
        if (silent)
        {
            // With silent crashes the box program is not started at all, so not even an empty
            // record may exist.
            EXPECT_FALSE(std::filesystem::exists(record));
            continue;
        }
        // The record is read without any delay, which works only if the box program has finished
        // before the child ends. Its first line is the switch passed to the program; the message
        // follows and names the folder found on disk.
        EXPECT_EQ(records.ReadFile("box.txt"),
                  "-morvo-crash-box\nThe game crashed.\nThe crash report folder named \"" + run.crashFolder +
                      "\" next to game executable.\nIt would be great if you'd send it to the developer of the game!\n");
    }
}

TEST(CrashHandler, AReporterGetsTheReportFromTheTemporaryFolder)
{
    PlatformTestFolder temp;
    const std::string record = temp / "reporter.txt";
    ::setenv("MORVO_CRASH_REPORTER", MORVO_RECORD_ARGUMENTS, 1);
    ::setenv("MORVO_RECORD_FILE", record.c_str(), 1);
    // A null answer means the variable was not set, which differs from set but empty; the end of
    // the test restores whichever it was.
    const char* previousTemp = std::getenv("TMPDIR");
    // Copied at once, because the text getenv points to may be gone after setenv replaces the
    // variable. From then on previousTemp is only compared with null.
    const std::string savedTemp = previousTemp != nullptr ? previousTemp : "";
    ::setenv("TMPDIR", temp.Path().c_str(), 1);
    CrashRun run;
    RunCrashChild(run, {"write"});
    ::unsetenv("MORVO_CRASH_REPORTER");
    if (previousTemp != nullptr)
        ::setenv("TMPDIR", savedTemp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(run.result, 128 + SIGSEGV);
    EXPECT_TRUE(run.crashFolder.empty()) << "nothing beside the executable";
    // The reporter is not waited for: give it a moment to record its arguments.
    for (int wait = 0; wait < 3000 && !std::filesystem::exists(record); ++wait)
        ::usleep(10000);
    ::unsetenv("MORVO_RECORD_FILE");
    // The reporter writes into the folder that serves as the child's temporary folder, so this one
    // object keeps both the record and the report.
    const std::string arguments = temp.ReadFile("reporter.txt");
    const std::string prefix = temp.Path() + "/crash_";
    ASSERT_EQ(arguments.rfind(prefix, 0), 0u) << arguments;
    // Cuts out the report folder: the prefix, then 32 characters that differ between runs, then
    // one for the closing slash, which the next line checks.
    const std::string folder = arguments.substr(0, prefix.size() + 32 + 1);
    EXPECT_EQ(folder.back(), '/');
    // The path of report.ini is the only argument; the reporter finds the other files through it
    // and the folder around it.
    EXPECT_EQ(arguments, folder + "report.ini\n");
    // The handler must leave the folder in place when it ends, since the reporter may still be
    // reading from it.
    EXPECT_TRUE(std::filesystem::exists(folder + "error.log"));
    EXPECT_TRUE(std::filesystem::exists(folder + "output_log.txt"));
}

TEST(CrashHandler, NamesAndTimeStamps)
{
    struct Code
    {
        const char* name;
        int signal;
        int code;
        const char* expected;
    };
    // The signal alone does not decide the name: SIGBUS gives a misalignment or an in-page error
    // depending on its code, and SIGILL and SIGFPE split in the same way. An abort has no name of
    // its own and falls to the unknown type.
    const Code codes[] = {
        {"segmentation fault", SIGSEGV, SEGV_MAPERR, "an Access Violation"},
        {"misaligned bus access", SIGBUS, BUS_ADRALN, "a Datatype Misalignment"},
        {"bus error", SIGBUS, BUS_ADRERR, "an In Page Error"},
        {"illegal instruction", SIGILL, ILL_ILLOPC, "an Illegal Instruction"},
        {"privileged instruction", SIGILL, ILL_PRVOPC, "a Privileged Instruction"},
        {"float divide", SIGFPE, FPE_FLTDIV, "a Float Divide by Zero"},
        {"integer overflow", SIGFPE, FPE_INTOVF, "an Integer Overflow"},
        {"breakpoint", SIGTRAP, 0, "a Breakpoint"},
        {"abort", SIGABRT, 0, "an Unknown exception type"},
    };
    for (const Code& c : codes)
        EXPECT_STREQ(CrashExceptionName(CrashExceptionCode(c.signal, c.code)), c.expected) << c.name;

    EXPECT_TRUE(IsIgnoredCrashModule("NTDLL.DLL"));
    EXPECT_TRUE(IsIgnoredCrashModule("shockwave 3d asset.x32"));
    EXPECT_FALSE(IsIgnoredCrashModule("PlatformCrashChild"));

    struct Stamp
    {
        const char* name;
        std::int64_t seconds;
        const char* expected;
    };
    // Stamps are in UTC and follow the limits of the MS-DOS date format: years 1980 to 2107 and
    // steps of two seconds. 315532800 is the start of 1980, and 13:05:59 on that day becomes
    // 130558. 951782400 is the start of 29 February 2000, and 4354819200 the start of 2108, the
    // first second past the range. Outside it the text is empty.
    const Stamp stamps[] = {
        {"first moment the format holds", 315532800, "1980-01-01_000000"},
        {"odd seconds round down", 315532800 + 13 * 3600 + 5 * 60 + 59, "1980-01-01_130558"},
        {"leap day", 951782400 + 86399, "2000-02-29_235958"},
        {"before 1980", 315532799, ""},
        {"after 2107", 4354819200, ""},
    };
    for (const Stamp& s : stamps)
    {
        char text[32];
        FormatCrashTimeStamp(text, sizeof(text), s.seconds);
        EXPECT_STREQ(text, s.expected) << s.name;
    }
}

TEST(CrashHandler, PathsAreBuiltAtCreationAndInstallIsExclusive)
{
    // Without a reporter program the report belongs beside the game. The folder named here need
    // not exist, as the checks only compare path texts.
    CrashHandler first(nullptr, "App", "Info", "/games/my game/");
    const std::string name = first.GetFolderName().c_str();
    EXPECT_EQ(name.rfind("Crash_", 0), 0u);
    // Crash_<stamp of 17 characters>_<process ID>[_<handler number>]
    ASSERT_GT(name.size(), 6u + 17u + 1u) << name;
    // Position 23 is the first one after "Crash_" (6) and the stamp (17); the length was asserted
    // before, so the index is valid.
    EXPECT_EQ(name[6 + 17], '_') << name;
    EXPECT_EQ(name.find("_" + std::to_string(::getpid())), 6u + 17u) << name;
    {
        // Made in the same second by the same process: still a folder of its own.
        CrashHandler second(nullptr, "App", "Info", "/games/my game/");
        // The stamp and the process ID may well be equal for both handlers, so something further
        // has to keep the names apart, or two reports would share one folder.
        EXPECT_NE(std::string(second.GetFolderName().c_str()), name);
    }
    EXPECT_EQ(std::string(first.GetFolderPath().c_str()), "/games/my game/" + std::string(first.GetFolderName().c_str()) + "/");
    EXPECT_EQ(std::string(first.GetErrorLogPath().c_str()), std::string(first.GetFolderPath().c_str()) + "error.log");
    EXPECT_EQ(std::string(first.GetReportIniPath().c_str()), std::string(first.GetFolderPath().c_str()) + "report.ini");

    // The fallback for a game folder that takes no crash folder: the same name in the temporary
    // folder, unless that is where the folder goes anyway.
    const std::string fallback = first.GetFallbackFolderPath().c_str();
    // Asserted first because the subtraction below is unsigned: a fallback shorter than the name
    // would wrap to a huge position and make substr throw.
    ASSERT_GT(fallback.size(), name.size() + 2) << fallback;
    EXPECT_EQ(fallback.substr(fallback.size() - name.size() - 2), "/" + name + "/");
    EXPECT_EQ(fallback[0], '/');
    {
        // Removing "/name/" leaves the temporary folder itself, without a closing slash. A handler
        // whose report already goes there has nowhere else to fall back to, so its fallback is
        // empty.
        CrashHandler inTemp(nullptr, "App", "Info", fallback.substr(0, fallback.size() - name.size() - 2).c_str());
        EXPECT_EQ(std::string(inTemp.GetFallbackFolderPath().c_str()), "") << "same folder";
    }

    // With a reporter the given folder is not used: there is no folder name to show the user and
    // no fallback, and the path leads to a folder in the temporary directory.
    CrashHandler reporter("/bin/true", "App", "Info", "/ignored");
    EXPECT_TRUE(reporter.GetFolderName().empty());
    EXPECT_TRUE(reporter.GetFallbackFolderPath().empty());
    const std::string reporterPath = reporter.GetFolderPath().c_str();
    EXPECT_NE(reporterPath.find("/crash_"), std::string::npos);
    // 7 for "/crash_", 32 for the part that differs between runs and 1 for the closing slash: 40
    // characters from the match to the end.
    EXPECT_EQ(reporterPath.size() - reporterPath.find("/crash_"), 7u + 32u + 1u);

    // Remembered so that the last check can show that Uninstall puts back the filter that was
    // active before, whatever it was.
    const SystemCrashFilter before = SystemGetCrashFilter();
    EXPECT_TRUE(first.Install());
    // Installing the handler that is already active succeeds and changes nothing: a single
    // Uninstall is still enough below.
    EXPECT_TRUE(first.Install());
    // A second handler is refused while another one is active, and its own state stays
    // uninstalled.
    EXPECT_FALSE(reporter.Install());
    EXPECT_TRUE(first.IsInstalled());
    EXPECT_FALSE(reporter.IsInstalled());
    first.Uninstall();
    EXPECT_FALSE(first.IsInstalled());
    EXPECT_EQ(SystemGetCrashFilter(), before);
}

// A game folder the player may not write to (read-only media, another user's install): the crash
// folder cannot be made beside the executable, so the report goes to the temporary folder, the
// standard error (which the log receives) says where it could not go, why, and where it went, and
// the message box names the folder it is in. The child runs as an unprivileged user when the tests
// run as root, for whom modes are no bar.
TEST(CrashHandler, ACrashInAReadOnlyGameFolderIsReportedInTheTemporaryFolder)
{
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // chose.
    char pattern[] = "/tmp/morvo-readonly-crash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path game = folder / "game";
    const std::filesystem::path temp = folder / "temp";
    const std::string child = (game / "PlatformCrashChild").string();
    // The data folder and the child have to be in place before the game folder loses its write
    // permission further down.
    std::filesystem::create_directories(game / "Game_Data");
    std::filesystem::create_directory(temp);
    std::filesystem::copy_file(MORVO_CRASH_CHILD, child);
    using std::filesystem::perms;
    // mkdtemp gives access to the owner alone, so the unprivileged child could not even reach its
    // own executable without this.
    std::filesystem::permissions(folder, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
    // The log must stay writable, since the test reads the handler's message from it; only the
    // folder that would take the Crash_ folder is closed.
    std::filesystem::permissions(game / "Game_Data", perms::all);
    std::filesystem::permissions(temp, perms::all);
    std::filesystem::permissions(game, perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                                           perms::others_read | perms::others_exec);

    // The child's environment: its temporary folder, and the message box recorded instead of shown.
    std::vector<std::string> environment{"TMPDIR=" + temp.string(), "MORVO_CRASH_BOX_PROGRAM=" MORVO_RECORD_ARGUMENTS,
                                         "MORVO_RECORD_FILE=" + (temp / "box.txt").string()};
    // Leaves out the three variables set above. Two entries of one name would make it uncertain
    // which one the child sees.
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        if (text.rfind("TMPDIR=", 0) != 0 && text.rfind("MORVO_CRASH_BOX_PROGRAM=", 0) != 0 &&
            text.rfind("MORVO_RECORD_FILE=", 0) != 0)
            environment.push_back(text);
    }
    // Collected only when the list is complete: growing the vector can move its strings and with
    // them the characters of short ones.
    std::vector<char*> environmentPointers;
    for (std::string& text : environment)
        environmentPointers.push_back(text.data());
    environmentPointers.push_back(nullptr);
    // No "-silent-crashes" here, because the message box's text is part of what is tested.
    const char* const arguments[] = {child.c_str(), "write", nullptr};

    // All texts and pointer lists are built before the fork, so the new process allocates nothing
    // on its way to execve. That matters if another thread held the allocator's lock at the fork.
    const pid_t process = ::fork();
    ASSERT_GE(process, 0);
    if (process == 0)
    {
        // Groups go first and the user last: once the user ID is given up, the process may no
        // longer change its groups. Exit codes 90 and 91 separate a failed change of user from a
        // failed start, and both show up in the result check.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(90);
        ::execve(arguments[0], const_cast<char* const*>(arguments), environmentPointers.data());
        ::_exit(91);
    }
    const int result = SystemWaitProcess(process, 60.0);
    // A file that cannot be opened reads as an empty text. The test thus gets as far as its
    // cleanup, and the later comparisons report what is missing.
    auto read = [](const std::filesystem::path& path) {
        std::string text;
        if (FILE* file = std::fopen(path.c_str(), "rb"))
        {
            char buffer[4096];
            for (std::size_t count; (count = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
                text.append(buffer, count);
            std::fclose(file);
        }
        return text;
    };
    const std::string log = read(game / "Game_Data/output_log.txt");
    const std::string box = read(temp / "box.txt");
    std::vector<std::string> besideExecutable, inTemp;
    for (const auto& entry : std::filesystem::directory_iterator(game))
        if (entry.path().filename().string().rfind("Crash_", 0) == 0)
            besideExecutable.push_back(entry.path().filename().string());
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        if (entry.path().filename().string().rfind("Crash_", 0) == 0)
            inTemp.push_back(entry.path().filename().string());
    // Guards the index: with no crash folder, or several, the texts stay empty and the assertion
    // on the count reports it.
    const std::string errorLog = inTemp.size() == 1 ? read(temp / inTemp[0] / "error.log") : "";
    const bool logCopied = inTemp.size() == 1 && std::filesystem::exists(temp / inTemp[0] / "output_log.txt");
    const std::string report = inTemp.size() == 1 ? ReadUtf16Narrow(read(temp / inTemp[0] / "report.ini")) : "";
    // Removing files needs write permission on the folder that holds them, so it is given back
    // first. The cleanup comes before the checks because a failed assertion would return and leave
    // the folder behind.
    std::filesystem::permissions(game, perms::owner_all);
    std::filesystem::remove_all(folder);

    EXPECT_EQ(result, 128 + SIGSEGV);
    EXPECT_TRUE(besideExecutable.empty());
    ASSERT_EQ(inTemp.size(), 1u);
    const std::string name = inTemp[0];
    const std::string reportFolder = temp.string() + "/" + name + "/";
    // The message has to give the folder that failed, the system's reason and the new place. Both
    // paths end in the same folder name, so a user can match them.
    EXPECT_NE(log.find("The crash report could not be written into '" + game.string() + "/" + name +
                       "/' (Permission denied); it is written into '" + reportFolder + "' instead\n"),
              std::string::npos)
        << log;
    EXPECT_NE(errorLog.find("PlatformCrashChild caused an Access Violation (0xc0000005)\r\n"), std::string::npos);
    EXPECT_TRUE(logCopied);
    EXPECT_NE(report.find("FilesPath=" + reportFolder + "\r\nFile01=" + reportFolder + "error.log|Error log\r\n"),
              std::string::npos)
        << report;
    // The wording differs from that of a report beside the executable: it gives the folder's name
    // and, separately, the temporary folder it lies in.
    EXPECT_EQ(box, "-morvo-crash-box\nThe game crashed.\nThe crash report folder named \"" + name +
                       "\" could not be made next to game executable; it is in \"" + temp.string() +
                       "\".\nIt would be great if you'd send it to the developer of the game!\n");
}
