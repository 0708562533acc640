#pragma once

#include "Runtime/Foundation/Containers/DynamicBitSet.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryLabel.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/ClassIDs.h"

class Object;

// Makes a new, unregistered object of a class; abstract classes answer null.
typedef Object* (*ObjectFactory)(MemoryLabel label, ObjectCreationMode mode);
typedef void (*ClassCallback)();

struct ClassInfo
{
    ClassInfo* base;
    ObjectFactory factory;
    int classID;
    EngineString name;
    int size;
    bool isAbstract;
};

// The argument of RegisterClassInfo. Object is registered with base -1.
struct ClassRegistration
{
    int classID;
    int baseClassID;
    const char* name;
    int size;
    ObjectFactory factory;
    bool isAbstract;
};

struct ClassCallbacks
{
    ClassCallback registerClass;
    void* unused;
    ClassCallback initialize;
    ClassCallback postInitialize;
    ClassCallback cleanup;
};

// What the subsystem that owns a class supplies: its size, factory and class callbacks. Set before
// RegisterAllClassCallbacks; a class without one registers as a placeholder (name, base and
// abstract flag from the class table, no factory, no callbacks) so that derivation is complete.
struct ClassImplementation
{
    int size;
    ObjectFactory factory;
    ClassCallback initialize;
    ClassCallback postInitialize;
    ClassCallback cleanup;
};

void SetClassImplementation(int classID, const ClassImplementation& implementation);
// Back to the object core's own classes only (for tests that swap implementations).
void ClearClassImplementations();

// The class table's row for a class ID, null for IDs the table leaves free.
struct ClassTableRow
{
    int classID;
    const char* name;
    int baseClassID;
    bool isAbstract;
    int module;
};
const ClassTableRow* FindClassTableRow(int classID);
int ClassTableRowCount();

// Answers the existing record when the class is registered already (nothing changes).
ClassInfo* RegisterClassInfo(const ClassRegistration& registration);
// Runs the class's registration function when the class is not registered yet; registration
// functions call it for their base first.
void RegisterClassIfMissing(int classID);
// Registers class 0 "Object" (abstract, no factory).
void RegisterObjectClass();
// Logs a duplicate when the class's entry holds any function already, then overwrites it.
void RegisterClassCallbacks(int classID, ClassCallback registerClass, ClassCallback initialize,
                            ClassCallback postInitialize, ClassCallback cleanup);
// The callback registrations of the core classes (in their fixed order), then the modules'.
void RegisterAllClassCallbacks();
// Runs every registration function in class-ID order and builds the derivation table.
void RegisterAllClasses();
void InitializeAllClasses();
void PostInitializeAllClasses();
// Runs the clean-up callbacks, then frees the callback table.
void CleanupAllClasses();

// Makes an object by class; with instance ID 0 it gets a fresh runtime ID. Null for unregistered
// and abstract classes.
Object* ProduceObject(int classID, std::int32_t instanceID, MemoryLabel label, ObjectCreationMode mode);

const ClassInfo* FindClassInfo(int classID);
int GetSuperClassID(int classID);
const EngineString& ClassIDToName(int classID);
int NameToClassID(const EngineString& name);
int NameToClassIDFromCString(const char* name);
void FindAllDerivedClasses(int baseClassID, dynamic_array<int>& result, bool onlyNonAbstract);
int GetHighestComponentClassID();
bool IsClassRegistered(int classID);

// The 236 x 236 derivation bits: row = derived class, column = base class.
extern DynamicBitSet* g_ClassDerivationTable;

// Whether classID is baseClassID or derives from it. Both IDs must lie in 0..235.
inline bool IsDerivedFrom(int classID, int baseClassID)
{
    return g_ClassDerivationTable->Test(static_cast<std::size_t>(classID) * kClassCount + baseClassID);
}

// IsDerivedFrom for IDs read from data: an ID outside 0..235 derives from nothing.
inline bool ClassDerivesFrom(int classID, int baseClassID)
{
    if (classID < 0 || classID >= kClassCount || baseClassID < 0 || baseClassID >= kClassCount)
        return false;
    return IsDerivedFrom(classID, baseClassID);
}

// Registry tables made and freed by CreateObjectRegistry / DestroyObjectRegistry.
void CreateClassRegistryTables();
void DestroyClassRegistryTables();
