#pragma once

// A physics kit that simulates nothing, for tests of which kit call the engine makes with which
// values. Every operation is recorded as a line "<object>.<operation>(<arguments>)": objects are
// "Kit" (operations without an object), "Scene#1", "Actor#2", "Shape#1", "TriangleMesh#1", ...,
// numbered per kind in creation order from 1 (material indices from 1, 0 being the default).
// Numbers print with up to 7 significant digits, vectors as "(x, y, z)", rotations as
// "(x, y, z, w)", poses as "pose((x, y, z), (x, y, z, w))", kit objects by name, other pointers as
// "ptr" or "null", output arguments as "out"; descriptions print their meaningful fields.
//
// Answers: a getter answers what the matching setter stored for the same object and arguments
// (see the roles in PhysicsKitOperations.h), else what the test set with SetAnswer for
// "<object>.<operation>" or "<kind>.<operation>" (the object's name without "#n"), else a zero
// value. Creations hand out new objects unless the test made them fail (Fail). Arguments the real
// kit refuses (PhysicsKitValidation.h) are refused here too: the call is recorded, also in
// 'refused', and answers null or zero.
//
// Not thread-safe: tests call it from one thread.

#include "Runtime/Physics/Kit/PhysicsKit.h"
#include "Runtime/Physics/Kit/PhysicsKitValidation.h"

#include <any>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace PhysicsRecording
{
void Append(std::string& out, bool value);
void Append(std::string& out, long long value);
void Append(std::string& out, unsigned long long value);
void Append(std::string& out, double value);
void Append(std::string& out, const Vector3f& value);
void Append(std::string& out, const Quaternionf& value);
void Append(std::string& out, const PhysicsPose& value);
void Append(std::string& out, const PhysicsRay& value);
void Append(std::string& out, const PhysicsCapsule& value);
void Append(std::string& out, const PhysicsBounds& value);
void Append(std::string& out, const PhysicsSceneDesc& value);
void Append(std::string& out, const PhysicsWheelSuspension& value);
void Append(std::string& out, const PhysicsTireFunction& value);
void Append(std::string& out, const PhysicsShapeDesc& value);
void Append(std::string& out, const PhysicsBodyDesc& value);
void Append(std::string& out, const PhysicsActorDesc& value);
void Append(std::string& out, const PhysicsMaterialDesc& value);
void Append(std::string& out, const PhysicsCookingMesh& value);
void Append(std::string& out, const PhysicsCCDSkeletonDesc& value);
void Append(std::string& out, const PhysicsHeightFieldDesc& value);
void Append(std::string& out, const PhysicsExtendedVector& value);
void Append(std::string& out, const PhysicsControllerDesc& value);
void Append(std::string& out, const PhysicsJointDesc& value);
void Append(std::string& out, const PhysicsJointBreakLimits& value);
void Append(std::string& out, const PhysicsClothDesc& value);
void Append(std::string& out, const PhysicsClothBuffers& value);
} // namespace PhysicsRecording

class RecordingPhysicsKit final : public PhysicsKit
{
public:
    RecordingPhysicsKit();
    ~RecordingPhysicsKit() override;

    // ---- what the test sees ----
    std::vector<std::string> calls;
    std::vector<std::string> refused;
    // The calls of one object ("Actor#2") or one operation ("Actor#2.SetMass"), in order.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
    bool HasCall(const std::string& call) const;
    void ClearCalls();
    std::string NameOf(const PhysicsKitObject* object) const;
    bool IsReleased(const PhysicsKitObject* object) const { return m_Released.count(object) != 0; }

    // ---- what the test sets ----
    template <typename T>
    void SetAnswer(const std::string& operation, T value)
    {
        m_Answers[operation] = std::any(value);
    }
    // Stores what a getter answers for "<object>.<key>(<arguments>)", as a setter row would
    // ("Joint#1.JointState()").
    template <typename T>
    void SetStored(const std::string& key, T value)
    {
        m_Stored[key] = std::any(value);
    }
    // Creations through this operation ("Scene.CreateActor", "Scene#2.CreateActor") answer null.
    void Fail(const std::string& operation) { m_Failures.insert(operation); }

#define RECORDING_PHYSICS_KIT_OPERATION(Name, Result, Params, Args, Role, Key) \
    Result Name Params override { return Perform<Result, Role>(#Name, #Key, PHYSICS_KIT_SPREAD Args); }
    PHYSICS_KIT_OPERATIONS(RECORDING_PHYSICS_KIT_OPERATION)
#undef RECORDING_PHYSICS_KIT_OPERATION

private:
    enum RowRole
    {
        CREATE,
        RELEASE,
        SET,
        GET,
        CALL,
        QUERY
    };

    template <typename T>
    static constexpr bool IsKitObject =
        std::is_pointer_v<T> && std::is_base_of_v<PhysicsKitObject, std::remove_cv_t<std::remove_pointer_t<T>>>;

    template <typename T>
    std::string Format(const T& value) const
    {
        std::string out;
        if constexpr (IsKitObject<T>)
            out = value == nullptr ? "null" : NameOf(value);
        else if constexpr (std::is_same_v<T, bool>)
            PhysicsRecording::Append(out, value);
        else if constexpr (std::is_floating_point_v<T>)
            PhysicsRecording::Append(out, static_cast<double>(value));
        else if constexpr (std::is_enum_v<T> || std::is_signed_v<T>)
            PhysicsRecording::Append(out, static_cast<long long>(value));
        else if constexpr (std::is_unsigned_v<T>)
            PhysicsRecording::Append(out, static_cast<unsigned long long>(value));
        else if constexpr (std::is_pointer_v<T>)
            out = value == nullptr ? "null" : "ptr";
        else if constexpr (requires(std::string& s) { PhysicsRecording::Append(s, value); })
            PhysicsRecording::Append(out, value);
        else
            out = "out";
        return out;
    }

    static std::string Join(const std::vector<std::string>& texts, std::size_t begin, std::size_t end);
    std::string KindOf(const std::string& object) const;
    const std::any* FindAnswer(const std::string& object, const char* name) const;
    PhysicsKitObject* MakeObject(std::unique_ptr<PhysicsKitObject> object, const char* key);
    long long NextNumber(const std::string& key) { return ++m_Counters[key]; }
    // A created joint reads back the descriptor it was made from, simulating, with its user data.
    template <typename Desc>
    PhysicsJoint* CreateRecordedJoint(const Desc& desc)
    {
        PhysicsJoint* joint = static_cast<PhysicsJoint*>(MakeObject(std::make_unique<PhysicsJoint>(), "Joint"));
        const std::string name = NameOf(joint);
        m_Stored[name + ".JointDesc()"] = std::any(PhysicsJointDesc(desc));
        m_Stored[name + ".JointState()"] = std::any(int(kPhysicsJointSimulating));
        m_Stored[name + ".JointUserData()"] = std::any(desc.userData);
        return joint;
    }
    // A created cloth reads back the flags and parameters it was made with.
    PhysicsCloth* CreateRecordedCloth(const PhysicsClothDesc& desc);

    template <typename Result, RowRole role, typename... A>
    Result Perform(const char* name, const char* key, const A&... args)
    {
        const std::vector<std::string> texts{Format(args)...};
        const auto all = std::forward_as_tuple(args...);
        using First = std::decay_t<std::tuple_element_t<0, std::tuple<A...>>>;
        std::string object = "Kit";
        std::size_t first = 0;
        if constexpr (IsKitObject<First>)
        {
            object = texts[0];
            first = 1;
        }
        const std::string line = object + "." + name + "(" + Join(texts, first, texts.size()) + ")";
        calls.push_back(line);
        if (!PhysicsKitObjectPresent(args...) || !PhysicsKitAcceptsArguments(args...))
        {
            refused.push_back(line);
            return PhysicsKitRefusedValue<Result>();
        }
        if (role == CREATE && (m_Failures.count(object + "." + name) || m_Failures.count(KindOf(object) + "." + name)))
            return PhysicsKitRefusedValue<Result>();
        if constexpr (role == RELEASE)
        {
            using Last = std::decay_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>;
            if constexpr (IsKitObject<Last>)
                m_Released.insert(std::get<sizeof...(A) - 1>(all));
        }
        if constexpr (role == SET)
        {
            using Last = std::decay_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>;
            m_Stored[object + "." + key + "(" + Join(texts, first, texts.size() - 1) + ")"] =
                std::any(Last(std::get<sizeof...(A) - 1>(all)));
        }
        if constexpr (std::is_void_v<Result>)
            return;
        else
        {
            if (role == GET)
            {
                const auto stored = m_Stored.find(object + "." + key + "(" + Join(texts, first, texts.size()) + ")");
                if (stored != m_Stored.end())
                    if (const Result* value = std::any_cast<Result>(&stored->second))
                        return *value;
            }
            if (const std::any* answer = FindAnswer(object, name))
                if (const Result* value = std::any_cast<Result>(answer))
                    return *value;
            if constexpr (role == CREATE)
            {
                if constexpr (std::is_same_v<Result, PhysicsJoint*>)
                    return CreateRecordedJoint(std::get<sizeof...(A) - 1>(all));
                else if constexpr (std::is_same_v<Result, PhysicsCloth*>)
                    return CreateRecordedCloth(std::get<sizeof...(A) - 1>(all));
                else if constexpr (std::is_pointer_v<Result>)
                    return static_cast<Result>(MakeObject(std::make_unique<std::remove_pointer_t<Result>>(), key));
                else
                    return static_cast<Result>(NextNumber(object + "." + key));
            }
            if constexpr (std::is_same_v<Result, bool>)
                return role == SET; // setters that answer succeed
            else
                return Result();
        }
    }

    std::vector<std::unique_ptr<PhysicsKitObject>> m_Objects;
    std::map<const PhysicsKitObject*, std::string> m_Names;
    std::set<const PhysicsKitObject*> m_Released;
    std::map<std::string, long long> m_Counters;
    std::map<std::string, std::any> m_Stored;
    std::map<std::string, std::any> m_Answers;
    std::set<std::string> m_Failures;
};
