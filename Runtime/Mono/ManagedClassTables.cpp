/*
 * Builds the tables that tie native code to the managed classes of the loaded assemblies. One is
 * an array of class and method pointers, filled slot by slot from a row list; the other two map
 * native class IDs to managed classes and back. The ID-to-class direction falls back to the
 * nearest base class that has a managed class, while the way back holds exact matches alone. The
 * two query methods read what BuildClassIDTables left, so it has to run before them.
 */
#include "Runtime/Mono/MonoManager.h"

#include "Runtime/Objects/ClassRegistry.h"

#include <algorithm>

namespace
{
constexpr const char* kEngineNamespace = "MorvoEngine";
constexpr const char* kCoreLibraryName = "mscorlib.dll";

enum CommonKind
{
    E,
    O,
    C,
    M,
    N,
    A,
    R,
    U,
};

struct CommonSlotRow
{
    CommonKind kind;
    const char* nameSpace;
    const char* className;
    const char* methodName;
};

// The slot argument is dropped, so a row's position in the include list decides which slot it
// fills.
const CommonSlotRow kCommonSlotRows[] = {
#define MANAGED_COMMON(slot, kind, nameSpace, className, methodName) {kind, nameSpace, className, methodName},
#include "Runtime/Mono/CommonManagedClasses.inc"
#undef MANAGED_COMMON
};
static_assert(sizeof(kCommonSlotRows) / sizeof(kCommonSlotRows[0]) == 119, "119 common slots");

// The engine assembly's class of the same name, when it derives from the managed Object.
MonoClass* EngineObjectClassNamed(ManagedClassCache& cache, const char* name, MonoClass* engineObject)
{
    MonoClass* klass = cache.Find(MonoManager::kEngineAssemblyName, kEngineNamespace, name);
    if (klass == nullptr || !MONO(mono_class_is_subclass_of)(klass, engineObject, 0))
        return nullptr;
    return klass;
}

const void* FillCommonSlot(MonoManager& manager, const CommonSlotRow& row)
{
    ManagedClassCache& classes = manager.GetClassCache();
    switch (row.kind)
    {
    case E:
        return GetManagedClass(row.className, MonoManager::kEngineAssemblyName, row.nameSpace);
    case O:
        return classes.Find(MonoManager::kEngineAssemblyName, row.nameSpace, row.className);
    case C:
        return GetManagedClass(row.className, kCoreLibraryName, row.nameSpace);
    case M:
        return GetManagedMethod(row.methodName, row.nameSpace, row.className, MonoManager::kEngineAssemblyName);
    case N:
        return GetManagedMethod(row.methodName, row.nameSpace, row.className, kCoreLibraryName);
    case A:
        return manager.GetEngineClass(row.className, false);
    case R:
        if (std::string_view(row.className) == "EnumBase")
            return MONO(mono_get_enum_class)();
        // Whatever other name the row carries, the result is the one-dimensional array class of
        // System.Single.
        return MONO(mono_array_class_get)(MONO(mono_get_single_class)(), 1);
    case U:
        return nullptr;
    }
    return nullptr;
}
} // namespace

void MonoManager::FillCommonManagedClasses()
{
    for (int slot = 0; slot < kCommonManagedSlotCount; ++slot)
        m_CommonClasses.slots[slot] = FillCommonSlot(*this, kCommonSlotRows[slot]);
}

void MonoManager::BuildClassIDTables()
{
    int highest = -1;
    for (int classID = 0; classID < kClassCount; ++classID)
    {
        if (IsClassRegistered(classID))
            highest = classID;
    }
    // With no registered class highest stays -1, which makes the table empty and skips the loop
    // below.
    m_ClassIDToClass.assign(static_cast<std::size_t>(highest + 1), nullptr);
    m_ClassToClassID.clear();
    MonoClass* engineObject = m_ClassCache.Find(kEngineAssemblyName, kEngineNamespace, "Object");
    if (engineObject == nullptr)
        return;
    for (int classID = 0; classID <= highest; ++classID)
    {
        if (!IsClassRegistered(classID))
            continue;
        MonoClass* own = EngineObjectClassNamed(m_ClassCache, ClassIDToName(classID).c_str(), engineObject);
        MonoClass* bound = own;
        // Climbs the native base classes until one has a managed class. ID 0 is itself tried
        // before the climb ends, since the step after it gives -1; a chain 7, 3, 0 tries those
        // three in that order.
        for (int base = classID != 0 ? GetSuperClassID(classID) : -1; bound == nullptr && base >= 0;
             base = base != 0 ? GetSuperClassID(base) : -1)
            bound = EngineObjectClassNamed(m_ClassCache, ClassIDToName(base).c_str(), engineObject);
        m_ClassIDToClass[classID] = bound;
        // Inherited bindings stay out, or one managed class would map back to several IDs.
        if (own != nullptr)
            m_ClassToClassID.emplace_back(own, classID);
    }
    std::sort(m_ClassToClassID.begin(), m_ClassToClassID.end());
}

MonoClass* MonoManager::ClassForClassID(int classID) const
{
    if (classID < 0 || classID >= static_cast<int>(m_ClassIDToClass.size()))
        return nullptr;
    return m_ClassIDToClass[classID];
}

int MonoManager::ClassIDForManagedClass(MonoClass* klass) const
{
    // Pairs sort by pointer first, and -1 is below the IDs stored, so the search lands on the
    // first pair of this class if there is one.
    auto found = std::lower_bound(m_ClassToClassID.begin(), m_ClassToClassID.end(), std::make_pair(klass, -1));
    return found != m_ClassToClassID.end() && found->first == klass ? found->second : -1;
}
