// The built-in tables of required, conflicting and multiply allowed components.
#include "Runtime/Objects/Scene/ComponentRequirements.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <map>

namespace Morvo
{
namespace
{
// Answers which component classes a class needs, which it cannot share a game object with, and
// which may be attached more than once. Constant rows of class IDs are expanded over the class
// registry into one shared set of tables on the first query, and later queries read those tables.
// Script components are matched by managed class through a separately installed hook table. The
// globals are changed without locking, and even a lookup can add a map entry, so calls must not
// overlap.
struct RequirementTables
{
    // Keyed by the dependent class. The sets hold the other class as its row names it, often a
    // base class such as AudioBehaviour.
    std::map<int, ClassIDSet> required;
    std::map<int, ClassIDSet> conflicting;
    ClassIDSet severalAllowed;
    // Kept apart from the pointer, because the tables can be created long before the registry is
    // read.
    bool built = false;
};
RequirementTables* g_Tables = nullptr;
// Borrowed, not owned: destroying the tables leaves it set.
const ScriptComponentHooks* g_ScriptHooks = nullptr;

// One row of a rule: dependent gets the table entry, other goes into its set. Only the dependent
// side is spread to subclasses.
struct ClassPair
{
    int dependent;
    int other;
};

// Required components in the order they are entered; a dependent listed twice needs both.
constexpr ClassPair kRequired[] = {
    {ClassID::Renderer, ClassID::Transform},
    {ClassID::MeshFilter, ClassID::Transform},
    {ClassID::ParticleAnimator, ClassID::Transform},
    {ClassID::EllipsoidParticleEmitter, ClassID::Transform},
    {ClassID::WorldParticleCollider, ClassID::Transform},
    {ClassID::ParticleSystem, ClassID::Transform},
    {ClassID::ParticleSystemRenderer, ClassID::Transform},
    {ClassID::Camera, ClassID::Transform},
    {ClassID::Light, ClassID::Transform},
    {ClassID::SpriteRenderer, ClassID::Transform},
    {ClassID::Rigidbody, ClassID::Transform},
    {ClassID::Rigidbody2D, ClassID::Transform},
    {ClassID::Collider2D, ClassID::Transform},
    {ClassID::Joint2D, ClassID::Transform},
    {ClassID::Joint2D, ClassID::Rigidbody2D},
    {ClassID::GUIElement, ClassID::Transform},
    {ClassID::AudioSource, ClassID::Transform},
    {ClassID::AudioListener, ClassID::Transform},
    {ClassID::AudioReverbZone, ClassID::Transform},
    {ClassID::AudioLowPassFilter, ClassID::AudioBehaviour},
    {ClassID::AudioEchoFilter, ClassID::AudioBehaviour},
    {ClassID::AudioDistortionFilter, ClassID::AudioBehaviour},
    {ClassID::AudioReverbFilter, ClassID::AudioBehaviour},
    {ClassID::AudioHighPassFilter, ClassID::AudioBehaviour},
    {ClassID::AudioChorusFilter, ClassID::AudioBehaviour},
    {ClassID::TextMesh, ClassID::Transform},
    {ClassID::TextMesh, ClassID::MeshRenderer},
    {ClassID::Collider, ClassID::Transform},
    {ClassID::Joint, ClassID::Rigidbody},
    {ClassID::ConstantForce, ClassID::Rigidbody},
    {ClassID::FlareLayer, ClassID::Camera},
    {ClassID::GUILayer, ClassID::Camera},
    {ClassID::Halo, ClassID::Transform},
    {ClassID::Canvas, ClassID::RectTransform},
    {ClassID::Cloth, ClassID::Transform},
    {ClassID::ClothRenderer, ClassID::InteractiveCloth},
    {ClassID::SkinnedCloth, ClassID::SkinnedMeshRenderer},
};

// Each row is one direction.
constexpr ClassPair kConflicting[] = {
    {ClassID::MeshFilter, ClassID::SpriteRenderer},
    {ClassID::MeshRenderer, ClassID::SpriteRenderer},
    {ClassID::SpriteRenderer, ClassID::MeshFilter},
    {ClassID::SpriteRenderer, ClassID::MeshRenderer},
    {ClassID::Rigidbody, ClassID::Rigidbody2D},
    {ClassID::Rigidbody, ClassID::Collider2D},
    {ClassID::Rigidbody, ClassID::Joint2D},
    {ClassID::Collider, ClassID::Rigidbody2D},
    {ClassID::Collider, ClassID::Collider2D},
    {ClassID::Collider, ClassID::Joint2D},
    {ClassID::Joint, ClassID::Rigidbody2D},
    {ClassID::Joint, ClassID::Collider2D},
    {ClassID::Joint, ClassID::Joint2D},
    {ClassID::ConstantForce, ClassID::Rigidbody2D},
    {ClassID::ConstantForce, ClassID::Collider2D},
    {ClassID::ConstantForce, ClassID::Joint2D},
    {ClassID::Rigidbody2D, ClassID::Rigidbody},
    {ClassID::Rigidbody2D, ClassID::Collider},
    {ClassID::Rigidbody2D, ClassID::Joint},
    {ClassID::Rigidbody2D, ClassID::ConstantForce},
    {ClassID::Collider2D, ClassID::Rigidbody},
    {ClassID::Collider2D, ClassID::Collider},
    {ClassID::Collider2D, ClassID::Joint},
    {ClassID::Collider2D, ClassID::ConstantForce},
    {ClassID::Joint2D, ClassID::Rigidbody},
    {ClassID::Joint2D, ClassID::Collider},
    {ClassID::Joint2D, ClassID::Joint},
    {ClassID::Joint2D, ClassID::ConstantForce},
};

// Exact classes, not extended to subclasses.
constexpr int kSeveralAllowed[] = {
    ClassID::SpringJoint2D, ClassID::DistanceJoint2D, ClassID::HingeJoint2D, ClassID::SliderJoint2D,
    ClassID::WheelJoint2D, ClassID::HingeJoint, ClassID::FixedJoint, ClassID::CharacterJoint,
    ClassID::ConfigurableJoint, ClassID::SpringJoint, ClassID::AudioSource, ClassID::OffMeshLink,
    ClassID::Skybox, ClassID::MonoBehaviour, ClassID::NetworkView, ClassID::BoxCollider,
    ClassID::SphereCollider, ClassID::CapsuleCollider, ClassID::MeshCollider, ClassID::CircleCollider2D,
    ClassID::BoxCollider2D, ClassID::EdgeCollider2D, ClassID::PolygonCollider2D,
};

// Inserts the other class into the set of the dependent class and of every registered subclass.
void InsertForClassAndSubclasses(std::map<int, ClassIDSet>& table, const ClassPair& pair)
{
    dynamic_array<int> derived(kMemTempAlloc);
    // Expanding here lets a query be a single map lookup, with no walk up the base classes.
    FindAllDerivedClasses(pair.dependent, derived, false);
    for (int classID : derived)
        table[classID].insert(pair.other);
}

// Fills the tables once from the registry as it stands at the first query. A class registered
// later gets no inherited rows until the tables are destroyed and built again.
void BuildTables()
{
    // A query works without an explicit create, and also after a destroy.
    if (g_Tables == nullptr)
        CreateComponentRequirementTables();
    if (g_Tables->built)
        return;
    g_Tables->built = true;
    for (const ClassPair& pair : kRequired)
    {
        // Only the dependent is checked, so a required class can be listed although it is not
        // registered.
        if (IsClassRegistered(pair.dependent))
            InsertForClassAndSubclasses(g_Tables->required, pair);
    }
    for (const ClassPair& pair : kConflicting)
    {
        // Here both sides must be registered, so a conflict set never names a class the registry
        // lacked at build time.
        if (IsClassRegistered(pair.dependent) && IsClassRegistered(pair.other))
            InsertForClassAndSubclasses(g_Tables->conflicting, pair);
    }
    for (int classID : kSeveralAllowed)
        g_Tables->severalAllowed.insert(classID);
}
} // namespace

void CreateComponentRequirementTables()
{
    if (g_Tables == nullptr)
        g_Tables = MORVO_NEW(RequirementTables, kMemBaseObject)();
}

// Ends the life of every set reference handed out by the getters below.
void DestroyComponentRequirementTables()
{
    MORVO_DELETE(g_Tables, kMemBaseObject);
    // The null makes the next create or query start with fresh, unbuilt tables.
    g_Tables = nullptr;
}

// The reference stays valid while other classes are queried, since a std::map does not move its
// elements.
const ClassIDSet& GetRequiredComponents(int classID)
{
    BuildTables();
    // A class without rows gets an empty set inserted here, so the caller never has to handle a
    // missing entry.
    return g_Tables->required[classID];
}

// Reads one direction only. For Rigidbody the rows give Rigidbody2D, Collider2D and Joint2D, each
// if registered; a caller comparing exact IDs would miss their subclasses.
const ClassIDSet& GetConflictingComponents(int classID)
{
    BuildTables();
    return g_Tables->conflicting[classID];
}

// Matches the exact ID: Collider itself answers false although BoxCollider answers true.
bool AllowsSeveralComponents(int classID)
{
    BuildTables();
    return g_Tables->severalAllowed.count(classID) != 0;
}

// Tells whether one more component of the class fits. With one Camera present a second is refused,
// as Camera is not in the list; a second AudioSource passes on to the conflict check.
bool CanAddSeveral(GameObject& gameObject, int classID)
{
    // The count goes by derivation but the exemption by exact class, so asking for a base class is
    // refused once a component derived from it is present.
    if (gameObject.CountComponentsDerivedFrom(classID) != 0 && !AllowsSeveralComponents(classID))
        return false;
    return gameObject.FindConflictingComponent(classID) == nullptr;
}

// Stores the pointer without copying, so the table must outlive its use here. Null turns script
// type matching off.
void SetScriptComponentHooks(const ScriptComponentHooks* hooks)
{
    g_ScriptHooks = hooks;
}

const ScriptComponentHooks* GetScriptComponentHooks()
{
    return g_ScriptHooks;
}

// False without hooks, without a class to match, or when the component has no managed class.
bool IsComponentOfScriptType(Component& component, void* managedClass)
{
    if (g_ScriptHooks == nullptr || managedClass == nullptr)
        return false;
    // Scripts share the MonoBehaviour class ID, so the instance itself must be asked; for other
    // components the class ID is enough.
    void* componentClass = component.IsDerivedFromClass(ClassID::MonoBehaviour)
                               ? g_ScriptHooks->instanceClass(&component)
                               : g_ScriptHooks->classForClassID(component.GetClassID());
    return componentClass != nullptr && g_ScriptHooks->isSubclassOf(componentClass, managedClass);
}
} // namespace Morvo
