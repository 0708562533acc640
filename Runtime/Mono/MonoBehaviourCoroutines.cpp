// Starting and stopping the coroutines of a script component.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <cstdio>
#include <cstring>

namespace
{
// Match callback for both the delayed-call queue and the list walk; userData must be a Coroutine.
// A coroutine begun by StartCoroutine has no method, because null is passed to Create there, so
// stopping by name does not find it.
bool MatchesMethodName(void* userData, void* matchData)
{
    const ManagedMethod* method = static_cast<Coroutine*>(userData)->GetMethod();
    return method != nullptr && std::strcmp(ManagedMethodName(method), static_cast<const char*>(matchData)) == 0;
}

// Compares object identity: the caller has to pass the very enumerator the coroutine was started
// with, not another one made by the same method.
bool MatchesEnumerator(void* userData, void* matchData)
{
    return static_cast<Coroutine*>(userData)->GetEnumerator() == matchData;
}

// The oldest coroutine of the list that matches, walking from the back.
Coroutine* FindOldest(IntrusiveList& list, DelayedCallMatch match, void* matchData)
{
    // The test for First() comes before the step, so Previous() is not taken from the front node.
    // With nodes A (front), B and C the visits are C, B, A, and then the walk ends with null.
    for (IntrusiveListNode* node = list.Last(); node != nullptr; node = node == list.First() ? nullptr : node->Previous())
    {
        Coroutine* coroutine = Coroutine::FromListNode(node);
        if (match(coroutine, matchData))
            return coroutine;
    }
    return nullptr;
}

// A behaviour without a game object counts as inactive, so script assets cannot start coroutines.
bool IsActiveInHierarchy(MonoBehaviour& behaviour)
{
    Morvo::GameObject* gameObject = behaviour.GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}
} // namespace

MonoObject* MonoBehaviour::StartCoroutine(MonoObject* enumerator)
{
    if (!IsActiveInHierarchy(*this))
    {
        char text[1024];
        std::snprintf(text, sizeof(text), "Coroutine couldn't be started because the the game object '%s' is inactive!",
                      GetName());
        ErrorStringObject(text, GetInstanceID());
        return nullptr;
    }
    // The null stands for the method: only the enumerator is known here.
    return WrapCoroutine(Coroutine::Create(*this, enumerator, nullptr));
}

// Invokes the named method to obtain its enumerator and starts that. An inactive object, an
// unknown name and an exception are each logged; a missing instance or a method returning null
// just gives null.
MonoObject* MonoBehaviour::StartCoroutineByName(const char* name, MonoObject* argument)
{
    char text[1024];
    // Held on the stack because the method invoked below may destroy this behaviour, and the
    // checks after it rely on the instance alone.
    MonoObject* instance = GetInstance();
    if (!IsActiveInHierarchy(*this))
    {
        std::snprintf(text, sizeof(text), "Coroutine '%s' couldn't be started because the the game object '%s' is inactive!",
                      name, GetName());
        ErrorStringObject(text, GetInstanceID());
        return nullptr;
    }
    if (instance == nullptr)
        return nullptr;
    const ManagedMethod* method = FindMethod(name);
    if (method == nullptr)
    {
        std::snprintf(text, sizeof(text), "Coroutine '%s' couldn't be started!", name);
        ErrorStringObject(text, GetInstanceID());
        return nullptr;
    }
    MonoObject* exception = nullptr;
    MonoObject* result = InvokeMethod(method, argument, &exception);
    if (exception != nullptr)
    {
        // The ID is taken from the held instance, since this object may no longer exist after the
        // call.
        LogManagedException(exception, ManagedObjectToInstanceID(instance), "");
        return nullptr;
    }
    // The alive check must come before *this is handed on.
    if (result == nullptr || !IsInstanceAlive(instance))
        return nullptr;
    return WrapCoroutine(StartCoroutineManaged(*this, method, result));
}

void MonoBehaviour::StopCoroutine(const char* name)
{
    if (name == nullptr)
        return;
    void* matchData = const_cast<char*>(name);
    // Queued waits are cancelled first. A coroutine that is waiting for another coroutine or an
    // operation, or is running a step, has no queued call to cancel and is found through the list
    // below, which stops at most one per call.
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->CancelCallDelayed(GetInstanceID(), &ContinueCoroutine, &MatchesMethodName, matchData);
    if (Coroutine* coroutine = FindOldest(m_Coroutines, &MatchesMethodName, matchData))
        coroutine->Stop();
}

// Works as the overload by name does, with the enumerator's identity as the key.
void MonoBehaviour::StopCoroutine(MonoObject* enumerator)
{
    if (enumerator == nullptr)
        return;
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->CancelCallDelayed(GetInstanceID(), &ContinueCoroutine, &MatchesEnumerator, enumerator);
    if (Coroutine* coroutine = FindOldest(m_Coroutines, &MatchesEnumerator, enumerator))
        coroutine->Stop();
}

void MonoBehaviour::StopAllCoroutines()
{
    // The list decides whether there is work: when it is empty the delayed-call queue is not
    // consulted.
    if (m_Coroutines.Empty())
        return;
    if (DelayedCallManager* calls = GetDelayedCallManager())
    {
        const CoroutineDownloadHooks* downloads = GetCoroutineDownloadHooks();
        // Without download hooks the second callback is ContinueCoroutine again, so the pair
        // cancelled below names the same callback twice.
        DelayedCallback poll = downloads != nullptr && downloads->pollCallback != nullptr ? downloads->pollCallback
                                                                                            : &ContinueCoroutine;
        calls->CancelCallDelayedPair(GetInstanceID(), &ContinueCoroutine, poll);
    }
    // Cancelling released the queued waits; what is left waits for a coroutine or an operation, or
    // is running a step right now.
    while (IntrusiveListNode* node = m_Coroutines.Last())
        Coroutine::FromListNode(node)->Stop();
}
