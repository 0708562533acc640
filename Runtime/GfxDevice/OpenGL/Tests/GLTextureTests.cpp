// Textures on Mesa: uploads read back from GL, sampler settings queried from GL, the unit cache by
// call counts, and what the device asks of the driver, recorded at the table.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLTextures.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"
#include "Runtime/Textures/TextureFormat.h"

#include <cmath>
#include <vector>

namespace
{
// One compressed upload as the device asked for it: full is true for a whole image and false for a
// sub-image update.
struct CompressedCall
{
    bool full;
    GLint level;
    GLsizei width;
};
// A GL entry point is a plain function with no user pointer, so the recorders write to a global.
// SetUp() empties it for each test.
std::vector<CompressedCall> g_Compressed;

// Its parameters must match the GL entry point, since it is installed through a void* cast that
// the compiler cannot check. The call is not passed on, so the driver needs no support for the
// format.
void RecordCompressedImage(GLenum, GLint level, GLenum, GLsizei width, GLsizei, GLint, GLsizei, const void*)
{
    g_Compressed.push_back({true, level, width});
}
// The two GLint after the level are the x and y offsets; the width comes after them here, unlike
// in the whole-image call.
void RecordCompressedSubImage(GLenum, GLint level, GLint, GLint, GLsizei width, GLsizei, GLenum, GLsizei, const void*)
{
    g_Compressed.push_back({false, level, width});
}
// Gives the same answer to any query, so a tile width and a tile height both come out as 128. One
// value is written, whatever count the caller gives.
void PageSize128(GLenum, GLenum, GLenum, GLsizei, GLint* values)
{
    values[0] = 128;
}

// Adds the device, an empty list of compressed calls and two queries. The queries read the texture
// bound to the active unit, so a test binds the one it means before calling them.
class GLTextureTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        ASSERT_NE(CreateDevice(), nullptr);
        g_Compressed.clear();
    }
    static GLint LevelParameter(GLenum target, int level, GLenum name)
    {
        // GL leaves the value alone when a query fails; -1 then shows as a mismatch.
        GLint value = -1;
        gl::glGetTexLevelParameteriv(target, level, name, &value);
        return value;
    }
    static GLint Parameter(GLenum target, GLenum name)
    {
        GLint value = -1;
        gl::glGetTexParameteriv(target, name, &value);
        return value;
    }
};
} // namespace

TEST_F(GLTextureTest, SkippedLevelsUploadTheChainFromTheNextLevelOn)
{
    // 1024 x 1024 RGBA32 with 11 levels; each level's bytes are its level number.
    std::vector<UInt8> data;
    // 1024 >> level runs from 1024 down to 1 at level 10, which makes eleven levels. The fill
    // value tells later which source level landed where.
    for (int level = 0; level < 11; ++level)
        data.insert(data.end(), std::size_t(1024 >> level) * (1024 >> level) * 4, UInt8(level));
    const TextureID id = m_Device->CreateTextureID();
    ResetGLCallCounts();
    // One of the eleven levels is skipped: source level 1, 512 x 512 and filled with 1, becomes GL
    // level 0, and ten levels are sent.
    m_Device->UploadTexture2D(id, kTexDim2D, data.data(), int(data.size()), 1024, 1024, kTexFormatRGBA32, 11, 0, 1, 0,
                              0);
    EXPECT_EQ(GetGLCallCount(kGL_glTexImage2D), 10) << "a texture without storage is uploaded whole";
    const unsigned name = GetGLTexture(id);
    ASSERT_NE(name, 0u);
    // The size queries and glGetTexImage work on the bound texture, so the test binds the name
    // itself.
    gl::glBindTexture(GL_TEXTURE_2D, name);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 512);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 9, GL_TEXTURE_WIDTH), 1);
    std::vector<UInt8> level0(512 * 512 * 4);
    gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, level0.data());
    EXPECT_EQ(level0[0], 1);
    std::vector<UInt8> level9(4);
    gl::glGetTexImage(GL_TEXTURE_2D, 9, GL_RGBA, GL_UNSIGNED_BYTE, level9.data());
    // GL level 9 is source level 10, the 1 x 1 end of the chain.
    EXPECT_EQ(level9[0], 10);
    std::size_t recorded = 0;
    // The texture's memory is recorded under its TextureID cast to a pointer. The pointer is just
    // a key and is not to be read through.
    ASSERT_TRUE(FindExternalAllocation(reinterpret_cast<void*>(std::uintptr_t(id)), &recorded));
    // The squares add up to 349525 texels, at 4 bytes each 1398100 bytes; the skipped 1024 level
    // is not counted.
    EXPECT_EQ(recorded, 4u * (512 * 512 + 256 * 256 + 128 * 128 + 64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 1))
        << "bytes of ten levels from 512";

    // Again with updates asked: the storage exists, so every level is a sub-image update.
    ResetGLCallCounts();
    m_Device->UploadTexture2D(id, kTexDim2D, data.data(), int(data.size()), 1024, 1024, kTexFormatRGBA32, 11, 0, 1, 0,
                              0);
    EXPECT_EQ(GetGLCallCount(kGL_glTexImage2D), 0);
    EXPECT_EQ(GetGLCallCount(kGL_glTexSubImage2D), 10);

    // Data shorter than its chain claims uploads nothing.
    ResetGLCallCounts();
    // 4096 bytes are far below the 1024 x 1024 x 4 = 4194304 that the first level alone needs.
    m_Device->UploadTexture2D(id, kTexDim2D, data.data(), 4096, 1024, 1024, kTexFormatRGBA32, 11, 1, 0, 0, 0);
    EXPECT_EQ(GetGLCallCount(kGL_glTexImage2D) + GetGLCallCount(kGL_glTexSubImage2D), 0);
    m_Device->DeleteTexture(id);
    // Deleting the texture has to take its memory record away too.
    EXPECT_FALSE(FindExternalAllocation(reinterpret_cast<void*>(std::uintptr_t(id)), &recorded));
}

TEST_F(GLTextureTest, CompressedLevelsBelowOneBlockAreUploadedWhole)
{
    // Set by hand, so that DXT1 is taken as supported on any driver.
    gGraphicsCaps.hasS3TCCompression = true;
    // Installed after SetUp() has created the device; from here on compressed uploads end in the
    // recorders.
    ReplaceGLCall(kGL_glCompressedTexImage2DARB, reinterpret_cast<void*>(&RecordCompressedImage));
    ReplaceGLCall(kGL_glCompressedTexSubImage2DARB, reinterpret_cast<void*>(&RecordCompressedSubImage));
    // DXT1 8 x 8 with 4 levels: 32 + 8 + 8 + 8 bytes.
    std::vector<UInt8> data(56, 0);
    const TextureID id = m_Device->CreateTextureID();
    // Giving the ID a GL name first makes the upload treat the texture as an existing one, so
    // levels go out as sub-image updates where they can.
    GetOrCreateGLTexture(id);
    m_Device->UploadTexture2D(id, kTexDim2D, data.data(), int(data.size()), 8, 8, kTexFormatDXT1, 4, 0, 0, 0, 0);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(g_Compressed.size(), 4u);
    // DXT1 blocks are 4 x 4 texels. The 8 x 8 and 4 x 4 levels fill whole blocks and can be
    // updated in place.
    EXPECT_FALSE(g_Compressed[0].full);
    EXPECT_FALSE(g_Compressed[1].full);
    EXPECT_TRUE(g_Compressed[2].full) << "2 x 2";
    EXPECT_TRUE(g_Compressed[3].full) << "and every level after it";
    // The width passed is the level's own 2 texels, not rounded up to the block's 4, although the
    // data is a full 8-byte block.
    EXPECT_EQ(g_Compressed[2].width, 2);
}

TEST_F(GLTextureTest, TheUnitCacheBindsOnceAndDeletionForcesTheNextBind)
{
    std::vector<UInt8> pixels(4 * 4 * 4, 200);
    const TextureID id = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(id, kTexDim2D, pixels.data(), int(pixels.size()), 4, 4, kTexFormatRGBA32, 1, 1, 0, 0, 0);
    ResetGLCallCounts();
    // The first use on unit 3 costs one bind and one glTexEnvf for the last argument.
    m_Device->SetTexture(kShaderFragment, 3, 3, id, kTexDim2D, 0.5f);
    EXPECT_EQ(GetGLCallCount(kGL_glBindTexture), 1);
    EXPECT_EQ(GetGLCallCount(kGL_glTexEnvf), 1);
    EXPECT_EQ(m_Device->GetStateCache().units[3].target, GL_TEXTURE_2D);
    ResetGLCallCounts();
    m_Device->SetTexture(kShaderFragment, 3, 3, id, kTexDim2D, 0.5f);
    // NaN means that the last argument is left as it is. NaN compares unequal to everything, so a
    // plain comparison with the cached value would send it.
    m_Device->SetTexture(kShaderFragment, 3, 3, id, kTexDim2D, std::nanf(""));
    EXPECT_EQ(GetGLCallCount(kGL_glBindTexture), 0);
    EXPECT_EQ(GetGLCallCount(kGL_glTexEnvf), 0);
    EXPECT_EQ(GetGLCallCount(kGL_glEnable), 0);

    // GL may hand a deleted name out again. If the unit cache kept the old one, a new texture
    // under that name would pass for bound and its bind would be skipped.
    m_Device->DeleteTexture(id);
    EXPECT_EQ(GetGLTexture(id), 0u);
    m_Device->SetTexture(kShaderFragment, 3, 3, id, kTexDim2D, 0.5f);
    // The counts were last reset before the repeated calls, so this zero covers those, the
    // deletion and the call just made.
    EXPECT_EQ(GetGLCallCount(kGL_glBindTexture), 0) << "a texture without a name binds nothing";
    // The ID outlives its GL texture: uploading to it again gives it a new name.
    m_Device->UploadTexture2D(id, kTexDim2D, pixels.data(), int(pixels.size()), 4, 4, kTexFormatRGBA32, 1, 1, 0, 0, 0);
    ResetGLCallCounts();
    m_Device->SetTexture(kShaderFragment, 3, 3, id, kTexDim2D, 0.5f);
    // The one bind shows that the cache no longer takes unit 3 as set, even if GL reused the name.
    EXPECT_EQ(GetGLCallCount(kGL_glBindTexture), 1);
    m_Device->DeleteTexture(id);
}

TEST_F(GLTextureTest, SamplerSettingsReachGL)
{
    std::vector<UInt8> pixels(4 * 4 * 4, 0);
    const TextureID id = m_Device->CreateTextureID();
    // One level is enough although two cases set mipmap filters: the settings are queried and
    // nothing is drawn.
    m_Device->UploadTexture2D(id, kTexDim2D, pixels.data(), int(pixels.size()), 4, 4, kTexFormatRGBA32, 1, 1, 0, 0, 0);
    struct Case
    {
        int filter, wrap;
        bool mips;
        GLint min, mag, wrapS;
    };
    const Case cases[] = {
        {0, 0, false, GL_NEAREST, GL_NEAREST, GL_REPEAT},
        {2, 1, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE},
        {2, 1, true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE},
        {1, 0, true, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_REPEAT},
    };
    for (const Case& c : cases)
    {
        // Without mips, filter 2 falls back to plain linear; with mips, filter 1 picks the nearest
        // level and filter 2 blends two. Magnification has no mip forms, so both give linear
        // there.
        m_Device->SetTextureParams(id, kTexDim2D, c.filter, c.wrap, 4, c.mips, 0);
        // Parameter() reads the bound texture, so it is bound again after the device call.
        gl::glBindTexture(GL_TEXTURE_2D, GetGLTexture(id));
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), c.min) << c.filter << " " << c.mips;
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), c.mag) << c.filter;
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), c.wrapS) << c.wrap;
    }
    m_Device->DeleteTexture(id);
}

TEST_F(GLTextureTest, CubeVolumeAndSubRectangleUploadsReadBack)
{
    // Six 4 x 4 RGBA32 faces with 3 levels each; every face's bytes are its index.
    const int faceBytes = (16 + 4 + 1) * 4;
    // Each face takes 21 texels x 4 = 84 bytes and the faces follow one another, 504 bytes in all.
    // Values 10 to 15 tell them apart.
    std::vector<UInt8> cube;
    for (int face = 0; face < 6; ++face)
        cube.insert(cube.end(), faceBytes, UInt8(10 + face));
    const TextureID cubeID = m_Device->CreateTextureID();
    ResetGLCallCounts();
    m_Device->UploadTextureCube(cubeID, cube.data(), int(cube.size()), faceBytes, 4, kTexFormatRGBA32, 3, 1, 0);
    // Six faces with three levels each make 18 images.
    EXPECT_EQ(GetGLCallCount(kGL_glTexImage2D), 18);
    gl::glBindTexture(GL_TEXTURE_CUBE_MAP, GetGLTexture(cubeID));
    std::vector<UInt8> texel(4 * 4 * 4);
    // Negative Z is the last face in GL's order, index 5, so its bytes are 15. A wrong step
    // between faces would read another value.
    gl::glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
    EXPECT_EQ(texel[0], 15);
    // A face size that claims more than the data holds uploads nothing.
    ResetGLCallCounts();
    // Six faces of 84 bytes need 504 and just 100 are given; no face may go up, not even the
    // first, which would fit.
    m_Device->UploadTextureCube(cubeID, cube.data(), 100, faceBytes, 4, kTexFormatRGBA32, 3, 1, 0);
    EXPECT_EQ(GetGLCallCount(kGL_glTexImage2D), 0);

    if (gGraphicsCaps.has3DTexture)
    {
        // A 4 x 4 x 4 level and a 2 x 2 x 2 level, 256 + 32 = 288 bytes.
        std::vector<UInt8> volume(4 * 4 * 4 * 4 + 2 * 2 * 2 * 4, 7);
        const TextureID volumeID = m_Device->CreateTextureID();
        m_Device->UploadTexture3D(volumeID, volume.data(), int(volume.size()), 4, 4, 4, kTexFormatRGBA32, 2, 1);
        gl::glBindTexture(GL_TEXTURE_3D, GetGLTexture(volumeID));
        // Depth halves along with width and height: level 1 of a volume 4 deep is 2 deep.
        EXPECT_EQ(LevelParameter(GL_TEXTURE_3D, 1, GL_TEXTURE_DEPTH), 2);
        m_Device->DeleteTexture(volumeID);
    }

    std::vector<UInt8> flat(8 * 8 * 4, 0);
    const TextureID id = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(id, kTexDim2D, flat.data(), int(flat.size()), 8, 8, kTexFormatRGBA32, 1, 1, 0, 0, 0);
    const std::vector<UInt8> patch(2 * 2 * 4, 99);
    // A 2 x 2 patch at (6, 6) covers the last two columns and rows and ends exactly at the corner
    // of the 8 x 8 level.
    m_Device->UploadTextureSubData2D(id, patch.data(), int(patch.size()), 0, 6, 6, 2, 2, kTexFormatRGBA32, 0);
    // The patch needs 16 bytes and 8 are given. It aims at (0, 0), where a write would turn the
    // first texel from 0 to 99.
    m_Device->UploadTextureSubData2D(id, patch.data(), 8, 0, 0, 0, 2, 2, kTexFormatRGBA32, 0); // too short
    gl::glBindTexture(GL_TEXTURE_2D, GetGLTexture(id));
    std::vector<UInt8> read(8 * 8 * 4);
    gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    // Texel (7, 7) starts at byte 252, the last one of the image.
    EXPECT_EQ(read[(7 * 8 + 7) * 4], 99);
    EXPECT_EQ(read[0], 0);
    m_Device->DeleteTexture(id);
    m_Device->DeleteTexture(cubeID);

    LogCapture log;
    // A 3D dimension passed to the 2D upload has to be reported in the log.
    m_Device->UploadTexture2D(id, kTexDim3D, flat.data(), int(flat.size()), 8, 8, kTexFormatRGBA32, 1, 1, 0, 0, 0);
    EXPECT_TRUE(log.Contains("Incorrect texture dimension!"));
}

TEST_F(GLTextureTest, SparseTexturesMustBeWholeTiles)
{
    // With the tile size fixed at 128 the result does not depend on the driver's sparse texture
    // support.
    ReplaceGLCall(kGL_glGetInternalformativ, reinterpret_cast<void*>(&PageSize128));
    const TextureID id = m_Device->CreateTextureID();
    LogCapture log;
    // 1000 is 7 x 128 + 104, so neither side is a whole number of tiles.
    const SparseTextureInfo info = m_Device->CreateSparseTexture(id, 1000, 1000, kTexFormatRGBA32, 1, 0);
    // A refused texture reports tiles of 1 x 1.
    EXPECT_EQ(info.tileWidth, 1);
    EXPECT_EQ(info.tileHeight, 1);
    EXPECT_TRUE(log.Contains("Sparse textures on OpenGL must be multiple of tile size. Tile size for this format is "
                             "128x128; trying to create texture of size 1000x1000"));
    // 128 x 128 is exactly one tile, so the size is fine here and the format is the reason for the
    // refusal.
    const SparseTextureInfo alpha = m_Device->CreateSparseTexture(id, 128, 128, kTexFormatAlpha8, 1, 0);
    EXPECT_EQ(alpha.tileWidth, 1);
    EXPECT_TRUE(log.Contains("Sparse textures on OpenGL can't use Alpha8 format"));
    ResetGLCallCounts();
    // Both creations above were refused, so the ID has no sparse texture behind it and the upload
    // must return before its first GL call.
    m_Device->UploadSparseTextureTile(id, 0, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(GetTotalGLCallCount(), 0) << "no record, nothing to do";
    m_Device->DeleteTexture(id);
}
