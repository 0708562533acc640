#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Collects the texts of error and warning entries while alive (tests and tools that check what
// was reported). One capture at a time: a new one starts from an empty list.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& Texts() const;
    std::size_t Count() const { return Texts().size(); }
    int CountContaining(const std::string& text) const;
    bool Contains(const std::string& text) const { return CountContaining(text) > 0; }
};
