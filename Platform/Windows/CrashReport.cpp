/*
 * Builds the text of error.log section by section: header, memory figures, registers, code bytes,
 * stack and loaded images. Each section formats lines in local buffers and passes them to Emit,
 * which gathers them in g_OutputBuffer until FlushOutput writes them to g_Descriptor.
 * WriteErrorLog sets the descriptor and the pending count before the first section and flushes
 * after the last, so the section functions work only between those two points. Code bytes and
 * stack words are fetched through SystemSafeReadMemory instead of being dereferenced, and a failed
 * read is shown in the text.
 */
#include "Platform/Windows/CrashReport.h"

#include "Platform/Linux/SystemCrashServices.h"
#include "Platform/Linux/SystemCrashSignals.h"
#include "Platform/Linux/SystemModules.h"
#include "Platform/Windows/CrashHandler.h"
#include "Platform/Windows/CrashText.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr std::uint32_t kAccessViolation = 0xC0000005;
// The stack section covers at most this much: 8192 / 16 = 512 rows of 16 bytes.
constexpr std::size_t kStackDumpBytes = 8192;
constexpr std::uint64_t kMegabyte = 1048576;

// One report at a time (the crash-seen flag sees to it), so one static buffer serves.
char g_OutputBuffer[8192];
// Bytes of g_OutputBuffer in use; Emit keeps it at or below 8192.
std::size_t g_Pending = 0;
int g_Descriptor = -1;

// The count returns to zero whatever became of the write, so a failing descriptor loses those
// bytes but never blocks the lines that follow.
void FlushOutput()
{
    SystemSafeWriteAll(g_Descriptor, g_OutputBuffer, g_Pending);
    g_Pending = 0;
}

// Appends one formatted line (at most 1024 bytes) behind the pending bytes.
void Emit(const CrashText& line)
{
    // A line carries at most 1024 bytes, so one appended at exactly 7168 pending ends at 8192, the
    // buffer's size. Raising this limit or the 1025-byte line buffers alone would let the copy run
    // past the end.
    if (g_Pending > 7168)
        FlushOutput();
    std::memcpy(g_OutputBuffer + g_Pending, line.CStr(), line.Length());
    g_Pending += line.Length();
}

void Emit(const char* text)
{
    CrashTextBuffer<1025> line;
    line.Text(text);
    Emit(line);
}

// Any started megabyte counts in full: 1 byte gives 1, 1048576 gives 1, 1048577 gives 2, and 0
// stays 0.
std::uint64_t RoundUpMegabytes(std::uint64_t bytes)
{
    return (bytes + kMegabyte - 1) / kMegabyte;
}

void EmitHeader(const ErrorLogFacts& facts, const SystemCrashContext& context)
{
    CrashTextBuffer<1025> line;
    line.Text(facts.applicationName).Text(" [version: ").Text(facts.information).Text("]\r\n\r\n");
    Emit(line);

    // The image is looked up by the instruction pointer, so this names the module whose code was
    // running, not the one that owns the faulting address.
    char module[256];
    FindCrashModuleName(context.registers.rip, module, sizeof(module));
    const std::uint32_t code = CrashExceptionCode(context);
    line.Clear();
    line.Text(module).Text(" caused ").Text(CrashExceptionName(code)).Text(" (0x").Hex(code, 8).Text(")\r\n  in module ");
    line.Text(module).Text(" at ").Hex(context.registers.cs, 4).Char(':').Hex(context.registers.rip, 16).Text(".\r\n\r\n");
    Emit(line);

    line.Clear();
    line.Text("Error occurred at ").Text(facts.timeStamp).Text(".\r\n");
    Emit(line);
    line.Clear();
    line.Text(facts.executablePath).Text(", run by ").Text(facts.userName).Text(".\r\n");
    Emit(line);
}

void EmitMemoryFigures()
{
    SystemMemoryStatus status;
    SystemGetMemoryStatus(status);
    CrashTextBuffer<1025> line;
    line.Unsigned(status.memoryLoadPercent).Text("% memory in use.\r\n");
    Emit(line);
    const struct
    {
        const char* label;
        std::uint64_t total;
        std::uint64_t available;
    } kFigures[] = {
        {" MB physical memory [", status.totalPhysical, status.availablePhysical},
        {" MB paging file [", status.totalSwap, status.availableSwap},
        {" MB user address space [", status.totalAddressSpace, status.availableAddressSpace},
    };
    for (const auto& figure : kFigures)
    {
        line.Clear();
        line.Unsigned(RoundUpMegabytes(figure.total)).Text(figure.label);
        line.Unsigned(RoundUpMegabytes(figure.available)).Text(" MB free].\r\n");
        Emit(line);
    }
}

// Prints up to three registers and stops at the first null name. The digit counts are minimum
// widths: Hex pads a short value but never cuts a long one.
void EmitRegisterLine(const char* names[3], const std::uint64_t values[3], const int digits[3])
{
    CrashTextBuffer<1025> line;
    for (int index = 0; index < 3 && names[index] != nullptr; ++index)
    {
        if (index != 0)
            line.Text("  ");
        line.Text(names[index]).Text("0x").Hex(values[index], digits[index]);
    }
    line.Text("\r\n");
    Emit(line);
}

void EmitContext(const SystemCrashContext& context)
{
    const SystemCrashRegisters& r = context.registers;
    // On Linux a positive signal code means the kernel raised the signal. One sent with kill has
    // code 0 and carries no fault address, so the location line is left out for it.
    if (CrashExceptionCode(context) == kAccessViolation && context.signalCode > 0)
    {
        CrashTextBuffer<1025> line;
        line.Text(context.isWriteFault ? "Write to" : "Read from").Text(" location ").Hex(context.faultAddress, 16);
        line.Text(" caused an access violation.\r\n");
        Emit(line);
    }
    Emit("\r\nContext:\r\n");
    struct RegisterLine
    {
        const char* names[3];
        std::uint64_t values[3];
        int digits[3];
    };
    const RegisterLine lines[] = {
        {{"RDI:    ", "RSI: ", "RAX:   "}, {r.rdi, r.rsi, r.rax}, {16, 16, 16}},
        {{"RBX:    ", "RCX: ", "RDX:   "}, {r.rbx, r.rcx, r.rdx}, {16, 16, 16}},
        {{"RIP:    ", "RBP: ", "SegCs: "}, {r.rip, r.rbp, r.cs}, {16, 16, 8}},
        {{"EFlags: ", "RSP: ", "SegSs: "}, {r.eflags, r.rsp, r.ss}, {8, 16, 8}},
        {{"R8:     ", "R9:  ", "R10:   "}, {r.r8, r.r9, r.r10}, {16, 16, 16}},
        {{"R11:    ", "R12: ", "R13:   "}, {r.r11, r.r12, r.r13}, {16, 16, 16}},
        {{"R14:    ", "R15: ", nullptr}, {r.r14, r.r15, 0}, {16, 16, 0}},
    };
    for (const RegisterLine& line : lines)
        EmitRegisterLine(const_cast<const char**>(line.names), line.values, line.digits);
}

void EmitCodeBytes(std::uint64_t instruction)
{
    Emit("\r\nBytes at CS:RIP:\r\n");
    CrashTextBuffer<1025> line;
    for (std::uint64_t index = 0; index < 16; ++index)
    {
        unsigned char byte = 0;
        if (SystemSafeReadMemory(static_cast<std::uintptr_t>(instruction + index), &byte, 1))
            line.Hex(byte, 2).Char(' ');
        else
            line.Text("?? ");
    }
    Emit(line);
}

// Dumps upwards from the stack pointer to the end of its mapping or 8192 bytes, whichever comes
// first. With the pointer at 0x7000 and the mapping ending at 0x7018, it prints one full row and
// one row of two words.
void EmitStack(std::uint64_t stackPointer)
{
    Emit("\r\n\r\nStack:\r\n");
    std::uintptr_t mappingStart = 0;
    std::uintptr_t stackBase = stackPointer + kStackDumpBytes;
    if (SystemFindMapping(static_cast<std::uintptr_t>(stackPointer), mappingStart, stackBase) &&
        stackBase > stackPointer + kStackDumpBytes)
        stackBase = stackPointer + kStackDumpBytes;
    for (std::uint64_t address = stackPointer; address < stackBase; address += 16)
    {
        const std::uint64_t remaining = stackBase - address;
        // Counts the whole 4-byte words left for this row: 24 bytes remaining give 4, 8 give 2,
        // and 3 give 0, which ends the dump.
        const int words = remaining >= 16 ? 4 : static_cast<int>(remaining / 4);
        std::uint32_t values[4] = {};
        if (words == 0)
            break;
        if (!SystemSafeReadMemory(static_cast<std::uintptr_t>(address), values, static_cast<std::size_t>(words) * 4))
        {
            Emit("Exception encountered during stack dump.\r\n");
            return;
        }
        CrashTextBuffer<1025> line;
        line.Text("0x").Hex(address, 16).Text(": ");
        for (int index = 0; index < words; ++index)
            line.Hex(values[index], 8).Char(' ');
        // Nine blanks stand for a missing word's eight digits and its separator, which keeps the
        // character column aligned in a short last row.
        for (int index = words; index < 4; ++index)
            line.Text("         ");
        for (int index = 0; index < words; ++index)
        {
            // Takes the low byte first, which is memory order on x86-64: the word 0x44434241 reads
            // "ABCD" here. Bytes outside 0x20 to 0x7E become dots, so stack contents cannot break
            // the line layout.
            for (int shift = 0; shift < 32; shift += 8)
            {
                const unsigned char byte = static_cast<unsigned char>(values[index] >> shift);
                line.Char(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
            }
        }
        line.Text("\r\n");
        Emit(line);
    }
    Emit("\r\n");
}

// Carried through SystemForEachModule's user pointer: the running module number, raised before
// printing so the list starts at 1, and the offset that turns file times into local time.
struct ModuleListState
{
    int number;
    std::int64_t localTimeOffset;
};

// Prints one image's block. File size and time come from opening the image's path; if that fails,
// the block still appears with size 0 and an empty time.
bool EmitModule(const SystemModuleInfo& module, void* user)
{
    ModuleListState& state = *static_cast<ModuleListState*>(user);
    CrashTextBuffer<1025> line;
    line.Text("Module ").Signed(++state.number).Text("\r\n");
    Emit(line);
    line.Clear();
    line.Text(module.path).Text("\r\n");
    Emit(line);
    line.Clear();
    line.Text("Image Base: 0x").Hex(module.base, 16).Text("  Image Size: 0x").Hex(module.end - module.base, 8).Text("\r\n");
    Emit(line);

    std::int64_t fileSize = 0;
    char fileTime[32] = "";
    const int descriptor = ::open(module.path, O_RDONLY | O_CLOEXEC);
    struct stat information;
    if (descriptor >= 0 && ::fstat(descriptor, &information) == 0)
    {
        fileSize = information.st_size;
        FormatCrashTimeStamp(fileTime, sizeof(fileTime), information.st_mtime + state.localTimeOffset);
    }
    // Closed apart from the fstat test, so the descriptor is released even when fstat fails.
    if (descriptor >= 0)
        ::close(descriptor);
    line.Clear();
    line.Text("File Size:  ").Signed(fileSize, 10, true).Text("  File Time:  ").Text(fileTime).Text("\r\n");
    Emit(line);
    // ELF images carry no version resource: the fields stay empty and the versions zero.
    Emit("Version:\r\n");
    Emit("   Company:    \r\n");
    Emit("   Product:    \r\n");
    Emit("   FileDesc:   \r\n");
    Emit("   FileVer:    0.0.0.0\r\n");
    Emit("   ProdVer:    0.0.0.0\r\n");
    Emit("\r\n");
    return true;
}
} // namespace

// Resolves the address to an image and keeps the file name without its folders, cut to capacity.
// EmitHeader uses it with a 256-byte array.
void FindCrashModuleName(std::uintptr_t address, char* name, std::size_t capacity)
{
    SystemModuleInfo module;
    CopyCrashText(name, capacity, SystemFindModuleOf(address, module) ? CrashPathBaseName(module.path) : "Unknown");
}

void WriteErrorLog(int descriptor, const ErrorLogFacts& facts, const SystemCrashContext& context,
                   void (*afterSystemLines)(void* user), void* user)
{
    // Both globals must be set before the first Emit: the descriptor is where a flush goes, and a
    // count left over from elsewhere would put stale bytes at the head of the log.
    g_Descriptor = descriptor;
    g_Pending = 0;
    EmitHeader(facts, context);
    EmitMemoryFigures();
    // The lines before this point may still be waiting in g_OutputBuffer, so the callback cannot
    // count on finding them in the file.
    if (afterSystemLines != nullptr)
        afterSystemLines(user);
    EmitContext(context);
    EmitCodeBytes(context.registers.rip);
    EmitStack(context.registers.rsp);
    ModuleListState modules{0, facts.localTimeOffset};
    SystemForEachModule(&EmitModule, &modules);
    Emit("\r\n== [end of error.log] ==\r\n");
    // Emit flushes only when the buffer runs high, so the tail of the log, up to a full buffer,
    // reaches the file here.
    FlushOutput();
    g_Descriptor = -1;
}
