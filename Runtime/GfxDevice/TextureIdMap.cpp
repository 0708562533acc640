#include "Runtime/GfxDevice/TextureIdMap.h"

#include <new>

namespace
{
// Constructed in place on first use and never destroyed: textures may be released after every
// static destructor has run.
alignas(TextureIdMap) unsigned char gTextureIdMapStorage[sizeof(TextureIdMap)];
TextureIdMap* gTextureIdMap = nullptr;

TextureIdMap& Map()
{
    if (gTextureIdMap == nullptr)
        gTextureIdMap = new (gTextureIdMapStorage) TextureIdMap(TextureIdMap::kMinimumBuckets, kMemSTL);
    return *gTextureIdMap;
}

std::int32_t KeyOf(TextureID id)
{
    return static_cast<std::int32_t>(id);
}
} // namespace

void InitializeTextureIdMap()
{
    Map();
}

const TextureIdMap& GetTextureIdMap()
{
    return Map();
}

void TextureIdMapSet(TextureID id, std::intptr_t native)
{
    Map().Set(KeyOf(id), native);
}

std::intptr_t TextureIdMapGet(TextureID id)
{
    return Map().Find(KeyOf(id));
}

void TextureIdMapRemove(TextureID id)
{
    Map().Erase(KeyOf(id));
}
