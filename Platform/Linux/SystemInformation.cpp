/*
 * Answers questions about the machine, the user and the user's folders from small system files,
 * environment variables and system calls. Functions that take a root put it in front of the file
 * paths they read, so another directory tree can stand in for the real one; system calls and
 * environment lookups ignore it. File lookups go through ReadText and are then cut down by key or
 * line end. Nothing is cached, and a missing text value comes back as an empty string.
 */
#include "Platform/Linux/SystemInformation.h"

#include "Platform/Linux/SystemFiles.h"

#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
// Plain joining: path brings its own leading slash, so root should not end in one. A null or empty
// root leaves path unchanged.
EngineString RootedPath(const char* root, const char* path)
{
    EngineString full(root != nullptr ? root : "");
    full += path;
    return full;
}

// Reads a small text file whole; "" when it cannot be read.
EngineString ReadText(const char* path)
{
    const SystemFileHandle file = SystemOpenFile(path, kSystemOpenReadExisting);
    if (file == kInvalidSystemFile)
        return EngineString();
    EngineString text;
    char buffer[4096];
    // Read piece by piece until the end, since files under /proc and /sys do not report a usable
    // size beforehand.
    for (;;)
    {
        const std::int64_t count = SystemReadFile(file, buffer, sizeof(buffer));
        // The size is tested before appending, so the text can exceed 1 MiB by at most one buffer.
        // A failing read ends the loop too, and what was gathered until then is returned.
        if (count <= 0 || text.size() > 1024 * 1024)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    SystemCloseFile(file);
    return text;
}

// The value of "key=value" or "key : value" lines; "" when the key is absent.
EngineString FindKeyedValue(const EngineString& text, const char* key, char separator)
{
    const std::size_t keyLength = std::strlen(key);
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n')
            ++end;
        const char* line = text.c_str() + start;
        // A matching prefix is not enough: after optional blanks the separator must follow.
        // Looking for "model" with ':' passes over "model name : x", because 'n' comes after the
        // blank. The first matching line wins, and its value keeps any blanks after the separator.
        if (end - start > keyLength && std::strncmp(line, key, keyLength) == 0)
        {
            std::size_t cursor = keyLength;
            while (cursor < end - start && (line[cursor] == ' ' || line[cursor] == '\t'))
                ++cursor;
            if (cursor < end - start && line[cursor] == separator)
                return EngineString(line + cursor + 1, end - start - cursor - 1);
        }
        // Steps over the newline; after a last line without one, start lies past the end and the
        // loop stops.
        start = end + 1;
    }
    return EngineString();
}

EngineString Unquote(const EngineString& value)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one. Escapes inside the quotes are left as they are.
    if (value.size() >= 2 && value[0] == '"' && value[value.size() - 1] == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

EngineString WithoutLineEnd(EngineString text)
{
    // A file holding only line ends becomes empty, which callers treat as no value.
    while (!text.empty() && (text[text.size() - 1] == '\n' || text[text.size() - 1] == '\r'))
        text.resize(text.size() - 1);
    return text;
}

// HOME counts only as an absolute path; otherwise the user database entry of the real user id is
// asked. Empty when neither gives a folder.
EngineString HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return EngineString(home);
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr && user->pw_dir != nullptr ? EngineString(user->pw_dir) : EngineString();
}

// The suffix is added only to the home folder, not to the variable's own value: without a usable
// variable, "/home/u" and "/.config" give "/home/u/.config". Empty when no home folder is known
// either.
EngineString FolderFromEnvironment(const char* variable, const char* homeSuffix)
{
    const char* value = std::getenv(variable);
    // Relative values are invalid for these variables and are ignored.
    EngineString folder = value != nullptr && value[0] == '/' ? EngineString(value) : EngineString();
    if (folder.empty())
    {
        folder = HomeFolder();
        if (folder.empty())
            return folder;
        folder += homeSuffix;
    }
    // Trailing slashes go, so "/data//" becomes "/data", but the size test keeps the root folder
    // "/" intact.
    while (folder.size() > 1 && folder[folder.size() - 1] == '/')
        folder.resize(folder.size() - 1);
    return folder;
}

void AddBlockDeviceSerials(dynamic_array<EngineString>& values, const char* root)
{
    const EngineString blockFolder = RootedPath(root, "/sys/block");
    SystemListDirectory(blockFolder.c_str(), [&](const SystemDirectoryEntry& entry) {
        EngineString path = blockFolder;
        path += "/";
        path += entry.name;
        path += "/device/serial";
        const EngineString serial = WithoutLineEnd(ReadText(path.c_str()));
        // Devices without a readable serial are left out, so the list can be shorter than the
        // number of block devices.
        if (!serial.empty())
            values.push_back(serial);
    });
}
} // namespace

EngineString SystemReadTextFile(const char* path)
{
    return ReadText(path);
}

// Takes up to three dotted numbers from the front: "6.8.0-45-generic" gives 6, 8 and 0. All parts
// are zeroed first, so stopping early, as with "6.1-rc2", leaves the rest at 0.
void ParseKernelRelease(const char* release, unsigned& major, unsigned& minor, unsigned& build)
{
    unsigned* parts[3] = {&major, &minor, &build};
    for (unsigned* part : parts)
        *part = 0;
    const char* cursor = release;
    for (int index = 0; index < 3; ++index)
    {
        if (*cursor < '0' || *cursor > '9')
            return;
        unsigned value = 0;
        // The bound keeps the number within 32 bits: the last value allowed in is 99999999, which
        // grows to 999999999 at most.
        while (*cursor >= '0' && *cursor <= '9' && value < 100000000)
            value = value * 10 + static_cast<unsigned>(*cursor++ - '0');
        *parts[index] = value;
        if (*cursor != '.')
            return;
        ++cursor;
    }
}

bool SystemReadVersionInfo(SystemVersionInfo& info, const char* root)
{
    utsname names;
    // On failure info is left untouched.
    if (::uname(&names) != 0)
        return false;
    const EngineString release = ReadText(RootedPath(root, "/etc/os-release").c_str());
    // The name comes from the tree under root, while the version and machine type below describe
    // the running kernel whatever root is.
    info.name = Unquote(FindKeyedValue(release, "PRETTY_NAME", '='));
    if (info.name.empty())
        info.name = EngineString(names.sysname);
    ParseKernelRelease(names.release, info.major, info.minor, info.build);
    info.is64Bit = std::strcmp(names.machine, "x86_64") == 0 || std::strcmp(names.machine, "aarch64") == 0;
    return true;
}

EngineString SystemReadProcessorName(const char* root)
{
    const EngineString cpuinfo = ReadText(RootedPath(root, "/proc/cpuinfo").c_str());
    // The file repeats the key for each processor; the first one is returned.
    return FindKeyedValue(cpuinfo, "model name", ':');
}

std::uint64_t SystemPhysicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which must not reach the unsigned product.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

EngineString SystemMessageLocale()
{
    // The order is the standard precedence: LC_ALL overrides LC_MESSAGES, and LANG is the
    // fallback. A variable set to an empty string counts as unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return EngineString(value);
    }
    return EngineString();
}

EngineString SystemHostName()
{
    char name[256];
    if (::gethostname(name, sizeof(name)) != 0)
        return EngineString();
    // A name cut off to fit the buffer may arrive without its terminator.
    name[sizeof(name) - 1] = '\0';
    return EngineString(name);
}

// Disk serials can give several values, the file sources at most one, and the processor source
// always none. An unreadable or blank file adds no entry, so the list never holds empty strings.
dynamic_array<EngineString> SystemReadIdentityValues(SystemIdentitySource source, const char* root)
{
    dynamic_array<EngineString> values;
    const char* file = nullptr;
    switch (source)
    {
        case kIdentityBoardSerial: file = "/sys/class/dmi/id/board_serial"; break;
        case kIdentityProductSerial: file = "/sys/class/dmi/id/product_serial"; break;
        case kIdentityProcessorId: return values;
        case kIdentityDiskSerials: AddBlockDeviceSerials(values, root); return values;
        case kIdentitySystemId: file = "/etc/machine-id"; break;
    }
    const EngineString value = WithoutLineEnd(ReadText(RootedPath(root, file).c_str()));
    if (!value.empty())
        values.push_back(value);
    return values;
}

EngineString SystemUserConfigFolder()
{
    return FolderFromEnvironment("XDG_CONFIG_HOME", "/.config");
}

EngineString SystemUserDataFolder()
{
    return FolderFromEnvironment("XDG_DATA_HOME", "/.local/share");
}

EngineString SystemUserCacheFolder()
{
    return FolderFromEnvironment("XDG_CACHE_HOME", "/.cache");
}

EngineString SystemTempFolder()
{
    const char* value = std::getenv("TMPDIR");
    // The fallback is a fixed folder rather than one under home, so this result is never empty.
    EngineString folder(value != nullptr && value[0] == '/' ? value : "/tmp");
    while (folder.size() > 1 && folder[folder.size() - 1] == '/')
        folder.resize(folder.size() - 1);
    return folder;
}

bool SystemRandomBytes(void* buffer, std::size_t size)
{
    char* bytes = static_cast<char*>(buffer);
    while (size > 0)
    {
        // getrandom may deliver fewer bytes than asked, so the loop continues behind those
        // received. After a false return the buffer may be partly filled; a size of 0 succeeds
        // without a call.
        const ssize_t count = ::getrandom(bytes, size, 0);
        if (count <= 0)
            return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}
