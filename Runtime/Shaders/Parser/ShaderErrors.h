#pragma once

#include <set>
#include <string>

// One message of the shader pipeline.
struct ShaderErrorRecord
{
    std::string message;
    std::string details;
    std::string file;
    int value = -1; // always -1 in this player; kept because it takes part in the order
    int line = 0;
    bool warning = false;
    unsigned char api = 0;
};

// Ordered set of errors and warnings: errors first, then by file, line, value
// and message, so that equal records are stored once.
class ShaderErrors
{
public:
    struct Order
    {
        bool operator()(const ShaderErrorRecord& a, const ShaderErrorRecord& b) const;
    };
    typedef std::set<ShaderErrorRecord, Order> RecordSet;

    void AddShaderError(const std::string& message, int line, bool warning, unsigned char api = 0);
    bool HasErrors() const;
    // Removes the records whose API byte is 0 (every record this player adds).
    void Clear();

    const RecordSet& GetErrors() const { return m_Errors; }
    bool IsEmpty() const { return m_Errors.empty(); }

private:
    RecordSet m_Errors;
};
