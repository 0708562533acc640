// The loader's table on this machine's EGL and OpenGL ES libraries, and its missing-library paths.
#include "Runtime/GfxDevice/OpenGLES/Tests/GLESTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Counts matches that do not overlap, since each search resumes after the previous match. The line
// must not be empty, or the search would stay at the same position forever.
int CountLines(const std::string& text, const std::string& line)
{
    int count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}
} // namespace

TEST(GLESLoaderTest, TableHoldsEveryFamilyInOrder)
{
    // These numbers pin the layout, because the enum values index the table and the name list
    // alike. EGL takes 0 to 32, the next 142 entries end at 174, glMapBufferOES is 175 and
    // glGetBufferPointervOES 177. The last valid index is 281, and one past it gives an empty
    // name, not null.
    EXPECT_EQ(kGLESEntryPointCount, 282);
    EXPECT_STREQ(GetGLESEntryPointName(kGLES_eglGetError), "eglGetError");
    EXPECT_EQ(int(kGLES_eglCopyBuffers), 32);
    EXPECT_EQ(int(kGLES_glMapBufferOES), 33 + 142);
    EXPECT_EQ(int(kGLES_glGetBufferPointervOES), 33 + 142 + 2);
    EXPECT_STREQ(GetGLESEntryPointName(kGLESEntryPointCount - 1), "glGetInternalformativ");
    EXPECT_STREQ(GetGLESEntryPointName(kGLESEntryPointCount), "");
}

TEST(GLESLoaderTest, LoadsBothLibrariesAndLogsEachFoundEntryPoint)
{
    // Other tests in the process may have filled the table already. Clearing it ties each non-null
    // entry to this load, which the comparison with the log below relies on.
    ClearGLESEntryPoints();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadGLES30());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountLines(printed, "  loaded EGL: eglGetError\n"), 1);
    EXPECT_EQ(CountLines(printed, "  loaded GLES2: glActiveTexture\n"), 1);
    EXPECT_TRUE(GLES_HAS(eglMakeCurrent));
    EXPECT_TRUE(GLES_HAS(glProgramBinary));
    EXPECT_TRUE(GLES_HAS(glGetInternalformativ));
    // Names no library exports stay null and are not reported.
    for (int i = 0; i < kGLESEntryPointCount; ++i)
    {
        const std::string name = GetGLESEntryPointName(i);
        // The leading colon and the trailing newline force a whole-name match; without the
        // newline, glUniform1f would also be found in the line for glUniform1fv.
        const bool logged = printed.find(": " + name + "\n") != std::string::npos;
        EXPECT_EQ(logged, gGLESEntryPoints[i] != nullptr) << name;
    }
}

TEST(GLESLoaderTest, AnEGLLibraryThatAlsoExportsESFunctionsEndsWithTheESAddresses)
{
    // The ES library stands in as both: each name is logged twice and the second pass decides.
    ClearGLESEntryPoints();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadGLESLibrariesFrom("libGLESv2.so.2", "libGLESv2.so.2"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountLines(printed, "  loaded EGL: glCreateProgram\n"), 1);
    EXPECT_EQ(CountLines(printed, "  loaded GLES2: glCreateProgram\n"), 1);
    EXPECT_FALSE(GLES_HAS(eglGetDisplay));
    // The table is shared by the whole process and the test context loads it only once. The real
    // libraries are loaded again here, so later tests do not meet null EGL entries.
    ClearGLESEntryPoints();
    testing::internal::CaptureStdout();
    LoadGLES30();
    testing::internal::GetCapturedStdout();
}

TEST(GLESLoaderTest, MissingLibrariesAreReportedAndLeaveTheTableAlone)
{
    const struct
    {
        const char* name;
        const char* gles;
        const char* egl;
        const char* message;
    } cases[] = {
        {"no ES library", "libMorvoAbsentGLES.so", "libEGL.so.1", "Can't find libGLESv2.dll\n"},
        {"no EGL library", "libGLESv2.so.2", "libMorvoAbsentEGL.so", "Can't find libEGL.dll\n"},
    };
    // Each row lacks just one of the two libraries. The output must equal the message exactly, so
    // no entry point was logged as loaded before the failure, even when the other library is
    // present.
    for (const auto& c : cases)
    {
        ClearGLESEntryPoints();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(LoadGLESLibrariesFrom(c.gles, c.egl)) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.name;
        EXPECT_FALSE(GLES_HAS(glCreateProgram)) << c.name;
    }
    testing::internal::CaptureStdout();
    LoadGLES30();
    testing::internal::GetCapturedStdout();
}
