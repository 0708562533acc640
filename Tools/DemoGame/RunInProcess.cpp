// Runs the demo data folder in this process: DemoGameRun <data folder> [max frames].
#include "Tools/DemoGame/DemoRun.h"

#include <cstdio>
#include <cstdlib>

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 2)
    {
        std::fprintf(stderr, "usage: %s <data folder> [max frames]\n", arguments[0]);
        return 2;
    }
    const int maxFrames = argumentCount > 2 ? std::atoi(arguments[2]) : 600;
    return RunDemoUntilQuit(arguments[1], maxFrames > 0 ? maxFrames : 600, nullptr);
}
