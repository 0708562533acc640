// The routines for script fields that hold one value, the nested-class routine and the
// serialization callbacks.
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptFieldTransfer.h"
#include "Runtime/Mono/ScriptingHelpers.h"

void StoreManagedReference(void* address, MonoObject* value)
{
    // A generational collector learns that an older object now refers to a younger one only
    // through this barrier. A plain assignment could leave the value uncounted and let it be
    // collected while the field still points at it.
    MONO(mono_gc_wbarrier_generic_store)(address, value);
}

MonoObject* NewConstructedObject(MonoClass* klass)
{
    MonoObject* created = NewManagedObject(klass);
    // A failed allocation skips the constructor and answers null, which TransferNestedClass checks
    // before it uses the object.
    if (created != nullptr)
        ConstructManagedObject(created);
    return created;
}

MonoObject* ScriptObjectForInstanceID(std::int32_t instanceID, std::uint32_t transferOptions)
{
    return WrapperForInstanceIDLoading(instanceID, (transferOptions & TransferOptions::ThreadedLoad) != 0);
}

EngineString ScriptStringToUTF8(MonoString* text)
{
    return EngineString(EngineStringFromManaged(text).c_str());
}

MonoString* ScriptStringFromText(const EngineString& text)
{
    // The length is passed in UTF-8 bytes, not in characters.
    return ManagedStringFromChars(text.c_str(), static_cast<int>(text.size()));
}

namespace
{
// Transfers the value in place: the field's memory is viewed as the engine type, so reads land
// directly in the managed object. This works only while ScriptPlainType names a type with the
// managed value's exact layout.
template <typename TransferFunction, ScriptValueKind kKind>
void TransferPlainValue(const ScriptFieldCommandData& data, ScriptCommandContext& context, ScriptCommandRange&,
                        void* transferPointer)
{
    using Engine = typename ScriptPlainType<kKind>::Type;
    TransferFunction& transfer = *static_cast<TransferFunction*>(transferPointer);
    // The offset counts from the start of a boxed object. With a 16-byte header and offset 24, a
    // boxed base gives base + 24 and raw value data gives base + 8.
    Engine& value = *reinterpret_cast<Engine*>(ScriptFieldAddress(context, data));
    constexpr bool kOneByte = kKind == ScriptValueKind::Bool || kKind == ScriptValueKind::Byte;
    // Plain values hold no object references, so a remap has nothing to visit.
    if constexpr (kIsRemapTransfer<TransferFunction>)
        return;
    else if constexpr (kIsProxyTransfer<TransferFunction>)
    {
        transfer.Transfer(value, data.name, data.metaFlags);
        // A single byte would leave the next field unaligned, so one-byte kinds align the stream
        // afterwards. The proxy does the same as the streamed transfers, so that its description
        // matches their data.
        if constexpr (kOneByte)
            transfer.AlignStream();
    }
    else if constexpr (kIsSafeRead<TransferFunction> && kOneByte)
        transfer.TransferByteValue(value, data.name, "UInt8");
    else
    {
        transfer.Transfer(value, data.name);
        if constexpr (kOneByte && !kIsSafeRead<TransferFunction>)
            transfer.AlignStream();
    }
    // Stored bytes other than 0 and 1 must not become invalid managed booleans.
    if constexpr (kKind == ScriptValueKind::Bool && TransferFunction::kIsReading)
        value = value != 0 ? 1 : 0;
}

template <typename TransferFunction>
void TransferStringValue(const ScriptFieldCommandData& data, ScriptCommandContext& context, ScriptCommandRange&,
                         void* transferPointer)
{
    // Strings cannot be transferred in place, because the field holds a reference to a managed
    // string. Each branch therefore goes through a temporary UTF-8 text.
    TransferFunction& transfer = *static_cast<TransferFunction*>(transferPointer);
    MonoString** field = reinterpret_cast<MonoString**>(ScriptFieldAddress(context, data));
    if constexpr (kIsRemapTransfer<TransferFunction>)
        return;
    else if constexpr (kIsProxyTransfer<TransferFunction>)
    {
        // The proxy gets an empty text, and the instance's own string is not looked at.
        EngineString text;
        transfer.Transfer(text, data.name, data.metaFlags);
    }
    else if constexpr (kIsStreamedWrite<TransferFunction>)
    {
        // A null string is written as empty text, so the data does not tell the two apart. The
        // field itself is not changed.
        EngineString text = ScriptStringToUTF8(*field);
        transfer.Transfer(text, data.name);
    }
    else
    {
        EngineString text;
        transfer.Transfer(text, data.name);
        // If the data had no such field, the string already there stays, for example one set by
        // the script's constructor.
        if (transfer.DidReadLastField())
            StoreManagedReference(field, reinterpret_cast<MonoObject*>(ScriptStringFromText(text)));
    }
}

// References travel as instance IDs: the managed object is turned into an ID before writing or
// remapping, and an ID is turned back into an object after reading or remapping.
template <typename TransferFunction>
void TransferObjectReference(const ScriptFieldCommandData& data, ScriptCommandContext& context, ScriptCommandRange&,
                             void* transferPointer)
{
    TransferFunction& transfer = *static_cast<TransferFunction*>(transferPointer);
    MonoObject** field = reinterpret_cast<MonoObject**>(ScriptFieldAddress(context, data));
    ScriptReferenceElement reference;
    if constexpr (kIsProxyTransfer<TransferFunction>)
    {
        // The field is opened by hand so that it carries typeName, the reference type of this
        // field, instead of the general type string of ScriptReferenceElement.
        transfer.BeginField(data.name, data.typeName, nullptr, data.metaFlags);
        reference.Transfer(transfer);
        transfer.EndField();
    }
    else if constexpr (kIsStreamedWrite<TransferFunction>)
    {
        reference.instanceID = ManagedObjectToInstanceID(*field);
        reference.Transfer(transfer);
    }
    else if constexpr (kIsRemapTransfer<TransferFunction>)
    {
        reference.instanceID = ManagedObjectToInstanceID(*field);
        // Push and pop test the same condition, so the flag stack is balanced whether or not the
        // field has flags.
        if (data.metaFlags != 0)
            transfer.PushMetaFlag(data.metaFlags);
        reference.Transfer(transfer);
        if (data.metaFlags != 0)
            transfer.PopMetaFlag();
        // The field is stored again even if the ID did not change. An ID of 0, or one whose object
        // is missing, leaves null in the field.
        StoreManagedReference(field, ScriptObjectForInstanceID(reference.instanceID, transfer.GetFlags()));
    }
    else
    {
        transfer.Transfer(reference, data.name);
        if (transfer.DidReadLastField())
            StoreManagedReference(field, ScriptObjectForInstanceID(reference.instanceID, transfer.GetFlags()));
    }
}

// Curves need their own default because a plain AnimationCurve lacks the clamped ends that
// AnimationCurveInit gives a new wrapper.
template <typename Engine>
Engine DefaultWrapperValue()
{
    if constexpr (std::is_same_v<Engine, AnimationCurve>)
        return DefaultScriptAnimationCurve();
    else
        return Engine();
}

// Handles fields whose managed object is only a wrapper around a native engine value. The value is
// copied out of the wrapper or into it, and the wrapper keeps its own native pointer throughout.
template <typename TransferFunction, typename Engine>
void TransferWrapperValue(const ScriptFieldCommandData& data, ScriptCommandContext& context, ScriptCommandRange&,
                          void* transferPointer)
{
    TransferFunction& transfer = *static_cast<TransferFunction*>(transferPointer);
    MonoObject** field = reinterpret_cast<MonoObject**>(ScriptFieldAddress(context, data));
    if constexpr (kIsProxyTransfer<TransferFunction>)
    {
        Engine value = DefaultWrapperValue<Engine>();
        transfer.Transfer(value, data.name, data.metaFlags);
    }
    else if constexpr (kIsStreamedWrite<TransferFunction>)
    {
        // A null field writes what a new wrapper would hold; the field stays null.
        const Engine* wrapped = WrappedEngineValue<Engine>(*field);
        // The default is also written for a wrapper that exists but whose native value
        // WrappedEngineValue refuses to hand out.
        Engine value = wrapped != nullptr ? *wrapped : DefaultWrapperValue<Engine>();
        transfer.Transfer(value, data.name);
    }
    else if constexpr (kIsRemapTransfer<TransferFunction>)
    {
        // Of the wrapper types only GUIStyle is remapped; for the others this routine does
        // nothing.
        if constexpr (std::is_same_v<Engine, GUIStyle>)
        {
            MonoObject* object = *field;
            if (object == nullptr)
            {
                // Unlike a write, a remap fills a null style field with a new object and leaves it
                // there.
                object = NewConstructedObject(data.fieldClass);
                StoreManagedReference(field, object);
            }
            Engine* wrapped = WrappedEngineValue<Engine>(object);
            if (wrapped == nullptr)
                return;
            // The remap works on a copy, which replaces the wrapped style as a whole once all its
            // references have been visited.
            Engine copy = *wrapped;
            if (data.metaFlags != 0)
                transfer.PushMetaFlag(data.metaFlags);
            copy.Transfer(transfer);
            if (data.metaFlags != 0)
                transfer.PopMetaFlag();
            *wrapped = copy;
        }
    }
    else
    {
        // Starting from the default means that members the data does not supply keep their default
        // values.
        Engine value = DefaultWrapperValue<Engine>();
        transfer.Transfer(value, data.name);
        if (!transfer.DidReadLastField())
            return;
        if constexpr (std::is_same_v<Engine, AnimationCurve>)
            DropStoredScriptCurveKeysThatAreNotNumbers(value, data.name, context.ownerInstanceID);
        // An existing wrapper is reused, so scripts that already hold it see the new value. Only a
        // null field gets a new one.
        MonoObject* object = *field != nullptr ? *field : NewConstructedObject(data.fieldClass);
        if (Engine* wrapped = WrappedEngineValue<Engine>(object))
            *wrapped = value;
        StoreManagedReference(field, object);
    }
}

// Runs the commands of a nested class or struct against its own base. They lie in the same flat
// list, directly behind the command of the field itself.
template <typename TransferFunction>
void TransferNestedClass(const ScriptFieldCommandData& data, ScriptCommandContext& context, ScriptCommandRange& range,
                         void* transferPointer)
{
    TransferFunction& transfer = *static_cast<TransferFunction*>(transferPointer);
    // On entry range.current must already point past this command. In a list of 10, a nested field
    // at index 2 with 3 sub-commands finds current at 3; the nested range covers 3 to 5, and the
    // outer range continues at 6 with 4 remaining.
    ScriptCommandRange nested{range.current, range.current, range.current + data.subCommandCount, data.subCommandCount};
    // The outer range must move on before any early return below. Otherwise the caller would run
    // the nested fields against the outer object.
    range.current += data.subCommandCount;
    range.remaining = static_cast<int>(range.end - range.current);

    char* address = ScriptFieldAddress(context, data);
    ScriptCommandContext nestedContext{true, nullptr, nullptr, context.ownerInstanceID};
    // A value type lies inline in its parent, so its base is the field's own address without an
    // object header. A class field holds a reference, so its base is the object referred to.
    if (data.typeCode == kManagedTypeValueType)
        nestedContext = {false, address, data.fieldClass, context.ownerInstanceID};
    else
    {
        MonoObject* object = *reinterpret_cast<MonoObject**>(address);
        if (object == nullptr)
        {
            // Null class fields are filled for every transfer kind, writing included, so the
            // sub-commands have an object to work on.
            object = NewConstructedObject(data.fieldClass);
            if (object == nullptr)
                return;
            // Storing the object before its fields run keeps it reachable while they allocate
            // further managed objects.
            StoreManagedReference(address, object);
        }
        nestedContext.base = reinterpret_cast<char*>(object);
    }

    if constexpr (kIsProxyTransfer<TransferFunction>)
    {
        transfer.BeginField(data.name, data.typeName, nullptr, data.metaFlags);
        RunScriptFieldCommands(nested, transferPointer, nestedContext);
        transfer.EndField();
    }
    else if constexpr (kIsRemapTransfer<TransferFunction>)
    {
        if (data.metaFlags != 0)
            transfer.PushMetaFlag(data.metaFlags);
        RunScriptFieldCommands(nested, transferPointer, nestedContext);
        if (data.metaFlags != 0)
            transfer.PopMetaFlag();
    }
    else if constexpr (kIsSafeRead<TransferFunction>)
    {
        ConversionFunction converter = nullptr;
        const int result = transfer.BeginField(data.name, data.typeName, &converter);
        // Zero means there is nothing to read: the nested object keeps its values and EndField is
        // not called. A positive result runs the sub-commands, a negative one uses the converter
        // if there is one, and both end the field.
        if (result == 0)
            return;
        if (result > 0)
            RunScriptFieldCommands(nested, transferPointer, nestedContext);
        else if (converter != nullptr)
            converter(nestedContext.base, transfer);
        transfer.EndField();
    }
    else
        RunScriptFieldCommands(nested, transferPointer, nestedContext);
}

template <typename TransferFunction>
void RunSerializationCallback(const ScriptFieldCommandData& data, ScriptCommandContext& context, ScriptCommandRange&,
                              void* transferPointer)
{
    if constexpr (kIsRemapTransfer<TransferFunction>)
    {
        // A remap that does not write back leaves the instance as it was, so the after callback is
        // skipped. The before callback still runs.
        if (data.isAfter && !static_cast<TransferFunction*>(transferPointer)->WritesBack())
            return;
    }
    else
        (void)transferPointer;
    ManagedCall call(data.method);
    // The base is used as the object itself, so a callback command needs a boxed base; raw value
    // data has no header to call a method on.
    call.SetTarget(reinterpret_cast<MonoObject*>(context.base));
    call.SetContext(context.ownerInstanceID);
    call.Invoke();
}

// Picks the instantiation for a kind once the transfer type is fixed. Kinds without a routine
// answer null.
template <typename TransferFunction>
ScriptFieldRoutine ValueRoutineFor(ScriptValueKind kind)
{
    switch (kind)
    {
#define MORVO_PLAIN_CASE(kind)                                                                                         \
    case ScriptValueKind::kind:                                                                                        \
        return &TransferPlainValue<TransferFunction, ScriptValueKind::kind>;
        MORVO_PLAIN_CASE(Bool)
        MORVO_PLAIN_CASE(Byte)
        MORVO_PLAIN_CASE(Int)
        MORVO_PLAIN_CASE(Float)
        MORVO_PLAIN_CASE(Double)
        MORVO_PLAIN_CASE(Vector2)
        MORVO_PLAIN_CASE(Vector3)
        MORVO_PLAIN_CASE(Vector4)
        MORVO_PLAIN_CASE(Quaternion)
        MORVO_PLAIN_CASE(Rect)
        MORVO_PLAIN_CASE(Matrix4x4)
        MORVO_PLAIN_CASE(Bounds)
        MORVO_PLAIN_CASE(Color)
        MORVO_PLAIN_CASE(Color32)
        MORVO_PLAIN_CASE(LayerMask)
#undef MORVO_PLAIN_CASE
    case ScriptValueKind::String:
        return &TransferStringValue<TransferFunction>;
    case ScriptValueKind::ObjectReference:
        return &TransferObjectReference<TransferFunction>;
    case ScriptValueKind::AnimationCurve:
        return &TransferWrapperValue<TransferFunction, AnimationCurve>;
    case ScriptValueKind::Gradient:
        return &TransferWrapperValue<TransferFunction, Gradient>;
    case ScriptValueKind::RectOffset:
        return &TransferWrapperValue<TransferFunction, RectOffset>;
    case ScriptValueKind::GUIStyle:
        return &TransferWrapperValue<TransferFunction, GUIStyle>;
    // None is listed and there is no default case, so a compiler that checks enum switches can
    // point out a newly added kind.
    case ScriptValueKind::None:
        break;
    }
    return nullptr;
}

// ScriptRoutineForKey takes a class template as its argument, which a function template cannot be;
// this struct gives the routine that form.
template <typename TransferFunction>
struct NestedClassRoutine
{
    static void Run(const ScriptFieldCommandData& d, ScriptCommandContext& c, ScriptCommandRange& r, void* t)
    {
        TransferNestedClass<TransferFunction>(d, c, r, t);
    }
};
template <typename TransferFunction>
struct CallbackRoutine
{
    static void Run(const ScriptFieldCommandData& d, ScriptCommandContext& c, ScriptCommandRange& r, void* t)
    {
        RunSerializationCallback<TransferFunction>(d, c, r, t);
    }
};
} // namespace

ScriptFieldRoutine ScriptValueRoutine(int key, ScriptValueKind kind)
{
    // The choice takes two steps: the key fixes the transfer type, then the kind fixes the
    // routine. An unknown key, such as 4, answers null just as kind None does.
    return WithScriptKeyTransfer(key, [kind]<typename TransferFunction>() {
        return ValueRoutineFor<TransferFunction>(kind);
    });
}

ScriptFieldRoutine ScriptNestedClassRoutine(int key)
{
    return ScriptRoutineForKey<NestedClassRoutine>(key);
}

ScriptFieldRoutine ScriptCallbackRoutine(int key)
{
    return ScriptRoutineForKey<CallbackRoutine>(key);
}
