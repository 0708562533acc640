#pragma once

#include "Platform/Windows/PrefsKey.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>
#include <string_view>

// The player's per-user preferences (scripts' PlayerPrefs and the player's own screen, quality,
// monitor and input choices), kept in the key of the game's company and product (PrefsKey). Every
// operation opens the key, does its work and closes it: there is no cache and nothing to save.
//
// A key k is stored under the value name k + "_h" + the decimal hash of k; reads fall back to the
// plain name k when the decorated value is absent. Integers are 4-byte dword values, floats 8-byte
// doubles in a dword value, strings zero-terminated string values; a value of another type or size
// reads as the caller's default.

// Answers the company and product names of the running game, or false when there are no player
// settings yet (every read then answers its default and every write fails).
typedef bool (*PlayerPrefsIdentityQuery)(EngineString& companyName, EngineString& productName);
void SetPlayerPrefsIdentityQuery(PlayerPrefsIdentityQuery query);

class PlayerPrefsStore
{
public:
    // False when the key cannot be opened or the value cannot be written.
    static bool SetInt(std::string_view key, int value);
    static bool SetFloat(std::string_view key, float value);
    static bool SetString(std::string_view key, std::string_view value);

    static int GetInt(std::string_view key, int defaultValue = 0);
    static float GetFloat(std::string_view key, float defaultValue = 0.0f);
    static EngineString GetString(std::string_view key, std::string_view defaultValue = std::string_view());

    static bool HasKey(std::string_view key);
    // Removes both the decorated and the plain spelling.
    static void DeleteKey(std::string_view key);
    // Removes the game's whole key, values stored by any means included.
    static PrefsStatus DeleteAll();
};

// 5381, then for every byte (sign-extended): hash = hash * 33 ^ byte, in unsigned 32-bit arithmetic.
std::uint32_t ComputePlayerPrefsKeyHash(std::string_view key);
// key + "_h" + the hash in decimal.
EngineString GetPlayerPrefsValueName(std::string_view key);
