// Every stored object link of every class, pointed at an object of a class it does not take: a
// damaged, hand-edited or lying file can name any object there. Each class is made as a load makes
// it (components on a game object), its serialized bytes are rewritten so that one link names a
// game object, a text asset, a transform or a mesh, read back with the engine's own reader and driven through the steps
// a loaded object goes through (consistency check, awake, activation, a frame of the player loop,
// destruction). In the sanitizer build a link used as the class it should name is a reported bad
// downcast; each case runs in a child process so that one fault does not hide the others.
#include "Runtime/Animation/Motion.h"
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Camera/Classes/CameraClasses.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Navigation/Classes/NavigationClasses.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/TagsAndLayers.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Physics2D/Physics2DClasses.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Procedural/ProceduralHooks.h"
#include "Runtime/Procedural/ProceduralLinking.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Terrain/TerrainClasses.h"
#include "Runtime/UI/UIClasses.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Runtime/Textures/Sprites/Sprite.h"
#include "Runtime/Web/AssetBundle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = dynamic_array<std::uint8_t>;

// Classes the sweep does not make, and why.
const std::map<int, const char*> kClassesLeftOut = {
    // A script component without its script class is refused by the add; the script bridge's
    // own tests drive loaded script components.
    {ClassID::MonoBehaviour, "needs a managed script class"},
};

double g_Time = 0.0;
int g_Frame = 0;
double SweepTime() { return g_Time; }
int SweepFrame() { return g_Frame; }
const GameTimeSource kSweepClock = {&SweepTime, &SweepFrame};

// Makes the manager of a slot when the tree implements its class.
void MakeManager(int slot)
{
    const int classID = NameToClassIDFromCString(ManagerSlotClassName(slot));
    const ClassInfo* info = FindClassInfo(classID);
    if (info == nullptr || info->factory == nullptr || info->isAbstract)
        return;
    Object* manager = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
    manager->Reset();
    manager->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    SetManagerInContext(slot, manager);
}

void StartEngine()
{
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    MonoBridge::SupplyClassImplementations();
    CameraClasses::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    AnimationClasses::SupplyClassImplementations();
    Physics::SupplyClassImplementations();
    Physics2D::SupplyClassImplementations();
    Lighting::SupplyClassImplementations();
    Particles::SupplyClassImplementations();
    LegacyParticles::SupplyClassImplementations();
    NavigationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
    TerrainClasses::SupplyClassImplementations();
    UIClasses::SupplyClassImplementations();
    NetworkClasses::SupplyClassImplementations();
    Audio::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
    Sprites::SupplyClassImplementations();
    TextClasses::SupplyClassImplementations();
    AssetBundles::SupplyClassImplementations();
    ShaderAssets::SupplyClassImplementations();
    Procedural::SupplyClassImplementations();
    Procedural::InstallHooks();
    StartTestObjectRuntime();
    CreatePersistentObjectManager();
    InitializeAllClasses();
    PostInitializeAllClasses();
    // The procedural system's worker takes locks now and then: like the audio manager, each child
    // makes its own system (DriveCase).
    DestroyProceduralSystem();
    BuildMessageHandlerTable();
    Morvo::CreateGameObjectManager();
    // Every manager the tree implements, so that the frames run the steps that use the objects
    // (physics, navigation, ...). The audio manager starts the audio system's threads, which take
    // its lock now and then: a child forked while one held it would wait for it for ever, so each
    // child makes its own (DriveCase).
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        if (slot != kAudioManagerSlot)
            MakeManager(slot);
    CreateTagAndLayerTables();
    ResetTagsAndLayersToBuiltins();
    SetGameTimeSource(&kSweepClock);
    ResetPlayerLoopState();
    // Frames render on the device of runs without a GPU, seen by one camera, so that renderers draw.
    SetGfxDevice(CreateNullGfxDevice());
    Morvo::GameObject* camera = Morvo::CreateGameObject("Camera");
    EngineString error;
    Morvo::AddComponent(*camera, ClassID::Camera, nullptr, &error);
}

bool IsLink(const TypeTree& node)
{
    return std::strncmp(node.m_Type.c_str(), "PPtr<", 5) == 0 && node.m_Children.size() == 2;
}

bool HoldsLink(const TypeTree& node)
{
    if (IsLink(node))
        return true;
    for (const TypeTree& child : node.m_Children)
        if (HoldsLink(child))
            return true;
    return false;
}

// The links of a tree in visit order (an array holding links counts its element once): their
// field names and the class each should name (-1 for any).
struct LinkField
{
    std::string name;
    int classID;
};

void CollectLinks(const TypeTree& node, const std::string& path, std::vector<LinkField>& out)
{
    if (IsLink(node))
    {
        std::string className(node.m_Type.c_str() + 5);
        className.pop_back();
        const int classID = NameToClassIDFromCString(className.c_str());
        out.push_back({path, className == "Object" ? -1 : classID});
        return;
    }
    if (node.m_IsArray != 0)
    {
        CollectLinks(node.m_Children.back(), path, out);
        return;
    }
    for (const TypeTree& child : node.m_Children)
        CollectLinks(child, path.empty() ? std::string(child.m_Name.c_str()) : path + "." + child.m_Name.c_str(), out);
}

// Copies stored bytes along the tree, with the link numbered `target` set to `instanceID`. Arrays
// that are empty but hold links get one element made of zeros, so that their links are reached.
class LinkRewriter
{
public:
    LinkRewriter(const Bytes& source, int target, std::int32_t instanceID)
        : m_Source(source), m_Target(target), m_InstanceID(instanceID)
    {
    }

    bool Rewrite(const TypeTree& root, Bytes& out)
    {
        m_Out = &out;
        return Copy(root) && m_Position == m_Source.size();
    }

private:
    void Put(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i)
            m_Out->push_back(bytes[i]);
    }
    void AlignOut()
    {
        while (m_Out->size() % 4 != 0)
            m_Out->push_back(0);
    }
    void PutLink(std::int32_t stored)
    {
        const std::int32_t value = m_Link++ == m_Target ? m_InstanceID : stored;
        const std::int32_t path = 0;
        Put(&value, 4);
        Put(&path, 4);
    }

    bool Copy(const TypeTree& node)
    {
        if (IsLink(node))
        {
            if (m_Position + 8 > m_Source.size())
                return false;
            std::int32_t stored = 0;
            std::memcpy(&stored, &m_Source[m_Position], 4);
            m_Position += 8;
            PutLink(stored);
        }
        else if (node.m_IsArray != 0)
        {
            if (m_Position + 4 > m_Source.size())
                return false;
            std::int32_t count = 0;
            std::memcpy(&count, &m_Source[m_Position], 4);
            m_Position += 4;
            const TypeTree& element = node.m_Children.back();
            if (count == 0 && HoldsLink(element))
            {
                const std::int32_t one = 1;
                Put(&one, 4);
                Make(element);
            }
            else
            {
                Put(&count, 4);
                for (std::int32_t i = 0; i < count; ++i)
                    if (!Copy(element))
                        return false;
            }
        }
        else if (node.m_Children.empty())
        {
            const std::size_t size = node.m_ByteSize > 0 ? static_cast<std::size_t>(node.m_ByteSize) : 0;
            if (m_Position + size > m_Source.size())
                return false;
            Put(&m_Source[m_Position], size);
            m_Position += size;
        }
        else
        {
            for (const TypeTree& child : node.m_Children)
                if (!Copy(child))
                    return false;
        }
        if ((node.m_MetaFlag & TransferMetaFlags::AlignAfterField) != 0)
        {
            m_Position = (m_Position + 3) / 4 * 4;
            AlignOut();
        }
        return true;
    }

    // A value of zeros with its links (one element for arrays that hold links).
    void Make(const TypeTree& node)
    {
        if (IsLink(node))
            PutLink(0);
        else if (node.m_IsArray != 0)
        {
            const TypeTree& element = node.m_Children.back();
            const std::int32_t count = HoldsLink(element) ? 1 : 0;
            Put(&count, 4);
            if (count == 1)
                Make(element);
        }
        else if (node.m_Children.empty())
        {
            for (std::int32_t i = 0; i < node.m_ByteSize; ++i)
                m_Out->push_back(0);
        }
        else
        {
            for (const TypeTree& child : node.m_Children)
                Make(child);
        }
        if ((node.m_MetaFlag & TransferMetaFlags::AlignAfterField) != 0)
            AlignOut();
    }

    const Bytes& m_Source;
    Bytes* m_Out = nullptr;
    std::size_t m_Position = 0;
    int m_Target;
    std::int32_t m_InstanceID;
    int m_Link = 0;
};

bool IsComponentClass(int classID)
{
    return ClassDerivesFrom(classID, ClassID::Component);
}

// The object as a load makes it: a component on an inactive game object (with what it requires),
// an asset on its own. Null when the class cannot be made so.
Object* MakeObject(int classID, Morvo::GameObject*& owner)
{
    owner = nullptr;
    Object* object = nullptr;
    if (IsComponentClass(classID))
    {
        owner = Morvo::CreateGameObject("Linked");
        owner->SetActive(false);
        EngineString error;
        // The game object's own transform stands in for a loaded one.
        object = classID == ClassID::Transform ? owner->GetComponentAtIndex(0)
                                               : Morvo::AddComponent(*owner, classID, nullptr, &error);
    }
    else
    {
        object = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
        if (object != nullptr)
        {
            object->Reset();
            object->AwakeAfterLoad(kAwakeCreatedAtRuntime);
        }
    }
    return object;
}

void DestroyMade(Morvo::GameObject* owner, std::int32_t objectID)
{
    if (owner != nullptr)
        DestroyObjectImmediate(owner, true);
    else if (Object* again = InstanceIDToObject(objectID))
        DestroyObjectImmediate(again, true);
}

// Makes the object, rewrites link `target` to name `wrong`, reads it back and drives it. Runs in
// the child; a fault ends the child.
void DriveCase(int classID, int target, Object* wrong)
{
    MakeManager(kAudioManagerSlot);
    CreateProceduralSystem();
    GetProceduralSystem()->SetBatchLinkFunction(&PackProceduralPackages);
    Morvo::GameObject* owner = nullptr;
    Object* object = MakeObject(classID, owner);
    if (object == nullptr)
        _exit(3);
    TypeTree tree;
    GenerateTypeTree(*object, tree, 0);
    Bytes stored;
    WriteObjectToMemory(stored, *object, 0);
    Bytes damaged;
    LinkRewriter rewriter(stored, target, wrong->GetInstanceID());
    if (!rewriter.Rewrite(tree, damaged))
        _exit(4);
    const std::int32_t objectID = object->GetInstanceID();
    ReadObjectFromMemory(*object, damaged, 0);
    // MORVO_LINK_SWEEP_TRACE=1 prints, per case, whether the read kept the wrong link (a case whose
    // link the class's own read drops proves nothing about the steps after it).
    if (std::getenv("MORVO_LINK_SWEEP_TRACE") != nullptr)
    {
        Bytes kept;
        WriteObjectToMemory(kept, *object, 0);
        const std::int32_t id = wrong->GetInstanceID();
        bool found = false;
        for (std::size_t i = 0; i + 4 <= kept.size() && !found; ++i)
            found = std::memcmp(&kept[i], &id, 4) == 0;
        std::fprintf(stderr, "trace: link %s\n", found ? "kept" : "dropped by the read");
    }
    object->CheckConsistency();
    object->AwakeAfterLoad(kAwakeLoadedOnDemand);
    if (owner != nullptr)
        owner->SetActive(true);
    for (int frame = 0; frame < 2; ++frame)
    {
        ++g_Frame;
        g_Time += 0.1;
        PlayerLoop(true, true, nullptr);
    }
    // The object may have gone in the loop (a script or its own checks): it is looked up again.
    DestroyMade(owner, objectID);
    _exit(0);
}

struct LinkCase
{
    int classID;
    int target;
    Object* wrong;
    std::string name;
};

struct CaseResult
{
    int status = -1;
    std::string output;
};

// Cases run this many at a time: each child spends part of its time asleep (its frames' waits), and
// one case's fault stays in its own child whatever runs beside it. More at once cost processor time
// (four took about 75 % more than one after the other, two about 20 %) for little more speed.
constexpr std::size_t kCaseJobs = 2;

struct RunningCase
{
    pid_t child;
    int output;
    std::size_t index;
};

bool StartChild(const LinkCase& test, std::size_t index, RunningCase& running)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], 2);
        dup2(pipeEnds[1], 1);
        alarm(60);
        DriveCase(test.classID, test.target, test.wrong);
        _exit(0);
    }
    close(pipeEnds[1]);
    if (child < 0)
    {
        close(pipeEnds[0]);
        return false;
    }
    running = {child, pipeEnds[0], index};
    return true;
}

// Each case in a child of its own, kCaseJobs at a time; the results in the order of the cases.
std::vector<CaseResult> RunInChildren(const std::vector<LinkCase>& cases)
{
    std::vector<CaseResult> results(cases.size());
    std::vector<RunningCase> running;
    std::size_t next = 0;
    while (next < cases.size() || !running.empty())
    {
        while (running.size() < kCaseJobs && next < cases.size())
        {
            RunningCase started{};
            if (StartChild(cases[next], next, started))
                running.push_back(started);
            else
                results[next].output = "could not start a child";
            ++next;
        }
        std::vector<pollfd> ready;
        for (const RunningCase& child : running)
            ready.push_back({child.output, POLLIN, 0});
        if (poll(ready.data(), ready.size(), -1) < 0)
            continue;
        for (std::size_t i = running.size(); i-- > 0;)
        {
            if (ready[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(running[i].output, buffer, sizeof(buffer));
            CaseResult& result = results[running[i].index];
            if (got > 0)
            {
                result.output.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            close(running[i].output);
            waitpid(running[i].child, &result.status, 0);
            running.erase(running.begin() + static_cast<long>(i));
        }
    }
    return results;
}

// The sanitizer's report line (or the end of the output) of a failed case.
std::string Summary(const std::string& output)
{
    for (const char* marker : {"runtime error:", "trace:", "ERROR: AddressSanitizer", "SUMMARY:"})
    {
        const std::size_t at = output.find(marker);
        if (at != std::string::npos)
        {
            const std::size_t lineStart = output.rfind('\n', at);
            const std::size_t lineEnd = output.find('\n', at);
            return output.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                 lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
        }
    }
    return output.size() > 400 ? output.substr(output.size() - 400) : output;
}

TEST(LinkSweep, EveryLinkNamingAnObjectOfAnotherClassActsAsMissing)
{
    StartEngine();
    Morvo::GameObject* wrongGameObject = Morvo::CreateGameObject("Wrong");
    wrongGameObject->SetActive(false);
    Object* wrongAsset = ProduceObject(ClassID::TextAsset, 0, kMemBaseObject, kCreateObjectDefault);
    wrongAsset->Reset();
    wrongAsset->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    // A component and an asset of other families catch checks that test only "is a component" or
    // "is an asset" before a cast.
    Object* wrongComponent = wrongGameObject->GetComponentAtIndex(0);
    Object* wrongMesh = ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault);
    wrongMesh->Reset();
    wrongMesh->AwakeAfterLoad(kAwakeCreatedAtRuntime);

    std::vector<LinkCase> cases;
    std::vector<std::string> notDriven;
    for (int classID = 0; classID < kClassCount; ++classID)
    {
        const ClassInfo* info = FindClassInfo(classID);
        if (info == nullptr || info->isAbstract || info->factory == nullptr || kClassesLeftOut.count(classID) != 0)
            continue;
        // The game object's links are its components, which the sweep makes itself.
        if (classID == ClassID::GameObject)
            continue;
        Morvo::GameObject* owner = nullptr;
        Object* probe = MakeObject(classID, owner);
        if (probe == nullptr)
        {
            notDriven.push_back(std::string(info->name.c_str()) + ": not made");
            DestroyMade(owner, 0);
            continue;
        }
        TypeTree tree;
        GenerateTypeTree(*probe, tree, 0);
        DestroyMade(owner, probe->GetInstanceID());
        std::vector<LinkField> links;
        CollectLinks(tree, "", links);
        if (!links.empty())
            std::printf("driven: %s, %zu links\n", info->name.c_str(), links.size());
        for (std::size_t index = 0; index < links.size(); ++index)
        {
            // The owner link of a component is set by the game object it is added to.
            if (IsComponentClass(classID) && links[index].name == "m_GameObject")
                continue;
            for (Object* wrong : {static_cast<Object*>(wrongGameObject), wrongAsset, wrongComponent, wrongMesh})
            {
                // "PPtr<Object>" also stands for links whose class was only declared where the
                // field is (the stored type names no class): every kind of object is tried there.
                const int wanted = links[index].classID;
                if (wanted >= 0 && ClassDerivesFrom(wrong->GetClassID(), wanted))
                    continue;
                cases.push_back({classID, static_cast<int>(index), wrong,
                                 std::string(info->name.c_str()) + "." + links[index].name + " -> " +
                                     ClassIDToName(wrong->GetClassID()).c_str()});
            }
        }
    }

    const std::vector<CaseResult> results = RunInChildren(cases);
    const int casesRun = static_cast<int>(cases.size());
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const CaseResult& result = results[i];
        const std::string& name = cases[i].name;
        if (WIFEXITED(result.status) && WEXITSTATUS(result.status) == 3)
            notDriven.push_back(name + ": not made");
        else if (WIFEXITED(result.status) && WEXITSTATUS(result.status) == 4)
            notDriven.push_back(name + ": stored bytes do not follow the type tree");
        else if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0)
            faults.push_back(name + ": " + Summary(result.output));
        else if (std::getenv("MORVO_LINK_SWEEP_TRACE") != nullptr)
            std::printf("%s: %s\n", name.c_str(), Summary(result.output).c_str());
    }
    for (const std::string& line : notDriven)
        std::printf("not driven: %s\n", line.c_str());
    std::printf("%d cases\n", casesRun);
    EXPECT_GT(casesRun, 100);
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault;
}
} // namespace
