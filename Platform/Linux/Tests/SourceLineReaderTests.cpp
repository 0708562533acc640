#include "Platform/Linux/SystemCrashSignals.h"
#include "Platform/Linux/SystemModules.h"
#include "Platform/Linux/SystemSourceLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kProbeLine = __LINE__ + 1;
extern "C" __attribute__((noinline)) int SourceLineProbe(int value) { return value * 3 + 1; }

bool AddModule(const SystemModuleInfo& module, void* user)
{
    char line[1200];
    std::snprintf(line, sizeof(line), "M %llx %s\n", static_cast<unsigned long long>(module.loadBias), module.path);
    *static_cast<std::string*>(user) += line;
    return true;
}

std::string ModuleLines()
{
    std::string text;
    SystemForEachModule(&AddModule, &text);
    return text;
}

std::string Hex(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Serves one request through pipes; answers the exit code and the answer text.
int Serve(const std::string& request, std::string& answer)
{
    int input[2];
    int output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0)
        return -1;
    // Both sides are small enough for the pipes' buffers.
    const bool written = ::write(input[1], request.data(), request.size()) == static_cast<ssize_t>(request.size());
    ::close(input[1]);
    const int code = written ? ServeSourceLineRequest(input[0], output[1]) : -1;
    ::close(input[0]);
    ::close(output[1]);
    char buffer[65536];
    answer.clear();
    for (ssize_t count; (count = ::read(output[0], buffer, sizeof(buffer))) > 0;)
        answer.append(buffer, static_cast<std::size_t>(count));
    ::close(output[0]);
    return code;
}
} // namespace

// The reader names the file and line of an address in an image with debug information, "0 0" for
// an address no image holds, and walks a stack from registers with only the bytes it was given.
TEST(SourceLineReader, AnswersFilesAndLinesOfAddresses)
{
    ASSERT_EQ(SourceLineProbe(2), 7);
    const auto probe = reinterpret_cast<std::uint64_t>(&SourceLineProbe);
    // Registers whose instruction pointer is the probe and whose stack is empty: one frame.
    std::string registers = "R";
    for (int index = 0; index < 16; ++index)
        registers += " 0";
    registers += " " + Hex(probe) + "\n";
    const std::string request = ModuleLines() + "A " + Hex(probe) + " 0\nA 10 1\n" + registers + "E\n";
    std::string answer;
    ASSERT_EQ(Serve(request, answer), 0) << answer;
    EXPECT_NE(answer.find("\nL 1 0 0 \n"), std::string::npos) << answer;
    if (!MORVO_HAS_SOURCE_LINES)
    {
        // Built without debug information: the reader knows no lines and says so.
        EXPECT_EQ(answer.rfind("L 0 0 0 \n", 0), 0u) << answer;
        EXPECT_NE(answer.find("\nF " + Hex(probe) + " 0 0 \n"), std::string::npos) << answer;
        EXPECT_EQ(answer.substr(answer.size() - 2), "E\n");
        return;
    }
    const std::string probeAnswer = "L 0 " + Hex(kProbeLine) + " 0 /";
    const std::size_t at = answer.find(probeAnswer);
    ASSERT_NE(at, std::string::npos) << answer;
    const std::string file = answer.substr(at + probeAnswer.size() - 1, answer.find('\n', at) - at - probeAnswer.size() + 1);
    EXPECT_EQ(std::filesystem::path(file).filename(), "SourceLineReaderTests.cpp") << answer;
    EXPECT_EQ(file.find("/../"), std::string::npos) << file;
    EXPECT_NE(answer.find("\nF " + Hex(probe) + " " + Hex(kProbeLine) + " 0 /"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 2), "E\n");
}

TEST(SourceLineReader, RefusesDamagedRequests)
{
    const std::string modules = ModuleLines();
    struct Case
    {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"no end", modules + "A 10 0\n"},
        {"cut inside a line", modules + "A 10"},
        {"unknown record", modules + "Q 1 2\nE\n"},
        {"stack longer than the request", "R 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 10\nS 7ff000 ffffffff\nabcdefgh\nE\n"},
        {"nothing", ""},
    };
    for (const Case& c : cases)
    {
        std::string answer;
        EXPECT_EQ(Serve(c.request, answer), 1) << c.name;
        EXPECT_EQ(answer, "") << c.name;
    }
}

// The asking side gives up on a reader that cannot start, fails or never answers: false, in bounded
// time, with the reader ended.
TEST(SourceLineReader, AskingSideGivesUpOnReadersThatDoNotAnswer)
{
    char folder[] = "/tmp/morvo-lines-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string hanging = std::string(folder) + "/hanging-reader";
    {
        std::ofstream script(hanging);
        script << "#!/bin/sh\nexec sleep 60\n";
    }
    ::chmod(hanging.c_str(), 0755);
    const std::uint64_t addresses[] = {reinterpret_cast<std::uint64_t>(&SourceLineProbe)};
    const bool isReturnAddress[] = {false};
    for (const std::string& program : {std::string(folder) + "/missing", std::string("/bin/false"), hanging})
    {
        SystemSourceLineAnswers* answers = nullptr;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(SystemReadSourceLines(program.c_str(), addresses, isReturnAddress, 1, nullptr, 500, answers))
            << program;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << program;
        ASSERT_NE(answers, nullptr);
        EXPECT_EQ(answers->lines[0].line, 0u) << program;
    }
    std::filesystem::remove_all(folder);
}
