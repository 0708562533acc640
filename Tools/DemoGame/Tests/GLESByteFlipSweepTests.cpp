// The textured-mesh game on the OpenGL ES 2.0 and 3.0 devices, windowed under an X server the test
// starts itself (Xvfb; Mesa's software rasteriser through EGL): first as it is, then with bytes of
// the level's mesh, texture, material, shader and renderer objects flipped (XOR 0xFF), one at a
// time, the devices taking turns. Whatever the damage reaches (uploads of vertices, indices
// and pixels, attribute set-up, draws), the player ends with exit code 0 or 1: never a signal,
// never a hang.
//
// MORVO_SWEEP_STRIDE=N flips every Nth byte (9 by default; 1 for all); MORVO_SWEEP_JOBS sets how many
// children run at once; MORVO_SWEEP_WHOLE_FILES=1 flips bytes of the whole level and mainData instead;
// MORVO_SWEEP_XOR=N flips the bytes with the mask N (1 to 255) instead of 0xFF.
#include "Platform/Windows/Screen/Tests/X11/XvfbEnvironment.h"
#include "Runtime/GfxDevice/Testing/HeadlessGLContext.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Tools/DemoGame/Tests/ByteFlipSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

using namespace ByteFlipSweeps;

namespace
{
XvfbEnvironment* const g_Xvfb = static_cast<XvfbEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment("320x240x24", "-noreset")));

// The scene quits after six frames; a run still going four seconds after its engine started no
// longer reaches its quit (a damaged script link) and is asked to close.
constexpr double kCloseAfterStartSeconds = 4.0;
constexpr double kKillAfterSeconds = 60.0;
// Unlike the demo's runs, these keep a core busy (the software rasteriser): more than two per core
// only make each one slower, until none reaches its own quit before it is asked to close (on two
// cores, sixteen at a time were all closed before their last frame).
constexpr std::size_t kMostJobs = 16;
constexpr std::size_t kJobsPerCore = 2;
// Every ninth byte keeps the run well under a minute; MORVO_SWEEP_STRIDE=1 takes every byte.
constexpr std::size_t kDefaultStride = 9;

const struct
{
    const char* option;
    const char* creating;
} kDevices[] = {
    {"-force-gles20", "Creating OpenGLES2.0 graphics device"},
    {"-force-gles30", "Creating OpenGL ES 3.0 graphics device"},
};

SweepSettings MeshSceneSettings()
{
    SweepSettings settings;
    settings.game = MORVO_MESH_DEMO_GAME;
    settings.sourceData = fs::path(MORVO_MESH_DEMO_GAME).string() + "_Data";
    settings.files = {"level0", "mainData"};
    settings.arguments = {"-no-dialogs"};
    settings.environment = {"DISPLAY=" + g_Xvfb->Display(),
                            "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1",
                            // Many runs draw side by side: one rasteriser thread each.
                            "LP_NUM_THREADS=1"};
    settings.closeAfterStartSeconds = kCloseAfterStartSeconds;
    settings.killAfterSeconds = kKillAfterSeconds;
    return settings;
}

// The byte ranges of the level's objects that reach the device: what the file's object table
// gives for the mesh, texture, material, shader, mesh filter and renderer classes.
std::vector<std::pair<std::size_t, std::size_t>> DrawnObjectRanges(const std::vector<char>& level)
{
    ByteArray bytes(level.size());
    std::copy(level.begin(), level.end(), reinterpret_cast<char*>(bytes.data()));
    MemorySerializedFile opened = OpenSerializedFileInMemory(bytes);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (!opened.opened)
        return ranges;
    const int drawn[] = {ClassID::Mesh, ClassID::Texture2D, ClassID::Material, ClassID::Shader, ClassID::MeshFilter,
                         ClassID::MeshRenderer};
    for (const SerializedObjectEntry& entry : opened.file->GetObjectTable())
        if (std::find(std::begin(drawn), std::end(drawn), entry.classID) != std::end(drawn))
            ranges.emplace_back(std::size_t(entry.byteStart), std::size_t(entry.byteSize));
    return ranges;
}
} // namespace

// The scene's clear colour in the window.
bool IsBackground(const std::uint8_t* pixel)
{
    return pixel[0] == 26 && pixel[1] == 26 && pixel[2] == 26;
}

TEST(GLESMeshScene, EachDeviceDrawsTheTexturedMeshesAndTheRunEndsWithZero)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    for (const auto& device : kDevices)
    {
        SCOPED_TRACE(device.option);
        const fs::path picture =
            fs::temp_directory_path() / ("morvo-mesh-scene-" + std::to_string(::getpid()) + device.option + ".png");
        SweepSettings settings = MeshSceneSettings();
        settings.environment.push_back("MORVO_DEMO_SCREENSHOT=" + picture.string());
        // The sound scene quits by itself, however busy the machine.
        settings.closeAfterStartSeconds = 40.0;
        ByteFlipSweep run(settings, 1);
        ASSERT_TRUE(run.Prepare());
        const std::vector<Outcome> failures = run.Run({{"level0", kNoFlip, device.option}});
        for (const Outcome& failure : failures)
            ADD_FAILURE() << failure.what << "\n" << failure.output;
        EXPECT_EQ(run.ExitCount(0), 1);
        EXPECT_EQ(run.ClosedCount(), 0) << "the scene did not quit by itself";
        const std::string log = run.FirstLog();
        EXPECT_NE(log.find(device.creating), std::string::npos) << log;
        EXPECT_EQ(run.FirstResult(), "Morvo mesh scene\nmesh vertices 4\ntexture Checker\nvisible yes\n") << log;

        // The three renderers cover part of the window with the checker tinted by the vertex colours.
        RGBAImage image;
        ASSERT_TRUE(ReadRGBAImagePNG(picture.string().c_str(), image)) << log;
        std::error_code error;
        fs::remove(picture, error);
        int drawn = 0, tinted = 0;
        for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        {
            const std::uint8_t* pixel = &image.pixels[i];
            drawn += IsBackground(pixel) ? 0 : 1;
            tinted += !IsBackground(pixel) && pixel[0] > pixel[1] + 40 ? 1 : 0;
        }
        const int total = image.width * image.height;
        EXPECT_GT(drawn, total / 20) << drawn << " of " << total;
        EXPECT_LT(drawn, total / 2) << drawn << " of " << total;
        EXPECT_GT(tinted, drawn / 4) << tinted << " of " << drawn;
    }
}

TEST(GLESMeshByteFlipSweep, FlippedBytesOfTheDrawnObjectsEndWithExitZeroOrOne)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    const auto cores = static_cast<std::size_t>(std::max(1, CountLogicalProcessors()));
    const std::size_t jobs = EnvironmentNumber("MORVO_SWEEP_JOBS", std::min(kMostJobs, kJobsPerCore * cores));
    const std::size_t stride = EnvironmentNumber("MORVO_SWEEP_STRIDE", kDefaultStride);
    const bool wholeFiles = EnvironmentNumber("MORVO_SWEEP_WHOLE_FILES", 0) != 0;
    const unsigned char mask = static_cast<unsigned char>(EnvironmentNumber("MORVO_SWEEP_XOR", 0xFF));
    SweepSettings settings = MeshSceneSettings();
    settings.game = MORVO_PLAYER_FORK_SERVER;
    settings.forkServer = true;
    ByteFlipSweep sweep(settings, jobs);
    ASSERT_TRUE(sweep.Prepare());
    std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>>> targets;
    for (const auto& [file, bytes] : sweep.Originals())
    {
        ASSERT_FALSE(bytes.empty()) << file;
        if (wholeFiles)
            targets.push_back({file, {{0, bytes.size()}}});
    }
    if (!wholeFiles)
    {
        const std::vector<char>& level = sweep.Originals().front().second;
        const auto ranges = DrawnObjectRanges(level);
        ASSERT_EQ(ranges.size(), 11u) << "the level should hold 2 meshes, a texture, a material, a shader, 3 filters and 3 renderers";
        targets.push_back({"level0", ranges});
    }

    std::vector<Flip> flips;
    std::size_t bytes = 0;
    for (const auto& [file, ranges] : targets)
    {
        for (const auto& [start, size] : ranges)
        {
            bytes += size;
            for (std::size_t offset = start; offset < start + size; offset += stride)
                flips.push_back({file, offset, kDevices[flips.size() % 2].option, mask});
        }
    }
    const auto begin = Clock::now();
    const std::vector<Outcome> failures = sweep.Run(flips);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("OpenGL ES byte-flip sweep: %zu runs over %zu bytes (stride %zu, %zu at a time) in %.1f s: "
                "%d exit 0 (%d of them asked to close), %d exit 1, %zu failed; %d run again after a close not answered "
                "in time\n",
                flips.size(), bytes, stride, jobs, seconds, sweep.ExitCount(0), sweep.ClosedCount(), sweep.ExitCount(1),
                failures.size(), sweep.RunAgainCount());
    for (std::size_t i = 0; i < failures.size(); ++i)
    {
        const Outcome& failure = failures[i];
        ADD_FAILURE() << failure.flip.file << " byte " << failure.flip.offset << " XOR " << int(failure.flip.mask)
                      << " with " << failure.flip.option << ": " << failure.what << (i < 5 ? "\n" + failure.output : std::string());
    }
}
