// Clips fed by the web request: the audio download cell over WWW, and the clip of a request.
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Web/WWW.h"

#include <cmath>
#include <map>

namespace
{
WWW& RequestOf(WebStreamSource* download)
{
    return *reinterpret_cast<WWW*>(download);
}

// The requests' back references to the clips they feed (the request keeps none of its own): the
// clip's instance ID, so a clip that went is never handed out.
Mutex g_ClipsMutex;
std::map<const WWW*, std::int32_t> g_ClipOfRequest;

const AudioDownloadCell kWWWCell = {
    [](WebStreamSource* d) { RequestOf(d).LockPartialData(); },
    [](WebStreamSource* d) { RequestOf(d).UnlockPartialData(); },
    [](WebStreamSource* d, std::size_t* size) {
        const int partial = RequestOf(d).GetPartialSize();
        *size = partial > 0 ? std::size_t(partial) : 0;
        return RequestOf(d).GetPartialData();
    },
    [](WebStreamSource* d) {
        // A request without a Content-Length reports no share yet: the size is then not known.
        const double progress = RequestOf(d).GetProgress();
        return std::isfinite(progress) && progress > 0.0 && progress <= 1.0 ? progress : 0.0;
    },
    [](WebStreamSource* d) { return RequestOf(d).GetUrl(); },
    // No more bytes come once the transfer's thread has ended (also after a failure).
    [](WebStreamSource* d) { return RequestOf(d).IsDownloadThreadDone(); },
    [](WebStreamSource* d) { RequestOf(d).AddRef(); },
    [](WebStreamSource* d) { RequestOf(d).Release(); },
    [](WebStreamSource* d, AudioClip* clip) {
        MutexLock lock(g_ClipsMutex);
        if (clip != nullptr)
            g_ClipOfRequest[&RequestOf(d)] = clip->GetInstanceID();
        else
            g_ClipOfRequest.erase(&RequestOf(d));
    },
};
} // namespace

namespace Audio
{
void InstallWWWDownloadCell()
{
    SetAudioDownloadCell(kWWWCell);
}

WebStreamSource* DownloadOfRequest(WWW& request)
{
    return AsWebStreamSource(request);
}

AudioClip* AudioClipOfRequest(WWW& request, bool threeD, bool stream, int type)
{
    return AudioClipOfDownload(DownloadOfRequest(request), threeD, stream, type);
}

AudioClip* AudioClipOfDownload(WebStreamSource* download, bool threeD, bool stream, int type)
{
    {
        MutexLock lock(g_ClipsMutex);
        const auto found = g_ClipOfRequest.find(&RequestOf(download));
        if (found != g_ClipOfRequest.end())
        {
            if (Object* clip = FindObjectByInstanceID(found->second))
                return static_cast<AudioClip*>(clip);
        }
    }
    return CreateAudioClipFromDownload(download, threeD, stream, type);
}
} // namespace Audio
