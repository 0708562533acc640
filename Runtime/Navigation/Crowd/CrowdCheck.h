#pragma once

// Checks, in every build, a slot index, handle or size that crowd code passes to its building
// blocks: a wrong one is a programming error, so the process stops and names the place.
#define NM_CROWD_CHECK(condition) ((condition) ? (void)0 : nmCrowdCheckFailed(#condition, __FILE__, __LINE__))

[[noreturn]] void nmCrowdCheckFailed(const char* condition, const char* file, int line);
