#pragma once

// State of one parse of a shader description text, shared by the scanner and
// the grammar. Private to the parser: nothing outside Parser/ includes it.

#include "Runtime/Shaders/Parser/ParsedShader.h"
#include "Runtime/Shaders/Parser/ShaderErrors.h"

#include <climits>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

// Token texts live here for the length of one parse; records copy what they keep.
class ParseStringPool
{
public:
    ParseStringPool() = default;
    ParseStringPool(const ParseStringPool&) = delete;
    ParseStringPool& operator=(const ParseStringPool&) = delete;

    // Copies `length` bytes and appends a terminating zero.
    const char* Copy(const char* text, size_t length);

private:
    enum
    {
        kBlockSize = 32768
    };
    std::vector<std::unique_ptr<char[]>> m_Blocks;
    std::vector<std::unique_ptr<char[]>> m_LargeTexts;
    size_t m_Used = kBlockSize;
};

struct ShaderParseContext
{
    ParsedShader* shader = nullptr;
    ShaderErrors* errors = nullptr;
    int rendererKind = 4;
    int d3d11FeatureLevel = 5;
    int line = 1;
    ParseStringPool strings;
    std::deque<std::unique_ptr<ShaderStateBlock>> stateStack;
    std::unique_ptr<ParsedSubProgramList> programSlots[kShaderProgramTypeCount];
    bool skipSubProgram = false;
    void* scanner = nullptr;

    // A line break: "#line 2147483647" may set the largest count, which then stays (errors
    // never report a negative line).
    void CountLineBreak()
    {
        if (line < INT_MAX)
            ++line;
    }

    ShaderStateBlock& CurrentBlock() { return *stateStack.back(); }
    void PushState() { stateStack.push_back(std::make_unique<ShaderStateBlock>(CurrentBlock())); }
    void PopState()
    {
        // The bottom block belongs to the driver; an unbalanced pop cannot
        // happen with the grammar, but never empty the stack.
        if (stateStack.size() > 1)
            stateStack.pop_back();
    }
};

// Adds "Parse error: <message>" as an error at the current line.
void ReportShaderParseError(ShaderParseContext* context, const char* message);

// Scanner entry points (generated scanner).
int ShaderScannerCreate(ShaderParseContext* context, const char* bytes, size_t size);
void ShaderScannerDestroy(ShaderParseContext* context);
// Grammar entry point (generated parser): 0 success, 1 syntax error or early
// end of input, 2 parser stack exhausted.
int ShaderGrammarParse(ShaderParseContext* context);
