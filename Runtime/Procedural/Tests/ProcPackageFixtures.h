#pragma once

// Packages of the stand-in's format for tests, seeds and benchmarks, written with its own writer.
#include "Runtime/Procedural/Engine/ProcPackage.h"

#include <cstdint>
#include <string>
#include <vector>

// Package output UIDs of the test graph (uidBase + 0, 1, 2) and input UIDs (uidBase + 10 ...).
enum TestOutputIndex
{
    kTestDiffuse = 0, // four channels
    kTestNormal = 1,  // three channels
    kTestHeight = 2,  // one channel
};

// One graph: inputs "$outputsize" (two integers, default 2^5 x 2^5), "$randomseed" (integer),
// "brightness" (float), "$time" (float), "tint" (four floats) and, when withImage, "pattern" (image);
// outputs diffuse, normal and height of 2^6 pixels unless $outputsize says otherwise.
ProcPackageGraph MakeTestGraph(const std::string& prototype, std::uint32_t uidBase, bool withImage = false,
                               std::uint32_t sizeExponent = 5);
ProcPackage MakeTestPackage(const std::string& prototype = "Stone", std::uint32_t uidBase = 100, bool withImage = false,
                            std::uint32_t sizeExponent = 5);
std::vector<std::uint8_t> MakeTestPackageBytes(const std::string& prototype = "Stone", std::uint32_t uidBase = 100,
                                               bool withImage = false, std::uint32_t sizeExponent = 5);
// Linked data of the test package: every output as it is, the diffuse one also shuffled to DXT5.
std::vector<std::uint8_t> MakeTestLinkedData(std::uint32_t sizeExponent = 3);
