/*
 * Runs the file layer against real files: positioned reads and writes, whole-file helpers, path
 * resolution, listing, deletion and lock queries. Tests set up and inspect the disk through
 * PlatformTestFolder and make the calls under test on paths inside it. The working directory, the
 * retry sleep function and the system close function are process-wide, so a test that replaces one
 * puts it back before it ends. Seek counts are process-wide too and are compared as differences
 * from a value taken just before.
 */
#include "Platform/Windows/FileSystem.h"
#include "Platform/Linux/SystemFiles.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"
#include "Runtime/Foundation/Log/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Lives at namespace scope because RecordSleep is handed over as a plain function and has nowhere
// else to keep its results; clear it before each measurement.
std::vector<double> g_Sleeps;

void RecordSleep(double seconds)
{
    g_Sleeps.push_back(seconds);
}

// Returns only the bytes that were really read, so a short read shows up as a shorter string. Pass
// count to check the number reported by the file as well.
std::string Read(PlatformFile& file, std::uint64_t position, std::uint64_t size, std::uint64_t* count = nullptr)
{
    std::string buffer(size, '\0');
    const std::uint64_t read = file.Read(position, buffer.data(), size);
    if (count != nullptr)
        *count = read;
    // Without this cut the unread tail would stay as zero characters: asking for 10 bytes at
    // position 4 of a six-byte file reads 2, and "ef" would not equal the ten-character buffer.
    buffer.resize(read);
    return buffer;
}
} // namespace

TEST(PlatformFile, AdjacentPositionedReadsIssueNoSeekAndOthersSeekOnce)
{
    PlatformTestFolder folder;
    folder.WriteFile("data", "0123456789abcdef");
    PlatformFile file;
    ASSERT_TRUE(file.Open((folder / "data").c_str(), kReadPermission, 1));

    const std::uint64_t seeksBefore = GetSystemFileSeekCount();
    // Each read starts where the one before it ended (0 + 4 = 4, 4 + 4 = 8), so the cached
    // position already matches and the counter must not move.
    EXPECT_EQ(Read(file, 0, 4), "0123");
    EXPECT_EQ(Read(file, 4, 4), "4567");
    EXPECT_EQ(Read(file, 8, 4), "89ab");
    EXPECT_EQ(GetSystemFileSeekCount(), seeksBefore);

    // The cached position is 12 after the last read, so going back to 2 costs exactly one seek and
    // leaves 2 + 3 = 5.
    EXPECT_EQ(Read(file, 2, 3), "234");
    EXPECT_EQ(GetSystemFileSeekCount(), seeksBefore + 1);
    EXPECT_EQ(file.GetCachedPosition(), 5u);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.GetPath().empty());
}

TEST(PlatformFile, ReadsAtTheEndReturnTheShorterCountThenZero)
{
    PlatformTestFolder folder;
    folder.WriteFile("data", "abcdef");
    PlatformFile file;
    ASSERT_TRUE(file.Open((folder / "data").c_str(), kReadPermission, 0));
    std::uint64_t count = 0;
    // Two of the six bytes lie past position 4. Position 6 is exactly the end, where the count is
    // 0.
    EXPECT_EQ(Read(file, 4, 10, &count), "ef");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Read(file, 6, 10, &count), "");
    EXPECT_EQ(count, 0u);
    file.Close();
}

TEST(PlatformFile, RetryFlagMakesFiveAttemptsWithFourWaits)
{
    PlatformTestFolder folder;
    // Recording replaces sleeping, so the retry case does not spend 4 * 0.2 = 0.8 seconds waiting.
    SetFileRetrySleepFunction(&RecordSleep);
    const std::string missing = folder / "missing";
    struct Case
    {
        const char* name;
        std::uint32_t flags;
        std::vector<double> sleeps;
    };
    // Flags 3 is flags 1 with bit 2 added, and that bit turns the retries on. Only the waits are
    // observed here; the attempts themselves are not counted.
    const Case cases[] = {
        {"without retry", 1, {}},
        {"with retry", 3, {0.2, 0.2, 0.2, 0.2}},
    };
    for (const Case& c : cases)
    {
        g_Sleeps.clear();
        PlatformFile file;
        EXPECT_FALSE(file.Open(missing.c_str(), kReadPermission, c.flags)) << c.name;
        EXPECT_EQ(g_Sleeps, c.sleeps) << c.name;
        EXPECT_FALSE(file.IsOpen()) << c.name;
    }
    // Drops the recorder, so that retries in later tests no longer write to g_Sleeps.
    SetFileRetrySleepFunction(nullptr);
}

TEST(PlatformFile, AppendingCachesTheLengthAndWritesAtTheEnd)
{
    PlatformTestFolder folder;
    folder.WriteFile("log", "12345");
    PlatformFile file;
    ASSERT_TRUE(file.Open((folder / "log").c_str(), kAppendPermission, 0));
    // Opening for append must start the cached position at the existing length. Then the write at
    // 5 counts as adjacent, needs no seek, and the position ends at 5 + 2 + 2 = 9.
    EXPECT_EQ(file.GetCachedPosition(), 5u);
    const std::uint64_t seeksBefore = GetSystemFileSeekCount();
    EXPECT_TRUE(file.Write(5, "67", 2));
    EXPECT_TRUE(file.WriteNext("89", 2));
    EXPECT_EQ(GetSystemFileSeekCount(), seeksBefore);
    EXPECT_EQ(file.GetCachedPosition(), 9u);
    file.Close();
    EXPECT_EQ(folder.ReadFile("log"), "123456789");
}

TEST(PlatformFile, ModesAndClosedFiles)
{
    PlatformTestFolder folder;
    folder.WriteFile("existing", "old text");
    PlatformFile file;
    // The refused open must leave the object closed, because the next two checks use it as a
    // closed file.
    EXPECT_FALSE(file.Open((folder / "existing").c_str(), 7, 0)) << "unknown permission";
    EXPECT_EQ(file.Read(0, nullptr, 0), 0u) << "closed file";
    EXPECT_FALSE(file.Write(0, "x", 1)) << "closed file";

    // Opening for writing must empty the file: if the old eight characters stayed, the result
    // would read "new text" instead of "new".
    ASSERT_TRUE(file.Open((folder / "existing").c_str(), kWritePermission, 0));
    EXPECT_TRUE(file.WriteNext("new", 3));
    file.Close();
    EXPECT_EQ(folder.ReadFile("existing"), "new");

    // This mode has to create a missing file and allow both directions on one handle: the write
    // leaves the position at 3, and the read then goes back to 1.
    ASSERT_TRUE(file.Open((folder / "created").c_str(), kReadWritePermission, 0));
    EXPECT_TRUE(file.Write(0, "abc", 3));
    EXPECT_EQ(Read(file, 1, 2), "bc");
    file.Close();

    // On Linux a plain read-only open of a folder succeeds, so this refusal needs a check beyond
    // the system call's own answer.
    EXPECT_FALSE(file.Open(folder.Path().c_str(), kReadPermission, 0)) << "a folder is not a file";
}

TEST(PlatformFile, SizesAndPositionsAre64Bit)
{
    PlatformTestFolder folder;
    // Lies beyond the 4 GiB that 32 bits can hold. A position cut to 32 bits would become 1 GiB,
    // and the size check below would then see 1 GiB + 3.
    const std::uint64_t farPosition = 5ull << 30; // 5 GiB, sparse
    PlatformFile file;
    ASSERT_TRUE(file.Open((folder / "big").c_str(), kWritePermission, 0));
    ASSERT_TRUE(file.Write(farPosition, "end", 3));
    file.Close();
    EXPECT_EQ(PlatformFileSize((folder / "big").c_str()), farPosition + 3);
    char tail[3] = {};
    EXPECT_TRUE(ReadFileRange((folder / "big").c_str(), tail, farPosition, 3));
    EXPECT_EQ(std::string(tail, 3), "end");
}

TEST(FileSystem, WholeFileOperations)
{
    PlatformTestFolder folder;
    const std::string path = folder / "whole";
    EXPECT_TRUE(WriteWholeFile("hello", 5, path.c_str()));
    EXPECT_EQ(PlatformFileSize(path.c_str()), 5u);
    // Starts with other text to show that reading replaces the contents instead of appending to
    // them.
    EngineString text("stale");
    EXPECT_TRUE(ReadTextFile(text, path.c_str()));
    EXPECT_EQ(text, "hello");

    // Writing zero bytes must still remove the earlier five. Reading an empty file then succeeds
    // with empty text, while a missing file below also gives empty text but answers false.
    EXPECT_TRUE(WriteWholeFile("", 0, path.c_str()));
    EXPECT_TRUE(ReadTextFile(text, path.c_str()));
    EXPECT_TRUE(text.empty());

    text = "stale";
    EXPECT_FALSE(ReadTextFile(text, (folder / "missing").c_str()));
    EXPECT_TRUE(text.empty());
    // A missing file and an empty one both report size 0, so the size alone cannot tell whether a
    // file exists.
    EXPECT_EQ(PlatformFileSize((folder / "missing").c_str()), 0u);
    char buffer[4];
    // The file at this path is empty by now. Unlike PlatformFile::Read, which returns a shorter
    // count, a range read fails unless it gets every byte asked for.
    EXPECT_FALSE(ReadFileRange(path.c_str(), buffer, 0, 4)) << "fewer bytes than asked";
}

// Closes for real (nothing leaks) but reports what a late write error looks like.
bool CloseReportingAnIoError(SystemFileHandle file)
{
    ::close(file);
    // Set after the real close, since that call may change errno itself.
    errno = EIO;
    return false;
}

TEST(FileSystem, AFailedCloseIsAFailedWrite)
{
    PlatformTestFolder folder;
    const std::string path = folder / "late-error";
    LogCapture log;
    // Answers are kept in variables and checked only once the normal close is back, so nothing
    // beyond these calls runs with the failing one installed.
    SetSystemCloseFunction(CloseReportingAnIoError);
    const bool whole = WriteWholeFile("hello", 5, path.c_str());
    PlatformFile file;
    const bool opened = file.Open(path.c_str(), kWritePermission, 0);
    // The write itself succeeds; the error first shows when the file is closed, which is why
    // callers have to look at the answer of Close.
    const bool wrote = file.WriteNext("bytes", 5);
    const bool closed = file.Close();
    SetSystemCloseFunction(nullptr);
    EXPECT_FALSE(whole);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(closed);
    EXPECT_FALSE(file.IsOpen()) << "closed all the same";
    EXPECT_TRUE(log.Contains("Closing file " + path));
    // A close that succeeds still answers true.
    ASSERT_TRUE(file.Open(path.c_str(), kWritePermission, 0));
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.Close()) << "closing a closed file is no failure";
}

TEST(FileSystem, ResolvingAgainstTheWorkingDirectory)
{
    // Backslashes become forward slashes when the working directory is stored, as the next line
    // reads back.
    SetWorkingDirectory("C:\\game\\Data");
    EXPECT_EQ(GetWorkingDirectory(), "C:/game/Data");
    SetWorkingDirectory("/game/Data");
    struct Case
    {
        const char* path;
        const char* resolved;
    };
    // An empty path gives the working directory itself, without a trailing slash. A leading slash,
    // a leading backslash or a drive letter with a colon makes a path absolute, and it comes back
    // untouched: "\\abs" keeps its backslash.
    const Case cases[] = {
        {"", "/game/Data"},
        {"a/b", "/game/Data/a/b"},
        {"/abs/file", "/abs/file"},
        {"\\abs", "\\abs"},
        {"c:/drive", "c:/drive"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolvePathAgainstWorkingDirectory(c.path), c.resolved) << c.path;
    SetWorkingDirectory("");
    EXPECT_FALSE(IsAbsolutePath("relative"));
    // The colon after the letter is enough; no slash has to follow it.
    EXPECT_TRUE(IsAbsolutePath("x:"));
}

TEST(FileSystem, FoldersAndExistence)
{
    PlatformTestFolder folder;
    folder.WriteFile("file", "x");
    // The bare names below are looked up in the test folder through this setting.
    SetWorkingDirectory(folder.Path().c_str());
    EXPECT_TRUE(IsExistingFile("file"));
    EXPECT_FALSE(IsExistingDirectory("file"));
    EXPECT_FALSE(CreateFolder("file")) << "an existing file";
    EXPECT_TRUE(CreateFolder("sub"));
    EXPECT_TRUE(IsExistingDirectory("sub"));
    EXPECT_TRUE(CreateFolder("sub")) << "an existing folder";
    EXPECT_FALSE(CreateFolder("missing/child")) << "the parent must exist";
    SetWorkingDirectory("");

    EXPECT_TRUE(MoveFileOrFolder((folder / "file").c_str(), (folder / "moved").c_str()));
    folder.WriteFile("other", "y");
    // A POSIX rename would silently replace the target, so the move has to refuse by itself.
    // "moved" must still hold "x" and not "y".
    EXPECT_FALSE(MoveFileOrFolder((folder / "other").c_str(), (folder / "moved").c_str())) << "target exists";
    EXPECT_EQ(folder.ReadFile("moved"), "x");
}

TEST(FileSystem, FileFlagsKeepOtherBitsAndFoldersAreNeverTemporary)
{
    PlatformTestFolder folder;
    folder.WriteFile("cache", "x");
    const std::string file = folder / "cache";
    // The second argument selects the bits to change and the third gives their new values.
    // Selecting 1 with value 0 turns 3 into 2 and leaves the other bit alone.
    EXPECT_TRUE(SetFileFlags(file.c_str(), 3, 3));
    EXPECT_EQ(GetFileFlags(file.c_str()), 3u);
    EXPECT_TRUE(SetFileFlags(file.c_str(), 1, 0));
    EXPECT_EQ(GetFileFlags(file.c_str()), 2u);
    // For a folder the call succeeds although bit 1 is dropped: 3 is requested and 2 is read back.
    EXPECT_TRUE(SetFileFlags(folder.Path().c_str(), 3, 3));
    EXPECT_EQ(GetFileFlags(folder.Path().c_str()), 2u);
    EXPECT_FALSE(SetFileFlags((folder / "missing").c_str(), 1, 1));
}

TEST(FileSystem, ListingLeavesOutHiddenBackupAndTemporaryNames)
{
    PlatformTestFolder folder;
    // "work.TMP" shows that the temporary extension is matched in capitals too. "\\odd" is an
    // ordinary name on Linux and must be listed with its backslash kept.
    for (const char* name : {"b.txt", "a.asset", ".hidden", "CVS", "backup~", "work.TMP", "marked", "\\odd"})
        folder.WriteFile(name, "x");
    ::mkdir((folder / "Sub").c_str(), 0700);
    // The name "marked" gives no reason to leave it out, so only the hidden flag can.
    ASSERT_TRUE(SetFileFlags((folder / "marked").c_str(), kFileFlagHidden, kFileFlagHidden));

    std::set<EngineString> entries;
    // Listing adds to the caller's set, so this earlier entry has to survive.
    entries.insert(EngineString("/kept/from/before"));
    ASSERT_TRUE(ListFolderEntries(folder.Path().c_str(), entries));
    std::set<std::string> listed;
    for (const EngineString& entry : entries)
        listed.insert(entry.CStr());
    // Compared as sets: where the test folder lives decides how it sorts against the earlier entry.
    const std::set<std::string> expected = {"/kept/from/before", folder / "Sub", folder / "\\odd", folder / "a.asset",
                                            folder / "b.txt"};
    EXPECT_EQ(listed, expected);
    EXPECT_FALSE(ListFolderEntries("", entries));
    EXPECT_FALSE(ListFolderEntries((folder / "missing").c_str(), entries));
}

TEST(FileSystem, RecursiveDeletionRemovesReadOnlyFilesAndNeverFollowsLinks)
{
    PlatformTestFolder folder;
    // Holds the targets of the links. A deletion that followed either link would destroy
    // "precious" here.
    PlatformTestFolder outside;
    outside.WriteFile("precious", "keep");
    ::mkdir((folder / "tree").c_str(), 0700);
    ::mkdir((folder / "tree/inner").c_str(), 0700);
    folder.WriteFile("tree/inner/readonly", "x");
    ::chmod((folder / "tree/inner/readonly").c_str(), 0444);
    ASSERT_EQ(::symlink(outside.Path().c_str(), (folder / "tree/link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "precious").c_str(), (folder / "tree/link-to-file").c_str()), 0);

    // On Linux, removing a file depends on write permission for its folder (0700 here), not on the
    // file's own 0444.
    EXPECT_TRUE(DeleteFileOrFolder((folder / "tree").c_str()));
    EXPECT_FALSE(IsExistingDirectory((folder / "tree").c_str()));
    EXPECT_EQ(outside.ReadFile("precious"), "keep");

    // A link to a folder given directly is removed as a link.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (folder / "direct-link").c_str()), 0);
    EXPECT_TRUE(DeleteFileOrFolder((folder / "direct-link").c_str()));
    EXPECT_EQ(outside.ReadFile("precious"), "keep");

    EXPECT_FALSE(DeleteFileOrFolder((folder / "missing").c_str()));

    // Relative paths are tested and deleted against the working directory.
    ::mkdir((folder / "relative").c_str(), 0700);
    folder.WriteFile("relative/file", "x");
    SetWorkingDirectory(folder.Path().c_str());
    EXPECT_TRUE(DeleteFileOrFolder("relative"));
    SetWorkingDirectory("");
    EXPECT_FALSE(IsExistingDirectory((folder / "relative").c_str()));
}

TEST(FileSystem, LockedFilesAreSeenThroughFolders)
{
    PlatformTestFolder folder;
    ::mkdir((folder / "sub").c_str(), 0700);
    folder.WriteFile("sub/file", "x");
    EXPECT_FALSE(IsFileOrFolderLocked(folder.Path().c_str()));

    PlatformFile writer;
    // An open writer holds the lock until it is closed. It counts even against other PlatformFile
    // objects in the same process, so the test needs no second process.
    ASSERT_TRUE(writer.Open((folder / "sub/file").c_str(), kReadWritePermission, 0));
    EXPECT_TRUE(IsFileOrFolderLocked((folder / "sub/file").c_str()));
    // The query walks down the tree: one held file inside "sub" makes the top folder count as
    // locked.
    EXPECT_TRUE(IsFileOrFolderLocked(folder.Path().c_str()));
    PlatformFile second;
    // Opening for writing empties a file, so the lock must be obtained before anything is
    // truncated; the last read of "x" checks that order.
    EXPECT_FALSE(second.Open((folder / "sub/file").c_str(), kWritePermission, 0)) << "writers hold files exclusively";
    PlatformFile reader;
    EXPECT_TRUE(reader.Open((folder / "sub/file").c_str(), kReadPermission, 0)) << "readers share";
    reader.Close();
    writer.Close();
    EXPECT_FALSE(IsFileOrFolderLocked(folder.Path().c_str()));
    EXPECT_EQ(folder.ReadFile("sub/file"), "x") << "the refused writer truncated nothing";
    EXPECT_FALSE(IsFileOrFolderLocked((folder / "missing").c_str()));
}

// Deletion removes a link itself, so a link never holds it up, whatever it points at.
TEST(FileSystem, LinksAreNeverHeld)
{
    PlatformTestFolder folder;
    PlatformTestFolder outside;
    outside.WriteFile("file", "x");
    // Holds the target of the links, so a query that followed them would answer true.
    PlatformFile writer;
    ASSERT_TRUE(writer.Open((outside / "file").c_str(), kReadWritePermission, 0));
    ::mkdir((folder / "sub").c_str(), 0700);
    ASSERT_EQ(::symlink(outside.Path().c_str(), (folder / "sub/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "file").c_str(), (folder / "to-file").c_str()), 0);
    // Points back to the folder that contains it. A walk that followed it would go round through
    // sub/to-parent/sub without reaching an end.
    ASSERT_EQ(::symlink(folder.Path().c_str(), (folder / "sub/to-parent").c_str()), 0);

    for (const char* link : {"sub/to-folder", "to-file", "sub/to-parent"})
    {
        EXPECT_TRUE(IsSymbolicLink((folder / link).c_str())) << link;
        EXPECT_FALSE(IsFileOrFolderLocked((folder / link).c_str())) << link;
    }
    EXPECT_FALSE(IsFileOrFolderLocked(folder.Path().c_str()));
    EXPECT_FALSE(IsSymbolicLink((folder / "sub").c_str()));
    // Confirms that the target really is held, so the false answers above come from not following
    // the links.
    EXPECT_TRUE(IsFileOrFolderLocked((outside / "file").c_str()));
    writer.Close();
}

TEST(FileSystem, ExecutablePathIsAbsoluteAndNamesThisProgram)
{
    const EngineString path = GetExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    // Ties the test to the name of its executable: renaming the PlatformTests program breaks this
    // check and the next one.
    EXPECT_NE(std::string_view(path).find("PlatformTests"), std::string_view::npos);
    // The folder comes without a trailing slash, so the separator is added here.
    EXPECT_EQ(std::string(GetExecutableFolder().CStr()) + "/PlatformTests", std::string(path.CStr()));
}
