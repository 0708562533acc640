// A 200 MB download over loopback from the tests' own server, with and without Content-Length,
// through WWW against libcurl writing the same URL to a null sink in the same run; and a 64 MB text
// body without a zero byte, which is no web container and is never searched for one whole.
#include "Runtime/Web/Tests/WebTestServer.h"
#include "Runtime/Web/WWW.h"

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr std::size_t kDownloadSize = 200u << 20;

WebTestServer& Server()
{
    // The benchmark runs outside CTest: the server script's place comes from the build.
    setenv("MORVO_WEB_TEST_SERVER", MORVO_WEB_TEST_SERVER_DEFAULT, 0);
    setenv("MORVO_WEB_TEST_PYTHON", MORVO_WEB_TEST_PYTHON_DEFAULT, 0);
    static WebTestFolder folder;
    static WebTestServer server(folder.Path(), false);
    return server;
}

std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

double DownloadWithCurl(const std::string& url)
{
    const auto start = Clock::now();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double DownloadWithWWW(const std::string& url, bool& whole, std::size_t size = kDownloadSize)
{
    const auto start = Clock::now();
    WWW* request = WWW::Create(url.c_str(), nullptr, -1, {}, 1, false, 0, 0);
    whole = request->GetSize() == static_cast<int>(size) && request->GetError().empty();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    request->Release();
    return seconds;
}

void BM_Download200MB(benchmark::State& state)
{
    WebTestServer& server = Server();
    if (!server.IsRunning())
    {
        state.SkipWithError("the test server did not start");
        return;
    }
    const std::string url =
        server.Url("/size/" + std::to_string(kDownloadSize) + (state.range(0) != 0 ? "" : "?cl=0"));
    double ours = 0.0;
    double curl = 0.0;
    bool whole = true;
    // One download first, so that the server has made its 200 MB before anything is timed.
    DownloadWithCurl(url);
    for (auto _ : state)
    {
        curl += DownloadWithCurl(url);
        bool complete = false;
        const double seconds = DownloadWithWWW(url, complete);
        whole = whole && complete;
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    if (!whole)
        state.SkipWithError("a download came back incomplete");
    state.counters["MB_per_second"] = ours > 0.0 ? state.iterations() * 200.0 / ours : 0.0;
    state.counters["ratio_to_curl"] = curl > 0.0 ? ours / curl : 0.0;
}
BENCHMARK(BM_Download200MB)->Arg(1)->Arg(0)->ArgName("content_length")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DownloadText64MB(benchmark::State& state)
{
    constexpr std::size_t kTextSize = 64u << 20;
    Server();
    static WebTestFolder folder;
    static WebTestServer textServer(folder.Path(), false);
    if (!textServer.IsRunning())
    {
        state.SkipWithError("the test server did not start");
        return;
    }
    const std::string text(kTextSize, 'a');
    folder.Write("text.txt", text.data(), text.size());
    const std::string url = textServer.Url("/static/text.txt");
    double curl = 0.0;
    double ours = 0.0;
    bool whole = true;
    DownloadWithCurl(url);
    for (auto _ : state)
    {
        curl += DownloadWithCurl(url);
        bool complete = false;
        const double seconds = DownloadWithWWW(url, complete, kTextSize);
        whole = whole && complete;
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    if (!whole)
        state.SkipWithError("a download came back incomplete");
    state.counters["ratio_to_curl"] = curl > 0.0 ? ours / curl : 0.0;
}
BENCHMARK(BM_DownloadText64MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
