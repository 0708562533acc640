// MorvoEngine.WebCamTexture: the camera list, making a camera texture for a script, starting and
// stopping it, its requested device, size and rate, and reading its pixels. The playback calls take
// any video texture (camera or movie); the camera's own settings only a camera texture.
#include "Runtime/Audio/WebCamTexture.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptFieldTransfer.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <cstdio>
#include <vector>

namespace
{
// A video texture of either kind; anything else (another texture kind included) raises.
VideoTexture& VideoSelf(MonoObject* self)
{
    // The lookup takes one class, so it asks for Texture, the base shared by both kinds, and the
    // next test narrows that to camera or movie. The static_cast is valid only because of that
    // test.
    Object* object = ManagedToObjectOfClass(self, ClassID::Texture);
    if (object != nullptr && (object->IsDerivedFromClass(ClassID::WebCamTexture) || object->IsDerivedFromClass(ClassID::MovieTexture)))
        return static_cast<VideoTexture&>(*object);
    // Null and wrong-class objects both end here. No return follows, so the function relies on
    // this call not coming back.
    RaiseManagedNullReference();
}

// Makes a managed array of one of the engine's common value types, looked up by slot. It gives
// null when the manager or the class is missing, so GetPixels and GetPixels32 test the result
// before writing pixels into it.
MonoArray* NewEngineValueArray(CommonManagedSlot common, std::uint32_t length)
{
    MonoManager* manager = FetchMonoManager();
    MonoClass* klass = manager != nullptr ? manager->GetCommonClasses().Class(common) : nullptr;
    return klass != nullptr ? MONO(mono_array_new)(MONO(mono_domain_get)(), klass, length) : nullptr;
}

// The device records as WebCamDevice values; field places come from the runtime.
MonoArray* WebCamTexture_get_devices()
{
    std::vector<WebCamDeviceEntry> devices;
    WebCamTexture::GetDevices(devices, true);
    // Registered devices are added after the ones GetDevices found, into the same list, so a
    // script sees both kinds in one array.
    WebCamTexture::AppendRegisteredDevices(devices);
    MonoManager* manager = FetchMonoManager();
    MonoClass* klass = manager != nullptr ? manager->GetCommonClasses().Class(kCommon_WebCamDevice) : nullptr;
    if (klass == nullptr)
        return nullptr;
    // The fields are found by name, so renaming m_Name or m_Flags in the managed struct has to be
    // matched here.
    MonoClassField* nameField = MONO(mono_class_get_field_from_name)(klass, "m_Name");
    MonoClassField* flagsField = MONO(mono_class_get_field_from_name)(klass, "m_Flags");
    const std::int32_t elementSize = MONO(mono_class_array_element_size)(klass);
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, devices.size());
    // If a field or the element size cannot be had, the array still goes back with the right
    // length, but its elements stay zeroed: null names and flags of 0.
    if (array == nullptr || nameField == nullptr || flagsField == nullptr || elementSize <= 0)
        return array;
    const std::uint32_t header = g_ManagedLayout.objectHeaderSize;
    // Mono counts a field's offset from the start of a boxed object, header included, while array
    // elements are stored without a header. With a 16-byte header, a reported offset of 24 becomes
    // 8 within the element.
    const std::uint32_t nameOffset = MONO(mono_field_get_offset)(nameField) - header;
    const std::uint32_t flagsOffset = MONO(mono_field_get_offset)(flagsField) - header;
    for (std::size_t i = 0; i < devices.size(); ++i)
    {
        // The string is made first: making it may run the collector, which may move the array.
        MonoString* name = ManagedStringFromEngineString(devices[i].name);
        // The address is worked out anew on each pass and after the string exists; one kept from
        // before the allocation could point at the array's old place.
        char* element = static_cast<char*>(ManagedArrayElementAddress(array, std::uint32_t(i), std::uint32_t(elementSize)));
        // The name is an object reference, so it goes through the store helper. The flags are a
        // plain 32-bit integer and are written directly.
        StoreManagedReference(element + nameOffset, reinterpret_cast<MonoObject*>(name));
        *reinterpret_cast<std::int32_t*>(element + flagsOffset) = devices[i].flags;
    }
    return array;
}

// Builds the native texture for a managed object that already exists. A registered device name
// picks its own factory, other names get a plain WebCamTexture, and both then go through the same
// set-up steps.
void WebCamTexture_Internal_CreateWebCamTexture(MonoObject* managed, MonoString* device, int width, int height, int fps)
{
    const EngineString name = EngineStringFromManaged(device);
    WebCamTexture* texture = nullptr;
    if (WebCamTexture::IsRegisteredDevice(name))
        texture = WebCamTexture::CreateForRegisteredDevice(name);
    else
        texture = static_cast<WebCamTexture*>(ProduceObject(ClassID::WebCamTexture, 0, kMemBaseObject, kCreateObjectDefault));
    // Nothing has been attached yet at this point, so the managed object is left without a native
    // texture.
    if (texture == nullptr)
        return;
    // Reset and AwakeAfterLoad run before the requested rate, size and device are set, so neither
    // can overwrite what the script asked for. The wrapper is attached between them, so the
    // texture already has its managed object when it awakes.
    texture->Reset();
    if (managed != nullptr)
        CreateManagedWrapper(managed, texture);
    texture->AwakeAfterLoad(4);
    texture->SetRequestedFPS(float(fps));
    texture->SetRequestedWidth(width);
    texture->SetRequestedHeight(height);
    // An empty name keeps the device name the texture already has, which for a registered device
    // may have come from its factory.
    texture->SetDeviceName(name.empty() ? texture->GetDeviceName() : name);
}

void WebCamTexture_INTERNAL_CALL_Play(MonoObject* self)
{
    VideoSelf(self).Play();
}
void WebCamTexture_INTERNAL_CALL_Pause(MonoObject* self)
{
    VideoSelf(self).Pause();
}
void WebCamTexture_INTERNAL_CALL_Stop(MonoObject* self)
{
    VideoSelf(self).Stop();
}
ManagedBool WebCamTexture_get_isPlaying(MonoObject* self)
{
    return ToManagedBool(VideoSelf(self).IsPlaying());
}
MonoString* WebCamTexture_get_deviceName(MonoObject* self)
{
    // Unlike the playback calls, the device name and the requested settings resolve a
    // WebCamTexture, so a movie texture is not accepted from here on until the rotation query.
    WebCamTexture& texture = ResolveSelf<WebCamTexture>(self);
    return ManagedStringFromEngineString(texture.GetDeviceName());
}
void WebCamTexture_set_deviceName(MonoObject* self, MonoString* name)
{
    WebCamTexture& texture = ResolveSelf<WebCamTexture>(self);
    texture.SetDeviceName(EngineStringFromManaged(name));
}
float WebCamTexture_get_requestedFPS(MonoObject* self)
{
    return ResolveSelf<WebCamTexture>(self).GetRequestedFPS();
}
void WebCamTexture_set_requestedFPS(MonoObject* self, float fps)
{
    ResolveSelf<WebCamTexture>(self).SetRequestedFPS(fps);
}
int WebCamTexture_get_requestedWidth(MonoObject* self)
{
    return ResolveSelf<WebCamTexture>(self).GetRequestedWidth();
}
void WebCamTexture_set_requestedWidth(MonoObject* self, int width)
{
    ResolveSelf<WebCamTexture>(self).SetRequestedWidth(width);
}
int WebCamTexture_get_requestedHeight(MonoObject* self)
{
    return ResolveSelf<WebCamTexture>(self).GetRequestedHeight();
}
void WebCamTexture_set_requestedHeight(MonoObject* self, int height)
{
    ResolveSelf<WebCamTexture>(self).SetRequestedHeight(height);
}
ColorRGBA WebCamTexture_GetPixel(MonoObject* self, int x, int y)
{
    return ResolveSelf<WebCamTexture>(self).GetPixel(x, y);
}
MonoArray* WebCamTexture_GetPixels(MonoObject* self, int x, int y, int blockWidth, int blockHeight)
{
    WebCamTexture& texture = ResolveSelf<WebCamTexture>(self);
    // The product is taken in 64 bits so that it cannot wrap. 65536 by 65536 gives 4294967296 and
    // is refused below, where a 32-bit product would have come out as 0.
    const std::int64_t count = std::int64_t(blockWidth) * std::int64_t(blockHeight);
    // Sizes whose product leaves 32 bits (or is negative) give no array.
    if (blockWidth != 0 && (count > 0x7fffffff || count < 0))
        return nullptr;
    MonoArray* array = NewEngineValueArray(kCommon_Color, std::uint32_t(count > 0 ? count : 0));
    // An empty block returns an empty array without reading the texture. Two negative sizes, such
    // as -2 and -3, multiply to 6, so they pass the range test; this test then skips the read and
    // the 6 elements stay zeroed.
    if (array != nullptr && blockWidth > 0 && blockHeight > 0)
        texture.GetPixels(x, y, blockWidth, blockHeight,
                          static_cast<ColorRGBA*>(ManagedArrayElementAddress(array, 0, sizeof(ColorRGBA))));
    return array;
}
MonoArray* WebCamTexture_GetPixels32(MonoObject* self, MonoArray* colours)
{
    WebCamTexture& texture = ResolveSelf<WebCamTexture>(self);
    const int width = texture.GetDataWidth();
    const int height = texture.GetDataHeight();
    // The count comes from the texture's data size, not the requested size. For data of 640 by 480
    // it is 307200 elements.
    const std::uint32_t count = std::uint32_t(width) * std::uint32_t(height);
    // A caller's array has to match exactly; one that is longer is turned down as well. The
    // mismatch is logged and null returned, leaving the caller's array untouched.
    if (colours != nullptr && ManagedArrayLength(colours) != count)
    {
        char message[160];
        std::snprintf(message, sizeof(message),
                      "Input color array length needs to match width * height, but %d != %d * %d",
                      int(ManagedArrayLength(colours)), width, height);
        ErrorString(message);
        return nullptr;
    }
    // A matching array is filled in place and returned as the same object, so a script that passes
    // its own buffer each frame avoids a new allocation.
    MonoArray* array = colours != nullptr ? colours : NewEngineValueArray(kCommon_Color32, count);
    // RGBA32 takes four bytes a pixel, the size of one Color32 element, so the pixels go straight
    // into the array's storage. The last argument is in bytes: 307200 elements make 1228800.
    if (array != nullptr)
        texture.GetPixels32(kTexFormatRGBA32, ManagedArrayElementAddress(array, 0, 4), std::size_t(count) * 4);
    return array;
}
int WebCamTexture_get_videoRotationAngle(MonoObject* self)
{
    // From here the calls use VideoSelf again, so rotation, mirroring and frame updates can be
    // asked of a movie texture too.
    return VideoSelf(self).GetVideoRotationAngle();
}
ManagedBool WebCamTexture_get_videoVerticallyMirrored(MonoObject* self)
{
    return ToManagedBool(VideoSelf(self).IsVideoVerticallyMirrored());
}
ManagedBool WebCamTexture_get_didUpdateThisFrame(MonoObject* self)
{
    return ToManagedBool(VideoSelf(self).DidUpdateThisFrame());
}
} // namespace

// The names all carry the WebCamTexture class, even for the calls that also take a movie texture.
#define WEBCAM_TEXTURE_CALLS(CALL)                                                                         \
    CALL("MorvoEngine.WebCamTexture::get_devices", WebCamTexture_get_devices)                              \
    CALL("MorvoEngine.WebCamTexture::Internal_CreateWebCamTexture", WebCamTexture_Internal_CreateWebCamTexture) \
    CALL("MorvoEngine.WebCamTexture::INTERNAL_CALL_Play", WebCamTexture_INTERNAL_CALL_Play)                \
    CALL("MorvoEngine.WebCamTexture::INTERNAL_CALL_Pause", WebCamTexture_INTERNAL_CALL_Pause)              \
    CALL("MorvoEngine.WebCamTexture::INTERNAL_CALL_Stop", WebCamTexture_INTERNAL_CALL_Stop)                \
    CALL("MorvoEngine.WebCamTexture::get_isPlaying", WebCamTexture_get_isPlaying)                          \
    CALL("MorvoEngine.WebCamTexture::get_deviceName", WebCamTexture_get_deviceName)                        \
    CALL("MorvoEngine.WebCamTexture::set_deviceName", WebCamTexture_set_deviceName)                        \
    CALL("MorvoEngine.WebCamTexture::get_requestedFPS", WebCamTexture_get_requestedFPS)                    \
    CALL("MorvoEngine.WebCamTexture::set_requestedFPS", WebCamTexture_set_requestedFPS)                    \
    CALL("MorvoEngine.WebCamTexture::get_requestedWidth", WebCamTexture_get_requestedWidth)                \
    CALL("MorvoEngine.WebCamTexture::set_requestedWidth", WebCamTexture_set_requestedWidth)                \
    CALL("MorvoEngine.WebCamTexture::get_requestedHeight", WebCamTexture_get_requestedHeight)              \
    CALL("MorvoEngine.WebCamTexture::set_requestedHeight", WebCamTexture_set_requestedHeight)              \
    CALL("MorvoEngine.WebCamTexture::GetPixel", WebCamTexture_GetPixel)                                    \
    CALL("MorvoEngine.WebCamTexture::GetPixels", WebCamTexture_GetPixels)                                  \
    CALL("MorvoEngine.WebCamTexture::GetPixels32", WebCamTexture_GetPixels32)                              \
    CALL("MorvoEngine.WebCamTexture::get_videoRotationAngle", WebCamTexture_get_videoRotationAngle)        \
    CALL("MorvoEngine.WebCamTexture::get_videoVerticallyMirrored", WebCamTexture_get_videoVerticallyMirrored) \
    CALL("MorvoEngine.WebCamTexture::get_didUpdateThisFrame", WebCamTexture_get_didUpdateThisFrame)

namespace Bindings::Audio
{
MORVO_DEFINE_BINDING_TABLE(g_WebCamTextureBindings, WEBCAM_TEXTURE_CALLS)
} // namespace Bindings::Audio
