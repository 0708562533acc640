#pragma once

#include <cstddef>
#include <cstdint>

struct SystemCrashContext;

// Turns a crashed thread's context into call-stack lines. Frames come from the unwind tables of
// the loaded images (when the context is the signal being handled on this thread); past code
// without tables (code the managed runtime compiled) the runtime's own walker lists the managed
// frames, and the source-line reader's walk continues below them through the native frames that
// called into the runtime; for any other context, or without that walker, the chain of frame
// pointers is followed. Names come from the images' ELF symbol tables; addresses no image knows are
// offered to the managed runtime's frame namer; files and lines come from the source-line reader
// process when one is set. Everything runs on fixed buffers without allocation, so that a crash
// handler can use it.

struct StackFrameInfo
{
    std::uint64_t address;
    char name[1024]; // the symbol, C++ names undecorated
    std::uint64_t offsetFromSymbol;
    std::uint32_t offsetFromLine;
    std::uint32_t lineNumber;
    char lineFileName[512];
    char moduleName[256];
    std::uint64_t imageBase;
    char loadedImageName[1024];
};

// The program that reads source files and lines for the trace's frames (see SystemSourceLines.h):
// normally the executable itself, whose main serves the reader switch; null or "" (the default)
// leaves lines out. Set it before a crash can happen; the text is copied.
void SetCrashSourceLineProgram(const char* program);

// Names an address inside code that the managed runtime compiled; false when it knows none.
typedef bool (*ManagedFrameNamer)(std::uintptr_t address, char* text, std::size_t capacity);
// The scripting bridge installs its namer while the runtime runs; null removes it.
void SetManagedFrameNamer(ManagedFrameNamer namer);
ManagedFrameNamer GetManagedFrameNamer();
// Lists the instruction addresses of the managed frames of the crashed thread, innermost first,
// starting from the signal's machine context; answers how many it wrote. Code that the runtime
// compiled keeps no frame pointers and no tables the system unwinder reads, so only the runtime can
// walk it.
typedef int (*ManagedStackWalker)(const void* machineContext, std::uint64_t* addresses, int capacity);
void SetManagedStackWalker(ManagedStackWalker walker);
ManagedStackWalker GetManagedStackWalker();

class StackTracer
{
public:
    enum Options : unsigned
    {
        kTraceFileVersion = 0x08,
        kTraceBuildSymbolPath = 0x10,
        kTraceUseSymbolServer = 0x20,
        kTraceAll = 0x3F,
    };
    enum EntryKind
    {
        kFirstEntry,
        kNextEntry,
        kLastEntry,
    };
    static constexpr int kMaxFrames = 100;

    // extraSymbolPath (copied; cut at 1023 bytes) also sets kTraceBuildSymbolPath.
    StackTracer(unsigned options, const char* extraSymbolPath);
    virtual ~StackTracer();
    StackTracer(const StackTracer&) = delete;
    StackTracer& operator=(const StackTracer&) = delete;

    // Reads the module map once and reports the symbol set-up and every module; later calls answer
    // true at once.
    bool LoadModules();
    // Walks from the context: its instruction pointer first, then at most 99 callers.
    bool WalkStack(const SystemCrashContext& context);
    const char* GetSymbolSearchPath() const { return m_SymbolPath; }

protected:
    virtual void ReportSymbolInit(const char* searchPath, unsigned symbolOptions, const char* userName);
    virtual void ReportModuleLoad(const char* imagePath, const char* moduleName, std::uint64_t baseAddress,
                                  std::uint64_t size, int result, const char* symbolTypeName,
                                  const char* loadedImageName, std::uint64_t fileVersion);
    virtual void ReportFrame(EntryKind kind, const StackFrameInfo& frame);
    virtual void ReportDebugHelpError(const char* functionName, int errorCode, std::uint64_t address);
    // The base class writes to the standard error stream.
    virtual void Output(const char* text);

private:
    void BuildSymbolSearchPath();
    void DescribeFrame(std::uint64_t address, bool isReturnAddress, StackFrameInfo& frame);
    static bool ReportModule(const struct SystemModuleInfo& module, void* tracer);

    unsigned m_Options;
    char m_ExtraSymbolPath[1024];
    char m_SymbolPath[4096];
    bool m_ModulesLoaded = false;
};

// The crash path's walker: errors print "  ERROR: ..." with the system's text for the error, and
// output goes to the crash output (the console log).
class CrashStackTracer : public StackTracer
{
public:
    CrashStackTracer() : StackTracer(kTraceAll, nullptr) {}

protected:
    void ReportDebugHelpError(const char* functionName, int errorCode, std::uint64_t address) override;
    void Output(const char* text) override;
};

// The stack printer the internal crash entry uses: a CrashStackTracer over the crash context.
void PrintCrashStackTrace(void* crashContext);

// Builds the symbol search path from its pieces (exposed for tests): each present piece followed
// by ';'. getEnvironment answers null for unset variables.
typedef const char* (*EnvironmentLookup)(const char* name);
void BuildSymbolSearchPathText(char* out, std::size_t capacity, unsigned options, const char* extraPath,
                               const char* currentFolder, const char* executablePath,
                               EnvironmentLookup getEnvironment);
