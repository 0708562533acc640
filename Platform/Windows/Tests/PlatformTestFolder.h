#pragma once

#include <string>

// A fresh folder for one test under the test home's cache folder, removed with the object.
class PlatformTestFolder
{
public:
    PlatformTestFolder();
    ~PlatformTestFolder();
    PlatformTestFolder(const PlatformTestFolder&) = delete;
    PlatformTestFolder& operator=(const PlatformTestFolder&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }
    // Writes text to the named file (created or truncated).
    void WriteFile(const std::string& name, const std::string& text) const;
    std::string ReadFile(const std::string& name) const;

private:
    std::string m_Path;
};
