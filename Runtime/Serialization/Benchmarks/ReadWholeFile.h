#pragma once

// The reading benchmarks' baseline: one read() of a whole file into a buffer kept between calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Answers the seconds the read took.
inline double ReadWholeFile(const std::filesystem::path& path)
{
    static std::vector<std::uint8_t> destination;
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    destination.resize(std::filesystem::file_size(path));
    std::size_t done = 0;
    while (fd >= 0 && done < destination.size())
    {
        const ssize_t got = ::read(fd, destination.data() + done, destination.size() - done);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (fd >= 0)
        ::close(fd);
    benchmark::DoNotOptimize(destination.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
