/*
 * Prints where and which crowd check failed, then aborts the process.
 */
#include "Runtime/Navigation/Crowd/CrowdCheck.h"

#include <cstdio>
#include <cstdlib>

void nmCrowdCheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: crowd check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}
