/*
 * Captures the screen on request and writes it as a PNG file. RequestScreenshot only records the
 * path and size; a later UpdateScreenshot captures the image on the calling thread and hands it to
 * a worker that converts and saves it. A super size of 2 or more renders the frame many times with
 * small camera shifts and interleaves the results. JoinScreenshotWriter waits for the file still
 * being written.
 */
#include "Runtime/Camera/Cameras/Screenshot.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Textures/Classes/Texture.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/ImageCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace
{
const TextureFormat kRGB24 = 3;
const TextureFormat kRGBA32 = 4;
const int kMaxSuperSize = 16;

// Holds a single request: a second one before UpdateScreenshot replaces the first.
PendingScreenshot gPending;
Thread gStoreThread;

struct ScreenshotJob
{
    EngineString path;
    std::unique_ptr<Image> image;
};

std::uint32_t StoreScreenshotThread(void* userData)
{
    // The worker owns the job from here and frees it with its image on return.
    std::unique_ptr<ScreenshotJob> job(static_cast<ScreenshotJob*>(userData));
    Image& image = *job->image;
    // Saved without alpha, since the captured back buffer has four channels.
    if (image.GetFormat() != kRGB24)
        ReformatImage(image, image.GetWidth(), image.GetHeight(), kRGB24, 0);
    if (!SaveImageAsPNGFile(image, job->path.c_str()))
        ErrorString("Failed to store screen shot");
    return 0;
}

bool CaptureBackBuffer(int x, int y, Image& into)
{
    return GetGfxDevice().CaptureScreenshot(x, y, into.GetWidth(), into.GetHeight(), into.GetImageData());
}

void RenderAllCamerasAndGUI()
{
    const PlayerLoopServices& services = GetPlayerLoopServices();
    if (services.renderCameras != nullptr)
        services.renderCameras();
    if (services.guiRepaint != nullptr)
        services.guiRepaint();
}
} // namespace

PendingScreenshot& GetPendingScreenshot()
{
    return gPending;
}

void RequestScreenshot(const char* path, int superSize)
{
    // The name is the game's own choice of file: it may point anywhere the player may write, so
    // it is only made absolute, never confined to a folder.
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    gPending.path = EngineString(error ? path : full.string().c_str());
    // Both 0 and 1 mean a plain capture. The upper limit matters because the cost grows with the
    // square: 16 means 256 renders.
    gPending.superSize = std::clamp(superSize, 0, kMaxSuperSize);
}

// Gives null for an empty window, a failed allocation or a failed capture. For n of 2 or more it
// renders n * n frames and restores the cameras, textures and limits it changed on both success
// and capture failure.
std::unique_ptr<Image> CaptureScreenImage(int superSize)
{
    const Rectf window = CameraRegistry::Get().GetWindowRect();
    const int x = static_cast<int>(window.x);
    const int y = static_cast<int>(window.y);
    const int width = static_cast<int>(window.width);
    const int height = static_cast<int>(window.height);
    const int n = std::clamp(superSize, 0, kMaxSuperSize);
    if (width <= 0 || height <= 0)
        return nullptr;
    if (n < 2)
    {
        auto image = std::make_unique<Image>(width, height, kRGBA32);
        if (image->GetImageData() == nullptr || !CaptureBackBuffer(x, y, *image))
            return nullptr;
        return image;
    }

    auto result = std::make_unique<Image>(width * n, height * n, kRGBA32);
    Image frame(width, height, kRGBA32);
    if (result->GetImageData() == nullptr || frame.GetImageData() == nullptr)
        return nullptr;

    struct CameraRecord
    {
        std::int32_t instanceID;
        Rectf viewport;
    };
    // Kept by ID, since the renders below run game code that may destroy a camera.
    std::vector<CameraRecord> cameras;
    for (Camera* camera : CameraRegistry::Get().GetAllCameras())
        if (camera != nullptr)
            cameras.push_back({camera->GetInstanceID(), camera->GetNormalizedViewportRect()});

    // Sharper sampling: the larger picture keeps the detail that N x N samples per pixel can show.
    struct TextureRecord
    {
        std::int32_t instanceID;
        float bias;
    };
    std::vector<TextureRecord> textures;
    int anisoMin = 0, anisoMax = 0;
    GetAnisoLimits(anisoMin, anisoMax);
    // The limits first, so that the textures' re-applied settings already use them.
    SetAnisoLimits(16, 16);
    dynamic_array<std::int32_t> textureIDs(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::Texture, &textureIDs, false);
    // Picks finer mip levels to suit the larger picture: n = 2 gives -2 and n = 4 gives -3.
    const float extraBias = -std::log2(static_cast<float>(n)) - 1.0f;
    for (std::int32_t id : textureIDs)
    {
        Texture* texture = static_cast<Texture*>(InstanceIDToObjectOfClass(id, ClassID::Texture));
        if (texture == nullptr)
            continue;
        textures.push_back({id, texture->GetMipMapBias()});
        if (texture->HasMipMap())
            texture->SetMipMapBias(texture->GetMipMapBias() + extraBias);
        // Also needed for textures without mip maps, because the anisotropy limits have changed
        // for them too.
        texture->ApplySettings();
    }

    bool captured = true;
    for (int i = 0; i < n && captured; ++i)
        for (int j = 0; j < n && captured; ++j)
        {
            for (const CameraRecord& record : cameras)
            {
                Camera* camera = static_cast<Camera*>(InstanceIDToObjectOfClass(record.instanceID, ClassID::Camera));
                if (camera == nullptr)
                    continue;
                // Drops the previous sample's shift, so the offsets don't add up.
                camera->ResetProjectionMatrix();
                const Rectf pixels = camera->GetPixelRect();
                // A camera without pixels draws nothing: no offset to give it.
                if (pixels.width <= 0.0f || pixels.height <= 0.0f)
                    continue;
                Matrix4x4f projection = camera->GetProjectionMatrix();
                // A pixel is 2 / width wide in clip space, so this shifts by j / n - 0.5 pixels.
                // For n = 2 and a width of 100, j = 0 gives -0.01, half a pixel, and j = 1 gives
                // 0.
                const float dx = (static_cast<float>(j) / n - 0.5f) / (0.5f * pixels.width);
                const float dy = (static_cast<float>(i) / n - 0.5f) / (0.5f * pixels.height);
                // An orthographic shift belongs in the translation column. In perspective it goes
                // in the z column, so that the divide by w cancels the depth; as w is usually
                // minus view z, the opposite sign gives the same direction.
                if (camera->GetOrthographic())
                {
                    projection.Get(0, 3) -= dx;
                    projection.Get(1, 3) -= dy;
                }
                else
                {
                    projection.Get(0, 2) += dx;
                    projection.Get(1, 2) += dy;
                }
                camera->SetProjectionMatrix(projection);
            }
            RenderAllCamerasAndGUI();
            captured = CaptureBackBuffer(x, y, frame);
            if (!captured)
                break;
            // Spreads the frame over every n-th row and column of the result. With n = 4, i = 1
            // and j = 3, pixel (5, 2) goes to column 5 * 4 + 3 = 23 and row 2 * 4 + 1 = 9.
            for (int row = 0; row < height; ++row)
            {
                const std::uint8_t* from = frame.GetRowPtr(row);
                std::uint8_t* to = result->GetRowPtr(row * n + i);
                for (int column = 0; column < width; ++column)
                    std::memcpy(to + (std::size_t(column) * n + j) * 4, from + std::size_t(column) * 4, 4);
            }
        }

    // The limits go back first, so that ApplySettings below works with the old values.
    SetAnisoLimits(anisoMin, anisoMax);
    for (const TextureRecord& record : textures)
        if (Texture* texture = static_cast<Texture*>(InstanceIDToObjectOfClass(record.instanceID, ClassID::Texture)))
        {
            texture->SetMipMapBias(record.bias);
            texture->ApplySettings();
        }
    for (const CameraRecord& record : cameras)
        if (Camera* camera = static_cast<Camera*>(InstanceIDToObjectOfClass(record.instanceID, ClassID::Camera)))
        {
            camera->SetNormalizedViewportRect(record.viewport);
            camera->ResetProjectionMatrix();
        }
    if (!captured)
        return nullptr;
    return result;
}

void UpdateScreenshot()
{
    if (gPending.path.empty())
        return;
    std::unique_ptr<Image> image = CaptureScreenImage(gPending.superSize);
    if (image != nullptr)
    {
        auto job = std::make_unique<ScreenshotJob>();
        job->path = gPending.path;
        job->image = std::move(image);
        // One thread object serves every job: the previous file is finished before the next starts.
        gStoreThread.Join(false);
        gStoreThread.SetName("Screenshot");
        // Ownership passes to the thread only if it starts; otherwise the unique_ptr still frees
        // the job. release doesn't touch the job itself, which the thread may already have
        // deleted.
        if (gStoreThread.Start(&StoreScreenshotThread, job.get()))
            job.release();
        else
            ErrorString("Failed to store screen shot");
    }
    else
        ErrorString("Failed to capture screen shot");
    // Cleared after a failure too, so a request that can't be met isn't tried again on each call.
    gPending = PendingScreenshot();
}

// Blocks until the worker is done, so a file being written isn't cut short when the program ends.
void JoinScreenshotWriter()
{
    gStoreThread.Join(false);
}
