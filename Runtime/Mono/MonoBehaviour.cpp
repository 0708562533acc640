/*
 * Binds a managed instance of a script class to an engine object and forwards engine events to the
 * methods that class defines. Setting a script or reading a serialized record leads to
 * RebuildInstance, which takes a counted method cache and then creates or adopts the instance;
 * later calls look methods up by index in that cache. Entering the active state queues Start,
 * joins the call lists and runs Awake and OnEnable; leaving takes it off the lists and runs
 * OnDisable. Managed code may destroy the behaviour, so callers hold the instance pointer in a
 * local and test it with IsInstanceAlive after such a call.
 */
#include "Runtime/Mono/MonoBehaviour.h"


#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptFieldCommands.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ScriptBehaviourServices.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cstdio>
#include <vector>

namespace
{
void ScriptWarning(const EngineString& text, std::int32_t instanceID)
{
    // The file and line macros expand here, so these entries carry this helper's position and not
    // the caller's; the instance ID is what ties an entry to its behaviour.
    ReportLogEntry(text, 0, __FILE__, __LINE__, kLogModeScriptWarning, instanceID);
}

// These types live without a game object, so AwakeAfterLoad, CallOnDisableForAsset and
// PrepareForDestruction call their OnEnable and OnDisable directly.
bool IsScriptAsset(int scriptType)
{
    return scriptType == kScriptTypeScriptableObject || scriptType == kScriptTypeEditorScriptableObject;
}

// The gate for getting an instance: RebuildInstance and FindScriptForClassChecked both turn away a
// class of any other type.
bool IsUsableScriptType(int scriptType)
{
    return scriptType == kScriptTypeMonoBehaviour || IsScriptAsset(scriptType);
}

// The cast relies on EnterActiveState queueing this function only with the ID of a MonoBehaviour.
// An update pass may have run Start before the call comes due; it then does nothing.
void DelayedStartCall(Object* object, void*)
{
    static_cast<MonoBehaviour*>(object)->CallStartIfNeeded();
}

// Due at once and ahead of calls queued without delay, in whichever run of the frame comes first.
constexpr float kStartCallDelay = -10.0f;
constexpr int kStartCallModes = kRunFixedFrameRate | kRunDynamicFrameRate | kRunStartupFrame;

// The entries to the active state whose Awake or OnEnable is running (main thread only). A
// behaviour that leaves and enters again from inside them marks the outer entry: the inner one
// has called OnEnable and given the hooks already.
struct ActiveStateEntry
{
    // Only compared, never dereferenced, so it may outlast a behaviour that its own Awake
    // destroys.
    const MonoBehaviour* behaviour;
    bool enteredAgain;
};
// Used as a stack: an entry made from inside another behaviour's Awake lies above the outer one.
std::vector<ActiveStateEntry> g_EntriesUnderWay;

// Puts one entry on the stack for the life of the scope. It keeps an index and not a pointer,
// because a nested entry can make the vector grow and move its elements.
class ActiveStateEntryScope
{
public:
    explicit ActiveStateEntryScope(const MonoBehaviour* behaviour) : m_Index(g_EntriesUnderWay.size())
    {
        // Runs before the new entry is pushed, so only outer entries are marked. With A and B
        // under way and A entering again, index 0 is marked while the new entry at index 2 starts
        // unmarked.
        for (ActiveStateEntry& entry : g_EntriesUnderWay)
            if (entry.behaviour == behaviour)
                entry.enteredAgain = true;
        g_EntriesUnderWay.push_back({behaviour, false});
    }
    // Scopes end in reverse order of their start, so cutting back to the index drops exactly this
    // scope's entry.
    ~ActiveStateEntryScope() { g_EntriesUnderWay.resize(m_Index); }
    // A copy's destructor would drop the entry while the first scope still has to read it.
    ActiveStateEntryScope(const ActiveStateEntryScope&) = delete;
    ActiveStateEntryScope& operator=(const ActiveStateEntryScope&) = delete;
    bool EnteredAgain() const { return g_EntriesUnderWay[m_Index].enteredAgain; }

private:
    std::size_t m_Index;
};
} // namespace

MonoBehaviour::MonoBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

MonoBehaviour::~MonoBehaviour()
{
    // The audio mixer runs the script filter on its own thread: the filter goes first, so no block
    // begins on the instance or the method cache after (one under way holds copies of its own).
    ReleaseAudioFilter();
    // The map stays locked from detaching the instance until the coroutines are stopped, so code
    // that takes the same lock does not meet a half-detached behaviour.
    LockInstanceIDMap();
    DetachInstance();
    ScriptMethodCache::Release(m_Cache);
    m_Cache = nullptr;
    // Points into the cache just released, so it must not be used any longer.
    m_Methods = nullptr;
    StopAllCoroutines();
    UnlockInstanceIDMap();
    // The list nodes are members of this object; a node still linked when the memory goes would
    // leave the lists pointing at freed memory.
    LeaveLists();
    // The GUI's control-ID record of this behaviour goes with it.
    if (IMGUIManager* gui = TryGetIMGUIManager())
        gui->ForgetObjectGUIState(GetInstanceID());
}

Object* ProduceMonoBehaviour(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(MonoBehaviour, label)(label, mode);
}

// Reads the managed object and not the behaviour, so it can be asked after the behaviour is gone.
// DetachInstance clears the native pointer, which is what turns the answer to false.
bool MonoBehaviour::IsInstanceAlive(MonoObject* instance)
{
    return instance != nullptr && ManagedObjectToNativePointer(instance) != nullptr;
}

// The ID is resolved afresh on each call. An ID that names an object of another class gives null,
// just as one that finds no object does.
MonoScript* MonoBehaviour::GetScript() const
{
    Object* object = InstanceIDToObject(m_Script.GetInstanceID());
    return object != nullptr && object->IsDerivedFromClass(ClassID::MonoScript) ? static_cast<MonoScript*>(object) : nullptr;
}

// Taken from the cache and not from the script asset, so it also answers for a behaviour built
// from a class alone.
MonoClass* MonoBehaviour::GetManagedClass() const
{
    return m_Cache != nullptr ? m_Cache->GetClass() : nullptr;
}

int MonoBehaviour::GetScriptType() const
{
    return m_Cache != nullptr ? m_Cache->GetScriptType() : kScriptTypeNotInitialized;
}

// The script asset is asked first, then the cached class; the name is empty when there is neither.
EngineString MonoBehaviour::GetScriptClassName() const
{
    if (MonoScript* script = GetScript())
        return script->GetScriptClassName();
    if (MonoClass* klass = GetManagedClass())
        return EngineString(MONO(mono_class_get_name)(klass));
    return EngineString();
}

EngineString MonoBehaviour::GetScriptFullClassName() const
{
    if (MonoScript* script = GetScript())
        return script->GetFullClassName();
    MonoClass* klass = GetManagedClass();
    if (klass == nullptr)
        return EngineString();
    EngineString name(MONO(mono_class_get_namespace)(klass));
    // Class Door in namespace Game gives "Game.Door"; without a namespace the dot is left out and
    // the name is "Door".
    if (!name.empty())
        name += '.';
    name += MONO(mono_class_get_name)(klass);
    return name;
}

// Null stands both for a missing method and for a behaviour with no usable script, so callers need
// only one test. The pointer belongs to the cache and must not be kept across a rebuild.
const ManagedMethod* MonoBehaviour::GetMethod(int index) const
{
    if (m_Methods == nullptr || index < 0 || index >= static_cast<int>(m_Methods->size()))
        return nullptr;
    return (*m_Methods)[index];
}

// m_Name counts only while there is no game object, as for a script asset; SetName follows the
// same split, and stores null as an empty name.
const char* MonoBehaviour::GetName() const
{
    if (GetGameObject() != nullptr)
        return Behaviour::GetName();
    return m_Name.c_str();
}

void MonoBehaviour::SetName(const char* name)
{
    if (GetGameObject() != nullptr)
        Behaviour::SetName(name);
    else
        m_Name = name != nullptr ? name : "";
}

// False without a game object, so CallMethodIfActive never reaches a script asset's methods; the
// paths for assets use CallMethod instead.
bool MonoBehaviour::IsGameObjectActive() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}

// Scripts may still hold the managed object afterwards, so its ID and native pointer are cleared
// before the wrapper link is dropped. A second call finds no instance and does nothing.
void MonoBehaviour::DetachInstance()
{
    MonoObject* instance = GetInstance();
    if (instance == nullptr)
        return;
    SetManagedObjectInstanceID(instance, 0);
    SetManagedObjectNativePointer(instance, nullptr);
    SetManagedWrapper(nullptr);
}

// m_Script keeps its ID. With m_Cache null, a later SetScript with that same ID does not take its
// early return and builds a new instance.
void MonoBehaviour::DetachForReload()
{
    DetachInstance();
    m_Methods = nullptr;
    ScriptMethodCache::Release(m_Cache);
    m_Cache = nullptr;
}

// Drops the old instance and cache, then binds a new pair. For an unusable type it returns false
// but keeps the new cache, so GetScriptType can still tell the type, while m_Methods stays null
// and GetMethod finds nothing.
bool MonoBehaviour::RebuildInstance(MonoClass* klass, MonoObject* existingInstance)
{
    DetachInstance();
    m_Methods = nullptr;
    ScriptMethodCache::Release(m_Cache);
    m_Cache = nullptr;

    bool editorScript = false;
    if (MonoScript* script = GetScript())
    {
        // The script asset overrides the class passed in; the argument counts only when m_Script
        // resolves to no script.
        klass = script->GetClass();
        editorScript = script->IsEditorScript();
    }
    m_Cache = ScriptMethodCache::FindOrCreate(klass, editorScript, this);
    // This is the reference that the destructor, DetachForReload or the next rebuild gives back
    // with Release.
    ScriptMethodCache::AddReference(m_Cache);
    if (!IsUsableScriptType(m_Cache->GetScriptType()))
    {
        ScriptWarning(ScriptTypeMessage(m_Cache->GetScriptType(), GetScriptFullClassName().c_str()), GetInstanceID());
        return false;
    }
    m_Methods = &m_Cache->GetMethods();
    if (existingInstance != nullptr)
    {
        // An adopted instance is only bound; its constructor is not run here.
        CreateManagedWrapper(existingInstance, this);
        return true;
    }
    MonoObject* instance = NewManagedObject(m_Cache->GetClass());
    if (instance == nullptr)
    {
        char text[1024];
        std::snprintf(text, sizeof(text), "The script behaviour '%s' could not be instantiated!",
                      GetScriptFullClassName().c_str());
        ScriptWarning(EngineString(text), GetInstanceID());
        return false;
    }
    // Bound before the constructor runs, so that script code in the constructor can already reach
    // the native object.
    CreateManagedWrapper(instance, this);
    MonoObject* exception = nullptr;
    CallDefaultConstructor(instance, &exception);
    // A throwing constructor is logged, but the instance stays bound and the result is still true.
    if (exception != nullptr)
        LogManagedException(exception, GetInstanceID(), "");
    return true;
}

bool MonoBehaviour::SetScript(std::int32_t scriptInstanceID, MonoObject* existingInstance)
{
    // The same script with a cache in place is not rebuilt, so reading a record again keeps the
    // instance. The result then only tells whether the script's class exists.
    if (scriptInstanceID == m_Script.GetInstanceID() && m_Cache != nullptr)
    {
        if (m_Cache->GetClass() == nullptr)
            ScriptWarning(EngineString("The referenced script on this Behaviour is missing!"), GetInstanceID());
        return m_Cache->GetClass() != nullptr;
    }
    m_Script.SetInstanceID(scriptInstanceID);
    MonoScript* script = GetScript();
    MonoClass* klass = script != nullptr ? script->GetClass() : nullptr;
    return RebuildInstanceOutsideActiveState(klass, existingInstance);
}

void MonoBehaviour::SetScriptReferenceOnly(std::int32_t scriptInstanceID)
{
    // A behaviour that already took a record keeps its reference and record in step.
    if (m_Cache != nullptr)
    {
        SetScript(scriptInstanceID, nullptr);
        return;
    }
    m_Script.SetInstanceID(scriptInstanceID);
}

// The instance is replaced while the behaviour is out of its active state, so the old instance
// leaves the update lists and the new one enters them.
bool MonoBehaviour::RebuildInstanceOutsideActiveState(MonoClass* klass, MonoObject* existingInstance)
{
    const bool wasActive = IsInActiveState();
    if (wasActive)
        LeaveActiveState();
    // Read beforehand, because the lookup after the rebuild must not touch a destroyed object.
    const std::int32_t instanceID = GetInstanceID();
    const bool made = RebuildInstance(klass, existingInstance);
    // The script's constructor may have destroyed this behaviour: nothing of it is read then.
    if (FindObjectByInstanceID(instanceID) == nullptr)
        return false;
    // The state is asked again, since script code that ran meanwhile may have disabled the
    // behaviour or deactivated its game object.
    if (wasActive && IsInActiveState())
        EnterActiveState();
    return made;
}

bool MonoBehaviour::SetClassAndCreateInstance(MonoClass* klass, MonoObject* existingInstance)
{
    if (klass == nullptr)
    {
        if (GetManagedClass() == nullptr)
            ScriptWarning(EngineString("The referenced script on this Behaviour is missing!"), GetInstanceID());
        return false;
    }
    // Going through the script asset records it in m_Script; a class without one is bound
    // directly.
    if (MonoScript* script = FindScriptForClassChecked(klass))
        return SetScript(script->GetInstanceID(), existingInstance);
    return RebuildInstanceOutsideActiveState(klass, existingInstance);
}

// Takes over only the script, or the bare class when the source has no script asset; the source's
// field values are not copied.
void MonoBehaviour::CopyScriptFrom(MonoBehaviour& source)
{
    if (MonoScript* script = source.GetScript())
        SetScript(script->GetInstanceID(), nullptr);
    else
        SetClassAndCreateInstance(source.GetManagedClass(), nullptr);
}

// Each failure gives null, but a class that simply has no script asset logs nothing, because
// SetClassAndCreateInstance can go on with the class alone.
MonoScript* FindScriptForClassChecked(MonoClass* klass)
{
    char text[1024];
    if (klass == nullptr)
    {
        ErrorString("Instance couldn't be created because type was null.");
        return nullptr;
    }
    MonoManager* manager = FetchMonoManager();
    MonoScript* script = manager != nullptr ? manager->FindScriptForClass(klass) : nullptr;
    if (script == nullptr)
        return nullptr;
    if (!IsUsableScriptType(script->GetScriptType()))
    {
        std::snprintf(text, sizeof(text),
                      "Instance of %s couldn't be created. The the script class needs to derive from ScriptableObject.",
                      MONO(mono_class_get_name)(klass));
        ErrorString(text);
        return nullptr;
    }
    if (script->GetClass() == nullptr)
    {
        std::snprintf(text, sizeof(text),
                      "Instance of %s couldn't be created. All script needs to successfully compile first!",
                      MONO(mono_class_get_name)(klass));
        ErrorString(text);
        return nullptr;
    }
    return script;
}

void MonoBehaviour::ResetAndAwake()
{
    Reset();
    ResetFromContext();
    AwakeAfterLoad(kAwakeCreatedAtRuntime);
}

// False means the method threw. Nothing of the behaviour is read after the invoke, since the
// method may have destroyed it.
bool MonoBehaviour::CallMethod(const ManagedMethod* method)
{
    ManagedCall call(method);
    call.SetTarget(GetInstance());
    call.SetContext(GetInstanceID());
    MonoObject* exception = nullptr;
    call.InvokeWithException(&exception);
    return exception == nullptr;
}

void MonoBehaviour::CallMethodIfActive(int index)
{
    const ManagedMethod* method = GetMethod(index);
    if (method != nullptr && IsGameObjectActive())
        CallMethod(method);
}

void MonoBehaviour::CallAwake()
{
    // Set before the call, so an entry to the active state from inside Awake does not run it
    // twice, and set even without an Awake method, because PrepareForDestruction calls OnDestroy
    // only when it is true.
    m_DidAwake = true;
    const ManagedMethod* awake = GetMethod(kScriptAwake);
    if (awake == nullptr)
        return;
    MonoObject* instance = GetInstance();
    // An Awake that throws disables the behaviour, unless that Awake also destroyed it.
    if (!CallMethod(awake) && IsInstanceAlive(instance))
        SetEnabled(false);
}

void MonoBehaviour::CallStartIfNeeded()
{
    if (m_DidStart)
        return;
    // The queued call, the update passes and RenderObject all come here; setting the flag first
    // keeps Start to one run, even if Start leads back here.
    m_DidStart = true;
    MonoObject* instance = GetInstance();
    if (const ManagedMethod* main = GetMethod(kScriptCoroutineMain))
        CallMethodOrCoroutine(main, nullptr);
    // Main runs before Start and may destroy the behaviour, after which its methods must not be
    // looked up.
    if (!IsInstanceAlive(instance))
        return;
    if (const ManagedMethod* start = GetMethod(kScriptCoroutineStart))
        CallMethodOrCoroutine(start, nullptr);
}

void MonoBehaviour::RenderObject()
{
    MonoObject* instance = GetInstance();
    if (instance == nullptr)
        return;
    CallStartIfNeeded();
    if (IsInstanceAlive(instance))
        CallMethodIfActive(kScriptOnRenderObject);
}

// The result tells whether the instance is still alive, not whether OnDisable was called.
// Behaviours that are not script assets are left alone.
bool MonoBehaviour::CallOnDisableForAsset()
{
    MonoObject* instance = GetInstance();
    if (!IsScriptAsset(GetScriptType()) || GetScript() == nullptr || instance == nullptr)
        return IsInstanceAlive(instance);
    if (const ManagedMethod* disable = GetMethod(kScriptOnDisable))
        CallMethod(disable);
    if (!IsInstanceAlive(instance))
        return false;
    if (const ManagedMethod* disableInternal = GetMethod(kScriptOnDisableInternal))
        CallMethod(disableInternal);
    return IsInstanceAlive(instance);
}

// An enabled behaviour on an active game object goes straight to the base class. The rest is
// handled here: a disabled component on an active object gets Awake but no OnEnable, one on an
// inactive object gets neither yet, and a script asset gets both.
void MonoBehaviour::AwakeAfterLoad(int awakeMode)
{
    if (GameObject* gameObject = GetGameObject())
        gameObject->UpdateMessageInterest();
    MonoObject* instance = GetInstance();
    if (instance == nullptr)
    {
        Behaviour::AwakeAfterLoad(awakeMode);
        return;
    }
    const bool gameObjectActive = IsGameObjectActive();
    if ((awakeMode & 0x10) != 0 && gameObjectActive)
    {
        CallMethodIfActive(kScriptOnDidApplyAnimationProperties);
        if (!IsInstanceAlive(instance))
            return;
    }
    if (GetEnabled() && gameObjectActive)
    {
        Behaviour::AwakeAfterLoad(awakeMode);
        return;
    }
    const bool scriptAsset = IsScriptAsset(GetScriptType());
    // m_DidAwake keeps a second load from repeating Awake, and with it the OnEnable of a script
    // asset.
    if (!m_DidAwake && (gameObjectActive || scriptAsset))
    {
        CallAwake();
        if (!IsInstanceAlive(instance))
            return;
        if (scriptAsset)
        {
            if (const ManagedMethod* enable = GetMethod(kScriptOnEnable))
                CallMethod(enable);
            if (!IsInstanceAlive(instance))
                return;
        }
    }
    Behaviour::AwakeAfterLoad(awakeMode);
}

// Start is queued and the lists are joined before any script code runs, so if Awake or OnEnable
// leaves the active state, LeaveActiveState finds these steps done and can undo them.
void MonoBehaviour::EnterActiveState()
{
    MonoObject* instance = GetInstance();
    if (instance == nullptr)
        return;
    const bool hasStart = GetMethod(kScriptCoroutineStart) != nullptr || GetMethod(kScriptCoroutineMain) != nullptr;
    if (hasStart)
    {
        // Queued by instance ID and not by pointer. If Start has already run in an earlier active
        // period, the call finds m_DidStart set and does nothing.
        if (DelayedCallManager* calls = GetDelayedCallManager())
            calls->CallDelayed(&DelayedStartCall, GetInstanceID(), kStartCallDelay, nullptr, 0.0f, nullptr, kStartCallModes);
    }
    MonoScript* script = GetScript();
    // Without a script asset the order is 0. It applies to the three update lists only; the render
    // and GUI lists place by front or back.
    const int order = script != nullptr ? script->GetExecutionOrder() : 0;
    if (GetMethod(kScriptUpdate) != nullptr)
        GetUpdateBehaviourList().Add(m_UpdateNode, order);
    if (GetMethod(kScriptFixedUpdate) != nullptr)
        GetFixedUpdateBehaviourList().Add(m_FixedUpdateNode, order);
    if (GetMethod(kScriptLateUpdate) != nullptr)
        GetLateUpdateBehaviourList().Add(m_LateUpdateNode, order);
    if (GetMethod(kScriptOnRenderObject) != nullptr)
        GetRenderObjectBehaviours().AddAtFront(m_RenderObjectNode);
    if (GetMethod(kScriptOnGUI) != nullptr)
        GetGUIBehaviours().AddAtBack(m_GUINode);
    // Awake and OnEnable may disable the behaviour or deactivate its game object: one that left the
    // active state meanwhile gets no OnEnable and no engine hooks, which its leaving could not undo.
    // One that also entered it again got both from that inner entry.
    ActiveStateEntryScope entry(this);
    // Awake runs on the first entry only; a later entry, or one after AwakeAfterLoad called it for
    // a disabled behaviour, goes straight to OnEnable.
    if (!m_DidAwake)
    {
        CallAwake();
        if (!IsInstanceAlive(instance) || !IsInActiveState() || entry.EnteredAgain())
            return;
    }
    CallMethodIfActive(kScriptOnEnable);
    if (!IsInstanceAlive(instance) || !IsInActiveState() || entry.EnteredAgain())
        return;
    EnterEngineCallbacks();
}

// Takes out all five nodes whatever the script defines, so it also runs for nodes that were never
// added, and again in the destructor after LeaveActiveState.
void MonoBehaviour::LeaveLists()
{
    BehaviourUpdateList::Remove(m_UpdateNode);
    BehaviourUpdateList::Remove(m_FixedUpdateNode);
    BehaviourUpdateList::Remove(m_LateUpdateNode);
    BehaviourCallList::Remove(m_GUINode);
    BehaviourCallList::Remove(m_RenderObjectNode);
}

void MonoBehaviour::LeaveActiveState()
{
    // Done first, so the lists no longer hold the behaviour while its OnDisable runs.
    LeaveLists();
    MonoObject* instance = GetInstance();
    if (instance != nullptr && GetMethod(kScriptOnRenderImage) != nullptr)
        RemoveImageFilter();
    if (!IsInstanceAlive(instance))
        return;
    if (const ManagedMethod* disable = GetMethod(kScriptOnDisable))
        CallMethod(disable);
    if (!IsInstanceAlive(instance))
        return;
    if (const ManagedMethod* disableInternal = GetMethod(kScriptOnDisableInternal))
        CallMethod(disableInternal);
    if (!IsInstanceAlive(instance))
        return;
    if (GetMethod(kScriptCoroutineStart) != nullptr || GetMethod(kScriptCoroutineMain) != nullptr)
    {
        // Same ID and function as in EnterActiveState. A Start that has not run stays due, and the
        // next entry queues it again.
        if (DelayedCallManager* calls = GetDelayedCallManager())
            calls->CancelCallDelayed(GetInstanceID(), &DelayedStartCall, nullptr, nullptr);
    }
    BypassAudioFilter(true);
}

// Every update pass runs Start first when it is still due; Start may destroy the instance.
void MonoBehaviour::CallUpdateMethod(int method)
{
    MonoObject* instance = GetInstance();
    if (instance == nullptr)
        return;
    CallStartIfNeeded();
    if (IsInstanceAlive(instance))
        CallMethodIfActive(method);
}

void MonoBehaviour::Update() { CallUpdateMethod(kScriptUpdate); }
void MonoBehaviour::FixedUpdate() { CallUpdateMethod(kScriptFixedUpdate); }
void MonoBehaviour::LateUpdate() { CallUpdateMethod(kScriptLateUpdate); }

void MonoBehaviour::Deactivate(int deactivateMode)
{
    // Every mode but 1 stops the coroutines, and does so before the base class acts.
    if (deactivateMode != 1)
        StopAllCoroutines();
    Behaviour::Deactivate(deactivateMode);
}

void MonoBehaviour::PrepareForDestruction()
{
    // Reached when script code run from here, such as OnDestroy, destroys the object again; the
    // flag is never cleared here, so the callbacks cannot run twice.
    if (m_IsDestroying)
    {
        ErrorStringObject("DestroyImmediate should not be called on the same game object when destroying a MonoBehaviour",
                          GetInstanceID());
        return;
    }
    m_IsDestroying = true;
    MonoObject* instance = GetInstance();
    // A behaviour whose Awake never ran gets no OnDestroy either.
    if (instance == nullptr || !m_DidAwake)
        return;
    // Only assets get OnDisable here; a component gets it from LeaveActiveState.
    if (IsScriptAsset(GetScriptType()))
    {
        if (const ManagedMethod* disable = GetMethod(kScriptOnDisable))
            CallMethod(disable);
        if (IsInstanceAlive(instance))
        {
            if (const ManagedMethod* disableInternal = GetMethod(kScriptOnDisableInternal))
                CallMethod(disableInternal);
        }
    }
    if (!IsInstanceAlive(instance))
        return;
    if (const ManagedMethod* destroy = GetMethod(kScriptOnDestroy))
        CallMethod(destroy);
}

// One body serves writing, reading and ID remapping. Without an instance, as when the script's
// class is missing, only the base data, the script reference and the name are transferred.
template <typename TransferFunction>
void MonoBehaviour::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    // Read into a copy, so m_Script still holds the old ID when SetScript compares. Reading into
    // the member would make a changed script look unchanged, and the old instance would stay.
    PPtr<MonoScript> script = m_Script;
    transfer.Transfer(script, "m_Script");
    EngineString name = m_Name;
    transfer.Transfer(name, "m_Name", 1);
    const std::int32_t instanceID = GetInstanceID();
    bool constructed = false;
    if constexpr (TransferFunction::kIsRemap)
    {
        // A remap rebuilds the instance only when the script's ID really changes; otherwise the
        // present instance goes on to have its own fields remapped below.
        if (transfer.AssignsReadValues() && script != m_Script)
        {
            SetScript(script.GetInstanceID(), nullptr);
            constructed = true;
        }
    }
    else if constexpr (TransferFunction::kIsReading)
    {
        m_Name = name;
        // The instance exists before the script's own fields are read.
        SetScript(script.GetInstanceID(), nullptr);
        constructed = true;
    }
    // The script's constructor runs in SetScript and may destroy this behaviour or its game object
    // (a singleton finding an older copy): the transfer ends there. The loading thread reads
    // objects that are registered only when they are integrated, so it cannot look them up.
    if (constructed && !transfer.HasOption(TransferOptions::ThreadedLoad) && FindObjectByInstanceID(instanceID) != this)
        return;
    if (MonoObject* instance = GetInstance())
        TransferScriptInstance(transfer, instance, GetManagedClass(), m_Cache);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(MonoBehaviour)
