#include "Platform/Windows/StackTracer.h"

#include "Platform/Linux/SystemCrashServices.h"
#include "Platform/Linux/SystemCrashSignals.h"
#include "Platform/Linux/SystemModules.h"
#include "Platform/Linux/SystemSourceLines.h"
#include "Platform/Windows/CrashText.h"
#include "Platform/Windows/InternalCrash.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The C library declares basename already; libiberty's own declaration would clash with it.
#define HAVE_DECL_BASENAME 1
#include <demangle.h>
#include <unistd.h>
#include <unwind.h>

namespace
{
std::atomic<ManagedFrameNamer> g_ManagedFrameNamer{nullptr};
std::atomic<ManagedStackWalker> g_ManagedStackWalker{nullptr};
// The program that reads source lines for a trace (empty: none), set before any crash.
char g_SourceLineProgram[1024];
// The reader normally answers within a second; a machine under load gets a generous margin, and a
// reader that hangs costs the report no more than this.
constexpr int kSourceLineTimeoutMilliseconds = 10000;

// The symbol handling is fixed here: failures stay quiet and line information is asked for.
constexpr unsigned kSymbolOptions = 0x200 | 0x10;
// No public symbol service is configured, so kTraceUseSymbolServer adds nothing.
const char kSymbolServerAddress[] = "";
// The x86-64 frame-pointer register in the unwinder's numbering.
constexpr int kFramePointerRegister = 6;

const char* SymbolTypeName(SystemSymbolTable table)
{
    switch (table)
    {
        case kSystemSymbolsNone: return "-nosymbols-";
        case kSystemSymbolsExported: return "-exported-";
        case kSystemSymbolsFull: return "SYM";
    }
    return "-unknown-";
}

struct CollectedFrames
{
    std::uint64_t addresses[StackTracer::kMaxFrames];
    std::uint64_t framePointers[StackTracer::kMaxFrames];
    int count = 0;
    bool matched = false;
    std::uint64_t firstAddress = 0;
    // The list ends where the managed runtime's walker stopped: at the runtime's invoke wrapper,
    // below which only a walk through the images' frame tables goes on.
    bool endsInManagedCode = false;
};

// Collects the frames above the faulting one: the unwinder starts in this handler, passes the
// signal frame and reaches the frame whose exact address is the context's instruction pointer.
_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* user)
{
    CollectedFrames& frames = *static_cast<CollectedFrames*>(user);
    int beforeInstruction = 0;
    const std::uint64_t address = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!frames.matched)
    {
        if (address == frames.firstAddress && beforeInstruction != 0)
        {
            frames.matched = true;
            frames.addresses[0] = address;
            frames.framePointers[0] = _Unwind_GetGR(context, kFramePointerRegister);
            frames.count = 1;
        }
        return _URC_NO_REASON;
    }
    if (frames.count >= StackTracer::kMaxFrames)
        return _URC_END_OF_STACK;
    frames.addresses[frames.count] = address;
    frames.framePointers[frames.count] = _Unwind_GetGR(context, kFramePointerRegister);
    ++frames.count;
    return _URC_NO_REASON;
}

// Follows saved frame pointers ({caller's frame pointer, return address} at each) from
// framePointer until the frame limit or an unreadable frame.
void FollowFramePointers(CollectedFrames& frames, std::uint64_t framePointer)
{
    while (frames.count < StackTracer::kMaxFrames)
    {
        std::uint64_t frame[2];
        if (!SystemSafeReadMemory(static_cast<std::uintptr_t>(framePointer), frame, sizeof(frame)))
            return;
        frames.addresses[frames.count] = frame[1];
        frames.framePointers[frames.count] = frame[0];
        ++frames.count;
        framePointer = frame[0];
    }
}

// Appends the demangler's pieces to a fixed buffer, cutting what does not fit.
void AppendDemangledPiece(const char* piece, std::size_t length, void* user)
{
    static_cast<CrashText*>(user)->Text(piece, length);
}

// Replaces a C++ symbol with its undecorated form ("Space::Type::Method(int) const"); other names
// stay as they are. The demangler works on the stack and a callback, never the heap, so a crash
// inside the allocator can still be reported.
void UndecorateInPlace(char* name, std::size_t capacity)
{
    if (name[0] != '_' || name[1] != 'Z')
        return;
    char undecorated[sizeof(StackFrameInfo::name)];
    CrashText text(undecorated, sizeof(undecorated));
    if (cplus_demangle_v3_callback(name, DMGL_PARAMS | DMGL_ANSI, &AppendDemangledPiece, &text) == 0)
        return;
    CopyCrashText(name, capacity, undecorated);
}

bool IsInAnyModule(std::uint64_t address)
{
    SystemModuleInfo module;
    return SystemFindModuleOf(static_cast<std::uintptr_t>(address), module);
}

void CollectFrames(const SystemCrashContext& context, CollectedFrames& frames)
{
    frames.firstAddress = context.registers.rip;
    _Unwind_Backtrace(&CollectFrame, &frames);
    if (!frames.matched)
    {
        // Not the signal being handled on this thread: frame pointers are all there is.
        frames.addresses[0] = context.registers.rip;
        frames.count = 1;
        FollowFramePointers(frames, context.registers.rbp);
        return;
    }
    // The unwinder stops at code without unwind tables, which is code the managed runtime
    // compiled: the runtime lists the managed frames from there on.
    const int last = frames.count - 1;
    if (frames.count >= StackTracer::kMaxFrames || IsInAnyModule(frames.addresses[last]))
        return;
    const ManagedStackWalker walker = g_ManagedStackWalker.load();
    if (walker == nullptr || context.machineContext == nullptr)
    {
        FollowFramePointers(frames, frames.framePointers[last]);
        return;
    }
    std::uint64_t managed[StackTracer::kMaxFrames];
    const int count = walker(context.machineContext, managed, StackTracer::kMaxFrames);
    // The runtime may give a return address as the byte before it (inside the call).
    int first = 0;
    for (int index = 0; index < count && first == 0; ++index)
    {
        if (managed[index] == frames.addresses[last] || managed[index] + 1 == frames.addresses[last])
            first = index + 1;
    }
    for (int index = first; index < count && frames.count < StackTracer::kMaxFrames; ++index)
        frames.addresses[frames.count++] = managed[index];
    frames.endsInManagedCode = frames.count < StackTracer::kMaxFrames && !IsInAnyModule(frames.addresses[frames.count - 1]);
}

bool IsListed(const CollectedFrames& frames, std::uint64_t address)
{
    for (int index = 0; index < frames.count; ++index)
    {
        // The runtime may give a return address as the byte before it (inside the call).
        if (frames.addresses[index] == address || frames.addresses[index] + 1 == address)
            return true;
    }
    return false;
}

// The reader's walk crosses code the managed runtime compiled by its saved frame pointers, which
// skips the frames that keep none; the native frames after the last compiled-code (or already
// listed) frame of that walk are the ones that called into the runtime, and are added with their
// lines.
void AppendFramesBeyondManagedCode(CollectedFrames& frames, const SystemSourceLineAnswers& answers,
                                   const SystemSourceLine** lines)
{
    int last = -1;
    for (int index = 0; index < answers.unwoundCount; ++index)
    {
        if (!IsInAnyModule(answers.unwound[index]) || IsListed(frames, answers.unwound[index]))
            last = index;
    }
    if (last < 0)
        return;
    for (int next = last + 1; next < answers.unwoundCount && frames.count < StackTracer::kMaxFrames; ++next)
    {
        lines[frames.count] = &answers.unwoundLines[next];
        frames.addresses[frames.count++] = answers.unwound[next];
    }
}

void AppendPointer(CrashText& text, std::uint64_t value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (int shift = 60; shift >= 0; shift -= 4)
        text.Char(kDigits[(value >> shift) & 0xF]);
}
} // namespace

void SetCrashSourceLineProgram(const char* program)
{
    CopyCrashText(g_SourceLineProgram, sizeof(g_SourceLineProgram), program != nullptr ? program : "");
}

void SetManagedFrameNamer(ManagedFrameNamer namer)
{
    g_ManagedFrameNamer.store(namer);
}

ManagedFrameNamer GetManagedFrameNamer()
{
    return g_ManagedFrameNamer.load();
}

void SetManagedStackWalker(ManagedStackWalker walker)
{
    g_ManagedStackWalker.store(walker);
}

ManagedStackWalker GetManagedStackWalker()
{
    return g_ManagedStackWalker.load();
}

void BuildSymbolSearchPathText(char* out, std::size_t capacity, unsigned options, const char* extraPath,
                               const char* currentFolder, const char* executablePath,
                               EnvironmentLookup getEnvironment)
{
    CrashText path(out, capacity);
    if ((options & StackTracer::kTraceBuildSymbolPath) == 0)
        return;
    if (extraPath != nullptr && extraPath[0] != '\0')
        path.Text(extraPath).Char(';');
    path.Text(".;");
    if (currentFolder != nullptr && currentFolder[0] != '\0')
        path.Text(currentFolder).Char(';');
    if (executablePath != nullptr)
    {
        std::size_t cut = 0;
        for (std::size_t index = 0; executablePath[index] != '\0'; ++index)
        {
            const char c = executablePath[index];
            if (c == '\\' || c == '/' || c == ':')
                cut = index;
        }
        if (cut > 0)
            path.Text(executablePath, cut).Char(';');
    }
    for (const char* variable : {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH"})
    {
        const char* value = getEnvironment(variable);
        if (value != nullptr)
            path.Text(value).Char(';');
    }
    if (const char* systemRoot = getEnvironment("SYSTEMROOT"))
    {
        path.Text(systemRoot).Char(';');
        path.Text(systemRoot).Text("\\system32;");
    }
    if ((options & StackTracer::kTraceUseSymbolServer) != 0 && kSymbolServerAddress[0] != '\0')
    {
        const char* drive = getEnvironment("SYSTEMDRIVE");
        path.Text("SRV*").Text(drive != nullptr ? drive : "c:").Text("\\websymbols*").Text(kSymbolServerAddress).Char(';');
    }
}

StackTracer::StackTracer(unsigned options, const char* extraSymbolPath) : m_Options(options)
{
    m_ExtraSymbolPath[0] = '\0';
    m_SymbolPath[0] = '\0';
    if (extraSymbolPath != nullptr)
    {
        CopyCrashText(m_ExtraSymbolPath, sizeof(m_ExtraSymbolPath), extraSymbolPath);
        m_Options |= kTraceBuildSymbolPath;
    }
}

StackTracer::~StackTracer() = default;

void StackTracer::BuildSymbolSearchPath()
{
    char currentFolder[1024];
    if (::getcwd(currentFolder, sizeof(currentFolder)) == nullptr)
        currentFolder[0] = '\0';
    char executable[1024];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    executable[length > 0 ? length : 0] = '\0';
    BuildSymbolSearchPathText(m_SymbolPath, sizeof(m_SymbolPath), m_Options, m_ExtraSymbolPath, currentFolder,
                              executable, [](const char* name) -> const char* { return std::getenv(name); });
}

bool StackTracer::ReportModule(const SystemModuleInfo& module, void* user)
{
    StackTracer& tracer = *static_cast<StackTracer*>(user);
    tracer.ReportModuleLoad(module.path, CrashPathBaseName(module.path), module.base, module.end - module.base, 0,
                            SymbolTypeName(SystemElfSymbolTable(module.path)), module.path, 0);
    return true;
}

bool StackTracer::LoadModules()
{
    if (m_ModulesLoaded)
        return true;
    BuildSymbolSearchPath();
    const char* user = std::getenv("USER");
    ReportSymbolInit(m_SymbolPath, kSymbolOptions, user != nullptr ? user : "");
    if (!SystemForEachModule(&StackTracer::ReportModule, this))
    {
        ReportDebugHelpError("Error while reading the module map", errno, 0);
        return false;
    }
    m_ModulesLoaded = true;
    return true;
}

void StackTracer::DescribeFrame(std::uint64_t address, bool isReturnAddress, StackFrameInfo& frame)
{
    std::memset(&frame, 0, sizeof(frame));
    frame.address = address;
    // A return address may sit just past its call's function; look up the call instruction.
    const std::uint64_t lookup = isReturnAddress && address != 0 ? address - 1 : address;
    SystemModuleInfo module;
    const bool moduleFound = SystemFindModuleOf(static_cast<std::uintptr_t>(lookup), module);
    bool symbolFound = false;
    if (moduleFound)
    {
        CopyCrashText(frame.moduleName, sizeof(frame.moduleName), CrashPathBaseName(module.path));
        CopyCrashText(frame.loadedImageName, sizeof(frame.loadedImageName), module.path);
        frame.imageBase = module.base;
        std::uint64_t offset = 0;
        symbolFound = SystemFindElfSymbol(module.path, lookup - module.loadBias, frame.name, sizeof(frame.name), offset);
        if (symbolFound)
        {
            frame.offsetFromSymbol = offset + (address - lookup);
            UndecorateInPlace(frame.name, sizeof(frame.name));
        }
    }
    // An address that neither an image nor a symbol knows is the runtime's.
    if (moduleFound || symbolFound)
        return;
    const ManagedFrameNamer namer = g_ManagedFrameNamer.load();
    if (namer != nullptr && namer(static_cast<std::uintptr_t>(address), frame.name, sizeof(frame.name)))
        CopyCrashText(frame.moduleName, sizeof(frame.moduleName), "Mono JIT code");
}

bool StackTracer::WalkStack(const SystemCrashContext& context)
{
    if (!LoadModules())
        return false;
    CollectedFrames frames;
    CollectFrames(context, frames);
    // Source lines come from a reader process (debug information cannot be read here); without
    // one, or when it does not answer in time, the frames print without them.
    const SystemSourceLine* lines[kMaxFrames] = {};
    bool isReturnAddress[kMaxFrames];
    for (int index = 0; index < frames.count; ++index)
        isReturnAddress[index] = index != 0;
    SystemSourceLineAnswers* answers = nullptr;
    if (SystemReadSourceLines(g_SourceLineProgram, frames.addresses, isReturnAddress, frames.count,
                              frames.endsInManagedCode ? &context : nullptr, kSourceLineTimeoutMilliseconds, answers))
    {
        for (int index = 0; index < frames.count; ++index)
            lines[index] = &answers->lines[index];
        if (frames.endsInManagedCode)
            AppendFramesBeyondManagedCode(frames, *answers, lines);
    }
    for (int index = 0; index < frames.count; ++index)
    {
        StackFrameInfo frame;
        DescribeFrame(frames.addresses[index], index != 0, frame);
        if (lines[index] != nullptr && lines[index]->line != 0)
        {
            frame.lineNumber = lines[index]->line;
            frame.offsetFromLine = lines[index]->offsetFromLine;
            CopyCrashText(frame.lineFileName, sizeof(frame.lineFileName), lines[index]->file);
        }
        ReportFrame(kNextEntry, frame);
    }
    return true;
}

void StackTracer::ReportSymbolInit(const char* searchPath, unsigned symbolOptions, const char* userName)
{
    CrashTextBuffer<2048> line;
    line.Text("SymInit: Symbol-SearchPath: '").Text(searchPath).Text("', symOptions: ").Unsigned(symbolOptions);
    line.Text(", UserName: '").Text(userName).Text("'\n");
    Output(line.CStr());
}

void StackTracer::ReportModuleLoad(const char* imagePath, const char* moduleName, std::uint64_t baseAddress,
                                   std::uint64_t size, int result, const char* symbolTypeName,
                                   const char* loadedImageName, std::uint64_t fileVersion)
{
    CrashTextBuffer<2048> line;
    line.Text(imagePath).Char(':').Text(moduleName).Text(" (");
    AppendPointer(line, baseAddress);
    line.Text("), size: ").Unsigned(size).Text(" (result: ").Signed(result).Text("), SymType: '").Text(symbolTypeName);
    line.Text("', PDB: '").Text(loadedImageName).Char('\'');
    if (fileVersion != 0)
    {
        line.Text(", fileVersion: ").Unsigned((fileVersion >> 48) & 0xFFFF).Char('.').Unsigned((fileVersion >> 32) & 0xFFFF);
        line.Char('.').Unsigned((fileVersion >> 16) & 0xFFFF).Char('.').Unsigned(fileVersion & 0xFFFF);
    }
    line.Char('\n');
    Output(line.CStr());
}

void StackTracer::ReportFrame(EntryKind kind, const StackFrameInfo& frame)
{
    if (kind == kLastEntry || frame.address == 0)
        return;
    const char* name = frame.name[0] != '\0' ? frame.name : "(function-name not available)";
    CrashTextBuffer<2048> line;
    line.Text("(0x");
    AppendPointer(line, frame.address);
    if (frame.lineFileName[0] != '\0')
    {
        line.Text(") ").Text(frame.lineFileName).Text(" (").Unsigned(frame.lineNumber).Text(" + 0x");
        line.Hex(frame.offsetFromLine, 1).Text("): ").Text(name).Text(" + 0x").Hex(frame.offsetFromSymbol, 1).Char('\n');
    }
    else
    {
        const char* module = frame.moduleName[0] != '\0' ? frame.moduleName : "(module-name not available)";
        line.Text(") (").Text(module).Text("): (filename not available): ").Text(name).Text(" + 0x");
        line.Hex(frame.offsetFromSymbol, 1).Char('\n');
    }
    Output(line.CStr());
}

void StackTracer::ReportDebugHelpError(const char* functionName, int errorCode, std::uint64_t address)
{
    CrashTextBuffer<1024> line;
    line.Text("ERROR: ").Text(functionName).Text(", GetLastError: ").Signed(errorCode).Text(" (Address: ");
    AppendPointer(line, address);
    line.Text(")\n");
    Output(line.CStr());
}

void StackTracer::Output(const char* text)
{
    SystemSafeWriteAll(STDERR_FILENO, text, std::strlen(text));
}

void CrashStackTracer::ReportDebugHelpError(const char* functionName, int errorCode, std::uint64_t address)
{
    // The system's description; it carries no line break to cut.
    const char* description = ::strerrordesc_np(errorCode);
    CrashTextBuffer<1024> line;
    line.Text("  ERROR: ").Text(functionName).Text(", GetLastError: '").Text(description != nullptr ? description : "");
    line.Text("' (Address: ");
    AppendPointer(line, address);
    line.Text(")\n");
    Output(line.CStr());
}

void CrashStackTracer::Output(const char* text)
{
    WriteCrashText(text);
}

void PrintCrashStackTrace(void* crashContext)
{
    if (crashContext == nullptr)
        return;
    CrashStackTracer tracer;
    tracer.WalkStack(*static_cast<const SystemCrashContext*>(crashContext));
}
