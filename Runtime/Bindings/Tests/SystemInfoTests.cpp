// SystemInfo over the graphics caps, the fill-rate table and the machine's facts; layer names;
// the profiler, crash-report and reproduction rows that have no work here; text assets.
#include "Runtime/Bindings/ObjectBindings.h"
#include "Runtime/Bindings/SystemInfoBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Platform/Windows/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
// Caps of a made-up device, restored afterwards.
class CapsFixture : public testing::Test
{
protected:
    // The real caps are copied before the first field changes, so TearDown can put the whole
    // struct back. Each test of this fixture starts from these same values, whatever an earlier
    // one wrote into the global caps.
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        m_Saved = gGraphicsCaps;
        // This vendor and device pair is one the fill-rate table knows, with 1600 as its answer.
        // Scripts see the ids in decimal: 0x1002 is 4098 and 0x3150 is 12624.
        gGraphicsCaps.vendorID = 0x1002;
        gGraphicsCaps.rendererID = 0x3150;
        gGraphicsCaps.videoMemoryMB = 1023.9f;
        gGraphicsCaps.shaderLevel = 30;
        gGraphicsCaps.maxTextureSize = 8192;
        gGraphicsCaps.npot = 2;
        gGraphicsCaps.rendererString = "Test Renderer";
        gGraphicsCaps.vendorString = "Test Vendor";
        gGraphicsCaps.fixedVersionString = "OpenGL 3.3";
        gGraphicsCaps.has3DTexture = true;
        gGraphicsCaps.hasComputeShaders = false;
        gGraphicsCaps.hasInstancing = true;
        gGraphicsCaps.sparseTextureTier = 0;
        gGraphicsCaps.hasStencil = true;
        gGraphicsCaps.hasRenderToCubemap = true;
        gGraphicsCaps.maxMRTs = 4;
        // With every format cleared first, format 1 is the only one a script can find supported,
        // and switching off that single flag later is enough to take the shadows away.
        for (bool& format : gGraphicsCaps.supportsRenderTextureFormat)
            format = false;
        gGraphicsCaps.supportsRenderTextureFormat[1] = true;
    }
    void TearDown() override
    {
        // Assigning the whole struct also undoes what the test bodies change themselves, such as
        // the ids of the fill-rate rows and the cleared format flag.
        gGraphicsCaps = m_Saved;
        // The cells are process-wide as well. RenderTextureRowsFollowTheirCells expects to begin
        // with empty ones, and the lambdas it installs must not answer for later tests.
        SetSystemInfoGraphicsCells({});
    }

private:
    GraphicsCaps m_Saved;
};

const char kBadFormat[] = "System.ArgumentException: Failed SupportsRenderTextureFormat; format is not a valid RenderTextureFormat";
} // namespace

TEST_F(CapsFixture, GraphicsRowsReadTheCapsAndTheFillrateTable)
{
    // 1023.9 MB truncates toward zero.
    EXPECT_EQ(RunCheckOf("SystemInfoChecks", "Graphics"),
              "1023|1600|30|8192|2|Test Renderer|Test Vendor|OpenGL 3.3|12624|4098|True|False|True|False|True");
    struct Row
    {
        int vendor, device;
        const char* fillrate;
    };
    // A known vendor is not enough for an answer: 0x10DE with device 0x0020 gives 180, while the
    // same vendor with 0xFFFF gives -1, as does the unknown vendor 0x1234.
    const Row rows[] = {{0x1002, 0x3150, "1600"}, {0x10DE, 0x0020, "180"}, {0x8086, 0x0042, "1466"},
                        {0x15AD, 0x0405, "1000"}, {0x1234, 0x0001, "-1"},  {0x10DE, 0xFFFF, "-1"}};
    for (const Row& row : rows)
    {
        // The ids go straight into the global caps because the script property reads them at the
        // time of the call; no other step is needed between rows.
        gGraphicsCaps.vendorID = row.vendor;
        gGraphicsCaps.rendererID = row.device;
        EXPECT_EQ(RunCheckOf("SystemInfoChecks", "Fillrate"), row.fillrate) << row.vendor << " " << row.device;
    }
}

TEST_F(CapsFixture, RenderTextureRowsFollowTheirCells)
{
    const std::string badFormats = std::string("|") + kBadFormat + "|" + kBadFormat;
    // Empty cells: render textures are off, so every row that needs them says no.
    EXPECT_EQ(RunCheckOf("SystemInfoChecks", "RenderTextureRows"), "False|False|False|False|0|False|False" + badFormats);
    // Only the first cell is filled here. That alone turns the MRT count from 0 into the 4 of the
    // fixture's caps, while image effects and shadows still answer False because their own cells
    // are empty.
    SystemInfoGraphicsCells cells;
    cells.renderTexturesEnabled = [] { return true; };
    SetSystemInfoGraphicsCells(cells);
    EXPECT_EQ(RunCheckOf("SystemInfoChecks", "RenderTextureRows"), "True|True|False|False|4|True|False" + badFormats);
    // Shadows and image effects are switched on together; the last check below tells them apart,
    // since only the fourth value falls back to False there.
    cells.supportsShadowMaps = [] { return true; };
    cells.imageEffectSupport = [] { return 1; };
    SetSystemInfoGraphicsCells(cells);
    EXPECT_EQ(RunCheckOf("SystemInfoChecks", "RenderTextureRows"), "True|True|True|True|4|True|False" + badFormats);
    // Shadows also need the depth format.
    gGraphicsCaps.supportsRenderTextureFormat[1] = false;
    EXPECT_EQ(RunCheckOf("SystemInfoChecks", "RenderTextureRows"), "True|True|True|False|4|False|False" + badFormats);
}

TEST(SystemInfoBindings, MachineRowsAreThePlatformFacts)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The machine's facts differ between computers, so the expected text is built at run time from
    // the native functions. The first piece is made a std::string so that the + signs join text
    // instead of adding pointers.
    const std::string expected = std::string(GetOperatingSystemString().c_str()) + "|" + GetProcessorName().c_str() + "|" +
                                 std::to_string(CountLogicalProcessors()) + "|" + std::to_string(PhysicalMemoryInMB()) + "|" +
                                 GetComputerName().c_str() + "|" + GetDeviceModel().c_str() + "|" +
                                 GetDeviceUniqueIdentifier().c_str() + "|3|1|False|False|False|False";
    EXPECT_EQ(RunCheckOf("SystemInfoChecks", "Machine"), expected);
}

TEST(SystemInfoBindings, LayerNamesOutOfRangeLogAndAnswerEmpty)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("SystemInfoChecks", "Layers"), "[]|[]|Default|-1|4|-1");
    // Exactly two entries means one for each empty name; the lookups that answer -1 add none of
    // this kind.
    EXPECT_EQ(log.Containing("Layer index out of bounds").size(), 2u);
}

TEST(SystemInfoBindings, ProfilerSettersLogAndChangeNothing)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    const std::string answer = RunCheckOf("SystemInfoChecks", "ProfilerRows");
    const std::string prefix = "False|False|True|False|0|0|True|";
    // This must stop the test on a mismatch: the number is read at an offset of the prefix's
    // length, which would lie past the end of a shorter answer.
    ASSERT_EQ(answer.substr(0, prefix.size()), prefix);
    // The memory system's reserved figure; allocations between the two reads move it a little.
    const double scripts = std::atof(answer.c_str() + prefix.size());
    // The figure is cut to 32 bits before it is compared, so 5 GiB reserved would count as 1 GiB.
    const double native = static_cast<double>(static_cast<std::uint32_t>(GetMemorySystem().ReservedBytes()));
    EXPECT_GT(native, 0.0);
    EXPECT_NEAR(scripts, native, 1024.0 * 1024.0);
    const std::vector<CapturedLogEntry> entries = log.Containing("Profiler is not supported in this build");
    // The count is asserted, not just expected, because the next line reads the first entry.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mode, static_cast<std::uint32_t>(kLogModeError));
}

TEST(SystemInfoBindings, ReproductionRaisesAndCrashReportsAreEmpty)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("SystemInfoChecks", "Screenshot"),
              "MorvoEngine.MorvoException: This method only works with internal development builds.");
    EXPECT_EQ(RunCheckOf("SystemInfoChecks", "CrashReports"), "0|0|[]|False");
}

// The text ends at the first zero byte and is empty when the bytes are not UTF-8; the bytes are
// all of them.
TEST(SystemInfoBindings, TextAssetTextStopsAtZeroAndBytesKeepEverything)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    struct Case
    {
        EngineString content;
        const char* expected;
    };
    // The explicit lengths keep the bytes after the embedded zero. The second literal is split
    // because "a" is a hex digit and would otherwise be read as part of the \xfe escape.
    const Case cases[] = {
        {EngineString("ab\0cd", 5), "[ab]|97,98,0,99,100"},
        {EngineString("\xff\xfe" "a", 3), "[]|255,254,97"},
        {EngineString(""), "[]|"},
    };
    for (const Case& c : cases)
    {
        TextAsset* asset = static_cast<TextAsset*>(ProduceObject(ClassID::TextAsset, 0, kMemBaseObject, kCreateObjectDefault));
        asset->AssignScript(c.content);
        void* arguments[] = {WrapperForObject(asset)};
        EXPECT_EQ(RunCheckWith("SystemInfoChecks", "Text", arguments, 1), c.expected);
        DestroyObjectImmediate(asset);
    }
}
