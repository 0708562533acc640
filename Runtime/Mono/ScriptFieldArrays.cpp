// The routines for script fields that hold arrays or lists: of values (through a temporary vector
// of the engine type) and of serializable classes (the element class's commands per element).
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptFieldTransfer.h"

#include <cstring>

// What an array or list field holds: the array and its item count (-1: no array).
struct ManagedArrayContents
{
    MonoArray* array;
    // For a list this may be less than the array's length, since its storage can have spare room:
    // 3 items in an array of 4 give 3.
    std::int32_t count;
};

// One array or list field during a transfer: where its array reference lives and what it holds.
class ManagedArrayView
{
public:
    void Open(ScriptCommandContext& context, const ScriptFieldCommandData& data);
    // Loads array and count from the field. Call it after Open and before Resize, which decides by
    // these two whether the present array can stay.
    ManagedArrayContents Get();
    void Store(ManagedArrayContents contents);
    // Replaces the array by a new one of the element class when the length differs.
    void Resize(std::int32_t length);
    MonoArray* NewArray(std::int32_t length) const;

    const ScriptFieldCommandData* data = nullptr;
    MonoArray* array = nullptr;
    std::int32_t count = -1;
    // Set by the element routines when they produced values to store back.
    bool read = false;
    std::int32_t ownerInstanceID = 0;

private:
    // Where the array reference is stored: the script field itself for an array, the items member
    // inside the list object for a list. Null when there is no list object.
    void* m_ArraySlot = nullptr;
    // Used for lists only: the owner's field that refers to the list, which Store sets last.
    MonoObject** m_OwnerSlot = nullptr;
    MonoObject* m_List = nullptr;
};

// Must come before the other methods, which rely on data and the slots set here. It changes
// nothing in the owner, so a view that is opened and never stored leaves the field as it was.
void ManagedArrayView::Open(ScriptCommandContext& context, const ScriptFieldCommandData& fieldData)
{
    data = &fieldData;
    ownerInstanceID = context.ownerInstanceID;
    char* address = ScriptFieldAddress(context, fieldData);
    if (!fieldData.isList)
    {
        m_ArraySlot = address;
        return;
    }
    m_OwnerSlot = reinterpret_cast<MonoObject**>(address);
    m_List = *m_OwnerSlot;
    // A new list reaches the owner only through Store.
    if (m_List == nullptr)
        m_List = NewConstructedObject(fieldData.fieldClass);
    // When no list object could be made the slot stays null: Get then reports no array and Store
    // writes nothing to the script.
    m_ArraySlot = m_List != nullptr ? reinterpret_cast<char*>(m_List) + fieldData.listItemsOffset : nullptr;
}

ManagedArrayContents ManagedArrayView::Get()
{
    array = m_ArraySlot != nullptr ? *static_cast<MonoArray**>(m_ArraySlot) : nullptr;
    if (array == nullptr)
        count = -1;
    else
    {
        // A list's own size field gives the item count, limited to 0 up to the array's length so
        // that element loops stay inside the array. A size of 9 over an array of 4 is taken as 4,
        // and a size of -2 as 0.
        const std::int32_t length = static_cast<std::int32_t>(ManagedArrayLength(array));
        const std::int32_t items =
            data->isList ? *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(m_List) + data->listSizeOffset) : length;
        // A list's count beyond its array (or below 0) is not trusted.
        count = items < 0 ? 0 : (items > length ? length : items);
    }
    return {array, count};
}

void ManagedArrayView::Store(ManagedArrayContents contents)
{
    array = contents.array;
    count = contents.count;
    if (m_ArraySlot == nullptr)
        return;
    // For a list the array goes in first, then the size, and the owner's reference last, so the
    // owner never refers to a new list that is only half filled.
    StoreManagedReference(m_ArraySlot, reinterpret_cast<MonoObject*>(array));
    if (!data->isList)
        return;
    *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(m_List) + data->listSizeOffset) = count;
    StoreManagedReference(m_OwnerSlot, m_List);
}

MonoArray* ManagedArrayView::NewArray(std::int32_t length) const
{
    return MONO(mono_array_new)(MONO(mono_domain_get)(), data->elementClass, static_cast<std::uintptr_t>(length));
}

void ManagedArrayView::Resize(std::int32_t length)
{
    // The old array stays when the count is equal, and with it the objects its slots hold, which
    // the read paths then fill again. The comparison uses the item count, not the array's length:
    // a list with 3 items in an array of 4 keeps its array for 3, but gets a new one for 4.
    if (array == nullptr || length != count)
        array = NewArray(length);
    // Reports -1 when no array could be made, which keeps callers from storing a null array over
    // the field.
    count = array != nullptr ? length : -1;
}

namespace
{
template <ScriptValueKind kKind>
struct ScriptElementType
{
    using Type = typename ScriptPlainType<kKind>::Type;
};
// Quaternion elements travel as four-float vectors.
template <>
struct ScriptElementType<ScriptValueKind::Quaternion>
{
    using Type = Vector4f;
};

// Engine values that managed arrays hold behind wrapper objects, one reference per element.
template <typename Engine>
constexpr bool kIsWrapperElement = std::is_same_v<Engine, AnimationCurve> || std::is_same_v<Engine, Gradient> ||
                                   std::is_same_v<Engine, RectOffset> || std::is_same_v<Engine, GUIStyle>;

// Stands in for an array slot whose wrapper has no engine value. Curves take the script default
// instead of a plainly constructed curve.
template <typename Engine>
Engine DefaultElementValue()
{
    if constexpr (std::is_same_v<Engine, AnimationCurve>)
        return DefaultScriptAnimationCurve();
    else
        return Engine();
}

// Elements in the array's own storage, as the engine type (plain kinds only).
template <typename Engine>
Engine* PlainElements(MonoArray* array)
{
    // Both callers come here only with at least one element, as this asks for the address of
    // element 0.
    return static_cast<Engine*>(ManagedArrayElementAddress(array, 0, sizeof(Engine)));
}

// Fills a vector of engine values from the managed array, leaving the array unchanged. A missing
// array, with count -1, gives an empty vector.
template <typename Engine>
void CopyOut(ManagedArrayView& view, dynamic_array<Engine>& values, ScriptValueKind kind)
{
    const std::int32_t count = view.count > 0 ? view.count : 0;
    values.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
    {
        if constexpr (std::is_same_v<Engine, EngineString>)
            values[i] = ScriptStringToUTF8(reinterpret_cast<MonoString*>(ManagedArrayGetReference(view.array, i)));
        else if constexpr (std::is_same_v<Engine, ScriptReferenceElement>)
            values[i].instanceID = ManagedObjectToInstanceID(ManagedArrayGetReference(view.array, i));
        else if constexpr (!kIsWrapperElement<Engine>)
        {
            (void)kind;
            // Plain elements lie side by side in the array, so the first turn copies the whole
            // block and later turns do nothing: ten floats are one copy of 40 bytes.
            if (i == 0)
                std::memcpy(values.data(), PlainElements<Engine>(view.array), sizeof(Engine) * count);
        }
        else
        {
            // A null slot or a wrapper without a value must not be dereferenced; the element takes
            // the default, so the vector keeps its length and order.
            const Engine* wrapped = WrappedEngineValue<Engine>(ManagedArrayGetReference(view.array, i));
            values[i] = wrapped != nullptr ? *wrapped : DefaultElementValue<Engine>();
        }
    }
}

// The way back from CopyOut: sizes the managed array to the vector and fills it. The view's read
// flag is set only once an array exists, so a failed allocation leaves the script's field
// unchanged.
template <typename Engine>
void CopyIn(ManagedArrayView& view, const dynamic_array<Engine>& values, std::uint32_t transferOptions)
{
    view.Resize(static_cast<std::int32_t>(values.size()));
    if (view.array == nullptr)
        return;
    // Set even for zero elements, so that an empty stored array replaces a filled field.
    view.read = true;
    const std::int32_t count = view.count;
    if constexpr (std::is_same_v<Engine, EngineString>)
    {
        for (std::int32_t i = 0; i < count; ++i)
            ManagedArraySetReference(view.array, i, reinterpret_cast<MonoObject*>(ScriptStringFromText(values[i])));
    }
    else if constexpr (std::is_same_v<Engine, ScriptReferenceElement>)
    {
        for (std::int32_t i = 0; i < count; ++i)
            ManagedArraySetReference(view.array, i, ScriptObjectForInstanceID(values[i].instanceID, transferOptions));
    }
    else if constexpr (!kIsWrapperElement<Engine>)
    {
        if (count > 0)
            std::memcpy(PlainElements<Engine>(view.array), values.data(), sizeof(Engine) * count);
    }
    else
    {
        for (std::int32_t i = 0; i < count; ++i)
        {
            // An existing wrapper is kept and only the engine value behind it is overwritten, so
            // scripts that hold the wrapper see the new value. Slots of a fresh array are null and
            // get a wrapper first.
            MonoObject* element = ManagedArrayGetReference(view.array, i);
            if (element == nullptr)
            {
                element = NewConstructedObject(view.data->elementClass);
                ManagedArraySetReference(view.array, i, element);
            }
            if (Engine* wrapped = WrappedEngineValue<Engine>(element))
                *wrapped = values[i];
        }
    }
}

// Elements whose stored bytes in native order are their memory bytes: read as one block. (Matrices
// are stored row by row over column-major memory; basic values take the reader's own block path.)
template <typename Engine>
constexpr bool kIsRawBlockElement =
    std::is_same_v<Engine, Vector2f> || std::is_same_v<Engine, Vector3f> || std::is_same_v<Engine, Vector4f> ||
    std::is_same_v<Engine, ScriptRect> || std::is_same_v<Engine, ScriptBounds> || std::is_same_v<Engine, ColorRGBA> ||
    std::is_same_v<Engine, ColorRGBA8> || std::is_same_v<Engine, ScriptBitField>;

// Reads the element count and then all elements with a single copy. This fits only a reader
// without byte swapping and element types listed in kIsRawBlockElement.
template <typename Engine>
void ReadRawBlock(StreamedBinaryRead<false>& transfer, dynamic_array<Engine>& values)
{
    CacheStreamReader& reader = transfer.GetCachedReader();
    std::int32_t count = 0;
    transfer.TransferBasicData(count);
    const std::size_t left = reader.BytesLeft();
    // Dividing the bytes left avoids a product that could overflow: with 100 bytes left, 16-byte
    // elements allow a count of up to 6. On refusal the bounds check is asked for more bytes than
    // remain, so it has to fail.
    if (count < 0 || static_cast<std::size_t>(count) > left / sizeof(Engine))
    {
        // Reports the corruption and sets the failure flag; nothing is allocated for the count.
        reader.CheckBounds(reader.Position(), count < 0 ? SIZE_MAX / 2 : left + 1);
        values.clear();
        return;
    }
    values.resize(static_cast<std::size_t>(count));
    if (count > 0)
        reader.ReadRange(values.data(), sizeof(Engine) * static_cast<std::size_t>(count));
}

// Object-reference arrays name their element class in the type tree.
void DescribeReferenceVector(ProxyTransfer& transfer, const ScriptFieldCommandData& data)
{
    std::int32_t count = 0;
    ScriptReferenceElement element;
    // The begin calls nest as field, array and element, and must be closed in the reverse order
    // below. One sample element is enough to describe the type of them all.
    transfer.BeginField(data.name, "vector", nullptr, data.metaFlags);
    transfer.BeginArrayField("Array", "Array", &count, 0);
    transfer.BeginField("data", data.typeName, nullptr, 0);
    element.Transfer(transfer);
    transfer.EndField();
    transfer.EndArrayField();
    transfer.EndField();
}

// Only object references and GUI styles are visited. For other element types both branches drop
// out at compile time, the view's read flag stays false and the caller stores nothing.
template <typename TransferFunction, typename Engine>
void RemapElements(TransferFunction& transfer, ManagedArrayView& view)
{
    if constexpr (std::is_same_v<Engine, ScriptReferenceElement>)
    {
        dynamic_array<Engine> values(kMemTempAlloc);
        CopyOut(view, values, ScriptValueKind::ObjectReference);
        // Zero flags are not pushed, so the pop below has to test the same condition to keep the
        // stack balanced.
        if (view.data->metaFlags != 0)
            transfer.PushMetaFlag(view.data->metaFlags);
        for (Engine& value : values)
            value.Transfer(transfer);
        if (view.data->metaFlags != 0)
            transfer.PopMetaFlag();
        // The count has not changed, so Resize keeps the present array and the elements are
        // written into it in place.
        CopyIn(view, values, transfer.GetFlags());
    }
    else if constexpr (std::is_same_v<Engine, GUIStyle>)
    {
        dynamic_array<Engine> values(kMemTempAlloc);
        CopyOut(view, values, ScriptValueKind::GUIStyle);
        if (view.data->metaFlags != 0)
            transfer.PushMetaFlag(view.data->metaFlags);
        for (Engine& value : values)
            value.Transfer(transfer);
        if (view.data->metaFlags != 0)
            transfer.PopMetaFlag();
        CopyIn(view, values, transfer.GetFlags());
    }
}

// One instance exists per pair of transfer and element type, and the branches are chosen at
// compile time. The untyped transfer pointer gives all instances the same signature, so that a
// field command can hold any of them; it must point to exactly the TransferFunction of the
// instance.
template <typename TransferFunction, typename Engine>
void TransferValueElements(const ScriptFieldCommandData& data, ManagedArrayView& view, void* transferPointer)
{
    TransferFunction& transfer = *static_cast<TransferFunction*>(transferPointer);
    if constexpr (kIsRemapTransfer<TransferFunction>)
        RemapElements<TransferFunction, Engine>(transfer, view);
    else if constexpr (kIsProxyTransfer<TransferFunction>)
    {
        if constexpr (std::is_same_v<Engine, ScriptReferenceElement>)
            DescribeReferenceVector(transfer, data);
        else
        {
            // Describing needs only the element type, so an empty vector is passed and the view is
            // not consulted.
            dynamic_array<Engine> values(kMemTempAlloc);
            transfer.Transfer(values, data.name, data.metaFlags);
        }
    }
    else if constexpr (kIsStreamedWrite<TransferFunction>)
    {
        // Writing goes through a copy, so the stream sees engine types and the managed array is
        // only read.
        dynamic_array<Engine> values(kMemTempAlloc);
        CopyOut(view, values, data.kind);
        transfer.Transfer(values, data.name);
    }
    else
    {
        dynamic_array<Engine> values(kMemTempAlloc);
        // The block path is limited to the reader without byte swapping; other readers and element
        // types go through the transfer's own vector handling.
        if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<false>> && kIsRawBlockElement<Engine>)
            ReadRawBlock(transfer, values);
        else
            transfer.Transfer(values, data.name);
        // When the field was not read, returning before CopyIn leaves the read flag false, and the
        // script keeps its present value.
        if (!transfer.DidReadLastField())
            return;
        if constexpr (std::is_same_v<Engine, AnimationCurve>)
            for (AnimationCurve& curve : values)
                DropStoredScriptCurveKeysThatAreNotNumbers(curve, data.name, view.ownerInstanceID);
        // The engine type alone does not tell whether a byte is a boolean, so the field's kind
        // decides: a stored 7 becomes 1 in a Bool field and stays 7 otherwise.
        if constexpr (std::is_same_v<Engine, std::uint8_t>)
        {
            // Stored bytes other than 0 and 1 must not become invalid managed booleans.
            if (data.kind == ScriptValueKind::Bool)
                for (std::uint8_t& value : values)
                    value = value != 0 ? 1 : 0;
        }
        CopyIn(view, values, transfer.GetFlags());
    }
}

// Turns a kind known only at run time into the matching template instance. Most cases take their
// type from ScriptElementType; those from String on name the engine type directly.
template <typename TransferFunction>
ScriptElementRoutine ElementRoutineFor(ScriptValueKind kind)
{
    switch (kind)
    {
#define MORVO_ELEMENT_CASE(kind)                                                                                       \
    case ScriptValueKind::kind:                                                                                        \
        return &TransferValueElements<TransferFunction, typename ScriptElementType<ScriptValueKind::kind>::Type>;
        MORVO_ELEMENT_CASE(Bool)
        MORVO_ELEMENT_CASE(Byte)
        MORVO_ELEMENT_CASE(Int)
        MORVO_ELEMENT_CASE(Float)
        MORVO_ELEMENT_CASE(Double)
        MORVO_ELEMENT_CASE(Vector2)
        MORVO_ELEMENT_CASE(Vector3)
        MORVO_ELEMENT_CASE(Vector4)
        MORVO_ELEMENT_CASE(Quaternion)
        MORVO_ELEMENT_CASE(Rect)
        MORVO_ELEMENT_CASE(Matrix4x4)
        MORVO_ELEMENT_CASE(Bounds)
        MORVO_ELEMENT_CASE(Color)
        MORVO_ELEMENT_CASE(Color32)
        MORVO_ELEMENT_CASE(LayerMask)
#undef MORVO_ELEMENT_CASE
    case ScriptValueKind::String:
        return &TransferValueElements<TransferFunction, EngineString>;
    case ScriptValueKind::ObjectReference:
        return &TransferValueElements<TransferFunction, ScriptReferenceElement>;
    case ScriptValueKind::AnimationCurve:
        return &TransferValueElements<TransferFunction, AnimationCurve>;
    case ScriptValueKind::Gradient:
        return &TransferValueElements<TransferFunction, Gradient>;
    case ScriptValueKind::RectOffset:
        return &TransferValueElements<TransferFunction, RectOffset>;
    case ScriptValueKind::GUIStyle:
        return &TransferValueElements<TransferFunction, GUIStyle>;
    case ScriptValueKind::None:
        break;
    }
    // Reached for None and for numbers outside the enumeration: there is no routine for them.
    return nullptr;
}

template <typename TransferFunction>
struct TransferArrayField
{
    // Opens the field, lets the element routine do the work on the view and stores the result if
    // there is one. The command range is left alone, since a value array has no commands of its
    // own for its elements.
    static void Run(const ScriptFieldCommandData& data, ScriptCommandContext& context, ScriptCommandRange&,
                    void* transferPointer)
    {
        TransferFunction& transfer = *static_cast<TransferFunction*>(transferPointer);
        ManagedArrayView view;
        view.Open(context, data);
        view.Get();
        if constexpr (kIsStreamedWrite<TransferFunction> || kIsRemapTransfer<TransferFunction>)
        {
            if (view.array == nullptr)
            {
                // Nothing to visit: a null field writes as an empty array and stays null.
                if constexpr (kIsStreamedWrite<TransferFunction>)
                {
                    // A count of zero has to be written although there are no elements, because
                    // the reading side expects a count at this place in the stream.
                    std::int32_t zero = 0;
                    transfer.TransferBasicData(zero);
                }
                return;
            }
        }
        view.read = false;
        // The routine was picked for this transfer type and element kind beforehand, so its cast
        // of the pointer matches the type used here.
        data.elementRoutine(data, view, transferPointer);
        if constexpr (kIsRemapTransfer<TransferFunction>)
        {
            // A remap that only looks at references must not assign the field, hence the extra
            // test of WritesBack.
            if (transfer.WritesBack() && view.read && view.count != -1)
                view.Store({view.array, view.count});
        }
        else if constexpr (TransferFunction::kIsReading)
        {
            // Without the read flag the field was absent or no array could be made, and the
            // script's own value stays.
            if (view.read && view.count != -1)
                view.Store({view.array, view.count});
        }
    }
};

// Where element i's fields live: the raw storage of a value-type element, or the element object
// (a null slot gets a new object, stored into the array).
bool PrepareArrayElement(ManagedArrayView& view, std::int32_t index, std::uint32_t elementSize,
                         ScriptCommandContext& element)
{
    const ScriptFieldCommandData& data = *view.data;
    if (data.elementTypeCode == kManagedTypeValueType)
    {
        // The base address points straight into the array, so what the commands write is in place
        // at once. Raw storage carries no object header, so the element class is handed over with
        // it.
        element = {false, static_cast<char*>(ManagedArrayElementAddress(view.array, index, elementSize)), data.elementClass,
                   view.ownerInstanceID};
        return true;
    }
    MonoObject* object = ManagedArrayGetReference(view.array, index);
    if (object == nullptr)
    {
        object = NewConstructedObject(data.elementClass);
        // False tells the caller to skip this element; its slot stays null.
        if (object == nullptr)
            return false;
        ManagedArraySetReference(view.array, index, object);
    }
    element = {true, reinterpret_cast<char*>(object), nullptr, view.ownerInstanceID};
    return true;
}

void RunForEachElement(ManagedArrayView& view, const ScriptCommandRange& commands, void* transfer)
{
    if (view.array == nullptr)
        return;
    // The size comes from the runtime's array class and gives the step between value-type
    // elements.
    const std::uint32_t elementSize = static_cast<std::uint32_t>(MONO(mono_array_element_size)(view.data->arrayClass));
    for (std::int32_t i = 0; i < view.count; ++i)
    {
        ScriptCommandContext element;
        if (!PrepareArrayElement(view, i, elementSize, element))
            continue;
        // Running the commands moves the range forward, so each element starts from its own copy
        // of the full list.
        ScriptCommandRange range = commands;
        RunScriptFieldCommands(range, transfer, element);
    }
}

// A stored element count for elements of at least minimumSize bytes, refused (0, reader flagged)
// when the bytes left cannot hold it. Elements may store nothing at all, so small counts pass.
template <typename Reader>
std::int32_t CheckedElementCount(Reader& reader, std::int32_t count, std::size_t bytesLeft)
{
    // Up to 65,536 elements pass whatever is left in the stream.
    constexpr std::int32_t kCountWithoutBytes = 1 << 16;
    // Above that limit at least one byte per element must remain: a count of 70,000 needs 70,000
    // bytes or more. This keeps a corrupt count from causing a huge allocation.
    if (count >= 0 && (count <= kCountWithoutBytes || static_cast<std::size_t>(count) <= bytesLeft))
        return count;
    // Asks for more bytes than remain, so that the check must fail and flag the reader.
    reader.GetCachedReader().CheckBounds(reader.GetCachedReader().Position(),
                                         count < 0 ? SIZE_MAX / 2 : static_cast<std::size_t>(count) + bytesLeft + 1);
    return 0;
}

template <typename TransferFunction>
void SafeReadClassArray(TransferFunction& transfer, ManagedArrayView& view, const ScriptCommandRange& commands)
{
    const ScriptFieldCommandData& data = *view.data;
    ConversionFunction converter = nullptr;
    // The result steers the rest: 0 means there is no such field to read, a negative one that the
    // stored type differs and needs a converter, a positive one that the fields can be read
    // directly.
    const int result = transfer.BeginField(data.name, data.elementClassName, &converter);
    // No EndField here or for an element with result 0: only a field that was entered is closed.
    if (result == 0)
        return;
    if (result < 0)
    {
        if (converter != nullptr && view.array != nullptr)
            converter(view.array, transfer);
        transfer.EndField();
        return;
    }
    std::int32_t stored = view.count > 0 ? view.count : 0;
    if (transfer.BeginArrayField("Array", "Array", stored))
    {
        const std::size_t position = transfer.ActiveStoredPosition();
        // Both values are unsigned, so a position past the object's end must give 0 and not a huge
        // remainder.
        const std::size_t left = transfer.ObjectEnd() > position ? transfer.ObjectEnd() - position : 0;
        // Happens before the loop because elements are filled in place. With an equal count the
        // old objects are reused, and stored fields that are absent leave their members as they
        // were.
        view.Resize(CheckedElementCount(transfer, stored, left));
        // Set once the array was found in the stream, so the caller stores even an empty one.
        view.read = true;
        const std::uint32_t elementSize = static_cast<std::uint32_t>(MONO(mono_array_element_size)(data.arrayClass));
        for (std::int32_t i = 0; view.array != nullptr && i < view.count; ++i)
        {
            ScriptCommandContext element;
            if (!PrepareArrayElement(view, i, elementSize, element))
                continue;
            ConversionFunction elementConverter = nullptr;
            const int elementResult = transfer.BeginField("data", "Generic Mono", &elementConverter);
            // Nothing is stored for this element: it keeps what it holds, and the loop goes on
            // with the next one.
            if (elementResult == 0)
                continue;
            if (elementResult > 0)
            {
                // Each element needs the whole command list, while running it uses the range up.
                ScriptCommandRange range = commands;
                RunScriptFieldCommands(range, &transfer, element);
            }
            else if (elementConverter != nullptr)
                elementConverter(element.base, transfer);
            transfer.EndField();
        }
        transfer.EndArrayField();
    }
    transfer.EndField();
}

// Writes the type layout of a class array from one sample element, so the layout does not depend
// on how many elements the field holds or whether it is null.
void DescribeClassArray(ProxyTransfer& transfer, ManagedArrayView& view, const ScriptCommandRange& commands)
{
    const ScriptFieldCommandData& data = *view.data;
    std::int32_t count = 0;
    transfer.BeginField(data.name, data.elementClassName, nullptr, data.metaFlags);
    transfer.BeginArrayField("Array", "Array", &count, 0);
    transfer.BeginField("data", "Generic Mono", nullptr, 0);
    // The element's fields are described on a new element of their own (boxed for value types).
    MonoObject* element = data.elementTypeCode == kManagedTypeValueType ? NewManagedObject(data.elementClass)
                                                                        : NewConstructedObject(data.elementClass);
    if (element != nullptr)
    {
        // The sample is an object in both cases, boxed or constructed, so it is passed as one,
        // unlike value-type elements that lie inside an array.
        ScriptCommandContext context{true, reinterpret_cast<char*>(element), nullptr, view.ownerInstanceID};
        ScriptCommandRange range = commands;
        RunScriptFieldCommands(range, &transfer, context);
    }
    transfer.EndField();
    transfer.EndArrayField();
    transfer.EndField();
}

template <typename TransferFunction>
struct TransferClassArray
{
    static void Run(const ScriptFieldCommandData& data, ScriptCommandContext& context, ScriptCommandRange& range,
                    void* transferPointer)
    {
        TransferFunction& transfer = *static_cast<TransferFunction*>(transferPointer);
        // The commands for the element class follow this one directly. With 3 of them and the
        // current position at 5, this slice covers 5 to 7 and the caller goes on at 8.
        const ScriptCommandRange commands{range.current, range.current, range.current + data.subCommandCount,
                                          data.subCommandCount};
        // Skipped up front for every transfer type: the outer loop must not run the element
        // commands against the owner, even when the array is null or empty.
        range.current += data.subCommandCount;
        range.remaining = static_cast<int>(range.end - range.current);

        ManagedArrayView view;
        view.Open(context, data);
        view.Get();
        view.read = false;
        if constexpr (kIsProxyTransfer<TransferFunction>)
            DescribeClassArray(transfer, view, commands);
        else if constexpr (kIsStreamedWrite<TransferFunction>)
        {
            // A null field has count -1 and is written as 0 elements; the loop below then does
            // nothing.
            std::int32_t count = view.count > 0 ? view.count : 0;
            transfer.TransferBasicData(count);
            RunForEachElement(view, commands, transferPointer);
        }
        else if constexpr (kIsRemapTransfer<TransferFunction>)
        {
            // Held over the whole loop, so the array's flags apply to the references inside every
            // element.
            if (data.metaFlags != 0)
                transfer.PushMetaFlag(data.metaFlags);
            RunForEachElement(view, commands, transferPointer);
            if (data.metaFlags != 0)
                transfer.PopMetaFlag();
        }
        else if constexpr (kIsSafeRead<TransferFunction>)
        {
            SafeReadClassArray(transfer, view, commands);
            // Stored only when the array was found and could be made; otherwise the script's value
            // stays.
            if (view.read && view.count != -1)
                view.Store({view.array, view.count});
        }
        else
        {
            std::int32_t stored = 0;
            transfer.TransferBasicData(stored);
            // A refused count comes back as 0, which gives an empty array instead of a large
            // allocation.
            view.Resize(CheckedElementCount(transfer, stored, transfer.GetCachedReader().BytesLeft()));
            RunForEachElement(view, commands, transferPointer);
            // This stream has no field names that could be missing, so the count alone decides: -1
            // means that no array could be made.
            if (view.count != -1)
                view.Store({view.array, view.count});
        }
    }
};

} // namespace

// The key selects the transfer type and the kind the element type. The routine returned must later
// run with the array step for the same key, as both cast the same untyped pointer.
ScriptElementRoutine ScriptElementRoutineFor(int key, ScriptValueKind kind)
{
    return WithScriptKeyTransfer(key, [kind]<typename TransferFunction>() {
        return ElementRoutineFor<TransferFunction>(kind);
    });
}

ScriptFieldRoutine ScriptArrayStepRoutine(int key)
{
    return ScriptRoutineForKey<TransferArrayField>(key);
}

ScriptFieldRoutine ScriptClassArrayRoutine(int key)
{
    return ScriptRoutineForKey<TransferClassArray>(key);
}

// Bytes that one element takes in a managed array, such as 12 for a Vector3 of three 4-byte
// floats.
std::uint32_t ScriptValueKindElementSize(ScriptValueKind kind)
{
    switch (kind)
    {
    case ScriptValueKind::Bool:
    case ScriptValueKind::Byte:
        return 1;
    case ScriptValueKind::Int:
    case ScriptValueKind::Float:
    case ScriptValueKind::Color32:
    case ScriptValueKind::LayerMask:
        return 4;
    case ScriptValueKind::Double:
    case ScriptValueKind::Vector2:
        return 8;
    case ScriptValueKind::Vector3:
        return 12;
    case ScriptValueKind::Vector4:
    case ScriptValueKind::Quaternion:
    case ScriptValueKind::Rect:
    case ScriptValueKind::Color:
        return 16;
    case ScriptValueKind::Bounds:
        return 24;
    case ScriptValueKind::Matrix4x4:
        return 64;
    case ScriptValueKind::String:
    case ScriptValueKind::ObjectReference:
    case ScriptValueKind::AnimationCurve:
    case ScriptValueKind::Gradient:
    case ScriptValueKind::RectOffset:
    case ScriptValueKind::GUIStyle:
        // These kinds are held as references, so the slot is one pointer wide, 8 bytes in a 64-bit
        // process, however large the value behind it is.
        return sizeof(void*);
    case ScriptValueKind::None:
        break;
    }
    // None has no element, and 0 says so; callers must not divide by it.
    return 0;
}
