#pragma once

#include "Platform/Linux/SystemScreenWindow.h"
#include "Platform/Windows/DisplayList.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/Screen/ScreenSetup.h"
#include "Platform/Windows/Tests/FakeDisplayProvider.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"

#include <string>
#include <vector>

// A window that records what the screen setup does to it. Its frame adds 8 to each side and 30 on
// top for a captioned style.
class RecordingScreenWindow final : public SystemScreenWindow
{
public:
    std::uint32_t style = 0x00CA0000u;
    int clientWidth = 640;
    int clientHeight = 480;
    bool normalPlacement = true;
    std::vector<std::uint32_t> styles;
    std::vector<SystemRect> placements;
    int restores = 0;
    int foregrounds = 0;

    std::uint32_t GetStyle() override { return style; }
    void SetStyle(std::uint32_t value) override
    {
        style = value;
        styles.push_back(value);
    }
    bool GetClientSize(int& width, int& height) override
    {
        width = clientWidth;
        height = clientHeight;
        return true;
    }
    void AdjustToOuterSize(std::uint32_t value, int& width, int& height) override
    {
        if ((value & kWindowStylePopup) != 0 || (value & kWindowStyleCaption) == 0)
            return;
        width += 16;
        height += 38;
    }
    bool IsNormalPlacement() override { return normalPlacement; }
    void RestoreNormalPlacement() override
    {
        ++restores;
        normalPlacement = true;
    }
    void SetOuterRect(int x, int y, int width, int height) override { placements.push_back({x, y, width, height}); }
    void BringToForeground() override { ++foregrounds; }
};

// Player classes, a fake desktop and screen back-end hooks that tests set per case.
class ScreenSetupTest : public PlayerClassesTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Player settings and quality settings in their slots.
    class PlayerSettings* MakePlayerSettings();
    class QualitySettings* MakeQualitySettings();
    // Preferences of a test game, under the test's own configuration folder.
    void UseTestPreferences();

    FakeDisplayProvider provider;
    RecordingScreenWindow window;
};

// The renderer kind the hooks answer (set by tests).
extern int gTestRendererKind;
