/*
 * Gathers facts about the machine, such as system release, processor, memory, language, a device
 * identifier and the display driver's version, and turns them into the texts and numbers callers
 * ask for. Most of the work sits in helpers that take raw text or figures as arguments, while thin
 * Get functions feed them from the System calls, with an empty root where one is wanted. Several
 * Get functions keep their answer in a function-local static, so the system is asked again only
 * while that text is still empty. The device identifier is the longest path: hardware values, else
 * a stored GUID, then SHA-1 and hex digits.
 */
#include "Platform/Windows/SystemInfo.h"

#include "Platform/Linux/SystemDisplayDriver.h"
#include "Platform/Linux/SystemHash.h"
#include "Platform/Linux/SystemInformation.h"
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/ShellServices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace
{
struct LanguageNumber
{
    int primaryLanguage;
    int number;
};
// Primary languages without a row here, such as 0x17 or 0x1C, end up as kUnknownLanguage even
// though kLocaleLanguages knows their codes.
const LanguageNumber kLanguageNumbers[] = {
    {0x01, 1},  {0x02, 4},  {0x03, 5},  {0x04, 6},  {0x05, 7},  {0x06, 8},  {0x07, 15}, {0x08, 16},
    {0x09, 10}, {0x0A, 34}, {0x0B, 13}, {0x0C, 14}, {0x0D, 17}, {0x0E, 18}, {0x0F, 19}, {0x10, 21},
    {0x11, 22}, {0x12, 23}, {0x13, 9},  {0x14, 26}, {0x15, 27}, {0x16, 28}, {0x18, 29}, {0x19, 30},
    {0x1A, 31}, {0x1B, 32}, {0x1D, 35}, {0x1E, 36}, {0x1F, 37}, {0x21, 20}, {0x22, 38}, {0x23, 3},
    {0x24, 33}, {0x25, 11}, {0x26, 24}, {0x27, 25}, {0x2A, 39}, {0x2D, 2},  {0x36, 0},  {0x38, 12},
};
constexpr int kUnknownLanguage = 40;

// ISO 639 language codes and the primary language number the system gives each.
struct LocaleLanguage
{
    const char* code;
    int primaryLanguage;
};
// Codes are compared whole and case-sensitively, so they must be lower case. Several codes may
// share one number, as "nb", "nn" and "no" do with 0x14.
const LocaleLanguage kLocaleLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"iw", 0x0D},
    {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14},
    {"nn", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"rm", 0x17}, {"ro", 0x18}, {"ru", 0x19},
    {"hr", 0x1A}, {"sr", 0x1A}, {"bs", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E},
    {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25},
    {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29}, {"vi", 0x2A}, {"hy", 0x2B}, {"az", 0x2C}, {"eu", 0x2D},
    {"mk", 0x2F}, {"af", 0x36}, {"ka", 0x37}, {"fo", 0x38}, {"hi", 0x39},
};

const char kZeroGuid[] = "{00000000-0000-0000-0000-000000000000}";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Cuts spaces and tabs at both ends and leaves inner ones alone; other white space stays, unlike
// with IsBlank. A value of nothing but blanks comes back empty.
EngineString TrimBlanksAndTabs(const EngineString& value)
{
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && (value[begin] == ' ' || value[begin] == '\t'))
        ++begin;
    while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t'))
        --end;
    return EngineString(value.c_str() + begin, end - begin);
}

// Accepts 38 characters: braces around 32 hex digits of either case, with dashes at 9, 14, 19 and
// 24. The length is tested first so that text[37] exists. The empty text NewGuidText gives on
// failure is rejected too.
bool IsGuidText(const EngineString& text)
{
    if (text.size() != 38 || text[0] != '{' || text[37] != '}')
        return false;
    for (std::size_t index = 1; index < 37; ++index)
    {
        const char c = text[index];
        const bool dash = index == 9 || index == 14 || index == 19 || index == 24;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Creates folder and every missing folder above it.
void CreateFolderWithParents(const char* folder)
{
    const EngineString path(folder);
    // Starts at 1 so that a leading slash does not yield an empty prefix. "/a/b" creates "/a" at
    // index 2 and "/a/b" at index 4; parents must come first. Results are not checked here, so a
    // folder that could not be made shows up when the caller writes its file.
    for (std::size_t index = 1; index <= path.size(); ++index)
    {
        if (index == path.size() || path[index] == '/')
            CreateFolder(EngineString(path.c_str(), index).c_str());
    }
}

EngineString NewGuidText()
{
    std::uint8_t bytes[16];
    if (!SystemRandomBytes(bytes, sizeof(bytes)))
        return EngineString();
    // A random (version 4, variant 1) identifier.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The masks keep the random low bits and force the high ones: 0xFF in byte 6 becomes 0x4F, and
    // 0xFF in byte 8 becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    // The text takes 38 characters and a terminator, which fits in 40.
    char text[40];
    std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return EngineString(text);
}
} // namespace

EngineString FormatOperatingSystemString(const char* name, const char* servicePack, unsigned major, unsigned minor,
                                         unsigned build, bool is64Bit)
{
    EngineString text;
    // Only the low 16 bits of the build number are printed, so 70000 would show as 4464.
    FormatSystemMessage(text, "%1!s! %2!s! (%3!u!.%4!u!.%5!u!)%6!s!", name, servicePack, major, minor, build & 0xFFFF,
                        is64Bit ? " 64bit" : "");
    return text;
}

EngineString GetOperatingSystemString()
{
    static EngineString s_Text;
    if (s_Text.empty())
    {
        SystemVersionInfo info;
        // The fallback text is not empty, so a failed read is remembered as well and not tried
        // again.
        s_Text = SystemReadVersionInfo(info, "")
                     ? FormatOperatingSystemString(info.name.c_str(), "", info.major, info.minor, info.build, info.is64Bit)
                     : EngineString("unknown Linux version");
    }
    return s_Text;
}

int VersionNumberFromRelease(unsigned major, unsigned minor)
{
    // Taking the last digit of minor keeps it from spilling into the major number: 6.1 gives 61,
    // and 6.12 gives 62 rather than 72.
    return static_cast<int>(major * 10 + minor % 10);
}

int GetWindowsVersionNumber()
{
    // The release cannot change while the process runs.
    static const int s_Number = [] {
        SystemVersionInfo info;
        // A failed read answers 0, and that 0 stays for the rest of the process because the
        // initializer runs once.
        return SystemReadVersionInfo(info, "") ? VersionNumberFromRelease(info.major, info.minor) : 0;
    }();
    return s_Number;
}

// Drops leading white space and shrinks each later run to its last character, so a trailing run
// still leaves one: "  A  B  " becomes "A B ". Null gives an empty text.
EngineString NormalizeProcessorName(const char* text)
{
    EngineString result;
    const char* cursor = text != nullptr ? text : "";
    while (IsBlank(*cursor))
        ++cursor;
    for (; *cursor != '\0'; ++cursor)
    {
        // Of a run of white space only its last character stays.
        if (IsBlank(*cursor) && IsBlank(cursor[1]))
            continue;
        result += *cursor;
    }
    return result;
}

EngineString GetProcessorName()
{
    static EngineString s_Name;
    if (s_Name.empty())
    {
        const EngineString raw = SystemReadProcessorName("");
        s_Name = raw.empty() ? EngineString("Unknown") : NormalizeProcessorName(raw.c_str());
    }
    return s_Name;
}

int MegabytesRoundedUp(std::uint64_t bytes)
{
    // Adding one byte less than a megabyte before the shift rounds up: 1048576 bytes give 1,
    // 1048577 give 2, and 0 stays 0.
    return static_cast<int>((bytes + 0xFFFFF) >> 20);
}

int PhysicalMemoryInMB()
{
    return MegabytesRoundedUp(SystemPhysicalMemoryBytes());
}

// Takes the part before the first separator in lower case and looks it up: "de_DE.UTF-8" gives
// "de" and so 0x07. Null, "C" and unlisted codes give 0, which SystemLanguageFromPrimaryLanguage
// then maps to kUnknownLanguage.
int PrimaryLanguageOfLocale(const char* locale)
{
    // Zero-filled, and at most seven characters are copied, so the code is terminated at any
    // length. A longer name is cut but still cannot equal a two-letter code.
    char code[8] = {};
    std::size_t length = 0;
    for (const char* cursor = locale != nullptr ? locale : ""; *cursor != '\0' && length + 1 < sizeof(code); ++cursor)
    {
        if (*cursor == '_' || *cursor == '.' || *cursor == '@' || *cursor == '-')
            break;
        code[length++] = static_cast<char>(*cursor >= 'A' && *cursor <= 'Z' ? *cursor - 'A' + 'a' : *cursor);
    }
    for (const LocaleLanguage& entry : kLocaleLanguages)
    {
        if (std::strcmp(entry.code, code) == 0)
            return entry.primaryLanguage;
    }
    return 0;
}

int SystemLanguageFromPrimaryLanguage(int primaryLanguage)
{
    for (const LanguageNumber& entry : kLanguageNumbers)
    {
        // The low ten bits of a Windows language identifier are its primary language, so a full
        // identifier works too: 0x0409 is reduced to 0x09 and gives 10.
        if (entry.primaryLanguage == (primaryLanguage & 0x3FF))
            return entry.number;
    }
    return kUnknownLanguage;
}

int GetSystemLanguage()
{
    return SystemLanguageFromPrimaryLanguage(PrimaryLanguageOfLocale(SystemMessageLocale().c_str()));
}

EngineString GetComputerName()
{
    static EngineString s_Name;
    if (s_Name.empty())
    {
        s_Name = SystemHostName();
        if (s_Name.empty())
            s_Name = ".";
    }
    return s_Name;
}

EngineString GetDeviceModel()
{
    char text[512];
    std::snprintf(text, sizeof(text), "%s (%d MB)", GetProcessorName().c_str(), PhysicalMemoryInMB());
    return EngineString(text);
}

// Trims the values, drops empty ones, sorts the rest and joins them without a separator: " B2 ",
// "" and "A1" give "A1B2".
EngineString JoinIdentityValues(const dynamic_array<EngineString>& values)
{
    dynamic_array<EngineString> kept;
    for (const EngineString& value : values)
    {
        EngineString trimmed = TrimBlanksAndTabs(value);
        if (!trimmed.empty())
            kept.push_back(trimmed);
    }
    // Sorting makes the result independent of the order in which the system lists its devices,
    // which would otherwise change the identifier. The comparison is by bytes and does not depend
    // on the locale.
    std::sort(kept.begin(), kept.end(), [](const EngineString& a, const EngineString& b) {
        return std::string_view(a.c_str(), a.size()) < std::string_view(b.c_str(), b.size());
    });
    EngineString joined;
    for (const EngineString& value : kept)
        joined += value;
    return joined;
}

EngineString ComputeDeviceIdentityText(const char* root)
{
    EngineString text;
    // The order of the sources is part of the identity: the text is hashed, so reordering, adding
    // or removing one changes the identifier of existing machines.
    for (SystemIdentitySource source : {kIdentityBoardSerial, kIdentityProductSerial, kIdentityProcessorId, kIdentityDiskSerials})
        text += JoinIdentityValues(SystemReadIdentityValues(source, root));
    // The system id only supplements hardware values. When none were found the text stays empty,
    // which sends GetDeviceUniqueIdentifier to the stored GUID.
    if (!text.empty())
        text += JoinIdentityValues(SystemReadIdentityValues(kIdentitySystemId, root));
    return text;
}

EngineString ReadOrCreateDeviceGuid(const char* folder)
{
    if (folder == nullptr || folder[0] == '\0')
        return EngineString(kZeroGuid);
    EngineString path(folder);
    path += "/DeviceId";
    EngineString stored;
    // A file that can be read settles the answer: its text is returned as it stands, and an empty
    // file gives kZeroGuid instead of being rewritten.
    if (ReadTextFile(stored, path.c_str()))
        return stored.empty() ? EngineString(kZeroGuid) : stored;
    const EngineString guid = NewGuidText();
    CreateFolderWithParents(folder);
    // A new GUID is returned only once it is stored. One that was not written would differ on the
    // next run, so kZeroGuid is answered instead.
    if (!IsGuidText(guid) || !WriteWholeFile(guid.c_str(), guid.size(), path.c_str()))
        return EngineString(kZeroGuid);
    return guid;
}

EngineString DigestToLowerHex(const std::uint8_t* digest, std::size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    EngineString text;
    for (std::size_t index = 0; index < size; ++index)
    {
        // High half of the byte first, so 0x3F becomes "3f" and the text is twice as long as the
        // digest.
        text += kDigits[digest[index] >> 4];
        text += kDigits[digest[index] & 0xF];
    }
    return text;
}

EngineString GetDeviceUniqueIdentifier()
{
    static EngineString s_Identifier;
    if (s_Identifier.empty())
    {
        EngineString text = ComputeDeviceIdentityText("");
        if (text.empty())
        {
            // An empty folder is passed on without the suffix, so ReadOrCreateDeviceGuid sees it
            // as missing and touches no file.
            EngineString folder = SystemUserConfigFolder();
            if (!folder.empty())
                folder += "/Morvo Technologies";
            text = ReadOrCreateDeviceGuid(folder.c_str());
        }
        std::uint8_t digest[20];
        SystemSHA1(text.c_str(), text.size(), digest);
        s_Identifier = DigestToLowerHex(digest, sizeof(digest));
    }
    return s_Identifier;
}

EngineString GetUserDataFolder()
{
    static EngineString s_Folder;
    if (s_Folder.empty())
        s_Folder = SystemUserDataFolder();
    return s_Folder;
}

EngineString GetTempFolder()
{
    static EngineString s_Folder;
    if (s_Folder.empty())
        s_Folder = SystemTempFolder();
    return s_Folder;
}

// Takes byte counts and answers megabytes, trying dedicated video memory, then dedicated system
// memory, then shared memory until one is not zero.
int VideoMemoryFromAdapterFigures(std::uint64_t dedicatedVideo, std::uint64_t dedicatedSystem,
                                  std::uint64_t sharedSystem)
{
    std::uint64_t megabytes = dedicatedVideo >> 20;
    // Small dedicated memory is topped up with half of the shared memory; the shift by 21 halves
    // and converts at once. 256 MB dedicated and 1024 MB shared give 256 + 512 = 768. With no
    // dedicated video memory this step is skipped.
    if (megabytes != 0 && megabytes < 512)
        megabytes += sharedSystem >> 21;
    if (megabytes == 0)
        megabytes = dedicatedSystem >> 20;
    if (megabytes == 0)
        megabytes = sharedSystem >> 20;
    return static_cast<int>(megabytes);
}

int GetVideoMemoryMB(int monitor, EngineString& sourceName)
{
    (void)monitor;
    sourceName = "fallback";
    return 64;
}

namespace
{
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads "n.n[.n[.n]]" at text; false unless at least two numbers were read.
bool ReadDottedNumbers(const char* text, unsigned parts[4])
{
    int count = 0;
    const char* cursor = text;
    while (count < 4 && IsDigit(*cursor))
    {
        unsigned long value = 0;
        // Each number is capped at 0xFFFF while it is read, so 70000 becomes 65535. Long digit
        // runs cannot overflow, and each part fits the 16 bits ReadDisplayDriverVersion packs it
        // into.
        for (; IsDigit(*cursor); ++cursor)
            value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(*cursor - '0'), 0xFFFF);
        parts[count++] = static_cast<unsigned>(value);
        // A dot continues the version only when a digit follows, so "4.6." ends after 4.6.
        if (*cursor != '.' || !IsDigit(cursor[1]))
            break;
        ++cursor;
    }
    // Missing numbers become 0, and this also happens on failure, so parts holds nothing from an
    // earlier attempt once a number has been tried.
    for (int index = count; index < 4; ++index)
        parts[index] = 0;
    return count >= 2;
}

// Steps over the API version that leads a GL version string, so that it is not mistaken for the
// driver's. In "OpenGL ES 3.2 Mesa 23.0.4" the prefix must go first; otherwise the skip would stop
// after "OpenGL" and 3.2 would be found.
const char* SkipApiVersion(const char* text)
{
    static const char* const kPrefixes[] = {"OpenGL ES-CM ", "OpenGL ES-CL ", "OpenGL ES "};
    for (const char* prefix : kPrefixes)
    {
        if (std::strncmp(text, prefix, std::strlen(prefix)) == 0)
        {
            text += std::strlen(prefix);
            break;
        }
    }
    while (*text != '\0' && *text != ' ')
        ++text;
    return text;
}

// Ends at a space, slash or opening parenthesis, so "llvmpipe (LLVM)" gives "llvmpipe". A text
// that begins with one of these gives an empty word.
EngineString FirstWord(const char* text)
{
    const char* end = text;
    while (*end != '\0' && *end != ' ' && *end != '/' && *end != '(')
        ++end;
    return EngineString(std::string_view(text, static_cast<std::size_t>(end - text)));
}
} // namespace

// Finds the first dotted number with at least two parts; lone numbers are passed over, so "R8
// 535.54" gives 535, 54, 0, 0. Null answers false.
bool ParseDriverVersionText(const char* text, bool isGLVersion, unsigned parts[4])
{
    if (text == nullptr)
        return false;
    const char* cursor = isGLVersion ? SkipApiVersion(text) : text;
    for (; *cursor != '\0'; ++cursor)
    {
        // Tries each run of digits once, from its first digit. The test against text comes first
        // so that cursor[-1] is not read before the start.
        const bool startsNumber = IsDigit(*cursor) && (cursor == text || !IsDigit(cursor[-1]));
        if (startsNumber && ReadDottedNumbers(cursor, parts))
            return true;
    }
    return false;
}

bool ReadDisplayDriverVersion(const char* root, const char* glVersionText, const char* glRendererText,
                              EngineString* keyPath, EngineString* driverName, std::uint32_t version[2])
{
    SystemDisplayDevice device;
    const bool hasDevice = SystemFindDisplayDevice(root, device);
    // The path and name are filled in before the version is examined, so callers get them even
    // when the answer is false; version is written only on success.
    if (keyPath != nullptr)
        *keyPath = device.devicePath;
    if (driverName != nullptr)
        *driverName = hasDevice ? device.driverName : FirstWord(glRendererText != nullptr ? glRendererText : "");

    unsigned parts[4] = {};
    const EngineString moduleVersion = hasDevice ? SystemReadModuleVersion(root, device.driverName.c_str()) : EngineString();
    // The kernel module's version wins. The GL text is parsed only if that fails, which includes
    // having no device, since the module text is then empty.
    const bool parsed = ParseDriverVersionText(moduleVersion.c_str(), false, parts) ||
                        ParseDriverVersionText(glVersionText, true, parts);
    // A release such as 23.0 is a real version here, so only the major number must be set.
    if (!parsed || parts[0] == 0)
        return false;
    version[0] = parts[0] << 16 | parts[1];
    version[1] = parts[2] << 16 | parts[3];
    return true;
}

bool GetDisplayDriverVersion(EngineString* keyPath, EngineString* driverName, std::uint32_t version[2])
{
    // The temporary strings behind both c_str() pointers live until the call returns, so the
    // callee may read them but must not keep them.
    return ReadDisplayDriverVersion("", SystemCurrentGLVersionText().c_str(), SystemCurrentGLRendererText().c_str(),
                                    keyPath, driverName, version);
}
