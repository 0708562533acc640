/*
 * Serves library loads and entry point lookups from a small fixed table of providers. Installing a
 * provider fills a slot, loading a library returns a pointer to that slot, and entry point lookups
 * go to the slot's function. A slot counts as free while its lookup is null. The table is not
 * locked, so installing must not overlap with other use.
 */
#include "Runtime/GfxDevice/D3DLibraryLoader.h"

#include <strings.h>

// A handful of named providers; the loaded "library" is the provider's slot.
struct D3DLibrary
{
    char name[32];
    D3DLibraryEntryLookup lookup;
};

static const int kMaxProviders = 8;
static D3DLibrary sProviders[kMaxProviders];

static D3DLibrary* FindProvider(const char* libraryName)
{
    for (D3DLibrary& provider : sProviders)
        if (provider.lookup != nullptr && strcasecmp(provider.name, libraryName) == 0)
            return &provider;
    return nullptr;
}

void SetD3DLibraryProvider(const char* libraryName, D3DLibraryEntryLookup lookup)
{
    if (libraryName == nullptr)
        return;
    // A null lookup for an installed name empties its slot, which can then be taken by another
    // name.
    if (D3DLibrary* existing = FindProvider(libraryName))
    {
        existing->lookup = lookup;
        return;
    }
    if (lookup == nullptr)
        return;
    for (D3DLibrary& provider : sProviders)
    {
        if (provider.lookup != nullptr)
            continue;
        unsigned i = 0;
        for (; libraryName[i] != '\0' && i + 1 < sizeof(provider.name); ++i)
            provider.name[i] = libraryName[i];
        provider.name[i] = '\0';
        provider.lookup = lookup;
        return;
    }
}

D3DLibrary* D3DLoadLibrary(const char* libraryName)
{
    return libraryName != nullptr ? FindProvider(libraryName) : nullptr;
}

void* D3DGetProcAddress(D3DLibrary* library, const char* entryName)
{
    // The lookup can be null here when the provider was removed after the library was loaded.
    if (library == nullptr || library->lookup == nullptr || entryName == nullptr)
        return nullptr;
    return library->lookup(entryName);
}

void D3DFreeLibrary(D3DLibrary*)
{
    // Providers live as long as the test that installed them.
}
