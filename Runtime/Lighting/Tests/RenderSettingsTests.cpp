// The scene's render settings: stored form, defaults and clamping, what reaches the device's fog
// and ambient values, and the halo and flare refresh of every light.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Lighting/LightEnvironment.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Tests/LightingTest.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Stands in for the light class: counts the refreshes the render settings ask for.
class CountingLight : public Behaviour
{
public:
    CountingLight(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    // Matches the class ID it is registered under in SupplyExtraClasses, so that code asking for
    // the object's class takes it for a light.
    int GetClassIDVirtual() const override { return ClassID::Light; }
    void EnterActiveState() override {}
    void LeaveActiveState() override {}
    int refreshes = 0;
};

Object* ProduceCountingLight(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(CountingLight, label)(label, mode);
}

// Raw pointers that the next refresh deletes, whichever light it is called for.
std::vector<Object*> gDestroyOnRefresh;

void CountRefresh(Object& light)
{
    // Counted before the deletions, because the light being refreshed may itself be in the list;
    // after the loop it must not be touched.
    ++static_cast<CountingLight&>(light).refreshes;
    // A refresh that destroys other lights: the walk must not touch them afterwards.
    for (Object* victim : gDestroyOnRefresh)
        DeleteObject(victim);
    // Emptied at once, or the refresh of the next light would delete the same pointers a second
    // time.
    gDestroyOnRefresh.clear();
}

std::string Floats(std::initializer_list<float> values)
{
    std::string out = "[";
    for (float value : values)
    {
        char text[32];
        // Nine significant digits tell different float values apart, so comparing the strings is
        // as strict as comparing the numbers.
        std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
        // The opening bracket alone has size 1, so the first value gets no space before it and
        // later ones do.
        out += (out.size() > 1 ? " " : "") + std::string(text);
    }
    return out + "]";
}

class RenderSettingsTest : public LightingClassesTest
{
protected:
    void SupplyExtraClasses() override
    {
        SetClassImplementation(ClassID::Light,
                               {static_cast<int>(sizeof(CountingLight)), &ProduceCountingLight, nullptr, nullptr, nullptr});
    }

    void SetUp() override
    {
        LightingClassesTest::SetUp();
        SetGfxDevice(&device);
    }

    void TearDown() override
    {
        // This hook and the colour space query are global. Clearing them here also covers a test
        // that stopped early at a failed ASSERT, so neither reaches the next test.
        SetLightHaloAndFlareRefresh(nullptr);
        SetActiveColorSpaceQuery(nullptr);
        // Textures give their device IDs back when deleted.
        LightingClassesTest::TearDown();
        SetGfxDevice(nullptr);
    }

    // The four fog vectors of the device: start, end, density, colour.
    std::vector<std::vector<float>> FogVectors() const
    {
        std::vector<std::vector<float>> result;
        // The four indices are consecutive, so result element 0 is index 73 and element 3 is index
        // 76. The values are copied, which keeps a result unchanged when a later setter writes to
        // the device.
        for (int index = 73; index <= 76; ++index)
        {
            const float* v = device.GetBuiltinValues().vectors[index];
            result.push_back({v[0], v[1], v[2], v[3]});
        }
        return result;
    }

    RecordingGfxDevice device;
};

using Vec = std::vector<float>;
} // namespace

TEST_F(RenderSettingsTest, IsTheLevelManagerOfSlotEighteenWithItsStoredFieldsInOrder)
{
    const ClassInfo* info = FindClassInfo(ClassID::RenderSettings);
    ASSERT_NE(info, nullptr);
    // The literal pins the number itself; a comparison with the enumerator would still pass if the
    // class were renumbered.
    EXPECT_EQ(info->classID, 104);
    EXPECT_NE(info->factory, nullptr);
    EXPECT_TRUE(IsDerivedFrom(ClassID::RenderSettings, ClassID::LevelGameManager));
    // An empty slot yields null and not a default object. The lookup finds the settings once they
    // are put into the slot below.
    EXPECT_EQ(GetRenderSettings(), nullptr);
    RenderSettings* settings = Produce<RenderSettings>();
    SetManagerInContext(kRenderSettingsSlot, settings);
    EXPECT_EQ(GetRenderSettings(), settings);

    TypeTree tree;
    GenerateTypeTree(*settings, tree, 0);
    EXPECT_STREQ(tree.m_Type.c_str(), "RenderSettings");
    const struct
    {
        const char* name;
        const char* type;
        std::uint32_t flag;
    } fields[] = {{"m_Fog", "bool", 0x800},
                  {"m_FogColor", "ColorRGBA", 0x800},
                  {"m_FogMode", "int", 0x800},
                  {"m_FogDensity", "float", 0x800},
                  {"m_LinearFogStart", "float", 0x800},
                  {"m_LinearFogEnd", "float", 0x800},
                  {"m_AmbientLight", "ColorRGBA", 0x800},
                  {"m_SkyboxMaterial", "PPtr<Material>", 0x800},
                  {"m_HaloStrength", "float", 0},
                  {"m_FlareStrength", "float", 0},
                  {"m_FlareFadeSpeed", "float", 0},
                  {"m_HaloTexture", "PPtr<Texture2D>", 0},
                  {"m_SpotCookie", "PPtr<Texture2D>", 0}};
    // Has to be an ASSERT: the loop advances the iterator once per expected field and would run
    // past the end of a shorter list.
    ASSERT_EQ(tree.m_Children.size(), std::size(fields));
    auto child = tree.m_Children.begin();
    for (const auto& field : fields)
    {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(child->m_Name, field.name);
        EXPECT_EQ(child->m_Type, field.type);
        // Only bit 0x800 is compared, so the other meta flags may change without failing here. It
        // is set for the first eight fields, up to the skybox, and clear for the last five.
        EXPECT_EQ(child->m_MetaFlag & 0x800u, field.flag);
        ++child;
    }
    // The bool is followed by alignment: 4 bytes, then the colour.
    ByteArray bytes;
    WriteObjectToMemory(bytes, *settings, 0);
    // The terms follow the field order: padded bool 4, fog colour 16, then mode, density, start
    // and end at 4 each, ambient colour 16, skybox reference 8, three floats for halo and flares,
    // and two texture references of 8. That makes 88 bytes.
    EXPECT_EQ(bytes.size(), 4u + 16 + 4 * 4 + 16 + 8 + 3 * 4 + 2 * 8);
}

TEST_F(RenderSettingsTest, ResetRestoresEveryDefault)
{
    RenderSettings* settings = Produce<RenderSettings>();
    // Checked before any setter runs, so these defaults come from producing the object and not
    // from the explicit Reset below.
    EXPECT_FALSE(settings->GetUseFog());
    EXPECT_EQ(settings->GetFogMode(), kFogExp2);
    EXPECT_EQ(settings->GetLinearFogEnd(), 300.0f);
    EXPECT_EQ(settings->GetFlareFadeSpeed(), 3.0f);
    EXPECT_TRUE(settings->GetSkyboxMaterialReference().IsNull());

    // Each value set here differs from its default, so a Reset that forgot one of these fields
    // would be caught.
    settings->SetUseFog(true);
    settings->SetFogMode(kFogLinear);
    settings->SetFogColor(ColorRGBA(1, 0, 0, 1));
    settings->SetFogDensity(0.5f);
    settings->SetLinearFogStart(5);
    settings->SetLinearFogEnd(6);
    settings->SetAmbientLight(ColorRGBA(1, 1, 1, 1));
    settings->SetHaloStrength(0.9f);
    settings->SetFlareStrength(0.1f);
    settings->SetFlareFadeSpeed(7);
    settings->Reset();

    EXPECT_FALSE(settings->GetUseFog());
    // Written as a number on purpose: together with the check of kFogExp2 above, it pins the
    // stored value of that mode to 3.
    EXPECT_EQ(settings->GetFogMode(), 3);
    EXPECT_EQ(settings->GetFogColor(), ColorRGBA(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(settings->GetFogDensity(), 0.01f);
    EXPECT_EQ(settings->GetLinearFogStart(), 0.0f);
    EXPECT_EQ(settings->GetLinearFogEnd(), 300.0f);
    EXPECT_EQ(settings->GetAmbientLight(), ColorRGBA(0.2f, 0.2f, 0.2f, 1));
    EXPECT_EQ(settings->GetHaloStrength(), 0.5f);
    EXPECT_EQ(settings->GetFlareStrength(), 1.0f);
    EXPECT_EQ(settings->GetFlareFadeSpeed(), 3.0f);
}

TEST_F(RenderSettingsTest, EveryFieldTravelsThroughEveryReaderAndTheFormerAmbientNameLoads)
{
    // The numbers differ from field to field, so two fields read in swapped order would not pass
    // unnoticed.
    RenderSettings* source = Produce<RenderSettings>();
    source->SetUseFog(true);
    source->SetFogColor(ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    source->SetFogMode(kFogLinear);
    source->SetFogDensity(0.25f);
    source->SetLinearFogStart(12);
    source->SetLinearFogEnd(34);
    source->SetAmbientLight(ColorRGBA(0.5f, 0.6f, 0.7f, 0.8f));
    // References are compared by instance ID alone, so no material or texture with these IDs is
    // created.
    source->SetSkyboxMaterial(PPtr<Material>(40));
    source->SetHaloStrength(0.75f);
    source->SetFlareStrength(2);
    source->SetFlareFadeSpeed(9);
    source->SetHaloTexture(PPtr<Texture2D>(42));
    source->SetSpotCookie(PPtr<Texture2D>(44));

    auto expectSame = [](RenderSettings& read) {
        EXPECT_TRUE(read.GetUseFog());
        EXPECT_EQ(read.GetFogColor(), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
        EXPECT_EQ(read.GetFogMode(), kFogLinear);
        EXPECT_EQ(read.GetFogDensity(), 0.25f);
        EXPECT_EQ(read.GetLinearFogStart(), 12.0f);
        EXPECT_EQ(read.GetLinearFogEnd(), 34.0f);
        EXPECT_EQ(read.GetAmbientLight(), ColorRGBA(0.5f, 0.6f, 0.7f, 0.8f));
        EXPECT_EQ(read.GetSkyboxMaterialReference().GetInstanceID(), 40);
        EXPECT_EQ(read.GetHaloStrength(), 0.75f);
        EXPECT_EQ(read.GetFlareStrength(), 2.0f);
        EXPECT_EQ(read.GetFlareFadeSpeed(), 9.0f);
        EXPECT_EQ(read.GetHaloTexture().GetInstanceID(), 42);
    };
    // The producer makes a new object on each call, so a value left by one reader cannot hide a
    // field that another reader misses.
    ForEachReaderKind<RenderSettings>(*source, [] { return Produce<RenderSettings>(); }, expectSame);

    // A file that stores the ambient colour under its former name.
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    // Only the name in the type tree changes; the bytes are written in the present layout. The
    // reader therefore has to match the old name to the ambient field, since a field it could not
    // match would keep its default of 0.2.
    for (TypeTree& child : tree.m_Children)
        if (child.m_Name == "m_AmbientLight")
            child.m_Name = "m_Ambient";
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    RenderSettings* read = Produce<RenderSettings>();
    EXPECT_FALSE(SafeReadObject(*read, bytes, tree).failed);
    EXPECT_EQ(read->GetAmbientLight(), ColorRGBA(0.5f, 0.6f, 0.7f, 0.8f));
}

TEST_F(RenderSettingsTest, FogOffReachesTheDeviceAsNoFogWhateverTheStoredFieldsHold)
{
    RenderSettings* settings = Produce<RenderSettings>();
    // These setters run while fog is off. Turning it on afterwards must send all the stored
    // fields, not just the switch.
    settings->SetFogMode(kFogLinear);
    settings->SetFogDensity(0.3f);
    settings->SetLinearFogStart(1);
    settings->SetLinearFogEnd(2);
    settings->SetFogColor(ColorRGBA(1, 0.5f, 0.25f, 0.5f));
    settings->SetUseFog(true);
    EXPECT_EQ(CurrentFogMode(), kFogLinear);
    // Start, end and density are each repeated in all four components; only the colour uses them
    // separately.
    EXPECT_EQ(FogVectors(), (std::vector<Vec>{{1, 1, 1, 1}, {2, 2, 2, 2}, {0.3f, 0.3f, 0.3f, 0.3f}, {1, 0.5f, 0.25f, 0.5f}}));

    settings->SetUseFog(false);
    EXPECT_EQ(CurrentFogMode(), 0);
    // With the usual linear formula, (end - distance) / (end - start), a distance of 100 gives
    // 19900 / 10000 = 1.99, which clamps to 1, meaning no fog. Density 0 has the same effect in
    // the exponential modes. The colour is sent as stored.
    EXPECT_EQ(FogVectors(), (std::vector<Vec>{{10000, 10000, 10000, 10000},
                                              {20000, 20000, 20000, 20000},
                                              {0, 0, 0, 0},
                                              {1, 0.5f, 0.25f, 0.5f}}));
    // The vectors are the ones the shaders know by these names.
    EXPECT_STREQ(GetBuiltinVectorParamName(73), "morvo_FogStart");
    EXPECT_STREQ(GetBuiltinVectorParamName(76), "morvo_FogColor");
}

TEST_F(RenderSettingsTest, EachFogSetterReachesTheDeviceAndTheColourIsLinearInALinearProject)
{
    RenderSettings* settings = Produce<RenderSettings>();
    settings->SetUseFog(true);
    settings->SetFogMode(kFogExp);
    EXPECT_EQ(CurrentFogMode(), kFogExp);
    settings->SetFogDensity(0.5f);
    EXPECT_EQ(FogVectors()[2], (Vec{0.5f, 0.5f, 0.5f, 0.5f}));
    settings->SetLinearFogStart(7);
    EXPECT_EQ(FogVectors()[0], (Vec{7, 7, 7, 7}));
    settings->SetLinearFogEnd(8);
    EXPECT_EQ(FogVectors()[1], (Vec{8, 8, 8, 8}));

    // An answer of 1 makes colours convert to linear on their way to the device; with no query
    // installed they pass unchanged.
    SetActiveColorSpaceQuery([] { return 1; });
    settings->SetFogColor(ColorRGBA(0.5f, 1, 0, 0.5f));
    const Vec color = FogVectors()[3];
    // Only this channel needs a tolerance: 1 converts to itself, and alpha is passed through.
    EXPECT_NEAR(color[0], GammaToLinearSpace(0.5f), 1e-6f);
    EXPECT_EQ(color[1], 1.0f);
    EXPECT_EQ(color[3], 0.5f) << "alpha is never converted";
    // The ambient setter re-applies fog as well: a changed colour space shows at once.
    SetActiveColorSpaceQuery(nullptr);
    // The original 0.5 comes back because the settings keep the colour as it was set and convert
    // just the copy sent to the device. Storing the linear value would lose it here.
    settings->SetAmbientLight(ColorRGBA(0, 0, 0, 1));
    EXPECT_EQ(FogVectors()[3], (Vec{0.5f, 1, 0, 0.5f}));
}

TEST_F(RenderSettingsTest, AmbientReachesTheDeviceHalvedIncludingAlpha)
{
    RenderSettings* settings = Produce<RenderSettings>();
    device.ClearCalls();
    settings->SetupAmbient();
    std::vector<RecordedGfxCall> calls = device.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_STREQ(calls[0].name, "SetAmbient");
    // The default ambient is 0.2 with alpha 1, so 0.1 and 0.5 are expected. The products are
    // worked out in float, as text with nine digits would show a difference in rounding.
    EXPECT_EQ(calls[0].arguments, Floats({0.2f * 0.5f, 0.2f * 0.5f, 0.2f * 0.5f, 0.5f}));

    SetActiveColorSpaceQuery([] { return 1; });
    settings->SetAmbientLight(ColorRGBA(0.5f, 0.5f, 0.5f, 1));
    // Setting the ambient light re-applies fog, which may record calls of its own. Clearing after
    // the setter makes the call of SetupAmbient the first in the list.
    device.ClearCalls();
    settings->SetupAmbient();
    // Conversion comes before halving. The curve is not linear, so halving first and converting
    // 0.25 would give a different number. Alpha is halved without conversion.
    const float linear = GammaToLinearSpace(0.5f) * 0.5f;
    EXPECT_EQ(device.TakeCalls()[0].arguments, Floats({linear, linear, linear, 0.5f}));
}

TEST_F(RenderSettingsTest, SettersKeepOutOfRangeValuesUntilTheConsistencyCheck)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // NaN must end at 0. Every ordered comparison with NaN is false, so a clamp that only tests
    // for too small and too large would let it through.
    const struct
    {
        float stored, checked;
    } cases[] = {{-0.5f, 0}, {1.5f, 1}, {0.3f, 0.3f}, {kNaN, 0}, {std::numeric_limits<float>::infinity(), 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        RenderSettings* settings = Produce<RenderSettings>();
        settings->SetFogDensity(c.stored);
        settings->SetHaloStrength(c.stored);
        EXPECT_EQ(std::isnan(settings->GetFogDensity()), std::isnan(c.stored));
        // NaN is not equal to itself, so the equality check is left out for that case.
        if (!std::isnan(c.stored))
        {
            EXPECT_EQ(settings->GetHaloStrength(), c.stored);
        }
        // The setters store what they are given; it is this call that brings density and halo
        // strength into 0 to 1.
        settings->CheckConsistency();
        EXPECT_EQ(settings->GetFogDensity(), c.checked);
        EXPECT_EQ(settings->GetHaloStrength(), c.checked);
    }
}

TEST_F(RenderSettingsTest, FogAmountFollowsTheSquaredExponentialInEveryMode)
{
    RenderSettings* settings = Produce<RenderSettings>();
    settings->SetFogDensity(0.1f);
    EXPECT_EQ(settings->CalculateFogAmount(10), 0.0f) << "no fog, no amount";
    settings->SetUseFog(true);
    // Density 0.1 times distance 10 is 1, so the amount is 1 - exp(-1), about 0.632.
    const float expected = 1.0f - std::exp(-(0.1f * 10.0f) * (0.1f * 10.0f));
    // The result is the same in linear mode too: the amount depends on density and distance and
    // ignores the linear start and end.
    for (int mode : {kFogLinear, kFogExp, kFogExp2})
    {
        settings->SetFogMode(mode);
        EXPECT_FLOAT_EQ(settings->CalculateFogAmount(10), expected) << mode;
    }
    // At distance 0 the exponent is 0 and exp(0) is exactly 1, so an exact comparison with 0 holds
    // even with fog on.
    EXPECT_EQ(settings->CalculateFogAmount(0), 0.0f);
}

TEST_F(RenderSettingsTest, HaloAndFlareSettersRefreshEveryLiveLightOnce)
{
    SetLightHaloAndFlareRefresh(&CountRefresh);
    auto* first = static_cast<CountingLight*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault));
    auto* second = static_cast<CountingLight*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault));
    RenderSettings* settings = Produce<RenderSettings>();

    settings->SetHaloStrength(0.2f);
    settings->SetFlareStrength(0.3f);
    settings->SetFlareFadeSpeed(4);
    // Three setters with one refresh each; a higher count would mean that a light was visited
    // twice in one walk.
    EXPECT_EQ(first->refreshes, 3);
    EXPECT_EQ(second->refreshes, 3);
    // Fog setters leave lights alone.
    settings->SetUseFog(true);
    EXPECT_EQ(first->refreshes, 3);

    // Awake refreshes them unless told the objects are being loaded in one go (bit 0).
    settings->AwakeAfterLoad(1);
    EXPECT_EQ(first->refreshes, 3);
    // With bit 0 clear, awake walks the lights once, taking the count from 3 to 4.
    settings->AwakeAfterLoad(0);
    EXPECT_EQ(first->refreshes, 4);

    // A refresh that destroys a light (whichever comes first): the walk goes on with live lights.
    const std::int32_t secondID = second->GetInstanceID();
    // If first is visited first, second is gone before its turn, and a walk over plain pointers
    // would reach freed memory. If second is visited first, it is deleted during its own refresh
    // and the walk must still go on. In both orders first goes from 4 to 5.
    gDestroyOnRefresh = {second};
    settings->SetHaloStrength(0.4f);
    EXPECT_EQ(first->refreshes, 5);
    EXPECT_EQ(FindObjectByInstanceID(secondID), nullptr);
}

TEST_F(RenderSettingsTest, AwakeAppliesFogAndSwitchesTheFixedFunctionLightsOff)
{
    RenderSettings* settings = Produce<RenderSettings>();
    settings->SetUseFog(true);
    settings->SetFogMode(kFogLinear);
    // Without a device the setter changes the stored field alone, which leaves the device with
    // outdated fog values.
    SetGfxDevice(nullptr);
    settings->SetUseFog(false);
    SetGfxDevice(&device);
    // Stored while no device existed: the device learns it at awake.
    EXPECT_EQ(FogVectors()[0], (Vec{0, 0, 0, 0}));
    device.ClearCalls();
    settings->AwakeAfterLoad(1);
    EXPECT_EQ(FogVectors()[0], (Vec{10000, 10000, 10000, 10000}));
    EXPECT_EQ(device.CountCalls("DisableLights"), 1);
    // Calls were cleared just before awake, so this also shows that the lights are switched off
    // before any other recorded call.
    EXPECT_EQ(device.Calls()[0].arguments, "0");
}

TEST_F(RenderSettingsTest, DamagedStoredSettingsLoadOrFailWithoutHarm)
{
    // Reading damaged data may log errors; the capture is in place before the first read.
    LogCapture capture;
    RenderSettings* source = Produce<RenderSettings>();
    source->SetUseFog(true);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        ByteArray damaged = bytes;
        // XOR with 0xA5 flips four bits, so the byte is sure to change: a stored bool of 1 becomes
        // 0xA4, which is neither 0 nor 1.
        damaged[i] ^= 0xA5;
        RenderSettings* read = Produce<RenderSettings>();
        // The outcome of the read is not checked, as many damaged bytes still form a valid value.
        // What must hold is the range after the consistency check.
        ReadObjectFromMemory(*read, damaged, 0);
        read->CheckConsistency();
        read->AwakeAfterLoad(0);
        // Phrased as being inside the range, so a NaN fails: both comparisons are false for it.
        EXPECT_TRUE(read->GetFogDensity() >= 0.0f && read->GetFogDensity() <= 1.0f) << i;
        EXPECT_TRUE(read->GetHaloStrength() >= 0.0f && read->GetHaloStrength() <= 1.0f) << i;
        DeleteObject(read);
    }
    // Tries each shorter length, from an empty buffer to one byte missing. Reading and deleting
    // the object without a crash is all that is asked here.
    for (std::size_t size = 0; size < bytes.size(); ++size)
    {
        ByteArray cut = bytes;
        cut.resize_uninitialized(size);
        RenderSettings* read = Produce<RenderSettings>();
        ReadObjectFromMemory(*read, cut, 0);
        DeleteObject(read);
    }
}

TEST_F(RenderSettingsTest, LightsReadTheScenesSettingsWhileTheClassIsInitialised)
{
    // With the slot empty the light getters return fallbacks: a zero ambient colour and a fade
    // speed of 3, the same speed that Reset gives.
    EXPECT_EQ(GetLightAmbient(), ColorRGBA(0, 0, 0, 0)) << "no settings in the scene";
    EXPECT_EQ(GetLightFlareFadeSpeed(), 3.0f);
    EXPECT_EQ(GetLightEnvironment().spotCookie(true), nullptr);

    RenderSettings* settings = Produce<RenderSettings>();
    SetManagerInContext(kRenderSettingsSlot, settings);
    settings->SetAmbientLight(ColorRGBA(0.1f, 0.2f, 0.3f, 1));
    settings->SetHaloStrength(0.25f);
    settings->SetFlareStrength(0.5f);
    settings->SetFlareFadeSpeed(6);
    auto* cookie = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    settings->SetSpotCookie(PPtr<Texture2D>(cookie->GetInstanceID()));
    EXPECT_EQ(GetLightAmbient(), ColorRGBA(0.1f, 0.2f, 0.3f, 1));
    EXPECT_EQ(GetLightHaloStrength(), 0.25f);
    EXPECT_EQ(GetLightFlareStrength(), 0.5f);
    EXPECT_EQ(GetLightFlareFadeSpeed(), 6.0f);
    // The argument chooses between loading the cookie if needed and finding it only when already
    // in memory. This texture exists, so both give the same result.
    EXPECT_EQ(GetLightEnvironment().spotCookie(true), static_cast<Texture*>(cookie));
    EXPECT_EQ(GetLightEnvironment().spotCookie(false), static_cast<Texture*>(cookie)) << "loaded: found without a load";
    EXPECT_EQ(settings->GetSpotCookie(), cookie);
    EXPECT_EQ(settings->FindSpotCookie(), cookie);
    // A cookie reference to another class is no cookie; without a built-in resource file there is
    // no fallback either.
    settings->SetSpotCookie(PPtr<Texture2D>(settings->GetInstanceID()));
    // The ID belongs to a live object, but to the settings and not to a texture. The lookup has to
    // check the class, since a bare cast would return a wrong pointer.
    EXPECT_EQ(GetLightEnvironment().spotCookie(true), nullptr);
    EXPECT_EQ(GetLightEnvironment().spotCookie(false), nullptr);
    EXPECT_EQ(GetLightEnvironment().builtinSpotTexture(false), nullptr);
    EXPECT_EQ(settings->GetSpotCookie(), nullptr);
    EXPECT_EQ(settings->FindSpotCookie(), nullptr);

    // The settings object stays alive and in its slot. Only the entries through which lights read
    // it are taken away.
    RenderSettings::CleanupClass();
    EXPECT_EQ(GetLightEnvironment().ambientLight, nullptr) << "the clean-up takes the settings' view away";
    EXPECT_EQ(GetLightEnvironment().haloStrength, nullptr);
    // Restores the state the test began with, so teardown does not run with the class already
    // cleaned up.
    RenderSettings::InitializeClass();
}
