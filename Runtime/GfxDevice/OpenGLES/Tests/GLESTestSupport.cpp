/*
 * Prepares the engine runtime and an OpenGL ES 3 context for the tests, and offers a plain
 * compile-and-link check that bypasses the engine's own program code. The runtime is set up by a
 * global test environment before the first test runs. The context is made on the first request and
 * shared afterwards. GL calls go through the loaded entry point table, so the context must be
 * requested before the compile check is used.
 */
#include "Runtime/GfxDevice/OpenGLES/Tests/GLESTestSupport.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Shaders/BuiltinShaderParams.h"

#include <gtest/gtest.h>

namespace
{
// Registered during static initialization, before the tests start, and owned by GoogleTest from
// then on, so nothing here deletes it.
class GLESRuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        // Reflection files the engine's per-draw built-ins apart from material values.
        if (!AreBuiltinParamTablesBuilt())
            BuildBuiltinParamTables();
    }
};
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new GLESRuntimeEnvironment);

// Each step needs the one before it, and any failure returns false. The table is checked for one
// EGL and one ES function before the first call, since calling a null entry would crash.
bool CreateContext()
{
    testing::internal::CaptureStdout();
    const bool loaded = LoadGLES30();
    testing::internal::GetCapturedStdout();
    if (!loaded || !GLES_HAS(eglGetDisplay) || !GLES_HAS(glCreateProgram))
        return false;
    EGLDisplay display = GLES_CALL(eglGetDisplay)(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !GLES_CALL(eglInitialize)(display, &major, &minor))
        return false;
    // EGL creates contexts for the API currently bound, so this has to come before
    // eglCreateContext.
    GLES_CALL(eglBindAPI)(EGL_OPENGL_ES_API);
    // Surfaceless displays may list no config for ES 3; a context without one draws only into
    // framebuffer objects, which is all the tests need.
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, 0x40 /* ES 3 */, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!GLES_CALL(eglChooseConfig)(display, attributes, &config, 1, &count) || count < 1)
        config = nullptr;
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    EGLContext context = GLES_CALL(eglCreateContext)(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT)
        return false;
    return GLES_CALL(eglMakeCurrent)(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

// The returned length leaves out the terminating zero. A log longer than 4095 characters is cut.
std::string ShaderLog(GLuint shader)
{
    char log[4096] = {};
    GLsizei length = 0;
    GLES_CALL(glGetShaderInfoLog)(shader, sizeof(log), &length, log);
    return std::string(log, std::size_t(length));
}

// Appends to the log, so errors from both stages can collect in one string. The shader is returned
// even when it fails, and the caller deletes it.
GLuint Compile(GLenum kind, const std::string& text, std::string& log)
{
    const GLuint shader = GLES_CALL(glCreateShader)(kind);
    const char* source = text.c_str();
    GLES_CALL(glShaderSource)(shader, 1, &source, nullptr);
    GLES_CALL(glCompileShader)(shader);
    GLint status = 0;
    GLES_CALL(glGetShaderiv)(shader, GL_COMPILE_STATUS, &status);
    if (!status)
        log += (kind == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + ShaderLog(shader);
    return shader;
}
} // namespace

bool MakeTestGLESContextCurrent()
{
    // The attempt is made once per process. A failure is remembered too, so later calls return
    // false without trying again.
    static const bool created = CreateContext();
    return created;
}

bool CompileAndLinkGLES(const std::string& vertex, const std::string& fragment, std::string& log)
{
    log.clear();
    const GLuint vs = Compile(GL_VERTEX_SHADER, vertex, log);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment, log);
    const GLuint program = GLES_CALL(glCreateProgram)();
    GLES_CALL(glAttachShader)(program, vs);
    GLES_CALL(glAttachShader)(program, fs);
    GLES_CALL(glLinkProgram)(program);
    GLint linked = 0;
    GLES_CALL(glGetProgramiv)(program, GL_LINK_STATUS, &linked);
    // The link message is added only when both stages compiled. After a compile error the link
    // fails as a consequence, and its message would hide the real cause.
    if (!linked && log.empty())
    {
        char text[4096] = {};
        GLsizei length = 0;
        GLES_CALL(glGetProgramInfoLog)(program, sizeof(text), &length, text);
        log = "link: " + std::string(text, std::size_t(length));
    }
    GLES_CALL(glDeleteProgram)(program);
    GLES_CALL(glDeleteShader)(vs);
    GLES_CALL(glDeleteShader)(fs);
    return linked != 0;
}
