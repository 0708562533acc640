/*
 * Exercises what textures of different kinds share: sampler settings, the list of bound texture
 * environments, the ID registry, the global limits and the release of device textures. The device
 * in ScopedTextureRuntime records its calls, and TakeParams hands over the recorded sampler
 * settings and empties the list, so each check sees just what was sent since the previous one.
 * Draining before the step under test is therefore part of most tests. Values written through
 * GetSettingsForWrite reach the device only at the next apply, whereas the setters send at once.
 * The last test deletes textures in many states and counts the device deletions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Textures/Classes/SparseTexture.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/Texture3D.h"
#include "Runtime/Textures/Image.h"

namespace
{
// The anisotropy argument of a SetTextureParams text: (id, dim, filter, wrap, aniso, mips, cs).
int AnisoOf(const std::string& params)
{
    // Cuts the text at its commas and drops the spaces, so "7, 2, 2, 0, 9, false, 0" yields 9 from
    // index 4.
    std::vector<std::string> parts;
    std::string part;
    for (char c : params)
    {
        if (c == ',')
        {
            parts.push_back(part);
            part.clear();
        }
        else if (c != ' ')
            part += c;
    }
    // No comma follows the last argument, so it is added after the loop.
    parts.push_back(part);
    return std::stoi(parts.at(4));
}

std::string ParamsFor(const Texture& texture, int filter, int wrap, int aniso)
{
    // The result is compared as a whole string, so the separators and the fixed dimension, mip and
    // colour space values must match the recorded text exactly.
    return std::to_string(texture.GetTextureID()) + ", 2, " + std::to_string(filter) + ", " + std::to_string(wrap) +
           ", " + std::to_string(aniso) + ", false, 0";
}

TEST(TextureSettings, SettersSendOnlyChangedValues)
{
    ScopedTextureRuntime runtime;
    TestTexture* texture = runtime.MakeTestTexture();
    // Making the texture already sends settings; they are dropped so that only the setters below
    // count.
    runtime.TakeParams();

    // These are the values a new TestTexture already has.
    texture->SetFilterMode(1);
    texture->SetWrapMode(0);
    texture->SetAnisoLevel(1);
    texture->SetMipMapBias(0.0f);
    texture->SetLightmapFormat(0);
    texture->SetColorSpace(0);
    EXPECT_TRUE(runtime.TakeParams().empty()) << "current values send nothing";

    texture->SetFilterMode(2);
    texture->SetWrapMode(1);
    // Every change sends the complete set, so the second entry still carries filter 2 from the
    // first.
    EXPECT_EQ(runtime.TakeParams(), (std::vector<std::string>{ParamsFor(*texture, 2, 0, 1), ParamsFor(*texture, 2, 1, 1)}));
}

TEST(TextureSettings, AnisotropyFollowsModeAndLimits)
{
    ScopedTextureRuntime runtime;
    TestTexture* low = runtime.MakeTestTexture();
    TestTexture* high = runtime.MakeTestTexture();
    TestTexture* none = runtime.MakeTestTexture();
    TestTexture* point = runtime.MakeTestTexture();
    // Writing the fields directly sends nothing and skips the setters, which allows 20, a value
    // above the upper limit.
    high->GetSettingsForWrite().m_Aniso = 20;
    none->GetSettingsForWrite().m_Aniso = 0;
    point->GetSettingsForWrite().m_Aniso = 8;
    point->GetSettingsForWrite().m_FilterMode = 0;
    runtime.TakeParams();

    auto levels = [&] {
        std::vector<int> out;
        for (const std::string& params : runtime.TakeParams())
            out.push_back(AnisoOf(params));
        return out;
    };
    Texture::SetAnisotropicFilteringMode(2);
    std::vector<int> forced = levels();
    // Sorting makes the check independent of the order in which the textures are visited.
    std::sort(forced.begin(), forced.end());
    // The two 1s come from the texture that asked for 0 and the one with filter mode 0, whose
    // request for 8 is ignored; forcing raises neither.
    EXPECT_EQ(forced, (std::vector<int>{1, 1, 9, 16})) << "mode 2 raises 1 to 9 and lowers 20 to 16";
    Texture::SetAnisotropicFilteringMode(2);
    EXPECT_TRUE(levels().empty()) << "the same mode without force changes nothing";

    Texture::SetAnisotropicFilteringMode(0);
    // Mode 0 turns anisotropy off for all four, whatever they asked for.
    EXPECT_EQ(levels(), (std::vector<int>{1, 1, 1, 1}));

    Texture::SetAnisotropicFilteringMode(2);
    // The result is thrown away; the call just empties the record before the limits change.
    levels();
    Texture::SetGlobalAnisotropicFilteringLimits(4, 8);
    std::vector<int> narrowed = levels();
    std::sort(narrowed.begin(), narrowed.end());
    // Under limits 4 and 8 the request for 1 becomes 4 and the one for 20 becomes 8. The other two
    // stay at 1.
    EXPECT_EQ(narrowed, (std::vector<int>{1, 1, 4, 8}));
    Texture::SetGlobalAnisotropicFilteringLimits(-1, -1);
    std::vector<int> restored = levels();
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(restored, (std::vector<int>{1, 1, 9, 16})) << "(-1, -1) restores 9 and 16 and re-applies";
    Texture::SetGlobalAnisotropicFilteringLimits(9, 16);
    // 9 and 16 are already in force after the restore, so nothing is sent again.
    EXPECT_TRUE(levels().empty());

    LogCapture log;
    // Values out of range are reported but stored all the same, as the read-back below shows. This
    // call sends no settings by itself.
    SetAnisoLimits(0, 32);
    EXPECT_TRUE(log.Contains("gUserMinAniso < 1"));
    EXPECT_TRUE(log.Contains("gUserMaxAniso > 16"));
    int minLevel = -1, maxLevel = -1;
    GetAnisoLimits(minLevel, maxLevel);
    EXPECT_EQ(minLevel, 0);
    EXPECT_EQ(maxLevel, 32);
    // 30 lies between the limits of 0 and 32 just set. Only this texture is applied, so one level
    // is expected.
    high->GetSettingsForWrite().m_Aniso = 30;
    high->ApplySettings();
    EXPECT_EQ(levels(), std::vector<int>{30}) << "requests up to 32 pass unchanged";
}

TEST(TextureSettings, ConsistencyClampsLoadedModes)
{
    // Values go to the nearer end of the range, 0 to 2 for the filter and 0 to 1 for wrapping: 7
    // becomes 2 and -3 becomes 0.
    GLTextureSettings settings;
    settings.m_FilterMode = 7;
    settings.m_WrapMode = -3;
    settings.CheckConsistency();
    EXPECT_EQ(settings.m_FilterMode, 2);
    EXPECT_EQ(settings.m_WrapMode, 0);
    settings.m_FilterMode = -1;
    settings.m_WrapMode = 5;
    settings.CheckConsistency();
    EXPECT_EQ(settings.m_FilterMode, 0);
    EXPECT_EQ(settings.m_WrapMode, 1);
}

TEST(TextureSettings, TexelSizeSignFlipsOnlyOffGLConventions)
{
    ScopedTextureRuntime runtime;
    TestTexture* texture = runtime.MakeTestTexture();
    texture->SetTexelSize(1.0f / 256, -1.0f / 256);
    // With GL conventions the call leaves the stored negative height alone, even when passed true.
    runtime.device.SetGLConventionsForTests(true);
    texture->SetTexelSizeYSign(true);
    EXPECT_EQ(texture->GetTexelSizeY(), -1.0f / 256);
    // Off GL conventions the flag picks the sign, true for +1/256 and false for -1/256; the
    // magnitude does not change.
    runtime.device.SetGLConventionsForTests(false);
    texture->SetTexelSizeYSign(true);
    EXPECT_EQ(texture->GetTexelSizeY(), 1.0f / 256);
    texture->SetTexelSizeYSign(false);
    EXPECT_EQ(texture->GetTexelSizeY(), -1.0f / 256);
}

TEST(TextureEnvironments, RemovalMovesTheLastIntoTheSlot)
{
    ScopedTextureRuntime runtime;
    TestTexture* texture = runtime.MakeTestTexture();
    TexEnv a, b, c;
    a.SetTexture(texture->GetTextureID(), 2, texture, nullptr);
    b.SetTexture(texture->GetTextureID(), 2, texture, nullptr);
    c.SetTexture(texture->GetTextureID(), 2, texture, nullptr);
    ASSERT_EQ(texture->GetTexEnvCount(), 3);
    // An environment remembers its slot in the texture's list, counted from 0.
    EXPECT_EQ(c.GetUserIndex(), 2);

    // A new bias is passed on to the bound environments, which hold their own copy of it.
    texture->SetMipMapBias(0.5f);
    EXPECT_EQ(a.GetMipBias(), 0.5f);
    EXPECT_EQ(c.GetMipBias(), 0.5f);

    // Slot 0 is filled by c, the last entry, while b stays in slot 1. The index kept in c must
    // change from 2 to 0 with the move, or removing it later would name a slot that no longer
    // exists.
    texture->RemoveTexEnv(0);
    ASSERT_EQ(texture->GetTexEnvCount(), 2);
    EXPECT_EQ(texture->GetTexEnv(0), &c);
    EXPECT_EQ(c.GetUserIndex(), 0);
    EXPECT_EQ(c.GetTexture(), texture);
    EXPECT_EQ(a.GetTexture(), nullptr);
    EXPECT_EQ(b.GetUserIndex(), 1);

    // A texture released while environments still bind it leaves them without a texture.
    DeleteObject(texture);
    EXPECT_EQ(b.GetTexture(), nullptr);
    EXPECT_EQ(c.GetTexture(), nullptr);
}

TEST(TextureRegistry, KeepsTheFirstTextureOfAnIDAndForgetsOnRelease)
{
    ScopedTextureRuntime runtime;
    TestTexture* first = runtime.MakeTestTexture();
    TestTexture* second = runtime.MakeTestTexture();
    // The ID is copied because it is still looked up after its texture is deleted.
    const TextureID id = first->GetTextureID();
    TextureRegistry::Insert(id, first);
    TextureRegistry::Insert(id, second);
    EXPECT_EQ(TextureRegistry::Find(id), first);
    DeleteObject(first);
    // The second texture was turned away when it was inserted, so it does not take over the ID
    // once the first one is gone.
    EXPECT_EQ(TextureRegistry::Find(id), nullptr);
    EXPECT_EQ(runtime.device.CountCalls("FreeTextureID"), 1);
}

// The count is global because the reload hook captures nothing and has no other place to keep it.
int g_ProceduralReloads = 0;

TEST(TextureGlobals, MasterLimitReloadsEveryTextureAndTheProceduralCell)
{
    ScopedTextureRuntime runtime;
    TestTexture* a = runtime.MakeTestTexture();
    TestTexture* b = runtime.MakeTestTexture();
    g_ProceduralReloads = 0;
    SetProceduralTextureReloadHook([](bool unload, bool upload) {
        if (unload && upload)
            ++g_ProceduralReloads;
    });

    Texture::SetMasterTextureLimit(1, false);
    EXPECT_TRUE(a->events.empty()) << "without reload the limit waits for the next upload";
    // The limit of 1 was stored by the call before, so asking for a reload now does not make up
    // for the one left out.
    Texture::SetMasterTextureLimit(1, true);
    EXPECT_TRUE(a->events.empty()) << "the same limit changes nothing";
    // A new limit with reload unloads and then uploads each texture, and calls the hook once with
    // both flags set.
    Texture::SetMasterTextureLimit(2, true);
    EXPECT_EQ(a->events, (std::vector<std::string>{"unload", "upload"}));
    EXPECT_EQ(b->events, (std::vector<std::string>{"unload", "upload"}));
    EXPECT_EQ(g_ProceduralReloads, 1);
    EXPECT_EQ(Texture::GetMasterTextureLimit(), 2);

    // The arguments ask for an unload, no upload and force, so the forced unload is the last
    // event.
    Texture::ReloadAll(true, false, true);
    EXPECT_EQ(a->events.back(), "unload(force)");
}

TEST(TextureGlobals, ScreenBlitProxy)
{
    ScopedTextureRuntime runtime;
    ScreenBlitProxyTexture* proxy = CreateProxyTexture(4, kMemBaseObject);
    proxy->SetSize(640, 480);
    EXPECT_EQ(proxy->GetClassID(), ClassID::Texture);
    EXPECT_NE(proxy->GetInstanceID(), 0);
    EXPECT_EQ(proxy->GetDimension(), 2);
    EXPECT_EQ(proxy->CountMipmaps(), 1);
    EXPECT_FALSE(proxy->HasMipMap());
    EXPECT_EQ(proxy->GetGLWidth(), 640);
    // The image is a valid target, so the refusal comes from the proxy, which has no pixels to
    // give.
    Image image(4, 4, kTexFormatRGBA32);
    ImageReference reference = image;
    EXPECT_FALSE(proxy->ExtractImage(reference, 0));
    runtime.device.ClearCalls();
    proxy->SetFilterMode(0);
    EXPECT_EQ(runtime.device.CountCalls("SetTextureParams"), 0) << "the proxy applies nothing";
}
} // namespace

namespace
{
// Sampler settings reach the device whether or not pixels were uploaded, and on some devices they
// make the device texture: a texture that goes deletes what its ID names on the device, except a
// wrapped native texture, which belongs to whoever made it.
TEST(TextureRelease, DeletesTheDeviceTextureItsSettingsMadeUnlessItWrapsAnother)
{
    ScopedTextureRuntime runtime;
    // Without volume and sparse support those textures upload nothing, yet the device texture made
    // by their settings still has to be deleted.
    runtime.caps.caps.has3DTexture = false;
    runtime.caps.caps.sparseTextureTier = 0;
    // A native value other than 0 makes the texture wrap that device texture; 0 gives an ordinary
    // one.
    const auto texture2D = [&](int size, std::intptr_t native) {
        Texture2D* texture = runtime.MakeTexture2D();
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatRGBA32, 0, 1, native));
        return texture;
    };
    struct Case
    {
        const char* name;
        // Holding a function delays the creation until the loop reaches the case, so no texture
        // exists during another case's recording.
        std::function<Texture*()> make;
        bool deleted;
    };
    const Case cases[] = {
        {"empty 2D texture", [&] { return texture2D(0, 0); }, true},
        {"uploaded 2D texture", [&] {
             Texture2D* texture = texture2D(4, 0);
             texture->Apply(false);
             return texture;
         }, true},
        {"2D texture unloaded", [&] {
             Texture2D* texture = texture2D(4, 0);
             texture->Apply(false);
             texture->UnloadFromGfxDevice(true);
             return texture;
         }, true},
        {"2D texture wrapping a native texture", [&] { return texture2D(4, 1234); }, false},
        {"wrapping, then resized and uploaded", [&] {
             // Resizing ends the wrapping, so what is uploaded afterwards belongs to this texture
             // and is deleted with it.
             Texture2D* texture = texture2D(4, 1234);
             EXPECT_TRUE(texture->ResizeChecked(8, 8, kTexFormatRGBA32, false));
             EXPECT_EQ(TextureIdMapGet(texture->GetTextureID()), 0) << "the native texture is let go";
             texture->Apply(false);
             return texture;
         }, true},
        {"volume on a device without volumes", [&] {
             Texture3D* texture = runtime.Make<Texture3D>();
             EXPECT_TRUE(texture->InitTexture(4, 4, 4, kTexFormatRGBA32, false));
             texture->Apply(false);
             return texture;
         }, true},
        {"sparse texture never created", [&] { return runtime.Make<SparseTexture>(); }, true},
    };
    for (const Case& c : cases)
    {
        Texture* texture = c.make();
        // Setters ignore a value that is already set, so the mode is switched to a different one.
        // This makes sure settings reach the device in each case, also after an unload.
        texture->SetFilterMode(texture->GetFilterMode() == 0 ? 1 : 0);
        const std::string id = std::to_string(texture->GetTextureID());
        // Cleared after the case is set up, so deletions made by an unload or a resize are not
        // counted.
        runtime.device.ClearCalls();
        DeleteObject(texture);
        // Calls are matched by name and exact ID and added up, so deleting the same texture twice
        // fails as well.
        int deletes = 0;
        for (const RecordedGfxCall& call : runtime.device.TakeCalls())
            deletes += std::string(call.name) == "DeleteTexture" && call.arguments == id;
        EXPECT_EQ(deletes, c.deleted ? 1 : 0) << c.name;
    }
}
} // namespace
