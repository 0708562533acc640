// MorvoEngine.Physics2D: the project's 2D physics settings, the layer collision matrix, ignored
// collider pairs, and the scene queries in their single, All and NonAlloc forms. Hits and colliders
// reach scripts as wrappers; a results array only limits how many are written, it never sizes a
// native buffer.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindingHelpers.h"
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindings.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptFieldTransfer.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Physics2DSettings.h"

#include <algorithm>
#include <cstddef>

namespace
{
using namespace Bindings::Physics2D;

// ----- settings -----

template <int (Physics2DSettings::*Get)() const>
int GetInt()
{
    // The settings object is looked up on each call and may be absent; the getter then answers 0
    // instead of raising. The member getter is a template argument, so each property becomes its
    // own plain function whose address can go into the binding table.
    const Physics2DSettings* settings = Physics2DSettings::Get();
    return settings != nullptr ? (settings->*Get)() : 0;
}
template <void (Physics2DSettings::*Set)(int)>
void SetInt(int value)
{
    // Without a settings object the write is dropped silently, and a read made in that state still
    // gives 0.
    if (Physics2DSettings* settings = Physics2DSettings::Get())
        (settings->*Set)(value);
}
template <bool (Physics2DSettings::*Get)() const>
ManagedBool GetBool()
{
    const Physics2DSettings* settings = Physics2DSettings::Get();
    // The && stops before the member call when there are no settings, so the pointer is not
    // dereferenced and the script reads false.
    return ToManagedBool(settings != nullptr && (settings->*Get)());
}
template <void (Physics2DSettings::*Set)(bool)>
void SetBool(ManagedBool value)
{
    // The script's bool arrives as ManagedBool and is converted before the setter sees it; GetBool
    // converts the other way.
    if (Physics2DSettings* settings = Physics2DSettings::Get())
        (settings->*Set)(FromManagedBool(value));
}
template <Physics2DSettings::Tunable Which>
float GetTunable()
{
    // The tunables share one GetTunable/SetTunable pair on the settings and are told apart by the
    // enum constant Which, so the template takes that constant where GetInt takes a member
    // function.
    const Physics2DSettings* settings = Physics2DSettings::Get();
    return settings != nullptr ? settings->GetTunable(Which) : 0.0f;
}
template <Physics2DSettings::Tunable Which>
void SetTunable(float value)
{
    // The value is handed on as the script gave it; any limit on it has to come from SetTunable.
    if (Physics2DSettings* settings = Physics2DSettings::Get())
        settings->SetTunable(Which, value);
}
void Physics2D_INTERNAL_get_gravity(Vector2f* value)
{
    // The vector goes back through the out pointer, which is written in both cases: without
    // settings the script gets (0, 0), not whatever its variable held before.
    const Physics2DSettings* settings = Physics2DSettings::Get();
    *value = settings != nullptr ? settings->GetGravity() : Vector2f(0.0f, 0.0f);
}
void Physics2D_INTERNAL_set_gravity(const Vector2f* value)
{
    // The vector comes in by address and is dereferenced only when there are settings to receive
    // it.
    if (Physics2DSettings* settings = Physics2DSettings::Get())
        settings->SetGravity(*value);
}

// ----- layers and pairs -----

void Physics2D_IgnoreLayerCollision(int layer1, int layer2, ManagedBool ignore)
{
    // Both layer numbers go on as given, with no range test here. The flag works both ways: false
    // makes the pair collide again.
    if (Physics2DSettings* settings = Physics2DSettings::Get())
        settings->IgnoreLayerCollision(layer1, layer2, FromManagedBool(ignore));
}
ManagedBool Physics2D_GetIgnoreLayerCollision(int layer1, int layer2)
{
    const Physics2DSettings* settings = Physics2DSettings::Get();
    // Without settings the answer is false, so the pair of layers counts as colliding.
    return ToManagedBool(settings != nullptr && settings->GetIgnoreLayerCollision(layer1, layer2));
}
// Colliders are taken without raising: null, destroyed or of another class give null.
void Physics2D_IgnoreCollision(MonoObject* collider1, MonoObject* collider2, ManagedBool ignore)
{
    // Either argument can resolve to null, and the call is still made, so the manager's
    // IgnoreCollision has to cope with null colliders.
    if (Physics2DManager* manager = Physics2DManager::Get())
        manager->IgnoreCollision(ResolveOptional<Collider2D>(collider1), ResolveOptional<Collider2D>(collider2),
                                 FromManagedBool(ignore));
}
ManagedBool Physics2D_GetIgnoreCollision(MonoObject* collider1, MonoObject* collider2)
{
    Physics2DManager* manager = Physics2DManager::Get();
    // The colliders are resolved only when there is a manager; without one the pair counts as not
    // ignored. As in the setter, the manager may be given null for either collider.
    return ToManagedBool(manager != nullptr && manager->GetIgnoreCollision(ResolveOptional<Collider2D>(collider1),
                                                                           ResolveOptional<Collider2D>(collider2)));
}

// ----- hits -----

// The managed RaycastHit2D: the native record with the collider's wrapper in place of the pointer.
struct ManagedRaycastHit2D
{
    // The field order is part of the contract with the managed struct. With 8-byte vectors the
    // offsets are centroid 0, point 8, normal 16, distance 24, fraction 28 and collider 32, which
    // makes 40 bytes with 8-byte pointers and 36 with 4-byte ones.
    Vector2f centroid;
    Vector2f point;
    Vector2f normal;
    float distance;
    float fraction;
    // A managed reference, not a native pointer. The garbage collector has to know about it, so
    // assign it through StoreHit and do not copy whole records into an array with memcpy.
    MonoObject* collider;
};
// These two checks cover the total size and the collider's offset. They do not notice two vectors
// or the two floats changing places, so a change to the order of those fields has to be matched by
// hand.
static_assert(sizeof(ManagedRaycastHit2D) == sizeof(RaycastHit2D), "the native record is the managed one");
static_assert(offsetof(ManagedRaycastHit2D, collider) == offsetof(RaycastHit2D, collider), "collider last");

// The target may live inside a managed array: the reference goes through the write barrier.
void StoreHit(ManagedRaycastHit2D* target, const RaycastHit2D& hit)
{
    // The plain values hold no references, so ordinary assignments are enough for them.
    target->centroid = hit.centroid;
    target->point = hit.point;
    target->normal = hit.normal;
    target->distance = hit.distance;
    target->fraction = hit.fraction;
    // The native collider pointer is exchanged for its managed wrapper here, so the script
    // receives an object it can use.
    StoreManagedReference(&target->collider, WrapperForObject(hit.collider));
}

bool HitArrayLayoutMatches(MonoClass* hitClass)
{
    // For a value type Mono reports the unboxed size, which is the distance between array
    // elements. With 8-byte pointers it must be 40: if the managed record were 48 bytes, hits[1]
    // would be written at byte 40, inside element 0. A class that was not found counts as a
    // mismatch.
    return hitClass != nullptr &&
           MONO(mono_class_array_element_size)(hitClass) == static_cast<std::int32_t>(sizeof(ManagedRaycastHit2D));
}

// No hit leaves the record as the script passed it.
void AnswerSingle(const dynamic_array<RaycastHit2D>& hits, ManagedRaycastHit2D* hit)
{
    // The first entry is the answer, so which hit a script sees depends on the order in which the
    // manager filled the list; nothing is sorted here.
    if (!hits.empty())
        StoreHit(hit, hits[0]);
}

// Builds the result of the All forms: an array exactly as long as the hit list, filled in the same
// order.
MonoArray* AnswerAll(const dynamic_array<RaycastHit2D>& hits)
{
    MonoClass* hitClass = EngineAssemblyClass("RaycastHit2D");
    // Without the managed class no array can be created, so the script gets null in this case.
    if (hitClass == nullptr)
        return nullptr;
    // No hits give an empty array, not null. Mono zeroes new arrays, so when the layout test below
    // fails the script still receives hits.size() records, with zero values and null colliders.
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), hitClass, hits.size());
    // An assembly whose record disagrees with the native one gets no values written.
    if (array == nullptr || !HitArrayLayoutMatches(hitClass))
        return array;
    // Each element is addressed by its index times the native record size and filled in place,
    // which is correct only because the layout test has already passed.
    for (std::size_t i = 0; i < hits.size(); ++i)
        StoreHit(static_cast<ManagedRaycastHit2D*>(ManagedArrayElementAddress(array, std::uint32_t(i), sizeof(ManagedRaycastHit2D))),
                 hits[i]);
    return array;
}

// The first min(hits, length) hits into the caller's array; a null array takes none, and an
// assembly whose record disagrees with the native one gets nothing written.
int AnswerNonAlloc(const dynamic_array<RaycastHit2D>& hits, MonoArray* results)
{
    // Both tests come before the array's length or elements are touched. The 0 returned tells the
    // script that no element holds a new hit.
    if (results == nullptr || !HitArrayLayoutMatches(EngineAssemblyClass("RaycastHit2D")))
        return 0;
    // With 5 hits and an array of 3, count is 3 and the last two hits are dropped. With 2 hits and
    // an array of 8, count is 2 and elements 2 to 7 keep what they held before the call.
    const std::size_t count = std::min<std::size_t>(hits.size(), ManagedArrayLength(results));
    for (std::size_t i = 0; i < count; ++i)
        StoreHit(static_cast<ManagedRaycastHit2D*>(ManagedArrayElementAddress(results, std::uint32_t(i), sizeof(ManagedRaycastHit2D))),
                 hits[i]);
    // This is the number written, not the number found: a result equal to the array's length does
    // not say whether there were more hits.
    return int(count);
}

// Each cast kind gathers every hit once; the three forms differ only in what they hand back.
struct LineQuery
{
    // The bindings fill the query structs by position, as in LineQuery{*start, *end}. Both members
    // have the same type, so changing their order would still compile and would reverse the line.
    Vector2f start, end;
    // This signature is what Single, All and NonAlloc call. A new cast kind needs a struct with
    // the same operator and no change to the three forms.
    void operator()(Physics2DManager& m, int mask, float minDepth, float maxDepth, dynamic_array<RaycastHit2D>& hits) const
    {
        // Scripts pass the layer mask as a signed int. The cast keeps its bits, so -1 becomes
        // 0xFFFFFFFF, with all 32 layer bits set.
        m.LinecastAll(start, end, std::uint32_t(mask), minDepth, maxDepth, hits);
    }
};
struct RayQuery
{
    Vector2f origin, direction;
    // The distance belongs to the query, while the mask and the depth range are passed separately
    // because the forms handle those alike for each kind of cast.
    float distance;
    void operator()(Physics2DManager& m, int mask, float minDepth, float maxDepth, dynamic_array<RaycastHit2D>& hits) const
    {
        // The direction is passed on as the script gave it; it is not normalised here.
        m.RaycastAll(origin, direction, distance, std::uint32_t(mask), minDepth, maxDepth, hits);
    }
};
struct CircleQuery
{
    // The order must match CircleQuery{*origin, radius, *direction, distance}. Exchanging the two
    // floats here would compile and silently use the radius as the distance.
    Vector2f origin;
    float radius;
    Vector2f direction;
    float distance;
    void operator()(Physics2DManager& m, int mask, float minDepth, float maxDepth, dynamic_array<RaycastHit2D>& hits) const
    {
        // The members are spelled out in the order the manager expects, so this call is the place
        // to check when CircleCastAll's parameters change.
        m.CircleCastAll(origin, radius, direction, distance, std::uint32_t(mask), minDepth, maxDepth, hits);
    }
};
struct BoxQuery
{
    // The origin and the size are both vectors, and the angle and the distance are both floats, so
    // the compiler will not notice a mix-up in BoxQuery's positional initialisers.
    Vector2f origin, size;
    float angle;
    Vector2f direction;
    float distance;
    void operator()(Physics2DManager& m, int mask, float minDepth, float maxDepth, dynamic_array<RaycastHit2D>& hits) const
    {
        // The size is passed on exactly as the script gave it, with no halving into extents on the
        // way.
        m.BoxCastAll(origin, size, angle, direction, distance, std::uint32_t(mask), minDepth, maxDepth, hits);
    }
};

// The hit list is a native local of these forms: nothing in them raises (writing wrappers only
// allocates), so it is always freed.
template <typename Query>
void Single(const Query& query, int mask, float minDepth, float maxDepth, ManagedRaycastHit2D* hit)
{
    // The list uses the temporary allocator and lives for this one call, so nothing may keep a
    // pointer to it or to its elements.
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    // Without a manager the list stays empty, and the call ends like a query that hit nothing: the
    // script's record is left alone.
    if (Physics2DManager* manager = Physics2DManager::Get())
        query(*manager, mask, minDepth, maxDepth, hits);
    AnswerSingle(hits, hit);
}
template <typename Query>
MonoArray* All(const Query& query, int mask, float minDepth, float maxDepth)
{
    // The gathering step is the same as in Single. With no manager the empty list becomes an empty
    // array, so scripts need not tell that case from a miss.
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    if (Physics2DManager* manager = Physics2DManager::Get())
        query(*manager, mask, minDepth, maxDepth, hits);
    return AnswerAll(hits);
}
template <typename Query>
int NonAlloc(const Query& query, MonoArray* results, int mask, float minDepth, float maxDepth)
{
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    // A null array can take no hits, so the cost of the query is saved. AnswerNonAlloc tests for
    // null again and returns 0.
    if (results != nullptr)
    {
        if (Physics2DManager* manager = Physics2DManager::Get())
            query(*manager, mask, minDepth, maxDepth, hits);
    }
    // The whole hit list has been gathered by now, whatever the length of results; a short array
    // saves wrappers, not query work.
    return AnswerNonAlloc(hits, results);
}

using Hit = ManagedRaycastHit2D;
using V2 = const Vector2f*;

// The vectors arrive by address and are copied into the query object, so the query holds no
// pointer into the script's storage. The hit goes back through the last parameter.
void Physics2D_INTERNAL_CALL_Internal_Linecast(V2 start, V2 end, int mask, float minDepth, float maxDepth, Hit* hit)
{
    Single(LineQuery{*start, *end}, mask, minDepth, maxDepth, hit);
}
MonoArray* Physics2D_INTERNAL_CALL_LinecastAll(V2 start, V2 end, int mask, float minDepth, float maxDepth)
{
    return All(LineQuery{*start, *end}, mask, minDepth, maxDepth);
}
// The results array comes before the mask here and in NonAlloc, but it is not part of the query
// object.
int Physics2D_INTERNAL_CALL_LinecastNonAlloc(V2 start, V2 end, MonoArray* results, int mask, float minDepth, float maxDepth)
{
    return NonAlloc(LineQuery{*start, *end}, results, mask, minDepth, maxDepth);
}

// The three ray bindings build the same RayQuery, so a script gets consistent hits from the
// single, All and NonAlloc forms.
void Physics2D_INTERNAL_CALL_Internal_Raycast(V2 origin, V2 direction, float distance, int mask, float minDepth,
                                                     float maxDepth, Hit* hit)
{
    Single(RayQuery{*origin, *direction, distance}, mask, minDepth, maxDepth, hit);
}
MonoArray* Physics2D_INTERNAL_CALL_RaycastAll(V2 origin, V2 direction, float distance, int mask, float minDepth, float maxDepth)
{
    return All(RayQuery{*origin, *direction, distance}, mask, minDepth, maxDepth);
}
// Here results stands between the direction and the distance, unlike in the All form. The distance
// goes into the query and results stays outside it, so the arguments are regrouped by hand.
int Physics2D_INTERNAL_CALL_RaycastNonAlloc(V2 origin, V2 direction, MonoArray* results, float distance, int mask,
                                            float minDepth, float maxDepth)
{
    return NonAlloc(RayQuery{*origin, *direction, distance}, results, mask, minDepth, maxDepth);
}

// The radius and the distance are both plain floats on either side of the direction; keep them in
// this order when passing them to CircleQuery.
void Physics2D_INTERNAL_CALL_Internal_CircleCast(V2 origin, float radius, V2 direction, float distance, int mask,
                                                        float minDepth, float maxDepth, Hit* hit)
{
    Single(CircleQuery{*origin, radius, *direction, distance}, mask, minDepth, maxDepth, hit);
}
MonoArray* Physics2D_INTERNAL_CALL_CircleCastAll(V2 origin, float radius, V2 direction, float distance, int mask,
                                                 float minDepth, float maxDepth)
{
    return All(CircleQuery{*origin, radius, *direction, distance}, mask, minDepth, maxDepth);
}
// The parameter order differs from CircleCastAll by the results array in front of the distance.
// The initialiser of the query is the same in both.
int Physics2D_INTERNAL_CALL_CircleCastNonAlloc(V2 origin, float radius, V2 direction, MonoArray* results, float distance,
                                               int mask, float minDepth, float maxDepth)
{
    return NonAlloc(CircleQuery{*origin, radius, *direction, distance}, results, mask, minDepth, maxDepth);
}

// Three vectors arrive by address and two floats by value; only the vectors are dereferenced when
// the query is built.
void Physics2D_INTERNAL_CALL_Internal_BoxCast(V2 origin, V2 size, float angle, V2 direction, float distance,
                                                     int mask, float minDepth, float maxDepth, Hit* hit)
{
    Single(BoxQuery{*origin, *size, angle, *direction, distance}, mask, minDepth, maxDepth, hit);
}
MonoArray* Physics2D_INTERNAL_CALL_BoxCastAll(V2 origin, V2 size, float angle, V2 direction, float distance, int mask,
                                              float minDepth, float maxDepth)
{
    return All(BoxQuery{*origin, *size, angle, *direction, distance}, mask, minDepth, maxDepth);
}
// As in the other NonAlloc casts, results comes straight after the direction, so the distance
// follows it here although it belongs to the query.
int Physics2D_INTERNAL_CALL_BoxCastNonAlloc(V2 origin, V2 size, float angle, V2 direction, MonoArray* results,
                                            float distance, int mask, float minDepth, float maxDepth)
{
    return NonAlloc(BoxQuery{*origin, *size, angle, *direction, distance}, results, mask, minDepth, maxDepth);
}

// A 3D ray (origin, then direction) through the colliders' planes; no depth range.
struct ScriptRay
{
    // Six floats in a row, with the direction starting at byte 12. The script's ray is read
    // through a pointer to this struct, so the order and the types must stay as they are.
    Vector3f origin;
    Vector3f direction;
};
struct RayIntersectionQuery
{
    ScriptRay ray;
    float distance;
    // The two depth parameters are unnamed because this query does not use them. They are kept so
    // that the operator has the signature the three forms call.
    void operator()(Physics2DManager& m, int mask, float, float, dynamic_array<RaycastHit2D>& hits) const
    {
        m.GetRayIntersectionAll(ray.origin, ray.direction, distance, std::uint32_t(mask), hits);
    }
};
void Physics2D_INTERNAL_CALL_Internal_GetRayIntersection(const ScriptRay* ray, float distance, int mask, Hit* hit)
{
    // The two zeros only fill the depth parameters, which the query ignores; they do not limit the
    // search to depth 0.
    Single(RayIntersectionQuery{*ray, distance}, mask, 0.0f, 0.0f, hit);
}
MonoArray* Physics2D_INTERNAL_CALL_GetRayIntersectionAll(const ScriptRay* ray, float distance, int mask)
{
    return All(RayIntersectionQuery{*ray, distance}, mask, 0.0f, 0.0f);
}
// Returns the number of hits written, under the same rules as the other NonAlloc forms, including
// 0 for a null array.
int Physics2D_INTERNAL_CALL_GetRayIntersectionNonAlloc(const ScriptRay* ray, MonoArray* results, float distance, int mask)
{
    return NonAlloc(RayIntersectionQuery{*ray, distance}, results, mask, 0.0f, 0.0f);
}

// ----- overlaps -----

struct PointOverlap
{
    // The overlap structs follow the pattern of the cast structs but collect collider pointers
    // instead of hit records, so they need their own three forms below.
    Vector2f point;
    void operator()(Physics2DManager& m, int mask, float minDepth, float maxDepth, dynamic_array<Collider2D*>& found) const
    {
        m.OverlapPointAll(point, std::uint32_t(mask), minDepth, maxDepth, found);
    }
};
struct CircleOverlap
{
    // Positional again: CircleOverlap{*point, radius}. The point is the centre handed to
    // OverlapCircleAll.
    Vector2f point;
    float radius;
    void operator()(Physics2DManager& m, int mask, float minDepth, float maxDepth, dynamic_array<Collider2D*>& found) const
    {
        m.OverlapCircleAll(point, radius, std::uint32_t(mask), minDepth, maxDepth, found);
    }
};
struct AreaOverlap
{
    // The two corners go to the manager in the order the script gave them; they are not sorted
    // into a minimum and a maximum here.
    Vector2f pointA, pointB;
    void operator()(Physics2DManager& m, int mask, float minDepth, float maxDepth, dynamic_array<Collider2D*>& found) const
    {
        m.OverlapAreaAll(pointA, pointB, std::uint32_t(mask), minDepth, maxDepth, found);
    }
};

template <typename Query>
void GatherColliders(const Query& query, int mask, float minDepth, float maxDepth, dynamic_array<Collider2D*>& found)
{
    // The list is left as it came when there is no manager. The callers pass a new, empty list, so
    // for them this means nothing found.
    if (Physics2DManager* manager = Physics2DManager::Get())
        query(*manager, mask, minDepth, maxDepth, found);
}
template <typename Query>
MonoObject* FirstCollider(const Query& query, int mask, float minDepth, float maxDepth)
{
    // Only this pointer leaves the inner block, so the temporary list is already freed when
    // WrapperForObject runs. With nothing found it stays null and is passed on as null.
    Collider2D* first = nullptr;
    {
        dynamic_array<Collider2D*> found(kMemTempAlloc);
        GatherColliders(query, mask, minDepth, maxDepth, found);
        // Which collider is first is decided by the manager's order, as with AnswerSingle.
        if (!found.empty())
            first = found[0];
    }
    return WrapperForObject(first);
}
template <typename Query>
MonoArray* AllColliders(const Query& query, int mask, float minDepth, float maxDepth)
{
    dynamic_array<Collider2D*> found(kMemTempAlloc);
    GatherColliders(query, mask, minDepth, maxDepth, found);
    // CreateManagedArrayOfObjects takes base class pointers. A list of Collider2D* does not
    // convert to a list of Object* as a whole, so the elements are copied one by one into a new
    // vector.
    const std::vector<Object*> objects(found.begin(), found.end());
    // The array's element class is Collider2D whatever kinds of collider were found, so an empty
    // result has the same array type as a full one.
    return CreateManagedArrayOfObjects(objects, ManagedClassForClassID(ClassID::Collider2D));
}
template <typename Query>
int CollidersNonAlloc(const Query& query, MonoArray* results, int mask, float minDepth, float maxDepth)
{
    // A null array ends the call before the query runs. No layout test is needed as in
    // AnswerNonAlloc, because the elements are references and not records.
    if (results == nullptr)
        return 0;
    dynamic_array<Collider2D*> found(kMemTempAlloc);
    GatherColliders(query, mask, minDepth, maxDepth, found);
    // With 4 colliders found and room for 2, the first 2 are stored and 2 is returned. With room
    // for 6, elements 4 and 5 keep their old contents.
    const std::size_t count = std::min<std::size_t>(found.size(), ManagedArrayLength(results));
    // The references are stored through the helper rather than by a plain write, since the array
    // belongs to the garbage collector.
    for (std::size_t i = 0; i < count; ++i)
        ManagedArraySetReference(results, std::uint32_t(i), WrapperForObject(found[i]));
    return int(count);
}

// The single overlap returns the wrapper itself, while the single casts fill a record the script
// passed in.
MonoObject* Physics2D_INTERNAL_CALL_OverlapPoint(V2 point, int mask, float minDepth, float maxDepth)
{
    return FirstCollider(PointOverlap{*point}, mask, minDepth, maxDepth);
}
MonoArray* Physics2D_INTERNAL_CALL_OverlapPointAll(V2 point, int mask, float minDepth, float maxDepth)
{
    return AllColliders(PointOverlap{*point}, mask, minDepth, maxDepth);
}
int Physics2D_INTERNAL_CALL_OverlapPointNonAlloc(V2 point, MonoArray* results, int mask, float minDepth, float maxDepth)
{
    return CollidersNonAlloc(PointOverlap{*point}, results, mask, minDepth, maxDepth);
}
// The three circle forms share one CircleOverlap initialiser, so a change to its members has to be
// made in all of them.
MonoObject* Physics2D_INTERNAL_CALL_OverlapCircle(V2 point, float radius, int mask, float minDepth, float maxDepth)
{
    return FirstCollider(CircleOverlap{*point, radius}, mask, minDepth, maxDepth);
}
MonoArray* Physics2D_INTERNAL_CALL_OverlapCircleAll(V2 point, float radius, int mask, float minDepth, float maxDepth)
{
    return AllColliders(CircleOverlap{*point, radius}, mask, minDepth, maxDepth);
}
int Physics2D_INTERNAL_CALL_OverlapCircleNonAlloc(V2 point, float radius, MonoArray* results, int mask, float minDepth,
                                                  float maxDepth)
{
    return CollidersNonAlloc(CircleOverlap{*point, radius}, results, mask, minDepth, maxDepth);
}
// Both corners are copied by value into the query, like the vectors of the casts.
MonoObject* Physics2D_INTERNAL_CALL_OverlapArea(V2 pointA, V2 pointB, int mask, float minDepth, float maxDepth)
{
    return FirstCollider(AreaOverlap{*pointA, *pointB}, mask, minDepth, maxDepth);
}
MonoArray* Physics2D_INTERNAL_CALL_OverlapAreaAll(V2 pointA, V2 pointB, int mask, float minDepth, float maxDepth)
{
    return AllColliders(AreaOverlap{*pointA, *pointB}, mask, minDepth, maxDepth);
}
int Physics2D_INTERNAL_CALL_OverlapAreaNonAlloc(V2 pointA, V2 pointB, MonoArray* results, int mask, float minDepth,
                                                float maxDepth)
{
    return CollidersNonAlloc(AreaOverlap{*pointA, *pointB}, results, mask, minDepth, maxDepth);
}
} // namespace

// One line gives a getter and a setter. With timeToSleep and kTimeToSleep it registers
// get_timeToSleep and set_timeToSleep, bound to the templates for that constant. The two names are
// separate arguments because they need not correspond, as with baumgarteTOIScale.
#define PHYSICS2D_TUNABLE(CALL, name, Which)                                                            \
    CALL("MorvoEngine.Physics2D::get_" #name, GetTunable<Physics2DSettings::Which>)                    \
    CALL("MorvoEngine.Physics2D::set_" #name, SetTunable<Physics2DSettings::Which>)
// The same name makes both the script-side string and the C++ function name: LinecastAll gives
// INTERNAL_CALL_LinecastAll and Physics2D_INTERNAL_CALL_LinecastAll. Renaming a function above
// therefore breaks the build here.
#define PHYSICS2D_QUERY(CALL, name) CALL("MorvoEngine.Physics2D::INTERNAL_CALL_" #name, Physics2D_INTERNAL_CALL_##name)
// For BoxCast this makes Internal_BoxCast, BoxCastAll and BoxCastNonAlloc. The pieces are joined
// in this outer macro, so PHYSICS2D_QUERY turns the finished name into a string.
#define PHYSICS2D_CAST(CALL, Kind)                                                                      \
    PHYSICS2D_QUERY(CALL, Internal_##Kind)                                                              \
    PHYSICS2D_QUERY(CALL, Kind##All)                                                                    \
    PHYSICS2D_QUERY(CALL, Kind##NonAlloc)
// The single overlap has no Internal_ prefix, which is why the overlaps cannot use PHYSICS2D_CAST.
// Point gives OverlapPoint, OverlapPointAll and OverlapPointNonAlloc.
#define PHYSICS2D_OVERLAP(CALL, Kind)                                                                   \
    PHYSICS2D_QUERY(CALL, Overlap##Kind)                                                                \
    PHYSICS2D_QUERY(CALL, Overlap##Kind##All)                                                           \
    PHYSICS2D_QUERY(CALL, Overlap##Kind##NonAlloc)

// CALL is itself a macro, supplied by whoever expands the list, and receives a script-side name
// and a function. The templates used here take one argument each, so no stray comma splits an
// entry in two.
#define PHYSICS2D_CALLS(CALL)                                                                           \
    CALL("MorvoEngine.Physics2D::get_velocityIterations", GetInt<&Physics2DSettings::GetVelocityIterations>) \
    CALL("MorvoEngine.Physics2D::set_velocityIterations", SetInt<&Physics2DSettings::SetVelocityIterations>) \
    CALL("MorvoEngine.Physics2D::get_positionIterations", GetInt<&Physics2DSettings::GetPositionIterations>) \
    CALL("MorvoEngine.Physics2D::set_positionIterations", SetInt<&Physics2DSettings::SetPositionIterations>) \
    CALL("MorvoEngine.Physics2D::INTERNAL_get_gravity", Physics2D_INTERNAL_get_gravity)                \
    CALL("MorvoEngine.Physics2D::INTERNAL_set_gravity", Physics2D_INTERNAL_set_gravity)                \
    CALL("MorvoEngine.Physics2D::get_raycastsHitTriggers", GetBool<&Physics2DSettings::GetRaycastsHitTriggers>) \
    CALL("MorvoEngine.Physics2D::set_raycastsHitTriggers", SetBool<&Physics2DSettings::SetRaycastsHitTriggers>) \
    CALL("MorvoEngine.Physics2D::get_deleteStopsCallbacks", GetBool<&Physics2DSettings::GetDeleteStopsCallbacks>) \
    CALL("MorvoEngine.Physics2D::set_deleteStopsCallbacks", SetBool<&Physics2DSettings::SetDeleteStopsCallbacks>) \
    PHYSICS2D_TUNABLE(CALL, velocityThreshold, kVelocityThreshold)                                      \
    PHYSICS2D_TUNABLE(CALL, maxLinearCorrection, kMaxLinearCorrection)                                  \
    PHYSICS2D_TUNABLE(CALL, maxAngularCorrection, kMaxAngularCorrection)                                \
    PHYSICS2D_TUNABLE(CALL, maxTranslationSpeed, kMaxTranslationSpeed)                                  \
    PHYSICS2D_TUNABLE(CALL, maxRotationSpeed, kMaxRotationSpeed)                                        \
    PHYSICS2D_TUNABLE(CALL, baumgarteScale, kBaumgarteScale)                                            \
    PHYSICS2D_TUNABLE(CALL, baumgarteTOIScale, kBaumgarteTimeOfImpactScale)                             \
    PHYSICS2D_TUNABLE(CALL, timeToSleep, kTimeToSleep)                                                  \
    PHYSICS2D_TUNABLE(CALL, linearSleepTolerance, kLinearSleepTolerance)                                \
    PHYSICS2D_TUNABLE(CALL, angularSleepTolerance, kAngularSleepTolerance)                              \
    CALL("MorvoEngine.Physics2D::IgnoreLayerCollision", Physics2D_IgnoreLayerCollision)                \
    CALL("MorvoEngine.Physics2D::GetIgnoreLayerCollision", Physics2D_GetIgnoreLayerCollision)          \
    CALL("MorvoEngine.Physics2D::IgnoreCollision", Physics2D_IgnoreCollision)                          \
    CALL("MorvoEngine.Physics2D::GetIgnoreCollision", Physics2D_GetIgnoreCollision)                    \
    PHYSICS2D_CAST(CALL, Linecast)                                                                      \
    PHYSICS2D_CAST(CALL, Raycast)                                                                       \
    PHYSICS2D_CAST(CALL, CircleCast)                                                                    \
    PHYSICS2D_CAST(CALL, BoxCast)                                                                       \
    PHYSICS2D_CAST(CALL, GetRayIntersection)                                                            \
    PHYSICS2D_OVERLAP(CALL, Point)                                                                      \
    PHYSICS2D_OVERLAP(CALL, Circle)                                                                     \
    PHYSICS2D_OVERLAP(CALL, Area)

namespace Bindings::Physics2D
{
// The table is defined outside the unnamed namespace because Physics2DBindings.cpp takes its
// address. The name must keep the form g_<class>Bindings, which the class list there puts together
// by pasting.
MORVO_DEFINE_BINDING_TABLE(g_Physics2DBindings, PHYSICS2D_CALLS)
} // namespace Bindings::Physics2D
