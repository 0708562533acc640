/*
 * Two table-driven tests cover how a driver version is found. The first hands version texts
 * straight to ParseDriverVersionText. The second builds a small copy of the system's folders with
 * AddCard and AddModuleVersion, then gives its path and two GL strings to
 * ReadDisplayDriverVersion. Each case of the second test gets its own folder, so cards from one
 * case cannot leak into the next.
 */
#include "Platform/Linux/SystemDisplayDriver.h"
#include "Platform/Windows/SystemInfo.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

TEST(DisplayDriver, VersionTextsGiveTheDriverVersion)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool isGLVersion;
        bool parsed;
        // Compared only when parsed is true, so the failing cases leave it empty.
        std::vector<unsigned> parts;
    };
    // A GL text leads with the API version, which must not be taken for the driver's: "4.5
    // (Compatibility Profile) Mesa 22.3.6" gives 22, 3, 6, 0. With isGLVersion false the first
    // dotted number already counts, and "535.54.03" gives 535, 54, 3, 0.
    const Case cases[] = {
        {"desktop GL on Mesa", "4.5 (Compatibility Profile) Mesa 22.3.6", true, true, {22, 3, 6, 0}},
        {"GL ES on Mesa", "OpenGL ES 3.2 Mesa 23.0.4", true, true, {23, 0, 4, 0}},
        {"vendor driver", "4.6.0 NVIDIA 535.54.03", true, true, {535, 54, 3, 0}},
        {"four numbers, more after", "4.6.14761 Compatibility Profile Context 21.30.44.01 30.0.13044.1001", true,
         true, {21, 30, 44, 1}},
        {"only the API version", "3.0", true, false, {}},
        {"only the ES API version", "OpenGL ES 2.0", true, false, {}},
        {"module version", "535.54.03", false, true, {535, 54, 3, 0}},
        {"a large number is cut", "70000.1", false, true, {65535, 1, 0, 0}},
        {"a number without a dot", "version 7", false, false, {}},
        {"empty", "", false, false, {}},
        {"none", nullptr, true, false, {}},
    };
    for (const Case& c : cases)
    {
        // Filled with nines so that a short version has to write its missing parts as zero:
        // "70000.1" must end in 0, 0 and not in 9, 9.
        unsigned parts[4] = {9, 9, 9, 9};
        EXPECT_EQ(ParseDriverVersionText(c.text, c.isGLVersion, parts), c.parsed) << c.name;
        if (c.parsed)
            EXPECT_EQ(std::vector<unsigned>(parts, parts + 4), c.parts) << c.name;
    }
}

namespace
{
// A folder that looks like the system's display and module folders.
void AddCard(const PlatformTestFolder& root, const std::string& card, const char* driver)
{
    namespace fs = std::filesystem;
    const fs::path device = fs::path(root.Path()) / "sys/class/drm" / card / "device";
    fs::create_directories(device);
    // The link leads to sys/bus/pci/drivers under the root, which these helpers do not create. The
    // driver name therefore has to come from the link's own text, not from a folder it reaches.
    if (driver != nullptr)
        fs::create_symlink(std::string("../../../../bus/pci/drivers/") + driver, device / "driver");
}

// The text is written as given, so a case adds the trailing newline itself, and the lookup has to
// cope with it.
void AddModuleVersion(const PlatformTestFolder& root, const char* module, const char* version)
{
    std::filesystem::create_directories(root / (std::string("sys/module/") + module));
    root.WriteFile(std::string("sys/module/") + module + "/version", version);
}
} // namespace

TEST(DisplayDriver, ModuleVersionFirstThenTheGLDriverOfTheCurrentContext)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, const char*>> cards;
        const char* moduleVersion; // of the module named like the driver of the first card
        const char* glVersion;
        const char* glRenderer;
        bool known;
        const char* keyPath;
        const char* driverName;
        // Four 16-bit parts packed in pairs, the earlier part in the high half: 535.54.03 becomes
        // 535 << 16 | 54 and 3 << 16.
        std::uint32_t words[2];
    };
    // The first case gives the GL text a different version, 999.1, to show that the module's
    // version wins. In the second, card1 is chosen although card2 is listed before it.
    const Case cases[] = {
        {"driver module reports its version", {{"card0", "nvidia"}}, "535.54.03\n", "4.6.0 NVIDIA 999.1", "",
         true, "/sys/class/drm/card0/device", "nvidia", {535u << 16 | 54u, 3u << 16}},
        {"lowest bound card, connectors skipped", {{"card0-HDMI-A-1", "x"}, {"card2", "radeon"}, {"card1", "amdgpu"}},
         nullptr, "4.6 (Compatibility Profile) Mesa 23.0.4", "AMD Radeon RX 580", true,
         "/sys/class/drm/card1/device", "amdgpu", {23u << 16, 4u << 16}},
        {"a card without a driver is skipped", {{"card0", nullptr}, {"card3", "i915"}}, nullptr,
         "4.6 (Core Profile) Mesa 22.3.6", "Mesa Intel(R) UHD Graphics 620", true, "/sys/class/drm/card3/device",
         "i915", {22u << 16 | 3u, 6u << 16}},
        {"no device: the renderer names the driver", {}, nullptr, "4.5 (Compatibility Profile) Mesa 22.3.6",
         "llvmpipe (LLVM 15.0.6, 256 bits)", true, "", "llvmpipe", {22u << 16 | 3u, 6u << 16}},
        {"nothing known", {}, nullptr, "", "", false, "", "", {0, 0}},
        {"a module version that is no version", {{"card0", "virtio-pci"}}, "unknown\n", "3.0", "", false,
         "/sys/class/drm/card0/device", "virtio-pci", {0, 0}},
    };
    for (const Case& c : cases)
    {
        PlatformTestFolder root;
        for (const auto& [card, driver] : c.cards)
            AddCard(root, card, driver);
        // A case with a module version needs at least one card, and its first card needs a driver,
        // because front() and the string built from the name rely on both.
        if (c.moduleVersion != nullptr)
            AddModuleVersion(root, c.cards.front().second, c.moduleVersion);

        EngineString keyPath, driverName;
        std::uint32_t words[2] = {0, 0};
        EXPECT_EQ(ReadDisplayDriverVersion(root.Path().c_str(), c.glVersion, c.glRenderer, &keyPath, &driverName, words),
                  c.known)
            << c.name;
        // The path is expected without the test root in front. Path and name are also checked when
        // no version is known, as in the virtio-pci case.
        EXPECT_EQ(std::string(keyPath.c_str()), c.keyPath) << c.name;
        EXPECT_EQ(std::string(driverName.c_str()), c.driverName) << c.name;
        if (c.known)
        {
            EXPECT_EQ(words[0], c.words[0]) << c.name;
            EXPECT_EQ(words[1], c.words[1]) << c.name;
        }
        std::uint32_t unreported[2] = {0, 0};
        EXPECT_EQ(ReadDisplayDriverVersion(root.Path().c_str(), c.glVersion, c.glRenderer, nullptr, nullptr, unreported),
                  c.known)
            << c.name << ": path and name are optional";
    }
}
