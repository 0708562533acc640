#pragma once

// One HTTP(S) or local-file transfer started from a URL: the script class WWW's native side, the
// engine's own posts (the hardware-statistics form) and any native user that streams a body as it
// arrives. The download request runs the whole transfer through libcurl on a thread of its own; a
// body that turns out to be a web container is handed to a WebStream piece by piece.
//
// A native reader of a body that is still arriving (an audio or movie clip streaming from a request)
// needs only this part of the interface, from any thread:
//   AddRef / Release                 keep the request alive while reading
//   LockPartialData, GetPartialData, GetPartialSize, UnlockPartialData
//                                    the bytes received so far (the buffer may move between two locks)
//   IsDownloadThreadDone             no more bytes will come
//   GetError                         empty unless the transfer failed or was cancelled
// The buffer never holds fewer bytes than GetPartialSize, and a failed transfer keeps the bytes it got.

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Threads/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class Object;
class WebStream;
struct WebStreamSource;

// Header name to value, in byte order of the names; setting a name again replaces its value.
using WWWHeaders = std::map<EngineString, EngineString>;

class WWW
{
public:
    // Starts the transfer (or refuses it with an error text, done at once). The fifth argument is
    // not read (script callers pass 1). With the cache flag the body's web stream gets the URL,
    // version and CRC; CRC 0 checks nothing.
    static WWW* Create(const char* url, const void* postData, int postLength, const WWWHeaders& headers, int unused,
                       bool cache, int cacheVersion, std::uint32_t crc);

    void AddRef() { m_ReferenceCount.fetch_add(1, std::memory_order_relaxed); }
    // From any thread; the last release destroys the request (its thread joined first) and answers true.
    bool Release();
    // A script's disposal (cancel) or its collector's finaliser (no cancel), from any thread: off the
    // main thread, a request whose cancel or destruction touches the engine's objects keeps its
    // reference until the main thread's next DisposeQueuedRequests; any other is cancelled when
    // asked and released at once.
    static void DisposeOnMainThread(WWW* request, bool cancel);
    // Main thread: the disposals that other threads left to it.
    static void DisposeQueuedRequests();
    // Main thread, at quit once the scripting runtime has stopped (its collector finalises every
    // request it still held then): the requests other threads left are released. Their cancels are
    // dropped, since the requests end anyway and a cached request's cancel would wait for the
    // loading thread, which is gone by then.
    static void ReleaseQueuedRequestsAtQuit();
    // Disposals waiting for the main thread.
    static std::size_t GetQueuedDisposalCount();

    // With a web stream, whether the stream is done (or the transfer failed); otherwise whether the
    // download thread has ended.
    bool IsDone() const;

    // Runs callback(owner, userData) on the main thread, once, after the request is done: a delayed
    // call of the owner (run modes 2 and 8) that polls the request every frame. The owner must be an
    // existing object. The clean-up (when given) gets userData when the wait ends, run or cancelled.
    using DoneCallback = void (*)(Object* owner, void* userData);
    using DoneCleanup = void (*)(void* userData);
    void CallWhenDone(DoneCallback callback, std::int32_t ownerInstanceID, void* userData, DoneCleanup cleanup);
    // Ends the owner's waits with that user data without calling back (their clean-ups run).
    static void CancelCallWhenDone(std::int32_t ownerInstanceID, void* userData);
    // The delayed-call callback of those waits (cancelled with the owner's coroutines).
    static DoneCallback GetDonePollCallback();

    virtual const std::uint8_t* GetData() = 0;
    virtual const std::uint8_t* GetPartialData() const = 0;
    virtual int GetSize() = 0;
    virtual int GetPartialSize() const = 0;
    // Room in the body buffer (a Content-Length sizes it at once); call under LockPartialData.
    virtual std::size_t GetBufferCapacity() const { return 0; }
    // Seconds left: 0 once done, infinity while unknown, never NaN.
    virtual double GetETA() const = 0;
    virtual void LockPartialData() = 0;
    virtual void UnlockPartialData() = 0;
    virtual void Cancel() = 0;
    virtual float GetProgress() const = 0;
    virtual float GetUploadProgress() const = 0;
    // Empty when there is no error. A failed web stream gives its text + " URL: " + the URL.
    EngineString GetError();
    void SetError(const char* text);
    virtual const char* GetUrl() const = 0;
    virtual EngineString GetResponseHeaders() = 0;
    // Whether the data may be read now; logs why not.
    virtual bool HasDownloadedOrMayBlock();
    virtual void BlockUntilDone() = 0;
    virtual int GetSecurityPolicy() const { return 1; }
    // 0 for a download request, 2 for a cached request.
    virtual int GetType() const = 0;
    WebStream* GetWebStream() const { return m_WebStream.load(std::memory_order_acquire); }
    bool IsCaching() const;
    virtual void SetThreadPriority(int priority);
    int GetThreadPriority() const { return m_ThreadPriority.load(std::memory_order_relaxed); }
    virtual bool IsDownloadThreadDone() const = 0;

protected:
    WWW(bool cache, int cacheVersion, std::uint32_t crc);
    virtual ~WWW();
    WWW(const WWW&) = delete;
    WWW& operator=(const WWW&) = delete;

    // Whether the transfer ended in failure; such a request is done even when its stream waits.
    virtual bool TransferFailed() const { return false; }
    // Whether cancel and destructor may only run on the main thread.
    virtual bool DestroysOnMainThread() const { return false; }
    // The error text, set once and replaced only by another Set; under its own lock because the
    // download thread and the main thread both write it.
    EngineString ErrorText() const;

    std::atomic<WebStream*> m_WebStream{nullptr};
    bool m_Cache = false;
    int m_CacheVersion = 0;
    std::uint32_t m_Crc = 0;
    std::atomic<int> m_ThreadPriority{2};

private:
    mutable Mutex m_ErrorLock;
    EngineString m_Error;
    std::atomic<int> m_ReferenceCount{1};
};

// A request as the audio and movie module interfaces take a download.
inline WebStreamSource* AsWebStreamSource(WWW& request)
{
    return reinterpret_cast<WebStreamSource*>(&request);
}

// The player loop's web step, once per frame on the main thread: the disposals other threads left,
// then the web streams' newly complete levels.
void UpdateWebRequests();

// The hardware-statistics report's poster: a POST of body to url with the (name, value) header
// pairs, as a request with one reference (null when the body does not fit the request's sizes).
void* PostWWWForm(const char* url, const void* body, std::size_t length, const char* const* headers,
                  int headerPairCount);
void ReleaseWWWRequest(void* request);

// Where a system proxy list ("host:port;host2:port", or "http=host:port;https=...") points HTTP
// traffic: the text after "http=" up to ';'; else, with no '=' at all, the first entry; else none.
std::string ProxyFromSystemList(std::string_view list);

// The URL (or proxy value) without the user name and password in front of its host, for the
// console and the log: "http://user:pass@host/x" -> "http://host/x", "user:pass@host:3128" ->
// "host:3128".
std::string RemoveUserInfo(std::string_view url);

// The most a download request reserves ahead of the body bytes it holds when the server declares a
// larger size: the buffer grows towards that size as the bytes arrive.
constexpr std::size_t kWWWMaxReservedAhead = std::size_t(1) << 20;

// The user agent every request sends.
extern const char* const kWWWUserAgent;

// Test-only settings of the download request (never used by the player): a CA bundle to trust
// instead of the system's, the seconds below 1 byte/s after which a stalled transfer fails, the
// body size beyond which a transfer fails, and a growth size past which the buffer acts as if the
// allocator refused it. Empty/0 restores the default.
void SetWWWCertificateAuthorityForTests(const char* path);
void SetWWWStallSecondsForTests(long seconds);
void SetWWWMaxBodySizeForTests(std::size_t bytes);
void SetWWWAllocationLimitForTests(std::size_t bytes);
