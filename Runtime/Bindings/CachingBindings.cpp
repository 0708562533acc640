// MorvoEngine.Caching: the download cache of versioned bundles, seen from scripts (this
// application's cache folder unless a call names another); MorvoEngine.MorvoLogWriter: managed text
// into the player log. Every Caching call sets the cache up on first use.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Web/DownloadCache.h"

#include <cstdint>
#include <string_view>

namespace
{
// The managed CacheIndex's layout: a string reference, then two 32-bit values.
struct ManagedCacheIndex
{
    // A managed reference, so Caching_get_index stores it through the write barrier, while the two
    // integers are plain assignments. The order and size of the fields matter, because sizeof of
    // this struct is the stride used to find array elements: 16 bytes with 8-byte pointers.
    MonoString* name;
    std::int32_t bytesUsed;
    std::int32_t expires;
};

// This application's folder; null when the cache has none (no per-user base or no application
// name), and then every call answers as an empty cache and changes nothing.
DownloadCacheFolder* ApplicationFolder()
{
    DownloadCache* cache = DownloadCache::Get();
    return cache != nullptr ? cache->GetFolder() : nullptr;
}

// Shared by the occupied and free-space getters, so both treat a missing folder as 0 bytes in use.
std::int64_t SpaceOccupied()
{
    DownloadCacheFolder* folder = ApplicationFolder();
    return folder != nullptr ? std::int64_t(folder->GetSpaceOccupied()) : 0;
}

std::int64_t MaximumSpace()
{
    DownloadCacheFolder* folder = ApplicationFolder();
    return folder != nullptr ? std::int64_t(folder->GetMaximumSpace()) : 0;
}

// False stands both for a missing folder and for a Clean that reported failure; a script can't
// tell the two apart.
ManagedBool Caching_CleanCache()
{
    DownloadCacheFolder* folder = ApplicationFolder();
    return ToManagedBool(folder != nullptr && folder->Clean());
}

// The cache refuses any name but a plain folder name under its root, so a script never reaches
// outside the cache.
ManagedBool Caching_CleanNamedCache(MonoString* name)
{
    bool cleaned = false;
    {
        // The string view below borrows these characters, so the converted text has to stay a
        // named local until the cache call has returned. The length is passed along, so the cache
        // needs no terminator to find the end.
        const EngineString text = EngineStringFromManaged(name);
        cleaned = DownloadCache::Get()->CleanNamedCache(std::string_view(text.CStr(), text.size()));
    }
    return ToManagedBool(cleaned);
}

// Asks the cache object directly instead of going through ApplicationFolder; the URL and the
// version together select the entry.
ManagedBool Caching_IsVersionCached(MonoString* url, int version)
{
    bool cached = false;
    {
        const EngineString text = EngineStringFromManaged(url);
        cached = DownloadCache::Get()->IsVersionCached(std::string_view(text.CStr(), text.size()), version);
    }
    return ToManagedBool(cached);
}

ManagedBool Caching_MarkAsUsed(MonoString* url, int version)
{
    bool marked = false;
    {
        const EngineString text = EngineStringFromManaged(url);
        marked = DownloadCache::Get()->MarkAsUsed(std::string_view(text.CStr(), text.size()), version);
    }
    return ToManagedBool(marked);
}

// Builds a new array with one element per cache folder, filled in place. A missing CacheIndex
// class gives a null array, whereas a cache with no folders gives an array of length 0.
MonoArray* Caching_get_index()
{
    MonoClass* klass = EngineAssemblyClass("CacheIndex");
    if (klass == nullptr)
        return nullptr;
    const std::vector<DownloadCacheFolder*>& folders = DownloadCache::Get()->GetAllCaches();
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i)
    {
        // The name first: making it may collect, and the element's address is taken after.
        MonoString* name = ManagedStringFromEngineString(folders[i]->GetName());
        auto* element =
            static_cast<ManagedCacheIndex*>(ManagedArrayElementAddress(array, std::uint32_t(i), sizeof(ManagedCacheIndex)));
        // Only the low 32 bits fit the managed field: 3,000,000,000 bytes arrive as
        // -1,294,967,296. The expiration time below is narrowed in the same way.
        element->bytesUsed = std::int32_t(std::uint32_t(folders[i]->GetSpaceOccupied()));
        element->expires = std::int32_t(std::uint32_t(std::uint64_t(folders[i]->GetExpirationTime())));
        MONO(mono_gc_wbarrier_generic_store)(&element->name, reinterpret_cast<MonoObject*>(name));
    }
    return array;
}

// The limit minus the use, computed at each call. It is 0 without a folder (0 - 0) and goes
// negative when more is stored than the limit allows: a limit of 100 with 120 in use gives -20.
std::int64_t Caching_get_spaceFree()
{
    return MaximumSpace() - SpaceOccupied();
}

std::int64_t Caching_get_spaceOccupied()
{
    return SpaceOccupied();
}

std::int64_t Caching_get_maximumAvailableDiskSpace()
{
    return MaximumSpace();
}

// The signed managed value is converted to unsigned without a range check, so -1 is handed on as
// 18446744073709551615.
void Caching_set_maximumAvailableDiskSpace(std::int64_t bytes)
{
    if (DownloadCacheFolder* folder = ApplicationFolder())
        folder->SetMaximumSpace(std::uint64_t(bytes));
}

int Caching_get_expirationDelay()
{
    DownloadCacheFolder* folder = ApplicationFolder();
    return folder != nullptr ? folder->GetExpirationDelay() : 0;
}

void Caching_set_expirationDelay(int seconds)
{
    if (DownloadCacheFolder* folder = ApplicationFolder())
        folder->SetExpirationDelay(seconds);
}

// The switch belongs to the cache as a whole, not to a folder, so it doesn't depend on
// ApplicationFolder.
ManagedBool Caching_get_enabled()
{
    return ToManagedBool(DownloadCache::Get()->IsEnabled());
}

void Caching_set_enabled(ManagedBool enabled)
{
    DownloadCache::Get()->SetEnabled(FromManagedBool(enabled));
}

// Without a folder this stays false, so a script that waits for readiness must be able to give up.
ManagedBool Caching_get_ready()
{
    DownloadCacheFolder* folder = ApplicationFolder();
    return ToManagedBool(folder != nullptr && folder->IsReady());
}

void MorvoLogWriter_WriteStringToMorvoLog(MonoString* text)
{
    // Null text is dropped without a log line or an exception.
    if (text == nullptr)
        return;
    const EngineString utf8 = EngineStringFromManaged(text);
    // The text is an argument and not the format, so a message such as "50% done" prints as it
    // stands. No line break is added here.
    PrintConsole("%s", utf8.CStr());
}
} // namespace

// Some managed names share one function: spaceFree with spaceAvailable, and spaceOccupied with
// spaceUsed. DeleteFromCache and GetVersionFromCache are bound to shared no-op functions and don't
// reach the cache.
#define CACHING_CALLS(CALL)                                                                           \
    CALL("MorvoEngine.Caching::CleanCache", Caching_CleanCache)                                      \
    CALL("MorvoEngine.Caching::CleanNamedCache", Caching_CleanNamedCache)                            \
    CALL("MorvoEngine.Caching::DeleteFromCache", NoOpBindings::ReturnsFalse)                         \
    CALL("MorvoEngine.Caching::GetVersionFromCache", NoOpBindings::ReturnsMinusOne)                  \
    CALL("MorvoEngine.Caching::IsVersionCached", Caching_IsVersionCached)                            \
    CALL("MorvoEngine.Caching::MarkAsUsed", Caching_MarkAsUsed)                                      \
    CALL("MorvoEngine.Caching::get_index", Caching_get_index)                                        \
    CALL("MorvoEngine.Caching::get_spaceFree", Caching_get_spaceFree)                                \
    CALL("MorvoEngine.Caching::get_spaceAvailable", Caching_get_spaceFree)                           \
    CALL("MorvoEngine.Caching::get_spaceOccupied", Caching_get_spaceOccupied)                        \
    CALL("MorvoEngine.Caching::get_spaceUsed", Caching_get_spaceOccupied)                            \
    CALL("MorvoEngine.Caching::get_maximumAvailableDiskSpace", Caching_get_maximumAvailableDiskSpace) \
    CALL("MorvoEngine.Caching::set_maximumAvailableDiskSpace", Caching_set_maximumAvailableDiskSpace) \
    CALL("MorvoEngine.Caching::get_expirationDelay", Caching_get_expirationDelay)                    \
    CALL("MorvoEngine.Caching::set_expirationDelay", Caching_set_expirationDelay)                    \
    CALL("MorvoEngine.Caching::get_enabled", Caching_get_enabled)                                    \
    CALL("MorvoEngine.Caching::set_enabled", Caching_set_enabled)                                    \
    CALL("MorvoEngine.Caching::get_ready", Caching_get_ready)

#define MORVO_LOG_WRITER_CALLS(CALL) \
    CALL("MorvoEngine.MorvoLogWriter::WriteStringToMorvoLog", MorvoLogWriter_WriteStringToMorvoLog)

// One table per managed class, named in the g_<Class>Bindings form that BindingTables.h declares.
// Adding or removing a call also changes the total that BindingClassEntry::expectedCalls
// describes; the Caching list has 18.
MORVO_DEFINE_BINDING_TABLE(g_CachingBindings, CACHING_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_MorvoLogWriterBindings, MORVO_LOG_WRITER_CALLS)
