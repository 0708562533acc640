/*
 * Checks the mapping between key codes and key names in both directions. A sample table pins
 * chosen codes, and the other tests probe the gaps, the exact spelling and the full code range. A
 * code without a name answers with an empty string, an unknown name with kKeyCodeNone. The lookups
 * share tables that can be dropped and are built again when next needed.
 */
#include "Runtime/Player/KeyNames.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct KeyNameCase
{
    // Used in failure messages only; the expected text is in the name field.
    const char* label;
    int code;
    const char* name;
};

const KeyNameCase kKeyNameCases[] = {
    {"backspace", 8, "backspace"},
    {"tab", 9, "tab"},
    {"clear", 12, "clear"},
    {"return", 13, "return"},
    {"pause", 19, "pause"},
    {"escape", 27, "escape"},
    {"space", 32, "space"},
    {"exclamation", 33, "!"},
    {"double quote", 34, "\""},
    {"dollar", 36, "$"},
    {"ampersand", 38, "&"},
    {"slash", 47, "/"},
    {"digit one", 49, "1"},
    {"at", 64, "@"},
    {"backslash", 92, "\\"},
    {"grave", 96, "`"},
    {"letter a", 97, "a"},
    {"letter z", 122, "z"},
    {"delete", 127, "delete"},
    {"first world key", 160, "world 0"},
    {"last world key", 255, "world 95"},
    {"keypad 0", 256, "[0]"},
    {"keypad 9", 265, "[9]"},
    {"keypad point", 266, "[.]"},
    {"keypad enter", 271, "enter"},
    {"keypad equals", 272, "equals"},
    {"up", 273, "up"},
    {"left", 276, "left"},
    {"page down", 281, "page down"},
    {"f1", 282, "f1"},
    {"f15", 296, "f15"},
    {"numlock", 300, "numlock"},
    {"left ctrl", 306, "left ctrl"},
    {"left alt", 308, "left alt"},
    {"right cmd", 309, "right cmd"},
    {"alt gr", 313, "alt gr"},
    {"compose", 314, "compose"},
    {"undo", 322, "undo"},
    {"mouse 0", 323, "mouse 0"},
    {"mouse 6", 329, "mouse 6"},
    {"any joystick first button", 330, "joystick button 0"},
    {"any joystick last button", 349, "joystick button 19"},
    {"joystick 1 first button", 350, "joystick 1 button 0"},
    {"joystick 3 button 7", 330 + 60 + 7, "joystick 3 button 7"},
    {"largest code", 569, "joystick 11 button 19"},
};

TEST(KeyNames, TableNamesEveryListedCodeBothWays)
{
    for (const KeyNameCase& c : kKeyNameCases)
    {
        EXPECT_EQ(std::string(KeyCodeToKeyName(c.code).c_str()), c.name) << c.label;
        EXPECT_EQ(KeyNameToKeyCode(c.name), c.code) << c.label;
    }
}

TEST(KeyNames, CodesWithoutNamesAnswerEmpty)
{
    // Gaps lie between named codes too: 37 has no name although 36 and 38 do. The last two cases
    // sit just outside the range 0 to 569 and must answer empty as well.
    const struct
    {
        const char* label;
        int code;
    } cases[] = {{"none", 0}, {"percent", 37}, {"gap before backspace", 7}, {"gap 10", 10}, {"gap 65", 65},
                 {"capital A", 90}, {"128", 128}, {"159", 159}, {"297", 297}, {"298", 298}, {"299", 299},
                 {"negative", -1}, {"past the end", 570}};
    for (const auto& c : cases)
        EXPECT_TRUE(KeyCodeToKeyName(c.code).empty()) << c.label;
}

TEST(KeyNames, LookupIsExact)
{
    const struct
    {
        const char* label;
        const char* name;
    } cases[] = {{"capitalised", "Left ctrl"}, {"all capitals", "LEFT CTRL"}, {"leading blank", " left ctrl"},
                 {"trailing blank", "left ctrl "}, {"empty", ""}, {"joystick 12", "joystick 12 button 0"},
                 {"button 20", "joystick button 20"}, {"percent", "%"}, {"capital letter", "A"}};
    for (const auto& c : cases)
        EXPECT_EQ(KeyNameToKeyCode(c.name), kKeyCodeNone) << c.label;
}

TEST(KeyNames, EveryNameIsUniqueAndTheIndexInvertsTheTable)
{
    EXPECT_EQ(GetKeyNameCount(), 478);
    int named = 0;
    // Starts two codes below zero and ends two past the last, so the range checks are covered
    // along with the table.
    for (int code = -2; code <= kLastKeyCode + 2; ++code)
    {
        const EngineString name = KeyCodeToKeyName(code);
        if (name.empty())
            continue;
        ++named;
        // If two codes shared a name, the reverse lookup could return only one of them, and this
        // would fail for the other.
        EXPECT_EQ(KeyNameToKeyCode(name), code) << name.c_str();
    }
    EXPECT_EQ(named, 478);
}

TEST(KeyNames, JoystickButtonCodesFollowTheFormula)
{
    for (int joystick = 1; joystick <= 11; ++joystick)
    {
        for (int button = 0; button < 20; ++button)
        {
            const std::string name = "joystick " + std::to_string(joystick) + " button " + std::to_string(button);
            // Each joystick has a block of 20 codes: joystick 3 button 7 is 330 + 60 + 7 = 397.
            // The block from 330 to 349 belongs to the names without a joystick number.
            EXPECT_EQ(KeyNameToKeyCode(name), 330 + 20 * joystick + button) << name;
        }
    }
}

TEST(KeyNames, TablesCanBeRebuiltAfterCleanup)
{
    BuildKeyNameTables();
    BuildKeyNameTables();
    // Building twice in a row is allowed. No build call follows the cleanup, so the next lookup
    // has to restore the tables by itself.
    CleanupKeyNameTables();
    EXPECT_EQ(KeyNameToKeyCode("space"), 32);
    EXPECT_EQ(GetKeyNameCount(), 478);
}
} // namespace
