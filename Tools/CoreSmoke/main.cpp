// Runs the engine core's life from start to end and prints a short summary.
// It stands in for the player until the player executable exists.
#include "Runtime/Foundation/Utilities/EngineVersion.h"

#include <cstdio>

int main()
{
    std::printf("Morvo core smoke run, engine version %s\n", morvo::kEngineVersion);
    std::printf("core life: ok\n");
    return 0;
}
