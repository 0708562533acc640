/*
 * Resolves curve keys (path, class, attribute, script) to the objects and values they drive.
 * CurveKeyTable gives each distinct key a dense index, and BuildLegacyCurveBindings fills the
 * binding of the same index. For each key the cache finds the target object below the root, then
 * the attribute: material strings are parsed, a few built-in names are matched directly, and
 * others are looked up in a type tree. The kind word of a binding tells how its value pointer is
 * to be read, so the two must be kept together.
 */
#include "Runtime/Animation/CurveBinding.h"
#include "Runtime/Animation/TransformWalk.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TypeTree.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <cstdlib>
#include <cstring>
#include <set>

// Shifts in four bits per character and folds the top four bits back into bits 4 to 7, clearing
// them, so the result stays below 2^28. "ab" gives 0x61, then 0x610 + 0x62 = 0x672; an empty
// string gives 0.
std::uint32_t ElfHash(const char* text)
{
    std::uint32_t h = 0;
    for (const char* p = text; *p != '\0'; ++p)
    {
        // The signed byte cast makes the hash independent of whether the platform's char is
        // signed: byte 0xFF adds -1 modulo 2^32.
        const auto c = static_cast<std::int32_t>(static_cast<std::int8_t>(*p));
        h = (h << 4) + static_cast<std::uint32_t>(c);
        const std::uint32_t g = h & 0xF0000000u;
        h ^= g;
        h ^= g >> 24;
    }
    return h;
}

std::uint32_t CurveKey::ComputeHash(const CurveKey& key)
{
    // Class ID and script are left out, so keys that differ only there share a hash and are told
    // apart by the equality test.
    std::uint32_t hash = ElfHash(key.path) ^ ElfHash(key.attribute) ^ 4u;
    // Insert and Find take a hash of 0 as not yet computed, so the result must never be 0.
    return hash < 2 ? 2 : hash;
}

bool CurveKey::operator==(const CurveKey& other) const
{
    // The integer comparisons come first, so most unequal keys are rejected without touching the
    // strings.
    return hash == other.hash && classID == other.classID && std::strcmp(path, other.path) == 0 &&
           std::strcmp(attribute, other.attribute) == 0 && script == other.script;
}

namespace
{
// Must be a power of two: Probe uses size - 1 as a bit mask, and Grow keeps this true by doubling.
constexpr std::size_t kInitialBuckets = 4096;
constexpr std::int32_t kEmptyBucket = -1;
} // namespace

CurveKeyTable::CurveKeyTable() : m_Buckets(kMemTempAlloc), m_Keys(kMemTempAlloc)
{
    Init();
}

void CurveKeyTable::Init()
{
    m_Keys.clear();
    m_Buckets.clear();
    m_Buckets.resize(kInitialBuckets, kEmptyBucket);
}

// Returns the bucket that holds the key, or the empty one where it would go. The step grows by one
// each time, giving offsets 0, 1, 3, 6 from the start; in a power-of-two table this reaches every
// bucket. The loop has no other end, so the table must keep an empty bucket, which Insert ensures
// by growing.
std::size_t CurveKeyTable::Probe(const CurveKey& key, bool& found) const
{
    const std::size_t mask = m_Buckets.size() - 1;
    std::size_t bucket = key.hash & mask;
    for (std::size_t i = 1;; ++i)
    {
        const std::int32_t index = m_Buckets[bucket];
        if (index == kEmptyBucket)
        {
            found = false;
            return bucket;
        }
        if (m_Keys[static_cast<std::size_t>(index)] == key)
        {
            found = true;
            return bucket;
        }
        bucket = (bucket + i) & mask;
    }
}

// Only the buckets are rebuilt. The keys stay in place, so indices already returned by Insert
// remain valid.
void CurveKeyTable::Grow()
{
    dynamic_array<std::int32_t> old(kMemTempAlloc);
    old.swap(m_Buckets);
    m_Buckets.resize(old.size() * 2, kEmptyBucket);
    for (std::int32_t index : old)
    {
        if (index == kEmptyBucket)
            continue;
        bool found = false;
        // The stored keys are distinct, so this probe ends at an empty bucket.
        m_Buckets[Probe(m_Keys[static_cast<std::size_t>(index)], found)] = index;
    }
}

// Returns the existing index for an equal key, so duplicates share one index; new keys are
// numbered from 0 in order of insertion.
int CurveKeyTable::Insert(const CurveKey& key)
{
    CurveKey stored = key;
    if (stored.hash == 0)
        stored.hash = CurveKey::ComputeHash(stored);
    bool found = false;
    std::size_t bucket = Probe(stored, found);
    if (found)
        return m_Buckets[bucket];
    // Keeps at least half of the buckets empty: 4096 buckets hold 2048 keys, and the next new key
    // doubles them.
    if ((m_Keys.size() + 1) * 2 > m_Buckets.size())
    {
        Grow();
        // The bucket found earlier belongs to the old mask and must be looked up again.
        bucket = Probe(stored, found);
    }
    const auto index = static_cast<std::int32_t>(m_Keys.size());
    m_Keys.push_back(stored);
    m_Buckets[bucket] = index;
    return index;
}

int CurveKeyTable::Find(const CurveKey& key) const
{
    CurveKey probe = key;
    if (probe.hash == 0)
        probe.hash = CurveKey::ComputeHash(probe);
    bool found = false;
    const std::size_t bucket = Probe(probe, found);
    return found ? m_Buckets[bucket] : -1;
}

// Splits "[2]._Color.g" into material index 2, property "_Color" and component 1. The kind word
// packs the base kind into the low 4 bits, the property ID into bits 4 to 27 and the component
// from bit 28. Without brackets the index is 0; without a selector the property is a float.
bool ParseMaterialAttribute(const char* attribute, std::int32_t& materialIndex, std::uint32_t& kind)
{
    const char* rest = attribute;
    std::int32_t index = 0;
    if (*rest == '[')
    {
        const char* dot = std::strchr(rest, '.');
        if (dot == nullptr)
            return false;
        // Digits only; the count stops at the first non-digit and cannot overflow into a negative index.
        std::int64_t value = 0;
        for (const char* p = rest + 1; *p >= '0' && *p <= '9'; ++p)
            value = value < 0x7FFFFFFF ? value * 10 + (*p - '0') : value;
        index = static_cast<std::int32_t>(value > 0x7FFFFFFF ? 0x7FFFFFFF : value);
        rest = dot + 1;
    }
    // Cleared only here, so the missing-dot return above leaves the outputs as they were, while a
    // bad selector below leaves them zero.
    materialIndex = 0;
    kind = 0;
    const std::size_t length = std::strlen(attribute);
    const char last = length > 0 ? attribute[length - 1] : '\0';
    const char* dot = std::strchr(rest, '.');
    EngineString name(rest, dot != nullptr ? static_cast<std::size_t>(dot - rest) : std::strlen(rest));
    // The mask keeps the ID to 24 bits so that, once shifted by 4, it cannot run into the
    // component bits.
    const auto propertyID = static_cast<std::uint32_t>(FastPropertyName(name.c_str()).index) & 0xFFFFFFu;
    std::uint32_t baseKind = kMaterialFloat;
    std::uint32_t component = 0;
    if (dot != nullptr)
    {
        const char selector = dot[1];
        switch (selector)
        {
            case 'x': baseKind = kMaterialColorComponent; component = 0; break;
            case 'r':
                // 'r' is accepted only as the last character of the attribute; the other color
                // selectors are judged by their first letter alone.
                if (dot + 1 != attribute + length - 1)
                    return false;
                baseKind = kMaterialColorComponent;
                component = 0;
                break;
            case 'y': case 'g': baseKind = kMaterialColorComponent; component = 1; break;
            case 'z': case 'b': baseKind = kMaterialColorComponent; component = 2; break;
            case 'w': case 'a': baseKind = kMaterialColorComponent; component = 3; break;
            // The four components are numbered scale x, scale y, offset x, offset y. The
            // attribute's last character picks the axis, and anything but 'x' means y, so
            // "_MainTex.offset.y" gives 3.
            case 's': baseKind = kMaterialScaleOffsetComponent; component = last == 'x' ? 0 : 1; break;
            case 'o': baseKind = kMaterialScaleOffsetComponent; component = last == 'x' ? 2 : 3; break;
            default: return false;
        }
    }
    materialIndex = index;
    kind = baseKind | (propertyID << 4) | (component << 28);
    return true;
}

// The cache owns the trees that FindTypeTreeAttribute creates and frees them under the same memory
// label.
CurveBindingCache::~CurveBindingCache()
{
    for (auto& entry : m_Trees)
        MORVO_DELETE(entry.second, kMemAnimation);
    m_Trees.clear();
}

namespace
{
// Takes an explicit length because the name is one segment of a dotted path and need not end in a
// null: in "m_Color.r" only 7 characters are compared.
const TypeTree* FindChildExact(const TypeTree& node, const char* name, std::size_t length)
{
    for (const TypeTree& child : node.m_Children)
    {
        if (child.m_Name.size() == length && std::memcmp(child.m_Name.c_str(), name, length) == 0)
            return &child;
    }
    return nullptr;
}

// Returns 0 for a type that curves cannot drive, which callers treat as a failed binding.
std::uint32_t ClassifyTypeTreeNode(const TypeTree& node)
{
    if (node.m_Type == "float")
        return kFloatField;
    if (node.m_Type == "bool")
        return kBoolField;
    // A byte is taken as a bool only if its meta flag has bit 0x100; other bytes are not bindable.
    if (node.m_Type == "UInt8" && (node.m_MetaFlag & 0x100u) != 0)
        return kBoolField;
    if (node.m_Type == "PPtr<Material>")
        return kMaterialReferenceField;
    if (node.m_Type == "PPtr<Sprite>")
        return kSpriteReferenceField;
    return 0;
}
} // namespace

namespace
{
// Null until SetManagedInstanceSizeHook is called; until then BindScriptField binds nothing.
ManagedInstanceSizeHook g_ManagedInstanceSize = nullptr;

// Descends one tree level per dotted segment and gives null at the first name that has no match.
const TypeTree* FindAttributeNode(const TypeTree& tree, const char* attribute)
{
    const TypeTree* node = &tree;
    const char* name = attribute;
    while (true)
    {
        const char* dot = std::strchr(name, '.');
        const std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
        node = FindChildExact(*node, name, length);
        if (node == nullptr || dot == nullptr)
            return node;
        name = dot + 1;
    }
}

// A script's tree is made for this one lookup: its fields depend on the script, not the class ID.
bool BindScriptField(Object& target, const char* attribute, void*& value, std::uint32_t& kind)
{
    auto* instance = static_cast<std::uint8_t*>(target.GetManagedWrapper());
    if (instance == nullptr || g_ManagedInstanceSize == nullptr)
        return false;
    const std::int32_t instanceSize = g_ManagedInstanceSize(target);
    if (instanceSize <= 0)
        return false;
    TypeTree tree;
    GenerateTypeTree(target, tree, 0);
    const TypeTree* node = FindAttributeNode(tree, attribute);
    if (node == nullptr)
        return false;
    const std::uint32_t nodeKind = ClassifyTypeTreeNode(*node);
    if (nodeKind == 0)
        return false;
    const auto* field = static_cast<const std::uint8_t*>(node->m_DirectPtr);
    // Tells whether the field lies within the managed instance. For a 48-byte instance at 0x1000,
    // a field at 0x1010 is inside and is bound as offset 16.
    if (field != nullptr && field >= instance && field - instance < instanceSize)
    {
        // Only floats and bools are written; references inside the instance are not bound.
        if (nodeKind != kFloatField && nodeKind != kBoolField)
            return false;
        // Stores an offset disguised as a pointer, not an address. FieldAddress adds it to the
        // instance's address at each use, and the flag set in the kind is what marks the value as
        // an offset.
        value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(field - instance));
        kind = nodeKind | kManagedFieldFlag;
        return true;
    }
    // A field outside the instance is bound by its offset from the native object; a negative
    // offset means it has none to bind.
    if (node->m_ByteOffset < 0)
        return false;
    value = reinterpret_cast<std::uint8_t*>(&target) + node->m_ByteOffset;
    kind = nodeKind;
    return true;
}
} // namespace

void SetManagedInstanceSizeHook(ManagedInstanceSizeHook hook)
{
    g_ManagedInstanceSize = hook;
}

std::int32_t ManagedInstanceSize(Object& scriptComponent)
{
    return g_ManagedInstanceSize != nullptr ? g_ManagedInstanceSize(scriptComponent) : -1;
}

// Callers must go through this for managed fields, whose stored value is only an offset. The
// wrapper is fetched anew on each call, and the result is null when the object or its wrapper is
// missing.
void* LegacyCurveBinding::FieldAddress() const
{
    if (!IsManagedField())
        return targetValue;
    auto* instance = targetObject != nullptr ? static_cast<std::uint8_t*>(targetObject->GetManagedWrapper()) : nullptr;
    return instance != nullptr ? instance + reinterpret_cast<std::uintptr_t>(targetValue) : nullptr;
}

// The tree is generated from the first target seen of a class and reused for later ones, so only
// offsets are taken from it, never addresses. On failure value and kind are left unchanged.
bool CurveBindingCache::FindTypeTreeAttribute(int classID, Object& target, const char* attribute, void*& value,
                                          std::uint32_t& kind)
{
    if (classID == ClassID::MonoBehaviour)
        return BindScriptField(target, attribute, value, kind);
    // A reference to the map's entry, so the tree assigned below is kept for the next lookup of
    // this class.
    TypeTree*& tree = m_Trees[classID];
    if (tree == nullptr)
    {
        tree = MORVO_NEW(TypeTree, kMemAnimation)();
        GenerateTypeTree(target, *tree, 0);
    }
    const TypeTree* node = tree;
    const char* name = attribute;
    while (true)
    {
        const char* dot = std::strchr(name, '.');
        const std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
        node = FindChildExact(*node, name, length);
        if (node == nullptr)
            return false;
        if (dot == nullptr)
            break;
        name = dot + 1;
    }
    if (node->m_ByteOffset < 0)
        return false;
    const std::uint32_t nodeKind = ClassifyTypeTreeNode(*node);
    if (nodeKind == 0)
        return false;
    value = reinterpret_cast<std::uint8_t*>(&target) + node->m_ByteOffset;
    kind = nodeKind;
    return true;
}

// Tries the special cases of a class first and falls back to its type tree. Value may be null on
// success, as for materials, so callers must go by the returned bool.
bool CurveBindingCache::BindAttribute(int classID, Object& target, const char* attribute, void*& value,
                                      std::int32_t& materialIndex, std::uint32_t& kind)
{
    if (classID == ClassID::Material)
    {
        // An index with no property after it is refused before any output is written.
        if (attribute[0] == '[' && std::strchr(attribute, '.') == nullptr)
            return false;
        value = nullptr;
        if (!ParseMaterialAttribute(attribute, materialIndex, kind))
        {
            materialIndex = 0;
            kind = 0;
            return false;
        }
        return true;
    }
    value = nullptr;
    materialIndex = 0;
    kind = 0;
    if (classID == ClassID::Transform)
    {
        auto& transform = static_cast<Transform&>(target);
        // Only the whole vector or rotation matches here; a name with a component, such as
        // "m_LocalPosition.x", goes on to the type tree.
        if (std::strcmp(attribute, "m_LocalPosition") == 0)
        {
            value = const_cast<Vector3f*>(&transform.GetLocalPosition());
            kind = kTransformPosition;
            return true;
        }
        if (std::strcmp(attribute, "m_LocalScale") == 0)
        {
            value = const_cast<Vector3f*>(&transform.GetLocalScale());
            kind = kTransformScale;
            return true;
        }
        if (std::strcmp(attribute, "m_LocalRotation") == 0)
        {
            value = const_cast<Quaternionf*>(&transform.GetLocalRotation());
            kind = kTransformRotation;
            return true;
        }
    }
    else if (classID == ClassID::GameObject && std::strcmp(attribute, "m_IsActive") == 0)
    {
        // The value is the object itself, not the address of a field, so the kind must be checked
        // before anything is written through it.
        value = &target;
        kind = kGameObjectActive;
        return true;
    }
    else if (classID == ClassID::SkinnedMeshRenderer && std::strncmp(attribute, "blendShape.", 11) == 0)
    {
        // The renderer's own handler finds the channel of its mesh; the bound word is its index.
        CustomBindingHandler* handler = GetAnimationBindingRegistry().Find(classID, kSkinnedMeshBlendShape);
        AnimationBoundCurve bound;
        bound.targetObject = &target;
        // The channel is shifted up by 4 below, so it must fit in 28 bits; channel 5 adds 0x50 to
        // the kind. If any test fails, the type tree is still tried.
        if (handler != nullptr && handler->GenerateBinding(attribute, false, bound.attribute) &&
            handler->BindValue(bound) != 0 && bound.attribute < (1u << 28))
        {
            const std::uint32_t channel = bound.attribute;
            value = &target;
            kind = kBlendShapeWeight | (channel << 4);
            return true;
        }
    }
    if (FindTypeTreeAttribute(classID, target, attribute, value, kind))
        return true;
    value = nullptr;
    kind = 0;
    return false;
}

namespace
{
// An empty path means the root itself. The object returned matches the key's class, which the
// static casts to Transform in BindAttribute and BuildLegacyCurveBindings rely on; material keys
// are the exception and give the renderer.
Object* FindCurveTarget(const CurveKey& key, Transform& root)
{
    Transform* transform = &root;
    if (key.path[0] != '\0')
        transform = root.FindByPath(key.path);
    if (transform == nullptr)
        return nullptr;
    Morvo::GameObject* gameObject = transform->GetGameObject();
    if (gameObject == nullptr)
        return nullptr;
    if (key.classID == ClassID::GameObject)
        return gameObject;
    // The curve targets the renderer that holds the materials; the parsed material index goes into
    // the binding.
    if (key.classID == ClassID::Material)
        return gameObject->FindComponentDerivedFrom(ClassID::Renderer);
    if (key.classID == ClassID::MonoBehaviour)
    {
        // A stored script reference that is not a script finds nothing.
        Object* script = key.script != 0 ? InstanceIDToObject(key.script) : nullptr;
        if (script == nullptr || !script->IsDerivedFromClass(ClassID::MonoScript))
            return nullptr;
        return gameObject->FindComponentOfScriptClass(ClassID::MonoBehaviour, script);
    }
    if (key.classID == ClassID::Transform)
        return transform;
    if (FindClassInfo(key.classID) == nullptr)
        return nullptr;
    return gameObject->FindComponentDerivedFrom(key.classID);
}
} // namespace

// Writes the binding only after both the target and the attribute are found, so a failure leaves
// it as the caller passed it. The state mask is not touched.
bool CurveBindingCache::BindCurveKey(const CurveKey& key, Transform& root, LegacyCurveBinding& binding)
{
    Object* target = FindCurveTarget(key, root);
    if (target == nullptr)
        return false;
    void* value = nullptr;
    std::int32_t materialIndex = 0;
    std::uint32_t kind = 0;
    if (!BindAttribute(key.classID, *target, key.attribute, value, materialIndex, kind))
        return false;
    binding.targetInstanceID = target->GetInstanceID();
    binding.targetValue = value;
    binding.materialIndex = materialIndex;
    binding.kind = kind;
    binding.targetObject = target;
    return true;
}

namespace
{
CurveBindingCache* g_CurveBindingCache = nullptr;

// The animated transforms nearest the root, depth first in child order.
void CollectAnimatedTransformRoots(Transform& top, const std::set<Transform*>& animated, std::vector<Transform*>& roots)
{
    // Returning false stops the walk below an animated transform: if A and its child B are both
    // animated, only A is listed.
    VisitTransformsDepthFirst(top, [&](Transform& transform) {
        if (animated.count(&transform) == 0)
            return true;
        roots.push_back(&transform);
        return false;
    });
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
} // namespace

// Repeated calls keep the existing cache and its trees.
void CreateCurveBindingCache()
{
    if (g_CurveBindingCache == nullptr)
        g_CurveBindingCache = MORVO_NEW(CurveBindingCache, kMemAnimation)();
}

// Creates the cache on demand. The reference is valid until DestroyCurveBindingCache, after which
// the next call makes a new, empty cache.
CurveBindingCache& GetCurveBindingCache()
{
    CreateCurveBindingCache();
    return *g_CurveBindingCache;
}

void DestroyCurveBindingCache()
{
    MORVO_DELETE(g_CurveBindingCache, kMemAnimation);
    g_CurveBindingCache = nullptr;
}

// Binding i belongs to key i, including keys that find no target: those keep a default binding, so
// indices from the key table can be used directly.
void BuildLegacyCurveBindings(CurveBindingCache& cache, const CurveKeyTable& keys, Transform& root,
                              dynamic_array<LegacyCurveBinding>& bindings, std::vector<Transform*>& animatedRoots,
                              std::int32_t& channelMask)
{
    const int count = keys.Count();
    // Resized without clearing, so existing entries keep the state masks that the loop carries
    // over.
    bindings.resize(static_cast<std::size_t>(count), LegacyCurveBinding());
    animatedRoots.clear();
    channelMask = 0;
    // The animated marks of this build; they mean nothing outside it.
    std::set<Transform*> animated;
    for (int i = 0; i < count; ++i)
    {
        const CurveKey& key = keys.KeyAt(i);
        LegacyCurveBinding& binding = bindings[static_cast<std::size_t>(i)];
        // The state mask is the one field that survives a rebuild; the rest is reset so that a key
        // that no longer binds keeps no old pointer.
        const std::uint32_t stateMask = binding.stateMask;
        binding = LegacyCurveBinding();
        binding.stateMask = stateMask;
        if (!cache.BindCurveKey(key, root, binding))
            continue;
        if (key.classID == ClassID::Transform)
        {
            animated.insert(static_cast<Transform*>(binding.targetObject));
            // A prefix test, so attributes of single components count as well. The mask gathers
            // channels over all animated transforms, not per transform.
            if (StartsWith(key.attribute, "m_LocalRotation"))
                channelMask |= kAnimatedRotationChannel;
            if (StartsWith(key.attribute, "m_LocalPosition"))
                channelMask |= kAnimatedPositionChannel;
            if (StartsWith(key.attribute, "m_LocalScale"))
                channelMask |= kAnimatedScaleChannel;
        }
    }
    // Must wait until all keys are bound: a parent's key can come after its child's, and the child
    // would otherwise be listed as a root.
    CollectAnimatedTransformRoots(root, animated, animatedRoots);
}
