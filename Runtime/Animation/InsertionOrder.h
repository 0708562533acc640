#pragma once

// The order that inserting keys one at a time into an array gives, each at the position a binary
// search for the first key not less than it finds. The keys need not be sorted (NaN, or stored out
// of order): the search then lands wherever its probes lead, so each position depends on every
// insertion before it. This replays those probes on a structure where finding the k-th key and
// inserting one cost about a logarithm, instead of shifting the array on every insertion.
#include <cstddef>
#include <vector>

// `keys` holds the keys already in the array, in their order, then the keys to insert, in turn.
// Returns the indices into `keys` in the array's final order.
std::vector<std::size_t> OrderOfSearchedInsertions(const std::vector<float>& keys, std::size_t existingCount);
