#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

#include <string_view>

// Key codes 0..569 name every key, mouse button and joystick button. Codes below 128 with a
// one-character name equal that character; 160..255 are the "world" keys; 256..322 the other named
// keys; 323..329 mouse buttons; 330..569 joystick buttons (code 330 + 20 x joystick + button, joystick
// 0 meaning any joystick). Project files store keys by name, so these names are a stored format.
constexpr int kKeyCodeNone = 0;
constexpr int kFirstMouseButtonKeyCode = 323;
constexpr int kFirstJoystickButtonKeyCode = 330;
constexpr int kJoystickButtonsPerJoystick = 20;
constexpr int kJoystickNameCount = 12; // "any joystick" and joysticks 1..11
constexpr int kLastKeyCode = 569;

// Fills the code-to-name table and its inverse once; a second call does nothing. Run by the input
// manager's class initialisation; the lookups below build the tables on first use as well, so a
// caller that runs before it still gets the names.
void BuildKeyNameTables();
// Releases both tables (input manager class clean-up); a later lookup builds them again.
void CleanupKeyNameTables();

// The code of an exact name (case-sensitive, no trimming); kKeyCodeNone for unknown or empty names.
int KeyNameToKeyCode(std::string_view name);
// The name of a code; empty for a code without one (0, 37, 297..299, out of range, ...).
EngineString KeyCodeToKeyName(int keyCode);
// Every named code, for the configuration dialog's lists and tests.
int GetKeyNameCount();
