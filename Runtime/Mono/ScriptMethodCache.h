#pragma once

#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

class Object;
class ScriptFieldCommandTable;

// The fixed script messages, in method-table order.
enum ScriptMessageIndex : int
{
    kScriptUpdate = 0,
    kScriptLateUpdate = 1,
    kScriptFixedUpdate = 2,
    kScriptAwake = 3,
    kScriptStart = 4,
    kScriptMain = 5,
    kScriptOnRenderObject = 6,
    kScriptOnEnable = 7,
    kScriptOnDisable = 8,
    kScriptOnDisableInternal = 9,
    kScriptCoroutineStart = 10,
    kScriptCoroutineMain = 11,
    kScriptOnRenderImage = 12,
    kScriptOnDrawGizmos = 13,
    kScriptOnGUI = 14,
    kScriptOnValidate = 15,
    kScriptOnSerializeNetworkView = 16,
    kScriptOnNetworkInstantiate = 17,
    kScriptOnDestroy = 18,
    kScriptOnAudioFilterRead = 19,
    kScriptOnDidApplyAnimationProperties = 20,
    kScriptFixedMessageCount = 21,
};

// What a script class is good for.
enum ScriptType : int
{
    kScriptTypeNotInitialized = -1,
    kScriptTypeMonoBehaviour = 0,
    kScriptTypeScriptableObject = 1,
    kScriptTypeEditorScriptableObject = 2,
    kScriptTypeNotDerived = -2,
    kScriptTypeClassDoesNotExist = -3,
    kScriptTypeAbstract = -4,
    kScriptTypeInterface = -5,
    kScriptTypeGeneric = -6,
    kScriptTypeClassMissing = -7,
};

struct CStringLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// The shared, reference-counted record of one script class: its message methods by index (fixed
// messages, then 21 + registered message ID) and its instance methods by name. Built once; the
// registry holds one reference while any user holds another.
class ScriptMethodCache
{
public:
    static ScriptMethodCache* FindOrCreate(MonoClass* klass, bool editorScript, Object* requester);
    static void AddReference(ScriptMethodCache* record);
    static void Release(ScriptMethodCache* record);

    MonoClass* GetClass() const { return m_Class; }
    int GetScriptType() const { return m_ScriptType; }
    std::uint32_t GetKeyHash() const { return m_KeyHash; }
    int GetReferenceCount() const { return m_ReferenceCount.load(); }
    const std::vector<const ManagedMethod*>& GetMethods() const { return m_Methods; }
    const ManagedMethod* GetMethod(int index) const
    {
        return index >= 0 && index < static_cast<int>(m_Methods.size()) ? m_Methods[index] : nullptr;
    }
    // The instance method of that name, the most derived declaration first; null when none.
    const ManagedMethod* FindMethodByName(const char* name) const;
    // The class's compiled field transfers: null until the first transfer of an instance, then
    // installed once and released with this record.
    std::atomic<ScriptFieldCommandTable*>& FieldCommandTableCell() { return m_FieldCommandTable; }

private:
    ScriptMethodCache(MonoClass* klass, std::uint32_t keyHash);
    ~ScriptMethodCache();
    void Build(Object* requester);
    void Classify();
    void FillNameMap();
    void CheckFixedMessages(Object* requester);
    void CheckRegisteredMessages(Object* requester);
    void ReportRPCMethods();

    std::atomic<int> m_ReferenceCount{1};
    MonoClass* m_Class;
    std::vector<const ManagedMethod*> m_Methods;
    std::map<const char*, const ManagedMethod*, CStringLess> m_ByName;
    int m_ScriptType = kScriptTypeNotInitialized;
    std::uint32_t m_KeyHash;
    std::atomic<ScriptFieldCommandTable*> m_FieldCommandTable{nullptr};
};

// The key hash of a class: "<image>:<namespace>:<class>" or "ClassNotFound".
std::uint32_t ScriptClassKeyHash(MonoClass* klass);
// The text for a script type that cannot be used ("Unknown" stands for an empty class name).
EngineString ScriptTypeMessage(int scriptType, const char* className);

typedef void (*RPCRegistrationHook)(const char* methodName, const ManagedMethod* method);
void SetRPCRegistrationHook(RPCRegistrationHook hook);

// The registry of script caches, keyed by class hash (owned by the scripting manager).
typedef std::map<std::uint32_t, ScriptMethodCache*> ScriptCacheRegistry;
ScriptCacheRegistry& GetScriptCacheRegistry();
