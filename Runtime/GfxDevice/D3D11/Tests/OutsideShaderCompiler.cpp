#include "Runtime/GfxDevice/D3D11/Tests/OutsideShaderCompiler.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

bool OutsideShaderCompilerInstalled()
{
    return std::system("command -v vkd3d-compiler >/dev/null 2>&1") == 0;
}

// The packaged shader compiler is the outside judge of the checksum: it refuses a container whose
// checksum is wrong. Skipped where it is not installed.
int CompileWithOutsideCompiler(const std::vector<std::uint8_t>& container)
{
    char folder[] = "/tmp/dxbc-test-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return -1;
    const std::string input = std::string(folder) + "/shader.dxbc";
    const std::string output = std::string(folder) + "/shader.spv";
    FILE* file = std::fopen(input.c_str(), "wb");
    std::fwrite(container.data(), 1, container.size(), file);
    std::fclose(file);
    const pid_t child = fork();
    if (child == 0)
    {
        std::freopen("/dev/null", "w", stderr);
        execlp("vkd3d-compiler", "vkd3d-compiler", "-x", "dxbc-tpf", "-b", "spirv-binary", "-o", output.c_str(),
               input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::remove(input.c_str());
    std::remove(output.c_str());
    rmdir(folder);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

