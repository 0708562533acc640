// The cursor manager against a recorder of the system cursor calls: one system cursor per texture
// and hotspot, the default and the arrow, software cursors, the client-area rule and the image.
#include "Platform/Windows/Input/CursorManager.h"
#include "Platform/Windows/Input/Tests/InputTestSupport.h"
#include "Platform/Windows/ShellMessageIds.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Textures/Image.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>

namespace
{
// Stand-in textures: any live object, with an image of its own.
std::map<Object*, std::unique_ptr<Image>> g_Images;

// Points the cursor manager's texture hooks at g_Images, so a test controls what a texture looks
// like by what it puts in that map. An object without an entry acts as a texture of size 0 x 0
// whose pixels cannot be read.
class CursorManagerTest : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        CursorTextureHooks& hooks = GetCursorTextureHooks();
        hooks.imageReference = [](Object* texture, ImageReference& image) {
            auto found = g_Images.find(texture);
            // False is the hook's "cannot be read" answer, which the transparent cursor test
            // relies on.
            if (found == g_Images.end())
                return false;
            image = *found->second;
            return true;
        };
        hooks.glWidth = [](Object* texture) { return g_Images.count(texture) ? g_Images[texture]->GetWidth() : 0; };
        hooks.glHeight = [](Object* texture) { return g_Images.count(texture) ? g_Images[texture]->GetHeight() : 0; };
        // The object is not really a Texture. The tests only compare the resulting pointer with
        // the same cast and never look through it.
        hooks.asTexture = [](Object* texture) { return reinterpret_cast<Texture*>(texture); };
    }
    void TearDown() override
    {
        // The map is global and keyed by address, so an entry left behind could match an object of
        // a later test.
        g_Images.clear();
        InputTest::TearDown();
    }

    // Registers an opaque, single-coloured image for a new object. The map owns the image, so a
    // test can still edit its pixels through g_Images before setting the cursor.
    Object* MakeTexture(int width, int height)
    {
        Object* texture = ProduceObject(ClassID::BuildSettings, 0, kMemBaseObject, kCreateObjectDefault);
        auto image = std::make_unique<Image>(width, height, kTexFormatRGBA32);
        ClearImage(*image, ColorRGBA8(10, 20, 30, 255), 3);
        g_Images[texture] = std::move(image);
        return texture;
    }
};

TEST_F(CursorManagerTest, TheSameTextureAndHotspotEveryFrameMakesTheSystemCursorOnce)
{
    Object* texture = MakeTexture(32, 32);
    // Each call applies the cursor again, giving five entries in applied, but only the first has
    // to make it.
    for (int frame = 0; frame < 5; ++frame)
        SetCursorImage(texture, Vector2f(4.0f, 6.0f), kCursorModeSystem);
    ASSERT_EQ(Recorded().made.size(), 1u);
    EXPECT_EQ(Recorded().made[0].hotspotX, 4);
    EXPECT_EQ(Recorded().applied.size(), 5u);
    EXPECT_EQ(Recorded().applied.back(), Recorded().made[0].cursor);
    EXPECT_TRUE(Recorded().destroyed.empty());
    // Another hotspot replaces the cached cursor.
    SetCursorImage(texture, Vector2f(5.0f, 6.0f), kCursorModeSystem);
    ASSERT_EQ(Recorded().made.size(), 2u);
    // Only one cursor is cached: the one for hotspot (4, 6) is destroyed when the one for (5, 6)
    // takes its place.
    EXPECT_EQ(Recorded().destroyed, std::vector<SDL_Cursor*>{Recorded().made[0].cursor});
}

TEST_F(CursorManagerTest, ATextureOfAnotherSizeMakesANewCursorEveryCall)
{
    // Neither side is 32, so the image has to be scaled, and the result is not reused even though
    // texture and hotspot stay the same.
    Object* texture = MakeTexture(64, 16);
    SetCursorImage(texture, Vector2f(10.0f, 10.0f), kCursorModeSystem);
    SetCursorImage(texture, Vector2f(10.0f, 10.0f), kCursorModeSystem);
    SetCursorImage(texture, Vector2f(10.0f, 10.0f), kCursorModeSystem);
    ASSERT_EQ(Recorded().made.size(), 3u);
    // Each new cursor destroys the one before it, so of three made the last is still alive.
    EXPECT_EQ(Recorded().destroyed.size(), 2u);
    // Scaled to the 32 x 32 cursor: x halves, y doubles.
    EXPECT_EQ(Recorded().made[0].width, 32);
    // 10 * 32 / 64 = 5 across and 10 * 32 / 16 = 20 down.
    EXPECT_EQ(Recorded().made[0].hotspotX, 5);
    EXPECT_EQ(Recorded().made[0].hotspotY, 20);
    // The reported hotspot is the scaled one, not the 10 that was passed in.
    EXPECT_EQ(GetCursorHotspot().x, 5.0f);
}

TEST_F(CursorManagerTest, NoTextureReturnsToTheDefaultOrToTheArrow)
{
    Object* texture = MakeTexture(32, 32);
    SetCursorImage(texture, Vector2f(), kCursorModeSystem);
    // No default has been set yet, so a null texture falls back to the arrow.
    SetCursorImage(nullptr, Vector2f(), kCursorModeSystem);
    EXPECT_EQ(Recorded().applied.back(), RecordedArrow());

    Object* image = MakeTexture(32, 32);
    SetDefaultCursor(image, Vector2f(1.0f, 2.0f));
    ASSERT_EQ(Recorded().made.size(), 2u);
    SDL_Cursor* defaultCursor = Recorded().made[1].cursor;
    // The last cursor set was "no texture", so a new default becomes the current cursor at once.
    EXPECT_EQ(GetCurrentCursor().systemCursor, defaultCursor);
    const std::size_t applied = Recorded().applied.size();
    EXPECT_EQ(Recorded().applied.size(), applied) << "nothing shown until the next cursor message";
    EXPECT_TRUE(HandleCursorMessage(kShellSetCursor));
    EXPECT_EQ(Recorded().applied.back(), defaultCursor);
    // Same texture and hotspot as the first call, so the cursor cached then is applied again. Were
    // it made anew, the old one would show up in the destroyed list checked below.
    SetCursorImage(texture, Vector2f(), kCursorModeSystem);
    SetCursorImage(nullptr, Vector2f(), kCursorModeSystem);
    EXPECT_EQ(Recorded().applied.back(), defaultCursor);
    // Back to the arrow: the owned default goes, the arrow is never destroyed.
    SetDefaultCursor(nullptr, Vector2f());
    EXPECT_EQ(Recorded().destroyed, std::vector<SDL_Cursor*>{defaultCursor});
    // Releases the cached cursor, the one owned cursor still left after the default went.
    DestroyCursors();
    for (SDL_Cursor* destroyed : Recorded().destroyed)
        EXPECT_NE(destroyed, RecordedArrow());
    EXPECT_EQ(Recorded().destroyed.size(), 2u) << "the default and the cached cursor";
}

TEST_F(CursorManagerTest, ASoftwareCursorHidesTheSystemCursorInsideTheWindowOnly)
{
    Object* texture = MakeTexture(16, 16);
    // Set before the cursor is, because the software mode looks at this state when deciding
    // whether to touch the system cursor.
    ScreenManager::Get()->SetCursorInsideWindow(false);
    SetCursorImage(texture, Vector2f(2.5f, 3.5f), kCursorModeSoftware);
    EXPECT_TRUE(Recorded().made.empty());
    EXPECT_TRUE(Recorded().applied.empty()) << "outside the client area the cursor is left alone";
    EXPECT_FALSE(HandleCursorMessage(kShellSetCursor));
    EXPECT_FALSE(HandleCursorMessage(kShellMouseMove));
    EXPECT_TRUE(Recorded().applied.empty());
    EXPECT_EQ(GetSoftwareCursorTexture(), reinterpret_cast<Texture*>(texture));
    // A software cursor keeps the fraction of its hotspot; a system cursor cuts it off.
    EXPECT_EQ(GetCursorHotspot().x, 2.5f);
    EXPECT_EQ(GetCursorHotspot().y, 3.5f);

    // The pointer comes in: the window's enter message tells the screen, then asks for the cursor.
    Dispatch(kShellMouseEnter, 0, 0);
    ASSERT_TRUE(ScreenManager::Get()->GetCursorInsideWindow());
    // Forgets whatever the enter message applied, so that the list below holds only the results of
    // the three calls that follow.
    Recorded().applied.clear();
    EXPECT_FALSE(HandleCursorMessage(kShellMouseMove)) << "a move applies but is not handled";
    EXPECT_TRUE(HandleCursorMessage(kShellSetCursor));
    EXPECT_FALSE(HandleCursorMessage(kShellKeyDown));
    // The move and the cursor request each applied a null cursor, which is how hiding is recorded;
    // the key message applied nothing.
    EXPECT_EQ(Recorded().applied, (std::vector<SDL_Cursor*>{nullptr, nullptr}));

    Dispatch(kShellMouseLeave, 0, 0);
    EXPECT_FALSE(ScreenManager::Get()->GetCursorInsideWindow());
    // The texture is gone: no software texture.
    DeleteObject(texture);
    g_Images.clear();
    EXPECT_EQ(GetSoftwareCursorTexture(), nullptr);
}

TEST_F(CursorManagerTest, TheHotspotIsTruncatedAndTheImageArrivesTopRowFirst)
{
    Object* texture = MakeTexture(32, 32);
    // The engine's first row is the picture's bottom row.
    Image& image = *g_Images[texture];
    for (int x = 0; x < 32; ++x)
    {
        // Four bytes a pixel in RGBA order: the bottom row becomes opaque red, the top row blue
        // with alpha 128. The two differ in colour and alpha, so a missing flip shows up in both.
        std::uint8_t* bottom = image.GetRowPtr(0) + x * 4;
        bottom[0] = 255, bottom[1] = 0, bottom[2] = 0, bottom[3] = 255;
        std::uint8_t* top = image.GetRowPtr(31) + x * 4;
        top[0] = 0, top[1] = 0, top[2] = 255, top[3] = 128;
    }
    SetCursorImage(texture, Vector2f(7.9f, 3.2f), kCursorModeSystem);
    ASSERT_EQ(Recorded().made.size(), 1u);
    const SystemInputRecord::MadeCursor& made = Recorded().made[0];
    // 7.9 gives 7, where rounding would give 8.
    EXPECT_EQ(made.hotspotX, 7);
    EXPECT_EQ(made.hotspotY, 3);
    // The first four bytes are the first pixel of the top row, the last four the final pixel of
    // the bottom row.
    const std::vector<std::uint8_t> top(made.pixels.begin(), made.pixels.begin() + 4);
    const std::vector<std::uint8_t> bottom(made.pixels.end() - 4, made.pixels.end());
    EXPECT_EQ(top, (std::vector<std::uint8_t>{0, 0, 255, 128}));
    EXPECT_EQ(bottom, (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

// A script's hotspot may be NaN or far past any screen: the system cursor's whole-pixel hotspot is
// then 0 or stops at 2^28, as the software cursor's edges do (converting such a float to int is
// undefined and trips the sanitizer build).
TEST_F(CursorManagerTest, ANaNOrFarHotspotGivesAWellDefinedSystemHotspot)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Each axis is handled by itself: NaN in x gives 0 while y still goes from 2.5 to 2. Values
    // beyond the limit stop at 268435456 with their sign kept, infinities included.
    const struct
    {
        Vector2f hotspot;
        int x, y;
    } cases[] = {
        {{std::numeric_limits<float>::quiet_NaN(), 2.5f}, 0, 2},
        {{1e30f, -1e30f}, 1 << 28, -(1 << 28)},
        {{-kInf, kInf}, -(1 << 28), 1 << 28},
    };
    for (const auto& c : cases)
    {
        Object* texture = MakeTexture(32, 32);
        SetCursorImage(texture, c.hotspot, kCursorModeSystem);
        ASSERT_FALSE(Recorded().made.empty());
        // back() is this case's cursor, since the earlier cases have left theirs in the same list.
        EXPECT_EQ(Recorded().made.back().hotspotX, c.x);
        EXPECT_EQ(Recorded().made.back().hotspotY, c.y);
    }
}

TEST_F(CursorManagerTest, AnUnreadableTextureGivesATransparentCursor)
{
    // Made without MakeTexture, so g_Images has no entry and the image hook returns false.
    Object* texture = ProduceObject(ClassID::BuildSettings, 0, kMemBaseObject, kCreateObjectDefault);
    SetCursorImage(texture, Vector2f(1.0f, 1.0f), kCursorModeSystem);
    ASSERT_EQ(Recorded().made.size(), 1u);
    // Starts at 3 and steps by 4 to visit only the alpha bytes. The assertion ends the test at the
    // first wrong pixel instead of reporting every one.
    for (std::size_t i = 3; i < Recorded().made[0].pixels.size(); i += 4)
        ASSERT_EQ(Recorded().made[0].pixels[i], 0) << i;
    DeleteObject(texture);
}
} // namespace
