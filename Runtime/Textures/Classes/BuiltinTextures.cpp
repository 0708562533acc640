/*
 * Builds a set of small textures from formulas and constants, and binds those that shaders look up
 * by name to the device's built-in texture environments. InitializeBuiltinTextures runs the Make
 * functions, keeps their results in the single gBuiltins set and binds last, because the binding
 * table reads its pointers from that set. The 2D textures share one path: produce the object, give
 * it storage, fill each texel through a callback, then apply. The getters only read the set, so
 * they return null or 0 until it has been filled.
 */
#include "Runtime/Textures/Classes/BuiltinTextures.h"

#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Math/LightAttenuation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

namespace
{
constexpr int kBuiltinHideFlags = 13;
// Size of the default ID table, which is indexed by texture dimension; slots that nothing fills
// stay 0.
constexpr int kDimensionCount = 6;

struct BuiltinTextureSet
{
    bool initialized = false;
    PPtr<Texture2D> flatNormal, white, black, randomRotations, red, grey, greyscaleRamp, radialFalloff, attenuation;
    PPtr<Texture3D> ditherMask;
    TextureID defaultIDs[kDimensionCount] = {};
};

BuiltinTextureSet gBuiltins;

// Clamps to 0..1, then rounds to the nearest byte: 0.5 gives 128 and 1 gives 255. The clamp
// matters because converting a float outside the byte range to an integer is undefined.
std::uint8_t UnitToByte(float value)
{
    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    return std::uint8_t(std::floor(value * 255.0f + 0.5f));
}

// Yields an object without pixel storage: the caller must still call InitTexture before filling it
// and Apply afterwards.
template <typename T>
T* ProduceBuiltin()
{
    T* texture = static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->AwakeAfterLoad(4);
    texture->SetHideFlags(kBuiltinHideFlags);
    return texture;
}

// InitTexture must precede the fill, which writes straight into the texture's storage, and Apply
// must follow it, or the device would not get the filled texels.
template <typename Fill>
Texture2D* MakeTexture2D(int width, int height, TextureFormat format, bool mipMap, Fill fill)
{
    Texture2D* texture = ProduceBuiltin<Texture2D>();
    texture->InitTexture(width, height, format, mipMap ? kTextureCreateMipMaps : 0, 1, 0);
    texture->GetSettingsForWrite().m_Aniso = 0;
    FillTexturePixels(*texture, fill);
    // The fill covers only the full-size level, so with mipMap set the smaller levels are left to
    // this call.
    texture->Apply(mipMap, false);
    return texture;
}

Texture2D* MakeSolid(int width, int height, bool mipMap, ColorRGBA8 colour)
{
    // The callback holds colour by reference, which is fine because the fill finishes before this
    // function returns. The copy of 4 bytes matches the format's texel size.
    return MakeTexture2D(width, height, kTexFormatRGBA32, mipMap,
                         [&](Texture2D&, std::uint8_t* pixel, int, int, int, int) {
                             std::memcpy(pixel, &colour, 4);
                         });
}

// Runs on textures that MakeTexture2D has already applied, so the changed wrap mode has to be sent
// with its own ApplySettings. Clamping keeps a lookup at one end from blending with the opposite
// end.
void ClampWrap(Texture2D& texture)
{
    texture.GetSettingsForWrite().m_WrapMode = 1;
    texture.ApplySettings();
}

Texture2D* MakeRandomRotations()
{
    // xorshift128 from the state a seed of 0 gives.
    std::uint32_t x = 0, y = 1, z = 1812433254u, w = 1900727103u;
    // The generator's state is captured by reference and advances one step per texel, so the
    // row-major order of the fill decides which texel gets which angle, and the table is the same
    // on every run.
    return MakeTexture2D(16, 16, kTexFormatRGBA32, false, [&](Texture2D&, std::uint8_t* pixel, int, int, int, int) {
        const std::uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        // The low 23 bits over 2^23 give a fraction from 0 to just under 1, hence an angle below a
        // full turn: 4194304 gives 0.5 and half a turn.
        const float angle = float(w & 0x7FFFFFu) * (1.0f / 8388608.0f) * 2.0f * 3.14159265358979f;
        const float c = std::cos(angle), s = std::sin(angle);
        // Stores the 2 x 2 rotation matrix (c, -s, s, c), moved from -1..1 to 0..1 to fit bytes; a
        // reader undoes it with 2v - 1. An angle of 0 gives 255, 128, 128, 255.
        pixel[0] = UnitToByte(0.5f + 0.5f * c);
        pixel[1] = UnitToByte(0.5f - 0.5f * s);
        pixel[2] = UnitToByte(0.5f + 0.5f * s);
        pixel[3] = UnitToByte(0.5f + 0.5f * c);
    });
}

Texture2D* MakeRadialFalloff()
{
    Texture2D* texture =
        MakeTexture2D(64, 64, kTexFormatAlpha8, false, [](Texture2D&, std::uint8_t* pixel, int x, int y, int w, int h) {
            // The centre is texel 32 of 64, so offsets run from -1 to 31/32: row 0 and column 0
            // come out as 0, while the last row and column need not.
            const int halfWidth = w / 2, halfHeight = h / 2;
            const float dx = float(x - halfWidth) / float(halfWidth), dy = float(y - halfHeight) / float(halfHeight);
            // This is the squared distance, with no root taken: texel (48, 32) has 0.25 and stores
            // 191. The cap at 1 keeps the corners from turning negative before the conversion to a
            // byte.
            const float r = std::min(dx * dx + dy * dy, 1.0f);
            *pixel = std::uint8_t(std::floor((1.0f - r) * 255.0f + 0.5f));
        });
    ClampWrap(*texture);
    return texture;
}

Texture2D* MakeAttenuation()
{
    // Uses 16 bits a texel where the device supports that format, for finer steps in the curve,
    // and 8 bits otherwise.
    const bool wide = gGraphicsCaps.supportsTextureFormat[kTexFormatAlphaLum16];
    Texture2D* texture = MakeTexture2D(1024, 1, wide ? kTexFormatAlphaLum16 : kTexFormatAlpha8, false,
                                       [wide](Texture2D&, std::uint8_t* pixel, int x, int, int, int) {
                                           // Dividing by the width makes the last sample
                                           // 1023/1024, so the curve is not evaluated at 1 itself.
                                           const float a = LightAttenuation(float(x) / 1024.0f);
                                           if (!wide)
                                           {
                                               *pixel = std::uint8_t(std::floor(a * 255.0f + 0.5f));
                                               // The narrow format has one byte a texel; going on
                                               // would write into the next texel and, at the last
                                               // one, past the data.
                                               return;
                                           }
                                           // Scales to 16 bits and stores the low byte first: 0.5
                                           // gives 32768, stored as 0 and 128.
                                           const auto value = std::uint16_t(std::floor(a * 65535.0f + 0.5f));
                                           pixel[0] = std::uint8_t(value & 0xFF);
                                           pixel[1] = std::uint8_t(value >> 8);
                                       });
    ClampWrap(*texture);
    return texture;
}

Texture2D* MakeGreyscaleRamp()
{
    Texture2D* texture =
        MakeTexture2D(256, 2, kTexFormatRGBA32, false, [](Texture2D&, std::uint8_t* pixel, int x, int, int, int) {
            // The width of 256 makes x itself the byte value, from 0 to 255, in all four channels
            // including alpha. Both rows are the same.
            std::memset(pixel, x, 4);
        });
    ClampWrap(*texture);
    return texture;
}

// A single mid-grey texel. Only its ID is returned, so gBuiltins keeps no pointer to the object.
TextureID MakeDefault3D()
{
    Texture3D* texture = ProduceBuiltin<Texture3D>();
    texture->InitTexture(1, 1, 1, kTexFormatRGBA32, false);
    FillTexture3DPixels(*texture, [](std::uint8_t* pixel, int, int, int, int, int, int) { std::memset(pixel, 128, 4); });
    texture->Apply(false);
    return texture->GetTextureID();
}

TextureID MakeDefaultCube()
{
    Cubemap* cubemap = ProduceBuiltin<Cubemap>();
    cubemap->InitTexture(1, 1, kTexFormatRGBA32, 0, Cubemap::kFaceCount, 0);
    cubemap->GetSettingsForWrite().m_Aniso = 0;
    // The direction is ignored, since every face holds the same single grey texel.
    FillCubemapPixels(*cubemap, [](std::uint8_t* pixel, const Vector3f&) { std::memset(pixel, 128, 4); });
    cubemap->Apply(false, false);
    return cubemap->GetTextureID();
}

// Slice i of 16 is opaque where the texel's rank in a 4 x 4 ordered pattern is below i (first
// half) or not below 15 - i (second half).
Texture3D* MakeDitherMask()
{
    // Ranks 0 to 7 occur once each and 9 fills the other eight cells as a checkerboard. Slices 0
    // to 7 thus have as many opaque texels as their index, and slices 8 to 15 one more than
    // theirs: slice 3 has 3, slice 12 has 13 and slice 15 all 16.
    static const int kPattern[16] = {0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5};
    Texture3D* texture = ProduceBuiltin<Texture3D>();
    texture->InitTexture(4, 4, 16, kTexFormatAlpha8, false);
    texture->GetSettingsForWrite().m_FilterMode = 0;
    texture->GetSettingsForWrite().m_Aniso = 0;
    FillTexture3DPixels(*texture, [](std::uint8_t* pixel, int x, int y, int z, int, int, int) {
        const int rank = kPattern[4 * y + x];
        *pixel = z < 8 ? (rank < z ? 255 : 0) : (rank < 15 - z ? 0 : 255);
    });
    texture->Apply(false);
    return texture;
}

// Does nothing, without an error, when there is no property storage, when the texture is null or
// when the name is not a built-in texture environment.
void BindEnvironment(const char* name, Texture* texture)
{
    const BuiltinPropertyStorage* storage = GetBuiltinPropertyStorage();
    const FastPropertyName env(name);
    if (storage == nullptr || texture == nullptr || !env.IsBuiltinTexEnv())
        return;
    // For "white" this looks up "white_TexelSize"; a name that is not a built-in vector passes -1
    // as its index.
    const FastPropertyName texelSize((std::string(name) + "_TexelSize").c_str());
    TexEnv::SetTextureAndTexelSize(storage->texEnvs[env.BuiltinIndex()], texture, nullptr,
                                   texelSize.IsBuiltinVector() ? texelSize.BuiltinIndex() : -1);
}

void BindEnvironments()
{
    // The pointers are read when the table is built, so all textures must exist by then. Several
    // names may share one texture, and the dither mask is null on devices without volume textures,
    // which BindEnvironment skips. The attenuation and radial falloff textures are not bound by
    // name but reached through their getters.
    const struct
    {
        const char* name;
        Texture* texture;
    } bindings[] = {
        {"white", gBuiltins.white},
        {"black", gBuiltins.black},
        {"red", gBuiltins.red},
        {"gray", gBuiltins.grey},
        {"grey", gBuiltins.grey},
        {"grayscaleRamp", gBuiltins.greyscaleRamp},
        {"greyscaleRamp", gBuiltins.greyscaleRamp},
        {"bump", gBuiltins.flatNormal},
        {"lightmap", gBuiltins.flatNormal},
        {"morvo_Lightmap", gBuiltins.flatNormal},
        {"morvo_LightmapInd", gBuiltins.flatNormal},
        {"morvo_LightmapThird", gBuiltins.black},
        {"_DitherMaskLOD", gBuiltins.ditherMask},
        {"morvo_RandomRotation16", gBuiltins.randomRotations},
    };
    for (const auto& binding : bindings)
        BindEnvironment(binding.name, binding.texture);
}
} // namespace

void InitializeBuiltinTextures()
{
    if (gBuiltins.initialized)
        return;
    // Set before anything is made, so a call arriving while the textures are being built returns
    // at once and does not start a second set.
    gBuiltins.initialized = true;
    // Read back as 2v - 1, 127 is about 0 and 255 is 1, so the normal points straight along z.
    // Alpha repeats the 127 for readers that take a component from there.
    gBuiltins.flatNormal = MakeSolid(4, 4, false, ColorRGBA8(127, 127, 255, 127));
    gBuiltins.white = MakeSolid(4, 4, false, ColorRGBA8(255, 255, 255, 255));
    gBuiltins.black = MakeSolid(4, 4, false, ColorRGBA8(0, 0, 0, 0));
    gBuiltins.randomRotations = MakeRandomRotations();
    gBuiltins.red = MakeSolid(4, 4, true, ColorRGBA8(255, 0, 0, 0));
    gBuiltins.grey = MakeSolid(4, 4, false, ColorRGBA8(127, 127, 127, 127));
    gBuiltins.greyscaleRamp = MakeGreyscaleRamp();
    gBuiltins.radialFalloff = MakeRadialFalloff();
    gBuiltins.attenuation = MakeAttenuation();
    gBuiltins.defaultIDs[kTexDim2D] = MakeSolid(16, 16, false, ColorRGBA8(128, 128, 128, 128))->GetTextureID();
    // Without volume textures the 3D slot keeps its 0.
    if (gGraphicsCaps.has3DTexture)
        gBuiltins.defaultIDs[kTexDim3D] = MakeDefault3D();
    gBuiltins.defaultIDs[kTexDimCUBE] = MakeDefaultCube();
    if (gGraphicsCaps.has3DTexture)
        gBuiltins.ditherMask = MakeDitherMask();
    // The last slot shares the 2D texture's ID and has no object of its own.
    gBuiltins.defaultIDs[5] = gBuiltins.defaultIDs[kTexDim2D];
    BindEnvironments();
}

// Clears every built-in texture environment, including any bound by other code, and only then
// replaces the set, which also drops the default IDs and the initialized flag.
void ResetBuiltinTextures()
{
    if (const BuiltinPropertyStorage* storage = GetBuiltinPropertyStorage())
        for (int i = 0; i < kShaderTexEnvCount; ++i)
            TexEnv::SetTextureAndTexelSize(storage->texEnvs[i], nullptr, nullptr, -1);
    gBuiltins = BuiltinTextureSet();
}

Texture2D* GetBuiltinWhiteTexture()
{
    return gBuiltins.white;
}

Texture2D* GetBuiltinBlackTexture()
{
    return gBuiltins.black;
}

Texture2D* GetBuiltinAttenuationTexture()
{
    return gBuiltins.attenuation;
}

Texture2D* GetBuiltinRadialFalloffTexture()
{
    return gBuiltins.radialFalloff;
}

void GetBuiltinBlackTextureID(TextureID* out)
{
    // Resolved once into a local, so the null test and the call use the same pointer.
    Texture2D* black = gBuiltins.black;
    *out = black != nullptr ? black->GetTextureID() : 0;
}

TextureID GetDefaultTextureID(int dimension)
{
    // Negative dimensions and those from 6 up give 0, the same result as an unfilled slot.
    return dimension >= 0 && dimension < kDimensionCount ? gBuiltins.defaultIDs[dimension] : 0;
}
