/*
 * Runs the shader parser over a folder of sample texts and compares each dump with the expected
 * one stored beside it. The file names are listed when the tests are registered, so a new pair of
 * .shader and .dump files becomes a test without code changes.
 */
#include "Runtime/Shaders/Parser/ParsedShaderDump.h"
#include "Runtime/Shaders/Parser/ShaderParser.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> CorpusNames()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(MORVO_SHADERS_TEST_DATA))
    {
        while (dirent* entry = readdir(dir))
        {
            std::string name = entry->d_name;
            // The suffix has 7 characters; asking for more than 7 skips a file called just
            // ".shader".
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".shader") == 0)
                names.push_back(name.substr(0, name.size() - 7));
        }
        closedir(dir);
    }
    // readdir gives no fixed order, so sorting keeps the test order stable.
    std::sort(names.begin(), names.end());
    return names;
}

class ShaderCorpus : public testing::TestWithParam<std::string>
{
};

// Every hand-written text of the corpus parses to its hand-checked dump.
TEST_P(ShaderCorpus, DumpMatchesExpected)
{
    std::string base = std::string(MORVO_SHADERS_TEST_DATA) + "/" + GetParam();
    std::string text = ReadFile(base + ".shader");
    std::string expected = ReadFile(base + ".dump");
    // A file that cannot be opened reads as empty text, so an empty dump counts as missing.
    ASSERT_FALSE(expected.empty()) << "missing " << base << ".dump";
    EXPECT_EQ(ParseAndDumpShaderText(text, ShaderParseOptions()), expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ShaderCorpus, testing::ValuesIn(CorpusNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores. Two files
                             // that differ only in '-' against '_' would clash.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return "t" + name;
                         });

// A folder that cannot be opened gives an empty list and so no dump tests; this check turns that
// into a failure.
TEST(ShaderCorpusSize, HoldsAboutFortyTexts)
{
    EXPECT_GE(CorpusNames().size(), 40u);
}
} // namespace
