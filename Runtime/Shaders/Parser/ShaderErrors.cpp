/*
 * Collects shader messages in a sorted set, where the ordering also decides which messages count
 * as duplicates.
 */
#include "Runtime/Shaders/Parser/ShaderErrors.h"

#include <tuple>

bool ShaderErrors::Order::operator()(const ShaderErrorRecord& a, const ShaderErrorRecord& b) const
{
    // False sorts before true, which puts errors first. Details and api are not compared, so
    // records differing only there are duplicates and the first one stays.
    return std::tie(a.warning, a.file, a.line, a.value, a.message) <
           std::tie(b.warning, b.file, b.line, b.value, b.message);
}

void ShaderErrors::AddShaderError(const std::string& message, int line, bool warning, unsigned char api)
{
    ShaderErrorRecord record;
    record.message = message;
    record.line = line;
    record.warning = warning;
    record.api = api;
    m_Errors.insert(record);
}

bool ShaderErrors::HasErrors() const
{
    for (const ShaderErrorRecord& record : m_Errors)
    {
        if (!record.warning)
            return true;
    }
    return false;
}

void ShaderErrors::Clear()
{
    for (RecordSet::iterator it = m_Errors.begin(); it != m_Errors.end();)
    {
        // erase returns the next iterator, as the erased one is no longer valid. Records with a
        // nonzero api remain, so HasErrors can still be true after Clear.
        if (it->api == 0)
            it = m_Errors.erase(it);
        else
            ++it;
    }
}
