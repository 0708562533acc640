// Splitting, compiling and linking GLSL ES programs on Mesa's ES 3 context, and the program-binary
// cache: files named by the texts, loaded instead of compiling, and damaged files rebuilt.
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESProgramCache.h"
#include "Runtime/GfxDevice/OpenGLES/Tests/GLESTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VBO.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// One text holds both stages. The matrix uniform stands outside the blocks, so splitting copies it
// into the vertex and the fragment source.
const char* const kProgramText = "uniform highp mat4 mvp;\n"
                                 "#ifdef VERTEX\n"
                                 "attribute highp vec4 _glesVertex;\n"
                                 "attribute lowp vec4 _glesColor;\n"
                                 "varying lowp vec4 c;\n"
                                 "void main() { gl_Position = mvp * _glesVertex; c = _glesColor; }\n"
                                 "#endif\n"
                                 "#ifdef FRAGMENT\n"
                                 "varying lowp vec4 c;\n"
                                 "void main() { gl_FragColor = c; }\n"
                                 "#endif\n";

// Skips names that start with a dot, which covers the folder itself and its parent. A folder that
// cannot be opened gives an empty list, and the order is whatever the system returns.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// A file that cannot be opened reads as empty, the same result as a file with no bytes.
std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The path hook reads this string on each call, so a test has to set it before anything asks for
// the cache path.
std::string gTestCacheBase;
bool TestNames(EngineString& company, EngineString& product)
{
    company = "Test Co";
    product = "Shader Game";
    return true;
}
EngineString TestCacheBase()
{
    return gTestCacheBase.c_str();
}
const ApplicationPathHooks kTestPaths = {nullptr, &TestNames, nullptr, &TestCacheBase};

class GLESProgramTest : public ::testing::Test
{
protected:
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
    // and not a literal. The slash is added because file names are appended to the folder
    // directly.
    void SetUp() override
    {
        ASSERT_TRUE(MakeTestGLESContextCurrent());
        gGraphicsCapsGLES = GraphicsCapsGLES();
        gGraphicsCaps.hasVertexTextures = true;
        char pattern[] = "/tmp/gles19-cache-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_Folder = std::string(pattern) + "/";
    }
    // rmdir removes only an empty folder, so the files go first. The cache folder setting is
    // global and is emptied too, or later links would still point at the deleted folder.
    void TearDown() override
    {
        for (const std::string& name : FilesIn(m_Folder))
            std::remove((m_Folder + name).c_str());
        ::rmdir(m_Folder.c_str());
        SetShaderCacheFolderGLES(std::string());
        gGraphicsCapsGLES = GraphicsCapsGLES();
    }
    // Links the program text into a fresh program object.
    bool Link(GLESProgramVariant& variant, const std::string& vertex, const std::string& fragment)
    {
        variant.program = GLES_CALL(glCreateProgram)();
        return LinkProgramGLES(variant, vertex, fragment, &m_Channels, 0);
    }
    // Works for variants loaded from the cache as well: their shader names are 0, which OpenGL ES
    // ignores on deletion. Resetting the variant keeps the old names from being used again.
    void Delete(GLESProgramVariant& variant)
    {
        GLES_CALL(glDeleteProgram)(variant.program);
        GLES_CALL(glDeleteShader)(variant.vertexShader);
        GLES_CALL(glDeleteShader)(variant.fragmentShader);
        variant = GLESProgramVariant();
    }
    std::string m_Folder;
    ChannelBinding m_Channels;
};
} // namespace

TEST(GLESShaderTextTest, SectionsKeepNestedBlocksAndShareTheCommonText)
{
    std::string vertex, fragment;
    // Each block taken out leaves its line break, which explains the two empty lines between
    // "common;" and "tail;". The stage's own text comes after this shared part. The inner #endif
    // closes only the nested block, so "v2;" still belongs to the vertex section.
    SplitGLESProgramText("common;\n#ifdef VERTEX\nv;\n#ifdef X\nnested;\n#endif\nv2;\n#endif\n"
                         "#ifdef FRAGMENT\nf;\n#endif\ntail;\n",
                         vertex, fragment);
    EXPECT_EQ(vertex, "common;\n\n\ntail;\n\nv;\n#ifdef X\nnested;\n#endif\nv2;\n");
    EXPECT_EQ(fragment, "common;\n\n\ntail;\n\nf;\n");

    std::string section, rest;
    // Without a closing #endif nothing is extracted: the section is empty and the text comes back
    // whole.
    ExtractSection("VERTEX", section, "#ifdef VERTEX\nnever closed\n", rest);
    EXPECT_TRUE(section.empty());
    EXPECT_EQ(rest, "#ifdef VERTEX\nnever closed\n");
}

TEST(GLESShaderTextTest, PrecisionGoesAfterTheLeadingDirectives)
{
    // A #version line must come first and #extension lines must precede other code, so the
    // precision line goes below both, even when a directive is indented. True selects highp and
    // false mediump.
    EXPECT_EQ(AddFragmentPrecisionGLES("#version 100\n  #extension GL_EXT_x : enable\nvoid main(){}", true),
              "#version 100\n  #extension GL_EXT_x : enable\nprecision highp float;\nvoid main(){}");
    EXPECT_EQ(AddFragmentPrecisionGLES("void main(){}", false), "precision mediump float;\nvoid main(){}");
}

TEST_F(GLESProgramTest, LinksWithTheEngineAttributeLocationsAndChannels)
{
    std::string vertex, fragment;
    SplitGLESProgramText(kProgramText, vertex, fragment);
    GLESProgramVariant variant;
    ASSERT_TRUE(Link(variant, vertex, fragment));
    EXPECT_EQ(GLES_CALL(glGetAttribLocation)(variant.program, "_glesVertex"), 0);
    EXPECT_EQ(GLES_CALL(glGetAttribLocation)(variant.program, "_glesColor"), 1);
    // The channel table counts differently from the attribute locations: the vertex at location 0
    // appears at index 1, and the color at location 1 appears at index 2.
    EXPECT_EQ(m_Channels.targetToSource[1], kShaderChannelVertex);
    EXPECT_EQ(m_Channels.targetToSource[2], kShaderChannelColor);

    // A fog variant's program takes the same locations from the linked one.
    GLESProgramVariant copy;
    copy.program = GLES_CALL(glCreateProgram)();
    // The null channel pointer goes with the linked program passed as the last argument. The
    // locations are read from that program, so it must still exist here and is deleted after the
    // copy.
    ASSERT_TRUE(LinkProgramGLES(copy, vertex, fragment, nullptr, variant.program));
    EXPECT_EQ(GLES_CALL(glGetAttribLocation)(copy.program, "_glesColor"), 1);
    Delete(copy);
    Delete(variant);
}

TEST_F(GLESProgramTest, AttributesBeyondTheDriverLimitFailTheCompile)
{
    // Lowers the recorded limit, not the driver's own, so the refusal comes from the engine's
    // check. The shader has a single attribute, so what exceeds 8 is the location it is given, not
    // how many are used. TearDown restores the limits.
    gGraphicsCapsGLES.maxVertexAttribs = 8;
    LogCapture log;
    GLESProgramVariant variant;
    EXPECT_FALSE(Link(variant, "attribute highp vec4 _glesMultiTexCoord7;\nvoid main() { gl_Position = _glesMultiTexCoord7; }\n",
                      "void main() { gl_FragColor = vec4(1.0); }\n"));
    EXPECT_TRUE(log.Contains("Shader uses too many vertex attributes for this platform"));
    Delete(variant);
}

TEST_F(GLESProgramTest, CompileErrorsAreReportedWithTheDriverLog)
{
    LogCapture log;
    // The name is global and heads the printed report. It is set back to null at the end so that
    // later messages do not carry it.
    SetGLESShaderNameForMessages("Test/Broken");
    testing::internal::CaptureStdout();
    GLESProgramVariant variant;
    EXPECT_FALSE(Link(variant, "void main() { gl_Position = vec4(1.0); }\n", "void main() { gl_FragColor = nothing; }\n"));
    // The report has two outlets: the header with the shader name and stage goes to standard
    // output, while the GLSL error goes to the engine log.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("-------- Test/Broken\n-------- failed compiling fragment shader:\n"), std::string::npos);
    EXPECT_TRUE(log.Contains("-------- GLSL error: "));
    Delete(variant);
    SetGLESShaderNameForMessages(nullptr);
}

TEST_F(GLESProgramTest, CacheFilesAreNamedByTheTextsAndStayInTheFolder)
{
    const std::string a = ShaderCacheFileNameGLES("v", "f");
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Both pairs join to the same text "vf". Different names show that the boundary between vertex
    // and fragment text counts towards the name.
    EXPECT_NE(a, ShaderCacheFileNameGLES("vf", ""));
    EXPECT_NE(a, ShaderCacheFileNameGLES("v", "g"));
    // Texts that look like paths still give a plain name.
    EXPECT_EQ(ShaderCacheFileNameGLES("../../etc/passwd", "/x").find('/'), std::string::npos);

    // This renderer is refused a cache whatever the driver offers. TearDown does not reset the
    // general caps, so the string is emptied by hand to keep the refusal from reaching later
    // tests.
    gGraphicsCaps.rendererString = "Vivante GC1000";
    EXPECT_FALSE(InitShaderCacheGLES());
    gGraphicsCaps.rendererString = "";
}

TEST_F(GLESProgramTest, CacheFolderIsMadeUnderTheTemporaryCachePath)
{
    // The base lies inside the fixture's own folder, and it is set before the hooks are installed
    // and the cache starts.
    gTestCacheBase = m_Folder + "base";
    SetApplicationPathHooks(&kTestPaths);
    // A driver may support program binaries yet offer no format. The cache must then stay off, so
    // the expected result follows this count.
    GLint formats = 0;
    GLES_CALL(glGetIntegerv)(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    EXPECT_EQ(InitShaderCacheGLES(), formats > 0);
    if (formats > 0)
    {
        EXPECT_EQ(GetShaderCacheFolderGLES(), std::string(GetTemporaryCachePath().c_str()) + "/MorvoShaderCache/");
        struct stat info;
        EXPECT_EQ(::stat(GetShaderCacheFolderGLES().c_str(), &info), 0);
    }
    // Without player settings there is no cache path, so no cache.
    SetApplicationPathHooks(nullptr);
    SetShaderCacheFolderGLES(std::string());
    EXPECT_FALSE(InitShaderCacheGLES());
    // TearDown deletes plain files and empty folders only, so this nested tree has to be removed
    // here.
    std::filesystem::remove_all(gTestCacheBase);
}

TEST_F(GLESProgramTest, CachedBinaryIsLoadedAndDamagedOnesAreRebuilt)
{
    GLint formats = 0;
    GLES_CALL(glGetIntegerv)(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats <= 0)
        GTEST_SKIP() << "the driver offers no program binaries";
    // Turns the cache on directly and points it at the test folder, without going through
    // InitShaderCacheGLES or the path hooks.
    gGraphicsCapsGLES.hasProgramBinaryCache = true;
    SetShaderCacheFolderGLES(m_Folder);
    std::string vertex, fragment;
    SplitGLESProgramText(kProgramText, vertex, fragment);
    const std::string path = m_Folder + ShaderCacheFileNameGLES(vertex, fragment);

    GLESProgramVariant first;
    ASSERT_TRUE(Link(first, vertex, fragment));
    // The vertex shader name tells the two routes apart throughout this test: non-zero after
    // compiling from source, 0 when the stored binary was loaded.
    EXPECT_NE(first.vertexShader, 0u);
    EXPECT_EQ(FilesIn(m_Folder), std::vector<std::string>{ShaderCacheFileNameGLES(vertex, fragment)});
    const std::vector<char> good = ReadFile(path);
    // The first four bytes hold the binary format and the driver's data follows, so a useful file
    // must be longer than 4.
    ASSERT_GT(good.size(), 4u);
    Delete(first);

    GLESProgramVariant loaded;
    ASSERT_TRUE(Link(loaded, vertex, fragment));
    EXPECT_EQ(loaded.vertexShader, 0u); // nothing compiled
    EXPECT_EQ(GLES_CALL(glGetAttribLocation)(loaded.program, "_glesColor"), 1);
    Delete(loaded);

    std::vector<char> flipped = good;
    // Changes bytes 4, 11, 18 and so on. Starting at 4 keeps the format intact, so the damage lies
    // in the driver's data alone.
    for (std::size_t i = 4; i < flipped.size(); i += 7)
        flipped[i] = char(flipped[i] ^ 0x5A);
    // The rows go from files too short to hold a format, through a format with no data and half a
    // file, to full-length files with changed data or a changed format byte. Each must end in a
    // rebuild, not a failed link.
    const struct
    {
        const char* name;
        std::vector<char> bytes;
    } damaged[] = {
        {"empty", {}},
        {"shorter than the format", {'\1', '\2', '\3'}},
        {"format only", std::vector<char>(good.begin(), good.begin() + 4)},
        {"truncated binary", std::vector<char>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2))},
        {"flipped bytes", flipped},
        {"wrong format", [&] { std::vector<char> b = good; b[0] = char(b[0] ^ 0xFF); return b; }()},
    };
    for (const auto& d : damaged)
    {
        // Overwrites the file healed by the previous round, so each kind of damage is tried alone.
        WriteFile(path, d.bytes);
        GLESProgramVariant rebuilt;
        ASSERT_TRUE(Link(rebuilt, vertex, fragment)) << d.name;
        EXPECT_NE(rebuilt.vertexShader, 0u) << d.name; // compiled from source
        Delete(rebuilt);
        // and the file healed: the next link loads it without compiling. (Its bytes need not be
        // the first binary's: the driver's own shader cache may hand out another one.)
        EXPECT_NE(ReadFile(path), d.bytes) << d.name;
        GLESProgramVariant healed;
        ASSERT_TRUE(Link(healed, vertex, fragment)) << d.name;
        EXPECT_EQ(healed.vertexShader, 0u) << d.name;
        Delete(healed);
    }
    EXPECT_EQ(FilesIn(m_Folder).size(), 1u); // no partial files left behind
}
