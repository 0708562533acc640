#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A GL context without a window for tests: EGL on Mesa's surfaceless platform, drawing into a
// pbuffer or, where no pbuffer config exists, into a framebuffer object of the requested size.
// Tests run it with Mesa's software rasteriser (LIBGL_ALWAYS_SOFTWARE=1).

enum class HeadlessGLApi
{
    DesktopCompatibility, // desktop GL, compatibility profile
    ES2,
    ES3,
};

class HeadlessGLContext
{
public:
    HeadlessGLContext() = default;
    ~HeadlessGLContext();
    HeadlessGLContext(const HeadlessGLContext&) = delete;
    HeadlessGLContext& operator=(const HeadlessGLContext&) = delete;

    // Creates the context and makes it current on the calling thread. On failure the reason is
    // in LastError() and nothing stays allocated.
    bool Create(HeadlessGLApi api, int width, int height);
    void Destroy();
    bool MakeCurrent();
    void ReleaseCurrent();

    bool IsCreated() const { return m_Context != nullptr; }
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    HeadlessGLApi Api() const { return m_Api; }
    bool UsesFramebufferObject() const { return m_Framebuffer != 0; }
    const std::string& LastError() const { return m_LastError; }

    // GL entry points of the current context by name (null when unknown).
    static void* GetProcAddress(const char* name);
    // The driver's GL_VERSION and GL_RENDERER texts.
    std::string VersionString() const;
    std::string RendererString() const;

    // Reads the whole target into RGBA bytes, rows bottom first (GL order).
    bool ReadPixelsRGBA(std::vector<std::uint8_t>& out) const;

private:
    bool CreateFramebuffer();

    HeadlessGLApi m_Api = HeadlessGLApi::DesktopCompatibility;
    void* m_Display = nullptr;
    void* m_Context = nullptr;
    void* m_Surface = nullptr;
    unsigned m_Framebuffer = 0;
    unsigned m_Renderbuffers[2] = {0, 0};
    int m_Width = 0;
    int m_Height = 0;
    std::string m_LastError;
};

// RGBA image helpers for GL tests.
struct RGBAImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // rows bottom first
};

// Writes an RGBA image as PNG (top row first, as PNG stores it).
bool WriteRGBAImagePNG(const char* path, const RGBAImage& image);
// Reads a PNG into RGBA (rows bottom first); any colour type is expanded to 8-bit RGBA.
bool ReadRGBAImagePNG(const char* path, RGBAImage& image);

struct ImageComparison
{
    bool sameSize = false;
    int mismatchedPixels = 0;
    int maxChannelDifference = 0;
    int firstMismatchX = -1;
    int firstMismatchY = -1;
};
// Compares two images; a pixel matches when every channel differs by at most tolerance.
ImageComparison CompareRGBAImages(const RGBAImage& a, const RGBAImage& b, int tolerance);
