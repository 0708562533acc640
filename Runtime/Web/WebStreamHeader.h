#pragma once

// The web container: downloaded player data and asset bundles. A header (big-endian 32-bit numbers,
// zero-ended strings), then a data area stored as it is ("MorvoRaw") or as one LZMA stream
// ("MorvoWeb"). The uncompressed data starts with a directory of named files.

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>

struct WebStreamLevel
{
    // Data-area bytes (after the header) that must have arrived for the level to be complete.
    std::uint32_t compressedEnd = 0;
    // Uncompressed bytes that hold the level.
    std::uint32_t uncompressedEnd = 0;
};

struct WebStreamHeaderInfo
{
    std::uint32_t streamVersion = 0;
    EngineString playerVersion;
    EngineString engineVersion;
    std::uint32_t minimumSize = 0;
    std::uint32_t headerSize = 0;
    // 0 for stream version 1, which does not store it.
    std::uint32_t completeFileSize = 0;
    std::uint32_t levelsBeforeStreaming = 0;
    dynamic_array<WebStreamLevel> levels;
    bool headerComplete = false;
    bool compressed = false;
};

enum WebStreamHeaderResult
{
    kWebStreamHeaderComplete = 0,
    kWebStreamHeaderNeedsMoreData = 1,
    kWebStreamHeaderNotAContainer = 2,
};

// Headers larger than this are refused as not a container: a corrupt size would otherwise keep a
// reader waiting for bytes that never come.
constexpr std::uint32_t kWebStreamMaxHeaderSize = 1u << 24;

WebStreamHeaderResult WebStreamHeader(WebStreamHeaderInfo& info, const std::uint8_t* begin, const std::uint8_t* end);

// What the directory reader needs of a directory object: somewhere to put the files, the bytes the
// data area holds in all, and an error text.
class WebStreamFileSink
{
public:
    virtual ~WebStreamFileSink() = default;
    virtual void ClearFiles() = 0;
    virtual void AddFile(const char* name, std::uint32_t start, std::uint32_t end) = 0;
    // Uncompressed bytes expected in all: no file may end past them.
    virtual std::uint64_t GetExpectedSize() const = 0;
    virtual void SetError(const char* text) = 0;
};

constexpr const char* kWebStreamDirectoryError = "Invalid Morvo Web File (Can't read Directory).";

// Reads the directory at the start of the uncompressed data. Each line becomes a file [offset,
// offset + size); a line whose end wraps past 4 GB or passes the expected size refuses the
// container, as does a name or its two numbers running past the data.
bool ReadWebStreamDirectory(WebStreamFileSink& sink, const std::uint8_t* data, std::size_t length);
