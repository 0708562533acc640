// MorvoEngine.PlayerPrefs: the scripts' preferences in the player's per-user store. The setters
// answer whether the value was written; the managed SetInt/SetFloat/SetString raise
// PlayerPrefsException when it was not, so a failed write is never silent.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Platform/Windows/PlayerPrefsStore.h"

namespace
{
// Returns the text by value, so the caller's temporary owns the characters. A c_str() pointer
// taken from it is good until the end of the full expression, which covers the store call but
// nothing that keeps the pointer afterwards.
EngineString Text(MonoString* text)
{
    return ManagedStringArgument{text}.ToEngineString();
}

ManagedBool PlayerPrefs_TrySetInt(MonoString* key, int value)
{
    return ToManagedBool(PlayerPrefsStore::SetInt(Text(key).c_str(), value));
}
ManagedBool PlayerPrefs_TrySetFloat(MonoString* key, float value)
{
    return ToManagedBool(PlayerPrefsStore::SetFloat(Text(key).c_str(), value));
}
ManagedBool PlayerPrefs_TrySetSetString(MonoString* key, MonoString* value)
{
    // Both temporaries live until the statement ends, so the two pointers are valid together
    // during the store call. Neither conversion relies on the other having run first.
    return ToManagedBool(PlayerPrefsStore::SetString(Text(key).c_str(), Text(value).c_str()));
}
int PlayerPrefs_GetInt(MonoString* key, int defaultValue)
{
    return PlayerPrefsStore::GetInt(Text(key).c_str(), defaultValue);
}
float PlayerPrefs_GetFloat(MonoString* key, float defaultValue)
{
    return PlayerPrefsStore::GetFloat(Text(key).c_str(), defaultValue);
}
MonoString* PlayerPrefs_GetString(MonoString* key, MonoString* defaultValue)
{
    // The default is a named local, so its characters outlast both the lookup and the conversion
    // of the result to a managed string.
    const EngineString fallback = Text(defaultValue);
    return ManagedStringFromEngineString(PlayerPrefsStore::GetString(Text(key).c_str(), fallback.c_str()));
}
ManagedBool PlayerPrefs_HasKey(MonoString* key)
{
    return ToManagedBool(PlayerPrefsStore::HasKey(Text(key).c_str()));
}
void PlayerPrefs_DeleteKey(MonoString* key)
{
    PlayerPrefsStore::DeleteKey(Text(key).c_str());
}
void PlayerPrefs_DeleteAll()
{
    PlayerPrefsStore::DeleteAll();
}
} // namespace

// Pairs of script name and native function, expanded by the table definition below. A function's
// parameters must keep matching the managed declaration, because Mono does not check them against
// the C++ signature. Save is bound to the shared no-op, so it reaches no store function.
#define PLAYER_PREFS_CALLS(CALL)                                                 \
    CALL("MorvoEngine.PlayerPrefs::TrySetInt", PlayerPrefs_TrySetInt)            \
    CALL("MorvoEngine.PlayerPrefs::TrySetFloat", PlayerPrefs_TrySetFloat)        \
    CALL("MorvoEngine.PlayerPrefs::TrySetSetString", PlayerPrefs_TrySetSetString) \
    CALL("MorvoEngine.PlayerPrefs::GetInt", PlayerPrefs_GetInt)                  \
    CALL("MorvoEngine.PlayerPrefs::GetFloat", PlayerPrefs_GetFloat)              \
    CALL("MorvoEngine.PlayerPrefs::GetString", PlayerPrefs_GetString)            \
    CALL("MorvoEngine.PlayerPrefs::HasKey", PlayerPrefs_HasKey)                  \
    CALL("MorvoEngine.PlayerPrefs::DeleteKey", PlayerPrefs_DeleteKey)            \
    CALL("MorvoEngine.PlayerPrefs::DeleteAll", PlayerPrefs_DeleteAll)            \
    CALL("MorvoEngine.PlayerPrefs::Save", NoOpBindings::DoesNothing)

MORVO_DEFINE_BINDING_TABLE(g_PlayerPrefsBindings, PLAYER_PREFS_CALLS)
