/*
 * Keeps one record per engine class, linked to its base class's record, and answers lookups by ID,
 * by name and by descent. The order of calls matters: the tables are created, callbacks are
 * registered, then RegisterAllClasses runs the registration functions and turns the base links
 * into a bit table for quick derivation tests. Names, bases and abstract flags come from the
 * static class table, while sizes, factories and callbacks come from the implementations that
 * subsystems set. CleanupAllClasses drops only the callbacks; the class records last until the
 * tables are destroyed.
 */
#include "Runtime/Objects/ClassRegistry.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ModuleRegistry.h"

#include <array>
#include <cstring>
#include <map>

// Points into g_Tables, so it is valid only between CreateClassRegistryTables and
// DestroyClassRegistryTables; IsDerivedFrom dereferences it without a null test.
DynamicBitSet* g_ClassDerivationTable = nullptr;

namespace
{
// Orders names by their text. The default order for const char* compares addresses and would miss
// an equal name held in another buffer.
struct CStringLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// The class table, expanded once; rows in ascending class ID.
constexpr ClassTableRow kClassTable[] = {
#define MORVO_CLASS(id, name, base, isAbstract, module) {id, #name, base, isAbstract, kModule##module},
#include "Runtime/Objects/ClassTable.inc"
#undef MORVO_CLASS
};
constexpr int kClassTableRowCount = static_cast<int>(sizeof(kClassTable) / sizeof(kClassTable[0]));
static_assert(kClassTableRowCount == 158, "the class table has 158 classes");

// Runs at compile time, so a table row whose ID does not fit below kClassCount stops the build.
constexpr std::array<short, kClassCount> BuildRowIndex()
{
    std::array<short, kClassCount> index{};
    // Row 0 is a valid row, so IDs the table leaves free need a negative mark.
    for (short& entry : index)
        entry = -1;
    for (int row = 0; row < kClassTableRowCount; ++row)
        index[kClassTable[row].classID] = static_cast<short>(row);
    return index;
}
constexpr std::array<short, kClassCount> kClassRowIndex = BuildRowIndex();

// The core classes in callback-registration order.
constexpr int kCoreClassOrder[] = {
#define MORVO_CORE_CLASS(name) ClassID::name,
#include "Runtime/Objects/CoreClassOrder.inc"
#undef MORVO_CORE_CLASS
};
static_assert(sizeof(kCoreClassOrder) / sizeof(int) == 84, "84 core classes register callbacks");

// The classes the object core itself defines.
constexpr std::array<ClassImplementation, kClassCount> DefaultImplementations()
{
    std::array<ClassImplementation, kClassCount> implementations{};
    implementations[ClassID::Object] = {static_cast<int>(sizeof(Object)), nullptr, nullptr, nullptr, nullptr};
    implementations[ClassID::EditorExtension] = {static_cast<int>(sizeof(EditorExtension)), &ProduceEditorExtension,
                                                 nullptr, nullptr, nullptr};
    return implementations;
}

// Supplied by the owning subsystems; constant-initialised so they can be set at any time.
constinit std::array<ClassImplementation, kClassCount> g_Implementations = DefaultImplementations();

struct RegistryTables
{
    ClassInfo* classes[kClassCount] = {};
    std::map<const char*, int, CStringLess> names;
    // Indexed by class ID and grown on demand; IDs without callbacks leave empty entries in
    // between.
    dynamic_array<ClassCallbacks> callbacks{kMemBaseObject};
    bool hasCallbackTable = false;
    DynamicBitSet registeredBits{kMemBaseObject};
    DynamicBitSet derivation{kMemBaseObject};
    int highestComponentClassID = -1;
};
RegistryTables* g_Tables = nullptr;

const EngineString& EmptyClassName()
{
    static const EngineString empty;
    return empty;
}

// Gives abstract classes other than Object a factory that yields null, which ProduceObject passes
// on before any instance ID is assigned.
Object* AbstractFactory(MemoryLabel, ObjectCreationMode)
{
    return nullptr;
}

// Joins the table's name, base and abstract flag with the size and factory set at this moment. The
// recursion climbs the base chain and ends at a base that is registered already or out of range.
void RegisterTableClass(int classID)
{
    const ClassTableRow* row = FindClassTableRow(classID);
    if (row == nullptr)
        return;
    // A class's base is always registered first, whatever order the functions run in.
    RegisterClassIfMissing(row->baseClassID);
    const ClassImplementation& implementation = g_Implementations[classID];
    ObjectFactory factory = implementation.factory;
    // The table's abstract flag wins over a supplied factory, so setting one for an abstract class
    // has no effect.
    if (row->isAbstract)
        factory = classID == ClassID::Object ? nullptr : AbstractFactory;
    RegisterClassInfo({classID, row->baseClassID, row->name, implementation.size, factory, row->isAbstract});
}

// A ClassCallback takes no arguments, so the class ID becomes a template argument and each table
// row gets its own function.
template <int kID>
void RegisterTableClassFunction()
{
    RegisterTableClass(kID);
}

// Expanded from the same list as kClassTable and so in the same order, which lets kClassRowIndex
// index both arrays.
constexpr ClassCallback kTableRegistrationFunctions[] = {
#define MORVO_CLASS(id, name, base, isAbstract, module) &RegisterTableClassFunction<id>,
#include "Runtime/Objects/ClassTable.inc"
#undef MORVO_CLASS
};

// Grows the table to reach classID: ID 4 in an empty table makes entries 0 to 4. The reference
// holds only until the next growth, so fill the entry before registering another class.
ClassCallbacks& CallbackEntry(int classID)
{
    if (!g_Tables->hasCallbackTable)
        g_Tables->hasCallbackTable = true;
    if (g_Tables->callbacks.size() <= static_cast<std::size_t>(classID))
        g_Tables->callbacks.resize(classID + 1, ClassCallbacks{});
    return g_Tables->callbacks[classID];
}

// Sets one bit for each registered class itself and one for each of its ancestors. With 236
// columns, class 4 owns bits 944 to 1179, and its test against class 0 reads bit 944. Classes
// registered afterwards have no bits until this runs again.
void BuildDerivationTable()
{
    // Emptying the set first makes the next resize fill every bit with false, so a rebuild keeps
    // nothing from an earlier run.
    g_Tables->derivation.Resize(0);
    g_Tables->derivation.Resize(kClassCount * kClassCount, false);
    g_Tables->registeredBits.Resize(0);
    g_Tables->registeredBits.Resize(kClassCount, false);
    for (int i = 0; i < kClassCount; ++i)
    {
        const ClassInfo* derived = g_Tables->classes[i];
        if (derived == nullptr)
            continue;
        g_Tables->registeredBits.Set(i);
        for (const ClassInfo* walk = derived; walk != nullptr; walk = walk->base)
            g_Tables->derivation.Set(static_cast<std::size_t>(i) * kClassCount + walk->classID);
    }
    // The cached answer was derived from the old bits, so it has to be worked out again.
    g_Tables->highestComponentClassID = -1;
}

// Runs one kind of callback in ascending class ID, whatever order the entries were registered in,
// and skips empty ones.
template <ClassCallback ClassCallbacks::*kMember>
void RunClassCallbacks()
{
    if (g_Tables == nullptr)
        return;
    // A callback may register further entries; read the size afresh each time.
    for (std::size_t i = 0; i < g_Tables->callbacks.size(); ++i)
    {
        if (ClassCallback callback = g_Tables->callbacks[i].*kMember)
            callback();
    }
}
} // namespace

// An ID out of range is ignored. The callbacks are read when the class's callbacks are registered,
// the size and factory when its registration function runs; a change made after those points does
// not reach the stored entries.
void SetClassImplementation(int classID, const ClassImplementation& implementation)
{
    if (classID < 0 || classID >= kClassCount)
        return;
    g_Implementations[classID] = implementation;
}

void ClearClassImplementations()
{
    g_Implementations = DefaultImplementations();
}

const ClassTableRow* FindClassTableRow(int classID)
{
    if (classID < 0 || classID >= kClassCount || kClassRowIndex[classID] < 0)
        return nullptr;
    return &kClassTable[kClassRowIndex[classID]];
}

int ClassTableRowCount()
{
    return kClassTableRowCount;
}

// The base link is resolved here, at creation. A base that is not registered yet leaves it null
// and cuts the class off from its ancestors, so bases must come first.
ClassInfo* RegisterClassInfo(const ClassRegistration& registration)
{
    if (registration.classID < 0 || registration.classID >= kClassCount)
    {
        ErrorString(FormatScratchString("ClassID: %d is outside the class range", registration.classID).CStr());
        return nullptr;
    }
    if (ClassInfo* existing = g_Tables->classes[registration.classID])
        return existing;
    ClassInfo* info = MORVO_NEW(ClassInfo, kMemBaseObject)();
    info->base = registration.baseClassID >= 0 && registration.baseClassID < kClassCount
                     ? g_Tables->classes[registration.baseClassID]
                     : nullptr;
    info->factory = registration.factory;
    info->classID = registration.classID;
    info->name = registration.name;
    info->size = registration.size;
    info->isAbstract = registration.isAbstract;
    g_Tables->classes[registration.classID] = info;
    // The key is the text of the record's own string and so is usable only while the record lives.
    // If two classes share a name, the later registration takes over the lookup.
    g_Tables->names[info->name.CStr()] = registration.classID;
    return info;
}

// Prefers the class's registered function and falls back to the class table only when there is
// none. An ID out of range, such as Object's base of -1, does nothing.
void RegisterClassIfMissing(int classID)
{
    if (classID < 0 || classID >= kClassCount || FindClassInfo(classID) != nullptr)
        return;
    if (static_cast<std::size_t>(classID) < g_Tables->callbacks.size() && g_Tables->callbacks[classID].registerClass)
        g_Tables->callbacks[classID].registerClass();
    else
        RegisterTableClass(classID);
}

void RegisterObjectClass()
{
    RegisterClassInfo({ClassID::Object, -1, "Object", static_cast<int>(sizeof(Object)), nullptr, true});
}

void RegisterClassCallbacks(int classID, ClassCallback registerClass, ClassCallback initialize,
                            ClassCallback postInitialize, ClassCallback cleanup)
{
    ClassCallbacks& entry = CallbackEntry(classID);
    if (entry.registerClass || entry.initialize || entry.postInitialize || entry.cleanup)
        ErrorString(FormatScratchString("ClassID: %d is already registered. ClassID's have to be unique", classID).CStr());
    entry.registerClass = registerClass;
    entry.initialize = initialize;
    entry.postInitialize = postInitialize;
    entry.cleanup = cleanup;
}

// classID must have a table row, since the -1 of a free ID would index before the start of the
// array.
static void RegisterTableClassCallbacks(int classID)
{
    const ClassImplementation& implementation = g_Implementations[classID];
    RegisterClassCallbacks(classID, kTableRegistrationFunctions[kClassRowIndex[classID]], implementation.initialize,
                           implementation.postInitialize, implementation.cleanup);
}

void RegisterAllClassCallbacks()
{
    for (int classID : kCoreClassOrder)
        RegisterTableClassCallbacks(classID);
    CallModuleClassRegistrations(nullptr);
}

// Scans the whole table, so a module's classes register their callbacks in ascending class ID.
void RegisterModuleClassCallbacks(ObjectModule module)
{
    for (const ClassTableRow& row : kClassTable)
    {
        if (row.module == module)
            RegisterTableClassCallbacks(row.classID);
    }
}

// A base with a higher ID than its subclass is registered early through the recursion; when the
// loop reaches it, RegisterClassInfo returns the existing record. The bit table comes last because
// it is read off the finished base links.
void RegisterAllClasses()
{
    for (std::size_t i = 0; i < g_Tables->callbacks.size(); ++i)
    {
        if (ClassCallback registerClass = g_Tables->callbacks[i].registerClass)
            registerClass();
    }
    BuildDerivationTable();
}

void InitializeAllClasses()
{
    RunClassCallbacks<&ClassCallbacks::initialize>();
}

void PostInitializeAllClasses()
{
    RunClassCallbacks<&ClassCallbacks::postInitialize>();
}

// The flag makes a second call do nothing until callbacks are registered again. Lookups by ID and
// name still work afterwards.
void CleanupAllClasses()
{
    if (g_Tables == nullptr || !g_Tables->hasCallbackTable)
        return;
    RunClassCallbacks<&ClassCallbacks::cleanup>();
    g_Tables->callbacks.clear();
    g_Tables->hasCallbackTable = false;
}

Object* ProduceObject(int classID, std::int32_t instanceID, MemoryLabel label, ObjectCreationMode mode)
{
    const ClassInfo* info = FindClassInfo(classID);
    if (info == nullptr || info->factory == nullptr)
        return nullptr;
    Object* object = info->factory(label, mode);
    if (object == nullptr)
        return nullptr;
    if (instanceID != 0)
    {
        object->SetInstanceID(instanceID);
        object->CacheClassID();
        // In the loading-thread mode neither branch applies, so the object has its ID but is not
        // yet in the instance-ID map.
        if (mode == kCreateObjectDefault)
            Object::RegisterInstanceIDLocked(object);
        else if (mode == kCreateObjectDefaultNoLock)
            Object::RegisterInstanceIDNoLock(object);
    }
    else if (mode == kCreateObjectDefaultNoLock)
    {
        Object::AllocateAndRegisterInstanceIDNoLock(object);
    }
    else
    {
        // The loading-thread mode also comes here, so without a given ID its object is registered
        // at once.
        Object::AllocateAndRegisterInstanceID(object);
    }
    return object;
}

const ClassInfo* FindClassInfo(int classID)
{
    if (g_Tables == nullptr || classID < 0 || classID >= kClassCount)
        return nullptr;
    return g_Tables->classes[classID];
}

bool IsClassRegistered(int classID)
{
    return FindClassInfo(classID) != nullptr;
}

// Answers 0 for an unregistered class as well as for one without a base, and 0 is also Object's
// own ID; use IsClassRegistered where the difference matters.
int GetSuperClassID(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    return info && info->base ? info->base->classID : 0;
}

// The reference points into the class record and must not be kept past DestroyClassRegistryTables.
const EngineString& ClassIDToName(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    return info ? info->name : EmptyClassName();
}

// The match is exact and case-sensitive; -1 means the name is unknown.
int NameToClassIDFromCString(const char* name)
{
    if (g_Tables == nullptr || name == nullptr)
        return -1;
    auto found = g_Tables->names.find(name);
    return found == g_Tables->names.end() ? -1 : found->second;
}

int NameToClassID(const EngineString& name)
{
    return NameToClassIDFromCString(name.CStr());
}

// Follows the base links instead of the bit table, so it does not depend on BuildDerivationTable
// having run. The base class counts as its own descendant, matches are appended in ascending ID,
// and result is not cleared first.
void FindAllDerivedClasses(int baseClassID, dynamic_array<int>& result, bool onlyNonAbstract)
{
    for (int i = 0; i < kClassCount; ++i)
    {
        const ClassInfo* info = FindClassInfo(i);
        if (info == nullptr || (onlyNonAbstract && info->isAbstract))
            continue;
        for (const ClassInfo* walk = info; walk != nullptr; walk = walk->base)
        {
            if (walk->classID == baseClassID)
            {
                result.push_back(i);
                break;
            }
        }
    }
}

// Scans downwards, so the first hit is the highest. Before the bit table is built nothing matches;
// the cache then stays at -1 and the next call scans again.
int GetHighestComponentClassID()
{
    if (g_Tables->highestComponentClassID < 0)
    {
        for (int i = kClassCount - 1; i >= 0; --i)
        {
            if (IsClassRegistered(i) && IsDerivedFrom(i, ClassID::Component))
            {
                g_Tables->highestComponentClassID = i;
                break;
            }
        }
    }
    return g_Tables->highestComponentClassID;
}

void CreateClassRegistryTables()
{
    g_Tables = MORVO_NEW(RegistryTables, kMemBaseObject)();
    // Sized from the start so derivation tests before RegisterAllClasses answer false.
    g_Tables->derivation.Resize(kClassCount * kClassCount, false);
    g_Tables->registeredBits.Resize(kClassCount, false);
    g_ClassDerivationTable = &g_Tables->derivation;
}

void DestroyClassRegistryTables()
{
    if (g_Tables == nullptr)
        return;
    // The records are deleted before g_Tables because it holds the only array of them. The name
    // map's keys dangle from here on, so no lookup by name may run in between.
    for (ClassInfo*& info : g_Tables->classes)
    {
        MORVO_DELETE(info, kMemBaseObject);
        info = nullptr;
    }
    MORVO_DELETE(g_Tables, kMemBaseObject);
    g_Tables = nullptr;
    g_ClassDerivationTable = nullptr;
}
