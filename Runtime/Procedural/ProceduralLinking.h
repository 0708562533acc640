#pragma once

// Linking: the packages of a batch of procedural materials become one piece of linked data and one
// engine handle shared by the batch, after every texture output is built with its channel layout
// and every input's engine index is found.
#include "Runtime/Procedural/ProceduralArchive.h"
#include "Runtime/Procedural/ProceduralInterfaces.h"

#include <vector>

class ProceduralMaterial;
class ProceduralTexture;
struct ProceduralInput;
struct ProcLinkerHandle;

// The system's batch link function (worker, under the link lock).
void PackProceduralPackages(std::vector<ProceduralSystemMaterial*>& batch);
// Builds each texture's output with its channels; the first failing code is returned. With a
// layout, what each output was built with is appended to it.
int ShuffleOutputs(ProcLinkerHandle* linker, const std::vector<ProceduralTexture*>& textures,
                   std::vector<ProceduralInput>& inputs, ProceduralLinkLayout* layout = nullptr);
// The linker's rename callback for the material being packed.
void OnLinkerUIDRename(std::uint32_t kind, std::uint32_t oldUID, std::uint32_t newUID);
