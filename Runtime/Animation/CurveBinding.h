#pragma once

// Binding of legacy animation curves to what they animate. A curve names its target by text (a
// path of child names below the animated root, a class ID, an attribute name and for scripts the
// script); binding turns that into the object to write and the address or property code inside it,
// once per rebuild, so that writing a frame's values needs no lookup.
#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstdint>
#include <map>
#include <vector>

class Object;
class Transform;
class TypeTree;
class MonoScriptReference;

// ELF hash of a zero-terminated string; bytes are taken as signed 8-bit values.
std::uint32_t ElfHash(const char* text);

struct CurveKey
{
    const char* path = "";
    std::int32_t classID = 0;
    const char* attribute = "";
    // The script's instance ID for script components (class 114), else 0.
    std::int32_t script = 0;
    // 0 until computed; 0 and 1 never occur in a valid key.
    std::uint32_t hash = 0;

    // ElfHash(path) ^ ElfHash(attribute) ^ 4, at least 2.
    static std::uint32_t ComputeHash(const CurveKey& key);
    bool operator==(const CurveKey& other) const;
};

// The distinct keys of a rebuild, each mapped to a dense index in first-insertion order. Open
// addressing with triangular probing; temporary memory, living for one rebuild.
class CurveKeyTable
{
public:
    CurveKeyTable();
    // Empties the table and prepares room for 1024 keys.
    void Init();
    // The index of an equal key, or the next index for a new one. A key whose hash is 0 gets it
    // computed here.
    int Insert(const CurveKey& key);
    // -1 when absent.
    int Find(const CurveKey& key) const;
    int Count() const { return static_cast<int>(m_Keys.size()); }
    const CurveKey& KeyAt(int index) const { return m_Keys[static_cast<std::size_t>(index)]; }

private:
    void Grow();
    std::size_t Probe(const CurveKey& key, bool& found) const;

    dynamic_array<std::int32_t> m_Buckets;
    dynamic_array<CurveKey> m_Keys;
};

enum LegacyTargetKind : std::uint32_t
{
    kLegacyUnbound = 0,
    kTransformPosition = 1,
    kTransformRotation = 2,
    kTransformScale = 3,
    kFloatField = 5,
    kBoolField = 6,
    kBlendShapeWeight = 7,
    kGameObjectActive = 8,
    kMaterialReferenceField = 9,
    kSpriteReferenceField = 10,
    kMaterialFloat = 11,
    kMaterialColorComponent = 12,
    kMaterialScaleOffsetComponent = 13,
};

// Kind-word bit of a float or bool field inside a script's managed instance: the target value then
// holds the field's offset from the instance start, because the collector may move the instance.
constexpr std::uint32_t kManagedFieldFlag = 1u << 4;

// The byte size of a script component's managed instance, -1 without one. The managed-runtime
// bridge fills the cell when it starts; without it script fields stay unbound.
typedef std::int32_t (*ManagedInstanceSizeHook)(Object& scriptComponent);
void SetManagedInstanceSizeHook(ManagedInstanceSizeHook hook);
// Through the hook; -1 without it.
std::int32_t ManagedInstanceSize(Object& scriptComponent);

struct LegacyCurveBinding
{
    std::int32_t targetInstanceID = 0;
    // The animated value's address; the material index for kinds 11-13 (in `materialIndex`); the
    // target object for kinds 7 and 8.
    void* targetValue = nullptr;
    std::int32_t materialIndex = 0;
    std::uint32_t kind = 0;
    // Kept by the owning Animation; binding never writes it.
    std::uint32_t stateMask = 0;
    Object* targetObject = nullptr;

    std::uint32_t Kind() const { return kind & 0xFu; }
    bool IsManagedField() const { return (kind & kManagedFieldFlag) != 0 && (Kind() == kFloatField || Kind() == kBoolField); }
    // Where a float or bool field is now (null when a script's instance is gone).
    void* FieldAddress() const;
};

// Channel bits of the transform change mask.
enum
{
    kAnimatedPositionChannel = 1,
    kAnimatedRotationChannel = 2,
    kAnimatedScaleChannel = 8,
};

// Type trees generated from native components, one per class ID, to find fields by name.
class CurveBindingCache
{
public:
    CurveBindingCache() = default;
    ~CurveBindingCache();
    CurveBindingCache(const CurveBindingCache&) = delete;
    CurveBindingCache& operator=(const CurveBindingCache&) = delete;

    // Fills the value pointer (or material index) and the kind word; false (and zeros, except for a
    // '['-attribute without '.') when the attribute names nothing bindable.
    bool BindAttribute(int classID, Object& target, const char* attribute, void*& value, std::int32_t& materialIndex,
                       std::uint32_t& kind);
    // Finds the target below the root and binds; the state mask is not touched.
    bool BindCurveKey(const CurveKey& key, Transform& root, LegacyCurveBinding& binding);
    int CachedTreeCount() const { return static_cast<int>(m_Trees.size()); }

private:
    bool FindTypeTreeAttribute(int classID, Object& target, const char* attribute, void*& value, std::uint32_t& kind);
    std::map<int, TypeTree*> m_Trees;
};

// The process's cache: made when the Animation class initialises (or on first use, for callers
// that bind before it), freed with its trees when the class is cleaned up.
void CreateCurveBindingCache();
CurveBindingCache& GetCurveBindingCache();
void DestroyCurveBindingCache();

// Writes a blended float by the record's kind (fields, blend shapes, material properties); false
// when nothing was written. Game-object activity is not written here.
bool WriteLegacyFloat(const LegacyCurveBinding& binding, float value);

// Parses a material property attribute ("[1]._Color.a", "_MainTex.offset.x", "_Glossiness").
bool ParseMaterialAttribute(const char* attribute, std::int32_t& materialIndex, std::uint32_t& kind);

// One record per key of the table (unbound keys keep all-zero records), the highest animated
// transform of every branch below the root, and the union of the transform channels bound.
void BuildLegacyCurveBindings(CurveBindingCache& cache, const CurveKeyTable& keys, Transform& root,
                              dynamic_array<LegacyCurveBinding>& bindings, std::vector<Transform*>& animatedRoots,
                              std::int32_t& channelMask);
