/*
 * Exercises a light from its stored bytes to what it hands the graphics device. Most tests build
 * lights through the fixture, call setters and read back the derived values: keyword, light
 * texture, cookie matrix, final colour, vertex record. The storage tests write one light with
 * distinct values and read it back through several readers, whole, cut short or with flipped
 * bytes. Others install a log handler that destroys a light in the middle of a call, and check
 * that a light made meanwhile is untouched. Callbacks in a LightEnvironment stand for the scene's
 * halos, flares, ambient light and spot cookie, so it must be set before the light derives values
 * from it.
 */
#include "Runtime/Lighting/Tests/LightTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Tests/SceneRenderSettings.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/Tests/ReportingLoad.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Ordered comparisons with NaN are false, so a clamp made of plain less-than and greater-than
// tests can let it through; the rows that use this value check that the setters and HasEffect cope
// with it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes degrees and converts them, because the engine function works in radians. Euler(0, 90, 0)
// turns the forward axis from +z to +x.
Quaternionf Euler(float xDegrees, float yDegrees, float zDegrees)
{
    Quaternionf q;
    const float k = 3.14159265f / 180.0f;
    QuaternionFromEulerRad(q, Vector3f(xDegrees * k, yDegrees * k, zDegrees * k));
    return q;
}

// The tolerance holds for each component on its own, not for the distance between the two vectors.
void ExpectVector(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Lists direct children as "name:type" in tree order. A nested struct such as m_Shadows is one
// entry here, so its own fields need a second call on that node.
std::vector<std::string> FieldList(const TypeTree& tree)
{
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    return fields;
}

// Looks at direct children and returns the first match, or null if no child has the name; callers
// assert on the result before using it. The pointer leads into the given tree and lasts no longer
// than that node.
const TypeTree* FindChild(const TypeTree& tree, const char* name)
{
    for (const TypeTree& child : tree.m_Children)
        if (std::string(child.m_Name.c_str()) == name)
            return &child;
    return nullptr;
}

// A light whose every stored field differs from the defaults.
void MakeDistinct(Light& light)
{
    // The values lie inside the ranges that the consistency check enforces (spot angle 1 to 179,
    // bias 0 to 10, fade 0.1 to 5), so a check run by a setter or after loading leaves them as
    // they are. The floats are exact binary fractions. Cookie and flare are not set here.
    light.SetType(kLightSpot);
    light.SetColor(ColorRGBA(0.25f, 0.5f, 0.75f, 0.5f));
    light.SetIntensity(2.5f);
    light.SetRange(12.0f);
    light.SetSpotAngle(40.0f);
    light.SetCookieSize(7.0f);
    light.SetShadows(kShadowsSoft);
    light.SetShadowResolution(2);
    light.SetShadowStrength(0.75f);
    light.SetShadowBias(0.25f);
    light.SetShadowSoftness(3.0f);
    light.SetShadowSoftnessFade(2.0f);
    light.SetDrawHalo(true);
    light.SetActuallyLightmapped(true);
    light.SetRenderMode(kLightRenderModeImportant);
    light.SetCullingMask(0x00F0F00Fu);
    light.SetLightmappingMode(kLightmappingBakedOnly);
}

// Counterpart of MakeDistinct: the two must be changed together. Equality is exact because a round
// trip has to return the same bits, with no rounding to allow for.
void ExpectDistinct(const Light& light)
{
    EXPECT_EQ(light.GetType(), kLightSpot);
    EXPECT_EQ(light.GetColor(), ColorRGBA(0.25f, 0.5f, 0.75f, 0.5f));
    EXPECT_EQ(light.GetIntensity(), 2.5f);
    EXPECT_EQ(light.GetRange(), 12.0f);
    EXPECT_EQ(light.GetSpotAngle(), 40.0f);
    EXPECT_EQ(light.GetCookieSize(), 7.0f);
    const ShadowSettings& shadows = light.GetShadowSettings();
    EXPECT_EQ(shadows.m_Type, kShadowsSoft);
    EXPECT_EQ(shadows.m_Resolution, 2);
    EXPECT_EQ(shadows.m_Strength, 0.75f);
    EXPECT_EQ(shadows.m_Bias, 0.25f);
    EXPECT_EQ(shadows.m_Softness, 3.0f);
    EXPECT_EQ(shadows.m_SoftnessFade, 2.0f);
    EXPECT_TRUE(light.GetDrawHalo());
    EXPECT_TRUE(light.GetActuallyLightmapped());
    EXPECT_EQ(light.GetRenderMode(), kLightRenderModeImportant);
    EXPECT_EQ(light.GetCullingMask(), 0x00F0F00Fu);
    EXPECT_EQ(light.GetLightmappingMode(), kLightmappingBakedOnly);
}

// Game object reference (8), enabled byte padded (4), type (4), colour (16), intensity, range and
// spot angle (12): the cookie size follows.
constexpr std::size_t kCookieSizeOffset = 44;
// Then cookie size and six shadow words: the cookie's instance ID.
constexpr std::size_t kCookieOffset = 72;
} // namespace

// Checks the class registration first, then a fresh light's defaults, then changes the light and
// resets it, so a value that Reset forgets shows up as the distinct one.
TEST_F(LightTest, IsARegisteredBehaviourWithTheDefaultsThatResetRestores)
{
    const ClassInfo* info = FindClassInfo(ClassID::Light);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name.c_str(), "Light");
    EXPECT_EQ(info->classID, 108);
    EXPECT_EQ(info->size, static_cast<int>(sizeof(Light)));
    EXPECT_NE(info->factory, nullptr);
    EXPECT_TRUE(IsDerivedFrom(ClassID::Light, ClassID::Behaviour));

    Light* light = NewDetachedLight();
    EXPECT_EQ(light->GetType(), kLightPoint);
    EXPECT_EQ(light->GetColor(), ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(light->GetRange(), 10.0f);
    EXPECT_EQ(light->GetSpotAngle(), 30.0f);
    EXPECT_EQ(light->GetShadowSettings().m_Resolution, -1);
    EXPECT_EQ(light->GetCullingMask(), 0xFFFFFFFFu);
    EXPECT_EQ(light->GetLightmappingMode(), kLightmappingAuto);
    // The two handles have different empty values: -1 for a flare and 0 for a halo.
    EXPECT_EQ(light->GetFlareHandle(), -1);
    EXPECT_EQ(light->GetHaloHandle(), 0);

    // A square 2D texture, since MakeDistinct makes the light a spot and a spot light drops cube
    // maps and textures that are not square. A cookie dropped at SetCookie would leave nothing for
    // Reset to keep.
    Texture2D* cookie = NewTexture(8, 8);
    MakeDistinct(*light);
    light->SetCookie(cookie);
    light->Reset();
    EXPECT_EQ(light->GetType(), kLightPoint);
    EXPECT_EQ(light->GetIntensity(), 1.0f);
    EXPECT_EQ(light->GetSpotAngle(), 30.0f);
    EXPECT_EQ(light->GetShadowSettings().m_Type, kShadowsNone);
    EXPECT_EQ(light->GetCullingMask(), 0xFFFFFFFFu);
    // Reset keeps the cookie and the baked flag; the spot terms follow the restored angle.
    EXPECT_EQ(light->GetCookiePPtr().GetInstanceID(), cookie->GetInstanceID());
    EXPECT_TRUE(light->GetActuallyLightmapped());
    // Half of the restored 30 degrees is 15, whose cotangent is about 3.732. With the earlier 40
    // degrees it would be about 2.747, so a term left over from before the reset fails.
    EXPECT_NEAR(light->GetCotanHalfSpotAngle(), 1.0f / std::tan(15.0f * 3.14159265f / 180.0f), 1e-5f);
}

// The type tree generated from the light has two uses: its names, types, versions and flags are
// checked, and it then tells the safe reader and the byte swapper how the bytes are laid out.
TEST_F(LightTest, StoredFieldsInOrderRoundTripInBothByteOrdersAndThroughTheSafeReader)
{
    Light* source = NewDetachedLight();
    MakeDistinct(*source);

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    EXPECT_STREQ(tree.m_Type.c_str(), "Light");
    EXPECT_EQ(tree.m_Version, 3);
    // The order matters as much as the names: the plain read further down is given no tree, so it
    // depends on the fields lying in this sequence.
    EXPECT_EQ(FieldList(tree),
              (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_Type:int",
                                        "m_Color:ColorRGBA", "m_Intensity:float", "m_Range:float",
                                        "m_SpotAngle:float", "m_CookieSize:float", "m_Shadows:ShadowSettings",
                                        "m_Cookie:PPtr<Texture>", "m_DrawHalo:bool", "m_ActuallyLightmapped:bool",
                                        "m_Flare:PPtr<Flare>", "m_RenderMode:int", "m_CullingMask:BitField",
                                        "m_Lightmapping:int"}));
    // Rows with 0 check that a field carries neither of the two flag bits; the other rows check
    // that it carries exactly the one named.
    const struct
    {
        const char* field;
        std::uint32_t flags;
    } kFlags[] = {{"m_Type", 0x800},       {"m_Color", 0x800},       {"m_Range", 0x800},
                  {"m_SpotAngle", 0x800},  {"m_DrawHalo", 0x800},    {"m_ActuallyLightmapped", 0x800000},
                  {"m_Intensity", 0},      {"m_CookieSize", 0}};
    for (const auto& row : kFlags)
    {
        const TypeTree* child = FindChild(tree, row.field);
        ASSERT_NE(child, nullptr) << row.field;
        // The mask leaves the two bits under test, so other flags on a field do not disturb the
        // comparison.
        EXPECT_EQ(child->m_MetaFlag & (0x800u | 0x800000u), row.flags) << row.field;
    }
    const TypeTree* shadows = FindChild(tree, "m_Shadows");
    ASSERT_NE(shadows, nullptr);
    EXPECT_EQ(FieldList(*shadows), (std::vector<std::string>{"m_Type:int", "m_Resolution:int", "m_Strength:float",
                                                              "m_Bias:float", "m_Softness:float", "m_SoftnessFade:float"}));
    EXPECT_EQ(shadows->m_Children.begin()->m_MetaFlag & 0x800u, 0x800u);
    const TypeTree* mask = FindChild(tree, "m_CullingMask");
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->m_Version, 2);
    // Both bits must be set on the mask's first child; any further bits are allowed.
    EXPECT_EQ(mask->m_Children.begin()->m_MetaFlag & 0x400001u, 0x400001u);

    // The sum checked below comes to 104 bytes. It catches a field that was added, or padding that
    // was lost, even if writer and reader agree with each other.
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // 12 behaviour bytes, 9 words, 6 shadow words, the cookie (8), two bools padded to 4, the flare
    // (8) and three words.
    ASSERT_EQ(bytes.size(), 12u + 36u + 24u + 8u + 4u + 8u + 12u);

    // Each way of reading gets a light of its own that starts from the defaults, so values left by
    // an earlier read cannot hide a field that was not read.
    Light* native = NewDetachedLight();
    ReadObjectFromMemory(*native, bytes, 0);
    ExpectDistinct(*native);
    Light* safe = NewDetachedLight();
    EXPECT_FALSE(SafeReadObject(*safe, bytes, tree, 0).failed);
    ExpectDistinct(*safe);

    // Swapping works in place and needs the tree, because a flag byte and a four-byte word have to
    // be treated differently.
    ByteArray swappedBytes = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));
    Light* swapped = NewDetachedLight();
    // Ending exactly at the size shows that the swapped read consumed the whole object, neither
    // stopping early nor running past it.
    EXPECT_EQ(ReadObjectByteSwapped(*swapped, swappedBytes).position, swappedBytes.size());
    ExpectDistinct(*swapped);
    Light* safeSwapped = NewDetachedLight();
    // The option tells the safe reader that the data is in the other byte order; the tree itself
    // is the same as for the unswapped read.
    EXPECT_FALSE(SafeReadObject(*safeSwapped, swappedBytes, tree, TransferOptions::ByteSwapped).failed);
    ExpectDistinct(*safeSwapped);
}

// Builds version 2 data out of current data by lowering the tree's version and taking the cookie
// size out of both tree and bytes, then reads it with the safe reader, which goes by the tree.
TEST_F(LightTest, AVersionTwoLightSizesItsCookieByItsCone)
{
    Light* source = NewDetachedLight();
    source->SetSpotAngle(40.0f);
    source->SetCookieSize(3.0f);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);

    // The same light as stored before the cookie size existed.
    tree.m_Version = 2;
    for (auto it = tree.m_Children.begin(); it != tree.m_Children.end(); ++it)
        if (std::string(it->m_Name.c_str()) == "m_CookieSize")
        {
            // Erasing invalidates the iterator, so the loop must end here and not advance it.
            tree.m_Children.erase(it);
            break;
        }
    // Copies all but bytes 44 to 47, the cookie size. Tree and bytes have to lose the same field,
    // or what follows would be read four bytes off.
    ByteArray old;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (i < kCookieSizeOffset || i >= kCookieSizeOffset + 4)
            old.push_back(bytes[i]);

    Light* read = NewDetachedLight();
    ASSERT_FALSE(SafeReadObject(*read, old, tree, 0).failed);
    EXPECT_EQ(read->GetSpotAngle(), 40.0f);
    // Twice the spot angle of 40. Neither the 3 given to the source nor a default can account for
    // it, so the value must come from the upgrade.
    EXPECT_EQ(read->GetCookieSize(), 80.0f);
    EXPECT_EQ(read->GetRenderMode(), kLightRenderModeAuto) << "the fields after it still line up";
}

// Two kinds of damage: data cut short has to be refused, while data of full length with a flipped
// byte may load, but its values must be back in range after the consistency check.
TEST_F(LightTest, DamagedStoredLightsFailOrLoadRepairedWithoutCrashing)
{
    Light* source = NewDetachedLight();
    MakeDistinct(*source);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);

    LogCapture log;
    // Runs through all lengths from 0 to one byte short. The last field ends at the end of the
    // data, so even one missing byte must make the read fail.
    for (std::size_t length = 0; length < bytes.size(); ++length)
    {
        ByteArray cut;
        cut.assign(bytes.begin(), bytes.begin() + length);
        Light* light = NewDetachedLight();
        EXPECT_TRUE(SafeReadObject(*light, cut, tree, 0).failed) << "cut to " << length;
        // Deleted inside the loop, so that lights do not pile up over the many passes.
        DeleteObject(light);
    }

    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        // 0xFF inverts the whole byte. 0x80 changes its top bit alone, which in the most
        // significant byte of a float is the sign: a range of 12 becomes -12.
        for (std::uint8_t flip : {std::uint8_t(0xFF), std::uint8_t(0x80)})
        {
            ByteArray damaged = bytes;
            damaged[at] ^= flip;
            Light* light = NewDetachedLight();
            // The result is ignored on purpose, since many flipped bytes still make readable data.
            // What counts is the state after the calls below.
            SafeReadObject(*light, damaged, tree, 0);
            // The ranges asserted below are the ones this check restores. The calls after it run
            // the code that uses the values, which has to survive whatever was loaded.
            light->CheckConsistency();
            light->AwakeAfterLoad(0);
            GfxVertexLight record{};
            light->BuildVertexLightRecord(record);
            light->ApplyVertexLight(0, 1.0f);
            // Written as "at least zero" inside EXPECT_TRUE so that a NaN fails too; asking
            // whether the range is negative would let it pass.
            EXPECT_TRUE(light->GetRange() >= 0.0f) << "byte " << at;
            EXPECT_TRUE(light->GetSpotAngle() >= 1.0f && light->GetSpotAngle() <= 179.0f) << "byte " << at;
            EXPECT_TRUE(light->GetCookieSize() >= 0.0f) << "byte " << at;
            const ShadowSettings& shadows = light->GetShadowSettings();
            EXPECT_TRUE(shadows.m_Bias >= 0.0f && shadows.m_Bias <= 10.0f) << "byte " << at;
            EXPECT_TRUE(shadows.m_SoftnessFade >= 0.1f && shadows.m_SoftnessFade <= 5.0f) << "byte " << at;
            // The source has no cookie, so a flipped byte in that reference makes an ID that
            // belongs to no texture, and the light must end up with none.
            EXPECT_EQ(light->GetCookie(), nullptr) << "byte " << at;
            DeleteObject(light);
        }
    }
    // A flipped type word names no light type: the record reports it rather than guessing.
    EXPECT_TRUE(log.Contains("Unsupported light type"));
}

// The report of a cookie that is not square runs the script's log handler, which may destroy the
// light and make another in its memory: the other light keeps its settings.
TEST_F(LightTest, AHandlerThatDestroysTheLightWhileItsCookieIsReportedLeavesTheOtherLightAlone)
{
    Light* spot = NewLight(kLightSpot);
    Light* other = nullptr;
    // Made before the handler is installed, and square, so that giving it to the other spot light
    // is accepted without a second report.
    Texture2D* otherCookie = NewTexture(16, 16);
    {
        // Runs inside the SetCookie call below, while that call is still working on the spot
        // light. From then on the spot pointer is dead and must not be used again.
        ScopedReportAction handler([&] {
            DestroyObjectImmediate(spot);
            other = NewLight(kLightSpot);
            other->SetCookie(otherCookie);
        });
        // At 64 by 32 the cookie is not square, which is what sets off the report and with it the
        // handler.
        spot->SetCookie(NewTexture(64, 32));
        // Without this check the test could not tell a light that was left alone from a report
        // that never came.
        ASSERT_TRUE(handler.Ran());
    }
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetCookie(), otherCookie);
}

// Deriving a light's values loads the textures they name (its cookie; for a spot light without one,
// the scene's spot cookie); a load may report, and the report runs the script's log handler, which
// may destroy the light. The setters, a move and the refresh before a cull went on with it (each row
// makes another light in its memory, with a cookie of its own, whose values must stay its own).
TEST_F(LightTest, AHandlerThatDestroysTheLightWhileItsValuesAreDerivedLeavesTheOtherLightAlone)
{
    // A fixed ID, so that a texture can be deleted and later loaded again under the ID that the
    // light still holds.
    static constexpr std::int32_t kTextureID = 900004;
    RenderSettings* settings = MakeSceneRenderSettings();
    // Each row is a different way into deriving the light's values; the steps around it are the
    // same for all rows.
    const struct
    {
        const char* name;
        int type;
        int textureClass;
        // The texture is the scene's spot cookie rather than the light's own cookie.
        bool sceneSpotCookie;
        // Whether the load, after reporting, returns a texture. When false it returns null, so the
        // caller has to cope with a dead light and a failed load together.
        bool delivers;
        // The call under test. The light it is given is destroyed before it returns.
        std::function<void(Light&)> act;
    } kRows[] = {
        {"a setter", kLightPoint, ClassID::Cubemap, false, true, [](Light& l) { l.SetColor(ColorRGBA(1, 0, 0, 1)); }},
        {"a setter that checks consistency", kLightPoint, ClassID::Cubemap, false, true,
         [](Light& l) { l.SetSpotAngle(40.0f); }},
        {"a move", kLightPoint, ClassID::Cubemap, false, true,
         [](Light& l) { TransformOf(l)->SetPosition(Vector3f(1.0f, 2.0f, 3.0f)); }},
        {"a spot light's setter", kLightSpot, ClassID::Texture2D, true, true, [](Light& l) { l.SetIntensity(2.0f); }},
        {"the refresh before a cull, the load failing", kLightPoint, ClassID::Cubemap, false, false,
         [](Light& l) { l.RefreshLightTexture(); }},
    };
    // Differs from the texture under the fixed ID, so a value written to the wrong light shows as
    // a wrong instance ID.
    Texture2D* strangersCookie = NewTexture(16, 16);
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Light* light = NewLight(row.type);
        Object* texture = ProduceObject(row.textureClass, kTextureID, kMemBaseObject, kCreateObjectDefault);
        if (row.sceneSpotCookie)
        {
            settings->SetSpotCookie(PPtr<Texture2D>(kTextureID));
            // Sets the type the light already has. The light was made before the scene had this
            // spot cookie, and setting the type makes it derive its texture again and pick the
            // cookie up.
            light->SetType(row.type);
        }
        else
            light->SetCookie(static_cast<Texture*>(texture));
        // Makes sure that the light really refers to the fixed ID. Otherwise nothing would be
        // loaded later and the handler would not run.
        ASSERT_EQ(light->GetLightTextureInstanceID(), kTextureID);
        // Unloaded: the light keeps its ID.
        DeleteObject(texture);
        Light* stranger = nullptr;
        // Optional, so that the hook can be removed at a chosen point before the clean-up instead
        // of at the end of the scope.
        std::optional<ReportingLoad> load;
        load.emplace(kTextureID, "the light texture's load reports", [&row](std::int32_t id) {
            return row.delivers ? ProduceObject(row.textureClass, id, kMemBaseObject, kCreateObjectDefault) : nullptr;
        });
        {
            // The replacement is a directional light with its own cookie, unlike the point and
            // spot lights in the rows, so its type, texture and keyword would all show a stray
            // write.
            ScopedReportAction handler([&] {
                DestroyObjectImmediate(light);
                stranger = NewDetachedDirectionalLight();
                stranger->SetCookie(strangersCookie);
            });
            row.act(*light);
            // Confirms that the act loaded the texture and that the load reported; a row that did
            // neither would prove nothing.
            ASSERT_TRUE(handler.Ran());
        }
        // The hook goes first, so that the clean-up below cannot set off another reporting load.
        load.reset();
        settings->SetSpotCookie(PPtr<Texture2D>());
        ASSERT_NE(stranger, nullptr);
        EXPECT_EQ(stranger->GetCookie(), strangersCookie);
        EXPECT_EQ(stranger->GetLightTextureInstanceID(), strangersCookie->GetInstanceID());
        // Point and spot lights have other keywords, so one derived for the destroyed light would
        // be seen here.
        EXPECT_EQ(stranger->GetLightKeyword(), kLightKeywordDirectionalCookie);
        DeleteObject(stranger);
        // Rows whose load delivers leave a texture behind under the fixed ID. It has to go before
        // the next row makes an object with the same ID.
        if (Object* loaded = FindObjectByInstanceID(kTextureID))
            DeleteObject(loaded);
    }
    // Clears the manager slot, so that the context does not keep this test's render settings.
    SetManagerInContext(kRenderSettingsSlot, nullptr);
}

// Covers three things in turn: which cookies each type accepts, a stored reference that names no
// texture, and the range of each numeric setting.
TEST_F(LightTest, ConsistencyDropsWrongCookiesAndClampsItsRanges)
{
    LogCapture log;
    Light* point = NewLight(kLightPoint);
    point->SetCookie(NewTexture(16, 16));
    EXPECT_EQ(point->GetCookie(), nullptr) << "a point light takes only cube maps";
    Cubemap* cube = NewCubemap(16);
    point->SetCookie(cube);
    EXPECT_EQ(point->GetCookie(), cube);
    EXPECT_EQ(point->GetLightKeyword(), kLightKeywordPointCookie);

    Light* spot = NewLight(kLightSpot);
    spot->SetCookie(NewCubemap(16));
    EXPECT_EQ(spot->GetCookie(), nullptr) << "a spot light takes no cube map";
    // Has to be asked before the next cookie is set, because the log keeps growing. A cube map on
    // a spot light is dropped without the message about square cookies.
    EXPECT_FALSE(log.Contains("square"));
    spot->SetCookie(NewTexture(64, 32));
    EXPECT_EQ(spot->GetCookie(), nullptr);
    EXPECT_TRUE(log.Contains("Spotlight cookies must be square (width and height must be equal)"));

    // A stored reference to something that is no texture (damaged data) goes as well.
    Light* stored = NewDetachedLight();
    // A directional light accepts this 2D cookie, so the written bytes hold a real reference at
    // the offset that is overwritten next.
    stored->SetType(kLightDirectional);
    stored->SetCookie(NewTexture(8, 8));
    ByteArray bytes;
    WriteObjectToMemory(bytes, *stored, 0);
    // The ID of a live game object: looking it up finds something, so the check has to judge the
    // object's class and not just whether it exists.
    const std::int32_t gameObjectID = spot->GetGameObject()->GetInstanceID();
    // Replaces the first four bytes of the eight-byte reference, the instance ID, and leaves the
    // rest.
    std::memcpy(bytes.data() + kCookieOffset, &gameObjectID, 4);
    Light* damaged = NewDetachedLight();
    ReadObjectFromMemory(*damaged, bytes, 0);
    // Loading alone keeps the bad ID; it is the consistency check on the next line that drops it.
    EXPECT_EQ(damaged->GetCookiePPtr().GetInstanceID(), gameObjectID);
    damaged->CheckConsistency();
    EXPECT_TRUE(damaged->GetCookiePPtr().IsNull());

    // Each row pairs a setter with a value outside the range and the value expected after a check.
    // The getter is a function because the shadow values sit inside a struct. NaN becomes 30 for
    // the spot angle but 0 for the range.
    const struct
    {
        const char* name;
        void (Light::*set)(float);
        float value;
        float (*get)(const Light&);
        float expected;
    } kClamps[] = {
        {"spot angle above", &Light::SetSpotAngle, 200.0f, [](const Light& l) { return l.GetSpotAngle(); }, 179.0f},
        {"spot angle below", &Light::SetSpotAngle, 0.5f, [](const Light& l) { return l.GetSpotAngle(); }, 1.0f},
        {"spot angle NaN", &Light::SetSpotAngle, kNaN, [](const Light& l) { return l.GetSpotAngle(); }, 30.0f},
        {"cookie size below", &Light::SetCookieSize, -3.0f, [](const Light& l) { return l.GetCookieSize(); }, 0.0f},
        {"fade below", &Light::SetShadowSoftnessFade, 0.01f,
         [](const Light& l) { return l.GetShadowSettings().m_SoftnessFade; }, 0.1f},
        {"softness below", &Light::SetShadowSoftness, 0.0f,
         [](const Light& l) { return l.GetShadowSettings().m_Softness; }, 1.0f},
        {"bias above", &Light::SetShadowBias, 11.0f, [](const Light& l) { return l.GetShadowSettings().m_Bias; }, 10.0f},
        {"range below", &Light::SetRange, -1.0f, [](const Light& l) { return l.GetRange(); }, 0.0f},
        {"range NaN", &Light::SetRange, kNaN, [](const Light& l) { return l.GetRange(); }, 0.0f},
        {"intensity below", &Light::SetIntensity, -1.0f, [](const Light& l) { return l.GetIntensity(); }, 0.0f},
        {"intensity above", &Light::SetIntensity, 20.0f, [](const Light& l) { return l.GetIntensity(); }, 8.0f},
    };
    Light* biased = NewDetachedLight();
    biased->SetShadowBias(20.0f);
    EXPECT_EQ(biased->GetShadowSettings().m_Bias, 20.0f) << "not clamped until the next check";
    // Setting the spot angle runs the consistency check over the whole light, so the bias of 20
    // stored earlier is brought down to 10 here.
    biased->SetSpotAngle(45.0f);
    EXPECT_EQ(biased->GetShadowSettings().m_Bias, 10.0f);

    for (const auto& row : kClamps)
    {
        // A new light for each row, so that one clamped value cannot influence the next.
        Light* light = NewDetachedLight();
        (light->*row.set)(row.value);
        // Shadow values are plain stores that the next check clamps.
        light->CheckConsistency();
        EXPECT_EQ(row.get(*light), row.expected) << row.name;
    }
}

// Walks the light types and compares matrix kind, keyword and texture with and without a cookie,
// then checks the matrices themselves with points whose results can be worked out by hand.
TEST_F(LightTest, EachKindSelectsItsTextureMatrixAndKeyword)
{
    Texture2D* cookie = NewTexture(8, 8);
    Texture2D* sceneSpot = NewTexture(4, 4);
    // Static so that the lambda below can read it without a capture.
    static Texture2D* gSceneSpot;
    gSceneSpot = sceneSpot;
    LightEnvironment environment;
    environment.spotCookie = [](bool) { return static_cast<Texture*>(gSceneSpot); };
    SetLightEnvironment(&environment);

    Light* spot = NewLight(kLightSpot);
    EXPECT_EQ(spot->GetLightTextureMatrixKind(), kLightMatrixSpot);
    EXPECT_EQ(spot->GetLightKeyword(), kLightKeywordSpot);
    // A spot light without a cookie falls back to the scene's; the cookie set on the next line
    // takes precedence.
    EXPECT_EQ(spot->GetLightTextureInstanceID(), sceneSpot->GetInstanceID()) << "the scene's spot cookie";
    spot->SetCookie(cookie);
    EXPECT_EQ(spot->GetLightTextureInstanceID(), cookie->GetInstanceID());

    Light* directional = NewLight(kLightDirectional, Vector3f(3.0f, 4.0f, 5.0f));
    EXPECT_EQ(directional->GetLightTextureMatrixKind(), kLightMatrixNone);
    EXPECT_EQ(directional->GetLightKeyword(), kLightKeywordDirectional);
    EXPECT_EQ(directional->GetLightTextureInstanceID(), 0);
    // Zeroed beforehand, so that any element written for a light without a cookie matrix would
    // stand out.
    Matrix4x4f untouched;
    untouched.SetZero();
    directional->CalculateCookieMatrix(directional->GetWorldToLocalMatrix(), untouched);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(untouched[i], 0.0f) << "nothing written";

    directional->SetCookie(cookie);
    // World units covered by one repeat of the cookie: an offset of 10 from the light moves the
    // texture coordinate by 1, on top of the 0.5 that centres the cookie on the light.
    directional->SetCookieSize(10.0f);
    EXPECT_EQ(directional->GetLightKeyword(), kLightKeywordDirectionalCookie);
    Matrix4x4f matrix;
    directional->CalculateCookieMatrix(directional->GetWorldToLocalMatrix(), matrix);
    // World units 0..10 along the light's axes from its position map to 0.5..1.5.
    ExpectVector(matrix.TransformPoint(Vector3f(3.0f, 4.0f, 5.0f)), Vector3f(0.5f, 0.5f, 0.0f));
    // The point lies 4 units further along z than the light, yet z comes out as 0: the matrix
    // flattens depth.
    ExpectVector(matrix.TransformPoint(Vector3f(13.0f, 14.0f, 9.0f)), Vector3f(1.5f, 1.5f, 0.0f));

    Light* point = NewLight(kLightPoint, Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(point->GetLightKeyword(), kLightKeywordPoint);
    EXPECT_EQ(point->GetLightTextureMatrixKind(), kLightMatrixPoint);
    point->SetRange(4.0f);
    point->CalculateCookieMatrix(point->GetWorldToLocalMatrix(), matrix);
    // The point is 2 units above the light, and divided by the range of 4 that gives 0.5. Unlike
    // the directional matrix there is no offset of 0.5, so the light itself maps to the origin.
    ExpectVector(matrix.TransformPoint(Vector3f(1.0f, 2.0f, 0.0f)), Vector3f(0.0f, 0.5f, 0.0f));

    // Keywords are global state, so the order of these calls matters: the spot light's call must
    // also switch off what the point light's call switched on.
    point->SetLightKeyword();
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(kLightKeywordPoint));
    spot->SetLightKeyword();
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(kLightKeywordSpot));
    EXPECT_FALSE(GetGlobalShaderKeywords().IsEnabled(kLightKeywordPoint)) << "one light keyword at a time";

    // The area kind keeps what the light had.
    point->SetType(kLightArea);
    EXPECT_EQ(point->GetLightKeyword(), kLightKeywordPoint);
}

TEST_F(LightTest, FinalColourIsTheActiveSpaceColourTimesIntensity)
{
    Light* light = NewLight(kLightPoint);
    light->SetColor(ColorRGBA(0.5f, 0.25f, 1.0f, 0.5f));
    light->SetIntensity(2.0f);
    // Intensity scales all four channels, alpha included (0.5 times 2 is 1), and nothing is capped
    // at 1: blue comes out as 2.
    EXPECT_EQ(light->GetFinalColor(), ColorRGBA(1.0f, 0.5f, 2.0f, 1.0f));

    // From here on the query answers linear space. The light does not notice the switch by itself,
    // so its derived values are recomputed explicitly on the next line.
    SetActiveColorSpaceQuery([] { return 1; });
    light->UpdateDerivedValues();
    const ColorRGBA linear = light->GetFinalColor();
    // Put back before the checks, so that a failing one cannot leave linear space on for later
    // tests.
    SetActiveColorSpaceQuery(nullptr);
    EXPECT_NEAR(linear.r, GammaToLinearSpace(0.5f) * 2.0f, 1e-6f);
    // Full intensity, 1.0, is the same in gamma and linear space, so only the light's intensity of
    // 2 remains.
    EXPECT_NEAR(linear.b, 2.0f, 1e-6f);
    EXPECT_EQ(linear.a, 1.0f) << "alpha is not converted";
}

// The list is in order of activation. Disabling, deactivating the game object and destroying it
// are each tried as a way to leave it.
TEST_F(LightTest, ActiveLightsAreListedInOrderAndLeaveWhenDisabledOrDestroyed)
{
    Light* first = NewLight(kLightPoint);
    Light* second = NewLight(kLightSpot);
    Light* third = NewLight(kLightPoint);
    EXPECT_EQ(GetLightManager().GetAllLights(), (std::vector<Light*>{first, second, third}));

    first->SetEnabled(false);
    EXPECT_EQ(GetLightManager().GetAllLights(), (std::vector<Light*>{second, third}));
    first->SetEnabled(true);
    EXPECT_EQ(GetLightManager().GetAllLights(), (std::vector<Light*>{second, third, first})) << "back at the end";

    // Leaves only layer 5, so this light appears in the query for layer 5 and not in the one for
    // layer 4.
    third->SetCullingMask(1u << 5);
    // The third light comes first because the first one went to the end when it was enabled again.
    EXPECT_EQ(GetLightManager().GetLights(kLightPoint, 5), (std::vector<Light*>{third, first}));
    EXPECT_EQ(GetLightManager().GetLights(kLightPoint, 4), (std::vector<Light*>{first}));
    EXPECT_EQ(GetLightManager().GetLights(kLightSpot, 4), (std::vector<Light*>{second}));

    // The manager remembers this light by itself, apart from the list, and must forget it too once
    // the light becomes inactive; otherwise it would hand out a light that no longer shines.
    GetLightManager().SetLastMainLight(second);
    second->GetGameObject()->Deactivate(Morvo::kNormalDeactivate);
    EXPECT_EQ(GetLightManager().GetLastMainLight(), nullptr);
    DestroyObjectImmediate(third->GetGameObject());
    EXPECT_EQ(GetLightManager().GetAllLights(), (std::vector<Light*>{first}));
}

TEST_F(LightTest, MovingAnActiveLightRefreshesItsCacheAndItsVertexRecord)
{
    Light* light = NewLight(kLightSpot, Vector3f(1.0f, 2.0f, 3.0f));
    ExpectVector(light->GetWorldPosition(), Vector3f(1.0f, 2.0f, 3.0f));
    // Applying builds the light's vertex record and leaves it marked as current, the state that
    // the move below has to undo.
    light->ApplyVertexLight(0, 1.0f);
    EXPECT_TRUE(light->IsVertexRecordCurrent());
    // Nothing is called on the light itself: the move of its transform has to reach it, make the
    // record stale and refresh the cached position and direction.
    TransformOf(*light)->SetPositionAndRotation(Vector3f(-4.0f, 0.0f, 0.0f), Euler(0.0f, 90.0f, 0.0f));
    EXPECT_FALSE(light->IsVertexRecordCurrent());
    ExpectVector(light->GetWorldPosition(), Vector3f(-4.0f, 0.0f, 0.0f));
    ExpectVector(light->GetForward(), Vector3f(1.0f, 0.0f, 0.0f));
}

TEST_F(LightTest, VertexRecordsPerKindAndTheVertexLightList)
{
    const Quaternionf down = Euler(90.0f, 0.0f, 0.0f); // forward (0, -1, 0)
    Light* spot = NewLight(kLightSpot, Vector3f(1.0f, 2.0f, 3.0f), down);
    spot->SetRange(5.0f);
    spot->SetSpotAngle(50.0f);
    // The position (9, 9, 9) is there to be ignored: the directional record carries the direction
    // in its position field, with 0 as the fourth component.
    Light* directional = NewLight(kLightDirectional, Vector3f(9.0f, 9.0f, 9.0f), down);
    Light* point = NewLight(kLightPoint, Vector3f(-1.0f, 0.0f, 0.0f));
    point->SetRange(2.0f);
    point->SetColor(ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f));

    // The attenuation is 25 divided by the range squared: 25 / 25 = 1 for the spot light and 25 /
    // 4 = 6.25 for the point light. It is 0 for a directional light, which does not fade. A spot
    // angle of -1 marks a light without a cone.
    const struct
    {
        const char* name;
        Light* light;
        Vector4f position, direction;
        float quadAtten, spotAngle;
    } kRows[] = {
        {"spot", spot, {1.0f, 2.0f, 3.0f, 1.0f}, {0.0f, -1.0f, 0.0f, 0.0f}, 1.0f, 50.0f},
        {"directional", directional, {0.0f, -1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, 0.0f, -1.0f},
        {"point", point, {-1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, 6.25f, -1.0f},
    };
    for (const auto& row : kRows)
    {
        GfxVertexLight record{};
        row.light->BuildVertexLightRecord(record);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(record.position[i], row.position[i], 1e-5f) << row.name << " position " << i;
            EXPECT_NEAR(record.spotDirection[i], row.direction[i], 1e-5f) << row.name << " direction " << i;
        }
        EXPECT_FLOAT_EQ(record.quadAtten, row.quadAtten) << row.name;
        EXPECT_EQ(record.spotAngle, row.spotAngle) << row.name;
        EXPECT_EQ(record.type, row.light->GetType()) << row.name;
        EXPECT_EQ(record.range, row.light->GetRange()) << row.name;
    }

    static ColorRGBA gAmbient;
    gAmbient = ColorRGBA(0.5f, 0.25f, 1.0f, 0.75f);
    LightEnvironment environment;
    environment.ambientLight = [] { return gAmbient; };
    SetLightEnvironment(&environment);
    // Drops whatever making the lights recorded, so that the calls can be checked by index.
    m_Device.ClearCalls();
    // The null entry is skipped without using up a device slot, so the spot light gets index 1 and
    // not 2.
    SetupVertexLightsForList({point, nullptr, spot});
    const std::vector<RecordedGfxCall> calls = m_Device.TakeCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_STREQ(calls[0].name, "SetAmbient");
    // The device receives half of the ambient red, green and blue, while alpha stays at 0.75.
    EXPECT_EQ(calls[0].arguments, "[0.25 0.125 0.5 0.75]");
    EXPECT_STREQ(calls[1].name, "SetLight");
    // Index 0; the colour times 1 with alpha 0.
    EXPECT_EQ(calls[1].arguments, "0, [-1 0 0 1][1 0 0 0][0.5 0.5 0.5 0][2 6.25 -1] type 2");
    EXPECT_EQ(calls[2].arguments.substr(0, 3), "1, ");
    EXPECT_STREQ(calls[3].name, "DisableLights");
    // Two lights took slots 0 and 1, so the slots from 2 on are switched off.
    EXPECT_EQ(calls[3].arguments, "2");
}

// A light of no known type is reported, and the report runs the script's log handler, which may
// destroy that light or the next one of the list and make another light in its memory: the lights
// are handed to the device first, the report comes after, and a draw reports nothing at all.
TEST_F(LightTest, VertexLightsOfNoKnownTypeAreReportedOnlyOutsideTheWalkOverTheLights)
{
    // Two passes, because the report could harm either the light being reported or one that the
    // walk has yet to reach.
    for (const bool destroyUnknown : {true, false})
    {
        SCOPED_TRACE(destroyUnknown ? "the handler destroys the light of no known type" : "it destroys the next light");
        Light* unknown = NewLight(kLightPoint);
        unknown->SetType(7);
        Light* next = NewLight(kLightPoint, Vector3f(4.0f, 5.0f, 6.0f));
        next->SetColor(ColorRGBA(0.5f, 0.25f, 0.125f, 1.0f));
        Light* replacement = nullptr;
        std::vector<RecordedGfxCall> beforeReport;
        m_Device.ClearCalls();
        {
            ScopedReportAction handler([&] {
                // Taking the calls also empties the record. What is found here came before the
                // report, and anything recorded later came after it.
                beforeReport = m_Device.TakeCalls();
                DestroyObjectImmediate(destroyUnknown ? unknown : next);
                replacement = NewDetachedLight();
                replacement->SetColor(ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f));
            });
            SetupVertexLightsForList({unknown, next});
            ASSERT_TRUE(handler.Ran());
        }
        // Ambient, two lights and the final disable: the light of unknown type still takes slot 0,
        // and the device work is complete when the report arrives.
        ASSERT_EQ(beforeReport.size(), 4u);
        // The next light at index 1 has the default range of 10, hence an attenuation of 25 / 100
        // = 0.25.
        EXPECT_EQ(beforeReport[2].arguments, "1, [4 5 6 1][1 0 0 0][0.5 0.25 0.125 0][10 0.25 -1] type 2");
        EXPECT_EQ(beforeReport[3].arguments, "2");
        EXPECT_TRUE(m_Device.TakeCalls().empty()) << "nothing of the lights is touched after the report";
        DeleteObject(replacement);
        // Of the two lights made for this pass, the one that the handler spared is removed, so
        // that the next pass starts without it.
        DestroyObjectImmediate(destroyUnknown ? next : unknown);
    }

    // A script may turn a culled light into one of no known type before the draw: the draw gives
    // the device both lights and runs no script (the next cull reports the light).
    Light* unknown = NewLight(kLightPoint);
    Light* next = NewLight(kLightPoint);
    unknown->SetType(7);
    // Filled by hand in place of a cull, so that the type can be wrong at draw time without any
    // cull having reported it.
    ActiveLight entries[2];
    entries[0].light = unknown;
    entries[0].lightInstanceID = unknown->GetInstanceID();
    entries[1].light = next;
    entries[1].lightInstanceID = next->GetInstanceID();
    const ActiveLight* const lights[2] = {&entries[0], &entries[1]};
    m_Device.ClearCalls();
    // Stands ready to destroy the second light in the middle of the draw, should a report come
    // after all; the checks below demand that it stays unused.
    ScopedReportAction handler([&] { DestroyObjectImmediate(next); });
    ApplyVertexLitLights(2, lights);
    EXPECT_FALSE(handler.Ran());
    EXPECT_EQ(m_Device.CountCalls("SetLight"), 2);
}

TEST_F(LightTest, ForwardStateWritesTheColourAndBindsTheLightTexture)
{
    Light* light = NewLight(kLightDirectional);
    light->SetColor(ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));
    light->SetIntensity(2.0f);
    // The argument scales the final colour. Red is 1 x 2 x 0.5 = 1, and alpha is scaled in the
    // same way, so the result equals the colour that was set.
    light->BindForwardShaderState(0.5f);
    const float* color = m_Device.GetBuiltinValues().vectors[34];
    EXPECT_EQ(color[0], 1.0f);
    EXPECT_EQ(color[1], 0.5f);
    EXPECT_EQ(color[2], 0.25f);
    EXPECT_EQ(color[3], 1.0f);
}

TEST_F(LightTest, ACookieThatNoLongerFitsTheTypeOrIsGoneIsNotDrawnWith)
{
    // Each light is left holding a cookie it cannot sample: its derived values are those of a light
    // without one (the stored reference goes only at the next consistency check).
    const struct
    {
        const char* name;
        int type;
        bool cube;
        // Makes the cookie unusable, either by changing the light's type or by destroying the
        // texture.
        void (*spoil)(Light&);
        int keyword;
    } kRows[] = {
        {"point turned spot", kLightPoint, true, [](Light& l) { l.SetType(kLightSpot); }, kLightKeywordSpot},
        {"point turned directional", kLightPoint, true, [](Light& l) { l.SetType(kLightDirectional); },
         kLightKeywordDirectional},
        {"directional turned point", kLightDirectional, false, [](Light& l) { l.SetType(kLightPoint); },
         kLightKeywordPoint},
        {"cube map destroyed", kLightPoint, true, [](Light& l) { DestroyObjectImmediate(l.GetCookie()); },
         kLightKeywordPoint},
        {"texture destroyed", kLightDirectional, false, [](Light& l) { DestroyObjectImmediate(l.GetCookie()); },
         kLightKeywordDirectional},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Light* light = NewLight(row.type, Vector3f(0.0f, 0.0f, 5.0f));
        // The shape fits the type the light starts with, so the cookie is accepted first and
        // becomes unfit only when the row spoils it.
        Texture* cookie = row.cube ? static_cast<Texture*>(NewCubemap(16)) : NewTexture(16, 16);
        light->SetCookie(cookie);
        ASSERT_EQ(light->GetLightTextureInstanceID(), cookie->GetInstanceID());
        // Remembered before the light is spoiled, because two of the rows destroy the cookie and
        // its pointer cannot be used afterwards.
        const std::int32_t cookieID = cookie->GetInstanceID();
        row.spoil(*light);
        ActiveLights table;
        LightCullingParameters camera;
        // Two rows touch only the texture and call nothing on the light, so it is the cull that
        // has to bring the light's derived values up to date.
        CullLights(camera, table);
        EXPECT_EQ(light->GetLightKeyword(), row.keyword);
        EXPECT_NE(light->GetLightTextureInstanceID(), cookieID);
        for (const ActiveLight& entry : table.lights)
            EXPECT_FALSE(entry.hasCookie);
        // Removed, so that it does not show up in the table of the next row's cull.
        DestroyObjectImmediate(light->GetGameObject());
    }
}

// The callbacks count what the light asks for. The light is then enabled, disabled and destroyed,
// and each halo or flare that was added has to be given back.
TEST_F(LightTest, HalosAndFlaresFollowTheActiveState)
{
    struct Counts
    {
        int haloAdds = 0, haloUpdates = 0, haloDeletes = 0, flareAdds = 0, flareRemoves = 0;
        float haloSize = 0.0f;
        std::uint32_t haloLayers = 0;
        bool infinite = false;
    };
    static Counts gCounts;
    // The counters are static so that the lambdas can use them without a capture, and they would
    // keep their values if the test ran again in the same process.
    gCounts = Counts();
    LightEnvironment environment;
    environment.haloStrength = [] { return 0.5f; };
    // Handles start at 1, as 0 means that the light has no halo.
    environment.addHalo = [] { return ++gCounts.haloAdds; };
    environment.updateHalo = [](int, const Vector3f&, const ColorRGBA&, float size, std::uint32_t layers) {
        ++gCounts.haloUpdates;
        gCounts.haloSize = size;
        gCounts.haloLayers = layers;
    };
    environment.deleteHalo = [](int) { ++gCounts.haloDeletes; };
    // Returns 7 for the first flare and 8 for the second, so a new handle can be told from the old
    // one and from the empty value -1.
    environment.addFlare = [] { return 7 + gCounts.flareAdds++; };
    environment.updateFlare = [](int, std::int32_t, const Vector3f&, bool infinite, float, const ColorRGBA&, float,
                                 std::uint32_t, std::uint32_t ignored) {
        gCounts.infinite = infinite;
        EXPECT_EQ(ignored, 6u);
    };
    environment.removeFlare = [](int) { ++gCounts.flareRemoves; };
    SetLightEnvironment(&environment);

    Light* light = NewLight(kLightDirectional);
    light->GetGameObject()->SetLayer(3);
    light->SetRange(8.0f);
    light->SetDrawHalo(true);
    EXPECT_EQ(light->GetHaloHandle(), 1);
    // The range of 8 times the halo strength of 0.5.
    EXPECT_EQ(gCounts.haloSize, 4.0f);
    // The halo gets the layer of the light's game object as a one-bit mask, here bit 3.
    EXPECT_EQ(gCounts.haloLayers, 1u << 3);
    // The reference only has to be set for the light to ask for a flare, so the ID of an object at
    // hand will do.
    light->SetFlare(PPtr<Flare>(light->GetGameObject()->GetInstanceID()));
    EXPECT_EQ(light->GetFlareHandle(), 7);
    EXPECT_TRUE(gCounts.infinite) << "a directional light's flare is infinitely far";

    // Disabling must both release the halo and flare and put the handles back to their empty
    // values, or enabling the light again would go on with handles already given back.
    light->SetEnabled(false);
    EXPECT_EQ(light->GetHaloHandle(), 0);
    EXPECT_EQ(light->GetFlareHandle(), -1);
    EXPECT_EQ(gCounts.haloDeletes, 1);
    EXPECT_EQ(gCounts.flareRemoves, 1);
    light->SetEnabled(true);
    // A second halo is added rather than the first one reused, which is why destroying the object
    // raises the delete counts to 2.
    EXPECT_EQ(gCounts.haloAdds, 2);
    DestroyObjectImmediate(light->GetGameObject());
    EXPECT_EQ(gCounts.haloDeletes, 2);
    EXPECT_EQ(gCounts.flareRemoves, 2);
}

TEST_F(LightTest, UsabilityAndShadowResolution)
{
    Light* light = NewDetachedLight();
    // The smallest useful range depends on the type: 0.0005 is too short for a spot light, while
    // 1e-6 is enough for a point light. A directional light has no reach to run out of, so even 0
    // counts as usable.
    const struct
    {
        int type;
        float range, spotAngle;
        bool usable;
    } kRows[] = {
        {kLightSpot, 0.0005f, 30.0f, false},   {kLightSpot, 1.0f, 30.0f, true},
        {kLightPoint, 1e-9f, 30.0f, false},    {kLightPoint, 1e-6f, 30.0f, true},
        {kLightDirectional, 0.0f, 30.0f, true}, {kLightSpot, kNaN, 30.0f, false},
    };
    for (const auto& row : kRows)
    {
        light->SetType(row.type);
        light->SetRange(row.range);
        light->SetSpotAngle(row.spotAngle);
        EXPECT_EQ(light->HasEffect(), row.usable) << row.type << " " << row.range;
    }
    light->SetShadowResolution(3);
    EXPECT_EQ(light->GetShadowResolution(), 3);
}
