/*
 * Walks the process's memory map and reads ELF files to find modules, mappings and symbols. A
 * reader parses /proc/self/maps a line at a time, and the module and mapping walks pass what they
 * find to a visitor that stops them by returning false. A run-time address minus its module's load
 * bias gives the virtual address that the symbol search expects. That search reads the file on
 * disk in small pieces, and the working buffers are of fixed size, with no heap containers.
 */
#include "Platform/Linux/SystemModules.h"

#include "Platform/Linux/SystemCrashServices.h"

#include <cerrno>
#include <cstring>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
struct MapsLine
{
    std::uintptr_t start;
    std::uintptr_t end;
    std::uint64_t offset;
    char perms[5];
    // Points into the reader's line buffer, so the next call of Next overwrites it; whoever needs
    // the path longer must copy it.
    const char* path; // "" for anonymous mappings
};

// Reads /proc/self/maps line by line through a fixed buffer.
class MapsReader
{
public:
    MapsReader() : m_Descriptor(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
    ~MapsReader()
    {
        if (m_Descriptor >= 0)
            ::close(m_Descriptor);
    }
    bool IsOpen() const { return m_Descriptor >= 0; }
    bool Next(MapsLine& line);

private:
    bool ReadLine();

    int m_Descriptor;
    char m_Buffer[4096];
    // The unread bytes of m_Buffer run from m_Begin up to m_End; when the two are equal the next
    // read refills the buffer.
    std::size_t m_Begin = 0;
    std::size_t m_End = 0;
    char m_Line[1200];
};

// Takes characters up to the line break and refills the buffer on the way, so a line may span two
// reads. A last line without a line break still counts; the answer is false only when there was
// nothing left to take.
bool MapsReader::ReadLine()
{
    std::size_t length = 0;
    bool any = false;
    for (;;)
    {
        if (m_Begin == m_End)
        {
            const ssize_t count = ::read(m_Descriptor, m_Buffer, sizeof(m_Buffer));
            if (count < 0 && errno == EINTR)
                continue;
            // A read error ends the walk in the same way as the end of the file.
            if (count <= 0)
                break;
            m_Begin = 0;
            m_End = static_cast<std::size_t>(count);
        }
        any = true;
        const char character = m_Buffer[m_Begin++];
        if (character == '\n')
            break;
        // An overlong line (a very long path) is cut; the address fields come first.
        if (length + 1 < sizeof(m_Line))
            m_Line[length++] = character;
    }
    m_Line[length] = '\0';
    return any;
}

// Steps over the current field and the spaces behind it. At the end of the text it stays put, so
// absent fields come out empty.
const char* SkipField(const char* text)
{
    while (*text != '\0' && *text != ' ')
        ++text;
    while (*text == ' ')
        ++text;
    return text;
}

bool MapsReader::Next(MapsLine& line)
{
    if (m_Descriptor < 0 || !ReadLine())
        return false;
    // start-end perms offset dev inode path
    const char* cursor = m_Line;
    std::uint64_t value = 0;
    cursor = SystemParseHex(cursor, value);
    line.start = static_cast<std::uintptr_t>(value);
    if (*cursor == '-')
        ++cursor;
    cursor = SystemParseHex(cursor, value);
    line.end = static_cast<std::uintptr_t>(value);
    cursor = SkipField(cursor); // to perms
    for (int index = 0; index < 4; ++index)
        line.perms[index] = cursor[index] != '\0' ? cursor[index] : '-';
    line.perms[4] = '\0';
    cursor = SkipField(cursor); // to offset
    SystemParseHex(cursor, line.offset);
    cursor = SkipField(cursor); // to dev
    cursor = SkipField(cursor); // to inode
    line.path = SkipField(cursor);
    return true;
}

// The bias of an image whose ELF header is mapped at base: base minus the page-aligned virtual
// address of the load segment that starts the file.
bool ReadLoadBias(std::uintptr_t base, std::uintptr_t& bias)
{
    Elf64_Ehdr header;
    // A file mapped from its start need not be an ELF image; without the magic bytes it is no
    // module.
    if (!SystemSafeReadMemory(base, &header, sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return false;
    bias = base;
    // The limit of 256 bounds the walk when the header holds an absurd count. If no load segment
    // can be read, the bias stays at base.
    for (unsigned index = 0; index < header.e_phnum && index < 256; ++index)
    {
        Elf64_Phdr segment;
        if (!SystemSafeReadMemory(base + header.e_phoff + index * sizeof(Elf64_Phdr), &segment, sizeof(segment)))
            return true;
        if (segment.p_type == PT_LOAD)
        {
            const std::uint64_t pageMask = ~static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE) - 1);
            // A position-independent image with p_vaddr 0 and p_offset 0 gets a bias equal to
            // base; one linked for 0x400000 and mapped there gets 0.
            bias = base - ((segment.p_vaddr & pageMask) - (segment.p_offset & pageMask));
            return true;
        }
    }
    return true;
}

// Cuts the text to capacity - 1 characters and terminates it; capacity must be at least 1.
void CopyPath(char* target, std::size_t capacity, const char* source)
{
    std::size_t length = 0;
    while (source[length] != '\0' && length + 1 < capacity)
    {
        target[length] = source[length];
        ++length;
    }
    target[length] = '\0';
}

bool ReadAt(int descriptor, void* buffer, std::size_t size, std::uint64_t offset)
{
    // A short read counts as failure, so no caller goes on with a half-filled structure.
    return ::pread(descriptor, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The symbol table (full first, else dynamic) and its string table's section header.
SystemSymbolTable FindSymbolSections(int descriptor, Elf64_Shdr& symbols, Elf64_Shdr& strings)
{
    // symbols and strings are written only when a table is found; after kSystemSymbolsNone they
    // must not be used.
    Elf64_Ehdr header;
    if (!ReadAt(descriptor, &header, sizeof(header), 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return kSystemSymbolsNone;
    SystemSymbolTable found = kSystemSymbolsNone;
    for (unsigned index = 0; index < header.e_shnum; ++index)
    {
        Elf64_Shdr section;
        if (!ReadAt(descriptor, &section, sizeof(section), header.e_shoff + index * sizeof(Elf64_Shdr)))
            break;
        const bool full = section.sh_type == SHT_SYMTAB;
        if ((!full && section.sh_type != SHT_DYNSYM) || (!full && found == kSystemSymbolsFull))
            continue;
        Elf64_Shdr names;
        // sh_link is the index of the string table's section. The entry size is checked because
        // the table is later read as an array of Elf64_Sym.
        if (section.sh_link >= header.e_shnum || section.sh_entsize != sizeof(Elf64_Sym) ||
            !ReadAt(descriptor, &names, sizeof(names), header.e_shoff + section.sh_link * sizeof(Elf64_Shdr)))
            continue;
        strings = names;
        symbols = section;
        // A dynamic table is kept as a fallback while the search goes on, and a full table found
        // later replaces it. A stripped file therefore ends with the exported symbols.
        found = full ? kSystemSymbolsFull : kSystemSymbolsExported;
        if (full)
            break;
    }
    return found;
}
} // namespace

// Joins neighbouring lines with the same path into one module and reports it once its end is
// known. The answer is false only when the map cannot be opened; a visitor that stops the walk
// still gives true.
bool SystemForEachModule(SystemModuleVisitor visit, void* user)
{
    MapsReader reader;
    if (!reader.IsOpen())
        return false;
    SystemModuleInfo module;
    bool open = false;
    MapsLine line;
    while (reader.Next(line))
    {
        // Lines of one file at 0x1000-0x2000, 0x2000-0x5000 and 0x5000-0x6000 become one module
        // from 0x1000 to 0x6000. A line with another path, or with none, ends it.
        if (open && std::strcmp(line.path, module.path) == 0)
        {
            module.end = line.end;
            continue;
        }
        if (open && !visit(module, user))
            return true;
        open = false;
        // A module begins where a file's first byte is mapped. The '/' test leaves out anonymous
        // memory and entries such as [heap].
        if (line.path[0] != '/' || line.offset != 0)
            continue;
        module.base = line.start;
        module.end = line.end;
        CopyPath(module.path, sizeof(module.path), line.path);
        open = ReadLoadBias(line.start, module.loadBias);
    }
    // No further line follows the last module to trigger its report, so it is reported here.
    if (open)
        visit(module, user);
    return true;
}

namespace
{
struct ModuleSearch
{
    std::uintptr_t address;
    SystemModuleInfo* result;
    bool found;
};

bool MatchModule(const SystemModuleInfo& module, void* user)
{
    ModuleSearch& search = *static_cast<ModuleSearch*>(user);
    // True asks for the next module, so the walk goes on until one holds the address. The end is
    // exclusive, and a gap between two mappings of a module counts as inside it.
    if (search.address < module.base || search.address >= module.end)
        return true;
    *search.result = module;
    search.found = true;
    return false;
}
} // namespace

bool SystemFindModuleOf(std::uintptr_t address, SystemModuleInfo& module)
{
    // Lives on this stack frame for the length of the walk and reaches the visitor as its user
    // pointer; module is written only on a match.
    ModuleSearch search{address, &module, false};
    SystemForEachModule(&MatchModule, &search);
    return search.found;
}

bool SystemForEachMapping(SystemMappingVisitor visit, void* user)
{
    MapsReader reader;
    if (!reader.IsOpen())
        return false;
    MapsLine line;
    while (reader.Next(line))
    {
        SystemMapping mapping;
        mapping.start = line.start;
        mapping.end = line.end;
        mapping.offset = line.offset;
        mapping.readable = line.perms[0] == 'r';
        mapping.writable = line.perms[1] == 'w';
        mapping.executable = line.perms[2] == 'x';
        // The fourth letter is 's' for shared and 'p' for private mappings.
        mapping.shared = line.perms[3] == 's';
        mapping.path = line.path;
        if (!visit(mapping, user))
            break;
    }
    return true;
}

bool SystemFindMapping(std::uintptr_t address, std::uintptr_t& start, std::uintptr_t& end)
{
    MapsReader reader;
    MapsLine line;
    // If the map could not be opened, Next answers false at once and the search ends as not found.
    while (reader.Next(line))
    {
        if (address >= line.start && address < line.end)
        {
            start = line.start;
            end = line.end;
            return true;
        }
    }
    return false;
}

SystemSymbolTable SystemElfSymbolTable(const char* path)
{
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return kSystemSymbolsNone;
    Elf64_Shdr symbols;
    Elf64_Shdr strings;
    const SystemSymbolTable table = FindSymbolSections(descriptor, symbols, strings);
    ::close(descriptor);
    return table;
}

// Finds the function whose range holds virtualAddress, then fetches its name with a separate read.
// offset becomes the distance from the function's start.
bool SystemFindElfSymbol(const char* path, std::uint64_t virtualAddress, char* name, std::size_t capacity,
                         std::uint64_t& offset)
{
    if (capacity == 0)
        return false;
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    Elf64_Shdr symbols;
    Elf64_Shdr strings;
    bool found = false;
    Elf64_Sym best{};
    if (FindSymbolSections(descriptor, symbols, strings) != kSystemSymbolsNone)
    {
        const std::uint64_t count = symbols.sh_size / sizeof(Elf64_Sym);
        Elf64_Sym chunk[128];
        for (std::uint64_t first = 0; first < count && !found; first += 128)
        {
            // The table is read 128 entries at a time: 300 entries come as 128, 128 and 44.
            const std::uint64_t inChunk = count - first < 128 ? count - first : 128;
            if (!ReadAt(descriptor, chunk, inChunk * sizeof(Elf64_Sym), symbols.sh_offset + first * sizeof(Elf64_Sym)))
                break;
            for (std::uint64_t index = 0; index < inChunk; ++index)
            {
                const Elf64_Sym& symbol = chunk[index];
                const int type = ELF64_ST_TYPE(symbol.st_info);
                // Undefined symbols are imports with no code in this file, so their values say
                // nothing about an address here.
                if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF)
                    continue;
                // A function at 0x1200 of size 0x40 covers 0x1200 to 0x123f, so 0x1210 matches
                // with offset 0x10. A symbol of size 0 matches nothing.
                if (virtualAddress >= symbol.st_value && virtualAddress < symbol.st_value + symbol.st_size)
                {
                    best = symbol;
                    found = true;
                    break;
                }
            }
        }
    }
    if (found)
    {
        // The read may run on into the names that follow, but the name's own zero ends the string.
        // One byte is kept back for the terminator set below, which cuts a longer name and makes a
        // failed read an empty string.
        const ssize_t read = best.st_name < strings.sh_size
                                 ? ::pread(descriptor, name, capacity - 1, static_cast<off_t>(strings.sh_offset + best.st_name))
                                 : -1;
        name[read > 0 ? read : 0] = '\0';
        offset = virtualAddress - best.st_value;
        // A symbol without a readable name counts as not found, although offset has been written
        // by then.
        found = read > 0 && name[0] != '\0';
    }
    ::close(descriptor);
    return found;
}

// Returns the first character that is no digit, so the caller can parse on from there: "1f-" gives
// 31 and points at the '-'. Without digits the value is 0 and text comes back unchanged. Capital
// letters end the number, as the kernel writes the map in lower case.
const char* SystemParseHex(const char* text, std::uint64_t& value)
{
    value = 0;
    for (;; ++text)
    {
        const char c = *text;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
        else
            return text;
    }
}
