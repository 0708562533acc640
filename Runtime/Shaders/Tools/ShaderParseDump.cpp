// Parses shader description texts and prints the canonical dump of each parse.
// Usage: ShaderParseDump [--renderer N] [--feature-level N] FILE...
// A leading "// parse-options:" line in a file overrides the flags for it.

#include "Runtime/Shaders/Parser/ParsedShaderDump.h"
#include "Runtime/Shaders/Parser/ShaderParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
bool ReadWholeFile(const char* path, std::string& out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: ShaderParseDump [--renderer N] [--feature-level N] FILE...\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    ShaderParseOptions options;
    int files = 0;
    int failures = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--renderer") == 0 && i + 1 < argc)
        {
            options.rendererKind = std::atoi(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--feature-level") == 0 && i + 1 < argc)
        {
            options.d3d11FeatureLevel = std::atoi(argv[++i]);
            continue;
        }
        std::string text;
        if (!ReadWholeFile(argv[i], text))
        {
            std::fprintf(stderr, "ShaderParseDump: cannot read %s\n", argv[i]);
            ++failures;
            continue;
        }
        std::string dump = ParseAndDumpShaderText(text, options);
        std::fwrite(dump.data(), 1, dump.size(), stdout);
        ++files;
    }
    if (files == 0 && failures == 0)
        return Usage();
    return failures == 0 ? 0 : 1;
}
