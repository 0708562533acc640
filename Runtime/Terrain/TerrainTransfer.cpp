// The stored layout of the terrain asset and its records.
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <algorithm>

// Reading and writing share each Transfer body, so the order of its calls is the order of the
// fields in the stored data. Moving, adding or dropping a line changes that layout for both
// directions at once.
template <typename TransferFunction>
void SplatPrototype::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(texture, "texture");
    transfer.Transfer(normalMap, "normalMap");
    transfer.Transfer(tileSize, "tileSize");
    transfer.Transfer(tileOffset, "tileOffset");
}

template <typename TransferFunction>
void SplatDatabase::Transfer(TransferFunction& transfer)
{
    // The four fields are transferred as they stand in every mode. The block below is compiled
    // only into transfers that really read: a writer, or a transfer with kIsRemap set, gets none
    // of its corrections.
    transfer.Transfer(m_Splats, "m_Splats");
    transfer.Transfer(m_AlphaTextures, "m_AlphaTextures");
    transfer.Transfer(m_AlphamapResolution, "m_AlphamapResolution");
    transfer.Transfer(m_BaseMapResolution, "m_BaseMapResolution");
    // Stored resolutions size textures and buffers: they keep to what the setters allow.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // Ownership of both arrays is taken before the layer limit below may resize one of them.
        TakeOwnership(m_Splats);
        TakeOwnership(m_AlphaTextures);
        if (m_Splats.size() > std::size_t(kMaximumStoredLayers))
        {
            // The text spells out 128, so it has to change together with kMaximumStoredLayers. The
            // count is logged before the resize, so an asset with 200 layers reports 200 and then
            // keeps the first 128.
            ReportLayerProblem("The terrain asset stores %d splat layers; only the first 128 are kept", int(m_Splats.size()));
            m_Splats.resize(kMaximumStoredLayers);
        }
        // A stored zero or negative resolution comes out as kMinimumResolution, and one above the
        // range as kMaximumResolution.
        m_AlphamapResolution = std::clamp<std::int32_t>(m_AlphamapResolution, kMinimumResolution, kMaximumResolution);
        m_BaseMapResolution = std::clamp<std::int32_t>(m_BaseMapResolution, kMinimumResolution, kMaximumResolution);
    }
}

template <typename TransferFunction>
void DetailPatch::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(bounds, "bounds");
    transfer.Transfer(layerIndices, "layerIndices");
    // The counts lie in blocks, one per entry of layerIndices and in the same order, each with one
    // byte per cell: two layers in a patch of 8 x 8 cells make 128 bytes. The two lengths are not
    // compared here, so code that reads a patch has to check them itself.
    transfer.Transfer(numberOfObjects, "numberOfObjects");
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        TakeOwnership(layerIndices);
        TakeOwnership(numberOfObjects);
    }
}

template <typename TransferFunction>
void DetailPrototype::Transfer(TransferFunction& transfer)
{
    // Raise this number when the meaning of a stored field changes; the check at the end of the
    // function depends on it to tell older data apart.
    transfer.DeclareVersion(2);
    transfer.Transfer(prototype, "prototype");
    transfer.Transfer(prototypeTexture, "prototypeTexture");
    transfer.Transfer(minWidth, "minWidth");
    transfer.Transfer(maxWidth, "maxWidth");
    transfer.Transfer(minHeight, "minHeight");
    transfer.Transfer(maxHeight, "maxHeight");
    transfer.Transfer(noiseSpread, "noiseSpread");
    transfer.Transfer(bendFactor, "bendFactor");
    transfer.Transfer(healthyColor, "healthyColor");
    transfer.Transfer(dryColor, "dryColor");
    transfer.Transfer(lightmapFactor, "lightmapFactor");
    transfer.Transfer(renderMode, "renderMode");
    transfer.Transfer(usePrototypeMesh, "usePrototypeMesh");
    // Version 1 had no mesh flag: a prototype with a prefab was always drawn as a mesh.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // This must follow the transfers above, because it needs the prefab link and replaces
        // whatever usePrototypeMesh held. A version 1 record whose link finds an object gets 1; an
        // empty or dangling link gets 0.
        if (transfer.StoredVersionIsAtMost(1))
            usePrototypeMesh = InstanceIDToObject(prototype.GetInstanceID()) != nullptr ? 1 : 0;
    }
}

template <typename TransferFunction>
void TreeInstance::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(position, "position");
    transfer.Transfer(widthScale, "widthScale");
    transfer.Transfer(heightScale, "heightScale");
    transfer.Transfer(color, "color");
    transfer.Transfer(lightmapColor, "lightmapColor");
    transfer.Transfer(index, "index");
}

template <typename TransferFunction>
void TreePrototype::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(prefab, "prefab");
    transfer.Transfer(bendFactor, "bendFactor");
}

template <typename TransferFunction>
void DetailDatabase::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Patches, "m_Patches");
    transfer.Transfer(m_DetailPrototypes, "m_DetailPrototypes");
    // Patch count and samples are taken as stored, without the clamping that the splat resolutions
    // get. DetailDatabase::GetUsablePatchCount covers a mismatch: a count of 3 with only 4 patches
    // held gives 0 instead of 9 patches.
    transfer.Transfer(m_PatchCount, "m_PatchCount");
    transfer.Transfer(m_PatchSamples, "m_PatchSamples");
    transfer.Transfer(m_RandomRotations, "m_RandomRotations");
    // The stored name has no m_ prefix, unlike the member. It is part of the layout, so renaming
    // it to match would keep a reader that looks fields up by name from finding it.
    transfer.Transfer(m_WavingGrassTint, "WavingGrassTint");
    transfer.Transfer(m_WavingGrassStrength, "m_WavingGrassStrength");
    transfer.Transfer(m_WavingGrassAmount, "m_WavingGrassAmount");
    transfer.Transfer(m_WavingGrassSpeed, "m_WavingGrassSpeed");
    // The trees live in the asset's tree database; only their records travel here.
    transfer.Transfer(m_TreeDatabase.GetInstances(), "m_TreeInstances");
    transfer.Transfer(m_TreeDatabase.GetTreePrototypes(), "m_TreePrototypes");
    transfer.Transfer(m_PreloadTextureAtlasData, "m_PreloadTextureAtlasData");
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        TakeOwnership(m_DetailPrototypes);
        TakeOwnership(m_RandomRotations);
        // The accessors hand out the tree database's own arrays, so the read above filled them in
        // place and they are taken over here like the members.
        TakeOwnership(m_TreeDatabase.GetInstances());
        TakeOwnership(m_TreeDatabase.GetTreePrototypes());
        TakeOwnership(m_PreloadTextureAtlasData);
    }
}

template <typename TransferFunction>
void Heightmap::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Heights, "m_Heights");
    // The padding after the heights is part of the layout. Without this call every later field
    // would be looked for at the wrong offset whenever the heights end off the alignment boundary.
    transfer.Align();
    transfer.Transfer(m_PrecomputedError, "m_PrecomputedError");
    transfer.Transfer(m_MinMaxPatchHeights, "m_MinMaxPatchHeights");
    transfer.Transfer(m_DefaultPhysicMaterial, "m_DefaultPhysicMaterial");
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_Levels, "m_Levels");
    transfer.Transfer(m_Scale, "m_Scale");
    // The check comes last so that AcceptReadData sees the heights, the dimensions, the levels and
    // the scale of the same asset together.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        AcceptReadData();
}

template <typename TransferFunction>
void TerrainData::Transfer(TransferFunction& transfer)
{
    // The base class goes first, which puts its fields ahead of the terrain's own in the stored
    // data.
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_SplatDatabase, "m_SplatDatabase", 1);
    transfer.Transfer(m_DetailDatabase, "m_DetailDatabase", 1);
    transfer.Transfer(m_Heightmap, "m_Heightmap", 1);
}

// The Transfer templates are defined in this source file, so other files can link only to the
// versions instantiated here. A new record or a new transfer type needs an entry in the list
// below.
MORVO_IMPLEMENT_OBJECT_SERIALIZE(TerrainData)

// The records are transferred on their own by the scripts' bindings and the tests as well.
#define TERRAIN_INSTANTIATE_RECORD(Record)                                         \
    template void Record::Transfer(SafeBinaryRead&);                               \
    template void Record::Transfer(StreamedBinaryRead<true>&);                     \
    template void Record::Transfer(ProxyTransfer&);                                \
    template void Record::Transfer(RemapPPtrTransfer&);                            \
    template void Record::Transfer(StreamedBinaryRead<false>&);                    \
    template void Record::Transfer(StreamedBinaryWrite<false>&);
TERRAIN_INSTANTIATE_RECORD(SplatPrototype)
TERRAIN_INSTANTIATE_RECORD(SplatDatabase)
TERRAIN_INSTANTIATE_RECORD(DetailPatch)
TERRAIN_INSTANTIATE_RECORD(DetailPrototype)
TERRAIN_INSTANTIATE_RECORD(TreeInstance)
TERRAIN_INSTANTIATE_RECORD(TreePrototype)
TERRAIN_INSTANTIATE_RECORD(DetailDatabase)
TERRAIN_INSTANTIATE_RECORD(Heightmap)
#undef TERRAIN_INSTANTIATE_RECORD
