// MorvoEngine.Texture, Texture2D, Cubemap, Texture3D and SparseTexture: the process-wide texture
// settings, each texture's sampler settings and device handles, and scripts' own textures: made,
// read and written pixel by pixel or in blocks, loaded from image bytes, encoded, packed into
// atlases, read back from the screen and uploaded tile by tile.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/TextureBindings.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/SparseTexture.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/Texture3D.h"
#include "Runtime/Textures/Classes/TextureAtlas.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// The mode handed to AwakeAfterLoad for textures that a script creates, also on the path where a
// sparse texture fails.
constexpr int kTextureAwakeFromScript = 4;
// Shared by the Texture2D, Cubemap and Texture3D creators. It is passed as an argument to a "%s"
// format, never as the format itself.
constexpr const char* kInvalidTextureCreation = "Failed to create texture because of invalid parameters.";

// One flag for the whole process, not one per texture. It starts out allowing reads; being atomic,
// it can be set on one thread while ReadPixels tests it on another.
std::atomic<bool> g_TextureScreenReadAllowed{true};

// Textures live on the device: without one (tools, tests) no texture can be made, and the call
// fails as an invalid creation would instead of touching a device that is not there.
bool TextureDeviceReady()
{
    // The creators ask this before they produce an object, so a refusal at that point leaves
    // nothing to destroy.
    return IsGfxDeviceCreated();
}

// Resolves to the base type, because the sampler and size calls below need nothing from a concrete
// texture kind.
Texture& TextureSelf(MonoObject* self) { return ResolveSelf<Texture>(self); }

// Self with its pixel memory open to scripts; else the readability exception.
template <typename T>
T& ReadableSelf(MonoObject* self)
{
    // A missing self raises here, before readability is considered, so callers get either a usable
    // reference or no return at all.
    T& texture = ResolveSelf<T>(self);
    if (!texture.IsReadable())
    {
        // The name is copied into a plain local array, which needs no destructor when the raise
        // leaves the function. Names longer than 1023 characters are cut.
        char name[1024];
        std::snprintf(name, sizeof(name), "%s", texture.GetName());
        RaiseManagedMorvoException("Texture '%s' is not readable, the texture memory can not be accessed from "
                                   "scripts. You can make the texture readable in the Texture Import Settings.",
                                   name);
    }
    return texture;
}

// A managed array's elements and length; a null array has none.
template <typename Record>
Record* TextureArrayElements(MonoArray* array, int& length)
{
    // The unsigned length is capped before it becomes an int, so it cannot turn negative:
    // 0x80000000 elements would be reported as 0x7fffffff.
    length = array != nullptr ? int(std::min<std::uint32_t>(ManagedArrayLength(array), 0x7fffffffu)) : 0;
    // An empty array gives a null pointer, since it has no element 0 to take the address of.
    // Otherwise the pointer leads into the managed array itself, and Record must have the same
    // size as the array's element type.
    return length > 0 ? static_cast<Record*>(ManagedArrayElementAddress(array, 0, sizeof(Record))) : nullptr;
}

// Makes an array of an engine value type found by its managed class name. The result is null when
// the class is not found, so callers test it before they take an element address.
MonoArray* NewTextureValueArray(const char* className, std::uint32_t length)
{
    MonoClass* klass = EngineAssemblyClass(className);
    return klass != nullptr ? MONO(mono_array_new)(MONO(mono_domain_get)(), klass, length) : nullptr;
}

MonoArray* NewEncodedByteArray(const std::uint8_t* bytes, std::size_t size)
{
    // A size of zero still makes an array, so the script receives an empty array and not null.
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_byte_class)(), size);
    // With nothing to copy there is no first element to address, and the source pointer may be
    // null.
    if (size > 0)
        std::memcpy(ManagedArrayElementAddress(array, 0, 1), bytes, size);
    return array;
}

// A fresh texture object of a kind; the caller initialises it.
template <typename T>
T* NewTexture()
{
    // The downcast is unchecked and rests on T::kClassID naming the class that T really is.
    auto* texture = static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    // Reset runs before the caller's own initialisation, so values set by InitTexture or Create
    // are not overwritten by it.
    texture->Reset();
    return texture;
}

// Last step of the four creators, reached only once the native texture was initialised
// successfully. On the failure paths the managed object is never tied to a native one.
void FinishTextureCreation(MonoObject* managed, Object& texture)
{
    // Without a managed object the wrapper step is skipped, yet the texture is still awakened.
    if (managed != nullptr)
        CreateManagedWrapper(managed, &texture);
    // The wrapper is attached first, so it already exists while the awake code runs.
    texture.AwakeAfterLoad(kTextureAwakeFromScript);
}

// --- Texture ---

int Texture_get_masterTextureLimit() { return Texture::GetMasterTextureLimit(); }
void Texture_set_masterTextureLimit(int limit) { Texture::SetMasterTextureLimit(limit, true); }
int Texture_get_anisotropicFiltering() { return Texture::GetAnisotropicFilteringMode(); }
void Texture_set_anisotropicFiltering(int mode) { Texture::SetAnisotropicFilteringMode(mode); }
void Texture_SetGlobalAnisotropicFilteringLimits(int forcedMin, int globalMax)
{
    Texture::SetGlobalAnisotropicFilteringLimits(forcedMin, globalMax);
}
// Reports the same data width that the pixel calls below shift down to find the size of a mip
// level.
int Texture_Internal_GetWidth(MonoObject* self) { return TextureSelf(self).GetDataWidth(); }
int Texture_Internal_GetHeight(MonoObject* self) { return TextureSelf(self).GetDataHeight(); }
int Texture_get_filterMode(MonoObject* self) { return TextureSelf(self).GetFilterMode(); }
// This and the other sampler setters hand the script's number to the texture as it is; no range is
// checked at this level.
void Texture_set_filterMode(MonoObject* self, int mode) { TextureSelf(self).SetFilterMode(mode); }
int Texture_get_anisoLevel(MonoObject* self) { return TextureSelf(self).GetAnisoLevel(); }
void Texture_set_anisoLevel(MonoObject* self, int level) { TextureSelf(self).SetAnisoLevel(level); }
int Texture_get_wrapMode(MonoObject* self) { return TextureSelf(self).GetWrapMode(); }
void Texture_set_wrapMode(MonoObject* self, int mode) { TextureSelf(self).SetWrapMode(mode); }
float Texture_get_mipMapBias(MonoObject* self) { return TextureSelf(self).GetMipMapBias(); }
void Texture_set_mipMapBias(MonoObject* self, float bias) { TextureSelf(self).SetMipMapBias(bias); }
// The two values come back through the output pointer, which is written only after self has been
// resolved.
void Texture_Internal_GetTexelSize(MonoObject* self, Vector2f* output)
{
    const Texture& texture = TextureSelf(self);
    *output = Vector2f(texture.GetTexelSizeX(), texture.GetTexelSizeY());
}
void* Texture_GetNativeTexturePtr(MonoObject* self)
{
    // Self is resolved before the device is tested, so a missing texture raises even when there is
    // no device.
    Texture& texture = TextureSelf(self);
    // Without a device the script gets a null pointer and no exception, unlike the creators, which
    // raise.
    return IsGfxDeviceCreated() ? texture.GetNativeTexturePtr() : nullptr;
}
int Texture_GetNativeTextureID(MonoObject* self)
{
    Texture& texture = TextureSelf(self);
    // The device's identifier is narrowed to int for the script; 0 is the answer when there is no
    // device.
    return IsGfxDeviceCreated() ? int(texture.GetNativeTextureID()) : 0;
}

// --- Texture2D ---

void Texture2D_Internal_Create(MonoObject* managed, int width, int height, int format, ManagedBool mipmap,
                               ManagedBool linear, void* nativeTexture)
{
    // Tested before NewTexture, so this failure has no half-made object to clean up.
    if (!TextureDeviceReady())
        RaiseManagedMorvoException("%s", kInvalidTextureCreation);
    Texture2D* texture = NewTexture<Texture2D>();
    // The 1 is the number of images, where a cubemap passes its face count. The native pointer
    // travels as an integer, and a null one arrives as 0, the value the cubemap creator passes.
    if (!texture->InitTexture(width, height, TextureFormat(format), FromManagedBool(mipmap) ? kTextureCreateMipMaps : 0,
                              1, reinterpret_cast<std::intptr_t>(nativeTexture)))
    {
        // The object has to be destroyed before the raise, because control does not come back here
        // afterwards.
        DestroyObjectImmediate(texture);
        RaiseManagedMorvoException("%s", kInvalidTextureCreation);
    }
    // The flag is inverted on the way in: linear stores 0 and non-linear stores 1. It is set
    // before the settings are applied and the texture is awakened, so both steps see the final
    // colour space.
    texture->SetStoredColorSpace(FromManagedBool(linear) ? 0 : 1);
    texture->ApplySettings();
    FinishTextureCreation(managed, *texture);
}

void Texture2D_UpdateExternalTexture(MonoObject* self, void* nativeTexture)
{
    // Only the device handle is handed over, so the texture's pixel memory need not be readable.
    ResolveSelf<Texture2D>(self).UpdateExternalTexture(reinterpret_cast<std::intptr_t>(nativeTexture));
}

// The number of levels in the data; SetPixels32 and GetPixels32 check their level argument against
// this same count.
int Texture2D_get_mipmapCount(MonoObject* self) { return ResolveSelf<Texture2D>(self).CountDataMipmaps(); }
int Texture2D_get_format(MonoObject* self) { return int(ResolveSelf<Texture2D>(self).GetTextureFormat()); }

void Texture2D_INTERNAL_CALL_SetPixel(MonoObject* self, int x, int y, const ColorRGBA* colour)
{
    // The leading 0 selects the image. A Texture2D has one, while the cubemap version passes its
    // face in this place.
    ReadableSelf<Texture2D>(self).SetPixel(0, x, y, *colour);
}
// Coordinates are passed on unchecked, so what happens outside the texture is decided by GetPixel
// itself.
ColorRGBA Texture2D_GetPixel(MonoObject* self, int x, int y) { return ReadableSelf<Texture2D>(self).GetPixel(0, x, y); }
ColorRGBA Texture2D_GetPixelBilinear(MonoObject* self, float u, float v)
{
    // Takes u and v as floats where GetPixel takes whole texel positions; the 0 is again the image
    // index.
    return ReadableSelf<Texture2D>(self).GetPixelBilinear(0, u, v);
}

void Texture2D_SetPixels(MonoObject* self, int x, int y, int blockWidth, int blockHeight, MonoArray* colours,
                         int miplevel)
{
    // An unreadable texture raises before the colour array is touched.
    Texture2D& texture = ReadableSelf<Texture2D>(self);
    int length = 0;
    const ColorRGBA* elements = TextureArrayElements<ColorRGBA>(colours, length);
    // The array's length goes along with the block size, so the texture can compare the two. A
    // null array arrives as a null pointer with length 0. The last 0 is the image, where a cubemap
    // passes its face.
    texture.SetPixels(x, y, blockWidth, blockHeight, elements, length, miplevel, 0);
}

void Texture2D_SetPixels32(MonoObject* self, MonoArray* colours, int miplevel)
{
    Texture2D& texture = ReadableSelf<Texture2D>(self);
    const int mipCount = texture.CountDataMipmaps();
    // Valid levels run from 0 to mipCount - 1: with three levels, 0, 1 and 2 pass.
    if (miplevel < 0 || miplevel >= mipCount)
    {
        // The fixed text takes 60 characters and an int at most 11, so 96 bytes hold the message
        // and its terminator.
        char message[96];
        std::snprintf(message, sizeof(message), "SetPixels32 failed: invalid miplevel, must be between 0 and %d", mipCount);
        // A bad level is logged and not raised: the script carries on and the texture keeps its
        // pixels.
        ErrorString(message);
        return;
    }
    int length = 0;
    const ColorRGBA8* elements = TextureArrayElements<ColorRGBA8>(colours, length);
    texture.SetPixels32(miplevel, elements, length);
}

ManagedBool Texture2D_LoadImage(MonoObject* self, MonoArray* data)
{
    // Resolved without the readability test, so an image can be loaded into a texture whose pixels
    // scripts may not read.
    Texture2D& texture = ResolveSelf<Texture2D>(self);
    int length = 0;
    const std::uint8_t* bytes = TextureArrayElements<std::uint8_t>(data, length);
    // A null or empty array is passed on as no bytes, and the script learns the outcome from the
    // returned boolean.
    return ToManagedBool(texture.LoadImage(bytes, std::size_t(length)));
}

void Texture2D_LoadRawTextureData(MonoObject* self, MonoArray* data)
{
    Texture2D& texture = ReadableSelf<Texture2D>(self);
    int length = 0;
    const std::uint8_t* bytes = TextureArrayElements<std::uint8_t>(data, length);
    // The size is held in 64 bits, so the comparison with the int length below is made without
    // narrowing it.
    const std::int64_t size = texture.GetImageDataSize();
    // The array must cover the whole image data. For 1024 bytes of image, 1000 bytes raise and
    // 2000 are accepted, with only the first 1024 copied.
    if (length < size)
        RaiseManagedMorvoException("LoadRawTextureData: not enough data provided (will result in overread).");
    // With no image data the copy is skipped, as the source pointer may then be null. Nothing is
    // applied here; the call only fills the texture's memory.
    if (size > 0)
        std::memcpy(texture.GetRawImageData(), bytes, std::size_t(size));
}

MonoArray* Texture2D_GetPixels(MonoObject* self, int x, int y, int blockWidth, int blockHeight, int miplevel)
{
    Texture2D& texture = ReadableSelf<Texture2D>(self);
    // Both factors are widened before multiplying. 65536 by 65536 would wrap to 0 in 32 bits, but
    // here it gives 4294967296 and is refused by the limit below.
    const std::int64_t count = std::int64_t(blockWidth) * std::int64_t(blockHeight);
    // Sizes whose product leaves 32 bits (or would be negative) give no array.
    if (blockWidth != 0 && (count > 0x7fffffff || count < 0))
        return nullptr;
    // A block with a zero side gives an empty array, not null, and the pixel call is then skipped.
    MonoArray* array = NewTextureValueArray("Color", std::uint32_t(std::max<std::int64_t>(count, 0)));
    if (array != nullptr && count > 0)
        texture.GetPixels(x, y, blockWidth, blockHeight,
                          static_cast<ColorRGBA*>(ManagedArrayElementAddress(array, 0, sizeof(ColorRGBA))), int(count),
                          miplevel, 0);
    // The pixels were written straight into this array's storage, so no further copy is needed. It
    // is null only if the array could not be made.
    return array;
}

MonoArray* Texture2D_GetPixels32(MonoObject* self, int miplevel)
{
    Texture2D& texture = ReadableSelf<Texture2D>(self);
    const int mipCount = texture.CountDataMipmaps();
    // The level must be checked before the shifts below, since shifting by a negative amount or by
    // the full width of an int is undefined.
    if (miplevel < 0 || miplevel >= mipCount)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "GetPixels32 failed: invalid miplevel, must be between 0 and %d", mipCount);
        ErrorString(message);
        // The script sees null here after the logged error, so a bad level can be told apart from
        // an array of pixels.
        return nullptr;
    }
    // A side halves per level but never drops below one texel. A 256 by 64 texture at level 7 has
    // sides 2 and 0, the latter raised to 1, so the array gets 2 elements.
    const int width = std::max(1, texture.GetDataWidth() >> miplevel);
    const int height = std::max(1, texture.GetDataHeight() >> miplevel);
    const int count = width * height;
    // The element type is Color32, whose layout has to match ColorRGBA8, because GetPixels32
    // writes that type directly into the array.
    MonoArray* array = NewTextureValueArray("Color32", std::uint32_t(count));
    if (array != nullptr)
        texture.GetPixels32(miplevel, static_cast<ColorRGBA8*>(ManagedArrayElementAddress(array, 0, sizeof(ColorRGBA8))),
                            count);
    return array;
}

void Texture2D_Apply(MonoObject* self, ManagedBool updateMipmaps, ManagedBool makeNoLongerReadable)
{
    // Requires readable memory even when the caller only wants to give up readability.
    ReadableSelf<Texture2D>(self).Apply(FromManagedBool(updateMipmaps), FromManagedBool(makeNoLongerReadable));
}

ManagedBool Texture2D_Resize(MonoObject* self, int width, int height, int format, ManagedBool hasMipMap)
{
    // No readability test here, in contrast to the width and height version below.
    Texture2D& texture = ResolveSelf<Texture2D>(self);
    return ToManagedBool(texture.ResizeChecked(width, height, TextureFormat(format), FromManagedBool(hasMipMap)));
}

ManagedBool Texture2D_Internal_ResizeWH(MonoObject* self, int width, int height)
{
    Texture2D& texture = ReadableSelf<Texture2D>(self);
    // Only the size changes: the current format and the presence of mip levels are read from the
    // texture and passed back in.
    return ToManagedBool(texture.ResizeChecked(width, height, texture.GetTextureFormat(), texture.HasMipMap()));
}

void Texture2D_INTERNAL_CALL_Compress(MonoObject* self, ManagedBool highQuality)
{
    // Does not test readability here; whether the texture can be compressed is left to Compress.
    ResolveSelf<Texture2D>(self).Compress(FromManagedBool(highQuality));
}

MonoArray* Texture2D_PackTextures(MonoObject* self, MonoArray* textures, int padding, int maximumAtlasSize,
                                  ManagedBool makeNoLongerReadable)
{
    // The length is capped as in TextureArrayElements, but this array holds object references, so
    // its elements are fetched one at a time below.
    const int count = textures != nullptr ? int(std::min<std::uint32_t>(ManagedArrayLength(textures), 0x7fffffffu)) : 0;
    // The result and the success flag live outside the inner block because they are needed after
    // its vectors have been destroyed.
    MonoArray* rectangles = nullptr;
    bool packed = false;
    {
        // An input that cannot be used leaves a null in its slot instead of being removed, so
        // rectangle i still belongs to input i.
        std::vector<Texture2D*> entries(std::size_t(count), nullptr);
        // The instance IDs are kept beside the pointers so that a texture destroyed in the
        // meantime can be recognised without reading through its old pointer.
        std::vector<std::int32_t> ids(std::size_t(count), 0);
        for (int i = 0; i < count; ++i)
        {
            // A null or unresolved element is accepted quietly; only an existing texture that is
            // not readable is reported.
            auto* texture = ResolveOptional<Texture2D>(ManagedArrayGetReference(textures, std::uint32_t(i)));
            if (texture != nullptr && !texture->IsReadable())
            {
                // One unreadable input does not stop the packing: it is logged, its slot becomes
                // empty and the others go on.
                ErrorString("Texture atlas needs textures to have Readable flag set!");
                texture = nullptr;
            }
            entries[std::size_t(i)] = texture;
            ids[std::size_t(i)] = texture != nullptr ? texture->GetInstanceID() : 0;
        }
        // Each report ran the script's log handler, which may have destroyed inputs taken before it.
        for (int i = 0; i < count; ++i)
            if (entries[std::size_t(i)] != nullptr && !IsAlive(ids[std::size_t(i)], entries[std::size_t(i)]))
                entries[std::size_t(i)] = nullptr;
        // Allocated at the full input count whether or not slots are empty. The Rect class must
        // match the layout of Rectf, which is written into it below.
        rectangles = NewTextureValueArray("Rect", std::uint32_t(count));
        // The atlas is resolved after the inputs were read; the raise waits until the list is gone.
        auto* atlas = static_cast<Texture2D*>(ManagedToObjectOfClass(self, ClassID::Texture2D));
        // With no atlas or no result array the packing is skipped, and the code falls through to
        // the end of the block so that the vectors are released.
        if (atlas != nullptr && rectangles != nullptr)
        {
            std::vector<Rectf> uv;
            // The entries are passed with their empty slots, and the uv list receives the
            // rectangles.
            packed = PackTexturesIntoAtlas(*atlas, maximumAtlasSize, entries, uv, padding, true,
                                           FromManagedBool(makeNoLongerReadable));
            // Copies nothing unless packing succeeded, and stops at the shorter of the two lists.
            // Slots beyond the end of uv keep the zeros that a new managed array starts with.
            for (int i = 0; packed && i < count && std::size_t(i) < uv.size(); ++i)
                *static_cast<Rectf*>(ManagedArrayElementAddress(rectangles, std::uint32_t(i), sizeof(Rectf))) =
                    uv[std::size_t(i)];
        }
    }
    // Called only for its exception; the result is not used. If the atlas is missing it raises
    // here, where the vectors no longer exist and cannot be leaked by leaving the function.
    ResolveSelf<Texture2D>(self);
    // A failed packing gives the script null, even though the array of rectangles was already
    // made.
    return packed ? rectangles : nullptr;
}

void Texture2D_INTERNAL_CALL_ReadPixels(MonoObject* self, const Rectf* source, int destX, int destY,
                                        ManagedBool recalculateMipMaps)
{
    Texture2D& texture = ReadableSelf<Texture2D>(self);
    // Checked after self, so a missing or unreadable texture is reported ahead of the screen
    // permission.
    if (!g_TextureScreenReadAllowed.load())
        RaiseManagedSecurityException("Reading from the screen is not allowed when you have used a downloaded texture "
                                      "without proper crossdomain.xml authorization");
    // The short circuit matters: the device is asked about its projection only if one exists, and
    // without one nothing is flipped.
    const bool flip = IsGfxDeviceCreated() && GetGfxDevice().GetInvertProjectionMatrix();
    // The rectangle's floats are cut toward zero, not rounded: x = 10.9 reads from column 10. The
    // first 0 is the image index.
    texture.ReadPixels(0, int(source->x), int(source->y), int(source->width), int(source->height), destX, destY, flip,
                       FromManagedBool(recalculateMipMaps));
}

MonoArray* Texture2D_EncodeToPNG(MonoObject* self)
{
    Texture2D& texture = ReadableSelf<Texture2D>(self);
    // Declared after the readability test, so the buffer does not exist yet when that test raises.
    dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
    if (!texture.EncodeToPNG(bytes))
        return nullptr;
    // The encoded bytes are copied into managed memory, because the temporary buffer is freed when
    // this function returns.
    return NewEncodedByteArray(bytes.data(), bytes.size());
}

MonoArray* Texture2D_EncodeToJPG(MonoObject* self, int quality)
{
    Texture2D& texture = ReadableSelf<Texture2D>(self);
    dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
    // Quality is forced into 0 to 100, so 150 encodes as 100 and -5 as 0. A failed encode gives
    // null.
    if (!texture.EncodeToJPG(bytes, std::clamp(quality, 0, 100)))
        return nullptr;
    return NewEncodedByteArray(bytes.data(), bytes.size());
}

// --- Cubemap ---

void Cubemap_Internal_Create(MonoObject* managed, int size, int format, ManagedBool mipmap)
{
    // Same order as for Texture2D: the device is tested while there is still no object to destroy.
    if (!TextureDeviceReady())
        RaiseManagedMorvoException("%s", kInvalidTextureCreation);
    Cubemap* cubemap = NewTexture<Cubemap>();
    // Cube faces are square, so one size serves as both width and height. The last 0 means that no
    // native texture is supplied.
    if (!cubemap->InitTexture(size, size, TextureFormat(format), FromManagedBool(mipmap) ? kTextureCreateMipMaps : 0,
                              Cubemap::kFaceCount, 0))
    {
        // Nothing refers to the failed object: it goes rather than lingering unreachable.
        DestroyObjectImmediate(cubemap);
        RaiseManagedMorvoException("%s", kInvalidTextureCreation);
    }
    // Goes straight to the shared finish; the colour space and settings steps of the Texture2D
    // creator are not done here.
    FinishTextureCreation(managed, *cubemap);
}

void Cubemap_INTERNAL_CALL_SetPixel(MonoObject* self, int face, int x, int y, const ColorRGBA* colour)
{
    // The face number is passed on unchecked, in the place where Texture2D passes 0.
    ReadableSelf<Cubemap>(self).SetPixel(face, x, y, *colour);
}
ColorRGBA Cubemap_GetPixel(MonoObject* self, int face, int x, int y)
{
    return ReadableSelf<Cubemap>(self).GetPixel(face, x, y);
}

int CubemapLevelSize(const Cubemap& cubemap, int miplevel)
{
    // Levels past any chain (or negative ones) clamp to one texel; the pixel call reports them.
    if (miplevel < 0 || miplevel >= 31)
        return 1;
    // At this point the shift is between 0 and 30, which is defined for an int. A face of 128
    // texels gives 16 at level 3, and at level 9 the shift gives 0, raised to 1.
    return std::max(1, cubemap.GetDataWidth() >> miplevel);
}

MonoArray* Cubemap_GetPixels(MonoObject* self, int face, int miplevel)
{
    Cubemap& cubemap = ReadableSelf<Cubemap>(self);
    const int size = CubemapLevelSize(cubemap, miplevel);
    // One face at one level: size 16 gives 256 colours. A bad level has size 1, so the script
    // still gets an array, with a single element.
    const std::int64_t count = std::int64_t(size) * size;
    MonoArray* array = NewTextureValueArray("Color", std::uint32_t(count));
    if (array != nullptr)
        cubemap.GetPixels(0, 0, size, size, static_cast<ColorRGBA*>(ManagedArrayElementAddress(array, 0, sizeof(ColorRGBA))),
                          int(count), miplevel, face);
    return array;
}

void Cubemap_SetPixels(MonoObject* self, MonoArray* colours, int face, int miplevel)
{
    Cubemap& cubemap = ReadableSelf<Cubemap>(self);
    // The block always covers the whole face at this level, so the script passes no offset or
    // block size.
    const int size = CubemapLevelSize(cubemap, miplevel);
    int length = 0;
    const ColorRGBA* elements = TextureArrayElements<ColorRGBA>(colours, length);
    // The length goes along so that the cubemap can compare it with size times size; no check is
    // made here.
    cubemap.SetPixels(0, 0, size, size, elements, length, miplevel, face);
}

void Cubemap_Apply(MonoObject* self, ManagedBool updateMipmaps, ManagedBool makeNoLongerReadable)
{
    // The reference is taken once, so the readability test is not repeated after the cubemap gives
    // up its readable state below.
    Cubemap& cubemap = ReadableSelf<Cubemap>(self);
    // Readability is given up before the apply, so the apply call that follows runs on a cubemap
    // already marked.
    if (FromManagedBool(makeNoLongerReadable))
        cubemap.MakeNoLongerReadable();
    // Chooses between rebuilding the smaller levels from the pixels and applying while keeping the
    // levels as they are.
    if (FromManagedBool(updateMipmaps))
        cubemap.ApplyAndRebuildMips();
    else
        cubemap.ApplyKeepMip();
}

int Cubemap_get_format(MonoObject* self) { return int(ResolveSelf<Cubemap>(self).GetTextureFormat()); }
void Cubemap_SmoothEdges(MonoObject* self, int width) { ResolveSelf<Cubemap>(self).SmoothEdges(width); }

// --- Texture3D ---

void Texture3D_Internal_Create(MonoObject* managed, int width, int height, int depth, int format, ManagedBool mipmap)
{
    // As with the other creators, a missing device is reported in the same words as bad
    // parameters.
    if (!TextureDeviceReady())
        RaiseManagedMorvoException("%s", kInvalidTextureCreation);
    Texture3D* texture = NewTexture<Texture3D>();
    // Volume textures have their own InitTexture with a depth, and take the mip flag as a boolean
    // instead of an option value.
    if (!texture->InitTexture(width, height, depth, TextureFormat(format), FromManagedBool(mipmap)))
    {
        // Cleans up before raising, since no managed object refers to the texture yet.
        DestroyObjectImmediate(texture);
        RaiseManagedMorvoException("%s", kInvalidTextureCreation);
    }
    FinishTextureCreation(managed, *texture);
}

int Texture3D_get_depth(MonoObject* self) { return ResolveSelf<Texture3D>(self).GetDepth(); }
int Texture3D_get_format(MonoObject* self) { return int(ResolveSelf<Texture3D>(self).GetFormat()); }

MonoArray* Texture3D_GetPixels(MonoObject* self, int miplevel)
{
    // Volume textures are resolved without the readability test that the Texture2D and Cubemap
    // pixel calls make.
    Texture3D& texture = ResolveSelf<Texture3D>(self);
    // A level outside 0 to 30 becomes a shift of 31, which takes a non-negative int to 0. The
    // sides then become 1, so the array has one element, while GetPixels still receives the level
    // as given.
    const int shift = miplevel < 0 || miplevel >= 31 ? 31 : miplevel;
    // The first factor is 64 bits wide, so the whole product is computed in 64 bits. For 64 by 32
    // by 16 at level 5 the sides are 2, 1 and 0 raised to 1, giving 2 colours.
    const std::int64_t count = std::int64_t(std::max(1, texture.GetDataWidth() >> shift)) *
                               std::max(1, texture.GetDataHeight() >> shift) * std::max(1, texture.GetDepth() >> shift);
    // A 2048 cube would need 8589934592 colours, more than an int can count, so the script gets
    // null.
    if (count > 0x7fffffff)
        return nullptr;
    MonoArray* array = NewTextureValueArray("Color", std::uint32_t(count));
    if (array == nullptr)
        return nullptr;
    // The pixel call fills a whole level: it runs only when the array holds that level.
    texture.GetPixels(static_cast<ColorRGBA*>(ManagedArrayElementAddress(array, 0, sizeof(ColorRGBA))), miplevel);
    return array;
}

void Texture3D_SetPixels(MonoObject* self, MonoArray* colours, int miplevel)
{
    Texture3D& texture = ResolveSelf<Texture3D>(self);
    int length = 0;
    const ColorRGBA* elements = TextureArrayElements<ColorRGBA>(colours, length);
    // The level is not tested here; it goes to the texture together with the array's length, and a
    // null array counts as length 0.
    texture.SetPixels(elements, length, miplevel);
}

void Texture3D_Apply(MonoObject* self, ManagedBool updateMipmaps)
{
    // Takes only the mip flag: unlike the other two Apply calls, this one offers no way to give up
    // readability.
    ResolveSelf<Texture3D>(self).Apply(FromManagedBool(updateMipmaps));
}

// --- SparseTexture ---

void SparseTexture_Internal_Create(MonoObject* managed, int width, int height, int format, int mipCount,
                                   ManagedBool linear)
{
    // Sparse textures use their own message, for a missing device as well as for a failed Create.
    if (!TextureDeviceReady())
        RaiseManagedMorvoException("Failed to create sparse texture because of invalid parameters.");
    SparseTexture* texture = NewTexture<SparseTexture>();
    // The number of levels is given by the script instead of a yes or no for mip levels, and the
    // colour space is part of the creation call.
    if (!texture->Create(width, height, TextureFormat(format), mipCount, FromManagedBool(linear)))
    {
        // On this path the texture is awakened before it is destroyed, which the other creators do
        // not do when they fail.
        texture->AwakeAfterLoad(kTextureAwakeFromScript);
        DestroyObjectImmediate(texture);
        RaiseManagedMorvoException("Failed to create sparse texture because of invalid parameters.");
    }
    FinishTextureCreation(managed, *texture);
}

int SparseTexture_get_tileWidth(MonoObject* self) { return ResolveSelf<SparseTexture>(self).GetTileWidth(); }
int SparseTexture_get_tileHeight(MonoObject* self) { return ResolveSelf<SparseTexture>(self).GetTileHeight(); }
ManagedBool SparseTexture_get_isCreated(MonoObject* self)
{
    // Lets a script ask for the state of the tile storage without causing an exception, as long as
    // the object itself exists.
    return ToManagedBool(ResolveSelf<SparseTexture>(self).IsCreated());
}

void SparseTexture_UpdateTile(MonoObject* self, int tileX, int tileY, int miplevel, MonoArray* data)
{
    SparseTexture& texture = ResolveSelf<SparseTexture>(self);
    int length = 0;
    const ColorRGBA8* elements = TextureArrayElements<ColorRGBA8>(data, length);
    // Tile position, level and length are all handed on unchecked; the length is counted in
    // ColorRGBA8 elements, not bytes.
    texture.UpdateTile(tileX, tileY, miplevel, elements, length);
}

void SparseTexture_UpdateTileRaw(MonoObject* self, int tileX, int tileY, int miplevel, MonoArray* data)
{
    SparseTexture& texture = ResolveSelf<SparseTexture>(self);
    int length = 0;
    const std::uint8_t* bytes = TextureArrayElements<std::uint8_t>(data, length);
    // Here the length is in bytes. A null or empty array arrives as a null pointer with length 0,
    // which is exactly what UnloadTile sends.
    texture.UpdateTileRaw(tileX, tileY, miplevel, bytes, length);
}

void SparseTexture_UnloadTile(MonoObject* self, int tileX, int tileY, int miplevel)
{
    // Unloading has no call of its own: a raw update with no data stands for it.
    ResolveSelf<SparseTexture>(self).UpdateTileRaw(tileX, tileY, miplevel, nullptr, 0);
}
} // namespace

// Takes effect from the next ReadPixels call; one that has already passed its check is not
// stopped.
void SetScreenReadAllowed(bool allowed)
{
    g_TextureScreenReadAllowed.store(allowed);
}

bool IsScreenReadAllowed()
{
    // A snapshot: another thread may change the flag right after it is read.
    return g_TextureScreenReadAllowed.load();
}

// The rows without a self parameter belong to static members. A function's parameters must agree
// with the managed declaration of the same name, as the name alone ties the two together.
#define TEXTURE_CALLS(CALL)                                                                              \
    CALL("MorvoEngine.Texture::get_masterTextureLimit", Texture_get_masterTextureLimit)                 \
    CALL("MorvoEngine.Texture::set_masterTextureLimit", Texture_set_masterTextureLimit)                 \
    CALL("MorvoEngine.Texture::get_anisotropicFiltering", Texture_get_anisotropicFiltering)             \
    CALL("MorvoEngine.Texture::set_anisotropicFiltering", Texture_set_anisotropicFiltering)             \
    CALL("MorvoEngine.Texture::SetGlobalAnisotropicFilteringLimits", Texture_SetGlobalAnisotropicFilteringLimits) \
    CALL("MorvoEngine.Texture::Internal_GetWidth", Texture_Internal_GetWidth)                           \
    CALL("MorvoEngine.Texture::Internal_GetHeight", Texture_Internal_GetHeight)                         \
    CALL("MorvoEngine.Texture::get_filterMode", Texture_get_filterMode)                                 \
    CALL("MorvoEngine.Texture::set_filterMode", Texture_set_filterMode)                                 \
    CALL("MorvoEngine.Texture::get_anisoLevel", Texture_get_anisoLevel)                                 \
    CALL("MorvoEngine.Texture::set_anisoLevel", Texture_set_anisoLevel)                                 \
    CALL("MorvoEngine.Texture::get_wrapMode", Texture_get_wrapMode)                                     \
    CALL("MorvoEngine.Texture::set_wrapMode", Texture_set_wrapMode)                                     \
    CALL("MorvoEngine.Texture::get_mipMapBias", Texture_get_mipMapBias)                                 \
    CALL("MorvoEngine.Texture::set_mipMapBias", Texture_set_mipMapBias)                                 \
    CALL("MorvoEngine.Texture::Internal_GetTexelSize", Texture_Internal_GetTexelSize)                   \
    CALL("MorvoEngine.Texture::GetNativeTexturePtr", Texture_GetNativeTexturePtr)                       \
    CALL("MorvoEngine.Texture::GetNativeTextureID", Texture_GetNativeTextureID)

// SetPixel and ReadPixels take their colour and rectangle by pointer, so the managed declarations
// behind those names must pass them by reference.
#define TEXTURE2D_CALLS(CALL)                                                                            \
    CALL("MorvoEngine.Texture2D::Internal_Create", Texture2D_Internal_Create)                           \
    CALL("MorvoEngine.Texture2D::UpdateExternalTexture", Texture2D_UpdateExternalTexture)               \
    CALL("MorvoEngine.Texture2D::get_mipmapCount", Texture2D_get_mipmapCount)                           \
    CALL("MorvoEngine.Texture2D::get_format", Texture2D_get_format)                                     \
    CALL("MorvoEngine.Texture2D::INTERNAL_CALL_SetPixel", Texture2D_INTERNAL_CALL_SetPixel)             \
    CALL("MorvoEngine.Texture2D::GetPixel", Texture2D_GetPixel)                                         \
    CALL("MorvoEngine.Texture2D::GetPixelBilinear", Texture2D_GetPixelBilinear)                         \
    CALL("MorvoEngine.Texture2D::SetPixels", Texture2D_SetPixels)                                       \
    CALL("MorvoEngine.Texture2D::SetPixels32", Texture2D_SetPixels32)                                   \
    CALL("MorvoEngine.Texture2D::LoadImage", Texture2D_LoadImage)                                       \
    CALL("MorvoEngine.Texture2D::LoadRawTextureData", Texture2D_LoadRawTextureData)                     \
    CALL("MorvoEngine.Texture2D::GetPixels", Texture2D_GetPixels)                                       \
    CALL("MorvoEngine.Texture2D::GetPixels32", Texture2D_GetPixels32)                                   \
    CALL("MorvoEngine.Texture2D::Apply", Texture2D_Apply)                                               \
    CALL("MorvoEngine.Texture2D::Resize", Texture2D_Resize)                                             \
    CALL("MorvoEngine.Texture2D::Internal_ResizeWH", Texture2D_Internal_ResizeWH)                       \
    CALL("MorvoEngine.Texture2D::INTERNAL_CALL_Compress", Texture2D_INTERNAL_CALL_Compress)             \
    CALL("MorvoEngine.Texture2D::PackTextures", Texture2D_PackTextures)                                 \
    CALL("MorvoEngine.Texture2D::INTERNAL_CALL_ReadPixels", Texture2D_INTERNAL_CALL_ReadPixels)         \
    CALL("MorvoEngine.Texture2D::EncodeToPNG", Texture2D_EncodeToPNG)                                   \
    CALL("MorvoEngine.Texture2D::EncodeToJPG", Texture2D_EncodeToJPG)

// There is no row for width or height here; those come from the calls on the Texture base class.
#define CUBEMAP_CALLS(CALL)                                                                              \
    CALL("MorvoEngine.Cubemap::Internal_Create", Cubemap_Internal_Create)                               \
    CALL("MorvoEngine.Cubemap::INTERNAL_CALL_SetPixel", Cubemap_INTERNAL_CALL_SetPixel)                 \
    CALL("MorvoEngine.Cubemap::GetPixel", Cubemap_GetPixel)                                             \
    CALL("MorvoEngine.Cubemap::GetPixels", Cubemap_GetPixels)                                           \
    CALL("MorvoEngine.Cubemap::SetPixels", Cubemap_SetPixels)                                           \
    CALL("MorvoEngine.Cubemap::Apply", Cubemap_Apply)                                                   \
    CALL("MorvoEngine.Cubemap::get_format", Cubemap_get_format)                                         \
    CALL("MorvoEngine.Cubemap::SmoothEdges", Cubemap_SmoothEdges)

// Only depth is added to the size calls that the base class already has.
#define TEXTURE3D_CALLS(CALL)                                                                            \
    CALL("MorvoEngine.Texture3D::Internal_Create", Texture3D_Internal_Create)                           \
    CALL("MorvoEngine.Texture3D::get_depth", Texture3D_get_depth)                                       \
    CALL("MorvoEngine.Texture3D::GetPixels", Texture3D_GetPixels)                                       \
    CALL("MorvoEngine.Texture3D::SetPixels", Texture3D_SetPixels)                                       \
    CALL("MorvoEngine.Texture3D::Apply", Texture3D_Apply)                                               \
    CALL("MorvoEngine.Texture3D::get_format", Texture3D_get_format)

// UnloadTile has its own row although it ends in the same native call as UpdateTileRaw.
#define SPARSE_TEXTURE_CALLS(CALL)                                                                       \
    CALL("MorvoEngine.SparseTexture::Internal_Create", SparseTexture_Internal_Create)                   \
    CALL("MorvoEngine.SparseTexture::get_tileWidth", SparseTexture_get_tileWidth)                       \
    CALL("MorvoEngine.SparseTexture::get_tileHeight", SparseTexture_get_tileHeight)                     \
    CALL("MorvoEngine.SparseTexture::get_isCreated", SparseTexture_get_isCreated)                       \
    CALL("MorvoEngine.SparseTexture::UpdateTile", SparseTexture_UpdateTile)                             \
    CALL("MorvoEngine.SparseTexture::UpdateTileRaw", SparseTexture_UpdateTileRaw)                       \
    CALL("MorvoEngine.SparseTexture::UnloadTile", SparseTexture_UnloadTile)

// One table per managed class, each built from its own list. A new function becomes reachable from
// scripts only once it has a row in one of these lists.
MORVO_DEFINE_BINDING_TABLE(g_TextureBindings, TEXTURE_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_Texture2DBindings, TEXTURE2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_CubemapBindings, CUBEMAP_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_Texture3DBindings, TEXTURE3D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_SparseTextureBindings, SPARSE_TEXTURE_CALLS)
