// BindingsChild <scenario> <folder>: script API calls that end or replace what a test process
// holds, each in a process of its own set up as the player is (log file, crash handler, then the
// runtime with the script API). The log (which takes the standard output too, as the player's
// does) is <folder>/output_log.txt; a crash report goes to a Crash_ folder in <folder>.
//   suicide-<mode>: Application.CommitSuicide(mode) from a script.
//   level-stream:   Application.LoadLevelAsync by the name of a level stream registered in the
//                   persistent object manager, stepped until done; prints what scripts then see.
//   level-attack:   level loads of that stream started from Update, Awake, OnDisable, OnDestroy and
//                   a kept object's Update, while scripts destroy, keep, move and copy objects
//                   from the unload's OnDisable and OnDestroy; prints one line per case.
//   level-loaded-attack: receivers of OnLevelWasLoaded that destroy, deactivate, keep and copy
//                   the other receivers, load again, destroy themselves or throw; one line per
//                   attack.
//   level-yield-attack: coroutines that yield a background load of that stream while the load
//                   or their script takes their owner away; one line per case.
//   quit-attack-<n>: the player's quit while scripts misbehave with attack n of QuitAttackChecks
//                   from OnApplicationQuit, OnDisable and OnDestroy; prints whether it quit and
//                   the game objects left.
#include "Platform/Windows/CrashHandler.h"
#include "Platform/Windows/InternalCrash.h"
#include "Platform/Windows/PlayerCrash.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace
{
// A level of one game object, stored as a downloaded level stream is, under the name "Downloaded".
bool HoldDownloadedLevel(const std::string& folder)
{
    InstallPreloadPlayerLoopServices();
    Morvo::GameObject* streamed = Morvo::GameObject::CreateWithComponents("Streamed", "Transform", nullptr);
    const ByteArray bytes = WriteSerializedFile(DescribeObjectsAsFile({streamed, streamed->GetTransformComponent()}));
    DestroyObjectImmediate(streamed);
    const std::string path = folder + "/downloaded.level";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return GetPersistentObjectManager().LoadExternalStream("BuildPlayer-Downloaded", path);
}

int LoadLevelStream(const std::string& folder)
{
    if (!HoldDownloadedLevel(folder))
        return 5;
    std::string answer = RunCheckOf("LevelStreamChecks", "Start");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RunCheckOf("LevelStreamChecks", "Done") != "True" && std::chrono::steady_clock::now() < limit)
        StepFrames(1);
    answer += "|" + RunCheckOf("LevelStreamChecks", "Loaded");
    std::printf("level stream: %s\n", answer.c_str());
    std::fflush(stdout);
    return 0;
}

// Every way LevelAttackChecks starts a load, with every attack its scripts make while the old scene
// is unloaded: one line per case.
int AttackLevelLoads(const std::string& folder)
{
    if (!HoldDownloadedLevel(folder))
        return 5;
    for (int start = 1; start <= 5; ++start)
    {
        for (int attack = 1; attack <= 9; ++attack)
        {
            int startArgument = start;
            int attackArgument = attack;
            void* arguments[] = {&startArgument, &attackArgument};
            std::string answer = RunCheckWith("LevelAttackChecks", "Make", arguments, 2);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (RunCheckOf("LevelAttackChecks", "Loaded") != "True" && std::chrono::steady_clock::now() < limit)
                StepFrames(1);
            StepFrames(2);
            answer += "|" + RunCheckOf("LevelAttackChecks", "Take");
            std::printf("level attack %d %d: %s\n", start, attack, answer.c_str());
        }
    }
    std::fflush(stdout);
    return 0;
}

int AttackLevelLoadedReceivers(const std::string& folder)
{
    if (!HoldDownloadedLevel(folder))
        return 5;
    for (int attack = 1; attack <= 8; ++attack)
    {
        void* arguments[] = {&attack};
        std::string answer = RunCheckWith("LevelLoadedAttackChecks", "Make", arguments, 1);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (RunCheckOf("LevelLoadedAttackChecks", "Loaded") != "True" && std::chrono::steady_clock::now() < limit)
            StepFrames(1);
        StepFrames(2);
        answer += "|" + RunCheckOf("LevelLoadedAttackChecks", "Take");
        std::printf("level loaded attack %d: %s\n", attack, answer.c_str());
    }
    std::fflush(stdout);
    return 0;
}

// The test runtime registers no manager classes, so a level load empties the delayed-call
// manager's slot and then unloads the manager as unused; the player's keeps its manager there.
void StepFramesKeepingDelayedCalls(int count)
{
    static DelayedCallManager* const manager = [] {
        StepFrames(1);
        DelayedCallManager* made = GetDelayedCallManager();
        made->SetHideFlags(made->GetHideFlags() | kHideFlagDontSave);
        return made;
    }();
    for (int i = 0; i < count; ++i)
    {
        SetManagerInContext(kDelayedCallManagerSlot, manager);
        StepFrames(1);
    }
    SetManagerInContext(kDelayedCallManagerSlot, manager);
}

// Coroutines that yield a background level load whose owner the load or the script takes away:
// one line per case.
int AttackLevelYields(const std::string& folder)
{
    if (!HoldDownloadedLevel(folder))
        return 5;
    StepFramesKeepingDelayedCalls(1);
    const int caseCount = std::atoi(RunCheckOf("LevelYieldChecks", "CaseCount").c_str());
    for (int attack = 1; attack <= caseCount; ++attack)
    {
        void* arguments[] = {&attack};
        std::string answer = RunCheckWith("LevelYieldChecks", "Make", arguments, 1);
        // Until the loading thread has handed the finished load back, whose waiter resumes then.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((RunCheckOf("LevelYieldChecks", "Loaded") != "True" || PreloadScheduler::Get().IsLoadingInProgress()) &&
               std::chrono::steady_clock::now() < limit)
            StepFramesKeepingDelayedCalls(1);
        StepFramesKeepingDelayedCalls(2);
        answer += "|" + RunCheckOf("LevelYieldChecks", "Take");
        std::printf("level yield attack %d: %s\n", attack, answer.c_str());
    }
    std::fflush(stdout);
    return 0;
}

int AttackQuit(const std::string& folder, int attack)
{
    if (!HoldDownloadedLevel(folder))
        return 5;
    void* arguments[] = {&attack};
    if (RunCheckWith("QuitAttackChecks", "Make", arguments, 1) != "made")
        return 6;
    StepFrames(2);
    const bool quit = PlayerQuit(true, true);
    dynamic_array<Object*> left(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::GameObject, &left, false);
    std::printf("quit attack %d: %s %zu\n", attack, quit ? "quit" : "stayed", left.size());
    std::fflush(stdout);
    return 0;
}
} // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 3)
        return 2;
    const std::string scenario = arguments[1];
    const std::string folder = arguments[2];
    InitializeRuntime();
    const EngineString logPath = SetLogFilePath(folder + "/output_log.txt");
    if (!OpenLogFile())
        return 4;
    SetPlayerCrashDataFolder(folder.c_str());
    CrashHandler handler(nullptr, "Morvo Player", "Morvo 4.5.5f1_7684ad0c5a44", folder.c_str());
    handler.SetCrashCallback(&OnPlayerCrash, true);
    handler.Install();
    handler.AttachFile(logPath.c_str(), "Output log file");
    InstallUnhandledExceptionFilter();
    if (!StartBindingsTestRuntime())
        return 100;
    if (scenario == "level-stream")
        return LoadLevelStream(folder);
    if (scenario == "level-attack")
        return AttackLevelLoads(folder);
    if (scenario == "level-loaded-attack")
        return AttackLevelLoadedReceivers(folder);
    if (scenario == "level-yield-attack")
        return AttackLevelYields(folder);
    if (scenario.rfind("quit-attack-", 0) == 0)
        return AttackQuit(folder, std::atoi(scenario.c_str() + std::strlen("quit-attack-")));
    if (scenario.rfind("suicide-", 0) != 0)
        return 2;
    int mode = std::atoi(scenario.c_str() + std::strlen("suicide-"));
    void* checkArguments[] = {&mode};
    const std::string answer = RunCheckWith("SuicideChecks", "Commit", checkArguments, 1);
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
    return 0;
}
