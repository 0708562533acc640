// Camera and movie textures through scripts: the camera list and a camera texture on a machine
// without cameras, and a movie texture's state.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Runtime/Audio/MovieTexture.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"

// Runs managed checks that join what the script reads into one string, and compares it with the
// expected state. The camera check also counts the log entries its calls leave behind, while the
// movie check makes a native object, passes its wrapper to the script and deletes it afterwards.
TEST(VideoTextureBindings, CameraTextureWithoutCameras)
{
    // The expected strings hold only without a camera, so a video node numbered 0 to 63 skips the
    // test before the runtime is started.
    for (int node = 0; node < 64; ++node)
        if (std::filesystem::exists("/dev/video" + std::to_string(node)))
            GTEST_SKIP() << "this machine has video device nodes";
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("VideoTextureChecks", "NoCamera"),
              "0|no camera available.|False|29.97,320,240|False|True,0|True,256|0,0,False,False");
    EXPECT_EQ(log.Containing("Cannot find webcam device no camera available.").size(), 1u);
    EXPECT_EQ(log.Containing("Input color array length needs to match width * height, but 3 != 16 * 16").size(), 1u);
    EXPECT_GE(log.Containing("Cannot get pixels when webcam is not running").size(), 1u);
}

TEST(VideoTextureBindings, MovieWithoutPictureIsNotReadyAndHasNoDuration)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Nothing is loaded into the movie, hence the expected duration of -1.
    auto* movie = static_cast<MovieTexture*>(ProduceObject(ClassID::MovieTexture, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(movie, nullptr);
    void* arguments[] = {WrapperForObject(movie)};
    EXPECT_EQ(RunCheckWith("VideoTextureChecks", "Movie", arguments, 1), "-1,False,False,True|False,True|False");
    DeleteObject(movie);
}
