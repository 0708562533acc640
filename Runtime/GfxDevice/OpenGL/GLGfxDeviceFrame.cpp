// The device's immediate mode, read-back, creation and its registration with the player.
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLVertexBuffers.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Player/NativePlugins.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
// Each tag opens one record in m_ImmediateCommands and tells ImmediateEnd how large the payload
// behind it is. kImmediateTexCoordUnit must stay the highest value, because the replay rejects any
// tag above it.
enum ImmediateTag : unsigned char
{
    kImmediateVertex = 0,
    kImmediateNormal = 1,
    kImmediateColor = 2,
    kImmediateTexCoordAll = 3,
    kImmediateTexCoordUnit = 4,
};

// Records are packed with no padding: a vertex takes 1 + 12 = 13 bytes, a colour 1 + 16 = 17.
// Payloads are therefore unaligned and have to be read back with memcpy, not through a float
// pointer.
void Append(std::vector<unsigned char>& buffer, unsigned char tag, const void* payload, std::size_t bytes)
{
    // Doubling growth keeps long immediate runs linear.
    if (buffer.capacity() < buffer.size() + 1 + bytes)
        buffer.reserve(std::max<std::size_t>(buffer.capacity() * 2, buffer.size() + 1 + bytes));
    buffer.push_back(tag);
    const unsigned char* bytesIn = static_cast<const unsigned char*>(payload);
    buffer.insert(buffer.end(), bytesIn, bytesIn + bytes);
}

// Type 0 and any value outside 1 to 4 are drawn as separate triangles.
GLenum ImmediatePrimitive(int type)
{
    switch (type)
    {
        case 1: return GL_TRIANGLE_STRIP;
        case 2: return GL_QUADS;
        case 3: return GL_LINES;
        case 4: return GL_LINE_STRIP;
        default: return GL_TRIANGLES;
    }
}

// Fixes the second argument at 0, so that the function fits the one-argument hook that
// CreateGLGfxDevice stores in the back-end records.
void ActivateThroughBackEnd(const GLContext& context)
{
    ActivateGraphicsContext(context, 0);
}

void SendDeviceEventToPlugins(void* nativeDevice, int rendererKind, int eventType)
{
    SendGraphicsDeviceEventToPlugins(nativeDevice, rendererKind, eventType);
}

// Without a device there is no renderer to ask about, so the answer is an empty string.
EngineString CheckPlayerGPU()
{
    if (!IsGfxDeviceCreated())
        return EngineString();
    return CheckGPURequirements(gGraphicsCaps, GetGfxDevice().GetRenderer());
}
} // namespace

// Immediate mode ----------------------------------------------------------------------------------

void GLGfxDevice::ImmediateBegin(GfxPrimitiveType type)
{
    // The type is only remembered here; OpenGL first sees it in ImmediateEnd. Clearing drops
    // whatever an earlier run recorded without reaching its end.
    m_ImmediatePrimitive = type;
    m_ImmediateCommands.clear();
}

void GLGfxDevice::ImmediateAddVertex(float x, float y, float z)
{
    const float v[3] = {x, y, z};
    Append(m_ImmediateCommands, kImmediateVertex, v, sizeof(v));
}

void GLGfxDevice::ImmediateSetNormal(float x, float y, float z)
{
    const float v[3] = {x, y, z};
    Append(m_ImmediateCommands, kImmediateNormal, v, sizeof(v));
}

void GLGfxDevice::ImmediateSetColor(float r, float g, float b, float a)
{
    const float v[4] = {r, g, b, a};
    Append(m_ImmediateCommands, kImmediateColor, v, sizeof(v));
}

void GLGfxDevice::ImmediateSetTexCoordAll(float x, float y, float z)
{
    const float v[3] = {x, y, z};
    Append(m_ImmediateCommands, kImmediateTexCoordAll, v, sizeof(v));
}

void GLGfxDevice::ImmediateSetTexCoord(int unit, float x, float y, float z)
{
    // The unit goes in front of the three floats, 16 bytes in all. ImmediateEnd reads them in this
    // order, so both places must change together.
    unsigned char payload[sizeof(int) + 3 * sizeof(float)];
    const float v[3] = {x, y, z};
    std::memcpy(payload, &unit, sizeof(int));
    std::memcpy(payload + sizeof(int), v, sizeof(v));
    Append(m_ImmediateCommands, kImmediateTexCoordUnit, payload, sizeof(payload));
}

// A reported count of 0 still gives one unit, and 16 gives 8.
int GLGfxDevice::GetImmediateTexCoordUnits() const
{
    return std::clamp(gGraphicsCaps.maxTexCoords, 1, 8);
}

void GLGfxDevice::ImmediateEnd()
{
    // An empty run leaves before any OpenGL state is touched.
    if (m_ImmediateCommands.empty())
        return;
    UnbindVertexBuffers();
    BeginChannelBinding();
    ApplyEnabledArrays();
    // State has to be complete before glBegin, since OpenGL rejects most state calls between
    // glBegin and glEnd.
    PrepareForDraw(true);
    gl::glBegin(ImmediatePrimitive(m_ImmediatePrimitive));
    const unsigned char* cursor = m_ImmediateCommands.data();
    const unsigned char* end = cursor + m_ImmediateCommands.size();
    const int units = GetImmediateTexCoordUnits();
    float v[4];
    while (cursor < end)
    {
        const unsigned char tag = *cursor++;
        const std::size_t floats = tag == kImmediateColor ? 4 : 3;
        const std::size_t extra = tag == kImmediateTexCoordUnit ? sizeof(int) : 0;
        // The whole payload must be present before anything is copied: 4 + 12 = 16 bytes for a
        // single-unit coordinate, 16 for a colour, 12 for the others. The break leaves the loop,
        // not the function, so glEnd and the final clear still run.
        if (tag > kImmediateTexCoordUnit || static_cast<std::size_t>(end - cursor) < extra + floats * sizeof(float))
        {
            ErrorString("Unknown immediate type!");
            break;
        }
        int unit = 0;
        // For tags without a unit, extra is 0: nothing is copied and unit keeps its 0.
        std::memcpy(&unit, cursor, extra);
        std::memcpy(v, cursor + extra, floats * sizeof(float));
        cursor += extra + floats * sizeof(float);
        switch (tag)
        {
            case kImmediateVertex: gl::glVertex3f(v[0], v[1], v[2]); break;
            case kImmediateNormal: gl::glNormal3f(v[0], v[1], v[2]); break;
            case kImmediateColor: gl::glColor4f(v[0], v[1], v[2], v[3]); break;
            case kImmediateTexCoordAll:
                for (int u = 0; u < units; ++u)
                    gl::glMultiTexCoord3fARB(GL_TEXTURE0 + u, v[0], v[1], v[2]);
                break;
            default:
                // A coordinate for a unit out of range is dropped, but its bytes are already
                // consumed, so the next record is still read from the right place.
                if (unit >= 0 && unit < units)
                    gl::glMultiTexCoord3fARB(GL_TEXTURE0 + unit, v[0], v[1], v[2]);
                break;
        }
    }
    gl::glEnd();
    // clear keeps the vector's capacity, so the next run can record without allocating again.
    m_ImmediateCommands.clear();
}

// Read-back ---------------------------------------------------------------------------------------

bool GLGfxDevice::ReadPixels(int x, int y, int width, int height, unsigned format, unsigned type, void* dest)
{
    if (width <= 0 || height <= 0 || dest == nullptr)
        return false;
    const unsigned mainFramebuffer = GetGLBackEndRecords().defaultFramebuffer;
    GLint bound = 0;
    if (mainFramebuffer != 0)
        gl::glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    // A main framebuffer of 0 means the window has no framebuffer object of its own. In that case,
    // or when another framebuffer is bound, the pixels are read straight from the current binding.
    if (mainFramebuffer == 0 || static_cast<unsigned>(bound) != mainFramebuffer)
    {
        gl::glReadPixels(x, y, width, height, format, type, dest);
        return true;
    }
    if (!gGraphicsCaps.gl.hasFrameBufferBlit)
    {
        ErrorString("Cannot read from image without framebuffer blit extension!");
        return false;
    }
    // The requested rectangle is copied to the copy's origin, so a read away from the origin returns
    // what it asked for.
    GLint previousTexture = 0;
    // The texture is bound here without telling the unit cache in m_State, so the old binding is
    // saved and put back to keep that cache true.
    gl::glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    GLuint texture = 0, framebuffer = 0;
    gl::glGenTextures(1, &texture);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl::glGenFramebuffersEXT(1, &framebuffer);
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    // Only the read binding moves to the main framebuffer; the draw binding stays on the copy,
    // which makes the blit run from one to the other.
    gl::glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, mainFramebuffer);
    // Reading 64 by 32 at (100, 50) copies (100, 50)-(164, 82) to (0, 0)-(64, 32). Both sizes
    // match, so nothing is scaled.
    gl::glBlitFramebufferEXT(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Points the read binding at the copy as well; otherwise glReadPixels would still read the
    // main framebuffer.
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    gl::glReadPixels(0, 0, width, height, format, type, dest);
    gl::glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    // This path is reached only with the main framebuffer bound, so its name serves as the value
    // to restore.
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, mainFramebuffer);
    gl::glDeleteFramebuffersEXT(1, &framebuffer);
    gl::glDeleteTextures(1, &texture);
    return true;
}

bool GLGfxDevice::CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba)
{
    // With alignment 1 and a pack row length of 0 the rows follow each other without gaps, so rgba
    // must hold width * height * 4 bytes.
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return ReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

bool GLGfxDevice::ReadPixelsIntoImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                      int destY)
{
    GLenum format = 0, type = GL_UNSIGNED_BYTE;
    int bytesPerPixel = 0;
    switch (image.GetFormat())
    {
        case kTexFormatAlpha8: format = GL_ALPHA; bytesPerPixel = 1; break;
        case kTexFormatRGB24: format = GL_RGB; bytesPerPixel = 3; break;
        case kTexFormatARGB32:
            // The packed type puts blue in the highest byte and alpha in the lowest, which on a
            // little-endian machine lies in memory as A, R, G, B.
            format = GL_BGRA;
            type = GL_UNSIGNED_INT_8_8_8_8;
            bytesPerPixel = 4;
            break;
        default: return false;
    }
    // The rectangle must land inside the image.
    if (width <= 0 || height <= 0 || destX < 0 || destY < 0 || destX > image.GetWidth() - width ||
        destY > image.GetHeight() - height || image.GetImageData() == nullptr ||
        image.GetRowBytes() < image.GetWidth() * bytesPerPixel)
        return false;
    // OpenGL counts the row length in pixels: an RGB24 row of 300 bytes gives 100. A narrower
    // rectangle then steps over the rest of each image row and leaves it unchanged.
    gl::glPixelStorei(GL_PACK_ROW_LENGTH, image.GetRowBytes() / bytesPerPixel);
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const bool read = ReadPixels(left, bottom, width, height, format, type,
                                 image.GetRowPtr(destY) + static_cast<std::ptrdiff_t>(destX) * bytesPerPixel);
    // Pack state outlives the call, so it is reset even after a failed read; CaptureScreenshot
    // sets only the alignment and relies on this 0.
    gl::glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    return read;
}

void GLGfxDevice::SetShadersMainThread(ShaderSubProgram* const* programs, const ShaderPropertySheet* props)
{
    // Naming GfxThreadableDevice skips the direct base, GLGfxDeviceDefaults, whose generated
    // bodies have no effect.
    GfxThreadableDevice::SetShadersMainThread(programs, props);
}

// Thread ownership --------------------------------------------------------------------------------

void GLGfxDevice::AcquireThreadOwnership()
{
    const ThreadId self = CurrentThreadId();
    // m_OwnerDepth is not atomic, so it is looked at only once the owner test has shown that this
    // thread holds the device.
    if (m_OwnerThread.load(std::memory_order_acquire) == self && m_OwnerDepth > 0)
    {
        ++m_OwnerDepth;
        return;
    }
    // The same context moves, state and all: the state cache stays true.
    TakeGraphicsContextOnThread();
    m_OwnerDepth = 1;
    m_OwnerThread.store(self, std::memory_order_release);
}

void GLGfxDevice::ReleaseThreadOwnership()
{
    if (m_OwnerThread.load(std::memory_order_acquire) != CurrentThreadId() || m_OwnerDepth <= 0)
    {
        ErrorString("The OpenGL device was released by a thread that does not hold it");
        return;
    }
    // From a depth of 1, a nested acquire gives 2 and its release returns here at 1; the next
    // release reaches 0 and lets the context go.
    if (--m_OwnerDepth > 0)
        return;
    m_OwnerThread.store(0, std::memory_order_release);
    ReleaseGraphicsContextFromThread();
}

// Creation ----------------------------------------------------------------------------------------

GfxDevice* CreateGLGfxDevice(bool)
{
    SetGLWindowClassName("WindowGLClassName");
    if (!CreateMasterGLContext())
        return nullptr;
    const GLContext master = GetMasterGraphicsContext();
    if (master.context == nullptr)
        return nullptr;
    // The context must be current before LoadGLDispatch, because Windows looks up OpenGL entry
    // points for the current context.
    SetCurrentGraphicsContext(master);
    GetGLBackEndRecords().activateGraphicsContext = &ActivateThroughBackEnd;
    SetActiveGraphicsContext(master, true, 0);
    LoadGLDispatch();
    ResetGLExtensionStrings();
    // Filled before the device exists, as its methods read these capabilities, for example in
    // ReadPixels and GetImmediateTexCoordUnits.
    FillGLGraphicsCaps(gGraphicsCaps);
    void* storage = AllocateWithLabel(sizeof(GLGfxDevice), alignof(GLGfxDevice), kMemGfxDevice,
                                      kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    if (storage == nullptr)
    {
        // No device will take over the master context made above, so it is destroyed before the
        // failure is reported.
        DestroyMasterGraphicsContext();
        return nullptr;
    }
    // The object is built in labelled storage, so it must be destroyed and freed through the
    // matching memory manager calls, not with a plain delete.
    return new (storage) GLGfxDevice();
}

// Only hands over function pointers; the context and the device are made when the creator is
// called.
void InstallOpenGLGfxDevice()
{
    SetGfxDeviceCreator(kGfxRendererOpenGL, &CreateGLGfxDevice);
    SetGLDeviceEventSink(&SendDeviceEventToPlugins);
    GetEngineGraphicsHooks().checkGpuSupport = &CheckPlayerGPU;
}
