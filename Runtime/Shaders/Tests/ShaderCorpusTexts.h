#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The texts of every ".shader" file of a folder, in file-name order (tests, fuzz tests and
// benchmarks over the parser's corpus).
inline std::vector<std::string> LoadShaderCorpusTexts(const char* folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder))
    {
        while (dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".shader") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> texts;
    for (const std::string& name : names)
    {
        std::ifstream file(std::string(folder) + "/" + name, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return texts;
}
