/*
 * Links a program from a cached driver binary when it can, and from source otherwise.
 * LinkProgramGLES derives a file path from the two shader texts, offers the stored binary to the
 * driver, and falls back to compiling and linking if that fails at any step. A successful source
 * link then writes the binary for the next run. All of this depends on gCacheFolder, which has to
 * be set first by InitShaderCacheGLES or SetShaderCacheFolderGLES; while it is empty, programs are
 * built from source and nothing is stored.
 */
#include "Runtime/GfxDevice/OpenGLES/GLESProgramCache.h"

#include "Platform/Linux/SystemHash.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/GfxDevice/GLSLSourceHelpers.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
std::string gCacheFolder;

// No driver binary comes near this; a larger file is damaged or not ours.
const long kMaxCachedBinaryBytes = 64L * 1024 * 1024;

bool ReadCacheFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    // ftell answers -1 on failure, which the size test below turns into a refusal.
    const long size = ok ? std::ftell(file) : -1;
    // A file without a format word, or of an absurd size, is refused before the driver sees it.
    ok = ok && size > 4 && size <= kMaxCachedBinaryBytes && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok)
    {
        bytes.resize(std::size_t(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

// Written beside the final name and renamed over it, so a reader never sees a half-written file.
void WriteCacheFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr)
        return;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even after a short write. Buffered data may reach the disk only in
    // fclose, so its result counts as much as that of fwrite before the rename.
    const bool closed = std::fclose(file) == 0;
    if (written && closed)
        std::rename(partial.c_str(), path.c_str());
    else
        std::remove(partial.c_str());
}

bool LoadCachedBinary(GLESProgramVariant& variant, const std::string& path, const std::string& vertexText,
                      ChannelBinding* channels, unsigned bindingsFrom)
{
    std::vector<unsigned char> bytes;
    if (!ReadCacheFile(path, bytes))
        return false;
    // Attribute bindings are set up here as well because a cache hit skips the vertex compile
    // step, which is otherwise what receives channels.
    if (bindingsFrom != 0)
        CopyAttributeBindingsGLES(bindingsFrom, variant.program);
    else if (!BindStandardAttributesGLES(variant.program, vertexText, channels))
        return false;
    GLenum format = 0;
    // The first four bytes are the format word in native byte order, and the rest is the driver's
    // data. ReadCacheFile has already refused files of four bytes or fewer, so at least one byte
    // of data remains.
    std::memcpy(&format, bytes.data(), 4);
    GLES_CALL(glProgramBinary)(variant.program, format, bytes.data() + 4, GLsizei(bytes.size() - 4));
    GLint linked = 0;
    GLES_CALL(glGetProgramiv)(variant.program, GL_LINK_STATUS, &linked);
    // A rejected binary shows up here as an unlinked program. The caller then links the same
    // program object from source.
    return linked != 0;
}

void StoreBinary(unsigned program, const std::string& path)
{
    GLint length = 0;
    GLES_CALL(glGetProgramiv)(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0 || length > kMaxCachedBinaryBytes)
        return;
    // Four bytes are reserved in front for the format, which is known only after the driver call.
    // A binary of 1000 bytes makes a file of 1004.
    std::vector<unsigned char> bytes(std::size_t(length) + 4);
    GLenum format = 0;
    GLsizei written = 0;
    GLES_CALL(glGetProgramBinary)(program, length, &written, &format, bytes.data() + 4);
    if (written <= 0 || written > length)
        return;
    // The driver may write less than the length it announced, so the unused tail is cut off before
    // storing.
    bytes.resize(std::size_t(written) + 4);
    std::memcpy(bytes.data(), &format, 4);
    WriteCacheFile(path, bytes);
}
} // namespace

bool InitShaderCacheGLES()
{
    const char* renderer = gGraphicsCaps.rendererString.c_str();
    if (std::strstr(renderer, "Immersion") != nullptr || std::strstr(renderer, "GC1000") != nullptr)
        return false;
    if (!GLES_HAS(glProgramBinary) || !GLES_HAS(glGetProgramBinary) || !GLES_HAS(glGetIntegerv))
        return false;
    GLint formats = 0;
    GLES_CALL(glGetIntegerv)(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    // A driver can expose the entry points and still support no binary format, in which case there
    // is nothing to cache.
    if (formats <= 0)
        return false;
    const EngineString base = GetTemporaryCachePath();
    if (base.empty())
        return false;
    std::string folder(base.c_str());
    folder += "/MorvoShaderCache/";
    if (!CreateDirectoryRecursive(folder))
        return false;
    // Assigned only once the directory exists, so an earlier failure leaves the previous folder
    // value in place.
    gCacheFolder = folder;
    return true;
}

const std::string& GetShaderCacheFolderGLES()
{
    return gCacheFolder;
}

void SetShaderCacheFolderGLES(const std::string& folder)
{
    gCacheFolder = folder;
    // LinkProgramGLES appends the file name directly, so the slash has to be there. An empty
    // folder stays empty, which keeps the cache off.
    if (!gCacheFolder.empty() && gCacheFolder.back() != '/')
        gCacheFolder += '/';
}

std::string ShaderCacheFileNameGLES(const std::string& vertexText, const std::string& fragmentText)
{
    // Length-prefixed so that moving text from one shader to the other changes the name.
    std::string message;
    // The texts "ab" and "c" join to the same string as "a" and "bc", but the prefixes 2 and 1
    // keep their digests apart.
    const std::uint64_t vertexLength = vertexText.size();
    message.append(reinterpret_cast<const char*>(&vertexLength), sizeof(vertexLength));
    message += vertexText;
    message += fragmentText;
    std::uint8_t digest[16];
    SystemMD5(message.data(), message.size(), digest);
    unsigned words[4];
    // Bytes are packed with the first one highest, so 12 34 56 78 becomes 0x12345678 whatever the
    // machine's byte order.
    for (int w = 0; w < 4; ++w)
        words[w] = unsigned(digest[w * 4]) << 24 | unsigned(digest[w * 4 + 1]) << 16 | unsigned(digest[w * 4 + 2]) << 8 |
                   unsigned(digest[w * 4 + 3]);
    return Hash128ToString(words);
}

bool LinkProgramGLES(GLESProgramVariant& variant, const std::string& vertexText, const std::string& fragmentText,
                     ChannelBinding* channels, unsigned bindingsFrom)
{
    const bool cached = gGraphicsCapsGLES.hasProgramBinaryCache && !gCacheFolder.empty();
    const std::string path = cached ? gCacheFolder + ShaderCacheFileNameGLES(vertexText, fragmentText) : std::string();
    if (cached && LoadCachedBinary(variant, path, vertexText, channels, bindingsFrom))
        return true;

    // Attribute locations take effect at the next link, so they must be copied before
    // glLinkProgram. On failure below, the shaders and program stay in variant for the caller to
    // delete.
    if (bindingsFrom != 0)
        CopyAttributeBindingsGLES(bindingsFrom, variant.program);
    if (!CompileVertexShaderGLES(variant.vertexShader, variant.program, vertexText,
                                 bindingsFrom == 0 ? channels : nullptr))
        return false;
    if (!CompileFragmentShaderGLES(variant.fragmentShader, fragmentText))
        return false;
    GLES_CALL(glAttachShader)(variant.program, variant.vertexShader);
    GLES_CALL(glAttachShader)(variant.program, variant.fragmentShader);
    GLES_CALL(glLinkProgram)(variant.program);
    GLint linked = 0;
    GLES_CALL(glGetProgramiv)(variant.program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        char log[4096] = {};
        GLsizei length = 0;
        GLES_CALL(glGetProgramInfoLog)(variant.program, sizeof(log), &length, log);
        if (log[0] != '\0')
            ErrorString((std::string("-------- GLSL error: ") + log + "\n\n").c_str());
        return false;
    }
    // Reached only when no cached binary was accepted, so this also replaces a file the driver
    // turned down.
    if (cached)
        StoreBinary(variant.program, path);
    return true;
}
