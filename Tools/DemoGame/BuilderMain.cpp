// Builds the demo game's data folder: DemoGameBuilder <data folder> [--objects N --scripts M]
// [--soak] [--physics2d] [--audio] [--textured-mesh] [--assembly NAME] [--boot CLASS].
// The engine's classes are registered and initialised so that the objects are made and written
// by the engine's own code; no managed runtime is started.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/PlayerRuntimeCallbacks.h"
#include "Tools/DemoGame/DemoDataBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
// Accepts whole decimal numbers from 0 to 1000000 and leaves value untouched on failure. Text
// without digits stops at its start, "12x" stops at the x, and a number too large for long comes
// back as the largest long, which the upper bound refuses.
bool ParseCount(const char* text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 0 || parsed > 1000000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}
} // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 2)
    {
        std::fprintf(stderr, "usage: %s <data folder> [--objects N --scripts M] [--soak] [--physics2d] [--audio] [--textured-mesh] [--assembly NAME] [--boot CLASS]\n", arguments[0]);
        return 2;
    }
    DemoDataOptions options;
    // The step of two fits an option with its value. A plain flag takes one back with --i: a flag
    // at 2 sets i to 1, and the step then moves to 3, the next argument.
    for (int i = 2; i < argumentCount; i += 2)
    {
        if (std::strcmp(arguments[i], "--soak") == 0)
        {
            options.soak = true;
            --i;
            continue;
        }
        if (std::strcmp(arguments[i], "--physics2d") == 0)
        {
            options.physics2D = true;
            --i;
            continue;
        }
        if (std::strcmp(arguments[i], "--audio") == 0)
        {
            options.audio = true;
            --i;
            continue;
        }
        if (std::strcmp(arguments[i], "--textured-mesh") == 0)
        {
            options.texturedMesh = true;
            --i;
            continue;
        }
        // The plain flags have been handled by now, so whatever is left must be followed by a
        // value. An unknown word in last place ends here as well.
        if (i + 1 >= argumentCount)
        {
            std::fprintf(stderr, "demo builder: %s needs a value\n", arguments[i]);
            return 2;
        }
        if (std::strcmp(arguments[i], "--assembly") == 0)
        {
            options.assemblyName = arguments[i + 1];
            continue;
        }
        if (std::strcmp(arguments[i], "--boot") == 0)
        {
            options.bootScript = arguments[i + 1];
            continue;
        }
        // False stands for both an unknown option and a count ParseCount refused, so the two share
        // one message that shows the option with its value.
        const bool known = std::strcmp(arguments[i], "--objects") == 0 ? ParseCount(arguments[i + 1], options.gameObjects)
                           : std::strcmp(arguments[i], "--scripts") == 0
                               ? ParseCount(arguments[i + 1], options.scriptComponents)
                               : false;
        if (!known)
        {
            std::fprintf(stderr, "demo builder: bad option %s %s\n", arguments[i], arguments[i + 1]);
            return 2;
        }
    }
    std::error_code error;
    // Does not throw, and an existing folder is no error. A folder that could not be made shows up
    // later, when the first file cannot be written.
    std::filesystem::create_directories(arguments[1], error);

    RegisterPlayerRuntimeCallbacks();
    InitializeRuntime();
    // The implementations are supplied before the classes are registered, and classes are
    // initialised before the first object is made.
    SupplyDemoBuilderClasses();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    InitializeMessageHandler();
    InitializeManagerContextClassIDs();
    InitializeAllClasses();
    // The result is kept until the engine has been taken down, so a failed write gets the same
    // clean-up. It gives exit status 1, while wrong arguments give 2.
    const bool written = WriteDemoDataFolder(arguments[1], options);
    CleanupAllClasses();
    CleanupMessageHandler();
    ClearClassImplementations();
    PlayerFinalCleanup();
    return written ? 0 : 1;
}
