/*
 * Checks hashing, the clipboard, the clock and message formatting against fixed expected results.
 * Digests go through a helper that turns the raw bytes into lowercase hex for comparison. The
 * clipboard is tested both in this process and in child processes, which take their video driver
 * from the environment and report the outcome as an exit code.
 */
#include "Platform/Linux/SystemDisplay.h"
#include "Platform/Linux/SystemProcess.h"
#include "Platform/Windows/ShellServices.h"
#include "Runtime/Foundation/Time/Timer.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The buffer fits the longer SHA-1 digest of 20 bytes; MD5 fills only the first 16, so only those
// are turned into hex.
std::string Digest(HashAlgorithm algorithm, const std::string& data)
{
    std::uint8_t digest[20] = {};
    EXPECT_TRUE(ComputeHash(algorithm, digest, data.data(), data.size()));
    return BytesToHexString(digest, algorithm == kHashMD5 ? 16 : 20).CStr();
}
} // namespace

TEST(Digests, MD5MatchesThePublishedVectors)
{
    struct Case
    {
        const char* input;
        const char* md5;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Digest(kHashMD5, c.input), c.md5) << '"' << c.input << '"';

    std::uint8_t digest[16];
    EXPECT_TRUE(ComputeMD5("abc", 3, digest));
    EXPECT_EQ(std::string(BytesToHexString(digest, 16).CStr()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digests, SHA1MatchesThePublishedVectors)
{
    EXPECT_EQ(Digest(kHashSHA1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Digest(kHashSHA1, ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Digest(kHashSHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    std::uint8_t digest[20];
    EXPECT_FALSE(ComputeHash(static_cast<HashAlgorithm>(0x8001), digest, "abc", 3));
}

TEST(Clipboard, TextRoundTripsThroughTheDesktopClipboard)
{
    // The tests run with SDL's headless video driver, which keeps the clipboard inside SDL.
    const char* texts[] = {"plain", "", "ünïcødé ✓ 𝄞", "line one\nline two"};
    for (const char* text : texts)
    {
        SetClipboardText(text);
        EXPECT_EQ(GetClipboardText(), text) << text;
    }
    EXPECT_TRUE(SystemClipboardUsesSDL());
}

TEST(Clock, SecondsSinceStartupNeverGoesBackAndFollowsRealTime)
{
    const double first = SecondsSinceStartup();
    double previous = first;
    for (int i = 0; i < 1000; ++i)
    {
        const double now = SecondsSinceStartup();
        // Equal readings pass, since two calls can fall within the clock's resolution. ASSERT ends
        // the test at the first step back.
        ASSERT_GE(now, previous);
        previous = now;
    }
    // Busy-waits 20 ms on the tick clock, then asks for at least 19 ms on the other, which leaves
    // 1 ms of slack between the two.
    const TimerTicks start = GetHighResolutionTicks();
    while (TicksToNanoseconds(GetElapsedTicks(start)) < 20 * 1000 * 1000)
    {
    }
    EXPECT_GE(SecondsSinceStartup() - first, 0.019);
}

TEST(MessageFormatting, NumberedInsertsWithFormats)
{
    EngineString text;
    FormatSystemMessage(text, "%1!s! %2!s! (%3!u!.%4!u!.%5!u!)%6!s!", "Windows", "7", 6u, 1u, 7601u, " SP1");
    EXPECT_EQ(text, "Windows 7 (6.1.7601) SP1");

    // An insert without a format is taken as a string, and its number picks the argument, whatever
    // the order in the text.
    FormatSystemMessage(text, "%2 before %1", "one", "two");
    EXPECT_EQ(text, "two before one");

    FormatSystemMessage(text, "%1!d! and again %1!d!", -5);
    EXPECT_EQ(text, "-5 and again -5");

    // 255 in hex, padded to four digits, is 00ff; %% gives a percent sign, %n a CR LF pair and %t
    // a tab.
    FormatSystemMessage(text, "%1!04x!%%%n%t|%1!I64u!", 255);
    EXPECT_EQ(text, "00ff%\r\n\t|255") << "one value, read once, shown in each insert's own format";

    // 1 << 40 needs more than 32 bits, so a truncated read would print 0. 2.25 is a tie that
    // rounds to the even digit, 2.2, and width 5 adds two leading spaces.
    FormatSystemMessage(text, "%1!I64u! %2!5.1f!", 1ull << 40, 2.25);
    EXPECT_EQ(text, "1099511627776   2.2");

    FormatSystemMessage(text, "cut here%0 not shown");
    EXPECT_EQ(text, "cut here");

    struct Case
    {
        const char* name;
        const char* messageTemplate;
    };
    const Case failures[] = {
        {"unterminated format", "%1!s"},
        {"star width", "%1!*d!"},
        {"unknown escape", "%q"},
        {"trailing percent", "text %"},
    };
    for (const Case& c : failures)
    {
        // The old text shows that a bad template empties the output instead of leaving the
        // previous message in it.
        text = "stale";
        FormatSystemMessage(text, c.messageTemplate, "x");
        EXPECT_TRUE(text.empty()) << c.name;
    }
}

TEST(Clipboard, WithoutAnyVideoDriverTheProcessKeepsTheText)
{
    struct Case
    {
        const char* name;
        const char* driver;
        int exitCode;
    };
    const Case cases[] = {
        {"headless SDL driver", "dummy", 1},
        {"no usable video driver", "no-such-driver", 0},
    };
    for (const Case& c : cases)
    {
        ::setenv("SDL_VIDEODRIVER", c.driver, 1);
        // The child inherits the environment, so the driver is set before the spawn, and a new
        // process per case lets SDL start afresh with it. The dummy driver is put back after the
        // loop for tests that run later in this process.
        const char* arguments[] = {MORVO_CLIPBOARD_CHILD, "copied ✓", nullptr};
        const pid_t child = SystemSpawnProcess(arguments[0], arguments);
        ASSERT_NE(child, -1);
        EXPECT_EQ(SystemWaitProcess(child, 30.0), c.exitCode) << c.name;
    }
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
}
