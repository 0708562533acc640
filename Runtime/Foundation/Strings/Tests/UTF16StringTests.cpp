/*
 * Checks conversion between UTF-8 and 16-bit text in both directions, and who owns the buffer of a
 * UTF16String. Fixed tables cover known sequences and malformed input, and a seeded random loop
 * covers the rest. The bridge test installs a recording function in process-wide state, so it has
 * to put null back before it ends.
 */
#include "Runtime/Foundation/Strings/UTF16String.h"

#include <gtest/gtest.h>

#include <string>

#include <vector>

TEST(UTF16String, ConvertsFromUTF8)
{
    struct Case
    {
        const char* name;
        const char* utf8;
        std::vector<UTF16Unit> units;
    };
    const Case cases[] = {
        {"ascii", "Ab", {0x41, 0x62}},
        {"two-byte", "\xC3\xA9", {0xE9}},
        {"three-byte", "\xE2\x82\xAC", {0x20AC}},
        {"four-byte as a surrogate pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"truncated sequence", "a\xE2\x82", {0x61, 0xFFFD, 0xFFFD}},
    };
    for (const Case& c : cases)
    {
        UTF16String text(c.utf8);
        // An assertion that stops the test, since the loop below would index past the buffer if
        // the text came out short.
        ASSERT_EQ(text.Length(), static_cast<int>(c.units.size())) << c.name;
        EXPECT_TRUE(text.IsOwned()) << c.name;
        for (std::size_t i = 0; i < c.units.size(); ++i)
            EXPECT_EQ(text.Text()[i], c.units[i]) << c.name << " unit " << i;
    }
}

TEST(UTF16String, EmptyTextHasNoBufferAndRoundTripsToUTF8)
{
    UTF16String empty("");
    EXPECT_EQ(empty.Text(), nullptr);
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_FALSE(empty.IsOwned());

    UTF16String text("h\xC3\xA9llo \xF0\x9F\x98\x80");
    EXPECT_EQ(text.ToUTF8(), "h\xC3\xA9llo \xF0\x9F\x98\x80");
    UTF16String copy(text);
    // Copying allocates, so the two strings must not share a pointer that both destructors would
    // free.
    EXPECT_NE(copy.Text(), text.Text());
    EXPECT_EQ(copy.ToUTF8(), text.ToUTF8());
    // Assigning an empty string frees the old buffer and allocates none, which leaves the copy
    // unowned.
    copy = empty;
    EXPECT_EQ(copy.Length(), 0);
    EXPECT_FALSE(copy.IsOwned());
}

TEST(UTF16String, BorrowedManagedCharactersAreNeverFreed)
{
    // Stand-in for a managed string: a header followed by its characters.
    struct FakeManagedString
    {
        int header[4];
        UTF16Unit characters[3];
    } managed = {{0, 0, 0, 3}, {'a', 'b', 'c'}};
    {
        // Starts with an owned buffer so that BorrowManaged has something to release before it
        // takes the new pointer.
        UTF16String text("owned first");
        text.BorrowManaged(managed.characters, managed.header[3]);
        EXPECT_FALSE(text.IsOwned());
        EXPECT_EQ(text.Text(), managed.characters);
        EXPECT_EQ(text.ToUTF8(), "abc");
    }
    // The destructor left the characters alone (a free of this stack memory would abort).
    EXPECT_EQ(managed.characters[0], 'a');
}

namespace
{
// The bridge is a plain function pointer with no context argument, so what it receives has to be
// recorded in globals.
std::vector<UTF16Unit> g_ManagedRequest;
int g_ManagedObject = 0;
void* RecordManagedString(const UTF16Unit* zeroTerminated)
{
    // The units are copied because ToManagedString frees its temporary buffer as soon as this
    // function returns.
    g_ManagedRequest.clear();
    for (const UTF16Unit* unit = zeroTerminated; *unit != 0; ++unit)
        g_ManagedRequest.push_back(*unit);
    return &g_ManagedObject;
}
} // namespace

TEST(UTF16String, ToManagedStringPassesZeroTerminatedUnitsToTheBridge)
{
    UTF16String text("hi");
    // Relies on no bridge being installed yet; the reset to null below keeps that true if the test
    // is repeated.
    EXPECT_EQ(text.ToManagedString(), nullptr);
    SetManagedStringFromUTF16Function(RecordManagedString);
    EXPECT_EQ(text.ToManagedString(), &g_ManagedObject);
    SetManagedStringFromUTF16Function(nullptr);
    EXPECT_EQ(g_ManagedRequest, (std::vector<UTF16Unit>{'h', 'i'}));
}

#include <random>

TEST(UTF16String, ArbitraryBytesStayInTheBufferAndValidTextRoundTrips)
{
    // The fixed seed gives the same inputs on each run, so a failure can be reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round)
    {
        // Lengths run from 0 to 23, so the empty string is covered too.
        std::string bytes(random() % 24, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xFF);
        UTF16String units(bytes);
        // The constructor allocates one unit per input byte, so a larger count would mean it wrote
        // past its buffer.
        EXPECT_LE(units.Length(), static_cast<int>(bytes.size()));
        // Malformed input becomes U+FFFD, never a lone surrogate, so the way back gives valid UTF-8
        // of the very same units.
        UTF16String again(std::string_view(units.ToUTF8()));
        ASSERT_EQ(again.Length(), units.Length());
        for (int i = 0; i < units.Length(); ++i)
            EXPECT_EQ(again.Text()[i], units.Text()[i]);

        EngineString valid;
        for (int i = 0; i < 6; ++i)
        {
            std::uint32_t codePoint = random() % 0x110000;
            // A lone surrogate would come back as U+FFFD and break the round trip, so the range is
            // swapped for 'A'.
            if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
                codePoint = 0x41;
            UTF16Unit pair[2];
            int count = 1;
            if (codePoint >= 0x10000)
            {
                pair[0] = static_cast<UTF16Unit>(0xD800 | ((codePoint - 0x10000) >> 10));
                pair[1] = static_cast<UTF16Unit>(0xDC00 | ((codePoint - 0x10000) & 0x3FF));
                count = 2;
            }
            else
            {
                pair[0] = static_cast<UTF16Unit>(codePoint);
            }
            AppendUTF16AsUTF8(pair, count, valid);
        }
        EXPECT_EQ(UTF16String(std::string_view(valid)).ToUTF8(), valid);
    }
}

TEST(UTF16String, InvalidUTF8IsReplacedAndSaidSo)
{
    struct Case
    {
        const char* name;
        std::string input;
        std::string expected;
        bool replaced;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain ASCII", "-logfile", "-logfile", false},
        {"valid multi-byte text", "Caf\xC3\xA9 \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xF0\x9F\x98\x80", false},
        {"a valid U+FFFD stays", fffd, fffd, false},
        {"Latin-1 byte", "Caf\xE9", "Caf" + fffd, true},
        {"stray continuation byte", "a\x80" "b", "a" + fffd + "b", true},
        {"overlong slash", "\xC0\xAF", fffd, true},
        {"encoded surrogate", "\xED\xA0\x80", fffd, true},
        {"cut-off sequence at the end", "x\xE2\x82", "x" + fffd + fffd, true},
        {"empty", "", "", false},
    };
    for (const Case& c : cases)
    {
        // Starts with old content to show that the output is replaced and not appended to.
        EngineString out("stale");
        EXPECT_EQ(ReplaceInvalidUTF8(c.input, out), c.replaced) << c.name;
        EXPECT_EQ(std::string(out.c_str(), out.size()), c.expected) << c.name;
    }
}
