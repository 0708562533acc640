// Writes a 65 x 65 random height field with the patch errors and bounds the engine computed, for
// the independent re-computation in check_patch_errors.py.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Terrain/TerrainClasses.h"
#include "Runtime/Terrain/TerrainData.h"

#include <cstdio>
#include <random>
#include <vector>

namespace
{
// Writes the values as raw memory, in the machine's own byte order and without a length, so a
// reader must know type and count beforehand.
template <typename T>
void Write(std::FILE* file, const T* values, std::size_t count)
{
    std::fwrite(values, sizeof(T), count, file);
}
} // namespace

// Exits with 2 for wrong arguments, 1 when the file can't be opened or closed, and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s output-file\n", argv[0]);
        return 2;
    }
    InitializeRuntime();
    SceneObjects::SupplyClassImplementations();
    TerrainClasses::SupplyClassImplementations();
    StartObjectRuntime();
    auto* data = static_cast<TerrainData*>(ProduceObject(ClassID::TerrainData, 0, kMemBaseObject, kCreateObjectDefault));
    Heightmap& heightmap = data->GetHeightmap();
    heightmap.SetResolution(65);
    heightmap.SetSize(Vector3f(128.0f, 50.0f, 96.0f));
    // The fixed seed makes repeated runs of one build produce the same field; the distribution's
    // exact values may differ between standard libraries.
    std::mt19937 random(67);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(65 * 65);
    for (float& value : values)
        value = unit(random);
    heightmap.SetHeights(0, 0, 65, 65, values.data(), false);

    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr)
        return 1;
    // The header comes first because the arrays carry no sizes. After it come the vertical scale,
    // raw heights, patch errors and patch bounds, an order the reader has to match.
    const std::int32_t header[2] = {heightmap.GetSamplesX(), heightmap.GetLevels()};
    Write(file, header, 2);
    Write(file, &heightmap.GetScale().y, 1);
    Write(file, heightmap.GetRawHeights().data(), heightmap.GetRawHeights().size());
    Write(file, heightmap.GetPrecomputedErrors().data(), heightmap.GetPrecomputedErrors().size());
    Write(file, heightmap.GetMinMaxPatchHeights().data(), heightmap.GetMinMaxPatchHeights().size());
    // Closing flushes what is still buffered, so a failure there also counts as a failed write.
    const bool written = std::fclose(file) == 0;
    DeleteObject(data);
    StopObjectRuntime();
    return written ? 0 : 1;
}
