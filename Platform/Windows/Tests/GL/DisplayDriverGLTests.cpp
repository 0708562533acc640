// The display driver's version read through a real GL context (Mesa's software rasteriser on the
// surfaceless platform). Kept out of the sanitizer run: the GL driver holds memory until exit.
#include "Platform/Linux/SystemDisplayDriver.h"
#include "Platform/Windows/SystemInfo.h"
#include "Runtime/GfxDevice/Testing/HeadlessGLContext.h"

#include <gtest/gtest.h>

#include <string>

TEST(DisplayDriverGL, VersionComesFromTheCurrentContextsDriver)
{
    // Needs a process in which no GL context is current yet.
    EXPECT_EQ(std::string(SystemCurrentGLVersionText().c_str()), "") << "no context yet";

    HeadlessGLContext context;
    ASSERT_TRUE(context.Create(HeadlessGLApi::DesktopCompatibility, 16, 16)) << context.LastError();
    const std::string versionText = context.VersionString();
    EXPECT_EQ(std::string(SystemCurrentGLVersionText().c_str()), versionText);
    EXPECT_EQ(std::string(SystemCurrentGLRendererText().c_str()), context.RendererString());

    EngineString keyPath, driverName;
    std::uint32_t words[2] = {0, 0};
    ASSERT_TRUE(GetDisplayDriverVersion(&keyPath, &driverName, words)) << versionText;
    SystemDisplayDevice device;
    // The words are compared with the GL version text only when no display device is found;
    // otherwise success of the call is all that is checked.
    if (!SystemFindDisplayDevice("", device))
    {
        unsigned parts[4] = {};
        ASSERT_TRUE(ParseDriverVersionText(versionText.c_str(), true, parts));
        // Each word packs two parts, the earlier one in the upper 16 bits: parts 1, 2, 3, 4 would
        // give 0x00010002 and 0x00030004.
        EXPECT_EQ(words[0], parts[0] << 16 | parts[1]);
        EXPECT_EQ(words[1], parts[2] << 16 | parts[3]);
        const std::string renderer = context.RendererString();
        // Searching backwards from position 0 can match only at the start. An empty name would
        // match as well, hence the check that follows.
        EXPECT_EQ(renderer.rfind(driverName.c_str(), 0), 0u) << "the renderer's first word: " << renderer;
        EXPECT_FALSE(driverName.empty());
    }

    context.Destroy();
    EXPECT_EQ(std::string(SystemCurrentGLVersionText().c_str()), "") << "no context any more";
}
