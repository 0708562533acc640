// The font data fuzz body over the test fonts and their damaged forms: flipped bytes, truncations
// and lying table counts (the address sanitizer set runs this too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Text/Fuzz/FontDataFuzz.h"
#include "Runtime/Text/SystemFonts.h"
#include "Runtime/Text/Tests/FontTestSupport.h"

namespace
{
std::string RunBody(const std::vector<char>& bytes)
{
    return RunFontDataFuzzInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
} // namespace

TEST(FontDataFuzzBody, TestFontsAndTheirDamagedFormsKeepTheInvariants)
{
    FontRuntime runtime;
    SetSystemFontFolderForTests(TestFontFolder() + "/faces/none");
    LogCapture quiet;
    for (const char* name : {"tiny-regular.ttf", "tiny-italic.ttf", "nameless.ttf", "outsized.ttf"})
    {
        const std::vector<char> font = TestFont(name);
        ASSERT_FALSE(font.empty()) << name;
        EXPECT_EQ(RunBody(font), "") << name;
        for (std::size_t at = 0; at < font.size(); at += 5)
        {
            std::vector<char> damaged = font;
            damaged[at] = char(damaged[at] ^ 0xA5);
            ASSERT_EQ(RunBody(damaged), "") << name << " flip " << at;
            // A count or offset of 0xFFFF... where the byte was.
            damaged[at] = char(0xFF);
            ASSERT_EQ(RunBody(damaged), "") << name << " 0xFF at " << at;
        }
        for (std::size_t length = 0; length < font.size(); length += 11)
            ASSERT_EQ(RunBody(std::vector<char>(font.begin(), font.begin() + std::ptrdiff_t(length))), "")
                << name << " cut at " << length;
    }
    EXPECT_EQ(RunBody({}), "");
    EXPECT_EQ(RunBody(std::vector<char>(4096, '\xFF')), "");
}
