#pragma once

#include <cstddef>
#include <cstdint>

// The process's mapped images and their ELF symbols, read from /proc/self/maps and the image files
// with plain system calls into fixed buffers, so that a crash handler can use them.

struct SystemModuleInfo
{
    std::uintptr_t base;     // start of the image's first mapping (its ELF header)
    std::uintptr_t end;      // end of its last file mapping
    std::uintptr_t loadBias; // an address minus the bias is the image's own virtual address
    char path[1024];
};

// Answers false to stop the walk.
typedef bool (*SystemModuleVisitor)(const SystemModuleInfo& module, void* user);
// Calls visit for every ELF image mapped from its file's start, in address order; false when the
// map cannot be read.
bool SystemForEachModule(SystemModuleVisitor visit, void* user);
bool SystemFindModuleOf(std::uintptr_t address, SystemModuleInfo& module);
struct SystemMapping
{
    std::uintptr_t start;
    std::uintptr_t end;
    std::uint64_t offset; // into the mapped file
    bool readable, writable, executable, shared;
    const char* path; // "" for anonymous memory, "[stack]" and the like for the kernel's own
};
typedef bool (*SystemMappingVisitor)(const SystemMapping& mapping, void* user);
// Calls visit for every mapping in address order (the path lives only during the call); false when
// the map cannot be read.
bool SystemForEachMapping(SystemMappingVisitor visit, void* user);
// The single mapping that holds address.
bool SystemFindMapping(std::uintptr_t address, std::uintptr_t& start, std::uintptr_t& end);

// Reads lower-case hexadecimal digits into value and answers where they end (no digit: value 0 and
// text as given). Safe in a signal handler: no allocation, no locale.
const char* SystemParseHex(const char* text, std::uint64_t& value);

enum SystemSymbolTable
{
    kSystemSymbolsNone = 0,
    kSystemSymbolsExported = 1, // only the dynamic symbol table
    kSystemSymbolsFull = 2,     // the full symbol table
};
// Which symbol table the ELF file at path carries.
SystemSymbolTable SystemElfSymbolTable(const char* path);
// The function symbol whose range holds virtualAddress (an image address, bias removed), from the
// full table when there is one, else the dynamic one. Writes the (mangled) name, cut to capacity,
// and the offset into the function; false when none holds it.
bool SystemFindElfSymbol(const char* path, std::uint64_t virtualAddress, char* name, std::size_t capacity,
                         std::uint64_t& offset);
