// The reader side of the source lines: a fresh process (started by a crashing one) that reads the
// images' debug information and call-frame tables through elfutils' libdwfl.
#include "Platform/Linux/SystemSourceLines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

namespace
{
// More than a whole request can need (a module map, 100 addresses and 1 MiB of stack).
constexpr std::size_t kMaxRequestBytes = 8u << 20;

struct Module
{
    // Added to an image's own virtual address, it gives the address in the crashed process.
    std::uint64_t loadBias;
    std::string path;
};

// The parsed request. addresses and isReturnAddress run in parallel, one entry in each per 'A'
// line. The stack walk happens only when hasRegisters is set.
struct Request
{
    std::vector<Module> modules;
    std::vector<std::uint64_t> addresses;
    std::vector<bool> isReturnAddress;
    bool hasRegisters = false;
    // Entries 0 to 15 follow the unwinder's numbering; entry 16 is the instruction address.
    Dwarf_Word registers[17] = {};
    std::uint64_t stackStart = 0;
    std::string stack;
};

// Reads until end of file, which comes once the asking side shuts down its sending direction. A
// read error or a text above the limit fails the whole request.
bool ReadAll(int input, std::string& text)
{
    char buffer[65536];
    for (;;)
    {
        const ssize_t count = ::read(input, buffer, sizeof(buffer));
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > kMaxRequestBytes)
            return false;
    }
}

// Skips spaces, reads one hex number and leaves cursor on the first character after it. Without
// digits the value is 0 and cursor stays where the spaces ended.
std::uint64_t TakeHex(const char*& cursor)
{
    while (*cursor == ' ')
        ++cursor;
    char* end = nullptr;
    const std::uint64_t value = std::strtoull(cursor, &end, 16);
    cursor = end;
    return value;
}

// Reads one line at a time, its first character naming the kind. An unknown kind, an empty line or
// a line without its newline fails the request, and so does a text that ends before 'E', so a
// request cut short is not answered.
bool ParseRequest(const std::string& text, Request& request)
{
    std::size_t position = 0;
    while (position < text.size())
    {
        const std::size_t end = text.find('\n', position);
        if (end == std::string::npos)
            return false;
        const std::string line = text.substr(position, end - position);
        position = end + 1;
        const char* cursor = line.c_str() + 1;
        switch (line.empty() ? '\0' : line[0])
        {
            case 'M':
            {
                Module module;
                module.loadBias = TakeHex(cursor);
                // The path is the whole rest of the line after one separating space, so spaces
                // inside it survive.
                module.path = *cursor == ' ' ? cursor + 1 : cursor;
                request.modules.push_back(module);
                break;
            }
            case 'A':
                request.addresses.push_back(TakeHex(cursor));
                request.isReturnAddress.push_back(TakeHex(cursor) != 0);
                break;
            case 'R':
                for (Dwarf_Word& value : request.registers)
                    value = TakeHex(cursor);
                request.hasRegisters = true;
                break;
            case 'S':
            {
                request.stackStart = TakeHex(cursor);
                const std::uint64_t length = TakeHex(cursor);
                // The raw stack bytes start right after this line's newline. They are taken by
                // length, as they may contain newlines themselves, and position then skips them so
                // that parsing goes on at the next line.
                if (length > text.size() - position)
                    return false;
                request.stack = text.substr(position, static_cast<std::size_t>(length));
                position += static_cast<std::size_t>(length);
                break;
            }
            case 'E': return true;
            default: return false;
        }
    }
    return false;
}

// A file named relative to its compilation's folder is given with that folder in front.
std::string AbsoluteSourcePath(Dwfl_Module* module, std::uint64_t address, const char* file)
{
    std::filesystem::path path(file);
    if (path.is_relative())
    {
        Dwarf_Addr bias = 0;
        Dwarf_Die* unit = dwfl_module_addrdie(module, address, &bias);
        Dwarf_Attribute attribute;
        const char* folder = unit != nullptr ? dwarf_formstring(dwarf_attr(unit, DW_AT_comp_dir, &attribute)) : nullptr;
        if (folder != nullptr)
            path = std::filesystem::path(folder) / path;
    }
    // With the folder "/src/build", the name "../a.cpp" becomes "/src/a.cpp". The path is only
    // rewritten as text, so the file need not exist here.
    return path.lexically_normal().string();
}

// "<line> <offset> <file>" in hex, the file's path without "dir/../" detours; "0 0 " when unknown.
std::string DescribeLine(Dwfl* dwfl, std::uint64_t address, bool isReturnAddress)
{
    // A return address may sit just past its call's line; look up the call instruction.
    const std::uint64_t lookup = isReturnAddress && address != 0 ? address - 1 : address;
    Dwfl_Module* module = dwfl_addrmodule(dwfl, lookup);
    Dwfl_Line* line = module != nullptr ? dwfl_module_getsrc(module, lookup) : nullptr;
    Dwarf_Addr lineAddress = 0;
    int number = 0;
    const char* file = line != nullptr ? dwfl_lineinfo(line, &lineAddress, &number, nullptr, nullptr, nullptr) : nullptr;
    // Line number 0 means that the compiler tied no source line to the code, so it counts as
    // unknown too.
    if (file == nullptr || number <= 0 || lineAddress > address)
        return "0 0 ";
    char numbers[64];
    std::snprintf(numbers, sizeof(numbers), "%x %llx ", static_cast<unsigned>(number),
                  static_cast<unsigned long long>(address - lineAddress));
    return numbers + AbsoluteSourcePath(module, lookup, file);
}

// State shared by the libdwfl callbacks below, which receive it as their user pointer. It borrows
// the request, which has to outlive the walk.
struct Walk
{
    const Request* request;
    pid_t thread;
    bool threadListed = false;
    std::vector<std::uint64_t> frames;
};

// libdwfl calls this until it answers 0, so threadListed makes the list exactly one thread long.
// The pointer stored in threadUser comes back as the user argument of SetInitialRegisters.
pid_t NextThread(Dwfl*, void* user, void** threadUser)
{
    Walk& walk = *static_cast<Walk*>(user);
    if (walk.threadListed)
        return 0;
    walk.threadListed = true;
    *threadUser = &walk;
    return walk.thread;
}

// Only the stack bytes that came with the request are memory here.
bool ReadStackWord(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* user)
{
    const Request& request = *static_cast<Walk*>(user)->request;
    if (address < request.stackStart || address - request.stackStart + sizeof(Dwarf_Word) > request.stack.size())
        return false;
    // Copied with memcpy because neither the address nor the string's bytes need be aligned for a
    // word.
    std::memcpy(result, request.stack.data() + (address - request.stackStart), sizeof(Dwarf_Word));
    return true;
}

bool SetInitialRegisters(Dwfl_Thread* thread, void* user)
{
    const Request& request = *static_cast<Walk*>(user)->request;
    // The instruction address is handed over separately, since only registers 0 to 15 go through
    // the numbered call.
    dwfl_thread_state_register_pc(thread, request.registers[16]);
    return dwfl_thread_state_registers(thread, 0, 16, request.registers);
}

int TakeFrame(Dwfl_Frame* frame, void* user)
{
    Walk& walk = *static_cast<Walk*>(user);
    Dwarf_Addr address = 0;
    if (!dwfl_frame_pc(frame, &address, nullptr))
        return DWARF_CB_ABORT;
    walk.frames.push_back(address);
    // Aborting merely ends the walk at the frame limit; the frames gathered so far, including this
    // one, are kept.
    return walk.frames.size() < static_cast<std::size_t>(SystemSourceLineAnswers::kMaxFrames) ? DWARF_CB_OK
                                                                                                : DWARF_CB_ABORT;
}

std::vector<std::uint64_t> WalkStack(Dwfl* dwfl, const Request& request)
{
    static const Dwfl_Thread_Callbacks kCallbacks = {&NextThread, nullptr, &ReadStackWord, &SetInitialRegisters,
                                                     nullptr, nullptr};
    // The id serves to match the thread NextThread lists with the one asked for below. Registers
    // and stack words come from the request through the callbacks, not from a live process.
    Walk walk{&request, ::getppid() > 0 ? ::getppid() : 1, false, {}};
    if (!dwfl_attach_state(dwfl, nullptr, walk.thread, &kCallbacks, &walk))
        return {};
    // The result is ignored on purpose: a walk that stops early still leaves useful frames in
    // walk.
    dwfl_getthread_frames(dwfl, walk.thread, &TakeFrame, &walk);
    return walk.frames;
}

// Repeats the write because one call may accept only part of the text.
bool WriteAll(int output, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t count = ::write(output, text.data() + done, text.size() - done);
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}
} // namespace

// Takes the request in whole, describes every asked address and then every walked frame, and
// writes the answer in one go. The asking side starts reading only after it has sent everything,
// so reading first suits both ends. Answers 0 on success, or 1 when the request, the libdwfl
// session or the writing fails.
int ServeSourceLineRequest(int input, int output)
{
    // Debug information is looked up on this machine only: never ask a network service while a
    // crash report waits.
    ::unsetenv("DEBUGINFOD_URLS");
    std::string text;
    Request request;
    if (!ReadAll(input, text) || !ParseRequest(text, request))
        return 1;
    text.clear();

    char* debugInfoPath = nullptr;
    Dwfl_Callbacks callbacks{};
    callbacks.find_elf = &dwfl_build_id_find_elf;
    callbacks.find_debuginfo = &dwfl_standard_find_debuginfo;
    callbacks.section_address = &dwfl_offline_section_address;
    // It points to a null string, which selects libdwfl's default search path for separate debug
    // files.
    callbacks.debuginfo_path = &debugInfoPath;
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (dwfl == nullptr)
        return 1;
    dwfl_report_begin(dwfl);
    for (const Module& module : request.modules)
    {
        const std::string name = std::filesystem::path(module.path).filename().string();
        // The final true makes libdwfl add the bias to each segment's own address: bias
        // 0x7f0000000000 and segment 0x1000 give 0x7f0000001000. An image that cannot be opened is
        // passed over, and its addresses then come out as "0 0 ".
        dwfl_report_elf(dwfl, name.c_str(), module.path.c_str(), -1, module.loadBias, true);
    }
    dwfl_report_end(dwfl, nullptr, nullptr);

    std::string answer;
    char prefix[64];
    for (std::size_t index = 0; index < request.addresses.size(); ++index)
    {
        std::snprintf(prefix, sizeof(prefix), "L %zx ", index);
        answer += prefix + DescribeLine(dwfl, request.addresses[index], request.isReturnAddress[index]) + "\n";
    }
    if (request.hasRegisters)
    {
        const std::vector<std::uint64_t> frames = WalkStack(dwfl, request);
        for (std::size_t index = 0; index < frames.size(); ++index)
        {
            std::snprintf(prefix, sizeof(prefix), "F %llx ", static_cast<unsigned long long>(frames[index]));
            // Frame 0 is the interrupted instruction itself; the later ones are treated as return
            // addresses.
            answer += prefix + DescribeLine(dwfl, frames[index], index != 0) + "\n";
        }
    }
    // The closing mark lets the asking side tell a whole answer from one cut short.
    answer += "E\n";
    dwfl_end(dwfl);
    return WriteAll(output, answer) ? 0 : 1;
}

// Returns only when the switch is not the first argument; otherwise the process serves one request
// over its standard streams and ends here.
void RunSourceLineReaderIfRequested(int argumentCount, char** arguments)
{
    if (argumentCount < 2 || std::strcmp(arguments[1], kSourceLineReaderSwitch) != 0)
        return;
    const int code = ServeSourceLineRequest(STDIN_FILENO, STDOUT_FILENO);
    // No exit handlers, no leak report: this process only answered one request.
    ::_exit(code);
}
