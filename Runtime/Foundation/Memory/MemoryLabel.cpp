/*
 * Maps a label id to its printed name by direct index, after a range check that covers negative
 * ids too.
 */
#include "Runtime/Foundation/Memory/MemoryLabel.h"

#define MORVO_MEMORY_LABEL_NAME(name) #name,
static const char* const kMemoryLabelNames[kMemLabelCount] = {MORVO_MEMORY_LABELS(MORVO_MEMORY_LABEL_NAME)};
#undef MORVO_MEMORY_LABEL_NAME

const char* MemoryLabelName(int label)
{
    if (label < 0 || label >= kMemLabelCount)
        return "Custom";
    return kMemoryLabelNames[label];
}
