/*
 * Turns the registers and memory map of a crashing process into an ELF core file, placing each
 * part with pwrite at an offset computed beforehand. SystemWriteCoreDump drives it: the mapping
 * walk fills the static tables, segments are chosen from them, sorted and merged, and only then
 * are headers, notes and memory written. The choice needs the mappings, and the headers need the
 * final segment count and note sizes, so the order of these steps is fixed. The tables are shared
 * by the helpers and reset at the start of a dump, so two dumps must not run at once.
 */
#include "Platform/Linux/SystemCoreDump.h"

#include "Platform/Linux/SystemCrashServices.h"
#include "Platform/Linux/SystemCrashSignals.h"
#include "Platform/Linux/SystemModules.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <asm/prctl.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/procfs.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVO_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Both blocks may apply under one compiler; defining the macro twice with the same value is
// allowed.
#define MORVO_SANITIZED_BUILD 1
#endif

namespace
{
#if defined(MORVO_SANITIZED_BUILD)
constexpr bool kCoreDumpsAvailable = false;
#else
constexpr bool kCoreDumpsAvailable = true;
#endif
constexpr int kMaxMappings = 1024;
constexpr int kMaxSegments = 512;
constexpr std::uint64_t kPageSize = 4096;
// A small dump: what a debugger needs to show the crash, not the whole heap. Memory contents stop
// at this many bytes; the crashing thread's stack (from its stack pointer up, the live frames) is
// taken up to kMaxStackBytes, and each register that points into readable memory brings the pages
// around the address it holds.
constexpr std::uint64_t kMaxContentBytes = 4ull << 20;
constexpr std::uint64_t kMaxStackBytes = 1ull << 20;
constexpr std::uint64_t kStackRedZone = 128;
constexpr std::uint64_t kBytesAroundAddress = kPageSize;

struct Mapping
{
    std::uint64_t start;
    std::uint64_t end;
    std::uint32_t flags;
    bool readable;
    bool elfImageStart; // an image's first page: the debugger matches build ids with it
    bool helperImage;   // the kernel's helper image
};

// A run of memory to be stored. The mapping field is an index into g_Mappings, which keeps its
// order after collection, so sorting the segments does not invalidate it.
struct Segment
{
    std::uint64_t address;
    std::uint64_t size;
    std::uint32_t flags;
    int mapping;
};

// One core file at a time (a process reports one crash), so the tables are static.
Mapping g_Mappings[kMaxMappings];
int g_MappingCount = 0;
Segment g_Segments[kMaxSegments];
int g_SegmentCount = 0;
// Bytes charged against kMaxContentBytes as ranges are added. Overlapping ranges are charged each
// time, so the merged segments can hold less than this.
std::uint64_t g_ContentBytes = 0;
// NT_FILE: count, page size, then {start, end, page offset} per file mapping, then the names.
std::uint64_t g_FileRanges[kMaxMappings * 3];
// Zero-terminated paths packed back to back, in the same order as the triples in g_FileRanges; a
// reader pairs them by position.
char g_FileNames[64 * 1024];
std::size_t g_FileNamesLength = 0;
int g_FileCount = 0;

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment)
{
    // Values already on a boundary stay put: 4096 gives 4096, 4097 gives 8192.
    return (value + alignment - 1) / alignment * alignment;
}

std::uint64_t AlignDown(std::uint64_t value, std::uint64_t alignment)
{
    return value / alignment * alignment;
}

bool StartsWithElfHeader(std::uintptr_t address)
{
    // The magic is fetched through the kernel because a mapping marked readable can still fault,
    // for instance when its file was cut short after it was mapped.
    unsigned char magic[SELFMAG];
    return SystemSafeReadMemory(address, magic, sizeof(magic)) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

void AddFileMapping(const SystemMapping& mapping)
{
    const std::size_t nameLength = std::strlen(mapping.path) + 1;
    // A mapping that does not fit is left out whole, range and name together, so ranges and names
    // stay paired. A later mapping with a shorter path may still fit.
    if (g_FileCount >= kMaxMappings || g_FileNamesLength + nameLength > sizeof(g_FileNames))
        return;
    g_FileRanges[g_FileCount * 3] = mapping.start;
    g_FileRanges[g_FileCount * 3 + 1] = mapping.end;
    // The note counts file offsets in units of the page size it states, so a byte offset of 8192
    // is stored as 2.
    g_FileRanges[g_FileCount * 3 + 2] = mapping.offset / kPageSize;
    std::memcpy(g_FileNames + g_FileNamesLength, mapping.path, nameLength);
    g_FileNamesLength += nameLength;
    ++g_FileCount;
}

bool CollectMapping(const SystemMapping& mapping, void*)
{
    // The kernel's own pages: the time page cannot always be read and the legacy call page sits
    // outside the user address range.
    if (std::strcmp(mapping.path, "[vvar]") == 0 || std::strcmp(mapping.path, "[vsyscall]") == 0)
        return true;
    const bool fileBacked = mapping.path[0] == '/';
    // Done before the g_MappingCount check, so a file can still be listed in the note when the
    // mapping table is full.
    if (fileBacked)
        AddFileMapping(mapping);
    if (g_MappingCount >= kMaxMappings)
        return true;
    Mapping& entry = g_Mappings[g_MappingCount++];
    entry.start = mapping.start;
    entry.end = mapping.end;
    entry.flags = (mapping.readable ? PF_R : 0) | (mapping.writable ? PF_W : 0) | (mapping.executable ? PF_X : 0);
    entry.readable = mapping.readable;
    // The header test comes last because it costs a system call; the checks before it rule out
    // mappings that cannot be the start of an image.
    entry.elfImageStart = fileBacked && mapping.readable && mapping.offset == 0 && StartsWithElfHeader(mapping.start);
    entry.helperImage = std::strcmp(mapping.path, "[vdso]") == 0;
    return true;
}

// Treats a mapping as [start, end), so an address equal to end belongs to the next one, if there
// is one. Answers -1 when no collected mapping holds the address, which is how AddRange drops
// register values that are plain numbers.
int FindMappingIndex(std::uint64_t address)
{
    for (int index = 0; index < g_MappingCount; ++index)
    {
        if (address >= g_Mappings[index].start && address < g_Mappings[index].end)
            return index;
    }
    return -1;
}

// Takes [start, end) of the mapping that holds start, page-aligned and cut to that mapping and to
// what the budget still allows.
void AddRange(std::uint64_t start, std::uint64_t end)
{
    // Looked up before start is rounded down, so the mapping is the one holding the address that
    // was asked for.
    const int index = FindMappingIndex(start);
    if (index < 0 || !g_Mappings[index].readable || g_SegmentCount >= kMaxSegments)
        return;
    const Mapping& mapping = g_Mappings[index];
    start = AlignDown(start, kPageSize);
    end = AlignUp(end, kPageSize);
    if (start < mapping.start)
        start = mapping.start;
    // The second test catches an end that wrapped past the top of the address range; the range
    // then runs to the end of its mapping.
    if (end > mapping.end || end < start)
        end = mapping.end;
    if (end <= start || g_ContentBytes >= kMaxContentBytes)
        return;
    // Only whole pages of the remaining budget are used: with 10000 bytes left, a longer range is
    // cut to 8192. With less than one page left, end equals start and the next check drops the
    // range.
    if (end - start > kMaxContentBytes - g_ContentBytes)
        end = start + AlignDown(kMaxContentBytes - g_ContentBytes, kPageSize);
    if (end <= start)
        return;
    g_ContentBytes += end - start;
    g_Segments[g_SegmentCount++] = {start, end - start, mapping.flags, index};
}

void AddAroundAddress(std::uint64_t address)
{
    // Below one page the subtraction would wrap to a huge address. Otherwise 0x5010 asks for
    // 0x4010 to 0x6010, which AddRange widens to 0x4000 to 0x7000, three pages.
    if (address >= kBytesAroundAddress)
        AddRange(address - kBytesAroundAddress, address + kBytesAroundAddress);
    else
        AddRange(address, address + kBytesAroundAddress);
    // The window below may start in another mapping than the address itself.
    AddRange(address, address + kBytesAroundAddress);
}

// Sorts the segments by address and merges those that overlap or touch inside one mapping, so the
// program headers are in address order without overlaps; answers the bytes they hold.
std::uint64_t SortAndMergeSegments()
{
    // An insertion sort works in place and needs no allocation, and the table holds at most
    // kMaxSegments entries.
    for (int index = 1; index < g_SegmentCount; ++index)
    {
        const Segment moving = g_Segments[index];
        int at = index;
        while (at > 0 && g_Segments[at - 1].address > moving.address)
        {
            g_Segments[at] = g_Segments[at - 1];
            --at;
        }
        g_Segments[at] = moving;
    }
    int kept = 0;
    for (int index = 0; index < g_SegmentCount; ++index)
    {
        const Segment& next = g_Segments[index];
        if (kept > 0)
        {
            Segment& last = g_Segments[kept - 1];
            const std::uint64_t lastEnd = last.address + last.size;
            // Segments of different mappings stay apart even when they touch, because one program
            // header carries a single set of access flags. With 0x4000 to 0x7000 followed by
            // 0x5000 to 0x7000 in one mapping, the second adds nothing and is dropped.
            if (next.mapping == last.mapping && next.address <= lastEnd)
            {
                const std::uint64_t nextEnd = next.address + next.size;
                if (nextEnd > lastEnd)
                    last.size = nextEnd - last.address;
                continue;
            }
        }
        // The kept count never passes the read index, so compacting in the same array does not
        // overwrite a segment that is still to be read.
        g_Segments[kept++] = next;
    }
    g_SegmentCount = kept;
    std::uint64_t bytes = 0;
    for (int index = 0; index < g_SegmentCount; ++index)
        bytes += g_Segments[index].size;
    return bytes;
}

// The memory the dump keeps, most useful first, so the budget cuts the least useful.
void ChooseSegments(const SystemCrashContext& context)
{
    const SystemCrashRegisters& r = context.registers;
    // The live frames lie above the stack pointer; the red zone below it may hold the leaf's locals.
    const std::uint64_t stackStart = r.rsp > kStackRedZone ? r.rsp - kStackRedZone : r.rsp;
    // With rsp ending in 0x1234, the start 0x11B4 rounds down to 0x1000 and the end 0x1011B4
    // rounds up to 0x102000: 257 pages, or fewer if the stack's mapping ends sooner.
    AddRange(stackStart, stackStart + kMaxStackBytes);
    AddAroundAddress(r.rip);
    // Zero stands for a signal that carried no fault address.
    if (context.faultAddress != 0)
        AddAroundAddress(context.faultAddress);
    for (const std::uint64_t value : {r.rax, r.rbx, r.rcx, r.rdx, r.rsi, r.rdi, r.rbp, r.r8, r.r9, r.r10, r.r11,
                                      r.r12, r.r13, r.r14, r.r15})
        AddAroundAddress(value);
    // Image pages come last and take what is left. The stack, rip, the fault address and 15
    // registers use at most 1 + 2 * 17 = 35 segments, so at least 477 remain for the images.
    for (int index = 0; index < g_MappingCount; ++index)
    {
        const Mapping& mapping = g_Mappings[index];
        if (mapping.helperImage)
            AddRange(mapping.start, mapping.end);
        else if (mapping.elfImageStart)
            AddRange(mapping.start, mapping.start + kPageSize);
    }
}

// Reads until the end of the file or a full buffer, since one read of a /proc file may return only
// part of it. Answers 0 when the file cannot be opened and adds no terminating zero; callers that
// need one must leave room for it.
long ReadProcFile(const char* path, char* buffer, std::size_t capacity)
{
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    long length = 0;
    while (static_cast<std::size_t>(length) < capacity)
    {
        const ssize_t count = ::read(descriptor, buffer + length, capacity - static_cast<std::size_t>(length));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        length += count;
    }
    ::close(descriptor);
    return length;
}

// Must run on the crashed thread: the thread id and the fs base are asked of the current thread,
// while the other register values come from the saved context. Registers the context does not
// supply, such as ds and es, stay zero.
void FillStatus(elf_prstatus& status, const SystemCrashContext& context)
{
    std::memset(&status, 0, sizeof(status));
    status.pr_info.si_signo = context.signalNumber;
    status.pr_info.si_code = context.signalCode;
    status.pr_cursig = static_cast<short>(context.signalNumber);
    status.pr_pid = static_cast<pid_t>(::syscall(SYS_gettid));
    status.pr_ppid = ::getppid();
    status.pr_pgrp = ::getpgrp();
    status.pr_sid = ::getsid(0);
    const SystemCrashRegisters& r = context.registers;
    user_regs_struct registers{};
    registers.r15 = r.r15;
    registers.r14 = r.r14;
    registers.r13 = r.r13;
    registers.r12 = r.r12;
    registers.rbp = r.rbp;
    registers.rbx = r.rbx;
    registers.r11 = r.r11;
    registers.r10 = r.r10;
    registers.r9 = r.r9;
    registers.r8 = r.r8;
    registers.rax = r.rax;
    registers.rcx = r.rcx;
    registers.rdx = r.rdx;
    registers.rsi = r.rsi;
    registers.rdi = r.rdi;
    // All bits set means the thread was not inside a system call; a zero would read as system call
    // number 0, and a debugger could try to restart it.
    registers.orig_rax = ~0ull;
    registers.rip = r.rip;
    registers.cs = r.cs;
    registers.eflags = r.eflags;
    registers.rsp = r.rsp;
    registers.ss = r.ss;
    // The crash runs on the crashed thread, so its thread pointer is this thread's.
    unsigned long fsBase = 0;
    ::syscall(SYS_arch_prctl, ARCH_GET_FS, &fsBase);
    registers.fs_base = fsBase;
    static_assert(sizeof(registers) == sizeof(status.pr_reg), "register layouts differ");
    // pr_reg is a plain array of register words, so the named structure is filled first and then
    // copied over it; the assertion above guards the sizes.
    std::memcpy(&status.pr_reg, &registers, sizeof(registers));
}

void FillProcessInfo(elf_prpsinfo& info)
{
    std::memset(&info, 0, sizeof(info));
    info.pr_sname = 'R';
    info.pr_uid = ::getuid();
    info.pr_gid = ::getgid();
    info.pr_pid = ::getpid();
    info.pr_ppid = ::getppid();
    info.pr_pgrp = ::getpgrp();
    info.pr_sid = ::getsid(0);
    // One byte less than the field is read into zeroed memory, so the text stays terminated. The
    // same holds for pr_psargs below.
    long length = ReadProcFile("/proc/self/comm", info.pr_fname, sizeof(info.pr_fname) - 1);
    for (long index = 0; index < length; ++index)
    {
        if (info.pr_fname[index] == '\n')
            info.pr_fname[index] = '\0';
    }
    length = ReadProcFile("/proc/self/cmdline", info.pr_psargs, sizeof(info.pr_psargs) - 1);
    // Arguments in cmdline are separated by zero bytes. The loop stops before the last byte so the
    // final terminator survives: "a", 0, "b", 0 becomes "a b" and a zero.
    for (long index = 0; index + 1 < length; ++index)
    {
        if (info.pr_psargs[index] == '\0')
            info.pr_psargs[index] = ' ';
    }
}

// Writes a note (name "CORE") at offset; answers the offset after it.
bool WriteNote(int descriptor, std::uint64_t& offset, std::uint32_t type, const void* description,
               std::size_t descriptionSize)
{
    struct
    {
        Elf64_Nhdr header;
        char name[8];
    } head{};
    // The name size counts "CORE" and its zero, 5 bytes, while the field takes 8 because names are
    // padded to a multiple of 4.
    head.header.n_namesz = 5;
    head.header.n_descsz = static_cast<Elf64_Word>(descriptionSize);
    head.header.n_type = type;
    std::memcpy(head.name, "CORE", 5);
    bool ok = ::pwrite(descriptor, &head, sizeof(head), static_cast<off_t>(offset)) == static_cast<ssize_t>(sizeof(head));
    offset += sizeof(head);
    ok = ok && (descriptionSize == 0 || ::pwrite(descriptor, description, descriptionSize, static_cast<off_t>(offset)) ==
                                            static_cast<ssize_t>(descriptionSize));
    // The offset advances even after a failed write, so later notes keep their planned places. A
    // 10-byte description takes 12 bytes here, after 20 for the header and name.
    offset += AlignUp(descriptionSize, 4);
    return ok;
}

// Must give exactly the distance WriteNote moves its offset, since the note header's size and the
// start of the memory contents are computed from it before a note is written.
std::size_t NoteSize(std::size_t descriptionSize)
{
    return sizeof(Elf64_Nhdr) + 8 + AlignUp(descriptionSize, 4);
}

// Copies memory into the file; pages that cannot be read stay holes (zeros).
void WriteContents(int descriptor, const Segment& segment, std::uint64_t offset)
{
    std::uint64_t done = 0;
    while (done < segment.size)
    {
        std::uint64_t chunk = segment.size - done;
        if (chunk > (1u << 20))
            chunk = 1u << 20;
        // The memory is handed straight to the kernel, which reports an unreadable source page as
        // an error or a short write instead of raising a fault inside the crash handler.
        const ssize_t written = ::pwrite(descriptor, reinterpret_cast<const void*>(segment.address + done), chunk,
                                         static_cast<off_t>(offset + done));
        if (written > 0)
        {
            done += static_cast<std::uint64_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // An unreadable page: skip it.
        done = AlignUp(done + 1, kPageSize);
    }
}
} // namespace

bool SystemCoreDumpsAvailable()
{
    return kCoreDumpsAvailable;
}

bool SystemWriteCoreDump(int descriptor, const SystemCrashContext& context)
{
    if (!kCoreDumpsAvailable)
        return false;
    // The tables keep their contents between calls, so without this reset a second dump would
    // append to the first one's mappings and segments.
    g_MappingCount = 0;
    g_SegmentCount = 0;
    g_ContentBytes = 0;
    g_FileCount = 0;
    g_FileNamesLength = 0;
    if (descriptor < 0 || !SystemForEachMapping(&CollectMapping, nullptr))
        return false;
    ChooseSegments(context);
    SortAndMergeSegments();

    // Static storage keeps these buffers off the signal handler's limited stack.
    static elf_prstatus status;
    static elf_prpsinfo processInfo;
    static char auxv[4096];
    FillStatus(status, context);
    FillProcessInfo(processInfo);
    const long auxvLength = ReadProcFile("/proc/self/auxv", auxv, sizeof(auxv));
    const std::size_t fileHeaderSize = 2 * sizeof(std::uint64_t);
    const std::size_t fileRangesSize = static_cast<std::size_t>(g_FileCount) * 3 * sizeof(std::uint64_t);
    // With 2 file mappings and 40 bytes of names this is 16 + 48 + 40 = 104 bytes. Padding is left
    // out here because the note's own size field must hold the unpadded length; NoteSize adds it.
    const std::size_t fileNoteSize = fileHeaderSize + fileRangesSize + g_FileNamesLength;
    const std::size_t notesSize = NoteSize(sizeof(status)) + NoteSize(sizeof(processInfo)) +
                                  NoteSize(static_cast<std::size_t>(auxvLength)) + NoteSize(fileNoteSize);

    // One extra program header describes the notes. With 10 segments this is 64 + 11 * 56 = 680,
    // the offset where the first note begins.
    const std::uint64_t headersSize = sizeof(Elf64_Ehdr) + (1 + g_SegmentCount) * sizeof(Elf64_Phdr);
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(1 + g_SegmentCount);
    bool ok = ::pwrite(descriptor, &header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header));

    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = headersSize;
    note.p_filesz = notesSize;
    ok = ok && ::pwrite(descriptor, &note, sizeof(note), sizeof(Elf64_Ehdr)) == static_cast<ssize_t>(sizeof(note));
    // Contents start on a page boundary, and segment addresses are page-aligned too, so file
    // offset and address agree modulo p_align, as ELF asks of loadable segments.
    std::uint64_t dataOffset = AlignUp(headersSize + notesSize, kPageSize);
    for (int index = 0; index < g_SegmentCount; ++index)
    {
        const Segment& segment = g_Segments[index];
        Elf64_Phdr load{};
        load.p_type = PT_LOAD;
        load.p_flags = segment.flags;
        load.p_offset = dataOffset;
        load.p_vaddr = segment.address;
        load.p_filesz = segment.size;
        load.p_memsz = segment.size;
        load.p_align = kPageSize;
        const off_t at = static_cast<off_t>(sizeof(Elf64_Ehdr) + (1 + index) * sizeof(Elf64_Phdr));
        ok = ok && ::pwrite(descriptor, &load, sizeof(load), at) == static_cast<ssize_t>(sizeof(load));
        dataOffset += AlignUp(segment.size, kPageSize);
    }

    std::uint64_t offset = headersSize;
    // The call stands before "&& ok" so that it runs even after an earlier failure and still moves
    // offset forward.
    ok = WriteNote(descriptor, offset, NT_PRSTATUS, &status, sizeof(status)) && ok;
    ok = WriteNote(descriptor, offset, NT_PRPSINFO, &processInfo, sizeof(processInfo)) && ok;
    ok = WriteNote(descriptor, offset, NT_AUXV, auxv, static_cast<std::size_t>(auxvLength)) && ok;
    // The file note's parts go out one after another, behind a header that gives their size.
    Elf64_Nhdr fileHeader{5, static_cast<Elf64_Word>(fileNoteSize), NT_FILE};
    char name[8] = "CORE";
    const std::uint64_t counts[2] = {static_cast<std::uint64_t>(g_FileCount), kPageSize};
    ok = ok && ::pwrite(descriptor, &fileHeader, sizeof(fileHeader), static_cast<off_t>(offset)) == sizeof(fileHeader);
    offset += sizeof(fileHeader);
    ok = ok && ::pwrite(descriptor, name, sizeof(name), static_cast<off_t>(offset)) == sizeof(name);
    offset += sizeof(name);
    ok = ok && ::pwrite(descriptor, counts, sizeof(counts), static_cast<off_t>(offset)) == sizeof(counts);
    offset += sizeof(counts);
    ok = ok && (fileRangesSize == 0 || ::pwrite(descriptor, g_FileRanges, fileRangesSize, static_cast<off_t>(offset)) ==
                                           static_cast<ssize_t>(fileRangesSize));
    offset += fileRangesSize;
    ok = ok && (g_FileNamesLength == 0 || ::pwrite(descriptor, g_FileNames, g_FileNamesLength, static_cast<off_t>(offset)) ==
                                              static_cast<ssize_t>(g_FileNamesLength));

    // Repeats the start and steps of the header loop above; the two must stay identical, or the
    // program headers would point at the wrong bytes.
    dataOffset = AlignUp(headersSize + notesSize, kPageSize);
    for (int index = 0; index < g_SegmentCount; ++index)
    {
        WriteContents(descriptor, g_Segments[index], dataOffset);
        dataOffset += AlignUp(g_Segments[index].size, kPageSize);
    }
    // Holes at the end would leave the file short of its last segment.
    return ok && ::ftruncate(descriptor, static_cast<off_t>(dataOffset)) == 0;
}
