// The download request: one libcurl easy transfer on a thread of its own, the body collected in a
// growing buffer and, when it is a web container, handed to a web stream as it arrives.

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Foundation/Time/Timer.h"
#include "Runtime/Foundation/Utilities/EngineVersion.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/WebStream.h"

#include <curl/curl.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

const char* const kWWWUserAgent = "MorvoPlayer/4.5.5f1 (https://morvo.example)";

namespace
{
// Redirects followed before a transfer fails: a loop would otherwise run for ever.
constexpr long kMaxRedirects = 20;
// Below 1 byte/s for this long a transfer has stalled: it fails instead of pinning its thread (and
// every reader that joins it).
constexpr long kDefaultStallSeconds = 60;
// The script interface reports sizes as 32-bit signed numbers.
constexpr std::size_t kDefaultMaxBodySize = INT_MAX;
constexpr const char* kBodyTooLargeError = "WWW: the download is larger than the 2 GB a request can hold";
// libcurl holds each response's header lines to 300 KB and a request follows at most 20 redirects;
// the text kept here adds a line end to every line, which at most doubles a header section: under
// 13 MB. Only trailer lines after a chunked body, which it does not count, could grow the kept text
// for as long as a server sends them.
constexpr std::size_t kMaxResponseHeaderBytes = std::size_t(16) << 20;
constexpr const char* kHeadersTooLargeError = "WWW: the response headers are larger than the 16 MB a request keeps";
// The longest the transfer thread sleeps between two looks at its transfer; libcurl wakes it
// sooner for its own timers, and a cancel wakes it at once.
constexpr int kTransferWaitMilliseconds = 1000;

std::string gTestCertificateAuthority;
long gStallSeconds = kDefaultStallSeconds;
std::size_t gMaxBodySize = kDefaultMaxBodySize;
std::size_t gAllocationLimit = 0;

void InitializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

bool HoldsLineBreak(const EngineString& text)
{
    return std::strpbrk(text.CStr(), "\r\n") != nullptr;
}

// Why a request cannot start, or null.
const char* RefusalOf(const void* postData, int postLength, const WWWHeaders& headers)
{
    if (postData == nullptr && postLength >= 1)
        return "Internal error when creating request. Post data is NULL but length is larger than 0";
    if (postData != nullptr && postLength == 0)
        return "Error when creating request. POST request with a zero-sized post buffer is not supported.";
    // A line break in a header would let the caller's text add header lines or a second request.
    for (const auto& [name, value] : headers)
        if (HoldsLineBreak(name) || HoldsLineBreak(value))
            return "Error when creating request. A header name or value holds a line break.";
    return nullptr;
}

// Seconds left at the current rate; infinity while nothing has arrived, never NaN.
double EstimateTimeLeft(double downloaded, double total, double startTime)
{
    const double elapsed = std::max(SecondsSinceStartup() - startTime, 0.1);
    const double remaining = std::max(total - downloaded, 0.0);
    if (remaining == 0.0)
        return 0.0;
    if (downloaded <= 0.0)
        return std::numeric_limits<double>::infinity();
    return remaining / (downloaded / elapsed);
}

class WWWDownload final : public WWW
{
public:
    WWWDownload(const char* url, const void* postData, int postLength, WWWHeaders headers, bool cache,
                int cacheVersion, std::uint32_t crc);
    ~WWWDownload() override;

    const std::uint8_t* GetData() override
    {
        BlockUntilDone();
        return m_Buffer;
    }
    const std::uint8_t* GetPartialData() const override { return m_Buffer; }
    int GetSize() override
    {
        BlockUntilDone();
        return GetPartialSize();
    }
    int GetPartialSize() const override { return static_cast<int>(m_Size.load(std::memory_order_acquire)); }
    std::size_t GetBufferCapacity() const override { return m_Capacity; }
    double GetETA() const override { return IsDone() ? 0.0 : m_TimeLeft.load(std::memory_order_relaxed); }
    void LockPartialData() override { m_PartialLock.Lock(); }
    void UnlockPartialData() override { m_PartialLock.Unlock(); }
    void Cancel() override;
    float GetProgress() const override { return m_Progress.load(std::memory_order_relaxed); }
    float GetUploadProgress() const override { return m_UploadProgress.load(std::memory_order_relaxed); }
    const char* GetUrl() const override { return m_Url.c_str(); }
    EngineString GetResponseHeaders() override
    {
        MutexLock lock(m_PartialLock);
        return m_ResponseHeaders;
    }
    void BlockUntilDone() override;
    int GetType() const override { return 0; }
    void SetThreadPriority(int priority) override
    {
        WWW::SetThreadPriority(priority);
        m_Thread.ChangePriority(priority);
    }
    bool IsDownloadThreadDone() const override { return !m_Thread.IsRunning(); }

protected:
    bool TransferFailed() const override { return m_Failed.load(std::memory_order_acquire); }

private:
    void Refuse(const char* text);
    static std::uint32_t ThreadMain(void* request);
    CURLcode Transfer();
    CURLcode Perform(CURL* curl);
    // Lets a transfer thread that waits for the network see the abort flag at once.
    void WakeTransfer();
    void Abort();
    void FinishTransfer(CURLcode result);
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* request);
    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* request);
    static std::size_t ReadCallback(char* buffer, std::size_t size, std::size_t count, void* request);
    static int ProgressCallback(void* request, curl_off_t downloadTotal, curl_off_t downloaded,
                                curl_off_t uploadTotal, curl_off_t uploaded);
    std::size_t AppendData(const std::uint8_t* data, std::size_t length);
    bool Reallocate(std::size_t capacity);
    void PresizeFromHeader(std::string_view line);
    void CheckHttpStatus(std::string_view line);
    void FeedWebStream(bool final);
    bool Aborted() const { return m_Abort.load(std::memory_order_acquire); }

    // Guards the buffer, its capacity, the expected size and the response header text. Only the
    // download thread writes them, so it reads them without the lock.
    mutable Mutex m_PartialLock;
    std::uint8_t* m_Buffer = nullptr;
    std::size_t m_Capacity = 0;
    std::atomic<std::size_t> m_Size{0};
    std::size_t m_ExpectedSize = 0;
    EngineString m_ResponseHeaders;
    std::size_t m_BytesHandedToStream = 0;
    bool m_HeaderDecided = false;
    // The latest response declared a Content-Length beyond the body limit (download thread only).
    bool m_DeclaredTooLarge = false;

    std::atomic<bool> m_Abort{false};
    // The transfer's multi handle while its thread may wait in it; the lock keeps a wake-up from
    // reaching a handle that is being cleaned up.
    Mutex m_WakeLock;
    CURLM* m_Multi = nullptr;
    std::atomic<bool> m_Failed{false};
    std::atomic<float> m_Progress{0.0f};
    std::atomic<float> m_UploadProgress{0.0f};
    std::atomic<double> m_TimeLeft{std::numeric_limits<double>::infinity()};
    double m_StartTime = 0.0;

    std::unique_ptr<std::uint8_t[]> m_PostData;
    int m_PostLength = -1;
    std::size_t m_PostSent = 0;
    WWWHeaders m_Headers;
    curl_slist* m_HeaderList = nullptr;
    std::string m_Url;
    std::string m_Proxy;
    bool m_HasProxy = false;
    // The error text of the latest status line (>= 400), so that a later status line can lift it.
    EngineString m_StatusError;
    // libcurl's message of a failed transfer; fixed storage that never moves while it runs.
    char m_CurlError[CURL_ERROR_SIZE] = {};
    std::atomic<int> m_Result{0};
    Thread m_Thread;
};

WWWDownload::WWWDownload(const char* url, const void* postData, int postLength, WWWHeaders headers, bool cache,
                         int cacheVersion, std::uint32_t crc)
    : WWW(cache, cacheVersion, crc), m_StartTime(SecondsSinceStartup()), m_Url(url != nullptr ? url : "")
{
    if (const char* refusal = RefusalOf(postData, postLength, headers))
    {
        Refuse(refusal);
        return;
    }
    m_Headers = std::move(headers);
    if (postData != nullptr && postLength > 0)
    {
        m_PostData.reset(new std::uint8_t[static_cast<std::size_t>(postLength)]);
        std::memcpy(m_PostData.get(), postData, static_cast<std::size_t>(postLength));
        m_PostLength = postLength;
    }
    // Read here, on the creating thread: the environment is not for other threads to read.
    if (const char* proxy = std::getenv("MORVO_PROXYSERVER"))
    {
        m_HasProxy = true;
        m_Proxy = proxy;
    }
    InitializeCurlOnce();
    m_Thread.SetName("WWW download");
    if (!m_Thread.Start(&WWWDownload::ThreadMain, this))
        Refuse("Error when creating request. The download thread could not be started.");
}

void WWWDownload::Refuse(const char* text)
{
    SetError(text);
    m_Result.store(-1, std::memory_order_relaxed);
    m_Progress.store(1.0f, std::memory_order_relaxed);
    m_TimeLeft.store(0.0, std::memory_order_relaxed);
    m_Failed.store(true, std::memory_order_release);
}

WWWDownload::~WWWDownload()
{
    Abort();
    // The stream first: a download thread waiting for the stream's blocks is let go.
    if (WebStream* stream = GetWebStream())
        stream->StopThread();
    m_Thread.Join(true);
    std::free(m_Buffer);
    if (m_HeaderList != nullptr)
        curl_slist_free_all(m_HeaderList);
}

void WWWDownload::Cancel()
{
    SetError("WWW request was cancelled");
    if (m_Thread.IsRunning())
        Abort();
}

void WWWDownload::Abort()
{
    m_Abort.store(true, std::memory_order_release);
    WakeTransfer();
}

void WWWDownload::WakeTransfer()
{
    MutexLock lock(m_WakeLock);
    if (m_Multi != nullptr)
        curl_multi_wakeup(m_Multi);
}

void WWWDownload::BlockUntilDone()
{
    m_Thread.Join(false);
    WebStream* stream = GetWebStream();
    if (stream != nullptr && !TransferFailed())
        stream->WaitUntilDone();
}

std::uint32_t WWWDownload::ThreadMain(void* request)
{
    WWWDownload& self = *static_cast<WWWDownload*>(request);
    self.FinishTransfer(self.Transfer());
    return 0;
}

void WWWDownload::FinishTransfer(CURLcode result)
{
    m_Result.store(result, std::memory_order_relaxed);
    if (result != CURLE_OK && ErrorText().empty())
        SetError(m_CurlError[0] != '\0' ? m_CurlError : curl_easy_strerror(result));
    const bool failed = result != CURLE_OK || Aborted() || !ErrorText().empty();
    if (!failed)
        FeedWebStream(true);
    m_Progress.store(1.0f, std::memory_order_relaxed);
    m_UploadProgress.store(1.0f, std::memory_order_relaxed);
    m_TimeLeft.store(0.0, std::memory_order_relaxed);
    m_Failed.store(failed, std::memory_order_release);
}

CURLcode WWWDownload::Transfer()
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return static_cast<CURLcode>(1);
    curl_easy_setopt(curl, CURLOPT_URL, m_Url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WWWDownload::WriteCallback);
    // Peers are verified against the system's CA bundle: downloaded bundles are deserialized into
    // the process, so their source must be the server the URL names.
    if (!gTestCertificateAuthority.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, gTestCertificateAuthority.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "identity");
    // Only identity is accepted: a body the server encodes anyway is kept as it was sent, so that
    // what the request holds is what arrived (a few compressed megabytes never unpack into two
    // gigabytes). Its headers name the encoding.
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A server may not redirect into the local file system.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (m_PostData != nullptr)
    {
        m_PostSent = 0;
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_PostLength));
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &WWWDownload::ReadCallback);
        m_Headers["Content-Length"] = std::to_string(m_PostLength).c_str();
    }
    for (const auto& [name, value] : m_Headers)
    {
        std::string line(name.CStr(), name.size());
        line += ": ";
        line.append(value.CStr(), value.size());
        m_HeaderList = curl_slist_append(m_HeaderList, line.c_str());
    }
    if (m_HeaderList != nullptr)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_HeaderList);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &WWWDownload::ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, gStallSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_CurlError);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kWWWUserAgent);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &WWWDownload::HeaderCallback);
    // Without the variable libcurl's own rules apply (the proxy variables of the environment): this
    // platform has no per-user proxy settings to ask.
    if (m_HasProxy)
    {
        PrintConsole("Setting up proxyserver from MORVO_PROXYSERVER environment variable. Setting to: %s\n",
                     RemoveUserInfo(m_Proxy).c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, m_Proxy.c_str());
    }
    const CURLcode result = Perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

CURLcode WWWDownload::Perform(CURL* curl)
{
    // A multi handle rather than a blocking perform: while nothing arrives, libcurl looks at an
    // abort only about once a second, and a script's dispose or the destructor would wait for it.
    CURLM* multi = curl_multi_init();
    if (multi == nullptr || curl_multi_add_handle(multi, curl) != CURLM_OK)
    {
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    {
        MutexLock lock(m_WakeLock);
        m_Multi = multi;
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    while (!Aborted())
    {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
        {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0)
        {
            int left = 0;
            const CURLMsg* message = curl_multi_info_read(multi, &left);
            result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, kTransferWaitMilliseconds, nullptr) != CURLM_OK)
        {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    {
        MutexLock lock(m_WakeLock);
        m_Multi = nullptr;
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

std::size_t WWWDownload::WriteCallback(char* data, std::size_t size, std::size_t count, void* request)
{
    WWWDownload& self = *static_cast<WWWDownload*>(request);
    if (self.Aborted())
        return CURL_WRITEFUNC_ERROR;
    const std::size_t written = self.AppendData(reinterpret_cast<const std::uint8_t*>(data), size * count);
    self.FeedWebStream(false);
    return written;
}

bool WWWDownload::Reallocate(std::size_t capacity)
{
    if (gAllocationLimit != 0 && capacity > gAllocationLimit)
        return false;
    // Under the lock: realloc may free the block a reader is looking at.
    MutexLock lock(m_PartialLock);
    void* grown = std::realloc(m_Buffer, capacity);
    if (grown == nullptr)
        return false;
    m_Buffer = static_cast<std::uint8_t*>(grown);
    m_Capacity = capacity;
    return true;
}

std::size_t WWWDownload::AppendData(const std::uint8_t* data, std::size_t length)
{
    const std::size_t size = m_Size.load(std::memory_order_relaxed);
    // A body declared larger than a request can hold is refused before its first byte is kept.
    if (m_DeclaredTooLarge || length > gMaxBodySize - size)
    {
        SetError(kBodyTooLargeError);
        return 0;
    }
    const std::size_t needed = size + length;
    if (needed > m_Capacity)
    {
        std::size_t target = m_ExpectedSize;
        WebStream* stream = GetWebStream();
        if (target == 0 && stream != nullptr && stream->IsHeaderParsed())
            target = stream->GetHeader().completeFileSize;
        std::size_t capacity = std::max(m_Capacity + m_Capacity / 2 + length, needed);
        // A declared size still ahead is grown towards, never past; the jump to it is at most
        // kWWWMaxReservedAhead beyond the bytes at hand, as a server's word costs it nothing.
        if (target >= needed)
            capacity = std::min(std::max(capacity, std::min(target, needed + kWWWMaxReservedAhead)), target);
        capacity = std::min(capacity, gMaxBodySize);
        // A failure keeps the old block and the bytes received so far.
        if (!Reallocate(capacity))
        {
            ErrorString("WWW: out of memory");
            return 0;
        }
    }
    std::memcpy(m_Buffer + size, data, length);
    m_Size.store(size + length, std::memory_order_release);
    return length;
}

void WWWDownload::PresizeFromHeader(std::string_view line)
{
    constexpr std::string_view kName = "Content-Length:";
    if (!HasPrefix(line, kName))
        return;
    std::string number(line.substr(kName.size()));
    const char* text = number.c_str();
    while (*text == ' ' || *text == '\t')
        ++text;
    // Only a plain non-negative number within the body limit sizes the buffer; anything else
    // leaves it to grow on demand.
    if (*text < '0' || *text > '9')
        return;
    char* end = nullptr;
    errno = 0;
    const unsigned long long length = std::strtoull(text, &end, 10);
    if (errno == ERANGE || length > gMaxBodySize)
    {
        m_DeclaredTooLarge = true;
        return;
    }
    if (errno != 0 || length <= m_Capacity)
        return;
    {
        MutexLock lock(m_PartialLock);
        m_ExpectedSize = static_cast<std::size_t>(length);
    }
    // A failure leaves the buffer to grow as the bytes arrive.
    const std::size_t reserved = std::min(static_cast<std::size_t>(length), kWWWMaxReservedAhead);
    if (reserved > m_Capacity)
        Reallocate(reserved);
}

void WWWDownload::CheckHttpStatus(std::string_view line)
{
    // "HTTP/": a header whose name merely starts with HTTP is no status line.
    if (!HasPrefix(line, "HTTP/"))
        return;
    // Every response's status line is examined, so the last response (after redirects) decides.
    const std::size_t blank = line.find(' ');
    const std::string_view status = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    std::string text(status.substr(0, status.find('\n')));
    const int code = std::atoi(text.c_str());
    EngineString next = code > 399 ? EngineString(text.c_str()) : EngineString();
    if (next == m_StatusError)
        return;
    // Only a text this check set is replaced: a cancel keeps its own.
    const EngineString current = ErrorText();
    if (current == m_StatusError)
    {
        SetError(next.CStr());
        m_StatusError = next;
    }
}

std::size_t WWWDownload::HeaderCallback(char* data, std::size_t size, std::size_t count, void* request)
{
    WWWDownload& self = *static_cast<WWWDownload*>(request);
    if (self.Aborted())
        return CURL_WRITEFUNC_ERROR;
    const std::string_view line(data, size * count);
    // Each response (a redirect, then its target) declares its own length.
    if (HasPrefix(line, "HTTP/"))
        self.m_DeclaredTooLarge = false;
    self.PresizeFromHeader(line);
    // Only this thread writes the text, so it reads its size without the lock.
    if (std::size_t(self.m_ResponseHeaders.size()) + line.size() + 2 > kMaxResponseHeaderBytes)
    {
        self.SetError(kHeadersTooLargeError);
        return CURL_WRITEFUNC_ERROR;
    }
    {
        MutexLock lock(self.m_PartialLock);
        self.m_ResponseHeaders.append(line.data(), line.size());
        self.m_ResponseHeaders.append("\r\n");
    }
    self.CheckHttpStatus(line);
    return size * count;
}

std::size_t WWWDownload::ReadCallback(char* buffer, std::size_t size, std::size_t count, void* request)
{
    WWWDownload& self = *static_cast<WWWDownload*>(request);
    if (self.Aborted())
        return CURL_READFUNC_ABORT;
    const std::size_t left = static_cast<std::size_t>(self.m_PostLength) - self.m_PostSent;
    const std::size_t piece = std::min(size * count, left);
    std::memcpy(buffer, self.m_PostData.get() + self.m_PostSent, piece);
    self.m_PostSent += piece;
    return piece;
}

int WWWDownload::ProgressCallback(void* request, curl_off_t downloadTotal, curl_off_t downloaded,
                                  curl_off_t uploadTotal, curl_off_t uploaded)
{
    WWWDownload& self = *static_cast<WWWDownload*>(request);
    if (self.Aborted())
        return 1;
    if (downloadTotal > 0)
    {
        if (static_cast<std::uint64_t>(downloadTotal) <= gMaxBodySize)
        {
            MutexLock lock(self.m_PartialLock);
            self.m_ExpectedSize = static_cast<std::size_t>(downloadTotal);
        }
        self.m_Progress.store(static_cast<float>(static_cast<double>(downloaded) / static_cast<double>(downloadTotal)),
                              std::memory_order_relaxed);
        self.m_TimeLeft.store(EstimateTimeLeft(static_cast<double>(downloaded), static_cast<double>(downloadTotal),
                                               self.m_StartTime),
                              std::memory_order_relaxed);
        self.m_UploadProgress.store(1.0f, std::memory_order_relaxed);
    }
    else if (uploadTotal > 0)
    {
        self.m_UploadProgress.store(static_cast<float>(static_cast<double>(uploaded) / static_cast<double>(uploadTotal)),
                                    std::memory_order_relaxed);
    }
    return 0;
}

void WWWDownload::FeedWebStream(bool final)
{
    const std::size_t size = m_Size.load(std::memory_order_relaxed);
    if (!m_HeaderDecided)
    {
        WebStreamHeaderInfo info;
        const WebStreamHeaderResult result = WebStreamHeader(info, m_Buffer, m_Buffer + size);
        if (result == kWebStreamHeaderNeedsMoreData && !final)
            return;
        m_HeaderDecided = true;
        if (result != kWebStreamHeaderComplete)
            return;
        WebStream* stream =
            MORVO_NEW(WebStream, kMemFile)(m_Cache ? m_Url.c_str() : nullptr, m_Cache ? m_CacheVersion : 0, m_Crc);
        stream->AddRef();
        stream->SetThreadPriority(GetThreadPriority());
        m_WebStream.store(stream, std::memory_order_release);
    }
    WebStream* stream = GetWebStream();
    if (stream == nullptr)
        return;
    // The stream copies what it is given; only this thread moves the buffer, so no lock is needed
    // here, and a feed that waits for the stream's blocks holds up no reader.
    stream->Feed(m_Buffer + m_BytesHandedToStream, size - m_BytesHandedToStream, final);
    m_BytesHandedToStream = size;
}
} // namespace

WWW* WWW::Create(const char* url, const void* postData, int postLength, const WWWHeaders& headers, int /*unused*/,
                 bool cache, int cacheVersion, std::uint32_t crc)
{
    WWWHeaders copy = headers;
    if (url != nullptr && std::strncmp(url, "http", 4) == 0)
        copy["X-Morvo-Version"] = morvo::kEngineVersion;
    return new WWWDownload(url, postData, postLength, std::move(copy), cache, cacheVersion, crc);
}

void SetWWWCertificateAuthorityForTests(const char* path)
{
    gTestCertificateAuthority = path != nullptr ? path : "";
}

void SetWWWStallSecondsForTests(long seconds)
{
    gStallSeconds = seconds > 0 ? seconds : kDefaultStallSeconds;
}

void SetWWWMaxBodySizeForTests(std::size_t bytes)
{
    gMaxBodySize = bytes != 0 ? bytes : kDefaultMaxBodySize;
}

void SetWWWAllocationLimitForTests(std::size_t bytes)
{
    gAllocationLimit = bytes;
}
