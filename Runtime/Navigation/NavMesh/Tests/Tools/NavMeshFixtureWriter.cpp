// Writes every test scene as a nav mesh set, plus its byte-swapped form, so an
// independent reader (check_navmesh_set.py) can check what the builder made.

#include "Runtime/Navigation/NavMesh/NavMeshSet.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"

#include <cstdio>
#include <string>

namespace
{
// Returns true only if the file opened, took every byte and closed without an error.
bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first in the expression so that the file is closed after a short write too.
    // Its result counts because buffered bytes may reach the disk only at this point.
    return std::fclose(file) == 0 && ok;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const TestScene scenes[] = {MakeSingleQuadScene(), MakeTwoByTwoScene(), MakeBridgeScene(), MakeSplitCellScene(),
                                MakeMazeScene(),       MakeOffMeshScene(),  MakeGridScene(64)};
    for (const TestScene& scene : scenes)
    {
        std::vector<unsigned char> set = BuildSceneSet(scene);
        if (!WriteFile(folder + "/" + scene.name + ".navset", set))
            return 1;
        // The swap changes the buffer in place, so the native form has to be written before it.
        if (!nmNavMeshSetSwapEndian(set.data(), int(set.size())))
        {
            std::fprintf(stderr, "swapping %s failed\n", scene.name.c_str());
            return 1;
        }
        if (!WriteFile(folder + "/" + scene.name + ".swapped.navset", set))
            return 1;
        // A name is printed only once both of its files exist; the first failure ends the run with
        // exit code 1.
        std::printf("%s\n", scene.name.c_str());
    }
    return 0;
}
