/*
 * Runs vkd3d-compiler and spirv-val as child processes on a container written to a temporary
 * folder. A Scratch object owns that folder: its constructor writes the input, the tools add their
 * output and messages, and its destructor removes it all. Failures to start or finish a tool come
 * back as statuses, not exceptions.
 */
#include "Runtime/GfxDevice/D3D11/Tests/OutsideShaderCompiler.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Runs a program with its standard error sent to `errors` (a file path); its exit status, or -1.
int Run(const std::vector<std::string>& arguments, const std::string& errors)
{
    // These pointers borrow the strings of `arguments`, which outlive the call; execvp needs the
    // closing null.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        const int sink = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (sink >= 0)
        {
            // Standard output goes to the same file, so messages from either stream are kept.
            dup2(sink, 1);
            dup2(sink, 2);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves without running the parent's exit handlers
        // or flushing its copied stdio buffers.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    // A child ended by a signal has no exit status and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Must not be copied: each copy's destructor would delete the same folder.
struct Scratch
{
    std::string folder, input, output, errors;
    bool made = false;

    explicit Scratch(const std::vector<std::uint8_t>& container)
    {
        // mkdtemp replaces the X characters in place, hence a writable array and not a literal.
        char pattern[] = "/tmp/dxbc-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        folder = pattern;
        input = folder + "/shader.dxbc";
        output = folder + "/shader.spv";
        errors = folder + "/errors.txt";
        FILE* file = std::fopen(input.c_str(), "wb");
        if (file == nullptr)
            return;
        made = std::fwrite(container.data(), 1, container.size(), file) == container.size();
        // fclose comes first in the condition so that the file is closed even after a short write;
        // it can also report a late write error.
        made = std::fclose(file) == 0 && made;
    }
    ~Scratch()
    {
        if (folder.empty())
            return;
        std::remove(input.c_str());
        std::remove(output.c_str());
        std::remove(errors.c_str());
        // rmdir removes only an empty folder, so the files have to go first.
        rmdir(folder.c_str());
    }
    int Compile() const
    {
        return Run({"vkd3d-compiler", "-x", "dxbc-tpf", "-b", "spirv-binary", "-o", output, input}, errors);
    }
};
} // namespace

bool OutsideShaderCompilerInstalled()
{
    // `command -v` is a shell builtin, so this goes through system; it exits with 0 when the name
    // is found.
    return std::system("command -v vkd3d-compiler >/dev/null 2>&1") == 0;
}

bool OutsideSpirvValidatorInstalled()
{
    return std::system("command -v spirv-val >/dev/null 2>&1") == 0;
}

int CompileWithOutsideCompiler(const std::vector<std::uint8_t>& container)
{
    const Scratch scratch(container);
    return scratch.made ? scratch.Compile() : -1;
}

std::string CompileAndValidateWithOutsideTools(const std::vector<std::uint8_t>& container)
{
    const Scratch scratch(container);
    if (!scratch.made)
        return "could not write the container to a scratch folder";
    if (const int status = scratch.Compile(); status != 0)
        return "vkd3d-compiler refused it (status " + std::to_string(status) + "): " + ReadAll(scratch.errors);
    // The error file is truncated by this second run, so the text read is the validator's own. It
    // is read before `scratch` is destroyed.
    if (const int status = Run({"spirv-val", scratch.output}, scratch.errors); status != 0)
        return "spirv-val refused its output (status " + std::to_string(status) + "): " + ReadAll(scratch.errors);
    return "";
}
