/*
 * Checks which lights an object is drawn with in the forward path, and which shader vectors and
 * keywords the set-up writes for them. A test makes lights, copies each into a hand-built table
 * entry, and has the selection write a block into a byte buffer. It then reads the block's main,
 * additive and vertex lights, or passes the block to the constant set-up and reads the recording
 * device and the global keywords. A block points at table entries and lives inside the buffer, so
 * table and buffer must stay put while it is read. The last test follows the same path for
 * vertex-lit lights, whose number the device limits.
 */
#include "Runtime/Lighting/Tests/LightTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/Tests/ReportingLoad.h"

#include <cmath>
#include <optional>
#include <vector>

namespace
{
// The object and the keyed lights share this point, so distance plays no part and only intensity
// and render mode tell those lights apart.
const Vector3f kCenter(0.0f, 0.0f, 10.0f);

// A table entry by hand: the forward choice reads only the entry's fields and its light.
ActiveLight EntryFor(Light& light, bool offscreen = false)
{
    // Values are copied, not looked up later: a render mode or cookie set on the light after this
    // call does not reach the entry.
    ActiveLight entry;
    entry.light = &light;
    entry.lightType = light.GetType();
    entry.renderMode = light.GetRenderMode();
    entry.cullingMask = light.GetCullingMask();
    // The cookie tests build the entry before they call SetCookie, so there the entry says false
    // while the light has a cookie.
    entry.hasCookie = light.GetCookie() != nullptr;
    // A mode set on the light counts only when the light is actually lightmapped; otherwise the
    // entry holds 0.
    entry.lightmappingMode = light.GetActuallyLightmapped() ? light.GetLightmappingMode() : 0;
    entry.isOffscreen = offscreen;
    entry.isVisible = !offscreen;
    return entry;
}

// Offers each table entry as a candidate, in table order, so whatever is missing from a block was
// dropped by the selection itself.
std::vector<int> AllOf(const ActiveLights& table)
{
    std::vector<int> indices;
    for (int i = 0; i < static_cast<int>(table.lights.size()); ++i)
        indices.push_back(i);
    return indices;
}

// Reduces entries to their lights so that one vector comparison checks both which lights were
// chosen and their order.
std::vector<Light*> LightsOf(const ActiveLight* const* entries, int count)
{
    std::vector<Light*> lights;
    for (int i = 0; i < count; ++i)
        lights.push_back(entries[i]->light);
    return lights;
}

ForwardLightObject ObjectAtCenter()
{
    ForwardLightObject object;
    object.worldCenter = kCenter;
    return object;
}

// Reads what the device holds now, so a check sees the values of the latest set-up and must come
// before the next one.
const float* DeviceVector(RecordingGfxDevice& device, int index)
{
    return device.GetBuiltinValues().vectors[index];
}
} // namespace

// Fixture that keeps the table and the buffer alive for as long as a test reads the blocks made
// from them.
class ForwardLightsTest : public LightTest
{
protected:
    // A white point light at the object's center whose sort key is its intensity.
    Light* KeyedPoint(float key, int renderMode = kLightRenderModeAuto)
    {
        Light* light = NewLight(kLightPoint, kCenter);
        light->SetIntensity(key);
        light->SetRenderMode(renderMode);
        // The entry comes last because it copies the render mode, which must already be set.
        m_Table.lights.push_back(EntryFor(*light));
        return light;
    }

    // Runs the selection over the whole table. The result is a reference into m_Buffer, and a
    // further call writes to the same vector and may move its storage, so finish with one block
    // before selecting the next.
    const ForwardLightsBlock& Select(const ForwardLightsOptions& options, const ForwardLightObject& object = ObjectAtCenter())
    {
        const std::vector<int> candidates = AllOf(m_Table);
        const std::size_t offset = SelectForwardLights(m_Buffer, candidates.data(), static_cast<int>(candidates.size()),
                                                       m_Table, object, options);
        // The selection reports an offset, which holds even if the vector grew on the way; it
        // becomes a reference only once the writing is done.
        return ForwardBlockAt(m_Buffer, offset);
    }

    // Blocks point at these entries. Growing past the capacity would move them, which is why tests
    // reserve room before adding lights.
    ActiveLights m_Table;
    std::vector<std::uint8_t> m_Buffer;
};

// With two pixel lights allowed, the weaker of them is faded according to how close the next
// light's key is, so that two lights trading places cause no visible jump.
TEST_F(ForwardLightsTest, TheLastPixelLightFadesIntoTheVertexLights)
{
    // Keys 4, 3, 2.9 and 0.5 (the same proportions as 40, 30, 29 and 5 with the fade's span
    // below 1000).
    m_Table.lights.reserve(8);
    // Added out of order on purpose: the expected lists come out right only if the selection sorts
    // by key.
    Light* l4 = KeyedPoint(0.5f);
    Light* l1 = KeyedPoint(4.0f);
    Light* l3 = KeyedPoint(2.9f);
    Light* l2 = KeyedPoint(3.0f);
    ForwardLightsOptions options;
    options.pixelLightCount = 2;
    const ForwardLightsBlock& block = Select(options);
    // hasMainLight was not set on the table and it holds point lights only.
    EXPECT_EQ(block.mainLight, nullptr);
    EXPECT_EQ(LightsOf(block.GetAddLights(), block.addLightCount), (std::vector<Light*>{l1, l2}));
    // The gap from the last pixel light to the next key, over the gap from the first pixel light
    // to that key: 0.1 / 1.101, about 0.091. Keys this close leave l2 almost wholly faded.
    EXPECT_NEAR(block.lastAddLightFade, (3.0f - 2.9f) / (4.0f - 2.9f + 0.001f), 1e-4f);
    // l2 is in both lists: it is still drawn per pixel at its faded strength, and the vertex
    // lights carry it too.
    EXPECT_EQ(LightsOf(block.GetVertexLights(), block.vertexLightCount), (std::vector<Light*>{l2, l3, l4}));
    EXPECT_EQ(block.lastVertexLightFade, 1.0f) << "the last sorted light has no neighbour below";
}

// Render mode outranks intensity. The important light takes the single pixel slot with 0.5 against
// 4 and 8, and the not important one sorts last in spite of having the largest intensity.
TEST_F(ForwardLightsTest, ImportantLightsAreAlwaysPerPixelUnlessThePassHasNoAdditivePass)
{
    m_Table.lights.reserve(8);
    Light* automatic = KeyedPoint(4.0f);
    Light* important = KeyedPoint(0.5f, kLightRenderModeImportant);
    Light* notImportant = KeyedPoint(8.0f, kLightRenderModeNotImportant);
    ForwardLightsOptions options;
    options.pixelLightCount = 1;
    const ForwardLightsBlock& block = Select(options);
    EXPECT_EQ(LightsOf(block.GetAddLights(), block.addLightCount), (std::vector<Light*>{important}));
    EXPECT_EQ(block.lastAddLightFade, 1.0f) << "an important light is never remembered for fading";
    EXPECT_EQ(LightsOf(block.GetVertexLights(), block.vertexLightCount), (std::vector<Light*>{automatic, notImportant}));

    // With no additive pass to draw them, the important light joins the vertex lights too, still
    // at the head of the order.
    options.noAdditivePass = true;
    const ForwardLightsBlock& none = Select(options);
    EXPECT_EQ(none.addLightCount, 0);
    EXPECT_EQ(LightsOf(none.GetVertexLights(), none.vertexLightCount),
              (std::vector<Light*>{important, automatic, notImportant}));
}

// Follows directional lights to their three possible places: the main light, the harmonics, or,
// for lightmapped objects, nowhere beyond the ambient.
TEST_F(ForwardLightsTest, MainLightAndLightmappedObjects)
{
    m_Table.lights.reserve(8);
    Light* sun = NewLight(kLightDirectional);
    m_Table.lights.push_back(EntryFor(*sun));
    // Set by hand, as no culling fills this table; the selection then looks for the directional
    // entry to use.
    m_Table.hasMainLight = true;
    m_Table.numDirLights = 1;
    Light* otherSun = NewLight(kLightDirectional);
    m_Table.lights.push_back(EntryFor(*otherSun));
    Light* point = KeyedPoint(1.0f);
    Light* offscreen = NewLight(kLightPoint, kCenter);
    m_Table.lights.push_back(EntryFor(*offscreen, true));

    ForwardLightsOptions options;
    options.pixelLightCount = 0;
    options.ambient = ColorRGBA(0.5f, 0.25f, 0.125f, 1.0f);
    const ForwardLightsBlock& block = Select(options);
    ASSERT_NE(block.mainLight, nullptr);
    EXPECT_EQ(block.mainLight->light, sun);
    EXPECT_EQ(block.addLightCount, 0);
    EXPECT_EQ(LightsOf(block.GetVertexLights(), block.vertexLightCount), (std::vector<Light*>{point}))
        << "the other directional light goes to the harmonics, the offscreen one is cut";
    // Ambient (0.5 * sqrt(4 pi)) plus the other sun's constant term (0.282095 * 16 pi / 17 * 2).
    EXPECT_NEAR(block.sh[0], 0.5f * 3.5449077f + 0.282095f * 2.9567931f * 2.0f, 1e-4f);

    // A lightmapped object: no vertex lights and no lights in the harmonics, ambient only.
    options.objectIsLightmapped = true;
    const ForwardLightsBlock& lightmapped = Select(options);
    EXPECT_EQ(lightmapped.vertexLightCount, 0);
    EXPECT_EQ(lightmapped.addLightCount, 0);
    EXPECT_NEAR(lightmapped.sh[0], 0.5f * 3.5449077f, 1e-5f);
    // This coefficient lies beyond the constant band, so ambient alone leaves it at zero and any
    // directional light would show here.
    EXPECT_EQ(lightmapped.sh[3], 0.0f);

    // A sun with a cookie is no main light.
    m_Table.lights[0].hasCookie = true;
    options.objectIsLightmapped = false;
    // Only the entry's flag was changed and the sun itself has no cookie, so the choice goes by
    // the table and not by the light.
    const ForwardLightsBlock& cookie = Select(options);
    ASSERT_NE(cookie.mainLight, nullptr);
    EXPECT_EQ(cookie.mainLight->light, otherSun) << "the next directional light without a cookie";
}

// The important light's key is 1001 and the next key after the pixel lights is 0.5, a span above
// 1000. The plain ratio would be 3.5 / 1000.501, about 0.0035, and would nearly put out the middle
// light, so no fade is applied.
TEST_F(ForwardLightsTest, NeighboursAThousandApartDoNotFade)
{
    m_Table.lights.reserve(8);
    KeyedPoint(1.0f, kLightRenderModeImportant); // 1001
    Light* middle = KeyedPoint(4.0f);
    KeyedPoint(0.5f);
    ForwardLightsOptions options;
    options.pixelLightCount = 2;
    const ForwardLightsBlock& block = Select(options);
    EXPECT_EQ(block.addLightCount, 2);
    EXPECT_EQ(block.GetAddLights()[1]->light, middle);
    EXPECT_EQ(block.lastAddLightFade, 1.0f);
    // Just the 0.5 light: the middle one does not fade, so it is not repeated here.
    EXPECT_EQ(block.vertexLightCount, 1);
}

TEST_F(ForwardLightsTest, BaseConstantsWriteHarmonicsVertexLightsAndTheMainLight)
{
    m_Table.lights.reserve(8);
    ForwardLightsOptions options;
    options.pixelLightCount = 0;
    options.ambient = ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f);
    const ForwardLightsBlock& empty = Select(options);
    // Turned on first so that the check below shows the set-up switching it off, not merely
    // leaving it alone.
    GetGlobalShaderKeywords().Enable(16);
    SetForwardBaseLightConstants(empty);
    // The constant band reproduces the ambient colour.
    EXPECT_NEAR(DeviceVector(m_Device, 56)[3], 0.25f, 1e-5f);
    EXPECT_NEAR(DeviceVector(m_Device, 57)[3], 0.5f, 1e-5f);
    EXPECT_NEAR(DeviceVector(m_Device, 58)[3], 0.75f, 1e-5f);
    // Without a main light its colour is written as black, so nothing remains from an earlier
    // object.
    EXPECT_EQ(DeviceVector(m_Device, 34)[0], 0.0f);
    EXPECT_FALSE(GetGlobalShaderKeywords().IsEnabled(16)) << "VERTEXLIGHT_ON off without vertex lights";
    EXPECT_EQ(DeviceVector(m_Device, 71)[0], 1.0f) << "missing lights get attenuation 1";

    // A quarter turn about x takes the forward axis (0, 0, 1) to (0, -1, 0), straight down.
    Light* sun = NewLight(kLightDirectional, Vector3f::zero, [] {
        Quaternionf q;
        QuaternionFromEulerRad(q, Vector3f(3.14159265f / 2.0f, 0.0f, 0.0f));
        return q;
    }());
    sun->SetColor(ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));
    m_Table.lights.push_back(EntryFor(*sun));
    m_Table.hasMainLight = true;
    Light* point = NewLight(kLightPoint, Vector3f(1.0f, 2.0f, 3.0f));
    point->SetRange(5.0f);
    point->SetIntensity(0.5f);
    m_Table.lights.push_back(EntryFor(*point));
    const ForwardLightsBlock& block = Select(options);
    ASSERT_EQ(block.vertexLightCount, 1);
    SetForwardBaseLightConstants(block);
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(16));
    // Positions are stored by axis: vector 68 holds the x of the vertex lights, 69 the y and 70
    // the z, with the first light in component 0.
    EXPECT_EQ(DeviceVector(m_Device, 68)[0], 1.0f);
    EXPECT_EQ(DeviceVector(m_Device, 69)[0], 2.0f);
    EXPECT_EQ(DeviceVector(m_Device, 70)[0], 3.0f);
    EXPECT_FLOAT_EQ(DeviceVector(m_Device, 71)[0], 1.0f);
    EXPECT_EQ(DeviceVector(m_Device, 0)[0], 1.0f) << "colour x 2 x intensity";
    EXPECT_EQ(DeviceVector(m_Device, 1)[0], 0.0f);
    // The sun points down: the direction towards it is up.
    EXPECT_NEAR(DeviceVector(m_Device, 33)[1], 1.0f, 1e-5f);
    // The last component tells the kinds apart: 0 marks a direction, and 1, as for the point light
    // below, a position.
    EXPECT_EQ(DeviceVector(m_Device, 33)[3], 0.0f);
    EXPECT_EQ(DeviceVector(m_Device, 34)[1], 0.5f);
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(kLightKeywordDirectional));

    // The additive set-up writes the same vectors as the main light, 33 and 34, and replaces its
    // keyword, so the base pass checks have to come before it.
    SetAdditiveLightConstants(*point, 0.5f);
    EXPECT_EQ(DeviceVector(m_Device, 33)[3], 1.0f);
    EXPECT_EQ(DeviceVector(m_Device, 33)[2], 3.0f);
    // White times intensity 0.5 times fade 0.5; unlike the vertex colours there is no doubling.
    EXPECT_EQ(DeviceVector(m_Device, 34)[0], 0.25f);
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(kLightKeywordPoint));
    EXPECT_FALSE(GetGlobalShaderKeywords().IsEnabled(kLightKeywordDirectional));
}

TEST_F(ForwardLightsTest, ACookieDestroyedAfterTheCullIsNotDrawnWith)
{
    // Scripts between the cull and the draw destroy the cookie: the passes kept the light's cookie
    // keyword and sampled whatever texture was bound before.
    Light* sun = NewLight(kLightDirectional);
    // Built before the cookie is set, so the entry reports none and the sun still qualifies as
    // main light.
    m_Table.lights.push_back(EntryFor(*sun));
    m_Table.hasMainLight = true;
    Light* point = NewLight(kLightPoint, kCenter);
    m_Table.lights.push_back(EntryFor(*point));
    Texture2D* sunCookie = NewTexture(16, 16);
    sun->SetCookie(sunCookie);
    Cubemap* pointCookie = NewCubemap(16);
    point->SetCookie(pointCookie);
    DestroyObjectImmediate(sunCookie);
    DestroyObjectImmediate(pointCookie);

    ForwardLightsOptions options;
    options.pixelLightCount = 1;
    const ForwardLightsBlock& block = Select(options);
    ASSERT_EQ(block.mainLight, &m_Table.lights[0]);
    ASSERT_EQ(block.addLightCount, 1);
    // A reference to the global mask, so each check below sees the keywords of the latest set-up.
    const ShaderKeywordMask& keywords = GetGlobalShaderKeywords();
    SetForwardBaseLightConstants(block);
    EXPECT_TRUE(keywords.IsEnabled(kLightKeywordDirectional));
    EXPECT_FALSE(keywords.IsEnabled(kLightKeywordDirectionalCookie));
    SetAdditiveLightConstants(*point, 1.0f);
    EXPECT_TRUE(keywords.IsEnabled(kLightKeywordPoint));
    EXPECT_FALSE(keywords.IsEnabled(kLightKeywordPointCookie));
}

// A script gave the light a cookie after the cull and unloaded it: at the draw, loading it again
// may report, and the report runs the script's log handler, which may destroy the light (each row
// makes another light in its memory). The set-up loaded the cookie and went on with the light.
// The draw loads nothing: the light draws as without a cookie.
TEST_F(ForwardLightsTest, ACookieUnloadedAfterTheCullIsNotLoadedByTheDraw)
{
    // One fixed ID lets the deleted cookie and anything loaded in its place answer to the same
    // reference.
    static constexpr std::int32_t kCookieID = 900002;
    struct Row
    {
        const char* name;
        int type;
        int cookieClass;
        bool mainLight;
        int keyword;
    };
    // The first row goes through the base pass set-up and the others through the additive one;
    // each expects the plain keyword of its light type, not the cookie variant.
    const Row rows[] = {
        {"main light", kLightDirectional, ClassID::Texture2D, true, kLightKeywordDirectional},
        {"additive directional light", kLightDirectional, ClassID::Texture2D, false, kLightKeywordDirectional},
        {"additive point light", kLightPoint, ClassID::Cubemap, false, kLightKeywordPoint},
        {"additive spot light", kLightSpot, ClassID::Texture2D, false, kLightKeywordSpot},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Light* light = NewLight(row.type, Vector3f(0.0f, 0.0f, 9.0f));
        m_Table.lights.assign(1, EntryFor(*light));
        m_Table.hasMainLight = row.mainLight;
        Object* cookie = ProduceObject(row.cookieClass, kCookieID, kMemBaseObject, kCreateObjectDefault);
        light->SetCookie(static_cast<Texture*>(cookie));
        ASSERT_EQ(light->GetLightTextureInstanceID(), kCookieID);
        // The texture is gone but the light still holds its ID, so resolving that ID from here on
        // would mean a load.
        DeleteObject(cookie);
        // Selected before the reporting load is in place, so a report can come only from the
        // constant set-up.
        const ForwardLightsBlock* block = row.mainLight ? &Select(ForwardLightsOptions()) : nullptr;
        if (block != nullptr)
            ASSERT_NE(block->mainLight, nullptr);
        Light* stranger = nullptr;
        std::optional<ReportingLoad> load;
        load.emplace(kCookieID, "the cookie's load reports", [&row](std::int32_t id) {
            return ProduceObject(row.cookieClass, id, kMemBaseObject, kCreateObjectDefault);
        });
        {
            ScopedReportAction handler([&] {
                DestroyObjectImmediate(light->GetGameObject());
                stranger = NewDetachedDirectionalLight();
            });
            if (block != nullptr)
                SetForwardBaseLightConstants(*block);
            else
                SetAdditiveLightConstants(*light, 1.0f);
            // The handler runs on a report, so its silence shows that the cookie was not loaded.
            EXPECT_FALSE(handler.Ran());
        }
        load.reset();
        // A stranger exists only if the handler ran and destroyed the light; the light pointer may
        // be used only in the other case.
        if (stranger == nullptr)
        {
            EXPECT_NE(light->GetLightTextureInstanceID(), kCookieID);
            EXPECT_EQ(light->GetLightKeyword(), row.keyword);
            EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(row.keyword));
            DestroyObjectImmediate(light->GetGameObject());
        }
        else
            DeleteObject(stranger);
        // Frees the ID if something was loaded after all, so the next row can produce its own
        // cookie under it.
        if (Object* loaded = FindObjectByInstanceID(kCookieID))
            DeleteObject(loaded);
        // The entry points at a light that no longer exists, and the block in the buffer points at
        // the entry.
        m_Table.lights.clear();
        m_Buffer.clear();
    }
}

TEST_F(ForwardLightsTest, VertexLitLightsAreCappedByTheDevice)
{
    m_Table.lights.reserve(16);
    // Intensities run from 0.5 up to 5.0, so the brightest light is the last one added, index 9.
    for (int i = 0; i < 10; ++i)
        KeyedPoint(0.5f + 0.5f * static_cast<float>(i));
    const std::vector<int> candidates = AllOf(m_Table);
    const int savedMax = gGraphicsCaps.maxLights;
    // Both limits lie below the ten candidates, so it is the device that decides the count each
    // time.
    for (int deviceMax : {8, 3})
    {
        gGraphicsCaps.maxLights = deviceMax;
        m_Buffer.clear();
        const std::size_t offset =
            SelectVertexLitLights(m_Buffer, candidates.data(), static_cast<int>(candidates.size()), m_Table, kCenter);
        const VertexLitLightsBlock& block = VertexLitBlockAt(m_Buffer, offset);
        ASSERT_EQ(block.count, deviceMax);
        EXPECT_EQ(block.GetLights()[0]->light, m_Table.lights[9].light) << "the brightest first";
        // Leaves only the calls of the next line to be counted.
        m_Device.ClearCalls();
        // Asks for ten lights although the block holds fewer; the device's limit has to stop it at
        // deviceMax.
        ApplyVertexLitLights(10, block.GetLights());
        EXPECT_EQ(m_Device.CountCalls("SetLight"), deviceMax);
        const std::vector<RecordedGfxCall> calls = m_Device.TakeCalls();
        EXPECT_EQ(calls.back().arguments, std::to_string(deviceMax));
    }
    gGraphicsCaps.maxLights = savedMax;
}
