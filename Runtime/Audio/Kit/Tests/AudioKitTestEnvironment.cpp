// AudioKitTests run with the runtime started (allocators by label), and with
// SDL's dummy audio driver so that no test needs a sound card.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class AudioKitRuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        InitializeRuntime();
    }
};

::testing::Environment* const gAudioKitRuntimeEnvironment =
    ::testing::AddGlobalTestEnvironment(new AudioKitRuntimeEnvironment);
} // namespace
