/*
 * Builds the text describing a failed allocation and sends it to the console and the log.
 * ReportOutOfMemory picks a buffer, FormatOutOfMemoryReport fills it through repeated AppendText
 * calls, and the finished text goes to both outputs before the buffer is released. Text that
 * doesn't fit is cut off, so the request's details come first and the per-group figures last.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/DualHeapAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"

#include <cstdarg>
#include <cstdio>

namespace
{
struct ReportText
{
    char* buffer;
    std::size_t capacity;
    std::size_t length;
};

void AppendText(ReportText& text, const char* format, ...)
{
    // Adding to length instead of subtracting from capacity keeps a capacity of 0 from wrapping
    // around.
    if (text.length + 1 >= text.capacity)
        return;
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(text.buffer + text.length, text.capacity - text.length, format, arguments);
    va_end(arguments);
    if (written > 0)
    {
        std::size_t room = text.capacity - text.length - 1;
        // vsnprintf returns the length the whole text would have had, so a cut-off append must be
        // clamped. With capacity 1024 and length 1000, room is 23; a result of 60 moves length to
        // 1023, on the terminator, and later appends return at once.
        text.length += static_cast<std::size_t>(written) < room ? static_cast<std::size_t>(written) : room;
    }
}
} // namespace

void MemorySystem::FormatOutOfMemoryReport(char* buffer, std::size_t bufferSize, std::size_t size,
                                           std::size_t alignment, int label, const char* file, int line)
{
    ReportText text = {buffer, bufferSize, 0};
    // Needs a bufferSize of at least 1, as this write is unconditional.
    buffer[0] = '\0';
    AppendText(text, "Could not allocate memory: System out of memory!\n");
    AppendText(text, "Trying to allocate: %zuB with %d alignment. MemoryLabel: %s\n", size, static_cast<int>(alignment),
               MemoryLabelName(label));
    AppendText(text, "Allocation happend at: Line:%d in %s\n", line, file != nullptr ? file : "");
    AppendText(text, "Memory overview\n\n");
    for (int group = 0; group < m_GroupCount; ++group)
    {
        DualHeapAllocator* front = m_GroupFronts[group];
        AppendText(text, "\n[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n", front->Name(), front->UsedBytes(),
                   front->PeakUsedBytes(), front->ReservedBytes());
    }
}

void MemorySystem::ReportOutOfMemory(std::size_t size, std::size_t alignment, int label, const char* file, int line)
{
    // The text is built on the thread's temporary stack; when even that is
    // refused a small buffer on the call stack holds a shortened report. A
    // report that fails to get its buffer must not report again (the spill of
    // a full stack reports its own failure), hence the per-thread guard.
    static thread_local bool tReporting = false;
    char fallback[1024];
    char* buffer = nullptr;
    if (!tReporting)
    {
        tReporting = true;
        buffer = static_cast<char*>(Allocate(kOutOfMemoryReportSize, 16, kMemTempAlloc,
                                             kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
        tReporting = false;
    }
    // A nested report skips the allocation above and so also ends up with the 1024-byte buffer.
    std::size_t capacity = buffer != nullptr ? kOutOfMemoryReportSize : sizeof(fallback);
    char* text = buffer != nullptr ? buffer : fallback;
    FormatOutOfMemoryReport(text, capacity, size, alignment, label, file, line);
    PrintConsole("%s", text);
    ReportLogEntry(text, 0, "", 909, 0x8011);
    // Released last, since both outputs read their text from this block.
    Deallocate(buffer, kMemTempAlloc);
}
