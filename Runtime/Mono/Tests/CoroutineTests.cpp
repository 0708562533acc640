// Coroutines of script components stepped by the player loop.
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/OwnedNativeValues.h"
#include "Runtime/Mono/Tests/ScriptFrameFixture.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <chrono>
#include <thread>

namespace
{
// Finished on the loading thread; nothing to integrate.
class TestOperation : public AsyncOperation
{
public:
    void Perform() override { SetFinished(); }
};

TestOperation* g_Operation = nullptr;

MonoObject* NativeOperation()
{
    MonoClass* klass = FetchMonoManager()->GetCommonClasses().Class(kCommon_AsyncOperation);
    MonoObject* managed = NewManagedObject(klass);
    MonoClassField* field = MONO(mono_class_get_field_from_name)(klass, "m_Ptr");
    void* pointer = g_Operation;
    MONO(mono_field_set_value)(managed, field, &pointer);
    // As the engine's own requests do: only the wrapper that made the operation reaches it.
    AdoptNativeValue(managed, g_Operation);
    return managed;
}

int CoroutineCount(MonoBehaviour& behaviour)
{
    int count = 0;
    IntrusiveList& list = behaviour.GetCoroutineList();
    for (IntrusiveListNode* node = list.First(); node != nullptr; node = list.After(*node))
        ++count;
    return count;
}

MonoObject* Enumerator(MonoBehaviour& behaviour, const char* method, const char* tag)
{
    void* arguments[1] = {MONO(mono_string_new_wrapper)(tag)};
    MonoMethod* found = MONO(mono_class_get_method_from_name)(MONO(mono_object_get_class)(behaviour.GetInstance()), method, 1);
    MonoObject* exception = nullptr;
    return MONO(mono_runtime_invoke)(found, behaviour.GetInstance(), arguments, &exception);
}

class Coroutines : public ScriptFrameFixture
{
};
} // namespace

TEST_F(Coroutines, YieldNullStepsOncePerFrameAfterUpdate)
{
    AddScript(*NewGameObject("Hero"), "YieldNull");
    Frames(5);
    EXPECT_EQ("step0@1;Update@1;Update@2;step1@2;Update@3;step2@3;Update@4;end@4;Update@5;", TakeTrace());
    EXPECT_EQ(Calls().GetQueuedCount(), 0u);
}

TEST_F(Coroutines, WaitsResumeAtTheirPointsOfTheFrame)
{
    Morvo::GameObject* frame = NewGameObject("Frame");
    AddScript(*frame, "EndOfFrame");
    Frames(2);
    EXPECT_EQ("start@1;LateUpdate@1;eof@1;LateUpdate@2;", TakeTrace());
    DestroyObjectImmediate(frame);

    // Half a second per frame: the yield at 1.5 s waits for 3.0 s.
    AddScript(*NewGameObject("Timer"), "Seconds");
    Frames(4);
    EXPECT_EQ("start@3;waited@6;", TakeTrace());

    // No time manager runs fixed steps here: the wait holds until the fixed-step pass runs.
    AddScript(*NewGameObject("Fixed"), "FixedStep");
    Frames(2);
    EXPECT_EQ("", TakeTrace());
    Calls().Update(kRunFixedFrameRate);
    EXPECT_EQ("fixed;", TakeTrace());
}

TEST_F(Coroutines, YieldingAFinishedCoroutineGoesOnInTheSameStep)
{
    AddScript(*NewGameObject("Hero"), "WaitsForFinished");
    Frames(5);
    const std::string trace = TakeTrace();
    EXPECT_NE(trace.find("quick done@2;"), std::string::npos) << trace;
    EXPECT_NE(trace.find("before@4;after@4;"), std::string::npos) << trace;
}

// Waits that end at once go on within the step, however many follow each other: 50,000 yields of
// a finished coroutine, and a chain of 50,000 coroutines each waiting for the next, all resumed by
// the last one's end. Each such wait used to nest the next step inside the last, until the stack
// ran out and the step was refused with a StackOverflowException that ended the coroutine.
TEST_F(Coroutines, WaitsThatEndAtOnceGoOnWithinTheStepHoweverManyFollowEachOther)
{
    LogEntryCapture log;
    MonoBehaviour* yielder = AddScript(*NewGameObject("Yielder"), "YieldsFinishedOften");
    Frames(3);
    EXPECT_EQ(TakeTrace(), "yielded 50000@3;");
    EXPECT_EQ(CoroutineCount(*yielder), 0);

    MonoBehaviour* chain = AddScript(*NewGameObject("Chain"), "WaitsInALongChain");
    Frames(3);
    EXPECT_EQ(ReadStaticInt("CoroutineTests", "WaitsInALongChain", "Resumed"), 49999);
    EXPECT_EQ(CoroutineCount(*chain), 0);
    EXPECT_EQ(Calls().GetQueuedCount(), 0u);
    EXPECT_TRUE(log.Messages().empty()) << log.Messages().front();
}

// A chain of 300,000 coroutines each waiting for the next, whose owner goes while they wait, ends
// link by link: each link's end used to end the next inside it, nesting until the process crashed.
TEST_F(Coroutines, ALongChainOfWaitsWhoseOwnerGoesEndsLinkByLink)
{
    LogEntryCapture log;
    Morvo::GameObject* owner = NewGameObject("Gone");
    int length = 300000;
    void* arguments[] = {&length};
    Call(*AddScript(*owner, "WaitsInALongChain"), "SetLength", arguments);
    Frames(2);
    DestroyObjectImmediate(owner);
    Frames(1);
    EXPECT_EQ(ReadStaticInt("CoroutineTests", "WaitsInALongChain", "Resumed"), 0);
    EXPECT_EQ(Calls().GetQueuedCount(), 0u);
    EXPECT_TRUE(log.Messages().empty()) << log.Messages().front();
}

TEST_F(Coroutines, ASecondWaiterOnOneCoroutineLogsAndEnds)
{
    LogEntryCapture log;
    MonoBehaviour* behaviour = AddScript(*NewGameObject("Hero"), "TwoWaiters");
    Frame();
    EXPECT_TRUE(log.Contains("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine can "
                             "wait for another coroutine!"));
    Frames(4);
    EXPECT_EQ("slow done@3;A resumed@3;", TakeTrace());
    EXPECT_EQ(CoroutineCount(*behaviour), 0);
    EXPECT_EQ(Calls().GetQueuedCount(), 0u);
}

// The copy's finalizer used to release the original's record: the original then waited on whatever
// coroutine took its place, and its own finalizer freed that.
TEST_F(Coroutines, AFieldByFieldCopyOfAHandleReleasesNothingOfItsOriginal)
{
    LogEntryCapture log;
    AddScript(*NewGameObject("Hero"), "WaitsOnACopiedHandle");
    Frames(5);
    EXPECT_EQ("quick@1;after@2;slow done@4;", TakeTrace());
    EXPECT_TRUE(log.Messages().empty()) << log.Messages().front();
}

TEST_F(Coroutines, WaitingOnAnAsyncOperationResumesAfterIntegration)
{
    MONO(mono_add_internal_call)("CoroutineTests.Native::Operation", reinterpret_cast<const void*>(&NativeOperation));
    InstallPreloadPlayerLoopServices();
    CreatePersistentObjectManager();
    TestOperation* operation = new TestOperation();
    g_Operation = operation;
    PreloadScheduler& scheduler = PreloadScheduler::Get();
    // Nothing is performed until the coroutine waits.
    scheduler.LockPreloading();
    scheduler.QueueAsyncOperation(operation);
    LogEntryCapture log;
    AddScript(*NewGameObject("Loader"), "WaitsForOperation");
    Frame();
    EXPECT_TRUE(operation->HasCoroutineCallback());
    // A second coroutine yielding the same pending operation is refused and goes on next frame.
    AddScript(*NewGameObject("Second"), "WaitsForSharedOperation");
    Frame();
    EXPECT_TRUE(log.Contains("This asynchronous operation is already being yielded from another coroutine. An "
                             "asynchronous operation can only be yielded once."));
    Frame();
    EXPECT_EQ("waiting@1;second resumed@3;", TakeTrace());

    scheduler.UnlockPreloading();
    std::string trace;
    for (int frame = 0; frame < 400 && trace.empty(); ++frame)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Frame();
        trace = TakeTrace();
    }
    EXPECT_EQ("loaded@" + std::to_string(FrameNumber()) + ";", trace);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FALSE(operation->HasCoroutineCallback());
    // The wait's reference went back; only the test's own is left.
    EXPECT_EQ(operation->GetReferenceCount(), 1);
    scheduler.StopPreloadThread();
    DestroyPreloadScheduler();
    DestroyPersistentObjectManager();
    GetPlayerLoopServices() = PlayerLoopServices();
    operation->Release();
    g_Operation = nullptr;
}

TEST_F(Coroutines, StoppingByNameCancelsEveryQueuedStepOfThatName)
{
    MonoBehaviour* behaviour = AddScript(*NewGameObject("Hero"), "Loops");
    Frames(2);
    EXPECT_EQ("a@1;b@1;other@1;a@2;b@2;other@2;", TakeTrace());
    Call(*behaviour, "StopByName");
    Frame();
    EXPECT_EQ("other@3;", TakeTrace());
    Call(*behaviour, "StopKept");
    Frame();
    EXPECT_EQ("", TakeTrace());
    EXPECT_EQ(CoroutineCount(*behaviour), 0);
    EXPECT_EQ(Calls().GetQueuedCount(), 0u);
}

TEST_F(Coroutines, StoppingByNameEndsOnlyTheOldestWaitingCoroutineOfThatName)
{
    MonoBehaviour* behaviour = AddScript(*NewGameObject("Hero"), "NamedWaiters");
    Frame();
    Call(*behaviour, "StopByName");
    Frames(3);
    EXPECT_EQ("first long done@3;second long done@3;second resumed@3;", TakeTrace());
    EXPECT_EQ(CoroutineCount(*behaviour), 0);
}

TEST_F(Coroutines, DeactivationEndsCoroutinesAndActivationDoesNotRestartThem)
{
    Morvo::GameObject* hero = NewGameObject("Hero");
    MonoBehaviour* behaviour = AddScript(*hero, "Loops");
    Frame();
    EXPECT_EQ("a@1;b@1;other@1;", TakeTrace());
    dynamic_array<void*> enumerators(kMemTempAlloc);
    GetScriptLifecycleHooks()->coroutineEnumerators(behaviour, enumerators);
    EXPECT_EQ(enumerators.size(), 3u);
    hero->SetActive(false);
    EXPECT_EQ(CoroutineCount(*behaviour), 0);
    Frame();
    hero->SetActive(true);
    Frames(2);
    EXPECT_EQ("", TakeTrace());
    EXPECT_EQ(Calls().GetQueuedCount(), 0u);
}

// A coroutine that yields itself, or two that yield each other, wait for ever; stopping them or
// destroying their owner ends every one of them and leaves nothing queued or held.
TEST_F(Coroutines, CoroutinesWaitingInARingEndWithTheirOwner)
{
    for (bool pair : {false, true})
    {
        for (bool destroy : {false, true})
        {
            SCOPED_TRACE(std::string(pair ? "pair" : "self") + (destroy ? ", owner destroyed" : ", stopped"));
            Morvo::GameObject* hero = NewGameObject("Hero");
            MonoBehaviour* ring = AddScript(*hero, "WaitsInARing");
            // Start runs at the first frame, after the field is set.
            bool on = pair;
            MONO(mono_field_set_value)(ring->GetInstance(),
                                       MONO(mono_class_get_field_from_name)(ScriptClass("WaitsInARing"), "Pair"), &on);
            Frames(4);
            const std::string trace = TakeTrace();
            EXPECT_NE(trace.find("first waits@"), std::string::npos) << trace;
            EXPECT_EQ(trace.find("resumed"), std::string::npos) << trace;
            EXPECT_EQ(CoroutineCount(*ring), pair ? 2 : 1);
            if (destroy)
                DestroyObjectImmediate(hero);
            else
                Call(*ring, "StopAll");
            if (!destroy)
            {
                EXPECT_EQ(CoroutineCount(*ring), 0);
            }
            Frames(2);
            EXPECT_EQ(TakeTrace().find("resumed"), std::string::npos);
            EXPECT_EQ(Calls().GetQueuedCount(), 0u);
        }
    }
}

TEST_F(Coroutines, StopAllCoroutinesEndsEveryCoroutineOfTheBehaviourOnly)
{
    MonoBehaviour* first = AddScript(*NewGameObject("First"), "Loops");
    AddScript(*NewGameObject("Second"), "YieldNull");
    Frame();
    TakeTrace();
    Call(*first, "StopAll");
    EXPECT_EQ(CoroutineCount(*first), 0);
    Frame();
    EXPECT_EQ("Update@2;step1@2;", TakeTrace());
}

TEST_F(Coroutines, AStepThatDestroysItsOwnerEndsTheCoroutine)
{
    Morvo::GameObject* hero = NewGameObject("Hero");
    const std::int32_t heroID = hero->GetInstanceID();
    AddScript(*hero, "DestroysOwnerInStep");
    Frames(4);
    EXPECT_EQ(FindObjectByInstanceID(heroID), nullptr);
    EXPECT_EQ("after destroy@2;", TakeTrace());
    EXPECT_EQ(Calls().GetQueuedCount(), 0u);
}

// The engine reads an enumerator's Current after each step; a script's own enumerator may destroy
// its behaviour or game object there, in the step the coroutine's start runs or in a later one,
// before answering a value to wait on. The coroutine ends there whatever it answers: nothing steps
// again and nothing is left queued.
TEST_F(Coroutines, AnEnumeratorWhoseCurrentDestroysItsOwnerEndsTheCoroutine)
{
    for (const char* what : {"self", "owner"})
    {
        for (int at : {1, 2})
        {
            for (const char* yields : {"null", "seconds", "end", "coroutine"})
            {
                SCOPED_TRACE(std::string(what) + " at step " + std::to_string(at) + " yielding " + yields);
                void* arguments[3] = {MONO(mono_string_new_wrapper)(what), &at, MONO(mono_string_new_wrapper)(yields)};
                MonoObject* exception = nullptr;
                MONO(mono_runtime_invoke)(TestMethod("CoroutineTests", "DestroysInCurrent", "Arm"), nullptr, arguments,
                                          &exception);
                ASSERT_EQ(exception, nullptr);
                Morvo::GameObject* hero = NewGameObject("Hero");
                const std::int32_t heroID = hero->GetInstanceID();
                const std::int32_t scriptID = AddScript(*hero, "DestroysInCurrent")->GetInstanceID();
                TakeTrace();
                Frames(4);
                EXPECT_EQ(at == 1 ? "step 1;destroyed;" : "step 1;step 2;destroyed;", TakeTrace());
                EXPECT_EQ(FindObjectByInstanceID(scriptID), nullptr);
                EXPECT_EQ(FindObjectByInstanceID(heroID) == nullptr, std::string(what) == "owner");
                EXPECT_EQ(Calls().GetQueuedCount(), 0u);
                if (Object* alive = FindObjectByInstanceID(heroID))
                    DestroyObjectImmediate(alive);
            }
        }
    }
}

// The engine reads a script exception's Message to log it; a script's own exception may destroy the
// behaviour's game object there. The exception is logged, the object is gone and the frames go on.
TEST_F(Coroutines, AnExceptionWhoseMessageDestroysItsThrowerIsLoggedAndTheFramesGoOn)
{
    for (const char* where : {"Update", "LateUpdate", "coroutine", "Invoke"})
    {
        SCOPED_TRACE(where);
        void* arguments[1] = {MONO(mono_string_new_wrapper)(where)};
        MonoObject* exception = nullptr;
        MONO(mono_runtime_invoke)(TestMethod("CoroutineTests", "ThrowsDestroyingMessage", "Arm"), nullptr, arguments,
                                  &exception);
        ASSERT_EQ(exception, nullptr);
        LogEntryCapture log;
        Morvo::GameObject* hero = NewGameObject("Hero");
        const std::int32_t heroID = hero->GetInstanceID();
        AddScript(*hero, "ThrowsDestroyingMessage");
        TakeTrace();
        Frames(3);
        EXPECT_EQ("message destroys;", TakeTrace());
        EXPECT_EQ(FindObjectByInstanceID(heroID), nullptr);
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Destroying: destroying message"});
        EXPECT_EQ(Calls().GetQueuedCount(), 0u);
    }
}

TEST_F(Coroutines, AnExceptionInAStepEndsTheCoroutineAndIsLogged)
{
    LogEntryCapture log;
    MonoBehaviour* behaviour = AddScript(*NewGameObject("Hero"), "Throws");
    Frames(3);
    EXPECT_EQ("before@1;", TakeTrace());
    EXPECT_TRUE(log.Contains("InvalidOperationException: step failed"));
    EXPECT_EQ(CoroutineCount(*behaviour), 0);
}

TEST_F(Coroutines, StartingChecksTheObjectAndTheRoutine)
{
    LogEntryCapture log;
    Morvo::GameObject* hero = NewGameObject("Hero");
    MonoBehaviour* behaviour = AddScript(*hero, "StartsOnRequest");
    EXPECT_EQ("none", CallForText(*behaviour, "TryStart"));
    EXPECT_EQ("result coroutine;", TakeTrace());
    EXPECT_EQ("System.NullReferenceException|(null)", CallForText(*behaviour, "TryStartNull"));
    EXPECT_EQ("System.NullReferenceException|(null)", CallForText(*behaviour, "TryStopNull"));

    struct NameCase
    {
        const char* name;
        const char* trace;
    } cases[] = {{"Ends", "ends;result null;"}, {"NotACoroutine", "plain;result null;"}, {"Missing", "result null;"}};
    for (const NameCase& row : cases)
    {
        void* arguments[1] = {MONO(mono_string_new_wrapper)(row.name)};
        EXPECT_EQ("none", CallForText(*behaviour, "TryStartName", arguments)) << row.name;
        EXPECT_EQ(row.trace, TakeTrace()) << row.name;
    }
    EXPECT_TRUE(log.Contains("Coroutine 'Missing' couldn't be started!"));

    hero->SetActive(false);
    EXPECT_EQ("none", CallForText(*behaviour, "TryStart"));
    EXPECT_EQ("result null;", TakeTrace());
    EXPECT_TRUE(log.Contains("Coroutine couldn't be started because the the game object 'Hero' is inactive!"));
    void* arguments[1] = {MONO(mono_string_new_wrapper)("Ends")};
    CallForText(*behaviour, "TryStartName", arguments);
    EXPECT_TRUE(log.Contains("Coroutine 'Ends' couldn't be started because the the game object 'Hero' is inactive!"));

    // A script whose object is gone can start nothing.
    MonoObject* instance = behaviour->GetInstance();
    DestroyObjectImmediate(hero);
    MonoMethod* tryStart = MONO(mono_class_get_method_from_name)(MONO(mono_object_get_class)(instance), "TryStart", 0);
    MonoObject* exception = nullptr;
    MonoObject* text = MONO(mono_runtime_invoke)(tryStart, instance, nullptr, &exception);
    EXPECT_EQ("System.ArgumentException|Coroutines can only be started from a MonoBehaviour",
              std::string(EngineStringFromManaged(reinterpret_cast<MonoString*>(text)).c_str()));
    MonoMethod* tryStop = MONO(mono_class_get_method_from_name)(MONO(mono_object_get_class)(instance), "TryStop", 0);
    text = MONO(mono_runtime_invoke)(tryStop, instance, nullptr, &exception);
    EXPECT_EQ("System.ArgumentException|Coroutines can only be stopped on a MonoBehaviour",
              std::string(EngineStringFromManaged(reinterpret_cast<MonoString*>(text)).c_str()));
}

TEST_F(Coroutines, TheManagedReleaseOfARunningCoroutineLeavesItRunning)
{
    MonoBehaviour* behaviour = AddScript(*NewGameObject("Hero"), "Loops");
    Frame();
    MonoObject* managed = behaviour->StartCoroutine(Enumerator(*behaviour, "Loop", "c"));
    Coroutine* coroutine = CoroutineFromManaged(managed);
    ASSERT_NE(coroutine, nullptr);
    EXPECT_TRUE(coroutine->IsWrapped());
    // A finaliser on another thread leaves the release to the main thread. It goes through the
    // object as the real finaliser does, so the object lets go of the record first: the record is
    // freed when the coroutine ends, and an object still pointing at it would release it again.
    MonoDomain* domain = MONO(mono_domain_get)();
    std::thread finaliser([managed, domain] {
        // The runtime's finaliser thread is attached to it; so is this stand-in.
        MonoThread* attached = MONO(mono_thread_attach)(domain);
        ReleaseManagedCoroutine(managed);
        MONO(mono_thread_detach)(attached);
    });
    finaliser.join();
    EXPECT_EQ(CoroutineFromManaged(managed), nullptr);
    EXPECT_TRUE(coroutine->IsWrapped());
    FreeCoroutinesReleasedOffMainThread();
    EXPECT_FALSE(coroutine->IsWrapped());
    TakeTrace();
    Frame();
    EXPECT_EQ("a@2;b@2;other@2;c@2;", TakeTrace());

    // The finaliser's own call: the object lets go of its record, a second call finds nothing.
    MonoObject* second = behaviour->StartCoroutine(Enumerator(*behaviour, "Loop", "d"));
    Coroutine* secondRecord = CoroutineFromManaged(second);
    MonoMethod* release = MONO(mono_class_get_method_from_name)(MONO(mono_object_get_class)(second), "ReleaseCoroutine", 0);
    for (int call = 0; call < 2; ++call)
    {
        MonoObject* exception = nullptr;
        MONO(mono_runtime_invoke)(release, second, nullptr, &exception);
        EXPECT_EQ(exception, nullptr);
    }
    EXPECT_EQ(CoroutineFromManaged(second), nullptr);
    EXPECT_FALSE(secondRecord->IsWrapped());
    Frame();
    EXPECT_EQ("d@2;a@3;b@3;other@3;c@3;d@3;", TakeTrace());
    Call(*behaviour, "StopAll");
    Frame();
    EXPECT_EQ("", TakeTrace());
}
