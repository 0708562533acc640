/*
 * Implements what web requests share whatever does the transfer: lifetime, completion, error text
 * and callbacks on completion. A request may own a WebStream, and then done, error and caching are
 * answered from the stream as well as from the transfer. Requests that must die on the main thread
 * are queued by other threads and released by UpdateWebRequests, which also updates the streams.
 * CallWhenDone polls through the DelayedCallManager, holding a reference until the wait ends.
 */
#include "Runtime/Web/WWW.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Web/WebStream.h"

#include <climits>
#include <string>
#include <vector>

WWW::WWW(bool cache, int cacheVersion, std::uint32_t crc) : m_Cache(cache), m_CacheVersion(cacheVersion), m_Crc(crc) {}

WWW::~WWW()
{
    // The request holds one reference to its stream and gives it back here.
    if (WebStream* stream = m_WebStream.load(std::memory_order_acquire))
        stream->Release();
}

// Returns true when this call destroyed the request. The acquire and release ordering lets the
// last owner see what the others wrote before letting go.
bool WWW::Release()
{
    if (m_ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return false;
    delete this;
    return true;
}

namespace
{
struct QueuedDisposal
{
    WWW* request;
    bool cancel;
};

// References handed to the main thread by other threads.
struct QueuedDisposals
{
    Mutex lock;
    std::vector<QueuedDisposal> disposals;
};

QueuedDisposals& GetQueuedDisposals()
{
    static QueuedDisposals queued;
    return queued;
}

// Cancel has to come first, because Release may delete the request.
void DisposeNow(const QueuedDisposal& disposal)
{
    if (disposal.cancel)
        disposal.request->Cancel();
    disposal.request->Release();
}

// Swapping empties the queue under the lock and leaves the slow work to the caller, outside it.
std::vector<QueuedDisposal> TakeQueuedDisposals()
{
    std::vector<QueuedDisposal> disposals;
    QueuedDisposals& queued = GetQueuedDisposals();
    MutexLock lock(queued.lock);
    disposals.swap(queued.disposals);
    return disposals;
}
} // namespace

// Takes over the caller's reference: no other is added for the queue, so the caller must not use
// the request afterwards.
void WWW::DisposeOnMainThread(WWW* request, bool cancel)
{
    if (!request->DestroysOnMainThread() || CurrentThreadIsMainThread())
    {
        DisposeNow({request, cancel});
        return;
    }
    QueuedDisposals& queued = GetQueuedDisposals();
    MutexLock lock(queued.lock);
    queued.disposals.push_back({request, cancel});
}

// Makes one pass. Requests queued while it runs wait for the next call.
void WWW::DisposeQueuedRequests()
{
    // Outside the lock: a cancel or destructor may run scripts that dispose further requests.
    for (const QueuedDisposal& disposal : TakeQueuedDisposals())
        DisposeNow(disposal);
}

// Repeats until nothing new is queued, and releases without cancelling even where a cancel was
// asked for.
void WWW::ReleaseQueuedRequestsAtQuit()
{
    // A request's destruction may release others that queue themselves meanwhile.
    for (std::vector<QueuedDisposal> disposals = TakeQueuedDisposals(); !disposals.empty();
         disposals = TakeQueuedDisposals())
    {
        for (const QueuedDisposal& disposal : disposals)
            disposal.request->Release();
    }
}

std::size_t WWW::GetQueuedDisposalCount()
{
    QueuedDisposals& queued = GetQueuedDisposals();
    MutexLock lock(queued.lock);
    return queued.disposals.size();
}

void UpdateWebRequests()
{
    WWW::DisposeQueuedRequests();
    WebStream::UpdateAll();
}

// A finished stream is enough, even while the transfer runs. Otherwise the transfer must have
// ended, and then a request with a stream is done only if the transfer failed; after a good
// transfer the stream still has data to work through.
bool WWW::IsDone() const
{
    WebStream* stream = GetWebStream();
    if (stream != nullptr && stream->IsDone())
        return true;
    if (!IsDownloadThreadDone())
        return false;
    // A transfer that failed never hands its stream the end of the data: the stream would wait
    // for ever, and so would everyone waiting for the request.
    return stream == nullptr || TransferFailed();
}

EngineString WWW::ErrorText() const
{
    MutexLock lock(m_ErrorLock);
    return m_Error;
}

void WWW::SetError(const char* text)
{
    MutexLock lock(m_ErrorLock);
    m_Error = text;
}

// The request's own error wins. A stream failure is copied into m_Error the first time it is asked
// for and then stays; ErrorText never looks at the stream, so it shows that failure only after
// this call.
EngineString WWW::GetError()
{
    MutexLock lock(m_ErrorLock);
    if (m_Error.empty())
    {
        WebStream* stream = GetWebStream();
        if (stream != nullptr && stream->IsFailed())
        {
            std::string text(stream->GetError().CStr());
            text += " URL: ";
            // User name and password must not end up in error messages.
            text += RemoveUserInfo(GetUrl());
            m_Error = text.c_str();
        }
    }
    return m_Error;
}

// Errors are tested first because a failed request can also count as done.
bool WWW::HasDownloadedOrMayBlock()
{
    const EngineString error = GetError();
    if (!error.empty())
    {
        std::string text = "You are trying to load data from a www stream which had the following error when "
                           "downloading.\n";
        text += error.CStr();
        ErrorString(text.c_str());
        return false;
    }
    if (IsDone())
        return true;
    // A local file is read by waiting for its (short) transfer.
    if (StartsWithCaseInsensitive(GetUrl(), "file://"))
        return true;
    ErrorString("You are trying to load data from a www stream which has not completed the download yet.\nYou need to "
                "yield the download or wait until isDone returns true.");
    return false;
}

bool WWW::IsCaching() const
{
    // Once a stream exists it knows whether it really has a cache URL; before that only the
    // requested setting is available.
    if (WebStream* stream = GetWebStream())
        return stream->HasCacheURL();
    return m_Cache;
}

void WWW::SetThreadPriority(int priority)
{
    m_ThreadPriority.store(priority, std::memory_order_relaxed);
    if (WebStream* stream = GetWebStream())
        stream->SetThreadPriority(priority);
}

namespace
{
// One pending CallWhenDone. It owns a reference to the request, which EndDoneWait gives back.
struct DoneWait
{
    WWW* request;
    WWW::DoneCallback callback;
    void* userData;
    WWW::DoneCleanup cleanup;
    // While the callback runs: set when the wait is cancelled (and freed) meanwhile.
    bool* ended = nullptr;
};

// Matches the record itself, so that finishing one wait leaves others with the same owner alone.
// WaitsFor matches the caller's userData instead.
bool IsSameWait(void* userData, void* matchData)
{
    return userData == matchData;
}

void PollDoneWait(Object* owner, void* userData)
{
    DoneWait* wait = static_cast<DoneWait*>(userData);
    if (!wait->request->IsDone())
        return;
    // Taken first: the callback may destroy the owner or stop the wait, which frees the record.
    const std::int32_t ownerID = owner != nullptr ? owner->GetInstanceID() : 0;
    // Lives on the stack, so it can still be read after the callback has caused the record to be
    // freed.
    bool ended = false;
    wait->ended = &ended;
    wait->callback(owner, wait->userData);
    // A record freed by the callback may have been reused for a new wait, which must stay.
    if (ended)
        return;
    wait->ended = nullptr;
    // Cancelling runs the clean-up below, which frees the record: nothing of it is read after.
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->CancelCallDelayed(ownerID, &PollDoneWait, &IsSameWait, wait);
}

bool WaitsFor(void* userData, void* matchData)
{
    return static_cast<DoneWait*>(userData)->userData == matchData;
}

// Runs both after the callback and on cancellation, so the reference, the caller's data and the
// record are released on either path.
void EndDoneWait(void* userData)
{
    DoneWait* wait = static_cast<DoneWait*>(userData);
    if (wait->ended != nullptr)
        *wait->ended = true;
    wait->request->Release();
    if (wait->cleanup != nullptr)
        wait->cleanup(wait->userData);
    delete wait;
}
} // namespace

// The callback comes from a later poll, even if the request is already done. Without a call
// manager it never comes, but the clean-up still runs so that userData is not leaked.
void WWW::CallWhenDone(DoneCallback callback, std::int32_t ownerInstanceID, void* userData, DoneCleanup cleanup)
{
    DelayedCallManager* calls = GetDelayedCallManager();
    if (calls == nullptr)
    {
        if (cleanup != nullptr)
            cleanup(userData);
        return;
    }
    AddRef();
    DoneWait* wait = new DoneWait{this, callback, userData, cleanup};
    calls->CallDelayed(&PollDoneWait, ownerInstanceID, 0.0f, wait, -1.0f, &EndDoneWait,
                       kRunDynamicFrameRate | kWaitForNextFrame);
}

void WWW::CancelCallWhenDone(std::int32_t ownerInstanceID, void* userData)
{
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->CancelCallDelayed(ownerInstanceID, &PollDoneWait, &WaitsFor, userData);
}

// Exposes the poll function, otherwise private to this file, for code that needs to recognise
// these waits.
WWW::DoneCallback WWW::GetDonePollCallback()
{
    return &PollDoneWait;
}

void* PostWWWForm(const char* url, const void* body, std::size_t length, const char* const* headers,
                  int headerPairCount)
{
    // The length is passed on as an int; a larger one would be cut, so the call returns null.
    if (length > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    WWWHeaders map;
    for (int pair = 0; pair < headerPairCount; ++pair)
        map[headers[2 * pair]] = headers[2 * pair + 1];
    // Headers arrive as a flat array of names and values: pair 1 is read from entries 2 and 3. A
    // repeated name keeps its last value.
    return WWW::Create(url, body, static_cast<int>(length), map, 1, false, 0, 0);
}

void ReleaseWWWRequest(void* request)
{
    static_cast<WWW*>(request)->Release();
}

// Picks the HTTP proxy from a system list. "http=a:80;https=b:81" gives "a:80", and "a:80;b:81"
// without any scheme gives its first entry, "a:80". A list that names only other schemes, such as
// "https=b:81", gives an empty string.
std::string ProxyFromSystemList(std::string_view list)
{
    const std::size_t http = list.find("http=");
    if (http != std::string_view::npos)
    {
        const std::string_view rest = list.substr(http + 5);
        return std::string(rest.substr(0, rest.find(';')));
    }
    if (list.find('=') == std::string_view::npos)
        return std::string(list.substr(0, list.find(';')));
    return std::string();
}

std::string RemoveUserInfo(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The authority ends at the first '/', '?' or '#'; an '@' inside it ends the user-info.
    const std::size_t authorityEnd = url.find_first_of("/?#", hostStart);
    const std::string_view authority =
        url.substr(hostStart, authorityEnd == std::string_view::npos ? std::string_view::npos : authorityEnd - hostStart);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::string result(url.substr(0, hostStart));
    result += url.substr(hostStart + at + 1);
    return result;
}
