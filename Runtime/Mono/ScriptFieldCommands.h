#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>

class ScriptMethodCache;
class ProxyTransfer;
class RemapPPtrTransfer;
class SafeBinaryRead;
template <bool kSwap>
class StreamedBinaryRead;
template <bool kSwap>
class StreamedBinaryWrite;

// The serialized fields of a script class are decided once per class and transfer kind and
// compiled into a flat list of fixed-size commands; serializing an instance runs the list.

// Transfer keys: the low byte is the kind, the high byte the references-only flag.
enum ScriptTransferKey : std::uint16_t
{
    kScriptKeyStreamedRead = 1,
    kScriptKeyStreamedReadSwapped = 2,
    kScriptKeyStreamedWrite = 3,
    kScriptKeySafeRead = 5,
    kScriptKeyProxy = 6,
    kScriptKeyRemap = 0x0107,
};
inline bool IsReferencesOnlyKey(int key) { return (key >> 8) != 0; }

template <typename TransferFunction>
struct ScriptTransferKeyOf;
template <>
struct ScriptTransferKeyOf<StreamedBinaryRead<false>>
{
    static constexpr int value = kScriptKeyStreamedRead;
};
template <>
struct ScriptTransferKeyOf<StreamedBinaryRead<true>>
{
    static constexpr int value = kScriptKeyStreamedReadSwapped;
};
template <>
struct ScriptTransferKeyOf<StreamedBinaryWrite<false>>
{
    static constexpr int value = kScriptKeyStreamedWrite;
};
template <>
struct ScriptTransferKeyOf<SafeBinaryRead>
{
    static constexpr int value = kScriptKeySafeRead;
};
template <>
struct ScriptTransferKeyOf<ProxyTransfer>
{
    static constexpr int value = kScriptKeyProxy;
};
template <>
struct ScriptTransferKeyOf<RemapPPtrTransfer>
{
    static constexpr int value = kScriptKeyRemap;
};

// Calls pick.template operator()<TransferFunction>() with the transfer kind a key names and
// answers its result; keys of no kind answer a value-initialised result.
template <typename Pick>
auto WithScriptKeyTransfer(int key, Pick&& pick) -> decltype(pick.template operator()<ProxyTransfer>())
{
    switch (key)
    {
    case kScriptKeyStreamedRead:
        return pick.template operator()<StreamedBinaryRead<false>>();
    case kScriptKeyStreamedReadSwapped:
        return pick.template operator()<StreamedBinaryRead<true>>();
    case kScriptKeyStreamedWrite:
        return pick.template operator()<StreamedBinaryWrite<false>>();
    case kScriptKeySafeRead:
        return pick.template operator()<SafeBinaryRead>();
    case kScriptKeyProxy:
        return pick.template operator()<ProxyTransfer>();
    case kScriptKeyRemap:
        return pick.template operator()<RemapPPtrTransfer>();
    default:
        return {};
    }
}

// The runtime's type codes and field flags the rules use.
enum ManagedTypeCode : int
{
    kManagedTypeBoolean = 2,
    kManagedTypeUInt8 = 5,
    kManagedTypeInt32 = 8,
    kManagedTypeSingle = 12,
    kManagedTypeDouble = 13,
    kManagedTypeString = 14,
    kManagedTypeValueType = 17,
    kManagedTypeClass = 18,
    kManagedTypeArray = 29,
};
enum ManagedFieldFlags : std::uint32_t
{
    kManagedFieldStatic = 0x10,
    kManagedFieldInitOnly = 0x20,
    kManagedFieldNotSerialized = 0x80,
};
constexpr std::uint32_t kManagedClassSerializable = 0x2000;

// Meta flags given to script fields.
constexpr std::uint32_t kScriptFieldMetaFlag = 0x800;
constexpr std::uint32_t kScriptBoolMetaFlag = 0x100;
// Fields of classes, arrays and lists deeper than this are left out.
constexpr int kMaximumScriptFieldDepth = 7;

// What one value field or array element holds, as far as the routines care.
enum class ScriptValueKind : std::uint8_t
{
    None,
    Bool,
    Byte,
    Int,
    Float,
    Double,
    String,
    Vector2,
    Vector3,
    Vector4,
    Quaternion,
    Rect,
    Matrix4x4,
    Bounds,
    Color,
    Color32,
    LayerMask,
    AnimationCurve,
    Gradient,
    RectOffset,
    GUIStyle,
    ObjectReference,
};

struct ScriptFieldCommand;
struct ScriptCommandContext;
struct ScriptCommandRange;
struct ScriptFieldCommandData;
class ManagedArrayView;

using ScriptFieldRoutine = void (*)(const ScriptFieldCommandData& data, ScriptCommandContext& context,
                                    ScriptCommandRange& range, void* transfer);

// The routine Routine<TransferFunction>::Run for the transfer kind a key names.
template <template <typename> class Routine>
ScriptFieldRoutine ScriptRoutineForKey(int key)
{
    return WithScriptKeyTransfer(key, []<typename TransferFunction>() -> ScriptFieldRoutine {
        return &Routine<TransferFunction>::Run;
    });
}
using ScriptElementRoutine = void (*)(const ScriptFieldCommandData& data, ManagedArrayView& view, void* transfer);

// One command's data: a field step (single values and nested classes), an array step (arrays and
// lists of values or of classes) or a callback step. Zero-filled before it is set.
struct ScriptFieldCommandData
{
    // Field step.
    MonoClassField* field;
    const char* name;
    // The runtime's name of the field's class; the reference type name for object references.
    const char* typeName;
    MonoClass* fieldClass;
    int typeCode;
    std::uint32_t offset;
    std::uint32_t metaFlags;
    MonoClass* valueClass;
    ScriptValueKind kind;
    int subCommandCount;

    // Array step.
    bool isList;
    MonoClass* elementClass;
    MonoClass* arrayClass;
    int elementTypeCode;
    const char* elementClassName;
    ScriptElementRoutine elementRoutine;
    // Lists: the list's backing array and item count, as offsets inside a list object.
    std::uint32_t listItemsOffset;
    std::uint32_t listSizeOffset;

    // Callback step.
    const ManagedMethod* method;
    bool isBefore;
    bool isAfter;
};

struct ScriptFieldCommand
{
    ScriptFieldRoutine routine;
    ScriptFieldCommandData data;
};

using ScriptFieldCommandList = dynamic_array<ScriptFieldCommand>;

// The base the commands run on: a boxed object, or the raw data of a value type.
struct ScriptCommandContext
{
    bool baseIsBoxed;
    char* base;
    MonoClass* valueClass;
    // The engine object being serialized: the context of logged callback exceptions.
    std::int32_t ownerInstanceID = 0;
};

// A range of commands being run: routines of nested classes take their sub-commands from here.
struct ScriptCommandRange
{
    const ScriptFieldCommand* begin;
    const ScriptFieldCommand* current;
    const ScriptFieldCommand* end;
    int remaining;
};

// The address of the field inside the base: the runtime counts offsets from the start of a boxed
// object, so unboxed value data lies one object header earlier.
inline char* ScriptFieldAddress(const ScriptCommandContext& context, const ScriptFieldCommandData& data)
{
    return context.base + data.offset - (context.baseIsBoxed ? 0 : g_ManagedLayout.objectHeaderSize);
}

// The per-class cache of compiled lists: five entries (keys 1, 3, 6, 263, 5), room for seven.
class ScriptFieldCommandTable
{
public:
    static constexpr int kCapacity = 7;

    // The list for the key, compiling and installing the class's table on first use; null without
    // a cache record or for a key that is not cached.
    static const ScriptFieldCommandList* Get(ScriptMethodCache* cache, int key);
    static ScriptFieldCommandTable* Build(MonoClass* scriptClass);
    static void Destroy(ScriptFieldCommandTable* table);
    const ScriptFieldCommandList* Find(int key) const;

private:
    struct Entry
    {
        int key;
        ScriptFieldCommandList* list;
    };
    int m_Count = 0;
    Entry m_Entries[kCapacity] = {};
};

// Compiling.
struct ScriptClassContext
{
    MonoClass* klass;
    const CommonManagedClasses* common;
    int depth;
    int key;
};

struct ScriptFieldInfo
{
    MonoClassField* field;
    MonoClass* fieldClass;
    MonoType* fieldType;
    int typeCode;
    std::uint32_t fieldFlags;
    const char* name;
    int key;
    std::uint32_t metaFlags;
    int depth;
    const CommonManagedClasses* common;
    MonoClass* elementClass;
    int elementTypeCode;
};

void BuildScriptFieldCommands(const ScriptClassContext& context, ScriptFieldCommandList& list, bool isBaseClassPass);
bool IsSerializedScriptField(ScriptFieldCommandList& list, MonoClass* enumeratedClass, int depth, ScriptFieldInfo& info,
                             const CommonManagedClasses& common);
void AddScriptFieldCommand(ScriptFieldInfo& info, ScriptFieldCommandList& list);
bool IsSerializableScriptClass(MonoClass* klass);
void RunScriptFieldCommands(ScriptCommandRange& range, void* transfer, ScriptCommandContext& context);

// The routine for a single value (fills the data's kind, meta flags and reference type name), or
// null; the element routine of an array or list field on its element class.
ScriptFieldRoutine SelectScriptFieldTransfer(ScriptFieldCommandData& data, const ScriptFieldInfo& info,
                                             bool& handlesReferences);
ScriptElementRoutine SelectScriptElementTransfer(ScriptFieldCommandData& data, const ScriptFieldInfo& info,
                                                 bool& handlesReferences);
// Which routine serves a value of this class and type code (none: ScriptValueKind::None). Logs
// the unsupported-enumeration error for enumerations of other widths.
ScriptValueKind SelectScriptValueKind(MonoClass* klass, int typeCode, const CommonManagedClasses& common,
                                      MonoClassField* fieldForMessages);
bool ScriptValueKindHandlesReferences(ScriptValueKind kind);
// The routines of each transfer key (ScriptFieldValues.cpp, ScriptFieldArrays.cpp).
ScriptFieldRoutine ScriptValueRoutine(int key, ScriptValueKind kind);
ScriptElementRoutine ScriptElementRoutineFor(int key, ScriptValueKind kind);
ScriptFieldRoutine ScriptArrayStepRoutine(int key);
ScriptFieldRoutine ScriptClassArrayRoutine(int key);
ScriptFieldRoutine ScriptNestedClassRoutine(int key);
// The managed element size a value kind needs in an array (0: references).
std::uint32_t ScriptValueKindElementSize(ScriptValueKind kind);

// The record a callback command calls: one per method, kept for the life of the process.
const ManagedMethod* ScriptCallbackMethod(MonoMethod* method);
// Type names live as long as the process (commands keep pointers to them).
const char* InternScriptTypeName(const char* name);

// Serializes one script instance with the transfer (one instantiation per transfer kind).
template <typename TransferFunction>
void TransferScriptInstance(TransferFunction& transfer, MonoObject* instance, MonoClass* scriptClass,
                            ScriptMethodCache* cache);
