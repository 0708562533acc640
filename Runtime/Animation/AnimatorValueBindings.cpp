/*
 * Turns a hashed animation binding into a record that says where its value lives, then writes and
 * reads values through that record. A float binding takes one of several routes, picked by class
 * and custom type: a game object's active state, a registered handler, or a field offset looked up
 * in a hash-sorted table. The tables are built from a type tree on first use, kept behind two
 * global pointers and shared by later bindings. The record's kind steers the setters and getters,
 * so binding comes first. The batch float writer adds the awakenings that follow raw field writes
 * and tracks whether scripts may have run.
 */
#include "Runtime/Animation/AnimatorValueBindings.h"

#include "Runtime/Animation/CurveBinding.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TypeTree.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace
{
// Overrides the type: a float node with this bit set is still left out of the tables.
constexpr std::uint32_t kNeverAnimatedFlag = 0x800000u;
// Tells a UInt8 that stands for a bool from one that is a plain number; without the bit the node
// is skipped.
constexpr std::uint32_t kBoolAsUInt8Flag = 0x100u;
constexpr int kAnimationAwakeMode = 16;

// One row of a table. Rows are added only with an offset of 0 or more and a kind of FloatField or
// BoolField, so users of a row need not test for either.
struct AnimatableProperty
{
    std::uint32_t hash;
    std::int32_t offset;
    std::int32_t kind;
};
typedef std::vector<AnimatableProperty> AnimatablePropertyTable;

// Keyed by the class ID the binding names. The map is made by the first component binding that
// finds its target.
std::map<int, AnimatablePropertyTable>* g_ClassTables = nullptr;
// By managed class; searched in order.
std::vector<std::pair<void*, AnimatablePropertyTable>>* g_ScriptTables = nullptr;

// Returns 0 for a node that can't be animated, which the collector takes as "add no row". The flag
// is tested before the type names, so it wins over them.
std::int32_t ClassifyAnimatableNode(const TypeTree& node)
{
    if ((node.m_MetaFlag & kNeverAnimatedFlag) != 0)
        return 0;
    if (node.m_Type == "float")
        return AnimatorBindingKind::FloatField;
    if (node.m_Type == "bool")
        return AnimatorBindingKind::BoolField;
    if (node.m_Type == "UInt8" && (node.m_MetaFlag & kBoolAsUInt8Flag) != 0)
        return AnimatorBindingKind::BoolField;
    return 0;
}

// Appends every float and bool node under the root with the CRC-32 of its '.'-joined path.
// `instance` (script tables) takes offsets from the managed instance, accepted only inside it;
// otherwise the node's byte offset inside the native object.
void CollectAnimatableProperties(const TypeTree& root, const std::uint8_t* instance, std::int32_t instanceSize,
                                 AnimatablePropertyTable& table)
{
    // A node still to visit. The pointers lead into the caller's tree, which must stay unchanged
    // during the walk.
    struct Pending
    {
        const TypeTree* node;
        // The running CRC of the parent's path, not yet finished, so that each child can extend it
        // without hashing the whole path again.
        std::uint32_t parentState;
    };
    std::vector<Pending> stack;
    // Children are pushed last to first, so the stack hands them back in declared order.
    for (auto child = root.m_Children.rbegin(); child != root.m_Children.rend(); ++child)
        stack.push_back({&*child, kCrc32Start});
    while (!stack.empty())
    {
        const Pending pending = stack.back();
        stack.pop_back();
        const TypeTree& node = *pending.node;
        std::uint32_t state = pending.parentState;
        // The start value marks a node directly under the root, which gets no leading dot. A child
        // "m_Color" hashes as "m_Color", and its own child "r" continues that state with "." and
        // "r", giving the CRC of "m_Color.r".
        if (state != kCrc32Start)
            state = Crc32Update(state, ".", 1);
        state = Crc32Update(state, node.m_Name.c_str(), node.m_Name.size());
        // Stays -1 for a script node with no direct pointer or one outside the instance, which
        // keeps it out of the table.
        std::int32_t offset = -1;
        if (instance != nullptr)
        {
            const auto* field = static_cast<const std::uint8_t*>(node.m_DirectPtr);
            // The lower bound is tested first, so the difference is never negative. With an
            // instance size of 32, a field starting at 31 is accepted and one at 32 is not.
            if (field != nullptr && field >= instance && field - instance < instanceSize)
                offset = static_cast<std::int32_t>(field - instance);
        }
        else
        {
            offset = node.m_ByteOffset;
        }
        const std::int32_t kind = ClassifyAnimatableNode(node);
        if (offset >= 0 && kind != 0)
            table.push_back({Crc32Finish(state), offset, kind});
        // Runs even when the node itself got no row: a struct is no float or bool, but its members
        // may be. They take the unfinished state, since a finished CRC could not be extended.
        for (auto child = node.m_Children.rbegin(); child != node.m_Children.rend(); ++child)
            stack.push_back({&*child, state});
    }
}

// The tree lives only for this call; the rows keep hashes, offsets and kinds, and nothing that
// points into it. The sort by hash is what FindProperty's binary search relies on.
AnimatablePropertyTable BuildAnimatablePropertyTable(Object& object, const std::uint8_t* instance,
                                                     std::int32_t instanceSize)
{
    TypeTree tree;
    GenerateTypeTree(object, tree, 0);
    AnimatablePropertyTable table;
    CollectAnimatableProperties(tree, instance, instanceSize, table);
    std::sort(table.begin(), table.end(),
              [](const AnimatableProperty& a, const AnimatableProperty& b) { return a.hash < b.hash; });
    return table;
}

// The table must be sorted by hash. The search lands on the first row not below the hash, so
// equality still has to be tested: looking for 7 among 3 and 9 lands on 9 and answers null. The
// pointer leads into the table and lasts only as long as its rows stay put.
const AnimatableProperty* FindProperty(const AnimatablePropertyTable& table, std::uint32_t hash)
{
    const auto found = std::lower_bound(table.begin(), table.end(), hash,
                                        [](const AnimatableProperty& p, std::uint32_t h) { return p.hash < h; });
    return found != table.end() && found->hash == hash ? &*found : nullptr;
}

std::int32_t AnswerFor(std::int32_t kind)
{
    return kind == AnimatorBindingKind::BoolField ? kBoundBoolValue : kBoundFloatValue;
}

// The class ID is the same for every script behaviour, so the script object has to pick the
// component. An ID that resolves to nothing, or to something other than a MonoScript, answers
// null.
Object* FindScriptBehaviour(const GenericBinding& binding, Morvo::GameObject& gameObject)
{
    Object* script = InstanceIDToObject(binding.script.GetInstanceID());
    if (script == nullptr || !script->IsDerivedFromClass(ClassID::MonoScript))
        return nullptr;
    return gameObject.FindComponentOfScriptClass(ClassID::MonoBehaviour, script);
}

// Native components match by class or base class, so a binding that names a base finds a derived
// component. An unregistered class ID answers null before the component search.
Object* FindBindingTarget(const GenericBinding& binding, Transform& transform)
{
    Morvo::GameObject* gameObject = transform.GetGameObject();
    if (gameObject == nullptr)
        return nullptr;
    if (binding.classID == ClassID::MonoBehaviour)
        return FindScriptBehaviour(binding, *gameObject);
    if (FindClassInfo(binding.classID) == nullptr)
        return nullptr;
    return gameObject->FindComponentDerivedFrom(binding.classID);
}

// Handlers are registered by the class that animates the values: the binding's class or a base.
CustomBindingHandler* FindHandler(int classID, int bindingType)
{
    // Walks from the class towards its bases, so the most derived registration wins. The registry
    // is asked before the class info is checked; an unknown class ends the walk there, before its
    // base is asked for.
    for (int current = classID; current >= 0; current = GetSuperClassID(current))
    {
        if (CustomBindingHandler* handler = GetAnimationBindingRegistry().Find(current, bindingType))
            return handler;
        if (FindClassInfo(current) == nullptr)
            break;
    }
    return nullptr;
}

// Leaves the record untouched on each failure and fills it only once the handler has accepted, so
// the caller's zeroed record stays unbound.
std::int32_t BindCustomProperty(const GenericBinding& binding, Transform& transform, AnimatorValueBinding& record)
{
    // The limit is exclusive: 24 goes on to the handler search, 25 fails here.
    if (binding.customType >= AnimatorBindingKind::CustomLimit)
        return -1;
    Object* target = FindBindingTarget(binding, transform);
    CustomBindingHandler* handler = FindHandler(binding.classID, binding.customType);
    if (target == nullptr || handler == nullptr)
        return -1;
    AnimationBoundCurve bound;
    bound.targetObject = target;
    bound.attribute = binding.attribute;
    const int answer = handler->BindValue(bound);
    // A handler refuses with 0, while callers of this function expect -1.
    if (answer == 0)
        return -1;
    record = AnimatorValueBinding();
    // Taken from the bound curve after BindValue, not from the binding, so a word the handler
    // stored there is what later writes and reads hand back to it.
    record.value = bound.attribute;
    record.kind = binding.customType;
    record.handler = handler;
    record.target = target;
    record.targetInstanceID = target->GetInstanceID();
    return answer;
}

// Copies the row's offset and kind into the record, which therefore doesn't depend on the table
// afterwards. `managed` must match how the table was built, since it decides which base the offset
// is added to.
std::int32_t BindFromTable(const AnimatablePropertyTable& table, const GenericBinding& binding, Object& target, bool managed,
                           AnimatorValueBinding& record)
{
    const AnimatableProperty* property = FindProperty(table, binding.attribute);
    if (property == nullptr)
        return -1;
    record.value = static_cast<std::uintptr_t>(property->offset);
    record.kind = property->kind;
    record.target = &target;
    record.targetInstanceID = target.GetInstanceID();
    record.managed = managed;
    return AnswerFor(property->kind);
}

// Fields are measured on the live managed instance, so binding needs a behaviour that has one. The
// table is stored by managed class, and further behaviours of that class reuse its offsets.
std::int32_t BindScriptProperty(const GenericBinding& binding, Transform& transform, AnimatorValueBinding& record)
{
    Morvo::GameObject* gameObject = transform.GetGameObject();
    Object* behaviour = gameObject != nullptr ? FindScriptBehaviour(binding, *gameObject) : nullptr;
    // Each step yields null when the one before it did, so a missing game object, behaviour,
    // instance or hook all end in the single -1 below.
    const auto* instance = behaviour != nullptr ? static_cast<const std::uint8_t*>(behaviour->GetManagedWrapper()) : nullptr;
    const Morvo::ScriptComponentHooks* hooks = Morvo::GetScriptComponentHooks();
    void* managedClass = instance != nullptr && hooks != nullptr && hooks->instanceClass != nullptr
                             ? hooks->instanceClass(static_cast<Morvo::Component*>(behaviour))
                             : nullptr;
    const std::int32_t instanceSize = managedClass != nullptr ? ManagedInstanceSize(*behaviour) : -1;
    if (managedClass == nullptr || instanceSize <= 0)
        return -1;
    if (g_ScriptTables == nullptr)
        g_ScriptTables = new std::vector<std::pair<void*, AnimatablePropertyTable>>();
    const AnimatablePropertyTable* table = nullptr;
    // At most one entry matches, because a class is added only after this search has failed.
    for (const auto& entry : *g_ScriptTables)
        if (entry.first == managedClass)
            table = &entry.second;
    if (table == nullptr)
    {
        g_ScriptTables->emplace_back(managedClass, BuildAnimatablePropertyTable(*behaviour, instance, instanceSize));
        // Taken after the insertion, which may move the vector's entries.
        table = &g_ScriptTables->back().second;
    }
    return BindFromTable(*table, binding, *behaviour, true, record);
}

// The null instance makes the collector use the type tree's byte offsets, which FieldAddress later
// adds to the native object's address.
std::int32_t BindComponentProperty(const GenericBinding& binding, Transform& transform, AnimatorValueBinding& record)
{
    Object* component = FindBindingTarget(binding, transform);
    if (component == nullptr)
        return -1;
    if (g_ClassTables == nullptr)
        g_ClassTables = new std::map<int, AnimatablePropertyTable>();
    auto found = g_ClassTables->find(binding.classID);
    if (found == g_ClassTables->end())
        found = g_ClassTables->emplace(binding.classID, BuildAnimatablePropertyTable(*component, nullptr, 0)).first;
    return BindFromTable(found->second, binding, *component, false, record);
}

// Checks the class before the cast and answers null for a missing target or one of another class.
Morvo::GameObject* BoundGameObject(const AnimatorValueBinding& record)
{
    return record.target != nullptr && record.target->IsDerivedFromClass(ClassID::GameObject)
               ? static_cast<Morvo::GameObject*>(record.target)
               : nullptr;
}

// Field kinds are written straight into memory, so they are the ones the batch writer groups for
// an awakening.
bool IsFieldKind(std::int32_t kind)
{
    return kind == AnimatorBindingKind::FloatField || kind == AnimatorBindingKind::BoolField;
}
} // namespace

// Works out the address on each call; callers should use it at once and not keep it. A target at
// address 1000 with a value of 24 gives 1024, or 24 past the managed instance for a script field.
void* AnimatorValueBinding::FieldAddress() const
{
    if (target == nullptr)
        return nullptr;
    auto* base = static_cast<std::uint8_t*>(managed ? target->GetManagedWrapper() : static_cast<void*>(target));
    return base != nullptr ? base + value : nullptr;
}

// The order of the tests matters: a nonzero custom type goes to its handler even on a
// MonoBehaviour, and only plain fields reach the table lookups.
std::int32_t BindGenericFloatBinding(const GenericBinding& binding, Transform& transform, AnimatorValueBinding& record)
{
    // Clears what an earlier binding left, so a failure below can't leave an old target in a
    // reused record.
    record = AnimatorValueBinding();
    if (binding.classID == ClassID::GameObject)
    {
        static const std::uint32_t activeAttribute = Crc32OfString("m_IsActive");
        // The animated root's own game object is never switched by its curves.
        Morvo::GameObject* gameObject = transform.GetGameObject();
        if (binding.attribute != activeAttribute || binding.path == 0 || gameObject == nullptr)
            return -1;
        record.kind = AnimatorBindingKind::GameObjectActive;
        record.target = gameObject;
        record.targetInstanceID = gameObject->GetInstanceID();
        return kBoundBoolValue;
    }
    // Controller parameters: the animation set maps them, nothing is written here.
    if (binding.classID == GenericBinding::kAnimatorClassID)
        return kBoundFloatValue;
    if (binding.customType != 0)
        return BindCustomProperty(binding, transform, record);
    if (binding.classID == ClassID::MonoBehaviour)
        return BindScriptProperty(binding, transform, record);
    return BindComponentProperty(binding, transform, record);
}

std::int32_t BindGenericPPtrBinding(const GenericBinding& binding, Transform& transform, AnimatorValueBinding& record)
{
    record = AnimatorValueBinding();
    return binding.customType != 0 ? BindCustomProperty(binding, transform, record) : -1;
}

void SetBoundFloatValue(const AnimatorValueBinding& record, float value)
{
    // Exactly 0.001 is off, 0.002 and -0.5 are on. Both the bool field and the active state use
    // this result.
    const bool on = value > 0.001f || value < -0.001f;
    switch (record.kind)
    {
        case AnimatorBindingKind::Unbound:
            return;
        // A raw write that does not notify the target; SetGenericFloatValues follows such writes
        // with AwakeAfterLoad.
        case AnimatorBindingKind::FloatField:
            if (void* field = record.FieldAddress())
                *static_cast<float*>(field) = value;
            return;
        case AnimatorBindingKind::BoolField:
            if (void* field = record.FieldAddress())
                *static_cast<std::uint8_t*>(field) = on ? 1 : 0;
            return;
        case AnimatorBindingKind::GameObjectActive:
            if (Morvo::GameObject* gameObject = BoundGameObject(record))
                if (gameObject->IsSelfActive() != on)
                    gameObject->SetActive(on);
            return;
        default:
            // Rebuilds the curve from the record. The word came from `bound.attribute` at binding,
            // so the cast gives back the same value.
            if (record.handler != nullptr)
            {
                AnimationBoundCurve bound;
                bound.targetObject = record.target;
                bound.attribute = static_cast<std::uint32_t>(record.value);
                record.handler->SetFloatValue(bound, value);
            }
            return;
    }
}

// Mirrors the setter's cases. Whatever can't be reached, such as a null field address or a missing
// handler, reads as 0.
float GetBoundFloatValue(const AnimatorValueBinding& record)
{
    switch (record.kind)
    {
        case AnimatorBindingKind::Unbound:
            return 0.0f;
        case AnimatorBindingKind::FloatField:
        {
            const void* field = record.FieldAddress();
            return field != nullptr ? *static_cast<const float*>(field) : 0.0f;
        }
        case AnimatorBindingKind::BoolField:
        {
            const void* field = record.FieldAddress();
            return field != nullptr && *static_cast<const std::uint8_t*>(field) != 0 ? 1.0f : 0.0f;
        }
        case AnimatorBindingKind::GameObjectActive:
        {
            const Morvo::GameObject* gameObject = BoundGameObject(record);
            return gameObject != nullptr && gameObject->IsSelfActive() ? 1.0f : 0.0f;
        }
        default:
        {
            if (record.handler == nullptr)
                return 0.0f;
            AnimationBoundCurve bound;
            bound.targetObject = record.target;
            bound.attribute = static_cast<std::uint32_t>(record.value);
            return record.handler->GetFloatValue(bound);
        }
    }
}

// Field and active-state records carry no handler, so an object reference is never written into
// them.
void SetBoundPPtrValue(const AnimatorValueBinding& record, std::int32_t instanceID)
{
    if (record.kind == AnimatorBindingKind::Unbound || record.handler == nullptr)
        return;
    AnimationBoundCurve bound;
    bound.targetObject = record.target;
    bound.attribute = static_cast<std::uint32_t>(record.value);
    record.handler->SetPPtrValue(bound, instanceID);
}

// Answers 0 when the record has no handler to ask.
std::int32_t GetBoundPPtrValue(const AnimatorValueBinding& record)
{
    if (record.kind == AnimatorBindingKind::Unbound || record.handler == nullptr)
        return 0;
    AnimationBoundCurve bound;
    bound.targetObject = record.target;
    bound.attribute = static_cast<std::uint32_t>(record.value);
    return record.handler->GetPPtrValue(bound);
}

// Fields of targets A, A, B write both A values, awaken A on reaching B, and awaken B at the end.
// An order of A, B, A awakens three times, so records of one target are best kept together.
// Records that are no plain field neither start nor end a group.
void SetGenericFloatValues(const AnimatorValueBinding* records, int count, const float* values,
                           const BoundValuesCheck& check)
{
    // The target whose fields are written but not yet awakened. It is kept with its ID because
    // after a call-out the pointer alone can't show that the object still exists.
    Object* group = nullptr;
    std::int32_t groupID = 0;
    // Never reset within a call: once a script may have run, each later step pays for the lookups,
    // and before that none does.
    bool calledOut = false;
    auto awakeGroup = [&]() {
        if (group == nullptr)
            return;
        // Until something was called out the pointer is used as it is. Afterwards the ID must
        // still lead to the same object, or the awakening is skipped.
        if (!calledOut || FindObjectByInstanceID(groupID) == group)
            group->AwakeAfterLoad(kAnimationAwakeMode);
        // An awakening may itself run scripts, so whatever follows has to check again.
        calledOut = true;
    };
    for (int i = 0; i < count; ++i)
    {
        // A script that ran may have taken the records and values away with their owner.
        if (calledOut && !check.Holds())
            return;
        // A copy: the write below may run such a script, and the record is read after it.
        const AnimatorValueBinding record = records[i];
        if (record.kind == AnimatorBindingKind::Unbound)
            continue;
        // After a script ran, a record whose target went is skipped.
        if (calledOut && FindObjectByInstanceID(record.targetInstanceID) != record.target)
            continue;
        if (IsFieldKind(record.kind) && record.target != group)
        {
            // The finished group is awakened before `group` changes, while its pointer and ID are
            // still held.
            awakeGroup();
            // That awakening may have ended the arrays' life. The record is a copy, but
            // `values[i]` is still read below.
            if (calledOut && !check.Holds())
                return;
            group = record.target;
            groupID = record.targetInstanceID;
        }
        SetBoundFloatValue(record, values[i]);
        // Switching a game object runs its scripts' enable and disable messages.
        if (record.kind == AnimatorBindingKind::GameObjectActive)
            calledOut = true;
    }
    // The last group has no following one to trigger its awakening. With no field written, `group`
    // is null and nothing happens.
    awakeGroup();
}

// Takes no check between writes, so both arrays must last through all the handler calls.
void SetGenericPPtrValues(const AnimatorValueBinding* records, int count, const std::int32_t* values)
{
    for (int i = 0; i < count; ++i)
        SetBoundPPtrValue(records[i], values[i]);
}

// Nulling the pointer makes the next script binding start a new list. A second call deletes null,
// which does nothing.
void ClearScriptPropertyTables()
{
    delete g_ScriptTables;
    g_ScriptTables = nullptr;
}

// Records already bound hold copies of their offsets, not pointers into these tables. A later
// binding would build the tables anew.
void DestroyAnimatablePropertyTables()
{
    ClearScriptPropertyTables();
    delete g_ClassTables;
    g_ClassTables = nullptr;
}

// Answers 0 both before the first table is built and after the tables are destroyed.
int AnimatableClassTableCount()
{
    return g_ClassTables != nullptr ? static_cast<int>(g_ClassTables->size()) : 0;
}

int AnimatableScriptTableCount()
{
    return g_ScriptTables != nullptr ? static_cast<int>(g_ScriptTables->size()) : 0;
}
