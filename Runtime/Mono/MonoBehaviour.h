#pragma once

#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"

#include <cstdint>
#include <vector>

class MonoScript;
class ScriptMethodCache;
struct MessageData;

// The component that carries one instance of a managed script class (class 114); also the native
// side of script assets deriving from ScriptableObject, which have no game object. The managed
// instance is the object's managed wrapper.
//
// Calls into scripts may destroy the behaviour: after each one, only the managed instance held on
// the stack is consulted (IsInstanceAlive) before this object is touched again.
class MonoBehaviour : public Behaviour
{
public:
    MonoBehaviour(MemoryLabel label, ObjectCreationMode mode);
    ~MonoBehaviour() override;

    int GetClassIDVirtual() const override { return ClassID::MonoBehaviour; }
    void AwakeAfterLoad(int awakeMode) override;
    const char* GetName() const override;
    void SetName(const char* name) override;
    std::uint32_t ReportMessageInterest() override;
    // The will-destroy step: OnDisable for script assets, then OnDestroy, once Awake has run.
    void PrepareForDestruction() override;
    void Deactivate(int deactivateMode) override;
    void Update() override;
    void FixedUpdate() override;
    void LateUpdate() override;
    void EnterActiveState() override;
    void LeaveActiveState() override;

    bool SetScript(std::int32_t scriptInstanceID, MonoObject* existingInstance);
    // Stores the script reference of a behaviour that has no instance yet, making none: data
    // writers running no managed runtime, where every script's class is missing, would otherwise
    // log each one as missing. The player makes the instance when it loads the data.
    void SetScriptReferenceOnly(std::int32_t scriptInstanceID);
    bool SetClassAndCreateInstance(MonoClass* klass, MonoObject* existingInstance);
    void CopyScriptFrom(MonoBehaviour& source);
    // The reset operations, then an awake as made at run time.
    void ResetAndAwake();

    MonoObject* GetInstance() const { return static_cast<MonoObject*>(GetManagedWrapper()); }
    static bool IsInstanceAlive(MonoObject* instance);
    MonoScript* GetScript() const;
    std::int32_t GetScriptInstanceID() const { return m_Script.GetInstanceID(); }
    MonoClass* GetManagedClass() const;
    int GetScriptType() const;
    EngineString GetScriptClassName() const;
    EngineString GetScriptFullClassName() const;
    ScriptMethodCache* GetMethodCache() const { return m_Cache; }
    const ManagedMethod* GetMethod(int index) const;
    bool DidAwake() const { return m_DidAwake; }
    bool DidStart() const { return m_DidStart; }
    bool IsDestroying() const { return m_IsDestroying; }
    bool GetUseGUILayout() const { return m_UseGUILayout; }
    void SetUseGUILayout(bool use) { m_UseGUILayout = use; }

    bool CallMethod(const ManagedMethod* method);
    void CallMethodIfActive(int index);
    void CallStartIfNeeded();
    void CallUpdateMethod(int method);
    void CallAwake();
    // The camera registry's render-object call: Start when due, then OnRenderObject.
    void RenderObject();
    // The GUI manager's call for a behaviour in its list: OnGUI between the managed GUI's begin and
    // end; answers whether it finished (without an exception, or with one the managed GUI accepted
    // as the end of its pass). The manager reads whether the event was used from the GUI state.
    bool DoGUI(int layoutType, int skinMode);
    // The image filter the camera runs: Start when due, then OnRenderImage(source, destination).
    static void RunImageFilter(Object* behaviour, Object* source, Object* destination);
    // The audio module's filter of this behaviour, once made.
    void* GetAudioFilter() const { return m_AudioFilter; }
    // The script filter, made when the script reads audio and the game object is active (a
    // listener or source collecting filters may ask before the behaviour's own activation does).
    void* GetOrCreateAudioFilter();
    bool IsListedForRenderObject() const { return m_RenderObjectNode.IsInList(); }
    bool IsListedForGUI() const { return m_GUINode.IsInList(); }
    bool CallOnDisableForAsset();
    const ManagedMethod* FindMethod(const char* name) const;
    bool CallMethodByName(const char* name);
    // Calls the method with no or one argument, converting the argument where the parameter allows.
    MonoObject* InvokeMethod(const ManagedMethod* method, MonoObject* argument, MonoObject** exception);
    // InvokeMethod; a returned enumerator is handed to the coroutine starter.
    MonoObject* CallMethodOrCoroutine(const ManagedMethod* method, MonoObject* argument);
    // Assembly reload: cuts the instance loose and drops the cache record.
    void DetachForReload();

    // Coroutines: the managed Coroutine object of a coroutine still running, else null.
    MonoObject* StartCoroutine(MonoObject* enumerator);
    MonoObject* StartCoroutineByName(const char* name, MonoObject* argument);
    void StopCoroutine(const char* name);
    void StopCoroutine(MonoObject* enumerator);
    void StopAllCoroutines();
    IntrusiveList& GetCoroutineList() { return m_Coroutines; }

    static constexpr int kClassID = ClassID::MonoBehaviour;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    bool RebuildInstance(MonoClass* klass, MonoObject* existingInstance);
    bool RebuildInstanceOutsideActiveState(MonoClass* klass, MonoObject* existingInstance);
    void DetachInstance();
    bool IsGameObjectActive() const;
    void LeaveLists();
    // The image-filter and audio-filter steps of entering and leaving the active state, and the
    // filter's release at destruction.
    void EnterEngineCallbacks();
    void RemoveImageFilter();
    void BypassAudioFilter(bool bypass);
    void ReleaseAudioFilter();

    PPtr<MonoScript> m_Script;
    EngineString m_Name;
    IntrusiveList m_Coroutines;
    ScriptMethodCache* m_Cache = nullptr;
    const std::vector<const ManagedMethod*>* m_Methods = nullptr;
    BehaviourListNode m_UpdateNode{this};
    BehaviourListNode m_FixedUpdateNode{this};
    BehaviourListNode m_LateUpdateNode{this};
    BehaviourListNode m_GUINode{this};
    BehaviourListNode m_RenderObjectNode{this};
    void* m_AudioFilter = nullptr;
    bool m_DidAwake = false;
    bool m_DidStart = false;
    bool m_UseGUILayout = true;
    bool m_IsDestroying = false;
};

Object* ProduceMonoBehaviour(MemoryLabel label, ObjectCreationMode mode);
void InitializeMonoBehaviourClass();
// Fills the script layer's cell of calls for the render-object and GUI lists.
void InstallScriptBehaviourCalls();
// Makes the immediate-mode GUI when it is not there yet and gives it the GUI behaviours, their
// OnGUI calls and the managed master event; fills the loop's mouse-message step.
void InstallIMGUIScriptHooks();
// The script asset registered for a class, refusing classes that cannot be instantiated.
MonoScript* FindScriptForClassChecked(MonoClass* klass);

// The animation binding of script components (class 114, custom binding type kBehaviourEnabled):
// only "m_Enabled", a bool value read as 1 or 0; written values further than 0.001 from 0 enable
// the behaviour.
bool IsMonoBehaviourAnimatedProperty(const char* propertyName);
float GetMonoBehaviourAnimatedValue(const MonoBehaviour& behaviour);
void SetMonoBehaviourAnimatedValue(MonoBehaviour& behaviour, float value);

// Receives the enumerator a script method returned (the coroutine system installs it).
typedef void (*ScriptCoroutineStarter)(MonoBehaviour& behaviour, MonoObject* enumerator, const ManagedMethod* method);
void SetScriptCoroutineStarter(ScriptCoroutineStarter starter);
