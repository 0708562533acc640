/*
 * Builds a two-way table between key codes and key names on first use and answers lookups from it.
 * FillCodeToName writes the code-to-name map from fixed runs and generated names;
 * BuildKeyNameTables then inverts it, so both directions hold the same pairs. The public lookups
 * go through Tables(), which builds when g_KeyNames is null, so they work before initialisation
 * and again after a clean-up.
 */
#include "Runtime/Player/KeyNames.h"

#include "Runtime/Foundation/Memory/StlAllocator.h"

#include <cstdio>
#include <functional>
#include <map>

namespace
{
typedef std::map<int, EngineString, std::less<int>, StlAllocator<std::pair<const int, EngineString>, kMemInput>>
    KeyNameTable;
// Plain byte order of the names; std::less on string_view compares bytes as unsigned chars.
typedef std::map<EngineString, int, std::less<>, StlAllocator<std::pair<const EngineString, int>, kMemInput>>
    KeyNameIndex;

struct KeyNameTables
{
    KeyNameTable codeToName;
    KeyNameIndex nameToCode;
};

// Owned here; null means not built, which is what lets a later lookup build again after
// CleanupKeyNameTables.
KeyNameTables* g_KeyNames = nullptr;

struct NamedKeyRange
{
    int firstCode;
    const char* names[26];
};

// Consecutive named codes; the table lists each run from its first code. A run stops at the first
// null entry.
const NamedKeyRange kNamedKeyRanges[] = {
    {8, {"backspace", "tab"}},
    {12, {"clear", "return"}},
    {19, {"pause"}},
    {27, {"escape"}},
    {32, {"space", "!", "\"", "#", "$"}},
    {38, {"&", "'", "(", ")", "*", "+", ",", "-", ".", "/"}},
    {48, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    {58, {":", ";", "<", "=", ">", "?", "@"}},
    {91, {"[", "\\", "]", "^", "_", "`"}},
    {97, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
          "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"}},
    {127, {"delete"}},
    {256, {"[0]", "[1]", "[2]", "[3]", "[4]", "[5]", "[6]", "[7]", "[8]", "[9]"}},
    {266, {"[.]", "[/]", "[*]", "[-]", "[+]", "enter", "equals"}},
    {273, {"up", "down", "right", "left"}},
    {277, {"insert", "home", "end", "page up", "page down"}},
    {282, {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14", "f15"}},
    {300, {"numlock", "caps lock", "scroll lock"}},
    {303, {"right shift", "left shift", "right ctrl", "left ctrl", "right alt", "left alt"}},
    {309, {"right cmd", "left cmd", "left super", "right super", "alt gr"}},
    {314, {"compose", "help", "print screen", "sys req", "break", "menu", "power", "euro", "undo"}},
    {323, {"mouse 0", "mouse 1", "mouse 2", "mouse 3", "mouse 4", "mouse 5", "mouse 6"}},
};

void FillCodeToName(KeyNameTable& table)
{
    for (const NamedKeyRange& range : kNamedKeyRanges)
    {
        // The bound is tested before the entry is read, because the run a to z fills all 26 slots
        // and has no null entry to stop at. A short run such as the one from 12 gives clear = 12
        // and return = 13, then ends at the null in slot 2.
        for (int i = 0; i < 26 && range.names[i] != nullptr; ++i)
            table.emplace(range.firstCode + i, EngineString(range.names[i]));
    }
    char buffer[64];
    for (int world = 0; world < 96; ++world)
    {
        std::snprintf(buffer, sizeof(buffer), "world %d", world);
        table.emplace(160 + world, EngineString(buffer));
    }
    for (int joystick = 0; joystick < kJoystickNameCount; ++joystick)
    {
        for (int button = 0; button < kJoystickButtonsPerJoystick; ++button)
        {
            // Joystick 0 stands for any joystick, so its names carry no joystick number: its
            // button 3 is "joystick button 3" with code 330 + 0 + 3 = 333, while "joystick 2
            // button 3" has code 330 + 40 + 3 = 373.
            if (joystick == 0)
                std::snprintf(buffer, sizeof(buffer), "joystick button %d", button);
            else
                std::snprintf(buffer, sizeof(buffer), "joystick %d button %d", joystick, button);
            table.emplace(kFirstJoystickButtonKeyCode + kJoystickButtonsPerJoystick * joystick + button,
                          EngineString(buffer));
        }
    }
}

const KeyNameTables& Tables()
{
    BuildKeyNameTables();
    return *g_KeyNames;
}
} // namespace

void BuildKeyNameTables()
{
    if (g_KeyNames != nullptr)
        return;
    g_KeyNames = new KeyNameTables();
    FillCodeToName(g_KeyNames->codeToName);
    g_KeyNames->nameToCode.clear();
    // emplace keeps the first entry of a name, and the source map runs in code order, so a name
    // listed twice would resolve to its lowest code.
    for (const auto& [code, name] : g_KeyNames->codeToName)
        g_KeyNames->nameToCode.emplace(name, code);
}

void CleanupKeyNameTables()
{
    delete g_KeyNames;
    g_KeyNames = nullptr;
}

int KeyNameToKeyCode(std::string_view name)
{
    const KeyNameIndex& index = Tables().nameToCode;
    // The index's std::less<> lets find compare the string_view itself, so a lookup builds no key
    // string.
    const auto found = index.find(name);
    return found != index.end() ? found->second : kKeyCodeNone;
}

EngineString KeyCodeToKeyName(int keyCode)
{
    const KeyNameTable& table = Tables().codeToName;
    const auto found = table.find(keyCode);
    return found != table.end() ? found->second : EngineString();
}

int GetKeyNameCount()
{
    return static_cast<int>(Tables().codeToName.size());
}
