/*
 * Turns the arguments of a script call into bits and back, with the method's declared signature as
 * the only description of the format. Sending and arriving calls both classify every parameter
 * into a kind first, then write or read the values in declaration order. No type marks travel, so
 * two peers whose declarations differ read the same bits differently. One reader serves both the
 * dry check of an arriving call and the real unpacking, so the two accept the same bits. Each
 * consumes the stream, so the read position must be put back between a check and an invocation of
 * the same call.
 */
#include "Runtime/Network/Scripting/ScriptRPCValues.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/StringCompressor.h"
#include "Runtime/Network/NetworkViewState.h"
#include "Runtime/Network/StatePacker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// The runtime's type codes of the parameter kinds.
enum RPCTypeCode : int
{
    // These values must equal Mono's own element type codes, because ScalarKind and Classify
    // compare them directly with what mono_type_get_type returns.
    kCodeBoolean = 2,
    kCodeByte = 5,
    kCodeInt32 = 8,
    kCodeSingle = 12,
    kCodeString = 14,
    kCodeValueType = 17,
    kCodeArray = 29,
};

// The kind picks the wire form in WriteArgument and ReadArgument, so a new kind needs a case in
// both, and in ElementBytes if arrays of it may travel.
enum class RPCKind
{
    kUnsupported,
    kBool,
    kByte,
    kInt,
    kFloat,
    kString,
    kPlayer,
    kViewID,
    kVector3,
    kQuaternion,
    kMessageInfo,
    kArray,
};

// Sizes the fixed stack arrays of every pass: 32 slots of 24 bytes take 768 bytes. A method
// declaring 33 parameters can be neither sent nor invoked.
constexpr int kMaximumRPCParameters = 32;
constexpr std::uint32_t kRPCStringLimit = StatePacker::kMaximumStringCharacters;
// Raw value slots big enough for the largest value type (NetworkMessageInfo).
constexpr std::size_t kValueSlotBytes = 24;
// The message info is copied whole into one slot, so a larger struct would run into the next
// parameter's slot.
static_assert(sizeof(NetworkMessageInfo) == kValueSlotBytes, "the managed NetworkMessageInfo is 24 bytes");
static_assert(sizeof(NetworkViewID) == 12 && sizeof(Vector3f) == 12 && sizeof(Quaternionf) == 16,
              "value types travel as they lie in memory");

// What one declared parameter means for the wire. It starts out unsupported, so a type that no
// rule recognises is refused on sending and on arrival alike.
struct Parameter
{
    RPCKind kind = RPCKind::kUnsupported;
    MonoType* type = nullptr;
    MonoClass* klass = nullptr;
    // Arrays: the element's kind, class and size on the wire.
    RPCKind element = RPCKind::kUnsupported;
    MonoClass* elementClass = nullptr;
    std::uint32_t elementSize = 0;
};

// Null without a manager, so a caller must not take equality with this result as a match before
// ruling out a null class of its own.
MonoClass* CommonClass(CommonManagedSlot slot)
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->GetCommonClasses().Class(slot) : nullptr;
}

// Tells value types apart by class identity, since Mono gives them all the same type code.
RPCKind ValueTypeKind(MonoClass* klass)
{
    // Without this test a null class would equal a common class that is also null, and would pass
    // for a NetworkPlayer.
    if (klass == nullptr)
        return RPCKind::kUnsupported;
    if (klass == CommonClass(kCommon_NetworkPlayer))
        return RPCKind::kPlayer;
    if (klass == CommonClass(kCommon_NetworkViewID))
        return RPCKind::kViewID;
    if (klass == CommonClass(kCommon_Vector3))
        return RPCKind::kVector3;
    if (klass == CommonClass(kCommon_Quaternion))
        return RPCKind::kQuaternion;
    if (klass == CommonClass(kCommon_NetworkMessageInfo))
        return RPCKind::kMessageInfo;
    return RPCKind::kUnsupported;
}

// Also classifies array elements, which is why it accepts bytes although Classify refuses them as
// single parameters.
RPCKind ScalarKind(MonoType* type)
{
    switch (MONO(mono_type_get_type)(type))
    {
    case kCodeBoolean: return RPCKind::kBool;
    case kCodeByte: return RPCKind::kByte;
    case kCodeInt32: return RPCKind::kInt;
    case kCodeSingle: return RPCKind::kFloat;
    case kCodeString: return RPCKind::kString;
    case kCodeValueType: return ValueTypeKind(MONO(mono_class_from_mono_type)(type));
    default: return RPCKind::kUnsupported;
    }
}

// Bytes one array element takes on the wire. Zero means no array of the kind can travel, which
// rules out strings and message infos as elements.
std::uint32_t ElementBytes(RPCKind kind)
{
    switch (kind)
    {
    case RPCKind::kBool:
    case RPCKind::kByte: return 1;
    case RPCKind::kInt:
    case RPCKind::kFloat:
    case RPCKind::kPlayer: return 4;
    case RPCKind::kViewID:
    case RPCKind::kVector3: return 12;
    case RPCKind::kQuaternion: return 16;
    default: return 0;
    }
}

// For an array, the class kept is that of the array itself, so the sender's exact class comparison
// tells int[] from float[]. An array whose element is unfit leaves the kind unsupported.
Parameter Classify(MonoType* type)
{
    Parameter parameter;
    parameter.type = type;
    parameter.klass = MONO(mono_class_from_mono_type)(type);
    if (MONO(mono_type_get_type)(type) == kCodeArray)
    {
        MonoClass* element = MONO(mono_class_get_element_class)(parameter.klass);
        const RPCKind elementKind =
            element != nullptr ? ScalarKind(MONO(mono_class_get_type)(element)) : RPCKind::kUnsupported;
        // The elements are copied as one block, so the wire size and the runtime's element size
        // have to agree. A Vector3 array needs 12 on both sides.
        const std::uint32_t bytes = ElementBytes(elementKind);
        // The runtime must lay the elements out as they travel.
        if (bytes != 0 && std::uint32_t(MONO(mono_class_array_element_size)(element)) == bytes)
        {
            parameter.kind = RPCKind::kArray;
            parameter.element = elementKind;
            parameter.elementClass = element;
            parameter.elementSize = bytes;
        }
        return parameter;
    }
    parameter.kind = ScalarKind(type);
    // Bytes travel only inside arrays.
    if (parameter.kind == RPCKind::kByte)
        parameter.kind = RPCKind::kUnsupported;
    return parameter;
}

// The declared parameters; false when there are more than the calls carry.
bool ReadParameters(const ManagedMethod& method, Parameter (&parameters)[kMaximumRPCParameters], int& count)
{
    count = ManagedMethodParameterCount(&method);
    if (count < 0 || count > kMaximumRPCParameters)
        return false;
    MonoMethodSignature* signature = MONO(mono_method_signature)(method.method);
    // Mono's parameter iteration starts from a null iterator and keeps its position there between
    // calls, so the loop must pass the same variable each time.
    void* iterator = nullptr;
    for (int i = 0; i < count; ++i)
    {
        MonoType* type = MONO(mono_signature_get_params)(signature, &iterator);
        if (type == nullptr)
            return false;
        parameters[i] = Classify(type);
    }
    return true;
}

// The runtime's name of a type, for messages.
std::string TypeName(MonoType* type)
{
    char* name = type != nullptr ? MONO(mono_type_get_name)(type) : nullptr;
    std::string text = name != nullptr ? name : "";
    // Mono allocates the name for the caller, so it is copied into the string and then freed with
    // the runtime's own allocator.
    if (name != nullptr)
        MONO(g_free)(name);
    return text;
}

// Strict decoding, one character per round. For E2 82 AC the lead gives extra 2 and code 2, the
// next byte makes 130 and the last 8364 (0x20AC), which is at least 0x800 and so accepted. An
// empty text passes.
bool IsUTF8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length;)
    {
        const unsigned char lead = bytes[i];
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0)
            extra = 1, code = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, code = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3, code = lead & 0x07;
        else
            return false;
        // The character's last byte sits at i + extra, which must lie inside the text. E2 82 alone
        // has length 2 and 0 + 2 >= 2, so it is refused before anything is read past the end.
        if (i + extra >= length)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // The smallest code that needs each number of extra bytes, which refuses overlong forms:
        // C0 80 decodes to 0, below 0x80. Surrogates and codes above 0x10FFFF are refused as well.
        static constexpr std::uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool ReadRPCString(BitStream& stream, std::string& text)
{
    return StringCompressor::Instance().DecodeString(text, kRPCStringLimit, stream) && IsUTF8(text);
}

// Writes one argument of a kind the check passed.
void WriteArgument(StatePacker& packer, BitStream& stream, const Parameter& parameter, MonoObject* argument)
{
    // Strings and arrays are handled before the unboxing below, which is valid only for boxed
    // value types.
    if (parameter.kind == RPCKind::kString)
    {
        WriteRPCString(stream, EngineStringFromManaged(reinterpret_cast<MonoString*>(argument)).CStr());
        return;
    }
    if (parameter.kind == RPCKind::kArray)
    {
        auto* array = reinterpret_cast<MonoArray*>(argument);
        // The count goes first because the reader needs it to know how many bytes follow. Three
        // ints travel as the count 3 and then 12 bytes.
        std::int32_t count = std::int32_t(ManagedArrayLength(array));
        packer.Serialize(count);
        packer.Serialize(static_cast<std::uint8_t*>(ManagedArrayElementAddress(array, 0, parameter.elementSize)),
                         std::size_t(count) * parameter.elementSize);
        return;
    }
    const void* value = MONO(mono_object_unbox)(argument);
    switch (parameter.kind)
    {
    case RPCKind::kBool:
    {
        // A managed bool occupies one byte, and any value but 0 counts as true. It shrinks to a
        // single bit here, whereas in an array each bool keeps its whole byte.
        bool flag = *static_cast<const std::uint8_t*>(value) != 0;
        packer.Serialize(flag);
        break;
    }
    case RPCKind::kInt:
    case RPCKind::kPlayer:
    {
        // A NetworkPlayer shares this path with int: its four bytes are taken as one number, and
        // ReadArgument puts them back the same way.
        std::int32_t number = 0;
        std::memcpy(&number, value, sizeof(number));
        packer.Serialize(number);
        break;
    }
    case RPCKind::kFloat:
    {
        float number = 0.0f;
        std::memcpy(&number, value, sizeof(number));
        packer.Serialize(number, 0.0f);
        break;
    }
    case RPCKind::kViewID:
    {
        NetworkViewID viewID;
        std::memcpy(&viewID, value, sizeof(viewID));
        // A single view ID goes out in its compact form, while the elements of a view ID array are
        // copied as 12 raw bytes each. The reader keeps the same distinction.
        packer.Serialize(viewID);
        break;
    }
    case RPCKind::kVector3:
    {
        Vector3f vector;
        std::memcpy(&vector, value, sizeof(vector));
        packer.Serialize(vector, 0.0f);
        break;
    }
    case RPCKind::kQuaternion:
    {
        Quaternionf rotation;
        std::memcpy(&rotation, value, sizeof(rotation));
        packer.Serialize(rotation, 0.0f);
        break;
    }
    default: break;
    }
}

// Reads one argument into `slot` (value kinds) or `reference` (strings and arrays, created only
// when create is set). False when the bits do not hold it.
bool ReadArgument(StatePacker& packer, BitStream& stream, const Parameter& parameter, std::uint8_t* slot,
                  void*& reference, bool create)
{
    switch (parameter.kind)
    {
    case RPCKind::kBool:
    {
        bool flag = false;
        packer.Serialize(flag);
        // The slot gets exactly 0 or 1, the form of a managed bool.
        slot[0] = flag ? 1 : 0;
        return packer.IsSuccessful();
    }
    case RPCKind::kInt:
    case RPCKind::kPlayer:
    {
        std::int32_t number = 0;
        packer.Serialize(number);
        std::memcpy(slot, &number, sizeof(number));
        return packer.IsSuccessful();
    }
    case RPCKind::kFloat:
    {
        float number = 0.0f;
        packer.Serialize(number, 0.0f);
        std::memcpy(slot, &number, sizeof(number));
        return packer.IsSuccessful();
    }
    case RPCKind::kViewID:
    {
        NetworkViewID viewID;
        if (!viewID.Read(stream))
            return false;
        std::memcpy(slot, &viewID, sizeof(viewID));
        return true;
    }
    case RPCKind::kVector3:
    {
        Vector3f vector;
        packer.Serialize(vector, 0.0f);
        std::memcpy(slot, &vector, sizeof(vector));
        return packer.IsSuccessful();
    }
    case RPCKind::kQuaternion:
    {
        Quaternionf rotation;
        packer.Serialize(rotation, 0.0f);
        std::memcpy(slot, &rotation, sizeof(rotation));
        return packer.IsSuccessful();
    }
    case RPCKind::kString:
    {
        std::string text;
        if (!ReadRPCString(stream, text))
            return false;
        // The text is decoded and checked in both modes, so a dry check moves the stream just as
        // far and refuses the same strings. Only the managed string is left out.
        if (create)
            reference = ManagedStringFromChars(text.data(), int(text.size()));
        return true;
    }
    case RPCKind::kArray:
    {
        // The product is taken in 64 bits, so a huge count cannot wrap round to a small size. A
        // count of 3 for Vector3 needs 3 * 12 * 8 = 288 unread bits. The test comes before the
        // allocation, so a false count never makes a large array.
        std::int32_t count = 0;
        packer.Serialize(count);
        // The count comes from the sender: its bytes must be in what remains.
        if (!packer.IsSuccessful() || count < 0 ||
            std::uint64_t(count) * parameter.elementSize * 8 > stream.GetNumberOfUnreadBits())
            return false;
        const std::size_t bytes = std::size_t(count) * parameter.elementSize;
        // A dry check steps over the elements. The narrowing to 32 bits is covered by the
        // comparison with the unread bits above.
        if (!create)
            return stream.IgnoreBits(std::uint32_t(bytes * 8));
        MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), parameter.elementClass, std::uintptr_t(count));
        if (array == nullptr)
            return false;
        auto* data = static_cast<std::uint8_t*>(ManagedArrayElementAddress(array, 0, parameter.elementSize));
        packer.Serialize(data, bytes);
        // A bool is 0 or 1 whatever the sender put in its byte.
        if (parameter.element == RPCKind::kBool)
            for (std::size_t i = 0; i < bytes; ++i)
                data[i] = data[i] != 0 ? 1 : 0;
        reference = array;
        return packer.IsSuccessful();
    }
    default: return false;
    }
}

// Reads every declared argument; value kinds land in slots, references in the argument list.
bool ReadArguments(const ManagedMethod& method, BitStream& stream, const NetworkMessageInfo* info,
                   std::uint8_t (*slots)[kValueSlotBytes], void** arguments)
{
    Parameter parameters[kMaximumRPCParameters];
    int count = 0;
    if (!ReadParameters(method, parameters, count))
        return false;
    StatePacker packer(stream, true);
    for (int i = 0; i < count; ++i)
    {
        const Parameter& parameter = parameters[i];
        // Stays null for strings and arrays in a dry check, whose argument list is never passed to
        // a method.
        void* reference = nullptr;
        if (parameter.kind == RPCKind::kMessageInfo)
        {
            // Filled in on arrival; only ever the last parameter.
            if (i != count - 1)
                return false;
            // Without info this is a dry check: the slot stays unfilled and only its address is
            // noted.
            if (info != nullptr)
                std::memcpy(slots[i], info, sizeof(*info));
            arguments[i] = slots[i];
            continue;
        }
        // The presence of info doubles as the create flag, so managed objects are made only for a
        // real invocation.
        if (!ReadArgument(packer, stream, parameter, slots[i], reference, info != nullptr))
            return false;
        // Mono's calling convention for invocation: a value type is passed as the address of its
        // raw bytes, a string or array as the object pointer itself.
        const bool isReference = parameter.kind == RPCKind::kString || parameter.kind == RPCKind::kArray;
        arguments[i] = isReference ? reference : slots[i];
    }
    // The sender wrote exactly these arguments; a stored copy may round up to whole bytes.
    return stream.GetNumberOfUnreadBits() < 8;
}
} // namespace

void ReportRPCError(int instanceID, const char* format, ...)
{
    // A longer message is cut to 1023 characters and still terminated, as vsnprintf guarantees.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ReportLogEntry(text, 0, __FILE__, __LINE__, kLogModeError, instanceID);
}

void ReportArgumentMismatch(MonoBehaviour& script, const char* name)
{
    ReportRPCError(script.GetInstanceID(),
                   "Failed to invoke arriving RPC method because the parameters didn't match the function declaration. "
                   "'%s' of '%s'.",
                   name, script.GetScriptClassName().CStr());
}

void WriteRPCString(BitStream& stream, const std::string& text)
{
    // The longest text sent stays one below the limit that both sides hand to the compressor. A
    // text that is too long is reported but still sent, cut so that no UTF-8 character is split,
    // since the reader would refuse half a character.
    const std::size_t limit = kRPCStringLimit - 1;
    if (text.size() > limit)
        ReportRPCError(0, "Strings sent via RPC calls may not be larger than 4096 UTF8 characters");
    StringCompressor::Instance().EncodeString(text.substr(0, WholeCharacterPrefix(text, limit)), kRPCStringLimit,
                                              stream);
}

// Arguments are written as they are checked, so a failure at a later one leaves the earlier ones
// in the stream. A pass with write unset makes every check and leaves the stream untouched.
bool PackRPCParameters(const ManagedMethod& method, const char* name, BitStream& stream, MonoArray* arguments,
                       int context, bool write)
{
    Parameter parameters[kMaximumRPCParameters];
    int declared = 0;
    const bool readable = ReadParameters(method, parameters, declared);
    // No argument array counts as no arguments. One fewer than declared is let through for now,
    // because the last parameter may be a message info: with 3 declared, 2 may pass and 1 is
    // refused.
    const int supplied = arguments != nullptr ? int(ManagedArrayLength(arguments)) : 0;
    if (!readable || (supplied != declared && supplied + 1 != declared))
    {
        ReportRPCError(
            context,
            "Sending RPC '%s' failed because the number of supplied parameters doesn't match the rpc declaration. "
            "Expected %d but got %d parameters.",
            name, ManagedMethodParameterCount(&method), supplied);
        return false;
    }
    StatePacker packer(stream, false);
    for (int i = 0; i < declared; ++i)
    {
        const Parameter& parameter = parameters[i];
        // Reached only at the last parameter, when one argument is missing. Nothing is written for
        // a message info, as the receiver fills it in; any other kind is a genuine shortage.
        if (i == supplied)
        {
            if (parameter.kind == RPCKind::kMessageInfo)
                return true;
            ReportRPCError(context,
                           "Sending RPC '%s' failed because the number of supplied parameters doesn't match the RPC "
                           "declaration. Expected %d but got %d parameters.",
                           name, declared, supplied);
            return false;
        }
        MonoObject* argument = ManagedArrayGetReference(arguments, std::uint32_t(i));
        // The format has no way to say null, so a null string or array is refused too.
        if (argument == nullptr)
        {
            ReportRPCError(context, "Sending RPC failed because '%s' parameter %d was null", name, i);
            return false;
        }
        MonoClass* argumentClass = MONO(mono_object_get_class)(argument);
        // The classes must be identical, with no conversion: an int for a float parameter is
        // refused. WriteArgument relies on this when it unboxes or casts the object without
        // looking again.
        if (argumentClass != parameter.klass)
        {
            ReportRPCError(
                context,
                "Sending RPC failed because '%s' parameter %d didn't match the RPC declaration. Expected '%s' but "
                "got '%s'",
                name, i, TypeName(parameter.type).c_str(), TypeName(MONO(mono_class_get_type)(argumentClass)).c_str());
            return false;
        }
        // Catches what matches the declaration but cannot travel, such as a single byte, or a
        // message info the script supplied itself.
        if (parameter.kind == RPCKind::kUnsupported || parameter.kind == RPCKind::kMessageInfo)
        {
            ReportRPCError(context, "Sending RPC failed because '%s' parameter %d (%s) is not supported.", name, i,
                           TypeName(parameter.type).c_str());
            return false;
        }
        if (write)
            WriteArgument(packer, stream, parameter, argument);
    }
    return true;
}

// The slots and the list are scratch space, and no managed object is made. A bool and an int take
// 33 bits; stored in 5 bytes they leave 7 unread, which passes, while a whole spare byte is
// refused.
bool CheckRPCArguments(const ManagedMethod& method, BitStream& stream)
{
    std::uint8_t slots[kMaximumRPCParameters][kValueSlotBytes];
    void* arguments[kMaximumRPCParameters];
    return ReadArguments(method, stream, nullptr, slots, arguments);
}

bool UnpackAndInvokeRPC(MonoBehaviour& script, const ManagedMethod& method, const char* name, BitStream& stream,
                        const NetworkMessageInfo& info)
{
    // Nothing managed may be made on a thread the runtime does not know.
    if (!IsCurrentThreadAttachedToManagedRuntime())
    {
        ReportRPCError(script.GetInstanceID(), "Thread is not attached to scripting runtime");
        return false;
    }
    // The values of one call: value kinds in these slots, strings and arrays referenced from this
    // stack frame, which the collector scans, until the call returns.
    alignas(8) std::uint8_t slots[kMaximumRPCParameters][kValueSlotBytes] = {};
    // Zeroed, so the collector finds either null or a real reference in each entry while later
    // arguments are still being created.
    void* arguments[kMaximumRPCParameters] = {};
    if (!ReadArguments(method, stream, &info, slots, arguments))
    {
        ReportArgumentMismatch(script, name);
        return false;
    }
    MonoObject* instance = script.GetInstance();
    // The method may destroy its own script.
    const std::int32_t scriptID = script.GetInstanceID();
    MonoObject* exception = nullptr;
    MonoObject* result = InvokeManagedMethod(method.method, instance, arguments, &exception);
    if (exception != nullptr)
    {
        // Logged under the ID saved before the call, since the script may no longer exist.
        LogManagedException(exception, scriptID, "");
        return false;
    }
    // A coroutine starts only if the method is declared to return IEnumerator itself. The lookup
    // compares addresses without touching the script, which the method may have destroyed; in that
    // case the enumerator is dropped and the call still counts as done.
    if (result != nullptr && ManagedMethodReturnClass(&method) == CommonClass(kCommon_IEnumeratorInterface) &&
        FindObjectByInstanceID(scriptID) == &script)
        script.StartCoroutine(result);
    return true;
}
