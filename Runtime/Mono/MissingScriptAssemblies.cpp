#include "Runtime/Mono/MissingScriptAssemblies.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include <dlfcn.h>

namespace
{
// Metadata table numbers and the type definition row's columns.
constexpr int kTypeDefinitionTable = 0x02;
constexpr int kAssemblyReferenceTable = 0x23;
constexpr int kTypeDefinitionColumns = 6;
constexpr int kTypeDefinitionName = 1;
constexpr int kTypeDefinitionNamespace = 2;

// Public calls of the runtime used only here, looked up in the loaded library.
struct ReferenceCalls
{
    const void* (*getTableInfo)(MonoImage*, int);
    void (*decodeRow)(const void*, int, std::uint32_t*, int);
    const char* (*stringHeap)(MonoImage*, std::uint32_t);
    void (*getAssemblyReference)(MonoImage*, int, MonoAssemblyName*);
    MonoAssembly* (*load)(MonoAssemblyName*, const char*, int*);
    const char* (*assemblyNameName)(MonoAssemblyName*);

    bool Resolve()
    {
        void* module = g_ManagedRuntime.module;
        if (module == nullptr)
            return false;
        getTableInfo = reinterpret_cast<decltype(getTableInfo)>(dlsym(module, "mono_image_get_table_info"));
        decodeRow = reinterpret_cast<decltype(decodeRow)>(dlsym(module, "mono_metadata_decode_row"));
        stringHeap = reinterpret_cast<decltype(stringHeap)>(dlsym(module, "mono_metadata_string_heap"));
        getAssemblyReference =
            reinterpret_cast<decltype(getAssemblyReference)>(dlsym(module, "mono_assembly_get_assemblyref"));
        load = reinterpret_cast<decltype(load)>(dlsym(module, "mono_assembly_load"));
        assemblyNameName = reinterpret_cast<decltype(assemblyNameName)>(dlsym(module, "mono_assembly_name_get_name"));
        return getTableInfo != nullptr && decodeRow != nullptr && stringHeap != nullptr &&
               getAssemblyReference != nullptr && load != nullptr && assemblyNameName != nullptr;
    }
};

bool DefinesClass(const ReferenceCalls& calls, MonoImage* image, const char* nameSpace, const char* className)
{
    const void* table = calls.getTableInfo(image, kTypeDefinitionTable);
    const int rows = MONO(mono_image_get_table_rows)(image, kTypeDefinitionTable);
    for (int row = 0; table != nullptr && row < rows; ++row)
    {
        std::uint32_t columns[kTypeDefinitionColumns] = {};
        calls.decodeRow(table, row, columns, kTypeDefinitionColumns);
        const char* name = calls.stringHeap(image, columns[kTypeDefinitionName]);
        const char* space = calls.stringHeap(image, columns[kTypeDefinitionNamespace]);
        if (name != nullptr && space != nullptr && std::strcmp(name, className) == 0 &&
            std::strcmp(space, nameSpace) == 0)
            return true;
    }
    return false;
}

// The runtime fills an assembly name of its own layout; this is larger than any of its versions.
struct alignas(16) AssemblyNameStorage
{
    unsigned char bytes[512];
};
} // namespace

void ReportMissingScriptAssemblies(MonoImage* image, const char* nameSpace, const char* className)
{
    static std::set<std::string> reported;
    ReferenceCalls calls;
    if (image == nullptr || className == nullptr || !calls.Resolve())
        return;
    if (nameSpace == nullptr)
        nameSpace = "";
    if (!DefinesClass(calls, image, nameSpace, className))
        return;
    const int references = MONO(mono_image_get_table_rows)(image, kAssemblyReferenceTable);
    for (int index = 0; index < references; ++index)
    {
        AssemblyNameStorage storage = {};
        MonoAssemblyName* reference = reinterpret_cast<MonoAssemblyName*>(&storage);
        calls.getAssemblyReference(image, index, reference);
        // Loading answers an assembly already loaded, applies the runtime's version remapping, and
        // for a reference the class does not need only does early what first use would do. No
        // folder is given: the Managed folder's files come through the checked loads' hook, which
        // refuses a damaged one, and the runtime must not then find that file by itself.
        int status = 0;
        if (calls.load(reference, nullptr, &status) != nullptr)
            continue;
        const char* missing = calls.assemblyNameName(reference);
        if (missing == nullptr || !reported.insert(missing).second)
            continue;
        std::string fullName = nameSpace[0] != '\0' ? std::string(nameSpace) + "." + className : className;
        const char* requester = MONO(mono_image_get_name)(image);
        std::string message = "The script class '" + fullName + "' could not be loaded: its assembly '" +
                              (requester != nullptr ? requester : "") + "' needs the assembly '" + missing +
                              "', which is missing from the Managed folder of the data folder or cannot be loaded.";
        ErrorString(message.c_str());
    }
}
