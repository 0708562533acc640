/*
 * Stores a game's preferences as typed byte values under names decorated with a hash of the key.
 * Each operation on a single key opens the store through a short-lived GamePrefsKey, whose company
 * and product come from the installed identity query. Until a query is installed and succeeds,
 * setters return false, getters return their default and DeleteKey does nothing. Reads also accept
 * a value stored under the plain name.
 */
#include "Platform/Windows/PlayerPrefsStore.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <cstring>

namespace
{
PlayerPrefsIdentityQuery g_IdentityQuery = nullptr;

// The key of the running game; Failed() when there is no game identity.
class GamePrefsKey
{
public:
    explicit GamePrefsKey(PrefsKeyAccess access)
    {
        EngineString company;
        EngineString product;
        if (g_IdentityQuery != nullptr && g_IdentityQuery(company, product))
            m_Key = new PrefsKey(company, product, access);
    }
    ~GamePrefsKey() { delete m_Key; }
    GamePrefsKey(const GamePrefsKey&) = delete;
    GamePrefsKey& operator=(const GamePrefsKey&) = delete;

    bool Failed() const { return m_Key == nullptr || m_Key->Failed(); }
    // Call this only after Failed() has returned false; without an identity the pointer is null.
    PrefsKey& Key() { return *m_Key; }

private:
    PrefsKey* m_Key = nullptr;
};

// The decorated value, else the plain one.
const PrefsValue* FindValue(GamePrefsKey& key, std::string_view name)
{
    if (key.Failed())
        return nullptr;
    if (const PrefsValue* value = key.Key().QueryValue(GetPlayerPrefsValueName(name)))
        return value;
    return key.Key().QueryValue(name);
}

// The type does not tell an integer from a float, since both setters store kPrefsValueDword. The
// getters separate them by size: 4 bytes for an integer, 8 for a float.
bool IsNumberType(std::uint32_t type)
{
    return type == kPrefsValueBinary || type == kPrefsValueDword;
}

bool StoreValue(std::string_view key, std::uint32_t type, const void* data, std::size_t size)
{
    GamePrefsKey prefs(kPrefsKeyWrite);
    if (prefs.Failed())
        return false;
    return prefs.Key().SetValue(GetPlayerPrefsValueName(key), type, data, size);
}
} // namespace

void SetPlayerPrefsIdentityQuery(PlayerPrefsIdentityQuery query)
{
    g_IdentityQuery = query;
}

std::uint32_t ComputePlayerPrefsKeyHash(std::string_view key)
{
    // Unsigned arithmetic wraps at 32 bits. Bytes from 0x80 up are sign-extended before the xor
    // and so flip the upper 24 bits as well; changing that would change the stored names of
    // non-ASCII keys. For "a", 5381 * 33 = 177573, and xor 97 gives 177604, so the value name is
    // "a_h177604".
    std::uint32_t hash = 5381;
    for (char c : key)
        hash = (hash * 33u) ^ static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return hash;
}

EngineString GetPlayerPrefsValueName(std::string_view key)
{
    return EngineString(key) + FormatString("_h%u", ComputePlayerPrefsKeyHash(key));
}

bool PlayerPrefsStore::SetInt(std::string_view key, int value)
{
    std::uint8_t bytes[4];
    const std::uint32_t bits = static_cast<std::uint32_t>(value);
    // Lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00. GetInt
    // reverses the same shifts.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return StoreValue(key, kPrefsValueDword, bytes, sizeof(bytes));
}

bool PlayerPrefsStore::SetFloat(std::string_view key, float value)
{
    // Eight bytes of a double under the dword type: stored data relies on exactly this.
    const double wide = value;
    std::uint64_t bits;
    std::memcpy(&bits, &wide, sizeof(bits));
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return StoreValue(key, kPrefsValueDword, bytes, sizeof(bytes));
}

bool PlayerPrefsStore::SetString(std::string_view key, std::string_view value)
{
    // A length equal to the limit is refused as well, because the terminating zero needs one more
    // byte.
    if (value.size() >= kMaxPrefsStoreBytes)
    {
        WarningString("Preferences exceed the store's size limit; the value was not stored");
        return false;
    }
    dynamic_array<std::uint8_t> bytes(kMemString);
    bytes.assign(value.begin(), value.end());
    // The terminator also gives an empty string one byte of data, so GetString can tell it from a
    // value with no data, which yields the default.
    bytes.push_back(0);
    return StoreValue(key, kPrefsValueString, bytes.data(), bytes.size());
}

int PlayerPrefsStore::GetInt(std::string_view key, int defaultValue)
{
    GamePrefsKey prefs(kPrefsKeyRead);
    const PrefsValue* value = FindValue(prefs, key);
    // A float under this key has 8 bytes and therefore yields the default instead of half of its
    // bits.
    if (value == nullptr || !IsNumberType(value->type) || value->data.size() != 4)
        return defaultValue;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(value->data[i]) << (8 * i);
    return static_cast<int>(bits);
}

float PlayerPrefsStore::GetFloat(std::string_view key, float defaultValue)
{
    GamePrefsKey prefs(kPrefsKeyRead);
    const PrefsValue* value = FindValue(prefs, key);
    if (value == nullptr || !IsNumberType(value->type) || value->data.size() != 8)
        return defaultValue;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<std::uint64_t>(value->data[i]) << (8 * i);
    double wide;
    std::memcpy(&wide, &bits, sizeof(wide));
    return static_cast<float>(wide);
}

EngineString PlayerPrefsStore::GetString(std::string_view key, std::string_view defaultValue)
{
    GamePrefsKey prefs(kPrefsKeyRead);
    const PrefsValue* value = FindValue(prefs, key);
    if (value == nullptr || value->type != kPrefsValueString || value->data.empty())
        return EngineString(defaultValue);
    const char* text = reinterpret_cast<const char*>(value->data.data());
    // The search is bounded by the data size, so a value without a terminator is taken whole. Text
    // after an embedded zero is not returned.
    const void* zero = std::memchr(text, 0, value->data.size());
    const std::size_t length = zero != nullptr ? static_cast<const char*>(zero) - text : value->data.size();
    return EngineString(text, length);
}

bool PlayerPrefsStore::HasKey(std::string_view key)
{
    GamePrefsKey prefs(kPrefsKeyRead);
    // Type and size are not checked, so a key can exist while GetInt still returns its default.
    return FindValue(prefs, key) != nullptr;
}

void PlayerPrefsStore::DeleteKey(std::string_view key)
{
    GamePrefsKey prefs(kPrefsKeyWrite);
    if (prefs.Failed())
        return;
    // Both names have to go: if the plain one stayed, FindValue would fall back to it and the key
    // would still seem to exist.
    prefs.Key().DeleteValue(GetPlayerPrefsValueName(key));
    prefs.Key().DeleteValue(key);
}

PrefsStatus PlayerPrefsStore::DeleteAll()
{
    EngineString company;
    EngineString product;
    if (g_IdentityQuery == nullptr || !g_IdentityQuery(company, product))
        return kPrefsStatusInvalidHandle;
    return DeletePrefsStore(company, product);
}
