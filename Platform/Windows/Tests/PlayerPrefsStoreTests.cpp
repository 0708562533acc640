/*
 * Tests the player preferences store from its public calls down to the bytes on disk. The fixture
 * points XDG_CONFIG_HOME at a temporary folder and installs a fixed company and product, so the
 * tests that use it work on a store of their own. Values go in through PlayerPrefsStore, through
 * PrefsKey when a test needs a raw name or type, or as file bytes when it needs damage. Warnings
 * reach g_Warnings through a log listener, which lets tests check that a refused or damaged store
 * is also reported. Tests that look at g_Warnings clear it just before the step they examine.
 */
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"
#include "Runtime/Foundation/Log/LogAssert.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
const char kCompany[] = "Test Company";
const char kProduct[] = "Test Product";

bool GameIdentity(EngineString& company, EngineString& product)
{
    company = kCompany;
    product = kProduct;
    return true;
}

// Stands for a query that is installed but has no identity to give, as opposed to no query at all.
bool NoIdentity(EngineString&, EngineString&)
{
    return false;
}

std::vector<std::string> g_Warnings;
// Keeps only warnings and errors, so an empty g_Warnings means nothing of that severity was logged
// since the last clear. Text beyond 1023 characters is cut by the buffer.
bool WarningListener(LogSeverity severity, const char* format, va_list args)
{
    if (severity == kLogSeverityWarning || severity == kLogSeverityError)
    {
        char buffer[1024];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        g_Warnings.push_back(buffer);
    }
    return true;
}

// Each test gets its own config folder and a game identity; both are restored afterwards.
class PlayerPrefsStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        // The old value is copied before setenv below, which may invalidate the pointer.
        // m_HadConfig records whether the variable existed, because an empty saved string alone
        // could not tell unset from empty.
        m_SavedConfig = config != nullptr ? config : "";
        m_HadConfig = config != nullptr;
        ::setenv("XDG_CONFIG_HOME", m_Folder.Path().c_str(), 1);
        SetPlayerPrefsIdentityQuery(GameIdentity);
        g_Warnings.clear();
        AddLogListener(WarningListener);
    }
    // Runs after a failed assertion too, so a test may change or unset XDG_CONFIG_HOME without
    // restoring it. HOME is not covered: a test that changes it must put it back itself.
    void TearDown() override
    {
        RemoveLogListener(WarningListener);
        SetPlayerPrefsIdentityQuery(nullptr);
        if (m_HadConfig)
            ::setenv("XDG_CONFIG_HOME", m_SavedConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    std::string StoreFolder() const { return GetPrefsStoreFolder(kCompany, kProduct).c_str(); }

    // directory_iterator throws if the folder does not exist, so call this only after a successful
    // write has created the store.
    std::set<std::string> StoreFolderEntries() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(StoreFolder()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Stores a value under exactly the given name, without adding the hash, and with any type and
    // size. This builds entries that the typed setters would not write. A failed ASSERT here
    // leaves only this helper; the calling test goes on.
    static void PutRawValue(std::string_view name, std::uint32_t type, const void* data, std::size_t size)
    {
        PrefsKey key(kCompany, kProduct, kPrefsKeyWrite);
        ASSERT_FALSE(key.Failed());
        ASSERT_TRUE(key.SetValue(name, type, data, size));
    }

    // Destroyed after TearDown has run, so the store's files stay in place until the environment
    // is restored.
    PlatformTestFolder m_Folder;
    std::string m_SavedConfig;
    bool m_HadConfig = false;
};

TEST(PlayerPrefsNames, ValueNamesCarryTheKeyHash)
{
    // The expected numbers fit a 32-bit hash that starts at 5381 and becomes hash * 33 XOR byte
    // for each byte. For "a", 5381 * 33 = 177573, and 177573 XOR 97 = 177604. An empty key leaves
    // the start value. Stored names depend on these numbers, so changing the hash would make
    // existing decorated values unreachable.
    const struct
    {
        const char* label;
        std::string key;
        const char* valueName;
    } cases[] = {
        {"empty key", "", "_h5381"},
        {"one letter", "a", "a_h177604"},
        {"bytes above 0x7F are sign-extended", "\xC3\xA9", "\xC3\xA9_h5859471"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetPlayerPrefsValueName(c.key).c_str(), c.valueName) << c.label;
}

TEST(PlayerPrefsNames, SanitisedFolderNamesStayInsideTheirFolder)
{
    const std::string longName(400, 'x');
    // Slashes, percent signs, control bytes and a leading dot become % and two hex digits, while
    // later dots and UTF-8 bytes stay. Escaping the percent sign itself keeps results distinct: a
    // name that already contains "%2F" cannot end up equal to one with a slash. The empty name
    // becomes a lone "%", which differs from the "%25" of a real percent sign.
    const struct
    {
        const char* label;
        std::string name;
        const char* expected; // null: only the general rules are checked
    } cases[] = {
        {"plain", "Acme Games-1_2.0", "Acme Games-1_2.0"},
        {"empty", "", "%"},
        {"dot", ".", "%2E"},
        {"dot dot", "..", "%2E."},
        {"climbing path", "../../etc", "%2E.%2F..%2Fetc"},
        {"slash", "a/b", "a%2Fb"},
        {"percent", "100%", "100%25"},
        {"control byte", "a\nb", "a%0Ab"},
        {"UTF-8 letters", "\xC3\x9C" "ber", "\xC3\x9C" "ber"},
        {"long", longName, nullptr},
        {"long with escapes", std::string(300, '/'), nullptr},
    };
    // Collects every result, so two different names that map to the same folder fail the test; two
    // games would otherwise share one store.
    std::set<std::string> seen;
    for (const auto& c : cases)
    {
        const std::string sanitised = SanitisePrefsFolderName(c.name).c_str();
        if (c.expected != nullptr)
        {
            EXPECT_EQ(sanitised, c.expected) << c.label;
        }
        EXPECT_EQ(sanitised.find('/'), std::string::npos) << c.label;
        EXPECT_NE(sanitised, ".") << c.label;
        EXPECT_NE(sanitised, "..") << c.label;
        EXPECT_FALSE(sanitised.empty()) << c.label;
        // The limit holds after escaping: 300 slashes would take 900 characters if each simply
        // became "%2F".
        EXPECT_LE(sanitised.size(), 200u) << c.label;
        EXPECT_TRUE(seen.insert(sanitised).second) << c.label << " collides";
    }
    // The two names differ only in their 401st character, well past the 200 limit, so plain
    // truncation would make them equal.
    EXPECT_NE(SanitisePrefsFolderName(longName + "y"), SanitisePrefsFolderName(longName + "z"));
}

TEST_F(PlayerPrefsStoreTest, StoreLivesUnderTheConfigFolderPerCompanyAndProduct)
{
    EXPECT_EQ(StoreFolder(), m_Folder.Path() + "/morvo/Test Company/Test Product");
    // Both parts are sanitised separately, so neither a company nor a product name can climb out
    // of the morvo folder.
    EXPECT_EQ(std::string(GetPrefsStoreFolder("..", "../x").c_str()), m_Folder.Path() + "/morvo/%2E./%2E.%2Fx");
    ::unsetenv("XDG_CONFIG_HOME");
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    // The fallback to HOME is checked only when HOME is absolute; other values are covered by the
    // next test.
    if (!home.empty() && home[0] == '/')
    {
        EXPECT_EQ(std::string(GetPrefsStoreFolder("a", "b").c_str()), home + "/.config/morvo/a/b");
    }
    ::setenv("XDG_CONFIG_HOME", "relative/folder", 1);
    if (!home.empty() && home[0] == '/')
    {
        EXPECT_EQ(std::string(GetPrefsStoreFolder("a", "b").c_str()), home + "/.config/morvo/a/b");
    }
}

// Without a usable HOME (unset, empty or relative, as a service or a stripped launcher starts the
// game) the store still lives in the user's home, the one the password database names.
TEST_F(PlayerPrefsStoreTest, WithoutAUsableHomeTheStoreIsInTheHomeOfThePasswordDatabase)
{
    // getpwuid returns a pointer to storage that later calls may overwrite, so the path is copied
    // into expected before the store code runs.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/');
    const std::string expected = std::string(user->pw_dir) + "/.config/morvo/a/b";
    const char* savedHome = std::getenv("HOME");
    // Copied for the same reason as in SetUp: the changes to HOME below may invalidate savedHome,
    // which afterwards serves only as a null check.
    const std::string saved = savedHome != nullptr ? savedHome : "";
    ::unsetenv("XDG_CONFIG_HOME");
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"})
    {
        SCOPED_TRACE(home != nullptr ? home : "unset");
        if (home != nullptr)
            ::setenv("HOME", home, 1);
        else
            ::unsetenv("HOME");
        // EXPECT rather than ASSERT, so a mismatch still reaches the code below that restores
        // HOME.
        EXPECT_EQ(std::string(GetPrefsStoreFolder("a", "b").c_str()), expected);
    }
    if (savedHome != nullptr)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST_F(PlayerPrefsStoreTest, ValuesRoundTripWithTheirStoredTypes)
{
    EXPECT_TRUE(PlayerPrefsStore::SetInt("Screenmanager Resolution Width", -1280));
    EXPECT_TRUE(PlayerPrefsStore::SetFloat("volume", 0.5f));
    EXPECT_TRUE(PlayerPrefsStore::SetString("name", "Pl\xC3\xA4yer"));
    EXPECT_TRUE(PlayerPrefsStore::SetString("empty", ""));

    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width", 7), -1280);
    // 0.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(PlayerPrefsStore::GetFloat("volume", 0.0f), 0.5f);
    EXPECT_STREQ(PlayerPrefsStore::GetString("name", "x").c_str(), "Pl\xC3\xA4yer");
    // A stored empty string must come back as empty, not as the default "x".
    EXPECT_STREQ(PlayerPrefsStore::GetString("empty", "x").c_str(), "");
    EXPECT_TRUE(PlayerPrefsStore::HasKey("volume"));
    EXPECT_FALSE(PlayerPrefsStore::HasKey("missing"));

    // Opens the same store one level lower, to check the types and bytes that the typed getters
    // hide.
    PrefsKey key(kCompany, kProduct, kPrefsKeyRead);
    ASSERT_FALSE(key.Failed());
    const PrefsValue* width = key.QueryValue(GetPlayerPrefsValueName("Screenmanager Resolution Width"));
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->type, kPrefsValueDword);
    ASSERT_EQ(width->data.size(), 4u);
    const std::uint8_t widthBytes[4] = {0x00, 0xFB, 0xFF, 0xFF}; // -1280 little-endian
    EXPECT_EQ(std::memcmp(width->data.data(), widthBytes, 4), 0);

    const PrefsValue* volume = key.QueryValue(GetPlayerPrefsValueName("volume"));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->type, kPrefsValueDword);
    // A float is widened to a double and stored in 8 bytes, yet with the same type as a 4-byte
    // int. The size is therefore what tells the two apart when reading.
    ASSERT_EQ(volume->data.size(), 8u);
    const double half = 0.5;
    EXPECT_EQ(std::memcmp(volume->data.data(), &half, 8), 0);

    const PrefsValue* name = key.QueryValue(GetPlayerPrefsValueName("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->type, kPrefsValueString);
    EXPECT_EQ(name->data.size(), 8u); // seven UTF-8 bytes and the zero
    EXPECT_EQ(name->data.back(), 0);
    EXPECT_EQ(key.QueryValue("volume"), nullptr); // only the decorated name is written
}

TEST_F(PlayerPrefsStoreTest, TypeOrSizeMismatchesReadAsTheDefault)
{
    const std::uint8_t four[4] = {5, 0, 0, 0};
    const double eightValue = 2.25;
    const char text[] = "12";
    // An int needs 4 bytes and a float needs 8, each under the dword or binary type; a string
    // needs the string type and at least one byte. Any other pairing yields the caller's default.
    // The 4-byte value 5, for example, reads as 5 through GetInt but as -1.0f through GetFloat.
    const struct
    {
        const char* label;
        std::uint32_t type;
        const void* data;
        std::size_t size;
        int intResult;
        float floatResult;
        const char* stringResult;
    } cases[] = {
        {"dword of 4 bytes", kPrefsValueDword, four, 4, 5, -1.0f, "default"},
        {"binary of 4 bytes", kPrefsValueBinary, four, 4, 5, -1.0f, "default"},
        {"dword of 8 bytes", kPrefsValueDword, &eightValue, 8, -1, 2.25f, "default"},
        {"binary of 8 bytes", kPrefsValueBinary, &eightValue, 8, -1, 2.25f, "default"},
        {"dword of 3 bytes", kPrefsValueDword, four, 3, -1, -1.0f, "default"},
        {"string", kPrefsValueString, text, 3, -1, -1.0f, "12"},
        {"string without bytes", kPrefsValueString, text, 0, -1, -1.0f, "default"},
        {"string stored as binary", kPrefsValueBinary, text, 3, -1, -1.0f, "default"},
        {"unknown type", 11, four, 4, -1, -1.0f, "default"},
    };
    for (const auto& c : cases)
    {
        PutRawValue(GetPlayerPrefsValueName("k"), c.type, c.data, c.size);
        EXPECT_EQ(PlayerPrefsStore::GetInt("k", -1), c.intResult) << c.label;
        EXPECT_EQ(PlayerPrefsStore::GetFloat("k", -1.0f), c.floatResult) << c.label;
        EXPECT_STREQ(PlayerPrefsStore::GetString("k", "default").c_str(), c.stringResult) << c.label;
        // HasKey asks only whether the value exists, so it is true even where every typed getter
        // answers its default.
        EXPECT_TRUE(PlayerPrefsStore::HasKey("k")) << c.label;
    }
}

TEST_F(PlayerPrefsStoreTest, StringsEndAtTheirFirstZeroByte)
{
    // Five bytes are stored, but the result stops at the zero after "ab"; "c" is never returned.
    const char text[] = {'a', 'b', 0, 'c', 0};
    PutRawValue(GetPlayerPrefsValueName("s"), kPrefsValueString, text, sizeof(text));
    EXPECT_STREQ(PlayerPrefsStore::GetString("s").c_str(), "ab");
    // No zero at the end: the stored size must bound the read, which gives "xy".
    const char unterminated[] = {'x', 'y'};
    PutRawValue(GetPlayerPrefsValueName("s"), kPrefsValueString, unterminated, sizeof(unterminated));
    EXPECT_STREQ(PlayerPrefsStore::GetString("s").c_str(), "xy");
}

TEST_F(PlayerPrefsStoreTest, PlainNamesAreFoundAndDeletedWithTheDecoratedOnes)
{
    // Little-endian 0x0500, which is 5 * 256 = 1280.
    const std::uint8_t width[4] = {0x00, 0x05, 0x00, 0x00};
    // The name is stored without its hash suffix, so the getters find it only by trying the plain
    // name as well.
    PutRawValue("Screenmanager Resolution Width", kPrefsValueDword, width, 4);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width", 0), 1280);
    EXPECT_TRUE(PlayerPrefsStore::HasKey("Screenmanager Resolution Width"));

    // The decorated value wins once it exists.
    EXPECT_TRUE(PlayerPrefsStore::SetInt("Screenmanager Resolution Width", 800));
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width", 0), 800);

    PlayerPrefsStore::DeleteKey("Screenmanager Resolution Width");
    EXPECT_FALSE(PlayerPrefsStore::HasKey("Screenmanager Resolution Width"));
    PrefsKey key(kCompany, kProduct, kPrefsKeyRead);
    // The count proves that the plain entry went too. Had only the decorated one been deleted, the
    // old 1280 would show through again.
    EXPECT_EQ(key.GetValueCount(), 0u);
}

TEST_F(PlayerPrefsStoreTest, DeleteAllRemovesTheWholeProductKey)
{
    EXPECT_EQ(PlayerPrefsStore::DeleteAll(), kPrefsStatusNotFound);
    EXPECT_TRUE(PlayerPrefsStore::SetInt("a", 1));
    const std::uint8_t other[2] = {1, 2};
    // A value the typed setters did not write must also go, since the whole product key is
    // removed.
    PutRawValue("stored by other means", kPrefsValueBinary, other, 2);
    {
        // The inner scope closes this key before DeleteAll runs. The other product shares the
        // company folder, so the check below shows that deletion stops at the product.
        PrefsKey neighbour(kCompany, "Other Product", kPrefsKeyWrite);
        ASSERT_TRUE(neighbour.SetValue("kept", kPrefsValueBinary, other, 2));
    }
    EXPECT_EQ(PlayerPrefsStore::DeleteAll(), kPrefsStatusSuccess);
    EXPECT_FALSE(PlayerPrefsStore::HasKey("a"));
    EXPECT_FALSE(std::filesystem::exists(StoreFolder()));
    PrefsKey neighbour(kCompany, "Other Product", kPrefsKeyRead);
    EXPECT_NE(neighbour.QueryValue("kept"), nullptr);
    EXPECT_EQ(PlayerPrefsStore::DeleteAll(), kPrefsStatusNotFound);
}

TEST_F(PlayerPrefsStoreTest, WithoutGameIdentityReadsAnswerDefaultsAndWritesFail)
{
    EXPECT_TRUE(PlayerPrefsStore::SetInt("a", 1));
    // A missing query and a query that answers false must behave alike.
    for (PlayerPrefsIdentityQuery query : {PlayerPrefsIdentityQuery(nullptr), PlayerPrefsIdentityQuery(NoIdentity)})
    {
        SetPlayerPrefsIdentityQuery(query);
        EXPECT_FALSE(PlayerPrefsStore::SetInt("a", 2));
        EXPECT_FALSE(PlayerPrefsStore::SetFloat("b", 1.0f));
        EXPECT_FALSE(PlayerPrefsStore::SetString("c", "x"));
        EXPECT_EQ(PlayerPrefsStore::GetInt("a", 9), 9);
        EXPECT_EQ(PlayerPrefsStore::GetFloat("a", 9.0f), 9.0f);
        EXPECT_STREQ(PlayerPrefsStore::GetString("a", "d").c_str(), "d");
        EXPECT_FALSE(PlayerPrefsStore::HasKey("a"));
        // Must leave the stored value alone; the last check of the test still finds 1.
        PlayerPrefsStore::DeleteKey("a");
        EXPECT_EQ(PlayerPrefsStore::DeleteAll(), kPrefsStatusInvalidHandle);
    }
    SetPlayerPrefsIdentityQuery(GameIdentity);
    // With the identity back, the value is the 1 from the start: neither the refused SetInt nor
    // the deletes touched it.
    EXPECT_EQ(PlayerPrefsStore::GetInt("a", 9), 1);
}

// A game that only asks for values must not leave an empty folder behind, so the folder is checked
// after both kinds of read.
TEST_F(PlayerPrefsStoreTest, ReadingNeverCreatesTheStore)
{
    EXPECT_EQ(PlayerPrefsStore::GetInt("a", 3), 3);
    EXPECT_FALSE(PlayerPrefsStore::HasKey("a"));
    EXPECT_FALSE(std::filesystem::exists(StoreFolder()));
}

TEST_F(PlayerPrefsStoreTest, WritesLeaveNoTemporaryFiles)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(PlayerPrefsStore::SetInt("n" + std::to_string(i), i));
    // A delete rewrites the store as well, so it is included before the folder is listed.
    PlayerPrefsStore::DeleteKey("n0");
    EXPECT_EQ(StoreFolderEntries(), (std::set<std::string>{"lock", "preferences"}));
    struct stat info;
    ASSERT_EQ(::stat((StoreFolder() + "/preferences").c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PlayerPrefsStoreTest, DamagedStoreReadsEmptyAndIsReplacedByTheNextWrite)
{
    ASSERT_TRUE(PlayerPrefsStore::SetInt("a", 1));
    const std::string path = StoreFolder() + "/preferences";
    // The explicit lengths are needed because the bytes contain zeros, at which a plain literal
    // would be cut short. The cases cover an empty file, a header cut after four bytes, a count or
    // size that claims more than is there, a wrong first byte and eight surplus bytes at the end.
    const std::string damaged[] = {
        "",
        "MPRF",
        std::string("MPRF\x01\0\0\0\x05\0\0\0", 12),                                  // five entries, none there
        std::string("MPRF\x01\0\0\0\x01\0\0\0\xff\xff\xff\x7f\x04\0\0\0\0\0\0\0", 24), // name size past the end
        std::string("XPRF\x01\0\0\0\0\0\0\0", 12),
        std::string("MPRF\x01\0\0\0\0\0\0\0trailing", 20),
    };
    for (const std::string& bytes : damaged)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        g_Warnings.clear();
        EXPECT_EQ(PlayerPrefsStore::GetInt("a", 7), 7);
        // Damage must be logged on reading, not silently taken for an empty store.
        EXPECT_FALSE(g_Warnings.empty());
    }
    // The file still holds the last damaged bytes here, so this write has to start from a store it
    // cannot fully read.
    EXPECT_TRUE(PlayerPrefsStore::SetInt("b", 2));
    EXPECT_EQ(PlayerPrefsStore::GetInt("b", 0), 2);
}

namespace
{
// Returns an empty string when the file cannot be opened, so a missing file looks the same as an
// empty one.
std::string ReadFileText(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
            text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

void WriteFileText(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Where each entry of a stored file begins (its name size, type and data size, then its bytes).
std::vector<std::size_t> EntryOffsets(const std::string& store)
{
    // Copies with memcpy because an entry can begin at an unaligned offset.
    auto read32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, store.data() + at, 4);
        return static_cast<std::size_t>(value);
    };
    std::vector<std::size_t> offsets;
    // The file header takes 12 bytes, and so does the head of each entry. A 9-byte name with 4
    // bytes of data makes an entry of 12 + 9 + 4 = 25 bytes, so entries of that size begin at 12,
    // 37 and 62. The sizes are taken as they are, so pass only an undamaged store.
    for (std::size_t at = 12; at + 12 <= store.size(); at += 12 + read32(at) + read32(at + 8))
        offsets.push_back(at);
    return offsets;
}
} // namespace

// One bad byte in a store of three values: the values before the damage are still read, the next
// write keeps them beside the new one, and the damaged file is kept as "preferences.damaged".
TEST_F(PlayerPrefsStoreTest, ADamagedStoreKeepsTheValuesBeforeTheDamageAndTheDamagedFileAside)
{
    ASSERT_TRUE(PlayerPrefsStore::SetInt("a", 1));
    ASSERT_TRUE(PlayerPrefsStore::SetInt("b", 2));
    ASSERT_TRUE(PlayerPrefsStore::SetInt("c", 3));
    const std::string path = StoreFolder() + "/preferences";
    const std::string whole = ReadFileText(path);
    const std::vector<std::size_t> entries = EntryOffsets(whole);
    ASSERT_EQ(entries.size(), 3u);
    // Works on a copy, so each case has exactly one change against the same intact store.
    auto withByte = [&](std::size_t at, char value) {
        std::string damaged = whole;
        damaged[at] = value;
        return damaged;
    };
    // Offset 8 is the low byte of the entry count, raised here from 3 to 4. Offsets +3 and +11 in
    // an entry are the high bytes of its name size and data size; 0x7f there makes a size of about
    // two billion. Entries cannot be located past a bad size, so everything from that entry on is
    // lost, while a wrong count or a surplus byte costs no value.
    const struct
    {
        const char* name;
        std::string bytes;
        std::vector<int> read; // a, b, c; -1: lost
    } cases[] = {
        {"a count past the entries", withByte(8, 4), {1, 2, 3}},
        {"the last entry cut short", whole.substr(0, whole.size() - 2), {1, 2, -1}},
        {"the second entry's name size past the end", withByte(entries[1] + 3, 0x7f), {1, -1, -1}},
        {"the first entry's data size past the end", withByte(entries[0] + 11, 0x7f), {-1, -1, -1}},
        {"bytes after the last entry", whole + "x", {1, 2, 3}},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Replaces the whole file, so nothing of the previous case remains in it.
        WriteFileText(path, test.bytes);
        ::unlink((path + ".damaged").c_str());
        g_Warnings.clear();
        const char* const names[] = {"a", "b", "c"};
        for (int index = 0; index < 3; ++index)
            EXPECT_EQ(PlayerPrefsStore::GetInt(names[index], -1), test.read[index]) << names[index];
        EXPECT_FALSE(g_Warnings.empty());

        ASSERT_TRUE(PlayerPrefsStore::SetInt("d", 4));
        // Read again after the write: the surviving values must have been carried into the new
        // file, and the lost ones must stay lost.
        for (int index = 0; index < 3; ++index)
            EXPECT_EQ(PlayerPrefsStore::GetInt(names[index], -1), test.read[index]) << names[index];
        EXPECT_EQ(PlayerPrefsStore::GetInt("d", -1), 4);
        // The copy set aside must match the damaged file byte for byte, so that nothing in it is
        // lost for good.
        EXPECT_EQ(ReadFileText(path + ".damaged"), test.bytes);
        // The next write finds a whole store: it keeps nothing more aside.
        ::unlink((path + ".damaged").c_str());
        ASSERT_TRUE(PlayerPrefsStore::SetInt("e", 5));
        EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
        // Removes the extra values before the next case.
        PlayerPrefsStore::DeleteKey("d");
        PlayerPrefsStore::DeleteKey("e");
    }
}

TEST_F(PlayerPrefsStoreTest, AStorePathThatIsAFifoIsRefusedWithoutBlocking)
{
    ASSERT_TRUE(PlayerPrefsStore::SetInt("a", 1));
    const std::string path = StoreFolder() + "/preferences";
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // Opening a FIFO for reading normally waits until a writer appears, so a store that opened its
    // path without care would hang the game.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    g_Warnings.clear();
    std::atomic<bool> done{false};
    std::atomic<int> value{0};
    // The read runs on its own thread so that a blocked open cannot hang the test itself.
    std::thread reader([&] {
        value = PlayerPrefsStore::GetInt("a", 7);
        done = true;
    });
    // Polls every 10 ms for about ten seconds at most and stops as soon as the read returns.
    for (int waited = 0; waited < 1000 && !done; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done)
    {
        // A reader blocked in open() is let go by a writer that opens and closes the FIFO.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer != -1)
            ::close(writer);
    }
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(value, 7);
    // Checked after the join, when the reader thread can no longer add warnings.
    EXPECT_FALSE(g_Warnings.empty());
    ::unlink(path.c_str());
}

TEST_F(PlayerPrefsStoreTest, AFailedWriteIsReportedAndKeepsTheStoredValues)
{
    ASSERT_TRUE(PlayerPrefsStore::SetString("kept", "old"));
    // A file size limit makes the store's write itself fail.
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which would end the test process by default. With the
    // signal ignored, the write returns an error instead.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard limit
    // again. At 64 bytes, the 1000-character string cannot be written.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    g_Warnings.clear();
    // The result is kept and checked later, because the limit applies to the whole process and
    // would also hit test output that goes to a file.
    const bool stored = PlayerPrefsStore::SetString("big", std::string(1000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(stored);
    EXPECT_FALSE(g_Warnings.empty());
    EXPECT_FALSE(PlayerPrefsStore::HasKey("big"));
    EXPECT_STREQ(PlayerPrefsStore::GetString("kept").c_str(), "old");
    // The partly written file must be gone as well, leaving the same two entries as after a
    // successful write.
    EXPECT_EQ(StoreFolderEntries(), (std::set<std::string>{"lock", "preferences"}));
}

TEST_F(PlayerPrefsStoreTest, AStoreFolderThatCannotBeCreatedFailsEveryWrite)
{
    // Creates the company folder only, so that the product path is free to be taken by a plain
    // file.
    std::filesystem::create_directories(m_Folder.Path() + "/morvo/Test Company");
    FILE* file = std::fopen(StoreFolder().c_str(), "wb"); // a file where the product folder belongs
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_FALSE(PlayerPrefsStore::SetInt("a", 1));
    EXPECT_EQ(PlayerPrefsStore::GetInt("a", 4), 4);
}

// If a write started from a stale copy of the store, it would drop what another thread had just
// saved. All 80 values are therefore read back after the writers finish.
TEST_F(PlayerPrefsStoreTest, ConcurrentWritersKeepEachOthersValues)
{
    constexpr int kThreads = 4;
    constexpr int kValuesPerThread = 20;
    std::vector<std::thread> writers;
    // Sized before any thread starts, and each thread changes only its own element, so the
    // counters need no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop variable changes while the threads run.
        writers.emplace_back([t, &failures] {
            for (int i = 0; i < kValuesPerThread; ++i)
            {
                // Names and values are unique to thread and step: thread 2 at step 5 stores 205
                // under "t2_5". A mixed-up value would therefore show.
                if (!PlayerPrefsStore::SetInt("t" + std::to_string(t) + "_" + std::to_string(i), t * 100 + i))
                    ++failures[t];
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(failures[t], 0);
        for (int i = 0; i < kValuesPerThread; ++i)
            EXPECT_EQ(PlayerPrefsStore::GetInt("t" + std::to_string(t) + "_" + std::to_string(i), -1), t * 100 + i);
    }
}
} // namespace

namespace
{
TEST_F(PlayerPrefsStoreTest, ValuesOverTheStoreLimitAreRefusedAndReported)
{
    ASSERT_TRUE(PlayerPrefsStore::SetInt("kept", 1));
    g_Warnings.clear();
    // The text alone is as large as the whole store may be, so with its name and the file's own
    // fields it must exceed the limit.
    EXPECT_FALSE(PlayerPrefsStore::SetString("huge", std::string(kMaxPrefsStoreBytes, 'x')));
    EXPECT_FALSE(g_Warnings.empty());
    EXPECT_FALSE(PlayerPrefsStore::HasKey("huge"));
    EXPECT_EQ(PlayerPrefsStore::GetInt("kept", 0), 1);
}
} // namespace
