#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"

#include <cstdint>
#include <string>
#include <string_view>

class Object;

// The path name under which the persistent object manager knows the engine's own resource file.
constexpr const char* kBuiltinResourcePath = "Library/morvo default resources";

// One named object of the engine's resource file. The name is a constant text of the table.
struct BuiltinResourceEntry
{
    const char* name;
    int classID;
    std::int32_t localIdentifierInFile;
    std::int32_t instanceID;
};

// The table of the engine's own resources (internal shaders, the default font, primitive meshes,
// the default GUI skin, a few scripts), looked up by (class ID, file name). Records hold instance
// IDs only; an object loads on its first lookup and belongs to the persistent object manager.
// Until RegisterResources runs only a few names may be looked up, and the table is empty anyway.
class BuiltinResourceManager
{
public:
    // Fills the table, sorted by name and then class ID, and allows every name.
    void RegisterResources();
    // The object, or null: silently when the table lacks the pair, with an error when the
    // object cannot be loaded or is of another class.
    Object* FindResource(int classID, std::string_view name) const;

    const std::string& GetResourcePath() const { return m_ResourcePath; }
    bool AllowsAllResources() const { return m_AllowAllResources; }
    const dynamic_array<BuiltinResourceEntry>& GetEntries() const { return m_Entries; }

private:
    std::string m_ResourcePath;
    dynamic_array<BuiltinResourceEntry> m_Entries;
    bool m_AllowAllResources = false;
};

// The process-wide table: made and destroyed by the runtime's start-up and clean-up list, through
// the entry below.
void CreateBuiltinResourceManager();
void DestroyBuiltinResourceManager();
extern const RuntimeCallbackEntry kBuiltinResourceManagerRuntimeCallbacks;
// Null outside CreateBuiltinResourceManager .. DestroyBuiltinResourceManager.
BuiltinResourceManager* GetBuiltinResourceManager();
// Called once by the graphics part of engine initialisation.
void RegisterBuiltinResources();

// Makes a built-in object that the resource file does not hold (the default font's data comes
// from a font file the system ships). It registers the object under instanceID and returns it, or
// returns null when it cannot make one.
using BuiltinResourceSupplier = Object* (*)(std::int32_t instanceID);
// Installs the supplier of (class ID, name) for the process (null removes it). A lookup whose
// object is neither loaded nor in the file asks it once per lookup.
void SetBuiltinResourceSupplier(int classID, std::string_view name, BuiltinResourceSupplier supplier);
