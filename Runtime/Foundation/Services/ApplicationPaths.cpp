#include "Runtime/Foundation/Services/ApplicationPaths.h"

#include "Runtime/Foundation/Utilities/PathUtilities.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
std::atomic<const ApplicationPathHooks*> gPathHooks{nullptr};

bool IsAsciiLetterOrDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An absolute folder from the environment variable, else home + fallback; empty when neither.
EngineString FolderFromEnvironment(const char* variable, const char* homeRelative)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return EngineString(value);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return EngineString();
    return JoinPath(home, homeRelative);
}

bool GetCleanedNames(bool shifted, EngineString& company, EngineString& product)
{
    const ApplicationPathHooks* hooks = gPathHooks.load();
    if (hooks == nullptr || hooks->companyAndProductNames == nullptr ||
        !hooks->companyAndProductNames(company, product))
        return false;
    if (shifted)
    {
        SanitizeNameShifted(company);
        SanitizeNameShifted(product);
    }
    else
    {
        SanitizeNameStrict(company);
        SanitizeNameStrict(product);
    }
    return true;
}

// A name that would name another folder than its own: one with a separator, or "." / ".."
// (the base folder itself or its parent).
bool IsRefusedFolderName(std::string_view name)
{
    return name.find('/') != std::string_view::npos || name == "." || name == "..";
}

// The company/product folder under base: the shifted name when that folder exists, else the strict
// name, created when missing.
EngineString MakeCompanyProductPath(const EngineString& base)
{
    EngineString company;
    EngineString product;
    if (base.empty() || !GetCleanedNames(true, company, product))
        return EngineString();
    // The shifted rule keeps some punctuation; a name that would reach into another folder (or
    // name the base or its parent) is not looked for.
    if (!IsRefusedFolderName(company) && !IsRefusedFolderName(product))
    {
        EngineString candidate = JoinPath(base, JoinPath(company, product));
        if (!(company.empty() && product.empty()) && IsExistingDirectoryPath(candidate))
            return candidate;
    }
    GetCleanedNames(false, company, product);
    // Both names empty would make the base itself the game's folder.
    if (company.empty() && product.empty())
        return EngineString();
    EngineString path = JoinPath(base, JoinPath(company, product));
    if (!CreateDirectoryRecursive(path))
        return EngineString();
    return path;
}
} // namespace

void SetApplicationPathHooks(const ApplicationPathHooks* hooks)
{
    gPathHooks.store(hooks);
}

const ApplicationPathHooks* GetApplicationPathHooks()
{
    return gPathHooks.load();
}

EngineString GetDataFolderPath()
{
    const ApplicationPathHooks* hooks = gPathHooks.load();
    if (hooks == nullptr || hooks->dataFolderPath == nullptr)
        return EngineString();
    return hooks->dataFolderPath();
}

EngineString GetStreamingAssetsPath()
{
    return JoinPath(GetDataFolderPath(), "StreamingAssets");
}

EngineString GetPersistentDataPath()
{
    const ApplicationPathHooks* hooks = gPathHooks.load();
    const bool hooked = hooks != nullptr && hooks->userDataFolder != nullptr;
    return MakeCompanyProductPath(hooked ? hooks->userDataFolder() : GetDefaultUserDataFolder());
}

EngineString GetTemporaryCachePath()
{
    const ApplicationPathHooks* hooks = gPathHooks.load();
    const bool hooked = hooks != nullptr && hooks->temporaryFolder != nullptr;
    return MakeCompanyProductPath(hooked ? hooks->temporaryFolder() : GetDefaultTemporaryFolder());
}

void SanitizeNameStrict(EngineString& name)
{
    for (char& c : name)
    {
        if (!IsAsciiLetterOrDigit(static_cast<unsigned char>(c)))
            c = '_';
    }
}

void SanitizeNameShifted(EngineString& name)
{
    // Downward, so every test reads a byte that no earlier step has changed.
    for (std::size_t i = name.size(); i-- > 0;)
    {
        if (!IsAsciiLetterOrDigit(static_cast<unsigned char>(name[i])) && i + 1 < name.size())
            name[i + 1] = '_';
    }
}

bool GetCompanyProductFolder(bool shifted, EngineString& folder)
{
    EngineString company;
    EngineString product;
    if (!GetCleanedNames(shifted, company, product))
        return false;
    folder = JoinPath(company, product);
    return true;
}

EngineString GetDefaultUserDataFolder()
{
    return FolderFromEnvironment("XDG_DATA_HOME", ".local/share");
}

EngineString GetDefaultTemporaryFolder()
{
    return FolderFromEnvironment("XDG_CACHE_HOME", ".cache");
}

bool IsExistingDirectoryPath(std::string_view path)
{
    const EngineString text(path);
    struct stat status;
    return !text.empty() && ::stat(text.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CreateDirectoryRecursive(std::string_view path)
{
    if (path.empty())
        return false;
    if (IsExistingDirectoryPath(path))
        return true;
    // Every prefix that ends before a '/' and then the whole path, so missing parents come first.
    EngineString text(path);
    for (std::size_t i = 1; i <= text.size(); ++i)
    {
        if (i < text.size() && text[i] != '/')
            continue;
        const EngineString prefix(std::string_view(text).substr(0, i));
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return IsExistingDirectoryPath(path);
}
