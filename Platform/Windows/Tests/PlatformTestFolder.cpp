/*
 * Creates a uniquely named folder for a test, reads and writes small files in it, and deletes the
 * whole tree when the object is destroyed.
 */
#include "Platform/Windows/Tests/PlatformTestFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string TestRoot()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // Only an absolute cache path counts; an unset, empty or relative one falls back to /tmp.
    std::string root = cache != nullptr && cache[0] == '/' ? cache : "/tmp";
    ::mkdir(root.c_str(), 0700);
    return root;
}
} // namespace

PlatformTestFolder::PlatformTestFolder()
{
    // mkdtemp replaces the six X characters in place, so pattern then holds the real path. If it
    // fails, m_Path stays empty and the destructor removes nothing.
    std::string pattern = TestRoot() + "/platform-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        m_Path = pattern;
}

PlatformTestFolder::~PlatformTestFolder()
{
    if (!m_Path.empty())
    {
        std::error_code error;
        std::filesystem::remove_all(m_Path, error);
    }
}

void PlatformTestFolder::WriteFile(const std::string& name, const std::string& text) const
{
    std::ofstream file(*this / name, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string PlatformTestFolder::ReadFile(const std::string& name) const
{
    std::ifstream file(*this / name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
