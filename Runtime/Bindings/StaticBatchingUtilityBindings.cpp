// MorvoEngine.StaticBatchingUtility: the combined mesh of a static batch and its per-renderer
// sub-meshes, built from the records scripts pass.
#include <cstring>
#include <vector>

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GraphicsLookups.h"
#include "Runtime/Meshes/MeshCombine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"

namespace
{
// The records' sizes in the managed arrays.
constexpr std::uint32_t kMeshRecordSize = 84;
// The fields read from this layout are the mesh ID at byte 0, the vertex offset at 4, the sub-mesh
// index at 12 and a 64-byte matrix at 16, which ends at 80.
constexpr std::uint32_t kSubMeshRecordSize = 80;

// ID 0 means no mesh and is answered without a lookup. The record stays in the list with a null
// mesh, so record positions still match the script's array.
Mesh* MeshOfRecordID(std::int32_t instanceID)
{
    return instanceID != 0 ? InstanceIDToMesh(instanceID) : nullptr;
}

// Each element of a managed record array: its mesh's instance ID in the first four bytes, the
// rest copied by `fill`.
template <typename Fill>
std::vector<CombineRecord> ReadRecords(MonoArray* records, std::uint32_t recordSize, Fill fill)
{
    // A null array counts as empty, so the combine functions then get zero records.
    const std::uint32_t count = records != nullptr ? ManagedArrayLength(records) : 0;
    // The elements are value-initialised, and each `fill` writes only the fields its own record
    // kind carries.
    std::vector<CombineRecord> out(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // The record size is the stride: with 84-byte records, element 2 starts 168 bytes after
        // element 0. A size that differs from the managed struct would shift every element after
        // the first.
        const char* element = static_cast<const char*>(ManagedArrayElementAddress(records, i, recordSize));
        std::int32_t meshID = 0;
        // Copied rather than read through a cast pointer, so neither alignment nor aliasing rules
        // matter.
        std::memcpy(&meshID, element, 4);
        fill(element, out[i]);
        out[i].mesh = MeshOfRecordID(meshID);
    }
    return out;
}

std::vector<CombineRecord> MeshRecords(MonoArray* records)
{
    // The matrix takes bytes 4 to 67 and the tiling and offset bytes 68 to 83, which completes the
    // 84-byte record.
    return ReadRecords(records, kMeshRecordSize, [](const char* element, CombineRecord& record) {
        std::memcpy(record.transform.m_Data, element + 4, 64);
        std::memcpy(&record.lightmapTilingOffset, element + 68, 16);
    });
}

std::vector<CombineRecord> SubMeshRecords(MonoArray* records)
{
    // Bytes 8 to 11 of the record are not read; the sub-mesh index follows them at 12.
    return ReadRecords(records, kSubMeshRecordSize, [](const char* element, CombineRecord& record) {
        std::memcpy(&record.vertexOffset, element + 4, 4);
        std::memcpy(&record.subMeshIndex, element + 12, 4);
        std::memcpy(record.transform.m_Data, element + 16, 64);
    });
}

MonoObject* StaticBatchingUtility_InternalCombineVertices(MonoArray* meshes, MonoString* name)
{
    const std::vector<CombineRecord> records = MeshRecords(meshes);
    // Held in a local because the pointer from CStr() must stay valid during the combine call. A
    // null name becomes a default-constructed string.
    const EngineString text = name != nullptr ? EngineStringFromManaged(name) : EngineString();
    Mesh* mesh = InternalCombineVertices(records.data(), records.size(), text.CStr());
    return mesh != nullptr ? WrapperForObject(mesh) : nullptr;
}

// A missing combined mesh leaves nothing to do.
void StaticBatchingUtility_InternalCombineIndices(MonoArray* subMeshes, MonoObject* combinedMesh)
{
    const std::vector<CombineRecord> records = SubMeshRecords(subMeshes);
    if (Mesh* mesh = ResolveOptional<Mesh>(combinedMesh))
        InternalCombineIndices(records.data(), records.size(), *mesh);
}
} // namespace

#define STATIC_BATCHING_UTILITY_CALLS(CALL)                                                              \
    CALL("MorvoEngine.StaticBatchingUtility::InternalCombineVertices",                                  \
         StaticBatchingUtility_InternalCombineVertices)                                                 \
    CALL("MorvoEngine.StaticBatchingUtility::InternalCombineIndices", StaticBatchingUtility_InternalCombineIndices)

MORVO_DEFINE_BINDING_TABLE(g_StaticBatchingUtilityBindings, STATIC_BATCHING_UTILITY_CALLS)
