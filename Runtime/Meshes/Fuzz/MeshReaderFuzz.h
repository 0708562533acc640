#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored Mesh data as downloaded bundles bring it: one input read into a fresh mesh by the
// streamed reader (native and byte-swapped) and by the safe reader against the mesh's own type
// tree (native and byte-swapped), then woken as a load wakes it (uploaded to the current device)
// and asked for its skin caches. Whatever the input, the kept mesh is consistent: indices name
// vertices, sub-meshes lie in the index buffer, weights name bind poses, blend shapes name
// vertices and frames. Needs the object runtime with the mesh class and a device; answers the
// first broken invariant, empty when none.
std::string RunMeshReaderFuzzInput(const std::uint8_t* data, std::size_t size);

// The fuzzer's and the seed writer's runtime: the scene classes and Mesh, started once; the
// device is the caller's.
void StartMeshFuzzRuntime();

class Mesh;
// A quad of four vertices in two sub-meshes with normals and colours; skinned ones also get two
// bind poses, weights of one, two and four bones, and two named blend-shape channels.
Mesh* MakeMeshReaderSeedMesh(bool skinned, int compression);

// Stored meshes written by the engine's own writer: plain, skinned with blend shapes, compressed
// at each level, natively and byte-swapped.
FuzzSeedList MeshReaderFuzzerSeeds();
