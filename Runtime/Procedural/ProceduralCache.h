#pragma once

// The procedural cache: generated textures kept on disk in one entry folder per material inside
// the download cache, one "<package UID>.cache" file per texture, so that a later run reads the
// pixels instead of computing them. Every name on disk is made of digits only: nothing read from
// data can lead a path out of the cache folder.
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Procedural/ProceduralInterfaces.h"
#include "Runtime/Textures/TextureFormat.h"

#include <cstdint>
#include <set>
#include <vector>

class DownloadCacheFolder;

// One texture of a material as the cache sees it.
struct ProceduralCacheTexture
{
    ProceduralSystemTexture* texture = nullptr;
    std::uint32_t packageUID = 0;
    TextureFormat formatInUse = kTexFormatRGBA32;
    // Generated or baked pixels are uploaded: an existing file is kept as it is.
    bool hasUploadedPixels = false;
};

// The 16 hash bytes, each as an unsigned decimal without separators (16 to 48 digits).
EngineString ProceduralCacheEntryName(const std::uint8_t hash[16]);
EngineString ProceduralCacheFileName(std::uint32_t packageUID);
// Bytes of the record's mipmap chain (0 levels meaning the full chain) in the format in use.
std::uint64_t ProceduralCachePixelBytes(const ProcEngineTexture& record, TextureFormat format);

// With checkOnly: whether the file's size matches its stated pixel size. Else reads the record and
// the pixels (allocated under Procedural, alignment 16) into record; the record must name the
// engine format of the format in use and the pixels be exactly the chain it describes in it, or
// nothing is kept.
bool ReadProceduralCacheFile(const char* path, TextureFormat formatInUse, ProcEngineTexture& record, bool checkOnly);
// Writes the record and its pixels after the cache made room for them (space may be null); pixels
// in another engine format than the texture's format in use are not written.
bool WriteProceduralCacheFile(const char* path, const ProceduralCacheTexture& texture, const ProcEngineTexture& record,
                              DownloadCacheFolder* space);

// Whether a material reads and writes the cache: loading behaviour 4 or 5, inputs unchanged since
// it was stored, and for writing not yet written.
bool CanReadProceduralCache(const ProceduralSystemMaterial& material);
bool CanWriteProceduralCache(const ProceduralSystemMaterial& material);

// The entry folder of one material in a download cache folder.
class ProceduralCacheEntry
{
public:
    ProceduralCacheEntry(DownloadCacheFolder& cache, const std::uint8_t hash[16]);

    const EngineString& GetFolder() const { return m_Folder; }
    bool IsCachedDataAvailable(const std::vector<ProceduralCacheTexture>& textures) const;
    // Reads every texture's file into outputs (pixels owned by outputs); a texture read adds its
    // package UID to loaded, a bad file is deleted. True when every texture came from the cache.
    bool Load(const std::vector<ProceduralCacheTexture>& textures, ProceduralOutputMap& outputs,
              std::set<std::uint32_t>& loaded);
    // Writes the computed textures that were not loaded. True when the entry keeps files (the
    // material is then flagged as written); else the folder is gone.
    bool Save(const std::vector<ProceduralCacheTexture>& textures, const ProceduralOutputMap& outputs,
              const std::set<std::uint32_t>& loaded);

private:
    std::vector<EngineString> ReadNames() const;
    void KeepNames(const std::vector<EngineString>& names, bool isNewEntry, std::uint64_t bytes);

    DownloadCacheFolder& m_Cache;
    EngineString m_Name;
    EngineString m_Folder;
};
