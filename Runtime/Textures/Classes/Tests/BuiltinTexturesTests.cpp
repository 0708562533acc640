/*
 * Makes the built-in textures on a device whose capabilities each test chooses, then compares them
 * with expected bytes, pinned hashes and the shader properties they are bound to. The fixture sets
 * the capabilities first, because the initialisation under test picks formats and optional
 * textures from them. Lookups go from a property name through its built-in index into the shared
 * built-in property storage, so a missing binding shows up as a failed expectation naming the
 * property. The same checks run with and without volume textures, and a second initialisation must
 * add nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Textures/Classes/BuiltinTextures.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"

namespace
{
// The texture runtime with the built-in textures made on a device with or without volume
// textures and the 16-bit attenuation format; forgotten again at the end.
struct BuiltinRuntime : ScopedTextureRuntime
{
    BuiltinRuntime(bool volumes, bool alphaLum16)
    {
        // The base runtime is already constructed here, so its capabilities can be changed. Both
        // writes have to come before InitializeBuiltinTextures; setting them later would leave
        // textures made for the other device.
        caps.caps.has3DTexture = volumes;
        caps.caps.supportsTextureFormat[kTexFormatAlphaLum16] = alphaLum16;
        InitializeBuiltinTextures();
    }
    // A derived destructor runs before its base's, so the built-in textures are forgotten while
    // the texture runtime still exists.
    ~BuiltinRuntime() { ResetBuiltinTextures(); }

    // The returned reference points into the shared property storage, so it shows the current
    // binding and not a copy taken at initialisation.
    static TexEnv& Env(const char* name)
    {
        const FastPropertyName env(name);
        EXPECT_TRUE(env.IsBuiltinTexEnv()) << name;
        return GetBuiltinPropertyStorage()->texEnvs[env.BuiltinIndex()];
    }
    static const float* TexelSize(const char* name)
    {
        // The joined string is a temporary that lives until the end of this statement, long enough
        // for the name's constructor to read it.
        const FastPropertyName vector((std::string(name) + "_TexelSize").c_str());
        EXPECT_TRUE(vector.IsBuiltinVector()) << name;
        return GetBuiltinPropertyStorage()->vectors[vector.BuiltinIndex()];
    }
    // The cast is unchecked: T has to be the class really bound to the name or a base of it, such
    // as Texture3D for the dither mask.
    template <typename T>
    static T* Bound(const char* name)
    {
        return static_cast<T*>(Env(name).GetTexture());
    }
};

std::string Fingerprint(const std::uint8_t* data, std::int64_t size)
{
    // Each byte is xored in and then multiplied, with unsigned wrap-around at 64 bits, so the
    // order of the bytes counts as well as their values. The start value and the multiplier are
    // part of every pinned string below; changing either invalidates them all.
    std::uint64_t hash = 1469598103934665603ull;
    for (std::int64_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    // Sixteen hex digits and the terminating null. The format pads with zeros, so a small hash
    // still compares equal to its 16-character pin.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string Fingerprint(const Texture2D& texture)
{
    return Fingerprint(texture.GetImageData(), texture.GetImageDataSize());
}

bool AllBytesAre(const Texture2D& texture, std::uint8_t value)
{
    for (std::int64_t i = 0; i < texture.GetImageDataSize(); ++i)
        if (texture.GetImageData()[i] != value)
            return false;
    // A texture without data fails, since the loop above would otherwise accept it without looking
    // at a single byte.
    return texture.GetImageDataSize() > 0;
}

TEST(BuiltinTextures, ContentsAreByteExact)
{
    BuiltinRuntime runtime(true, true);
    ASSERT_NE(GetBuiltinWhiteTexture(), nullptr);
    EXPECT_TRUE(AllBytesAre(*GetBuiltinWhiteTexture(), 255));
    EXPECT_TRUE(AllBytesAre(*GetBuiltinBlackTexture(), 0));
    EXPECT_EQ(GetBuiltinWhiteTexture()->GetHideFlags(), 13);

    Texture2D* red = runtime.Bound<Texture2D>("red");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->CountDataMipmaps(), 3);
    // A 4 x 4 texture with its full chain has 16 + 4 + 1 = 21 texels of 4 bytes, 84 bytes in all,
    // and the loop below checks the smaller levels along with the first.
    ASSERT_EQ(red->GetImageDataSize(), (16 + 4 + 1) * 4);
    for (int texel = 0; texel < 21; ++texel)
    {
        const std::uint8_t* p = red->GetImageData() + texel * 4;
        ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 0, 0, 0})) << texel;
    }

    Texture2D* falloff = GetBuiltinRadialFalloffTexture();
    // One byte per texel and 64 per row: the index is row 32, column 32, in the middle, while
    // index 0 is a corner.
    EXPECT_EQ(falloff->GetImageData()[32 * 64 + 32], 255);
    EXPECT_EQ(falloff->GetImageData()[0], 0);
    EXPECT_EQ(falloff->GetWrapMode(), 1);

    // 16-bit attenuation: full at 0, the plain curve just below the fade (d = 655 / 1024 < 0.64)
    // and a small non-zero value in the last texel.
    Texture2D* attenuation = GetBuiltinAttenuationTexture();
    ASSERT_EQ(attenuation->GetTextureFormat(), kTexFormatAlphaLum16);
    // Puts a 16-bit texel together from its two bytes, low byte first.
    auto at = [&](int x) { return attenuation->GetImageData()[2 * x] | attenuation->GetImageData()[2 * x + 1] << 8; };
    EXPECT_EQ(at(0), 65535);
    // Here 1 + 25 * 655 / 1024 is about 16.99, so the expected value is 3857. The tolerance of 1
    // allows for rounding in the generator.
    EXPECT_NEAR(at(655), std::floor(65535.0 / (1.0 + 25.0 * 655 / 1024) + 0.5), 1.0);
    const double last = 1023.0 / 1024;
    // The plain curve gives about 2523 at the last texel, and the fade leaves 0.0027 of it, so the
    // expected value is 7.
    EXPECT_NEAR(at(1023), std::floor(65535.0 / (1 + 25 * last) * (1 - (last - 0.64) / 0.36) + 0.5), 1.0);
    EXPECT_GT(at(1023), 0);

    // Slices 0 and 15 of the dither mask are empty and full; slice 1 holds only the pattern's 0.
    Texture3D* dither = runtime.Bound<Texture3D>("_DitherMaskLOD");
    ASSERT_NE(dither, nullptr);
    ASSERT_EQ(dither->GetDataSize(), 4u * 4u * 16u);
    EXPECT_EQ(dither->GetFilterMode(), 0);
    // A slice is 4 x 4 = 16 bytes, so slice s starts at byte 16 * s and slice 15 covers bytes 240
    // to 255.
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_EQ(dither->GetData()[k], 0) << k;
        EXPECT_EQ(dither->GetData()[16 + k], k == 0 ? 255 : 0) << k;
        EXPECT_EQ(dither->GetData()[15 * 16 + k], 255) << k;
    }

    // Every texel of the rotation table is a unit rotation (cos, -sin, sin, cos) around 0.5.
    Texture2D* rotations = runtime.Bound<Texture2D>("morvo_RandomRotation16");
    ASSERT_EQ(rotations->GetImageDataSize(), 16 * 16 * 4);
    for (int texel = 0; texel < 256; ++texel)
    {
        const std::uint8_t* p = rotations->GetImageData() + texel * 4;
        ASSERT_EQ(p[0], p[3]) << texel;
        ASSERT_NEAR(p[1] + p[2], 255, 1) << texel;
    }

    // Pinned contents of the procedural textures (the rotation table's value agrees with an
    // independent single-precision evaluation of its generator).
    const struct
    {
        const char* env;
        const char* fingerprint;
    } pinned[] = {
        {"bump", "db975edb634e9043"}, {"grey", "a168332ff4234e43"}, {"greyscaleRamp", "f63f6db1649af783"}, {"morvo_RandomRotation16", "3491ac4c855f3d8f"},
    };
    for (const auto& pin : pinned)
        EXPECT_EQ(Fingerprint(*runtime.Bound<Texture2D>(pin.env)), pin.fingerprint) << pin.env;
    EXPECT_EQ(Fingerprint(*falloff), "83a221c25e22f324") << "falloff";
    EXPECT_EQ(Fingerprint(*attenuation), "591d1705603124ff") << "attenuation";
    EXPECT_EQ(Fingerprint(dither->GetData(), dither->GetDataSize()), "44c1737e2ae27f9b") << "dither";
}

TEST(BuiltinTextures, EightBitAttenuationWithoutTheSixteenBitFormat)
{
    BuiltinRuntime runtime(false, false);
    Texture2D* attenuation = GetBuiltinAttenuationTexture();
    ASSERT_EQ(attenuation->GetTextureFormat(), kTexFormatAlpha8);
    EXPECT_EQ(attenuation->GetImageData()[0], 255);
    // One byte per texel here, so the texel number is the index. The same curve scaled to 255
    // gives 255 / 16.99, which rounds to 15.
    EXPECT_NEAR(attenuation->GetImageData()[655], std::floor(255.0 / (1.0 + 25.0 * 655 / 1024) + 0.5), 1.0);
    EXPECT_EQ(Fingerprint(*attenuation), "3acf3fc9446d57a9");
}

TEST(BuiltinTextures, EnvironmentsDefaultsAndASecondCall)
{
    for (bool volumes : {false, true})
    {
        BuiltinRuntime runtime(volumes, false);
        // Names bound to the same texture, and the texel-size vectors published beside them.
        EXPECT_EQ(runtime.Bound<Texture>("gray"), runtime.Bound<Texture>("grey"));
        EXPECT_EQ(runtime.Bound<Texture>("morvo_LightmapThird"), GetBuiltinBlackTexture());
        for (const char* flat : {"lightmap", "morvo_Lightmap", "morvo_LightmapInd"})
            EXPECT_EQ(runtime.Bound<Texture>(flat), runtime.Bound<Texture>("bump")) << flat;
        EXPECT_EQ(runtime.Bound<Texture>("white"), GetBuiltinWhiteTexture());
        const float* white = runtime.TexelSize("white");
        // The vector holds 1 / width, 1 / height, width, height: a 4 x 4 texture here and a 256 x
        // 2 one for the ramp below.
        EXPECT_EQ((std::vector<float>{white[0], white[1], white[2], white[3]}),
                  (std::vector<float>{0.25f, 0.25f, 4, 4}));
        const float* ramp = runtime.TexelSize("greyscaleRamp");
        EXPECT_EQ((std::vector<float>{ramp[0], ramp[1], ramp[2], ramp[3]}),
                  (std::vector<float>{1 / 256.0f, 0.5f, 256, 2}));

        // The argument is a texture dimension. Dimensions 0, 1 and 6 have no default, 5 shares the
        // one of 2, and 3 has one only on a device with volume textures.
        EXPECT_EQ(GetDefaultTextureID(0), 0u);
        EXPECT_EQ(GetDefaultTextureID(1), 0u);
        EXPECT_NE(GetDefaultTextureID(2), 0u);
        EXPECT_EQ(GetDefaultTextureID(5), GetDefaultTextureID(2));
        EXPECT_NE(GetDefaultTextureID(4), 0u);
        EXPECT_EQ(GetDefaultTextureID(6), 0u);
        EXPECT_EQ(GetDefaultTextureID(3) != 0, volumes);
        EXPECT_EQ(runtime.Env("_DitherMaskLOD").GetTexture() != nullptr, volumes);
        TextureID black = 0;
        GetBuiltinBlackTextureID(&black);
        EXPECT_EQ(black, GetBuiltinBlackTexture()->GetTextureID());

        // A texture property with nothing bound gets the default of its dimension.
        for (int dimension : {kTexEnvDim2D, kTexEnvDimCube})
        {
            TexEnv empty(dimension);
            TexEnvData data;
            empty.PrepareData(0, FastPropertyName(), nullptr, data);
            EXPECT_EQ(data.texture, GetDefaultTextureID(dimension)) << dimension;
        }

        // Counts the live textures around a second initialisation, which has to leave the number
        // as it is. The totals are exact, so adding a built-in texture means changing them; volume
        // support accounts for two of the 13.
        dynamic_array<Object*> before(kMemTempAlloc), after(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID::Texture, &before, true);
        InitializeBuiltinTextures();
        Object::FindAllDerivedObjectPointers(ClassID::Texture, &after, true);
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(before.size(), volumes ? 13u : 11u);
    }
}
} // namespace
