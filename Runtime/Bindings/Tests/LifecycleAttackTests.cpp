// Scripts that misbehave from their own life: from Awake, OnEnable, Start, Update, LateUpdate,
// FixedUpdate, a coroutine, Invoke, InvokeRepeating, the receivers of BroadcastMessage, SendMessage,
// SendMessageUpwards and OnApplicationPause, OnDisable and OnDestroy they destroy (at once and
// later) themselves, their game object, its parent, a sibling script, a sibling or a child game
// object, throw, make the collector run, disable or deactivate themselves, instantiate many copies
// (copies whose Awake destroys their own root or the original), stop their coroutines and invokes,
// toggle their game object and re-parent, add scripts to siblings, toggle their root, move siblings,
// broadcast and invoke. The frames finish, every message still arrives where it was promised, and
// each behaviour's registration matches its state afterwards. Level loads that
// replace the scene, started from Update, Awake, OnDisable, OnDestroy and a kept object's Update,
// meet scripts that destroy kept and unloaded objects, load again, keep, move and copy objects from
// the unload's OnDisable and OnDestroy; the player's quit meets the same from OnApplicationQuit,
// OnDisable and OnDestroy. Receivers of OnLevelWasLoaded destroy, deactivate, keep and copy the
// others and load again; coroutines wait for other behaviours' coroutines whose owners go away, and
// for level loads that take their owners.
#include "Platform/Linux/SystemProcess.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/ImageFilters.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/BehaviourUpdateList.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
// Every live script of the class is in the active state exactly when it is enabled on an active
// game object, is in the GUI list exactly then, and sits on a live game object that lists it.
std::string RegistrationMismatches(const char* scriptClass = "LifecycleScript")
{
    std::string wrong;
    dynamic_array<Object*> behaviours(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::MonoBehaviour, &behaviours, false);
    for (Object* object : behaviours)
    {
        auto* behaviour = static_cast<MonoBehaviour*>(object);
        if (behaviour->GetInstance() == nullptr || behaviour->GetScriptClassName() != scriptClass)
            continue;
        Morvo::GameObject* gameObject = behaviour->GetGameObject();
        const std::string name = gameObject != nullptr ? gameObject->GetName() : "none";
        if (gameObject == nullptr || FindObjectByInstanceID(gameObject->GetInstanceID()) != gameObject ||
            gameObject->GetComponentIndex(behaviour) < 0)
        {
            wrong += " " + name + " detached";
            continue;
        }
        const bool on = behaviour->GetEnabled() && gameObject->IsActive();
        if (behaviour->IsInActiveState() != on || behaviour->IsListedForGUI() != on)
            wrong += " " + name + (on ? " on" : " off") + " but active state " +
                     std::to_string(behaviour->IsInActiveState()) + " listed " + std::to_string(behaviour->IsListedForGUI());
    }
    return wrong;
}

// Frames of the player loop, each with two fixed steps of the scripts (the test clock gives none).
void StepWithFixedSteps(int count)
{
    for (int i = 0; i < count; ++i)
    {
        StepFrames(1);
        for (int step = 0; step < 2; ++step)
            GetFixedUpdateBehaviourList().UpdateAll();
    }
}

// Runs a scenario of the helper process in a private folder, expects it to end with 0 and answers
// its log.
std::string RunChildScenario(const std::string& scenario)
{
    char pattern[] = "/tmp/morvo-lifecycle-attack-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return "";
    const std::filesystem::path folder = pattern;
    const std::string folderText = folder.string();
    const char* arguments[] = {MORVO_BINDINGS_CHILD, scenario.c_str(), folderText.c_str(), nullptr};
    const pid_t child = SystemSpawnProcess(arguments[0], arguments);
    const int status = child > 0 ? SystemWaitProcess(child, 300.0) : -1;
    std::ifstream out(folder / "output_log.txt");
    std::stringstream log;
    log << out.rdbuf();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    EXPECT_EQ(status, 0) << scenario;
    return log.str();
}

// The answer lines of a helper's log and its errors, for a failure's message.
std::string AnswerLines(const std::string& log, const char* prefix)
{
    std::stringstream lines(log);
    std::string line;
    std::string answers;
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0 || line.find("rror") != std::string::npos)
            answers += line + "\n";
    return answers;
}
} // namespace

TEST(LifecycleAttack, ScriptsMisbehavingInTheirOwnLifeLeaveTheFramesAndMessagesWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    StepFrames(1);
    const char* const wheres[] = {"",           "Awake",          "OnEnable",         "Start",
                                  "Update",     "LateUpdate",     "FixedUpdate",      "a coroutine",
                                  "Invoke",     "InvokeRepeating", "BroadcastMessage", "SendMessage",
                                  "SendMessageUpwards", "OnDisable", "OnDisable of a deactivation",
                                  "OnDestroy of a later destroy", "OnDestroy of a hierarchy",
                                  "OnApplicationPause", "OnDisable of a later destroy"};
    const std::size_t queuedBefore = GetDelayedCallManager()->GetQueuedCount();
    for (int where = 1; where <= 18; ++where)
    {
        for (int mode = 1; mode <= 27; ++mode)
        {
            SCOPED_TRACE(std::to_string(mode) + " from " + wheres[where]);
            int whereArgument = where;
            int modeArgument = mode;
            void* arguments[] = {&whereArgument, &modeArgument};
            ASSERT_EQ(RunCheckWith("LifecycleAttackChecks", "Make", arguments, 2), "made");
            StepWithFixedSteps(3);
            ASSERT_EQ(RunCheckOf("LifecycleAttackChecks", "Provoke"), "provoked");
            if (where == 17)
            {
                MessageData paused = MessageData::FromBool(true);
                Morvo::SendMessageToAllActiveGameObjects(kOnApplicationPause, paused);
            }
            EXPECT_EQ(RunCheckOf("LifecycleAttackChecks", "Delivered"), "delivered");
            StepWithFixedSteps(2);
            EXPECT_EQ(RegistrationMismatches(), "");
            ASSERT_EQ(RunCheckOf("LifecycleAttackChecks", "Calm"), "calm");
            constexpr int kCalmFrames = 3;
            StepWithFixedSteps(kCalmFrames);
            int frames = kCalmFrames;
            void* takeArguments[] = {&frames};
            EXPECT_EQ(RunCheckWith("LifecycleAttackChecks", "Take", takeArguments, 1), "attacked");
            EXPECT_EQ(RegistrationMismatches(), "");
            ASSERT_EQ(RunCheckOf("LifecycleAttackChecks", "Drop"), "dropped");
            StepFrames(2);
            // Nothing queued for the gone scripts is left behind: no start, invoke or coroutine wait.
            EXPECT_EQ(GetDelayedCallManager()->GetQueuedCount(), queuedBefore);
        }
    }
}

// A coroutine waits for another behaviour's coroutine (or one of its own behaviour) while the one or
// the other owner is destroyed, deactivated or disabled, or stops coroutines: the waiter resumes once
// when the awaited coroutine ends and never once it or its own owner was stopped, a second waiter
// never does, and no queued step is left for a gone owner.
TEST(LifecycleAttack, CoroutinesWaitingAcrossBehavioursResumeOnceOrNeverWhenOwnersGoAway)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    StepFrames(1);
    const std::size_t queuedBefore = GetDelayedCallManager()->GetQueuedCount();
    const int caseCount = std::atoi(RunCheckOf("CoroutineAttackChecks", "CaseCount").c_str());
    ASSERT_GT(caseCount, 0);
    for (int attackCase = 1; attackCase <= caseCount; ++attackCase)
    {
        SCOPED_TRACE(attackCase);
        LogEntryCapture capture;
        void* arguments[] = {&attackCase};
        ASSERT_EQ(RunCheckWith("CoroutineAttackChecks", "Make", arguments, 1), "made");
        constexpr int kFrames = 6;
        StepWithFixedSteps(kFrames);
        int frames = kFrames;
        void* takeArguments[] = {&frames};
        EXPECT_EQ(RunCheckWith("CoroutineAttackChecks", "Take", takeArguments, 1), "taken");
        EXPECT_EQ(RegistrationMismatches("CoroutineAttackScript"), "");
        EXPECT_TRUE(capture.Containing("Coroutine continue failure").empty());
        EXPECT_EQ(capture.Containing("Another coroutine is already waiting").size(), attackCase == 13 ? 1u : 0u);
        ASSERT_EQ(RunCheckOf("CoroutineAttackChecks", "Drop"), "dropped");
        StepFrames(2);
        EXPECT_EQ(GetDelayedCallManager()->GetQueuedCount(), queuedBefore);
    }
}

// In a child process: the loads replace the scene.
TEST(LifecycleAttack, ScriptsMisbehavingAroundALevelLoadLeaveTheKeptObjectsWhole)
{
    const std::string log = RunChildScenario("level-attack");
    for (int start = 1; start <= 5; ++start)
    {
        for (int attack = 1; attack <= 9; ++attack)
        {
            const std::string line = "level attack " + std::to_string(start) + " " + std::to_string(attack) + ": made|whole\n";
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
    }
    if (HasFailure())
        ADD_FAILURE() << AnswerLines(log, "level attack");
}

// In a child process: receivers of OnLevelWasLoaded misbehave while it is delivered. The others
// still get it once when they are there and active at their turn, and never twice; game objects
// made during the delivery wait for the next load.
TEST(LifecycleAttack, LevelLoadedReceiversMisbehavingLeaveTheDeliveryWhole)
{
    const std::string log = RunChildScenario("level-loaded-attack");
    for (int attack = 1; attack <= 8; ++attack)
    {
        const std::string line = "level loaded attack " + std::to_string(attack) + ": made|whole\n";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    if (HasFailure())
        ADD_FAILURE() << AnswerLines(log, "level loaded attack");
}

// In a child process: coroutines yield a background level load that destroys their owner, or whose
// owner is kept, deactivated, destroyed at once or shares the load with a second waiter, or that a
// level load at once overtakes. An owner still there resumes once after the load, a gone one never,
// and no step finds its owner gone.
TEST(LifecycleAttack, CoroutinesYieldingALevelLoadResumeOnceOrNeverWhenTheLoadTakesTheirOwner)
{
    const std::string log = RunChildScenario("level-yield-attack");
    for (int attack = 1; attack <= 6; ++attack)
    {
        const std::string line = "level yield attack " + std::to_string(attack) + ": made|whole\n";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(log.find("Coroutine continue failure"), std::string::npos);
    if (HasFailure())
        ADD_FAILURE() << AnswerLines(log, "level yield attack");
}

// In a child process each: the quit ends the process's objects. The attacks run, the quit finishes
// and leaves no game object behind, copies and game objects made during it included.
TEST(LifecycleAttack, ScriptsMisbehavingWhileThePlayerQuitsLeaveNothingBehind)
{
    for (int attack = 1; attack <= 9; ++attack)
    {
        SCOPED_TRACE(attack);
        const std::string log = RunChildScenario("quit-attack-" + std::to_string(attack));
        EXPECT_NE(log.find("the quit attack runs"), std::string::npos);
        const std::string line = "quit attack " + std::to_string(attack) + ": quit 0\n";
        EXPECT_NE(log.find(line), std::string::npos) << AnswerLines(log, "quit attack");
    }
}

// A camera's image filter script whose Awake deactivates the camera's game object left the active
// state before it was entered: the camera holds its filter only while it is active. One whose
// Awake activates the object again at once entered it from inside: OnEnable comes once.
TEST(LifecycleAttack, AnImageFilterWhoseAwakeDeactivatesItsCameraIsNotLeftRegistered)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    for (bool toggling : {false, true})
    {
        SCOPED_TRACE(toggling ? "deactivated and activated" : "deactivated");
        void* makeArguments[] = {&toggling};
        const std::string cameraID = RunCheckWith("HidingFilterChecks", "Make", makeArguments, 1);
        auto* camera = dynamic_cast<Camera*>(FindObjectByInstanceID(std::atoi(cameraID.c_str())));
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->GetImageFilters().IsEmpty(), !toggling);
        EXPECT_EQ(RunCheckOf("HidingFilterChecks", "TakeEnables"), toggling ? "1" : "0");
        for (bool active : {false, true, false})
        {
            void* arguments[] = {&active};
            ASSERT_EQ(RunCheckWith("HidingFilterChecks", "SetActive", arguments, 1), active ? "True" : "False");
            EXPECT_EQ(camera->GetImageFilters().HasFinalFilters(), active);
        }
        ASSERT_EQ(RunCheckOf("HidingFilterChecks", "Drop"), "dropped");
    }
}
