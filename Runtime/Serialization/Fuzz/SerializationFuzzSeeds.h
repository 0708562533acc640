#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

// Starting inputs of the serialization fuzz targets, made with the tests' writer: the filled test
// record (both byte orders) and older settings for the transfer reader; serialized files of every
// format version, both byte orders, with and without type trees for the file reader.
FuzzSeedList SerializationFuzzerSeeds();
FuzzSeedList SerializedFileFuzzerSeeds();
