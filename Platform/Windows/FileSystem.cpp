/*
 * Wraps the system file calls for whole-file reads and writes, path tests, flags, listing and
 * deletion. Relative paths are treated in two ways: the kind tests, folder creation, flags and
 * deletion first resolve them against g_WorkingDirectory, while opening, sizing, moving and
 * listing hand the path down as given. Most failures come back as false, 0 or an empty string, so
 * callers must check the result. SetWorkingDirectory should run before relative paths are
 * resolved.
 */
#include "Platform/Windows/FileSystem.h"

#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <climits>

namespace
{
// Set by SetWorkingDirectory and read whenever a relative path is resolved.
StaticEngineString g_WorkingDirectory;

bool EndsWithCaseInsensitive(std::string_view text, std::string_view suffix)
{
    // The length test must come first: for a shorter text the subtraction would wrap round and
    // substr would throw. The copies supply the zero terminators that the comparison needs and a
    // string_view may lack.
    return text.size() >= suffix.size() &&
           CompareCaseInsensitive(EngineString(text.substr(text.size() - suffix.size())).CStr(),
                                  EngineString(suffix).CStr()) == 0;
}

// Names that listings leave out: editor backups, temporary files, version-control folders and
// anything hidden.
bool IsListedName(std::string_view name)
{
    // The empty test guards the two character reads after it. Together the rules drop names such
    // as ".git", "notes~", "CVS" and "a.TMP".
    if (name.empty() || name[0] == '.' || name.back() == '~')
        return false;
    if (CompareCaseInsensitive(EngineString(name).CStr(), "cvs") == 0)
        return false;
    return !EndsWithCaseInsensitive(name, ".tmp");
}

// Adds a slash only where one is missing: "a" and "a/" with "b" both give "a/b". An empty folder
// would give "/b", at the root, but ListFolderEntries turns that away beforehand.
EngineString FolderEntryPath(const char* folder, std::string_view name)
{
    EngineString path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

bool OpenForSharedReading(const char* path, PlatformFile& file)
{
    return file.Open(path, kReadPermission, 0);
}
} // namespace

// Answers 0 for an empty file, one that cannot be opened and one whose length cannot be read; a
// caller that must tell these apart has to test the path itself.
std::uint64_t PlatformFileSize(const char* path)
{
    const SystemFileHandle file = SystemOpenFile(path, kSystemOpenReadExisting);
    if (file == kInvalidSystemFile)
        return 0;
    const std::int64_t length = SystemFileLength(file);
    SystemCloseFile(file);
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

bool ReadFileRange(const char* path, void* buffer, std::uint64_t position, std::uint64_t size)
{
    PlatformFile file;
    if (!OpenForSharedReading(path, file))
        return false;
    // A range that runs past the end of the file yields fewer bytes and counts as failure. Size 0
    // succeeds without a read, though the file must still open.
    const bool ok = size == 0 || file.Read(position, buffer, size) == size;
    file.Close();
    return ok;
}

// Replaces text with the whole file. The previous contents are gone even when the call fails, and
// an empty file is a success with empty text.
bool ReadTextFile(EngineString& text, const char* path)
{
    text.clear();
    PlatformFile file;
    if (!OpenForSharedReading(path, file))
        return false;
    const std::uint64_t size = PlatformFileSize(path);
    // Checked before resize so that a huge file is refused instead of asking the string for more
    // than it can hold.
    if (size > EngineString::MaxSize())
    {
        file.Close();
        return false;
    }
    text.resize(size);
    const bool ok = size == 0 || file.Read(0, text.data(), size) == size;
    file.Close();
    if (!ok)
        text.Tidy();
    return ok;
}

bool WriteWholeFile(const void* data, std::uint64_t size, const char* path)
{
    PlatformFile file;
    if (!file.Open(path, kWritePermission, 0))
        return false;
    const bool written = file.WriteNext(data, size);
    // A failed close is a failed write: the bytes may never have reached the file.
    const bool closed = file.Close();
    return written && closed;
}

bool IsExistingFile(const char* path)
{
    const EngineString resolved = ResolvePathAgainstWorkingDirectory(path);
    const SystemPathKind kind = SystemGetPathKind(resolved.CStr());
    // The "other" kind counts as existing here, while IsRegularFile rejects it.
    return kind == kSystemPathFile || kind == kSystemPathOther;
}

bool IsExistingDirectory(const char* path)
{
    return SystemGetPathKind(ResolvePathAgainstWorkingDirectory(path).CStr()) == kSystemPathDirectory;
}

bool IsRegularFile(const char* path)
{
    return SystemGetPathKind(ResolvePathAgainstWorkingDirectory(path).CStr()) == kSystemPathFile;
}

bool IsSymbolicLink(const char* path)
{
    return SystemIsSymbolicLink(ResolvePathAgainstWorkingDirectory(path).CStr());
}

// Succeeds when the folder is already there, so repeated calls do no harm; a file of that name
// makes it fail before any attempt to create.
bool CreateFolder(const char* path)
{
    if (IsExistingFile(path))
        return false;
    if (IsExistingDirectory(path))
        return true;
    const EngineString resolved = ResolvePathAgainstWorkingDirectory(path);
    if (SystemCreateDirectory(resolved.CStr()))
        return true;
    PrintConsole("CreateDirectory '%s' failed: %s\n", resolved.CStr(), FormatSystemError(SystemLastError()).CStr());
    return false;
}

// Changes just the flags selected by mask and keeps the rest. For a hidden file, a mask of
// temporary and hidden with the value temporary sets temporary and clears hidden.
bool SetFileFlags(const char* path, std::uint32_t mask, std::uint32_t values)
{
    const EngineString resolved = ResolvePathAgainstWorkingDirectory(path);
    std::uint32_t attributes = 0;
    if (!SystemGetFileAttributes(resolved.CStr(), attributes))
        return false;
    const std::uint32_t known = kFileFlagTemporary | kFileFlagDontIndex | kFileFlagHidden;
    // Bits outside the three known flags are dropped, so a caller cannot alter other attributes
    // through this function.
    mask &= known;
    values &= known;
    if (SystemGetPathKind(resolved.CStr()) == kSystemPathDirectory)
    {
        // The temporary flag is not applied to folders: it leaves the mask as well, so the
        // folder's current bit stays unchanged.
        mask &= ~kFileFlagTemporary;
        values &= ~kFileFlagTemporary;
    }
    return SystemSetFileAttributes(resolved.CStr(), (attributes & ~mask) | (values & mask));
}

// The outcome of the query is not passed on, so callers are not told when the attributes could not
// be read.
std::uint32_t GetFileFlags(const char* path)
{
    std::uint32_t attributes = 0;
    SystemGetFileAttributes(ResolvePathAgainstWorkingDirectory(path).CStr(), attributes);
    return attributes;
}

bool MoveFileOrFolder(const char* from, const char* to)
{
    return SystemMoveNoReplace(from, to);
}

bool DeleteFileOrFolder(const char* path)
{
    // A relative path is tested and deleted in the same resolved form. A link to a folder is
    // removed itself; deletion never walks into the folder it points at.
    const EngineString resolved = ResolvePathAgainstWorkingDirectory(path);
    if (SystemGetPathKindNoFollow(resolved.CStr()) == kSystemPathDirectory)
        return SystemDeleteTree(resolved.CStr());
    return SystemRemoveFile(resolved.CStr());
}

// Adds full paths to entries without clearing it first, so several folders can be gathered in one
// set, sorted and without duplicates. A null or empty folder is refused.
bool ListFolderEntries(const char* folder, std::set<EngineString>& entries)
{
    if (folder == nullptr || folder[0] == '\0')
        return false;
    return SystemListDirectory(folder, [&](const SystemDirectoryEntry& entry) {
        if (!IsListedName(entry.name))
            return;
        // Names are kept byte for byte: here a backslash is an ordinary character of a name.
        EngineString path = FolderEntryPath(folder, entry.name);
        // The name test has already dropped dot names; this one drops entries hidden by attribute.
        // An entry whose attributes cannot be read is still listed.
        std::uint32_t attributes = 0;
        if (SystemGetFileAttributes(path.CStr(), attributes) && (attributes & kFileFlagHidden) != 0)
            return;
        entries.insert(std::move(path));
    });
}

// Walks a folder depth first and stops at the first locked file. A link, a path that does not
// exist and an empty folder all count as not locked.
bool IsFileOrFolderLocked(const char* path)
{
    // Following a link would look at files outside the folder, or walk back into it again.
    if (IsSymbolicLink(path))
        return false;
    if (IsExistingDirectory(path))
    {
        std::set<EngineString> entries;
        ListFolderEntries(path, entries);
        for (const EngineString& entry : entries)
        {
            if (IsFileOrFolderLocked(entry.CStr()))
                return true;
        }
        return false;
    }
    if (IsExistingFile(path))
        return SystemIsFileHeld(path);
    return false;
}

EngineString GetExecutablePath()
{
    char buffer[PATH_MAX];
    if (!SystemGetExecutablePath(buffer, sizeof(buffer)))
        return EngineString();
    return EngineString(buffer);
}

EngineString GetExecutableFolder()
{
    return GetParentPath(GetExecutablePath());
}

// Stores the text, with backslashes turned into slashes, for later path resolution; nothing here
// changes the process's own current directory.
void SetWorkingDirectory(const char* path)
{
    EngineString converted(path);
    ConvertSeparatorsToSlashes(converted);
    g_WorkingDirectory = std::string_view(converted);
}

EngineString GetWorkingDirectory()
{
    return EngineString(g_WorkingDirectory);
}

bool IsAbsolutePath(const char* path)
{
    // Accepts Windows forms too: "C:/data" and "\data" are absolute, "data/a.txt" and "" are not.
    // The test for an empty path keeps path[1] from reading beyond the terminator. A second
    // character ':' is enough, whatever the first one is.
    return path[0] == '\\' || path[0] == '/' || (path[0] != '\0' && path[1] == ':');
}

// An absolute path comes back unchanged, backslashes included; a relative one is joined to
// g_WorkingDirectory.
EngineString ResolvePathAgainstWorkingDirectory(const char* path)
{
    if (IsAbsolutePath(path))
        return EngineString(path);
    return JoinPath(g_WorkingDirectory, path);
}

// Works in place, one character for another, so the length stays the same. It is unfit for names
// from a folder listing, where a backslash can be part of the name.
void ConvertSeparatorsToSlashes(EngineString& path)
{
    for (char& c : path)
    {
        if (c == '\\')
            c = '/';
    }
}
