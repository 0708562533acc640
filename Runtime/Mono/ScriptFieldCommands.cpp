/*
 * Compiles the serialized fields of a managed script class into a flat command list, each command
 * a routine pointer plus a data record, and runs such a list on one instance.
 * BuildScriptFieldCommands walks the parents and then the class, filters the fields, and has a
 * routine chosen from the transfer key and value kind; nested classes and class arrays place their
 * sub-commands directly behind their own command. A ScriptFieldCommandTable holds one list per
 * cached key and is published through an atomic cell of the ScriptMethodCache.
 * TransferScriptInstance takes its list there, or builds a temporary one, and passes it to
 * RunScriptFieldCommands.
 */
#include "Runtime/Mono/ScriptFieldCommands.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptFieldTransfer.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/ScriptingHelpers.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace
{
// The keys of the cached lists, in build order.
const int kCachedKeys[] = {kScriptKeyStreamedRead, kScriptKeyStreamedWrite, kScriptKeyProxy, kScriptKeyRemap,
                           kScriptKeySafeRead};

int TypeCodeOf(MonoClass* klass)
{
    return klass != nullptr ? MONO(mono_type_get_type)(MONO(mono_class_get_type)(klass)) : 0;
}

bool IsArrayClass(MonoClass* klass, int typeCode)
{
    return typeCode == kManagedTypeArray || (klass != nullptr && TypeCodeOf(klass) == kManagedTypeArray);
}

// A null class on either side counts as "not derived", so callers can pass a common class slot
// without testing it first.
bool DerivesFrom(MonoClass* klass, MonoClass* parent, bool checkInterfaces)
{
    return klass != nullptr && parent != nullptr && MONO(mono_class_is_subclass_of)(klass, parent, checkInterfaces) != 0;
}

// A class named Door gives "PPtr<$Door>". The result is a temporary string, so it has to be
// interned before command data may point at it.
std::string ReferenceTypeName(MonoClass* klass)
{
    // Built without a fixed buffer, so no class name can overrun it.
    std::string name = "PPtr<$";
    name += MONO(mono_class_get_name)(klass);
    name += ">";
    return name;
}

// The record is copied, so callers may pass a local one; the pointers inside it must still outlive
// the list.
void Append(ScriptFieldCommandList& list, ScriptFieldRoutine routine, const ScriptFieldCommandData& data)
{
    ScriptFieldCommand command;
    command.routine = routine;
    command.data = data;
    list.push_back(command);
}

// The two lists must be different objects, since push_back on the list being iterated would
// invalidate the loop's iterators.
void AppendAll(ScriptFieldCommandList& list, const ScriptFieldCommandList& more)
{
    for (const ScriptFieldCommand& command : more)
        list.push_back(command);
}

// Needs info.metaFlags, which IsSerializedScriptField sets, so that check has to run first.
// Members a step does not fill, such as subCommandCount or isList, stay zero from the memset.
ScriptFieldCommandData FieldStepData(const ScriptFieldInfo& info)
{
    ScriptFieldCommandData data;
    std::memset(&data, 0, sizeof(data));
    data.field = info.field;
    data.name = info.name;
    data.typeName = MONO(mono_class_get_name)(info.fieldClass);
    data.fieldClass = info.fieldClass;
    data.typeCode = info.typeCode;
    // Mono counts this offset from the start of the object, header included, even for fields of a
    // value type.
    data.offset = MONO(mono_field_get_offset)(info.field);
    data.metaFlags = info.metaFlags;
    data.valueClass = info.fieldClass;
    return data;
}

// Which callbacks a transfer kind runs (the remapping pass decides on write-back when it runs).
bool KeyRunsCallback(int key, bool isAfter)
{
    // Writing needs the script to prepare its fields beforehand, reading lets it react once they
    // are filled. kScriptKeyProxy takes the default, so its lists carry no callbacks.
    switch (key)
    {
    case kScriptKeyStreamedWrite:
        return !isAfter;
    case kScriptKeyStreamedRead:
    case kScriptKeyStreamedReadSwapped:
    case kScriptKeySafeRead:
        return isAfter;
    case kScriptKeyRemap:
        return true;
    default:
        return false;
    }
}

// Adds at most one callback command, and silently adds none when a condition fails. The position
// in the list decides when the callback runs, so the caller must place the "before" call ahead of
// the fields and the "after" call behind them.
void AddSerializationCallbackCommand(MonoClass* klass, const ManagedMethod* interfaceMethod,
                                     ScriptFieldCommandList& list, bool isAfter, const ScriptClassContext& context)
{
    if (interfaceMethod == nullptr || !KeyRunsCallback(context.key, isAfter))
        return;
    if (MONO(mono_class_is_valuetype)(klass) != 0)
        return;
    if (!DerivesFrom(klass, context.common->Class(kCommon_ISerializationCallbackReceiver), true))
        return;
    // The implementation is found on an instance made without running its constructor.
    MonoObject* probe = NewManagedObject(klass);
    if (probe == nullptr)
        return;
    // Turns the interface method into the method this class really runs, inherited implementations
    // included. Only the method goes into the command, so the probe object need not live on.
    MonoMethod* implementation = MONO(mono_object_get_virtual_method)(probe, interfaceMethod->method);
    if (implementation == nullptr)
        return;
    ScriptFieldCommandData data;
    std::memset(&data, 0, sizeof(data));
    data.method = ScriptCallbackMethod(implementation);
    data.isBefore = !isAfter;
    data.isAfter = isAfter;
    if (data.method != nullptr)
        Append(list, ScriptCallbackRoutine(context.key), data);
}

// Compiles the nested class into its own list first, because the parent command must state the
// number of sub-commands before they follow it. The count covers deeper levels too: two ints plus
// an inner class with one int give 2 + 1 + 1 = 4.
void AddNestedClassCommands(ScriptFieldInfo& info, ScriptFieldCommandList& list)
{
    if (!IsSerializableScriptClass(info.fieldClass))
        return;
    ScriptFieldCommandList nested;
    BuildScriptFieldCommands({info.fieldClass, info.common, info.depth + 1, info.key}, nested, false);
    // With nothing to visit inside, a references-only pass can skip the whole field. A callback
    // command also makes the list non-empty and so keeps the field.
    if (IsReferencesOnlyKey(info.key) && nested.empty())
        return;
    ScriptFieldCommandData data = FieldStepData(info);
    data.subCommandCount = static_cast<int>(nested.size());
    Append(list, ScriptNestedClassRoutine(info.key), data);
    AppendAll(list, nested);
}

// The list's backing array and the item count after it; the runtime's list class names them.
bool FindListFields(MonoClass* listClass, MonoClassField*& items, MonoClassField*& size)
{
    items = GenericListItemsField(listClass);
    // The helper's answer counts only if the field is really called "_items"; otherwise it is
    // looked up by name.
    if (items == nullptr || std::strcmp(MONO(mono_field_get_name)(items), "_items") != 0)
        items = MONO(mono_class_get_field_from_name)(listClass, "_items");
    size = MONO(mono_class_get_field_from_name)(listClass, "_size");
    return items != nullptr && size != nullptr;
}

// The element class is compiled once, whatever the array length, which is unknown at this point.
// Expects data to hold the array and element members already, as AddArrayFieldCommand fills them.
void AddClassArrayCommands(ScriptFieldInfo& info, ScriptFieldCommandData& data, ScriptFieldCommandList& list)
{
    if (!IsSerializableScriptClass(info.elementClass))
        return;
    ScriptFieldCommandList elements;
    BuildScriptFieldCommands({info.elementClass, info.common, info.depth + 1, info.key}, elements, false);
    if (IsReferencesOnlyKey(info.key) && elements.empty())
        return;
    data.subCommandCount = static_cast<int>(elements.size());
    Append(list, ScriptClassArrayRoutine(info.key), data);
    AppendAll(list, elements);
}

// Handles arrays and generic lists alike by reducing both to a backing array class. The outcome is
// a single array step for value elements, a class array step with sub-commands, or no command at
// all.
void AddArrayFieldCommand(ScriptFieldInfo& info, ScriptFieldCommandList& list)
{
    ScriptFieldCommandData data = FieldStepData(info);
    if (IsGenericList(info.fieldClass))
    {
        MonoClassField* items = nullptr;
        MonoClassField* size = nullptr;
        if (!FindListFields(info.fieldClass, items, size))
            return;
        data.isList = true;
        data.arrayClass = FieldClass(items);
        data.listItemsOffset = MONO(mono_field_get_offset)(items);
        data.listSizeOffset = MONO(mono_field_get_offset)(size);
    }
    else
        data.arrayClass = info.fieldClass;
    // Only one-dimensional arrays are supported: an int[,] has rank 2 and is dropped here.
    if (data.arrayClass == nullptr || MONO(mono_class_get_rank)(data.arrayClass) != 1)
        return;
    // Stored in info as well as in data, because SelectScriptElementTransfer and
    // AddClassArrayCommands read the element class from info.
    info.elementClass = MONO(mono_class_get_element_class)(data.arrayClass);
    info.elementTypeCode = TypeCodeOf(info.elementClass);
    data.elementClass = info.elementClass;
    data.elementTypeCode = info.elementTypeCode;
    data.elementClassName = MONO(mono_class_get_name)(info.elementClass);
    // Replaces the array or list name set by FieldStepData; for object references the selection
    // below replaces it once more with the PPtr name.
    data.typeName = data.elementClassName;

    bool handlesReferences = false;
    data.elementRoutine = SelectScriptElementTransfer(data, info, handlesReferences);
    if (data.elementRoutine == nullptr)
    {
        // An enum has the type code of a value type, so without this exit one with an unsupported
        // base type would be treated as a struct.
        if (MONO(mono_class_is_enum)(info.elementClass) != 0)
            return;
        // An int[][] passes the rank test, but its element int[] is neither a class nor a value
        // type by code, so it gets no command.
        if (info.elementTypeCode == kManagedTypeValueType || info.elementTypeCode == kManagedTypeClass)
            AddClassArrayCommands(info, data, list);
        return;
    }
    // Value elements are copied as the engine type: the managed element must have its size.
    const std::uint32_t expected = ScriptValueKindElementSize(data.kind);
    const std::int32_t actual = MONO(mono_array_element_size)(data.arrayClass);
    // The sign is tested before the cast, since -1 would turn into 4294967295. If the engine type
    // takes 12 bytes and the managed element 16, copying would run out of step after the first
    // element, so the field is left out.
    if (actual <= 0 || static_cast<std::uint32_t>(actual) != expected)
        return;
    if (IsReferencesOnlyKey(info.key) && !handlesReferences)
        return;
    Append(list, ScriptArrayStepRoutine(info.key), data);
}

} // namespace

// Gives the same record for the same method on each call. Map nodes keep their address when others
// are inserted, so command data can hold the pointer.
const ManagedMethod* ScriptCallbackMethod(MonoMethod* method)
{
    // Lists may be compiled on the loading thread while the main thread uses the scripting
    // manager's method cache, so callbacks keep records of their own.
    static std::mutex mutex;
    // Allocated once and never deleted, so records stay valid for lists that are still in use
    // while static objects are destroyed.
    static std::map<MonoMethod*, ManagedMethod>* records = new std::map<MonoMethod*, ManagedMethod>();
    std::lock_guard<std::mutex> lock(mutex);
    ManagedMethod& record = (*records)[method];
    record.method = method;
    record.isInstance = true;
    record.parameterCount = 0;
    return &record;
}

// Equal names share one pointer, which stays valid because set nodes do not move and the set is
// never deleted. The name must not be null, as a std::string is made from it.
const char* InternScriptTypeName(const char* name)
{
    static std::mutex mutex;
    static std::set<std::string>* names = new std::set<std::string>();
    std::lock_guard<std::mutex> lock(mutex);
    return names->insert(name).first->c_str();
}

// Decides whether a class may be taken apart field by field. It must carry the serializable flag,
// be concrete, and come from an assembly the MonoManager has an index for; without a manager the
// answer is no.
bool IsSerializableScriptClass(MonoClass* klass)
{
    if (klass == nullptr)
        return false;
    if ((MONO(mono_class_get_flags)(klass) & kManagedClassSerializable) == 0)
        return false;
    if (MONO(mono_morvo_class_is_abstract)(klass) != 0 || MONO(mono_morvo_class_is_interface)(klass) != 0)
        return false;
    MonoImage* image = MONO(mono_class_get_image)(klass);
    // Many core library classes carry the serializable flag too, so the flag alone would let them
    // in.
    if (image == MONO(mono_get_corlib)())
        return false;
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr && manager->GetAssemblyIndex(image) >= 0;
}

// Tests from the cheapest and most specific to the most general: primitive codes, engine structs,
// enums, wrapper classes, then object references. None means there is no direct routine, and the
// caller may still try the type as a nested class. A long, for example, matches nothing and ends
// as None.
ScriptValueKind SelectScriptValueKind(MonoClass* klass, int typeCode, const CommonManagedClasses& common,
                                      MonoClassField* fieldForMessages)
{
    switch (typeCode)
    {
    case kManagedTypeBoolean:
        return ScriptValueKind::Bool;
    case kManagedTypeUInt8:
        return ScriptValueKind::Byte;
    case kManagedTypeInt32:
        return ScriptValueKind::Int;
    case kManagedTypeSingle:
        return ScriptValueKind::Float;
    case kManagedTypeDouble:
        return ScriptValueKind::Double;
    case kManagedTypeString:
        return ScriptValueKind::String;
    default:
        break;
    }
    if (klass == nullptr)
        return ScriptValueKind::None;
    static const std::pair<CommonManagedSlot, ScriptValueKind> kValueClasses[] = {
        {kCommon_Vector3, ScriptValueKind::Vector3},   {kCommon_Vector2, ScriptValueKind::Vector2},
        {kCommon_Vector4, ScriptValueKind::Vector4},   {kCommon_Rect, ScriptValueKind::Rect},
        {kCommon_Quaternion, ScriptValueKind::Quaternion}, {kCommon_Matrix4x4, ScriptValueKind::Matrix4x4},
        {kCommon_Bounds, ScriptValueKind::Bounds},     {kCommon_Color, ScriptValueKind::Color},
        {kCommon_Color32, ScriptValueKind::Color32},   {kCommon_LayerMask, ScriptValueKind::LayerMask},
    };
    // Compares for the identical class. A null klass has already returned, so an empty slot cannot
    // match.
    for (const auto& entry : kValueClasses)
        if (klass == common.Class(entry.first))
            return entry.second;
    // Enums reach this point because their type code is that of a value type, not of the base
    // type. A plain C# enum becomes Int, one based on byte becomes Byte, and one based on short is
    // reported and refused.
    if (MONO(mono_class_is_enum)(klass) != 0)
    {
        const int baseType = MONO(mono_type_get_type)(MONO(mono_class_enum_basetype)(klass));
        if (baseType == kManagedTypeUInt8)
            return ScriptValueKind::Byte;
        if (baseType == kManagedTypeInt32)
            return ScriptValueKind::Int;
        char* typeName = MONO(mono_type_get_name)(MONO(mono_class_get_type)(klass));
        const char* fieldName = fieldForMessages != nullptr ? MONO(mono_field_get_name)(fieldForMessages) : "";
        const char* className =
            fieldForMessages != nullptr ? MONO(mono_class_get_name)(MONO(mono_field_get_parent)(fieldForMessages)) : "";
        char message[1024];
        std::snprintf(message, sizeof(message), "Unsupported enum type '%s' used for field '%s' in class '%s'",
                      typeName != nullptr ? typeName : "", fieldName, className);
        // Mono allocates the type name for the caller, who must free it with g_free, and only
        // after the message has been formatted.
        MONO(g_free)(typeName);
        ErrorString(message);
        return ScriptValueKind::None;
    }
    static const std::pair<CommonManagedSlot, ScriptValueKind> kWrapperClasses[] = {
        {kCommon_AnimationCurve, ScriptValueKind::AnimationCurve},
        {kCommon_Gradient, ScriptValueKind::Gradient},
        {kCommon_RectOffset, ScriptValueKind::RectOffset},
        {kCommon_GUIStyle, ScriptValueKind::GUIStyle},
    };
    for (const auto& entry : kWrapperClasses)
        if (klass == common.Class(entry.first))
            return entry.second;
    if (typeCode == kManagedTypeClass && DerivesFrom(klass, common.Class(kCommon_Object), false))
        return ScriptValueKind::ObjectReference;
    return ScriptValueKind::None;
}

// Decides which fields stay in a list built for a references-only key. GUIStyle counts although it
// is not an object reference itself.
bool ScriptValueKindHandlesReferences(ScriptValueKind kind)
{
    return kind == ScriptValueKind::ObjectReference || kind == ScriptValueKind::GUIStyle;
}

// Applies the exclusions first, so a static or init-only field is refused even when it is public
// or marked with an attribute. It also sets info.metaFlags, which the command data copies later.
bool IsSerializedScriptField(ScriptFieldCommandList&, MonoClass* enumeratedClass, int depth, ScriptFieldInfo& info,
                             const CommonManagedClasses& common)
{
    info.metaFlags = kScriptFieldMetaFlag;
    if ((info.fieldFlags & (kManagedFieldStatic | kManagedFieldInitOnly | kManagedFieldNotSerialized)) != 0)
        return false;
    if (info.typeCode == kManagedTypeClass)
    {
        if (DerivesFrom(info.fieldClass, common.Class(kCommon_System_MulticastDelegate), false))
            return false;
        const bool isEngineObject = info.fieldClass == common.Class(kCommon_Object) ||
                                    DerivesFrom(info.fieldClass, common.Class(kCommon_Object), true);
        // A class with a field of its own type, such as a list node with a "next", would nest
        // without end. Engine objects are exempt because they are stored as references. A longer
        // cycle, A to B to A, gets past this test and is stopped by the depth limit.
        if (info.fieldClass == MONO(mono_field_get_parent)(info.field) && !isEngineObject)
            return false;
    }
    // Ends the recursion through classes, arrays and lists. With a limit of 7, a class field at
    // depth 7 is still entered, but at depth 8 such fields are dropped while numbers, strings and
    // structs remain. A struct cannot contain itself, so it needs no limit.
    if (depth > kMaximumScriptFieldDepth &&
        (info.typeCode == kManagedTypeClass || IsArrayClass(info.fieldClass, info.typeCode) || IsGenericList(info.fieldClass)))
        return false;
    // A C# identifier cannot contain a dot, but names generated by a compiler can.
    if (std::strchr(info.name, '.') != nullptr)
        return false;
    if (IsPublicField(info.fieldFlags))
        return true;
    // The attribute is looked up on the class being walked. During a base class pass that is the
    // parent, not the script class that started the build.
    if (ClassHasAttribute(enumeratedClass, common.Class(kCommon_SerializePrivateVariables)))
        return true;
    return FieldHasAttribute(enumeratedClass, info.field, common.Class(kCommon_SerializeField));
}

namespace
{
// Decides the value kind of a field or of an array's elements and fills the command data that
// depends on it; false when the value is not serialized.
bool SelectScriptValue(ScriptFieldCommandData& data, const ScriptFieldInfo& info, MonoClass* valueClass,
                       int typeCode, bool& handlesReferences)
{
    data.kind = SelectScriptValueKind(valueClass, typeCode, *info.common, info.field);
    handlesReferences = ScriptValueKindHandlesReferences(data.kind);
    if (data.kind == ScriptValueKind::None)
        return false;
    if (data.kind == ScriptValueKind::Bool)
        data.metaFlags |= kScriptBoolMetaFlag;
    // The reference name is built per call, so it is interned to give data a pointer that outlasts
    // this statement.
    if (data.kind == ScriptValueKind::ObjectReference)
        data.typeName = InternScriptTypeName(ReferenceTypeName(valueClass).c_str());
    return true;
}
} // namespace

// Null means the field has no direct value routine, not that it must be ignored:
// AddScriptFieldCommand then tries it as a nested class.
ScriptFieldRoutine SelectScriptFieldTransfer(ScriptFieldCommandData& data, const ScriptFieldInfo& info,
                                             bool& handlesReferences)
{
    if (!SelectScriptValue(data, info, info.fieldClass, info.typeCode, handlesReferences))
        return nullptr;
    return ScriptValueRoutine(info.key, data.kind);
}

// The element class and type code in info must be set before the call. Besides the routine it
// leaves data.kind behind, which the caller needs for the element size check.
ScriptElementRoutine SelectScriptElementTransfer(ScriptFieldCommandData& data, const ScriptFieldInfo& info,
                                                 bool& handlesReferences)
{
    if (!SelectScriptValue(data, info, info.elementClass, info.elementTypeCode, handlesReferences))
        return nullptr;
    return ScriptElementRoutineFor(info.key, data.kind);
}

// Arrays and lists are split off first, so the value selection below sees only single values. A
// field without a direct routine becomes a nested class if it is a struct or class, and otherwise
// leaves no trace in the list.
void AddScriptFieldCommand(ScriptFieldInfo& info, ScriptFieldCommandList& list)
{
    if (IsArrayClass(info.fieldClass, info.typeCode) || IsGenericList(info.fieldClass))
    {
        AddArrayFieldCommand(info, list);
        return;
    }
    ScriptFieldCommandData data = FieldStepData(info);
    bool handlesReferences = false;
    if (ScriptFieldRoutine routine = SelectScriptFieldTransfer(data, info, handlesReferences))
    {
        if (IsReferencesOnlyKey(info.key) && !handlesReferences)
            return;
        Append(list, routine, data);
        return;
    }
    // Keeps an enum with an unsupported base type from being compiled as a nested struct.
    if (MONO(mono_class_is_enum)(info.fieldClass) != 0)
        return;
    if (info.typeCode == kManagedTypeValueType || info.typeCode == kManagedTypeClass)
        AddNestedClassCommands(info, list);
}

// Commands are appended in a fixed order. For C deriving from B deriving from MonoBehaviour that
// is: the "before" callback of C, the fields of B, the fields of C, the "after" callback of C. The
// base class pass leaves callbacks out, so they are not repeated for each parent.
void BuildScriptFieldCommands(const ScriptClassContext& context, ScriptFieldCommandList& list, bool isBaseClassPass)
{
    const CommonManagedClasses& common = *context.common;
    if (!isBaseClassPass)
        AddSerializationCallbackCommand(context.klass, common.Method(kCommon_ISerializationCallbackReceiver_OnBeforeSerialize),
                                        list, false, context);
    MonoClass* parent = MONO(mono_class_get_parent)(context.klass);
    // Stops below the engine's own base classes, whose fields are not script data. The depth is
    // passed on unchanged, because inheritance is not nesting.
    if (parent != nullptr && parent != common.Class(kCommon_MonoBehaviour) &&
        parent != common.Class(kCommon_ScriptableObject) && parent != common.Class(kCommon_System_Object))
        BuildScriptFieldCommands({parent, context.common, context.depth, context.key}, list, true);

    // Must start as null for Mono to begin at the first field. The iteration yields only fields
    // declared by this very class, which is why parents need the recursion above.
    void* iterator = nullptr;
    while (MonoClassField* field = MONO(mono_class_get_fields)(context.klass, &iterator))
    {
        ScriptFieldInfo info;
        std::memset(&info, 0, sizeof(info));
        info.field = field;
        info.fieldType = MONO(mono_field_get_type)(field);
        info.fieldClass = MONO(mono_class_from_mono_type)(info.fieldType);
        info.typeCode = MONO(mono_type_get_type)(info.fieldType);
        info.fieldFlags = MONO(mono_field_get_flags)(field);
        info.name = MONO(mono_field_get_name)(field);
        info.key = context.key;
        info.depth = context.depth;
        info.common = context.common;
        if (IsSerializedScriptField(list, context.klass, context.depth, info, common))
            AddScriptFieldCommand(info, list);
    }

    if (!isBaseClassPass)
        AddSerializationCallbackCommand(context.klass,
                                        common.Method(kCommon_ISerializationCallbackReceiver_OnAfterDeserialize), list,
                                        true, context);
}

// Runs the commands in order. The range is shared with each routine, so one that owns sub-commands
// can run them and move range.current past them; otherwise this loop continues with them in the
// outer context.
void RunScriptFieldCommands(ScriptCommandRange& range, void* transfer, ScriptCommandContext& context)
{
    while (range.current != range.end)
    {
        // Advanced before the call, so the routine finds its first sub-command at range.current.
        // In a list of four, the first routine sees remaining = 3.
        const ScriptFieldCommand& command = *range.current++;
        range.remaining = static_cast<int>(range.end - range.current);
        command.routine(command.data, context, range, transfer);
    }
}

// The table.

ScriptFieldCommandTable* ScriptFieldCommandTable::Build(MonoClass* scriptClass)
{
    // Without the common classes no field can be judged, so nothing is built and a later call can
    // try again.
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    if (common == nullptr)
        return nullptr;
    ScriptFieldCommandTable* table = MORVO_NEW(ScriptFieldCommandTable, kMemMono)();
    for (int key : kCachedKeys)
    {
        // Each key needs its own list, since the routines, the callbacks and the fields left out
        // all depend on it.
        ScriptFieldCommandList* list = MORVO_NEW(ScriptFieldCommandList, kMemMono)(kMemDynamicArray);
        BuildScriptFieldCommands({scriptClass, common, 0, key}, *list, false);
        table->m_Entries[table->m_Count++] = {key, list};
    }
    return table;
}

// The table owns its lists, so pointers obtained from Find or Get end with it. Null is accepted.
void ScriptFieldCommandTable::Destroy(ScriptFieldCommandTable* table)
{
    if (table == nullptr)
        return;
    for (int i = 0; i < table->m_Count; ++i)
        MORVO_DELETE(table->m_Entries[i].list, kMemMono);
    MORVO_DELETE(table, kMemMono);
}

// Gives null for a key outside kCachedKeys, such as kScriptKeyStreamedReadSwapped, which sends the
// caller to a temporary list.
const ScriptFieldCommandList* ScriptFieldCommandTable::Find(int key) const
{
    for (int i = 0; i < m_Count; ++i)
        if (m_Entries[i].key == key)
            return m_Entries[i].list;
    return nullptr;
}

// Builds the table on first use without a lock. Null means no cache, no common classes yet, or a
// key that is not cached; a returned list still belongs to the table.
const ScriptFieldCommandList* ScriptFieldCommandTable::Get(ScriptMethodCache* cache, int key)
{
    if (cache == nullptr)
        return nullptr;
    std::atomic<ScriptFieldCommandTable*>& cell = cache->FieldCommandTableCell();
    // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
    // sees the finished lists.
    ScriptFieldCommandTable* table = cell.load(std::memory_order_acquire);
    while (table == nullptr)
    {
        ScriptFieldCommandTable* built = Build(cache->GetClass());
        if (built == nullptr)
            return nullptr;
        ScriptFieldCommandTable* expected = nullptr;
        if (cell.compare_exchange_strong(expected, built, std::memory_order_acq_rel))
            table = built;
        else
        {
            // Another thread installed its table first.
            Destroy(built);
            // The failed exchange wrote the installed table into expected, so it is not null and
            // the loop ends.
            table = expected;
        }
    }
    return table->Find(key);
}

// Transfers the fields of one instance in the direction given by the transfer type, whose key is
// fixed at compile time. A null instance or class is left alone.
template <typename TransferFunction>
void TransferScriptInstance(TransferFunction& transfer, MonoObject* instance, MonoClass* scriptClass,
                            ScriptMethodCache* cache)
{
    if (instance == nullptr || scriptClass == nullptr)
        return;
    constexpr int key = ScriptTransferKeyOf<TransferFunction>::value;
    const ScriptFieldCommandList* list = ScriptFieldCommandTable::Get(cache, key);
    // Declared outside the branch because list may point to it until the run has finished.
    ScriptFieldCommandList temporary(kMemDynamicArray);
    if (list == nullptr)
    {
        const CommonManagedClasses* common = ActiveCommonManagedClasses();
        if (common == nullptr)
            return;
        BuildScriptFieldCommands({scriptClass, common, 0, key}, temporary, false);
        list = &temporary;
    }
    // The object is passed as a byte pointer, the form that field offsets can be added to.
    ScriptCommandContext context{true, reinterpret_cast<char*>(instance), nullptr, ManagedObjectToInstanceID(instance)};
    ScriptCommandRange range{list->begin(), list->begin(), list->end(), static_cast<int>(list->size())};
    RunScriptFieldCommands(range, &transfer, context);
}

// The template body is visible only in this source file, so each transfer type used elsewhere
// needs an instantiation here, or linking fails.
template void TransferScriptInstance(StreamedBinaryRead<false>&, MonoObject*, MonoClass*, ScriptMethodCache*);
template void TransferScriptInstance(StreamedBinaryRead<true>&, MonoObject*, MonoClass*, ScriptMethodCache*);
template void TransferScriptInstance(StreamedBinaryWrite<false>&, MonoObject*, MonoClass*, ScriptMethodCache*);
template void TransferScriptInstance(SafeBinaryRead&, MonoObject*, MonoClass*, ScriptMethodCache*);
template void TransferScriptInstance(ProxyTransfer&, MonoObject*, MonoClass*, ScriptMethodCache*);
template void TransferScriptInstance(RemapPPtrTransfer&, MonoObject*, MonoClass*, ScriptMethodCache*);
