// Stands in for the desktop's URL opener: writes its arguments, one a line, to the file named by
// MORVO_RECORD_FILE (written beside it first, then moved, so a reader never sees half of it).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argumentCount, char** arguments)
{
    const char* target = std::getenv("MORVO_RECORD_FILE");
    if (target == nullptr)
        return 2;
    const std::string partial = std::string(target) + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr)
        return 3;
    for (int i = 1; i < argumentCount; ++i)
        std::fprintf(file, "%s\n", arguments[i]);
    std::fclose(file);
    return std::rename(partial.c_str(), target) == 0 ? 0 : 4;
}
