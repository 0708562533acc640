#pragma once

#include <string>
#include <vector>

// Collects error and warning texts from the log while alive.
class SerializationLogCapture
{
public:
    SerializationLogCapture();
    ~SerializationLogCapture();
    const std::vector<std::string>& Texts() const;
    int CountContaining(const std::string& text) const;
    bool Contains(const std::string& text) const { return CountContaining(text) > 0; }
};
