// Textures through scripts: the process-wide settings, pixel access and its guard, raw data,
// encoding, atlases, screen reads, and cube maps, volumes and sparse textures made by scripts.
#include "Runtime/Bindings/TextureBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <gtest/gtest.h>

namespace
{
// Runs the script checks against a recording device and desktop caps, so no real graphics hardware
// is touched. Screen permission, texture settings and the current device are process-wide, and
// TearDown puts them back after each test.
class TextureBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        SetGfxDevice(&m_Device);
        // Tier 1 lets sparse textures be created; RefusedCreationsRaise sets it to 0 again to have
        // them refused.
        m_Caps.caps.sparseTextureTier = 1;
        // The recording device has no tiles of its own, so the answer is given in advance. The
        // Sparse check must report this same 64x32.
        m_Device.SetAnswer(kRecordingCreateSparseTextureOrdinal, SparseTextureInfo{64, 32});
    }
    void TearDown() override
    {
        SetScreenReadAllowed(true);
        Texture::ResetGlobalSettings();
        // The device is a member of the fixture and dies with it, so the global pointer has to be
        // cleared before that.
        SetGfxDevice(nullptr);
    }

    static std::string Check(const char* method) { return RunCheckOf("TextureChecks", method); }

    // These caps are scoped: the former ones return when the fixture is destroyed, so tests may
    // change fields without restoring them.
    ScopedGraphicsCaps m_Caps{GraphicsCapsPreset::kDesktop};
    RecordingGfxDevice m_Device;
};
} // namespace

TEST_F(TextureBindings, GlobalSettingsReachEveryTexture)
{
    EXPECT_EQ(Check("Globals"), "2|1");
    // Zero is neither of the expected limits, so a call that left the outputs alone would fail the
    // checks.
    int minLevel = 0, maxLevel = 0;
    GetAnisoLimits(minLevel, maxLevel);
    EXPECT_EQ(minLevel, 9);
    EXPECT_EQ(maxLevel, 16);
}

TEST_F(TextureBindings, PixelsOfAScriptTexture)
{
    LogEntryCapture log;
    // 8x4 with mips: 4 levels. Overflowing blocks give null, a zero-wide block an empty array; a
    // bad level for the 32-bit read logs and gives null; a wrong-length 32-bit write is silent.
    EXPECT_EQ(Check("Pixels"), "8x4,4,4|0,1,3,0.5,0.125,0.25|1,0,0,1|null,0,6|null,null,8|1,0,0,1|");
    EXPECT_EQ(log.Containing("GetPixels32 failed: invalid miplevel, must be between 0 and 4").size(), 2u);
    EXPECT_TRUE(log.Containing("SetPixels32").empty());
}

TEST_F(TextureBindings, RawDataMustCoverTheImage)
{
    EXPECT_EQ(Check("RawData"),
              "MorvoEngine.MorvoException: LoadRawTextureData: not enough data provided (will result in overread).|0,255");
}

TEST_F(TextureBindings, DroppedPixelsRaiseNamingTheTexture)
{
    LogEntryCapture log;
    const std::string guard = "MorvoEngine.MorvoException: Texture 'Stone' is not readable, the texture memory can "
                              "not be accessed from scripts. You can make the texture readable in the Texture Import "
                              "Settings.";
    EXPECT_EQ(Check("Unreadable"), guard + "|" + guard + "|False");
    // The full stop matters: the exception text goes on with a comma after "not readable", so only
    // the logged message can match.
    EXPECT_EQ(log.Containing("Texture is not readable.").size(), 1u);
}

TEST_F(TextureBindings, EncodedBytesLoadBack)
{
    EXPECT_EQ(Check("Encode"), "True,4x2,1|True,True");
}

TEST_F(TextureBindings, AtlasKeepsOneRectanglePerInput)
{
    LogEntryCapture log;
    // The leading 3 counts the rectangles: an input that cannot be read is logged but keeps its
    // place, so results still line up with the inputs by index.
    EXPECT_EQ(Check("Pack"), "3,1,0,0");
    EXPECT_EQ(log.Containing("Texture atlas needs textures to have Readable flag set!").size(), 1u);
}

TEST_F(TextureBindings, AnInputDestroyedByTheLogHandlerPacksAsNone)
{
    // The log handler runs in the middle of packing, so the inputs can change during the report.
    // Two rectangles still come back, and the error is logged once.
    LogEntryCapture log;
    EXPECT_EQ(Check("PackWhileReporting"), "True,2,0,1");
    EXPECT_EQ(log.Containing("Texture atlas needs textures to have Readable flag set!").size(), 1u);
}

TEST_F(TextureBindings, ScreenReadsStopAfterAnUnauthorisedDownload)
{
    SetScreenReadAllowed(false);
    EXPECT_EQ(Check("ReadScreen"), "System.Security.SecurityException: Reading from the screen is not allowed when you "
                                   "have used a downloaded texture without proper crossdomain.xml authorization");
}

TEST_F(TextureBindings, RefusedCreationsRaise)
{
    // Set after SetUp's tier 1, this makes the last of the four creations fail with the message
    // that names sparse textures.
    m_Caps.caps.sparseTextureTier = 0;
    const std::string refused = "MorvoEngine.MorvoException: Failed to create texture because of invalid parameters.";
    EXPECT_EQ(Check("Creation"), refused + "|" + refused + "|" + refused +
                                     "|MorvoEngine.MorvoException: Failed to create sparse texture because of invalid "
                                     "parameters.");
}

TEST_F(TextureBindings, CubemapFacesAndLevels)
{
    LogEntryCapture log;
    EXPECT_EQ(Check("Cube"), "4|0,0,1,1|True|64,1|1,1,0,1|True");
    // Only the presence of the message is checked, not how many times it is logged.
    EXPECT_FALSE(log.Containing("Invalid mip level").empty());
}

TEST_F(TextureBindings, VolumeLevels)
{
    EXPECT_EQ(Check("Volume"), "8,4|64,8,0,1,1,1");
}

TEST_F(TextureBindings, SparseTexturesTakeTheDevicesTiles)
{
    // Every format is allowed, so the result depends on the tier and the device's tile answer, not
    // on which format the script picks.
    for (bool& supported : m_Caps.caps.supportsTextureFormat)
        supported = true;
    EXPECT_EQ(Check("Sparse"), "True,64x32,256|256|");
}
