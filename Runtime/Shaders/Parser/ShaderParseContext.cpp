/*
 * Stores token texts, zero-terminated, in blocks that do not move while the pool lives, and
 * reports parse errors at the context's current line.
 */
#include "Runtime/Shaders/Parser/ShaderParseContext.h"

#include <cstring>
#include <string>

const char* ParseStringPool::Copy(const char* text, size_t length)
{
    size_t needed = length + 1;
    char* destination = nullptr;
    // Above 8192 bytes; this bounds the unused tail a full block can leave.
    if (needed > kBlockSize / 4)
    {
        // Large texts (program bodies) get storage of their own.
        m_LargeTexts.push_back(std::make_unique<char[]>(needed));
        destination = m_LargeTexts.back().get();
    }
    else
    {
        // m_Used starts at kBlockSize, so the first small text allocates a block.
        if (m_Used + needed > kBlockSize)
        {
            m_Blocks.push_back(std::make_unique<char[]>(kBlockSize));
            m_Used = 0;
        }
        destination = m_Blocks.back().get() + m_Used;
        m_Used += needed;
    }
    if (length != 0)
        std::memcpy(destination, text, length);
    destination[length] = '\0';
    return destination;
}

void ReportShaderParseError(ShaderParseContext* context, const char* message)
{
    std::string text = "Parse error: ";
    text += message;
    context->errors->AddShaderError(text, context->line, false);
}
