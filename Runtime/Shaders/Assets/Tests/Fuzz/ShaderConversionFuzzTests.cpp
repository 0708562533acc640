// The conversion fuzz body over the parser's corpus, its prefixes and seeded mutations (its own
// executable: the body keeps one object runtime for the whole process).
#include "Runtime/Shaders/Assets/Fuzz/ShaderConversionFuzzBody.h"
#include "Runtime/Shaders/Tests/ShaderCorpusTexts.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{

void ConvertText(const std::string& text)
{
    ShaderConversionFuzzOne(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
} // namespace

TEST(ShaderConversionFuzz, CorpusTextsPrefixesAndMutations)
{
    const std::vector<std::string> corpus = LoadShaderCorpusTexts(MORVO_SHADERS_TEST_DATA);
    ASSERT_FALSE(corpus.empty());
    for (const std::string& text : corpus)
    {
        ConvertText(text);
        for (std::size_t cut = 0; cut < text.size(); cut += 61)
            ConvertText(text.substr(0, cut));
    }
    std::mt19937 random(85);
    for (int i = 0; i < 150; ++i)
    {
        std::string text = corpus[random() % corpus.size()];
        for (int edit = 0; edit < 4 && !text.empty(); ++edit)
        {
            const std::size_t at = random() % text.size();
            if (random() % 2 == 0)
                text[at] = char(random());
            else
                text.insert(at, corpus[random() % corpus.size()].substr(0, 1 + random() % 64));
        }
        ConvertText(text);
    }
}
