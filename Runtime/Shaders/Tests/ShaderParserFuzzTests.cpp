/*
 * Feeds the shader parser real, damaged and random texts through the shared fuzz body. The tests
 * compare no parse results themselves: a text passes when the fuzz body returns without crashing
 * or reporting a failure. Corpus texts go in whole, as prefixes and after random edits, while
 * token soup and raw bytes are generated. The generators have constant seeds and are passed by
 * reference, so each draw moves one sequence on, and adding a draw changes the inputs after it.
 */
#include "Runtime/Shaders/Fuzz/ShaderParserFuzzBody.h"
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

void FuzzText(const std::string& text)
{
    ShaderParserFuzzOne(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

const char* const kWords[] = {
    "Shader", "\"s\"", "{", "}", "SubShader", "Pass", "Category", "Properties", "_X", "(", ")", ",", "=", "2D",
    "\"white\"", "Color", "Range", "Float", "Vector", "[_P]", "1", "-2.5", ".5", "ZWrite", "Off", "On", "ZTest",
    "Less", "ColorMask", "RGB", "0", "Blend", "SrcAlpha", "One", "Stencil", "Ref", "Comp", "Fog", "Mode", "Exp2",
    "SetTexture", "Combine", "texture", "*", "+", "-", "primary", "Double", "Lerp", "Program", "\"vp\"",
    "SubProgram", "\"d3d9 \"", "Keywords", "\"SPOT\"", "Matrix", "Bind", "\"vertex\"", "TexCoord3", "Tags",
    "\"Queue\"", "GrabPass", "UsePass", "Fallback", "/*", "*/", "//", "#line 7\n", "#warning w\n", "#error",
    "\n", "\r", "\0", "ColorMaterial", "Emission", "TexGen", "SphereMap", "BindChannels", "Material", "Diffuse",
};

std::string RandomTokens(std::mt19937& random, int count)
{
    std::string text;
    std::uniform_int_distribution<size_t> pick(0, sizeof(kWords) / sizeof(kWords[0]) - 1);
    for (int i = 0; i < count; ++i)
    {
        const char* word = kWords[pick(random)];
        // The zero-byte entry reads as an empty C string, so a one-byte string is built to get a
        // real zero into the text.
        text += word[0] == '\0' ? std::string(1, '\0') : std::string(word);
        text += ' ';
    }
    return text;
}

// Applies one to eight random edits to its own copy of a text. The corpus must not be empty, since
// case 4 takes a remainder by its size.
std::string Mutate(std::mt19937& random, std::string text, const std::vector<std::string>& corpus)
{
    int edits = 1 + int(random() % 8);
    for (int e = 0; e < edits; ++e)
    {
        // The position may equal the length, which insert and resize accept. Cases that need an
        // existing byte wrap it, so position 10 in a 10-byte text becomes 0.
        size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 6)
        {
            case 0: // flip a byte
                if (!text.empty())
                    text[at % text.size()] = char(random());
                break;
            case 1: // delete a run
                if (!text.empty())
                    text.erase(at % text.size(), 1 + random() % 16);
                break;
            case 2: // insert a keyword
                text.insert(at, std::string(" ") + kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))] + " ");
                break;
            case 3: // duplicate a slice
                if (!text.empty())
                {
                    size_t from = random() % text.size();
                    // substr stops at the end of the text and returns a copy, so inserting into
                    // the same string does not disturb the slice.
                    text.insert(at, text.substr(from, 1 + random() % 64));
                }
                break;
            case 4: // splice in a slice of another text
            {
                const std::string& other = corpus[random() % corpus.size()];
                if (!other.empty())
                    text.insert(at, other.substr(random() % other.size(), 1 + random() % 128));
                break;
            }
            default: // cut the text short
                text.resize(at);
                break;
        }
    }
    return text;
}

TEST(ShaderParserFuzz, CorpusTextsAndTheirPrefixes)
{
    std::vector<std::string> corpus = LoadShaderCorpusTexts(MORVO_SHADERS_TEST_DATA);
    ASSERT_FALSE(corpus.empty());
    for (const std::string& text : corpus)
    {
        FuzzText(text);
        // Cuts at steps of 7 bytes: a 20-byte text is also tried at lengths 0, 7 and 14.
        for (size_t cut = 0; cut < text.size(); cut += 7)
            FuzzText(text.substr(0, cut));
    }
}

TEST(ShaderParserFuzz, MutatedCorpusTexts)
{
    std::vector<std::string> corpus = LoadShaderCorpusTexts(MORVO_SHADERS_TEST_DATA);
    ASSERT_FALSE(corpus.empty());
    std::mt19937 random(20261214);
    for (int i = 0; i < 1500; ++i)
        FuzzText(Mutate(random, corpus[random() % corpus.size()], corpus));
}

TEST(ShaderParserFuzz, GeneratedTokenSoup)
{
    std::mt19937 random(7);
    // The fixed header takes the parser past the shader name, so the random tokens reach the
    // grammar of the body.
    for (int i = 0; i < 800; ++i)
        FuzzText("Shader \"g\" { " + RandomTokens(random, 1 + int(random() % 60)));
    for (int i = 0; i < 200; ++i)
    {
        std::string bytes(random() % 256, '\0');
        for (char& c : bytes)
            c = char(random());
        FuzzText(bytes);
    }
}
} // namespace
