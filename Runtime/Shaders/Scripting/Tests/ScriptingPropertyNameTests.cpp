/*
 * Checks that the stack-buffer path and the conversion path give a script's string the same
 * property id as the engine gets from the same text. The buffer copy is also tested by itself on
 * raw UTF-16 units, which needs no managed string.
 */
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Shaders/Scripting/ScriptingPropertyName.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
MonoString* ManagedText(const std::string& utf8)
{
    return MONO(mono_string_new_wrapper)(utf8.c_str());
}
} // namespace

TEST(ScriptingPropertyNameTest, NullGivesTheEmptyName)
{
    EXPECT_EQ(PropertyNameFromManagedString(nullptr).index, -1);
}

TEST(ScriptingPropertyNameTest, BothPathsInternTheSameNameAsTheEngine)
{
    // The rows create managed strings, so a running Mono runtime is required.
    ASSERT_NE(LiveMonoRuntime().manager, nullptr);
    struct Row
    {
        const char* name;
        std::string text;
        bool bufferPath;
    };
    // The 255 and 256 character rows sit on either side of the buffer limit, since the terminator
    // takes the last of the 256 chars. The two rows with non-ASCII text are short enough but must
    // still be refused by the buffer copy.
    const Row rows[] = {
        {"short ASCII", "_Color", true},
        {"255 ASCII characters", std::string(255, 'p'), true},
        {"256 ASCII characters", std::string(256, 'q'), false},
        {"an accented letter", "_Farb\xC3\xA9", false},
        {"a character outside the first plane", "_Glyph\xF0\x9F\x99\x82", false},
        {"a built-in vector name", "morvo_LightColor0", true},
    };
    for (const Row& row : rows)
    {
        MonoString* managed = ManagedText(row.text);
        ASSERT_NE(managed, nullptr) << row.name;
        char buffer[kPropertyNameBufferSize];
        EXPECT_EQ(CopyShortASCIIPropertyName(ManagedStringChars(managed), ManagedStringLength(managed), buffer),
                  row.bufferPath)
            << row.name;
        const FastPropertyName fromScript = PropertyNameFromManagedString(managed);
        const FastPropertyName fromEngine(row.text.c_str());
        EXPECT_TRUE(fromScript.IsValid()) << row.name;
        EXPECT_EQ(fromScript.index, fromEngine.index) << row.name;
        EXPECT_STREQ(fromScript.GetName(), row.text.c_str()) << row.name;
    }
}

TEST(ScriptingPropertyNameTest, TheBufferCopyStopsAtTheFirstWideUnit)
{
    // The third unit is above 127, so a count of 4 fails while a count of 2 ends before it.
    const std::uint16_t units[] = {'_', 'M', 0xE9, 'x'};
    char buffer[kPropertyNameBufferSize];
    EXPECT_FALSE(CopyShortASCIIPropertyName(units, 4, buffer));
    EXPECT_TRUE(CopyShortASCIIPropertyName(units, 2, buffer));
    EXPECT_STREQ(buffer, "_M");
    // A count of 0 succeeds and must still write the terminator, replacing the earlier "_M".
    EXPECT_TRUE(CopyShortASCIIPropertyName(units, 0, buffer));
    EXPECT_STREQ(buffer, "");
}
