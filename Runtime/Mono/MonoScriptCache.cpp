/*
 * Builds and shares one record per script class that tells which engine messages the class can
 * receive and through which method. FindOrCreate looks a class up by a hash of its names and, if
 * nothing is found, classifies it, maps its instance methods by name and checks the signature of
 * each message method. Methods that pass land in m_Methods, fixed messages first and registered
 * ones after them; refused ones are logged and their slot stays null. Records are reference
 * counted, and the registry that finds them holds a reference of its own, so AddReference and
 * Release must be paired.
 */
#include "Runtime/Mono/ScriptMethodCache.h"

#include "Runtime/Foundation/Hash/MurmurHash.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptFieldCommands.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"

#include <cstdio>
#include <string>

namespace
{
constexpr std::uint32_t kKeySeed = 0xd00dd00d;
constexpr std::uint32_t kClassFlagAbstract = 0x80;
RPCRegistrationHook g_RPCHook = nullptr;

// The position is the slot index in m_Methods, so the order must agree with the kScript constants
// used in CheckFixedMessages. "Start" and "Main" are listed twice because each has an ordinary
// slot and one that also admits a coroutine.
const char* const kFixedMessageNames[kScriptFixedMessageCount] = {
    "Update",      "LateUpdate",     "FixedUpdate",    "Awake",          "Start",
    "Main",        "OnRenderObject", "OnEnable",       "OnDisable",      "OnDisableINTERNAL",
    "Start",       "Main",           "OnRenderImage",  "OnDrawGizmos",   "OnGUI",
    "OnValidate",  "OnSerializeNetworkView", "OnNetworkInstantiate", "OnDestroy", "OnAudioFilterRead",
    "OnDidApplyAnimationProperties"};

MonoManager* Manager()
{
    return FetchMonoManager();
}

MonoClass* Common(CommonManagedSlot slot)
{
    MonoManager* manager = Manager();
    return manager != nullptr ? manager->GetCommonClasses().Class(slot) : nullptr;
}

void ReportScriptError(const std::string& text, Object* requester)
{
    MonoManager* manager = Manager();
    ReportLogEntry(text.c_str(), 0, __FILE__, __LINE__, kLogModeError, requester != nullptr ? requester->GetInstanceID() : 0,
                   manager != nullptr ? manager->GetInstanceID() : 0);
}

std::vector<MonoClass*> ParameterClasses(const ManagedMethod* method)
{
    std::vector<MonoClass*> classes;
    MonoMethodSignature* signature = MONO(mono_method_signature)(method->method);
    // Mono keeps its position in this variable, which has to start as null; the loop ends when no
    // parameter is left, so the classes come out in declaration order.
    void* iterator = nullptr;
    while (MonoType* type = MONO(mono_signature_get_params)(signature, &iterator))
        classes.push_back(MONO(mono_class_from_mono_type)(type));
    return classes;
}

bool IsCoroutine(const ManagedMethod* method)
{
    MonoClass* enumerator = Common(kCommon_IEnumeratorInterface);
    // Only an exact IEnumerator return type counts; a method declared to return a class that
    // implements it is treated as an ordinary method.
    return enumerator != nullptr && ManagedMethodReturnClass(method) == enumerator;
}

bool IsRootClass(MonoClass* klass)
{
    return klass != nullptr && klass == MONO(mono_get_object_class)();
}

const char* ClassName(MonoClass* klass)
{
    return klass != nullptr ? MONO(mono_class_get_name)(klass) : "";
}

bool CheckTypedParameters(const ManagedMethod* method, MonoClass* scriptClass, MonoClass* const* expected, int count,
                          Object* requester)
{
    const char* methodName = ManagedMethodName(method);
    char text[1024];
    if (method->parameterCount != count)
    {
        std::snprintf(text, sizeof(text), "Script error (%s): %s.\n%sThe function must have exactly %i parameters.\n%s",
                      ClassName(scriptClass), methodName, "", count, "The function will be ignored.");
        ReportScriptError(text, requester);
        return false;
    }
    // The count was checked above, so indexing up to count stays inside the vector.
    const std::vector<MonoClass*> parameters = ParameterClasses(method);
    for (int index = 0; index < count; ++index)
    {
        MonoClass* parameter = parameters[index];
        // A parameter declared as System.Object can hold whatever the message passes.
        if (IsRootClass(parameter))
            continue;
        // The test runs from the expected class to the declared one, so a method may ask for a
        // base class of what it will be given, but not for a more derived one. If the expected
        // class could not be found, only System.Object is accepted.
        if (expected[index] != nullptr && parameter != nullptr && ManagedClassIsSubclassOf(expected[index], parameter))
            continue;
        std::snprintf(text, sizeof(text), "Script error(%s): %s.\n", ClassName(scriptClass), methodName);
        std::string report(text);
        report += "The function parameters have to be of type: ";
        // The text names the whole expected list and not just the parameter that failed, for
        // example "RenderTexture and RenderTexture".
        for (int name = 0; name < count; ++name)
        {
            if (name > 0)
                report += " and ";
            report += ClassName(expected[name]);
        }
        report += ".\nThe function will be ignored.";
        ReportScriptError(report, requester);
        return false;
    }
    return true;
}

// Whether a method with one parameter takes what the message carries; fills the type name of a
// refusal.
bool RegisteredParameterPasses(MonoClass* parameter, const MessageRecord& message, std::string& typeName)
{
    MonoManager* manager = Manager();
    if (message.scriptParameterName != nullptr)
    {
        // Set before the comparison so that the refusal text at the end can name this type; the
        // collision and class ID branches replace it with their own.
        typeName = message.scriptParameterName;
        MonoClass* named = manager != nullptr ? manager->GetEngineClass(message.scriptParameterName, true) : nullptr;
        if (named != nullptr && parameter == named)
            return true;
    }
    if (IsRootClass(parameter))
        return true;
    const int parameterClass = message.parameterClassID;
    if (parameterClass == kMessageParameterCollision || parameterClass == kMessageParameterCollision2D)
    {
        const bool is2D = parameterClass == kMessageParameterCollision2D;
        MonoClass* collision = Common(is2D ? kCommon_Collision2D : kCommon_Collision);
        if (collision != nullptr && parameter == collision)
            return true;
        typeName = is2D ? "Collision2D" : "Collision";
        return false;
    }
    // Positive IDs below kClassCount are engine classes, as opposed to the special
    // kMessageParameter values tested around this block.
    if (parameterClass > 0 && parameterClass < kClassCount)
    {
        const int parameterID = manager != nullptr ? manager->ClassIDForManagedClass(parameter) : -1;
        // The carried class must derive from the declared one, so a method may take a base class
        // of the object sent. The range test rejects the -1 used without a manager before it
        // reaches IsDerivedFrom.
        if (parameterID >= 0 && parameterID < kClassCount && IsDerivedFrom(parameterClass, parameterID))
            return true;
        typeName = ClassIDToName(parameterClass).c_str();
        return false;
    }
    if (parameterClass == kMessageParameterControllerHit)
        return true;
    if ((parameter == MONO(mono_get_boolean_class)() && parameterClass == kMessageParameterBool) ||
        (parameter == MONO(mono_get_int32_class)() && parameterClass == kMessageParameterInt) ||
        (parameter == MONO(mono_get_single_class)() && parameterClass == kMessageParameterFloat))
        return true;
    // A name taken from scriptParameterName is more precise than the basic type, so it is kept.
    if (typeName.empty())
        typeName = parameterClass == kMessageParameterBool ? "bool" : parameterClass == kMessageParameterFloat ? "float" : "int";
    return false;
}

bool CheckRegisteredMessage(const ManagedMethod* method, const MessageRecord& message, Object* requester)
{
    const std::string head = std::string("Script error: ") + message.name + "\n";
    const char* tail = "The message will be ignored.";
    if (method->parameterCount > 1)
    {
        ReportScriptError(head + "The message must have 0 or 1 parameters.\n" + tail, requester);
        return false;
    }
    // A method may leave out the parameter even when the message carries one.
    if (method->parameterCount == 0)
        return true;
    // Comes before the type check, so a message without data refuses even a System.Object
    // parameter.
    if (message.parameterClassID == kMessageParameterNone)
    {
        ReportScriptError(head + "The message may not have any parameters.\n" + tail, requester);
        return false;
    }
    std::string typeName;
    // Exactly one parameter remains possible here, which makes element 0 valid.
    if (RegisteredParameterPasses(ParameterClasses(method)[0], message, typeName))
        return true;
    ReportScriptError(head + "This message parameter has to be of type: " + typeName + "\n" + tail, requester);
    return false;
}

ScriptCacheRegistry& FallbackRegistry()
{
    // Allocated once and not deleted, so it stays usable while other static objects are destroyed
    // at exit.
    static ScriptCacheRegistry* registry = new ScriptCacheRegistry();
    return *registry;
}
} // namespace

ScriptCacheRegistry& GetScriptCacheRegistry()
{
    // The manager is looked up on each call, so records are kept in its registry when there is one
    // and in the fallback otherwise.
    MonoManager* manager = Manager();
    return manager != nullptr ? manager->GetScriptCaches() : FallbackRegistry();
}

std::uint32_t ScriptClassKeyHash(MonoClass* klass)
{
    // All unresolved classes hash this same text and therefore share one record.
    std::string key = "ClassNotFound";
    if (klass != nullptr)
    {
        char buffer[1024];
        // The key is built from names and not from the class pointer, for example
        // "Assembly-CSharp:Game:Player". snprintf cuts longer text to 1023 characters.
        std::snprintf(buffer, sizeof(buffer), "%s:%s:%s", MONO(mono_image_get_name)(MONO(mono_class_get_image)(klass)),
                      MONO(mono_class_get_namespace)(klass), MONO(mono_class_get_name)(klass));
        key = buffer;
    }
    return MurmurHash2A(key.data(), key.size(), kKeySeed);
}

EngineString ScriptTypeMessage(int scriptType, const char* className)
{
    const char* format = nullptr;
    switch (scriptType)
    {
    case kScriptTypeNotInitialized: format = "The class named '%s' is not yet initialized!"; break;
    case kScriptTypeNotDerived: format = "The class named '%s' is not derived from MonoBehaviour or ScriptableObject!"; break;
    case kScriptTypeClassDoesNotExist: format = "The class named '%s' does not exist!"; break;
    case kScriptTypeAbstract: format = "The class named '%s' is abstract. The script class can't be abstract!"; break;
    case kScriptTypeInterface: format = "The class named '%s' is an interface. The script can't be an interface!"; break;
    case kScriptTypeGeneric: format = "The class named '%s' is generic. Generic MonoBehaviours are not supported!"; break;
    case kScriptTypeClassMissing: return EngineString("The referenced script on this Behaviour is missing!");
    // Usable script types have no message, so an empty result means there is nothing to report.
    default: return EngineString();
    }
    char text[1024];
    std::snprintf(text, sizeof(text), format, className != nullptr && className[0] != '\0' ? className : "Unknown");
    return EngineString(text);
}

void SetRPCRegistrationHook(RPCRegistrationHook hook)
{
    // The hook is called only while a record is being built. Set it before the scripts are loaded,
    // because records that already exist are not reported again.
    g_RPCHook = hook;
}

ScriptMethodCache::ScriptMethodCache(MonoClass* klass, std::uint32_t keyHash) : m_Class(klass), m_KeyHash(keyHash) {}

ScriptMethodCache::~ScriptMethodCache()
{
    ScriptFieldCommandTable::Destroy(m_FieldCommandTable.load());
    // The name keys are copies made in FillNameMap and owned here; the method records they map to
    // come from the manager's method cache and are left alone.
    for (auto& entry : m_ByName)
        delete[] entry.first;
}

ScriptMethodCache* ScriptMethodCache::FindOrCreate(MonoClass* klass, bool, Object* requester)
{
    const std::uint32_t hash = ScriptClassKeyHash(klass);
    ScriptCacheRegistry& registry = GetScriptCacheRegistry();
    auto found = registry.find(hash);
    // A hit skips Build, so signature errors are logged when the record is made and not again for
    // each script that shares it.
    if (found != registry.end())
        return found->second;
    ScriptMethodCache* record = new ScriptMethodCache(klass, hash);
    record->Build(requester);
    // The new record is not in the registry yet. The caller has to pass it to AddReference, as
    // MonoScript::Rebuild does, or later lookups will build another one.
    return record;
}

void ScriptMethodCache::AddReference(ScriptMethodCache* record)
{
    if (record == nullptr)
        return;
    record->m_ReferenceCount.fetch_add(1);
    // emplace leaves an existing entry untouched, so only the first reference really inserts the
    // record.
    GetScriptCacheRegistry().emplace(record->m_KeyHash, record);
}

void ScriptMethodCache::Release(ScriptMethodCache* record)
{
    if (record == nullptr)
        return;
    // fetch_sub returns the count before the decrement. With two users and the registry the count
    // is 3: the first Release only lowers it to 2, and the second sees 2 and goes on to drop the
    // registry's share.
    const int before = record->m_ReferenceCount.fetch_sub(1);
    if (before == 1)
    {
        delete record;
        return;
    }
    if (before == 2)
    {
        // Only the registry's reference is left.
        ScriptCacheRegistry& registry = GetScriptCacheRegistry();
        auto found = registry.find(record->m_KeyHash);
        // The pointer comparison keeps a different record stored under the same key from being
        // removed.
        if (found != registry.end() && found->second == record)
            registry.erase(found);
        // Gives up the registry's reference: this inner call sees a count of 1 and deletes the
        // record. The entry has to be erased first, or the registry would keep a dangling pointer.
        Release(record);
    }
}

const ManagedMethod* ScriptMethodCache::FindMethodByName(const char* name) const
{
    auto found = m_ByName.find(name);
    return found != m_ByName.end() ? found->second : nullptr;
}

void ScriptMethodCache::Build(Object* requester)
{
    Classify();
    // Other types keep an empty name map and no method slots; their script type is all the record
    // offers.
    if (m_ScriptType != kScriptTypeMonoBehaviour && m_ScriptType != kScriptTypeScriptableObject)
        return;
    // The order matters from here on: the checks look methods up in the name map and write into
    // m_Methods, which must already have its full size.
    FillNameMap();
    const int messageCount = HasMessageHandler() ? GetMessageHandler().GetMessageCount() : 0;
    m_Methods.assign(kScriptFixedMessageCount + messageCount, nullptr);
    CheckFixedMessages(requester);
    CheckRegisteredMessages(requester);
    ReportRPCMethods();
}

void ScriptMethodCache::Classify()
{
    // The first match wins. The abstract and generic tests stand before the base class tests, so
    // an abstract class derived from MonoBehaviour is typed as abstract and gets no methods.
    // Without a manager the common classes are null, and a class that passes the earlier tests
    // ends as not derived.
    if (m_Class == nullptr)
        m_ScriptType = kScriptTypeClassMissing;
    else if (MONO(mono_class_get_flags)(m_Class) & kClassFlagAbstract)
        m_ScriptType = kScriptTypeAbstract;
    else if (MONO(mono_class_is_generic)(m_Class) || MONO(mono_class_is_inflated)(m_Class))
        m_ScriptType = kScriptTypeGeneric;
    else if (Common(kCommon_MonoBehaviour) != nullptr && ManagedClassIsSubclassOf(m_Class, Common(kCommon_MonoBehaviour)))
        m_ScriptType = kScriptTypeMonoBehaviour;
    else if (Common(kCommon_ScriptableObject) != nullptr && ManagedClassIsSubclassOf(m_Class, Common(kCommon_ScriptableObject)))
        m_ScriptType = kScriptTypeScriptableObject;
    else
        m_ScriptType = kScriptTypeNotDerived;
}

void ScriptMethodCache::FillNameMap()
{
    MonoManager* manager = Manager();
    if (manager == nullptr)
        return;
    // Walks from the script class up to the root, so inherited methods are found too and the most
    // derived one is met first.
    for (MonoClass* current = m_Class; current != nullptr; current = MONO(mono_class_get_parent)(current))
    {
        void* iterator = nullptr;
        while (MonoMethod* method = MONO(mono_class_get_methods)(current, &iterator))
        {
            const ManagedMethod* record = manager->GetMethodCache().RecordFor(method);
            if (record == nullptr || !record->isInstance)
                continue;
            const char* name = MONO(mono_method_get_name)(method);
            // The first method seen under a name stays, so an override hides its base version. Of
            // several overloads in one class, only the first one Mono lists is kept.
            if (m_ByName.count(name) != 0)
                continue;
            // The map stores bare pointers, so each key gets its own copy, which the destructor
            // frees.
            char* key = new char[std::strlen(name) + 1];
            std::strcpy(key, name);
            m_ByName.emplace(key, record);
        }
    }
}

void ScriptMethodCache::CheckFixedMessages(Object* requester)
{
    MonoClass* renderTexture = Common(kCommon_RenderTexture);
    MonoClass* bitStream = Common(kCommon_BitStream);
    MonoClass* messageInfo = Common(kCommon_NetworkMessageInfo);
    MonoClass* const renderImage[] = {renderTexture, renderTexture};
    MonoClass* const serializeView[] = {bitStream, messageInfo};
    MonoClass* const instantiate[] = {messageInfo};
    MonoClass* const audioFilter[] = {Common(kCommon_SingleArray), MONO(mono_get_int32_class)()};
    for (int index = 0; index < kScriptFixedMessageCount; ++index)
    {
        const ManagedMethod* method = FindMethodByName(kFixedMessageNames[index]);
        if (method == nullptr)
            continue;
        bool accepted = true;
        switch (index)
        {
        case kScriptOnRenderImage: accepted = CheckTypedParameters(method, m_Class, renderImage, 2, requester); break;
        case kScriptOnSerializeNetworkView:
            // The message info is optional: one parameter is checked against the bit stream alone.
            // Any other count is checked against two, so a method with three is refused with
            // "exactly 2 parameters".
            accepted = CheckTypedParameters(method, m_Class, serializeView, method->parameterCount == 1 ? 1 : 2, requester);
            break;
        case kScriptOnNetworkInstantiate: accepted = CheckTypedParameters(method, m_Class, instantiate, 1, requester); break;
        case kScriptOnAudioFilterRead: accepted = CheckTypedParameters(method, m_Class, audioFilter, 2, requester); break;
        default:
        {
            const std::string prefix = std::string("Script error (") + ClassName(m_Class) + "): " + kFixedMessageNames[index];
            if (method->parameterCount != 0)
            {
                ReportScriptError(prefix + "() can not take parameters.", requester);
                accepted = false;
            }
            else if (IsCoroutine(method))
            {
                // A coroutine Start or Main is no error in its ordinary slot, since the second
                // entry of the same name accepts it. A Start that is not a coroutine passes in
                // both slots.
                const bool dropSilently = index == kScriptStart || index == kScriptMain;
                const bool allowed = index == kScriptCoroutineStart || index == kScriptCoroutineMain;
                if (!allowed && !dropSilently)
                    ReportScriptError(prefix + "() can not be a coroutine.", requester);
                accepted = allowed;
            }
        }
        }
        if (accepted)
            m_Methods[index] = method;
    }
}

void ScriptMethodCache::CheckRegisteredMessages(Object* requester)
{
    if (!HasMessageHandler())
        return;
    MessageHandler& handler = GetMessageHandler();
    for (int messageID = 0; messageID < handler.GetMessageCount(); ++messageID)
    {
        // The message ID is the handler's index and also the offset behind the fixed slots, so
        // message 3 is stored at kScriptFixedMessageCount + 3. Messages not meant for scripts keep
        // a null slot, which leaves the numbering intact.
        const MessageRecord& message = handler.GetMessage(messageID);
        if ((message.options & MessageIdentifier::kSendToScripts) == 0)
            continue;
        const ManagedMethod* method = FindMethodByName(message.name);
        if (method != nullptr && CheckRegisteredMessage(method, message, requester))
            m_Methods[kScriptFixedMessageCount + messageID] = method;
    }
}

void ScriptMethodCache::ReportRPCMethods()
{
    MonoClass* rpc = Common(kCommon_RPC);
    if (g_RPCHook == nullptr || rpc == nullptr)
        return;
    // Goes through the name map, so inherited RPC methods are reported as well, while hidden base
    // versions are not. The name handed to the hook is owned by this record and is freed with it.
    for (auto& entry : m_ByName)
    {
        if (ManagedMethodHasAttribute(entry.second, rpc))
            g_RPCHook(entry.first, entry.second);
    }
}
