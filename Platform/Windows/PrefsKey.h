#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

// The per-user key that holds one game's preferences: a typed value store in one file,
// <config>/morvo/<company>/<product>/preferences, where <config> is $XDG_CONFIG_HOME (absolute), else
// $HOME/.config. The company and product names are sanitised into single folder names, so no name
// can reach outside the store's folder. Values keep a registry-style type code beside their bytes.
//
// Every write replaces the file atomically (temporary file, flush, rename) under an exclusive lock
// of the product folder, so readers never see half a file and two writers of different values keep
// both. A damaged file reads as the values before the damage (with a warning); a writer keeps it
// beside the store as "preferences.damaged" and writes those values back. A file that exists but
// cannot be read (or is over the size limit) fails writers, so it is never lost.

enum PrefsValueType : std::uint32_t
{
    kPrefsValueString = 1, // text bytes followed by one zero byte
    kPrefsValueBinary = 3,
    kPrefsValueDword = 4,
};

// Status codes of DeletePrefsStore, as the registry reports them.
enum PrefsStatus
{
    kPrefsStatusSuccess = 0,
    kPrefsStatusNotFound = 2,
    kPrefsStatusAccessDenied = 5,
    kPrefsStatusInvalidHandle = 6, // no store location (no player settings, no config folder)
};

enum PrefsKeyAccess
{
    kPrefsKeyRead,  // the store must exist; nothing is locked
    kPrefsKeyWrite, // folders are created when missing and the store is locked while open
};

struct PrefsValue
{
    std::uint32_t type = 0;
    dynamic_array<std::uint8_t> data;
};

// An open key for one operation: the values are read when it opens; each change is written out
// before the call returns.
class PrefsKey
{
public:
    PrefsKey(std::string_view companyName, std::string_view productName, PrefsKeyAccess access);
    ~PrefsKey();
    PrefsKey(const PrefsKey&) = delete;
    PrefsKey& operator=(const PrefsKey&) = delete;

    // The key could not be opened (no config folder, no store to read, folders not creatable, lock
    // not taken); every operation then fails.
    bool Failed() const { return m_Failed; }

    // Null when the value is absent.
    const PrefsValue* QueryValue(std::string_view name) const;
    // False when the key is not open for writing or the store could not be written; the stored file
    // is then unchanged.
    bool SetValue(std::string_view name, std::uint32_t type, const void* data, std::size_t size);
    // True when the value existed and the store without it was written.
    bool DeleteValue(std::string_view name);

    std::size_t GetValueCount() const { return m_Values.size(); }

private:
    typedef std::map<EngineString, PrefsValue, std::less<>> ValueMap;

    bool Load();
    bool Save(const ValueMap& values);

    EngineString m_Folder;
    ValueMap m_Values;
    int m_LockFile = -1;
    bool m_Failed = true;
    bool m_Writable = false;
};

// Removes the product's store with everything in its folder. kPrefsStatusNotFound when there is
// none.
PrefsStatus DeletePrefsStore(std::string_view companyName, std::string_view productName);

// The folder of a product's store; empty when no config folder is known.
EngineString GetPrefsStoreFolder(std::string_view companyName, std::string_view productName);
// A name turned into one folder name: letters, digits, blank, '-', '_', '.' and bytes from 0x80 stay;
// every other byte (and a leading '.') becomes %XX; the empty name becomes "%"; very long names are
// cut and end in '~' and a hash of the whole name.
EngineString SanitisePrefsFolderName(std::string_view name);

// Largest store file that is read or written.
constexpr std::size_t kMaxPrefsStoreBytes = 64u << 20;
