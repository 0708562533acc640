// MorvoEngine.WWW: a handle object whose native field holds one web request (one reference). Its
// calls start requests, read their state and turn their bytes into arrays, strings, textures and
// audio clips; coroutines that yield one wait for its request (WWWCoroutineDownloadHooks).
#include "Runtime/Bindings/WWWBindings.h"

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/ImageCodecs.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/WWWCached.h"

#include <cstdio>
#include <cstring>

namespace
{
// One text for every call made through SelfRequest, so a script gets the same message whichever
// member it touches after disposal.
constexpr const char* kDisposedMessage = "WWW class has already been disposed.";
// A cached request (type 2) hands out nothing but its asset bundle.
constexpr int kCachedRequestType = 2;

// Borrows the request: no reference is added, so the result is good only while the handle keeps
// its own. The handle stores an untyped pointer, and this cast is right only because Adopt takes a
// WWW*, so that a WWWCached is converted to its base before the type is lost.
WWW& SelfRequest(MonoObject* self)
{
    return *static_cast<WWW*>(ResolveOwnedHandle(self, kDisposedMessage));
}

// True tells the caller to stop and return nothing. The script sees a logged error and a null
// result, not an exception, so the check belongs before any object is created or data read.
bool RefusedAsCached(WWW& request)
{
    if (request.GetType() != kCachedRequestType)
        return false;
    ErrorString("WWWCached data can only be accessed using the assetBundle property!");
    return true;
}

// A request replaces whatever the object held before (the constructors call this once).
void Adopt(MonoObject* self, WWW* request)
{
    // The old pointer is taken out of the handle before its reference is dropped, so the field
    // does not go on naming a request that may be gone.
    if (auto* previous = static_cast<WWW*>(TakeOwnedHandleNativePointer(self)))
        previous->Release();
    // The caller's reference passes to the handle. It is neither retained nor released here, and
    // the caller must not release it afterwards.
    AdoptHandleNativePointer(self, request);
}

// The module interface hands out its classes incomplete here; each derives from Object alone, so
// the pointer is the Object's.
template <typename T>
MonoObject* WrapperOrNull(T* object)
{
    // With an incomplete type a static_cast would not compile, and reinterpret_cast does not
    // adjust the address. It therefore holds only while Object sits at the very start of these
    // classes; another base placed before it would yield a wrong pointer.
    return object != nullptr ? WrapperForObject(reinterpret_cast<Object*>(object)) : nullptr;
}

// Builds the request from managed arguments and hands it to the object. The header array is flat,
// name then value, and both it and postData may be null. The inner block ends the converted
// strings and headers before Adopt runs, so only the raw request pointer leaves it.
void WWW_InitWWW(MonoObject* self, MonoString* url, MonoArray* postData, MonoArray* headerArray)
{
    WWW* request = nullptr;
    {
        WWWHeaders headers;
        if (headerArray != nullptr)
        {
            // Complete pairs only: an odd last element is ignored; a later equal name wins.
            const std::uint32_t count = ManagedArrayLength(headerArray);
            // For 5 elements i takes the values 0 and 2, and 4 fails because 5 < 5 is false.
            // Adding to i rather than subtracting from count also matters for an empty array,
            // where the unsigned count - 1 would wrap to a huge number.
            for (std::uint32_t i = 0; i + 1 < count; i += 2)
            {
                auto* name = reinterpret_cast<MonoString*>(ManagedArrayGetReference(headerArray, i));
                auto* value = reinterpret_cast<MonoString*>(ManagedArrayGetReference(headerArray, i + 1));
                headers[EngineStringFromManaged(name)] = EngineStringFromManaged(value);
            }
        }
        const void* data = nullptr;
        // Stands for no post data at all and goes with the null pointer; WWW_GetURL passes the
        // same pair. An empty array is a different case, with length 0.
        int length = -1;
        if (postData != nullptr)
        {
            length = int(ManagedArrayLength(postData));
            // Points straight into the managed array, with elements of 1 byte; nothing is copied
            // here, so the address is meant for the Create call below and not for keeping.
            data = ManagedArrayElementAddress(postData, 0, 1);
        }
        const EngineString address = EngineStringFromManaged(url);
        request = WWW::Create(address.CStr(), data, length, headers, 1, false, 0, 0);
    }
    Adopt(self, request);
}

// The cached request: the bundle from the download cache, downloaded into it first when the cache
// does not hold that version.
void WWW_CtorCached(MonoObject* self, MonoString* url, int version, std::uint32_t crc)
{
    WWW* request = nullptr;
    {
        const EngineString address = EngineStringFromManaged(url);
        // The new object's first reference is the one that Adopt hands to the handle. Neither
        // headers nor post data can be given for a cached request.
        request = new WWWCached(address.CStr(), version, crc);
    }
    Adopt(self, request);
}

// Empties the handle and leaves the release of the request to the main thread. Later calls through
// SelfRequest then fail with the disposed message.
void WWW_DestroyWWW(MonoObject* self, ManagedBool cancel)
{
    auto* request = static_cast<WWW*>(TakeOwnedHandleNativePointer(self));
    // An object may be disposed by the script and finalised later, or disposed twice. The first
    // call has taken the pointer, so the next finds null and has nothing to do.
    if (request == nullptr)
        return;
    // The finaliser calls this on its own thread, and a script may dispose from a thread of its own.
    WWW::DisposeOnMainThread(request, FromManagedBool(cancel));
}

ManagedBool WWW_get_isDone(MonoObject* self) { return ToManagedBool(SelfRequest(self).IsDone()); }
float WWW_get_progress(MonoObject* self) { return SelfRequest(self).GetProgress(); }
float WWW_get_uploadProgress(MonoObject* self) { return SelfRequest(self).GetUploadProgress(); }
// Reports GetSize at any time, so it can be read while the transfer is still running. get_size
// returns the same figure but holds it back as 0 until the data may be read.
int WWW_get_bytesDownloaded(MonoObject* self) { return SelfRequest(self).GetSize(); }

int WWW_get_size(MonoObject* self)
{
    WWW& request = SelfRequest(self);
    return request.HasDownloadedOrMayBlock() ? request.GetSize() : 0;
}

MonoString* WWW_get_url(MonoObject* self) { return ManagedStringFromCString(SelfRequest(self).GetUrl()); }

// No error is reported as null, not as an empty string, so scripts can test the property against
// null.
MonoString* WWW_get_error(MonoObject* self)
{
    WWW& request = SelfRequest(self);
    const EngineString error = request.GetError();
    return error.empty() ? nullptr : ManagedStringFromEngineString(error);
}

MonoString* WWW_get_responseHeadersString(MonoObject* self)
{
    WWW& request = SelfRequest(self);
    return ManagedStringFromEngineString(request.GetResponseHeaders());
}

int WWW_get_threadPriority(MonoObject* self) { return SelfRequest(self).GetThreadPriority(); }
void WWW_set_threadPriority(MonoObject* self, int priority) { SelfRequest(self).SetThreadPriority(priority); }

// Copies the bytes into a new managed array, so the script's copy does not depend on the request.
// Missing bytes or a size of 0 or less give an empty array rather than null.
MonoArray* NewByteArray(const std::uint8_t* bytes, int size)
{
    // The sign is tested before the cast: a size of -1 would otherwise turn into 4294967295
    // elements.
    const std::uint32_t length = size > 0 && bytes != nullptr ? std::uint32_t(size) : 0;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_byte_class)(), length);
    // Skipped for an empty array, where bytes may be null and there is no first element to
    // address.
    if (length > 0)
        std::memcpy(ManagedArrayElementAddress(array, 0, 1), bytes, length);
    return array;
}

// Has two different empty answers: null for a cached request, which is refused with an error, and
// an array of length 0 while the data is not ready.
MonoArray* WWW_get_bytes(MonoObject* self)
{
    WWW& request = SelfRequest(self);
    if (RefusedAsCached(request))
        return nullptr;
    if (!request.HasDownloadedOrMayBlock())
        return NewByteArray(nullptr, 0);
    const std::uint8_t* data = request.GetData();
    return NewByteArray(data, request.GetSize());
}

// Makes a new texture on each call, so a script that reads it repeatedly gets separate objects.
// The refusal comes first, so that no texture is created for a cached request.
MonoObject* WWW_GetTexture(MonoObject* self, ManagedBool markNonReadable)
{
    WWW& request = SelfRequest(self);
    if (RefusedAsCached(request))
        return nullptr;
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    if (texture == nullptr)
        return nullptr;
    // Not ready: the loader makes what it makes of no bytes (the placeholder).
    const bool ready = request.HasDownloadedOrMayBlock();
    const std::uint8_t* data = ready ? request.GetData() : nullptr;
    // A negative size must not reach the conversion to the unsigned size_t, where it would become
    // enormous. Not ready and empty both end as 0.
    const std::size_t size = ready && request.GetSize() > 0 ? std::size_t(request.GetSize()) : 0;
    LoadMemoryImageIntoTexture(*texture, data, size, kImageKeepPixels, FromManagedBool(markNonReadable));
    return WrapperForObject(texture);
}

// Unlike WWW_GetTexture, it leaves the texture exactly as it was when the data is not ready. The
// texture argument is resolved only after these checks, so a bad one goes unnoticed until the
// request is ready.
void WWW_LoadImageIntoTexture(MonoObject* self, MonoObject* managedTexture)
{
    WWW& request = SelfRequest(self);
    if (RefusedAsCached(request) || !request.HasDownloadedOrMayBlock())
        return;
    Texture2D& texture = ResolveSelf<Texture2D>(managedTexture);
    const std::uint8_t* data = request.GetData();
    const int size = request.GetSize();
    // A texture in a DXT format compresses what it loads.
    texture.LoadImage(data, size > 0 ? std::size_t(size) : 0);
}

// Passes the request on as a stream source without asking whether it has finished, in contrast to
// WWW_get_oggVorbis. The script's audioType is not checked here either.
MonoObject* WWW_GetAudioClip(MonoObject* self, ManagedBool threeD, ManagedBool stream, int audioType)
{
    WWW& request = SelfRequest(self);
    AudioModuleInterface* audio = AudioModuleInterface::Get();
    // The module is tested first, so without audio the result is null and no error about cached
    // data is logged.
    if (audio == nullptr || RefusedAsCached(request))
        return nullptr;
    return WrapperOrNull(audio->CreateAudioClipFromDownload(AsWebStreamSource(request), FromManagedBool(threeD),
                                                          FromManagedBool(stream), audioType));
}

MonoObject* WWW_get_movie(MonoObject* self)
{
    WWW& request = SelfRequest(self);
    if (RefusedAsCached(request))
        return nullptr;
    AudioModuleInterface* audio = AudioModuleInterface::Get();
    if (audio == nullptr)
        return nullptr;
    return WrapperOrNull(audio->CreateMovieTextureFromDownload(AsWebStreamSource(request)));
}

// Checks in order the module, the platform's support for ogg, then the request. On a platform
// without ogg the script thus gets that error even for a cached or unfinished request.
MonoObject* WWW_get_oggVorbis(MonoObject* self)
{
    WWW& request = SelfRequest(self);
    AudioModuleInterface* audio = AudioModuleInterface::Get();
    if (audio == nullptr)
        return nullptr;
    if (!audio->IsUsableAudioExtension("ogg"))
    {
        ErrorString("Streaming of 'ogg' on this platform is not supported");
        return nullptr;
    }
    if (RefusedAsCached(request) || !request.HasDownloadedOrMayBlock())
        return nullptr;
    return WrapperOrNull(audio->CreateAudioClipFromOggDownload(AsWebStreamSource(request)));
}

// The bundle of the finished request's data (the same object on every ask); a cached request's
// through the download cache.
MonoObject* WWW_get_assetBundle(MonoObject* self)
{
    // The one data call without RefusedAsCached, since the bundle is what a cached request exists
    // to give.
    return WrapperForObject(AssetBundleForWebRequest(SelfRequest(self)));
}

// Loads nothing: once the request's data may be read, it only logs that the file was asked for.
void WWW_LoadMorvoWeb(MonoObject* self)
{
    WWW& request = SelfRequest(self);
    if (!request.HasDownloadedOrMayBlock())
        return;
    char message[512];
    // snprintf cuts the text at 511 characters and still terminates it, so a very long address
    // loses the end of the message but cannot overrun the buffer.
    std::snprintf(message, sizeof message,
                  "Requested loading morvo web file %s. This will only be loaded in the web player.", request.GetUrl());
    LogString(message);
}

// Fetches the text in one call, with no managed WWW object involved. The request's reference
// therefore stays with this function, which must release it on every path, and a failed wait gives
// an empty string rather than null.
MonoString* WWW_GetURL(MonoString* url)
{
    WWW* request = nullptr;
    {
        const EngineString address = EngineStringFromManaged(url);
        request = WWW::Create(address.CStr(), nullptr, -1, WWWHeaders(), 1, false, 0, 0);
    }
    MonoString* text = nullptr;
    if (request->HasDownloadedOrMayBlock())
    {
        const std::uint8_t* data = request->GetData();
        const int size = request->GetSize();
        // The length is passed explicitly because downloaded bytes carry no terminating zero of
        // their own. Null data or a size of 0 or less counts as 0 characters.
        text = ManagedStringFromChars(reinterpret_cast<const char*>(data), data != nullptr && size > 0 ? size : 0);
    }
    else
        text = ManagedStringFromCString("");
    // Must come after the text is made, because data points into memory that belongs to the
    // request.
    request->Release();
    return text;
}

// ---- coroutines ----

void* RequestOfManagedWWW(MonoObject* managed)
{
    // The result travels through the hooks as an untyped pointer and comes back as the request
    // argument of ContinueCoroutineWhenDone, which casts it to WWW*. Null means there is no
    // request to wait for.
    return managed != nullptr ? OwnedHandleNativePointer(managed) : nullptr;
}

// ReleaseCoroutine goes along with the callback so that the request can let go of the coroutine it
// was given. The owner's instance ID is kept beside the pointer because the two together identify
// the wait.
void ContinueCoroutineWhenDone(void* request, std::int32_t ownerInstanceID, Coroutine* coroutine)
{
    static_cast<WWW*>(request)->CallWhenDone(&ContinueCoroutine, ownerInstanceID, coroutine, &ReleaseCoroutine);
}

// Takes no request: the wait is found by the owner and coroutine alone, so both must equal the
// values it was registered with.
void CancelContinueCoroutine(std::int32_t ownerInstanceID, Coroutine* coroutine)
{
    WWW::CancelCallWhenDone(ownerInstanceID, coroutine);
}
} // namespace

const CoroutineDownloadHooks& WWWCoroutineDownloadHooks()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The entries are matched by position, so their order must follow the fields of
    // CoroutineDownloadHooks.
    static const CoroutineDownloadHooks hooks = {&RequestOfManagedWWW, &ContinueCoroutineWhenDone,
                                                 WWW::GetDonePollCallback(), &CancelContinueCoroutine};
    return hooks;
}

// DestroyWWW alone is marked AnyThread; a further call that the finaliser needs would have to be
// marked too. The .ctor row is the cached form, while ordinary requests come in through InitWWW.
// The last row has no function above and uses a shared stub.
#define WWW_CALLS(CALL)                                                                                  \
    CALL("MorvoEngine.WWW::InitWWW", WWW_InitWWW)                                                       \
    CALL("MorvoEngine.WWW::.ctor", WWW_CtorCached)                                                      \
    CALL("MorvoEngine.WWW::DestroyWWW", WWW_DestroyWWW, AnyThread)                                      \
    CALL("MorvoEngine.WWW::get_isDone", WWW_get_isDone)                                                 \
    CALL("MorvoEngine.WWW::get_progress", WWW_get_progress)                                             \
    CALL("MorvoEngine.WWW::get_uploadProgress", WWW_get_uploadProgress)                                 \
    CALL("MorvoEngine.WWW::get_bytesDownloaded", WWW_get_bytesDownloaded)                               \
    CALL("MorvoEngine.WWW::get_size", WWW_get_size)                                                     \
    CALL("MorvoEngine.WWW::get_url", WWW_get_url)                                                       \
    CALL("MorvoEngine.WWW::get_error", WWW_get_error)                                                   \
    CALL("MorvoEngine.WWW::get_responseHeadersString", WWW_get_responseHeadersString)                   \
    CALL("MorvoEngine.WWW::get_threadPriority", WWW_get_threadPriority)                                 \
    CALL("MorvoEngine.WWW::set_threadPriority", WWW_set_threadPriority)                                 \
    CALL("MorvoEngine.WWW::get_bytes", WWW_get_bytes)                                                   \
    CALL("MorvoEngine.WWW::GetTexture", WWW_GetTexture)                                                 \
    CALL("MorvoEngine.WWW::LoadImageIntoTexture", WWW_LoadImageIntoTexture)                             \
    CALL("MorvoEngine.WWW::GetAudioClip", WWW_GetAudioClip)                                             \
    CALL("MorvoEngine.WWW::get_movie", WWW_get_movie)                                                   \
    CALL("MorvoEngine.WWW::get_oggVorbis", WWW_get_oggVorbis)                                           \
    CALL("MorvoEngine.WWW::get_assetBundle", WWW_get_assetBundle)                                       \
    CALL("MorvoEngine.WWW::LoadMorvoWeb", WWW_LoadMorvoWeb)                                             \
    CALL("MorvoEngine.WWW::GetURL", WWW_GetURL)                                                         \
    CALL("MorvoEngine.WWW::enforceWebSecurityRestrictions", NoOpBindings::ReturnsFalse)

MORVO_DEFINE_BINDING_TABLE(g_WWWBindings, WWW_CALLS)
