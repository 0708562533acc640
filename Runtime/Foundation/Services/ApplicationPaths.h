#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

#include <string_view>

// The folders the script API asks for: the data folder, its streaming-assets folder, a persistent
// per-user folder and a per-user cache folder, the last two named after the game's company and
// product.

// What the paths are made from. The player runtime and the platform layer install their answers;
// a null record or member falls back to the default noted beside it.
struct ApplicationPathHooks
{
    // The player's data folder ('/' separators). Default: empty.
    EngineString (*dataFolderPath)();
    // The player settings' companyName and productName; false while there are no player settings
    // (the default).
    bool (*companyAndProductNames)(EngineString& company, EngineString& product);
    // The per-user folder under which games keep their files. Default: $XDG_DATA_HOME, else
    // ~/.local/share.
    EngineString (*userDataFolder)();
    // The per-user folder for the cache path. Default: $XDG_CACHE_HOME, else ~/.cache. (A shared
    // folder such as /tmp would let other users plant or read a game's cache.)
    EngineString (*temporaryFolder)();
};
void SetApplicationPathHooks(const ApplicationPathHooks* hooks);
// The installed record; null when none is.
const ApplicationPathHooks* GetApplicationPathHooks();

EngineString GetDataFolderPath();
EngineString GetStreamingAssetsPath();
// Empty when there are no player settings, no base folder, or the folder cannot be created.
EngineString GetPersistentDataPath();
EngineString GetTemporaryCachePath();

// Every byte that is not an ASCII letter or digit becomes '_'.
void SanitizeNameStrict(EngineString& name);
// Going from the last byte to the first, every byte that is not an ASCII letter or digit turns the
// byte after it into '_'; a bad last byte changes nothing. Older players named their folders this
// way, so such a folder is still found when it exists.
void SanitizeNameShifted(EngineString& name);
// JoinPath of the cleaned company and product names; false without player settings.
bool GetCompanyProductFolder(bool shifted, EngineString& folder);

// The default bases, from the environment of this process.
EngineString GetDefaultUserDataFolder();
EngineString GetDefaultTemporaryFolder();

// True when the path names a directory (links followed).
bool IsExistingDirectoryPath(std::string_view path);
// Creates the folder and its missing parents (new folders are private to the user); true when the
// folder exists afterwards, false when a file is in the way or creation fails.
bool CreateDirectoryRecursive(std::string_view path);
