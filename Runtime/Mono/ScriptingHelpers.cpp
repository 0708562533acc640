/*
 * Lets native code call, create and inspect managed objects through the runtime's function table.
 * Construction runs as a chain: GetOrCreateFieldObject allocates, ConstructManagedObject logs what
 * the constructor throws, CallDefaultConstructor finds that constructor, and InvokeManagedMethod
 * turns away unattached threads before entering the stack guard. Fields inside raw value-type data
 * are reached by taking the object header size off the runtime's field offset. The state kept here
 * is the table of attached threads, guarded by a mutex; a thread balances its own Attach calls
 * with Detach calls.
 */
#include "Runtime/Mono/ScriptingHelpers.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Threads/CurrentThread.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptStackGuard.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

bool IsCurrentThreadAttachedToManagedRuntime()
{
    return MONO(mono_domain_get)() != nullptr;
}

// On the refused path *exception is not written, so the caller has to clear it first, as
// CallDefaultConstructor does. A null result alone does not mean failure, since a void method
// returns null too.
MonoObject* InvokeManagedMethod(MonoMethod* method, void* target, void** arguments, MonoObject** exception)
{
    if (!IsCurrentThreadAttachedToManagedRuntime())
    {
        ErrorString("Thread is not attached to scripting runtime");
        return nullptr;
    }
    return InvokeWithScriptStackGuard(method, target, arguments, exception);
}

// Walks the methods declared by the object's own class and runs the first ".ctor" without
// parameters. A class that has none leaves the object as allocated, with *exception null.
void CallDefaultConstructor(MonoObject* managed, MonoObject** exception)
{
    *exception = nullptr;
    MonoClass* klass = MONO(mono_object_get_class)(managed);
    void* iterator = nullptr;
    while (MonoMethod* method = MONO(mono_class_get_methods)(klass, &iterator))
    {
        if (std::strcmp(MONO(mono_method_get_name)(method), ".ctor") != 0)
            continue;
        MonoMethodSignature* signature = MONO(mono_method_signature)(method);
        if (signature == nullptr)
        {
            char message[512];
            std::snprintf(message, sizeof(message), "Error looking up signature for method %s.%s",
                          MONO(mono_class_get_name)(klass), MONO(mono_method_get_name)(method));
            ErrorString(message);
            // One unreadable signature does not end the search; a later constructor may still fit.
            continue;
        }
        if (MONO(mono_signature_get_param_count)(signature) != 0)
            continue;
        InvokeManagedMethod(method, managed, nullptr, exception);
        return;
    }
}

// An exception from the constructor ends here in the log, so callers go on with an object that may
// be only partly constructed.
void ConstructManagedObject(MonoObject* managed)
{
    MonoObject* exception = nullptr;
    CallDefaultConstructor(managed, &exception);
    if (exception != nullptr)
        LogManagedException(exception, 0, "");
}

// Returns the object a reference field holds, or creates one when the field is null. With store
// false the new object is returned but the field stays null, so a second call would create
// another.
MonoObject* GetOrCreateFieldObject(MonoClassField* field, void* owner, bool ownerIsObject, bool store)
{
    if (owner == nullptr)
        return nullptr;
    char* base = static_cast<char*>(owner);
    // Field offsets count from the object header, which raw value data lacks. With a 16-byte
    // header and a field offset of 24, the field lies 8 bytes into the data: base moves back 16,
    // then forward 24.
    if (!ownerIsObject)
        base -= g_ManagedLayout.objectHeaderSize;
    MonoObject** address = reinterpret_cast<MonoObject**>(base + MONO(mono_field_get_offset)(field));
    if (*address != nullptr)
        return *address;
    MonoObject* created = NewManagedObject(FieldClass(field));
    if (created == nullptr)
        return nullptr;
    ConstructManagedObject(created);
    if (store)
    {
        // Both branches tell the garbage collector about the new reference. Raw value data has no
        // owning object to pass to mono_field_set_value, so the address itself goes through the
        // write barrier.
        if (ownerIsObject)
            MONO(mono_field_set_value)(static_cast<MonoObject*>(owner), field, created);
        else
            MONO(mono_gc_wbarrier_generic_store)(address, created);
    }
    return created;
}

MonoArray* NewManagedArray2D(MonoClass* elementClass, std::uint32_t length0, std::uint32_t length1)
{
    std::uintptr_t lengths[2] = {length0, length1};
    // The lengths array needs one entry per dimension, matching the rank given to
    // mono_array_class_get. Null lower bounds make each dimension start at index 0.
    return MONO(mono_array_new_full)(MONO(mono_domain_get)(), MONO(mono_array_class_get)(elementClass, 2), lengths,
                                     nullptr);
}

MonoArray* NewManagedArray3D(MonoClass* elementClass, std::uint32_t length0, std::uint32_t length1,
                             std::uint32_t length2)
{
    std::uintptr_t lengths[3] = {length0, length1, length2};
    return MONO(mono_array_new_full)(MONO(mono_domain_get)(), MONO(mono_array_class_get)(elementClass, 3), lengths,
                                     nullptr);
}

MonoString* ManagedStringFromUTF16(const std::uint16_t* text)
{
    // Null text and a failed conversion both end up as an empty managed string.
    MonoString* result = text != nullptr ? MONO(mono_string_from_utf16)(text) : nullptr;
    return result != nullptr ? result : MONO(mono_string_new_wrapper)("");
}

MonoString* ManagedStringFromEngineStringChars(const EngineString& text)
{
    // The text travels as a C string, so anything after an embedded NUL is dropped.
    MonoString* result = MONO(mono_string_new_wrapper)(text.c_str());
    return result != nullptr ? result : MONO(mono_string_new_wrapper)("");
}

bool IsASCII16(const std::uint16_t* units, int count)
{
    for (int index = 0; index < count; ++index)
    {
        if (units[index] >= 128)
            return false;
    }
    return true;
}

// Writes no terminator, so the caller tracks the length. For the units 0x41, 0x42, 0xE9 it stores
// "AB" and answers false; a count of 0 answers true.
bool CopyASCII16(char* destination, const std::uint16_t* units, int count)
{
    for (int index = 0; index < count; ++index)
    {
        if (units[index] >= 128)
            return false;
        destination[index] = static_cast<char>(units[index]);
    }
    return true;
}

MonoReflectionType* ManagedTypeObject(MonoClass* klass)
{
    if (klass == nullptr)
        return nullptr;
    MonoType* type = MONO(mono_class_get_type)(klass);
    return type != nullptr ? MONO(mono_type_get_object)(MONO(mono_domain_get)(), type) : nullptr;
}

MonoClass* ClassOfType(MonoType* type)
{
    return MONO(mono_type_get_class)(type);
}

namespace
{
// Takes over the attribute info and frees it, so the caller must not use the pointer afterwards.
// Null info counts as not having the attribute.
bool AttributesContain(MonoCustomAttrInfo* attributes, MonoClass* attribute)
{
    if (attributes == nullptr)
        return false;
    const bool found = MONO(mono_custom_attrs_has_attr)(attributes, attribute) != 0;
    MONO(mono_custom_attrs_free)(attributes);
    return found;
}

struct StackTraceEntry
{
    std::string file;
    int line = 0;
};

// The next "(at file:line" entry from position; position moves to the ':'.
bool NextStackTraceEntry(const std::string& trace, std::size_t& position, StackTraceEntry& entry)
{
    // For "(at Assets/A.cs:12)" the file is the text between the four characters "(at " and the
    // colon, and atoi reads 12, stopping at the parenthesis. Leaving position on the colon makes
    // the next call search beyond this entry.
    const std::size_t at = trace.find("(at ", position);
    if (at == std::string::npos)
        return false;
    const std::size_t colon = trace.find(':', at + 4);
    if (colon == std::string::npos)
        return false;
    entry.file = trace.substr(at + 4, colon - at - 4);
    for (char& character : entry.file)
    {
        if (character == '\\')
            character = '/';
    }
    entry.line = std::atoi(trace.c_str() + colon + 1);
    position = colon;
    return true;
}

bool IsAbsolutePath(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

// An empty result means the directory could not be read; PickStackTraceLocation then treats no
// file as inside the project.
std::string WorkingDirectory()
{
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}
} // namespace

bool ClassHasAttribute(MonoClass* klass, MonoClass* attribute)
{
    return AttributesContain(MONO(mono_custom_attrs_from_class)(klass), attribute);
}

bool FieldHasAttribute(MonoClass* klass, MonoClassField* field, MonoClass* attribute)
{
    return AttributesContain(MONO(mono_custom_attrs_from_field)(klass, field), attribute);
}

// The runtime names a generic class with its parameter count, hence "List`1". Comparing the image
// with corlib keeps out a class of the same name from another assembly.
bool IsGenericList(MonoClass* klass)
{
    return klass != nullptr && std::strcmp(MONO(mono_class_get_name)(klass), "List`1") == 0 &&
           MONO(mono_class_get_image)(klass) == MONO(mono_get_corlib)();
}

MonoClassField* GenericListItemsField(MonoClass* klass)
{
    if (!IsGenericList(klass))
        return nullptr;
    void* iterator = nullptr;
    // The first field is fetched only to move the iterator on; the second is the one returned.
    // This relies on the order in which corlib's list declares its fields.
    MONO(mono_class_get_fields)(klass, &iterator);
    return MONO(mono_class_get_fields)(klass, &iterator);
}

MonoClass* FieldClass(MonoClassField* field)
{
    return MONO(mono_class_from_mono_type)(MONO(mono_field_get_type)(field));
}

// Reads the first byte of the boxed value, so the object must be a boxed value type; null counts
// as false.
bool IsBoxedTrue(MonoObject* boxed)
{
    return boxed != nullptr && *static_cast<const std::uint8_t*>(MONO(mono_object_unbox)(boxed)) != 0;
}

EngineString UnsupportedEnumTypeMessage(MonoClassField* field)
{
    char* typeName = MONO(mono_type_get_name)(MONO(mono_field_get_type)(field));
    char message[1024];
    std::snprintf(message, sizeof(message), "Unsupported enum type '%s' used for field '%s' in class '%s'",
                  typeName != nullptr ? typeName : "", MONO(mono_field_get_name)(field),
                  MONO(mono_class_get_name)(MONO(mono_field_get_parent)(field)));
    // The runtime allocates the type name for the caller, so it is released once snprintf has
    // copied it.
    MONO(g_free)(typeName);
    return EngineString(message);
}

bool PickStackTraceLocation(const char* stackTrace, int& line, EngineString& file)
{
    const std::string trace(stackTrace != nullptr ? stackTrace : "");
    std::size_t position = 0;
    StackTraceEntry first;
    if (!NextStackTraceEntry(trace, position, first))
        return false;
    StackTraceEntry chosen = first;
    const std::string workingDirectory = WorkingDirectory();
    const bool insideProject = !workingDirectory.empty() && first.file.compare(0, workingDirectory.size(),
                                                                               workingDirectory) == 0;
    if (!insideProject && IsAbsolutePath(first.file))
    {
        StackTraceEntry next;
        while (NextStackTraceEntry(trace, position, next))
        {
            if (!IsAbsolutePath(next.file))
            {
                chosen = next;
                break;
            }
        }
    }
    file = EngineString(chosen.file.c_str());
    line = chosen.line;
    return true;
}

namespace
{
// A threadID of 0 marks a free entry; count holds how many Attach calls of that thread are still
// open.
struct AttachedThread
{
    ThreadId threadID;
    MonoThread* thread;
    int count;
};

Mutex g_AttachedThreadsMutex;
AttachedThread g_AttachedThreads[ManagedThreadRegistry::kCapacity] = {};
} // namespace

std::uint64_t ManagedThreadRegistry::Attach(MonoDomain* domain)
{
    const ThreadId self = CurrentThreadId();
    MutexLock lock(g_AttachedThreadsMutex);
    // The whole table is searched for the caller before a free entry is taken. Detaching leaves
    // gaps, so with entry 0 free and the caller in entry 1, a single pass would give it a second
    // entry and split its count.
    for (AttachedThread& entry : g_AttachedThreads)
    {
        if (entry.threadID == self)
        {
            ++entry.count;
            return self;
        }
    }
    for (AttachedThread& entry : g_AttachedThreads)
    {
        if (entry.threadID == 0)
        {
            entry.threadID = self;
            entry.thread = MONO(mono_thread_attach)(domain);
            entry.count = 1;
            return self;
        }
    }
    // With the table full the thread has not been attached, so it must not go on to run managed
    // code.
    return 0;
}

bool ManagedThreadRegistry::Detach()
{
    const ThreadId self = CurrentThreadId();
    MutexLock lock(g_AttachedThreadsMutex);
    for (AttachedThread& entry : g_AttachedThreads)
    {
        if (entry.threadID != self)
            continue;
        // Nested use stays attached: after two Attach calls the first Detach lowers the count to 1
        // and the second leaves the runtime and frees the entry. Both answer true; false means the
        // calling thread had no entry.
        if (--entry.count == 0)
        {
            MONO(mono_thread_detach)(entry.thread);
            entry = AttachedThread{};
        }
        return true;
    }
    return false;
}

MonoClass* GetEngineClassOptional(const char* className, bool optional)
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->GetEngineClass(className, optional) : nullptr;
}

MonoObject* WrapperForInstanceIDLoading(std::int32_t instanceID, bool load)
{
    if (instanceID == 0)
        return nullptr;
    if (!load)
        return WrapperForInstanceID(instanceID);
    // The lock covers just the lookup and is released before the slower call, which is made only
    // when the object is not in the map yet.
    LockInstanceIDMap();
    Object* object = FindObjectByInstanceIDLocked(instanceID);
    UnlockInstanceIDMap();
    if (object == nullptr)
        object = InstanceIDToObjectThreadSafe(instanceID);
    return WrapperForObject(object);
}

MonoClassField* FindManagedField(MonoClass* klass, const char* name)
{
    return klass != nullptr ? MONO(mono_class_get_field_from_name)(klass, name) : nullptr;
}

void StoreManagedReference(char* data, MonoClassField* field, MonoObject* value)
{
    auto** address = reinterpret_cast<MonoObject**>(data + MONO(mono_field_get_offset)(field) -
                                                    g_ManagedLayout.objectHeaderSize);
    MONO(mono_gc_wbarrier_generic_store)(address, value);
}

// No write barrier runs here, so the field must not hold references; those belong in
// StoreManagedReference. The size has to match the field's, or neighbouring data is overwritten.
void StoreManagedValue(char* data, MonoClassField* field, const void* value, std::size_t size)
{
    std::memcpy(data + MONO(mono_field_get_offset)(field) - g_ManagedLayout.objectHeaderSize, value, size);
}
