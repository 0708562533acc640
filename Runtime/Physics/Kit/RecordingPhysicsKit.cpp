/*
 * Turns call arguments into stable text and holds the bookkeeping behind the recorded calls. The
 * Append overloads build a description from smaller pieces, down to the bool, integer and double
 * forms. Perform, in the class header, formats every argument through them before it checks
 * anything, so refused values must print too. The member functions keep the names, counters and
 * stored values that Perform uses to label objects and to answer getters. The text serves both as
 * the recorded line and, for arguments, as part of the lookup key, so a change of format changes
 * what tests compare and which stored answers are found.
 */
#include "Runtime/Physics/Kit/RecordingPhysicsKit.h"

#include <cstdio>

namespace PhysicsRecording
{
void Append(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

// Format widens enums and signed integers to this type first. A plain int passed to Append would
// be ambiguous, since it converts equally well to bool, long long, unsigned long long and double.
void Append(std::string& out, long long value)
{
    out += std::to_string(value);
}

void Append(std::string& out, unsigned long long value)
{
    out += std::to_string(value);
}

void Append(std::string& out, double value)
{
    // Seven significant digits hide the noise of widening a float: 0.1f becomes 0.100000001490116
    // as a double but prints as "0.1", and 1.0 prints as "1". The longest results, such as
    // "-1.234567e-308", fit the buffer with room to spare.
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.7g", value);
    out += buffer;
}

namespace
{
// Writes "<name>(a, b, ...)", each value through its own Append.
template <typename... Values>
void AppendTuple(std::string& out, const char* name, const Values&... values)
{
    out += name;
    out += "(";
    // Empty for the first value and ", " after it, so two values give "name(a, b)" and no values
    // give "name()". The comma fold runs left to right, which keeps the values in argument order.
    const char* separator = "";
    ((out += separator, Append(out, values), separator = ", "), ...);
    out += ")";
}
} // namespace

void Append(std::string& out, const Vector3f& value)
{
    // The empty name leaves just the parentheses, as in "(1, 2, 3)".
    AppendTuple(out, "", double(value.x), double(value.y), double(value.z));
}

void Append(std::string& out, const Quaternionf& value)
{
    AppendTuple(out, "", double(value.x), double(value.y), double(value.z), double(value.w));
}

void Append(std::string& out, const PhysicsPose& value)
{
    AppendTuple(out, "pose", value.position, value.rotation);
}

void Append(std::string& out, const PhysicsRay& value)
{
    AppendTuple(out, "ray", value.origin, value.direction);
}

void Append(std::string& out, const PhysicsCapsule& value)
{
    AppendTuple(out, "capsule", value.point0, value.point1, double(value.radius));
}

void Append(std::string& out, const PhysicsBounds& value)
{
    AppendTuple(out, "bounds", value.min, value.max);
}

void Append(std::string& out, const PhysicsSceneDesc& value)
{
    // Gravity is the one field printed, so scenes that differ elsewhere record the same text.
    out += "scene(gravity=";
    Append(out, value.gravity);
    out += ")";
}

void Append(std::string& out, const PhysicsWheelSuspension& value)
{
    out += "suspension";
    // The three numbers travel in a vector only to borrow its "(a, b, c)" form; the order is
    // spring, damper, target value.
    Append(out, Vector3f(value.spring, value.damper, value.targetValue));
}

void Append(std::string& out, const PhysicsTireFunction& value)
{
    out += "tire(";
    const float numbers[] = {value.extremumSlip, value.extremumValue, value.asymptoteSlip, value.asymptoteValue,
                             value.stiffnessFactor};
    // The bound must match the length of the array above; a number added there needs it raised as
    // well.
    for (std::size_t i = 0; i < 5; ++i)
    {
        if (i > 0)
            out += ", ";
        Append(out, double(numbers[i]));
    }
    out += ")";
}

void Append(std::string& out, const PhysicsShapeDesc& value)
{
    static const char* const kinds[] = {"box", "sphere", "capsule", "wheel", "mesh", "convex", "heightfield"};
    // The range test guards the table index. A description with an unknown kind is formatted
    // before it is refused, so "unknown" can be reached. The table must follow the order of the
    // kind values and have an entry for each one below the count.
    out += value.kind >= 0 && value.kind < kPhysicsShapeKindCount ? kinds[value.kind] : "unknown";
    out += "(";
    switch (value.kind)
    {
    case kPhysicsShapeBox: Append(out, value.boxDimensions); break;
    case kPhysicsShapeSphere: Append(out, double(value.radius)); break;
    case kPhysicsShapeCapsule:
        Append(out, double(value.radius));
        out += ", ";
        Append(out, double(value.height));
        break;
    case kPhysicsShapeWheel:
        Append(out, double(value.radius));
        out += ", travel ";
        Append(out, double(value.suspensionTravel));
        out += ", ";
        Append(out, value.suspension);
        out += ", ";
        Append(out, value.longitudinalTire);
        out += ", ";
        Append(out, value.lateralTire);
        out += ", inverse mass ";
        Append(out, double(value.inverseWheelMass));
        out += ", wheel flags " + std::to_string(value.wheelFlags) + ", drive ";
        // Motor torque, brake torque and steer angle, in that order, again in vector form.
        Append(out, Vector3f(value.motorTorque, value.brakeTorque, value.steerAngle));
        break;
    case kPhysicsShapeTriangleMesh:
    // Both mesh kinds print their scale but not which mesh they use, so a test cannot tell two
    // meshes apart from this text.
    case kPhysicsShapeConvexMesh: Append(out, value.meshScale); break;
    default: break;
    }
    out += ", pose=";
    Append(out, value.localPose);
    out += ", flags=" + std::to_string(value.flags) + ", group=" + std::to_string(value.group) +
           ", material=" + std::to_string(value.materialIndex);
    // Only the presence of a skeleton shows; without one the text gains nothing.
    if (value.ccdSkeleton != nullptr)
        out += ", skeleton";
    out += ")";
}

void Append(std::string& out, const PhysicsBodyDesc& value)
{
    out += "body(mass=";
    Append(out, double(value.mass));
    out += ", inertia=";
    Append(out, value.massSpaceInertia);
    out += ", damping=";
    Append(out, double(value.linearDamping));
    out += "/";
    Append(out, double(value.angularDamping));
    out += ", iterations=" + std::to_string(value.solverIterationCount) + ", flags=" + std::to_string(value.flags) + ")";
}

void Append(std::string& out, const PhysicsActorDesc& value)
{
    out += "actor(";
    Append(out, value.pose);
    // Without a body the text says "static" and the body's fields are left out, whatever they
    // hold.
    if (value.hasBody)
    {
        out += ", ";
        Append(out, value.body);
    }
    else
        out += ", static";
    // A density that is zero, negative or NaN is not printed at all, so its absence from the line
    // does not prove it was zero.
    if (value.density > 0.0f)
    {
        out += ", density=";
        Append(out, double(value.density));
    }
    // Shapes appear as a count only; their own descriptions are not part of an actor's line.
    out += ", group=" + std::to_string(value.group) + ", flags=" + std::to_string(value.flags) +
           ", shapes=" + std::to_string(value.shapeCount) + ")";
}

void Append(std::string& out, const PhysicsMaterialDesc& value)
{
    out += "material(";
    // Dynamic friction comes before static friction, here and in the anisotropy pair below:
    // dynamic 0.4 and static 0.6 start the text with "material(0.4, 0.6".
    Append(out, double(value.dynamicFriction));
    out += ", ";
    Append(out, double(value.staticFriction));
    out += ", ";
    Append(out, double(value.restitution));
    out += ", anisotropy=";
    Append(out, double(value.dynamicFrictionV));
    out += "/";
    Append(out, double(value.staticFrictionV));
    out += " ";
    Append(out, value.anisotropyDirection);
    out += ", flags=" + std::to_string(value.flags) + ", combine=" + std::to_string(value.frictionCombine) + "/" +
           std::to_string(value.restitutionCombine) + ")";
}

void Append(std::string& out, const PhysicsCookingMesh& value)
{
    // Counts and options only: two meshes with equal counts and options but different points
    // record the same text.
    out += "cooking(points=" + std::to_string(value.pointCount) + ", triangles=" + std::to_string(value.triangleCount) +
           (value.indices16 ? ", 16-bit" : "") + (value.flipNormals ? ", flipped" : "") +
           (value.tearable ? ", tearable" : "") + ")";
}

void Append(std::string& out, const PhysicsCCDSkeletonDesc& value)
{
    out += "skeleton(points=" + std::to_string(value.pointCount) + ", triangles=" + std::to_string(value.triangleCount) + ")";
}

void Append(std::string& out, const PhysicsHeightFieldDesc& value)
{
    // Rows come first, so 33 rows and 65 columns give "heightfield(33x65)". The samples are not
    // printed.
    out += "heightfield(" + std::to_string(value.rows) + "x" + std::to_string(value.columns) + ")";
}

void Append(std::string& out, const PhysicsExtendedVector& value)
{
    AppendTuple(out, "", value.x, value.y, value.z);
}

void Append(std::string& out, const PhysicsControllerDesc& value)
{
    out += "controller(";
    Append(out, value.position);
    // The numbers carry no labels, so their order is the only key to them: radius, height, slope
    // limit, step offset, skin width.
    for (const float number : {value.radius, value.height, value.slopeLimit, value.stepOffset, value.skinWidth})
    {
        out += ", ";
        Append(out, double(number));
    }
    out += ", climbing " + std::to_string(value.climbingMode);
    out += value.hitReport != nullptr ? ", report" : ", no report";
    out += ")";
}

void Append(std::string& out, const PhysicsJointBreakLimits& value)
{
    AppendTuple(out, "breakable", double(value.maxForce), double(value.maxTorque));
}

namespace
{
void AppendSoftLimit(std::string& out, const PhysicsJointSoftLimit& limit)
{
    AppendTuple(out, "", double(limit.value), double(limit.restitution), double(limit.spring), double(limit.damping));
}

void AppendDrive(std::string& out, const PhysicsJointDrive& drive)
{
    // The cast is needed because an integer or unscoped enum would match several Append overloads
    // equally well.
    AppendTuple(out, "", static_cast<long long>(drive.driveType), double(drive.spring), double(drive.damping),
                double(drive.forceLimit));
}
} // namespace

// The common part, then the fields of the kind, so a test compares one line per descriptor.
void Append(std::string& out, const PhysicsJointDesc& value)
{
    static const char* const kinds[] = {"fixed", "revolute", "spherical", "distance", "d6"};
    // Same guard as for shapes: the kind is tested before it indexes the table, whose order must
    // follow the kind values. The two joined actors are not printed anywhere in this text.
    out += value.kind >= 0 && value.kind < kPhysicsJointKindCount ? kinds[value.kind] : "unknown";
    out += "(anchors=";
    Append(out, value.localAnchors[0]);
    out += "/";
    Append(out, value.localAnchors[1]);
    out += ", axes=";
    Append(out, value.localAxes[0]);
    out += "/";
    Append(out, value.localAxes[1]);
    out += ", normals=";
    Append(out, value.localNormals[0]);
    out += "/";
    Append(out, value.localNormals[1]);
    out += ", break=";
    Append(out, double(value.maxForce));
    out += "/";
    Append(out, double(value.maxTorque));
    out += ", jointFlags=" + std::to_string(value.jointFlags) + ", flags=" + std::to_string(value.flags);
    switch (value.kind)
    {
    case kPhysicsJointRevolute:
        out += ", limit=";
        AppendTuple(out, "", double(value.limitLow.value), double(value.limitLow.restitution), double(value.limitLow.hardness));
        out += "/";
        AppendTuple(out, "", double(value.limitHigh.value), double(value.limitHigh.restitution),
                    double(value.limitHigh.hardness));
        out += ", motor=";
        AppendTuple(out, "", double(value.motor.velocityTarget), double(value.motor.maxForce), value.motor.freeSpin);
        out += ", spring=";
        AppendTuple(out, "", double(value.spring.spring), double(value.spring.damper), double(value.spring.targetValue));
        break;
    case kPhysicsJointDistance:
        out += ", distance=";
        AppendTuple(out, "", double(value.minDistance), double(value.maxDistance));
        out += ", spring=";
        // Two numbers here against three for a revolute joint: the spring's target value is left
        // out for a distance joint.
        AppendTuple(out, "", double(value.spring.spring), double(value.spring.damper));
        break;
    case kPhysicsJointD6:
    case kPhysicsJointFixed:
    case kPhysicsJointSpherical:
    {
        // The motions are written as digits without separators, so 0, 2, 1 becomes "021". Accepted
        // D6 motions lie in 0..2 and take one digit each.
        out += ", motions=";
        for (int motion : value.motions)
            out += std::to_string(motion);
        // Leaves the switch, so fixed and spherical joints end after their motions and only D6
        // goes on to limits, drives and targets.
        if (value.kind != kPhysicsJointD6)
            break;
        out += ", linear=";
        AppendSoftLimit(out, value.linearLimit);
        out += ", twist=";
        AppendSoftLimit(out, value.twistLow);
        out += "/";
        AppendSoftLimit(out, value.twistHigh);
        out += ", swing=";
        AppendSoftLimit(out, value.swing1Limit);
        out += "/";
        AppendSoftLimit(out, value.swing2Limit);
        out += ", drives=";
        // The drives print back to back, each in its own parentheses, so this order is what
        // identifies them.
        const PhysicsJointDrive* drives[] = {&value.xDrive, &value.yDrive, &value.zDrive,
                                             &value.twistDrive, &value.swingDrive, &value.slerpDrive};
        for (const PhysicsJointDrive* drive : drives)
            AppendDrive(out, *drive);
        out += ", projection=";
        AppendTuple(out, "", static_cast<long long>(value.projectionMode), double(value.projectionDistance),
                    double(value.projectionAngle));
        out += ", targets=";
        AppendTuple(out, "", value.drivePosition, value.driveOrientation, value.driveLinearVelocity,
                    value.driveAngularVelocity);
        break;
    }
    default: break;
    }
    out += ")";
}

void Append(std::string& out, const PhysicsClothDesc& value)
{
    out += "cloth(";
    Append(out, value.globalPose);
    char flags[16];
    // Flags are cut to unsigned and shown in hexadecimal, unlike the decimal flags of the other
    // descriptions: 20 prints as "0x14".
    std::snprintf(flags, sizeof(flags), "0x%x", static_cast<unsigned>(value.flags));
    out += std::string(", flags=") + flags + ", group=" + std::to_string(value.collisionGroup);
    const std::pair<const char*, float> numbers[] = {
        {"thickness", value.thickness},
        {"selfCollisionThickness", value.selfCollisionThickness},
        {"density", value.density},
        {"bending", value.bendingStiffness},
        {"stretching", value.stretchingStiffness},
        {"damping", value.dampingCoefficient},
        {"friction", value.friction},
        {"pressure", value.pressure},
        {"tearFactor", value.tearFactor},
        {"collisionResponse", value.collisionResponseCoefficient},
        {"attachmentTearFactor", value.attachmentTearFactor},
        {"attachmentResponse", value.attachmentResponseCoefficient}};
    for (const auto& [name, number] : numbers)
    {
        out += std::string(", ") + name + "=";
        Append(out, static_cast<double>(number));
    }
    out += ", ";
    Append(out, value.buffers);
    out += ")";
}

void Append(std::string& out, const PhysicsClothBuffers& value)
{
    // The limits are printed, while the normals buffer shows only as present or absent.
    out += "buffers(vertices=" + std::to_string(value.maxVertices) + (value.normals != nullptr ? ", normals" : "") +
           ", indices=" + std::to_string(value.maxIndices) + ", parents=" + std::to_string(value.maxParentIndices) + ")";
}
} // namespace PhysicsRecording

RecordingPhysicsKit::RecordingPhysicsKit() = default;

// Runs from Perform once the arguments were accepted, no failure was set and the test supplied no
// usable answer. It fills m_Stored under the keys a getter will build, so the cloth reads back its
// description.
PhysicsCloth* RecordingPhysicsKit::CreateRecordedCloth(const PhysicsClothDesc& desc)
{
    PhysicsCloth* cloth = static_cast<PhysicsCloth*>(MakeObject(std::make_unique<PhysicsCloth>(), "Cloth"));
    const std::string name = NameOf(cloth);
    // The value must have exactly the getter's result type, as any_cast gives null for any other
    // and the getter would then fall through to SetAnswer values or zero.
    m_Stored[name + ".ClothFlags()"] = std::any(std::uint32_t(desc.flags));
    const std::pair<int, float> parameters[] = {
        {kPhysicsClothBendingStiffness, desc.bendingStiffness},
        {kPhysicsClothStretchingStiffness, desc.stretchingStiffness},
        {kPhysicsClothDampingCoefficient, desc.dampingCoefficient},
        {kPhysicsClothThickness, desc.thickness},
        {kPhysicsClothSelfCollisionThickness, desc.selfCollisionThickness},
        {kPhysicsClothFriction, desc.friction},
        {kPhysicsClothPressureValue, desc.pressure},
        {kPhysicsClothTearFactor, desc.tearFactor},
        {kPhysicsClothCollisionResponseCoefficient, desc.collisionResponseCoefficient},
        {kPhysicsClothAttachmentTearFactor, desc.attachmentTearFactor},
        {kPhysicsClothAttachmentResponseCoefficient, desc.attachmentResponseCoefficient},
        {kPhysicsClothDensity, desc.density}};
    // The key holds the parameter as a decimal number, just as Format prints an enum or integer
    // argument. A later setter with the same key and arguments overwrites the entry.
    for (const auto& [which, value] : parameters)
        m_Stored[name + ".ClothParameter(" + std::to_string(which) + ")"] = std::any(value);
    return cloth;
}
RecordingPhysicsKit::~RecordingPhysicsKit() = default;

std::vector<std::string> RecordingPhysicsKit::CallsOf(const std::string& prefix) const
{
    std::vector<std::string> out;
    // The character after the prefix must end the name: "Actor#2" matches "Actor#2.SetMass(5)" but
    // not "Actor#20.SetMass(5)". A bare kind such as "Actor" matches no numbered object, because
    // '#' follows it. The size test comes first, so the index stays inside the string.
    for (const std::string& call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0 &&
            (call.size() == prefix.size() || call[prefix.size()] == '.' || call[prefix.size()] == '('))
            out.push_back(call);
    return out;
}

bool RecordingPhysicsKit::HasCall(const std::string& call) const
{
    // Compares whole lines, arguments included; CallsOf is the one that matches by prefix.
    for (const std::string& recorded : calls)
        if (recorded == call)
            return true;
    return false;
}

void RecordingPhysicsKit::ClearCalls()
{
    // Only the two records are emptied. Names, counters, stored values, answers and failures stay,
    // so objects made afterwards continue the old numbering.
    calls.clear();
    refused.clear();
}

std::string RecordingPhysicsKit::NameOf(const PhysicsKitObject* object) const
{
    if (object == nullptr)
        return "null";
    // Names are never removed, so a released object still prints under its own name; "Unknown"
    // means this kit did not make the object.
    const auto found = m_Names.find(object);
    return found == m_Names.end() ? "Unknown" : found->second;
}

std::string RecordingPhysicsKit::Join(const std::vector<std::string>& texts, std::size_t begin, std::size_t end)
{
    std::string out;
    // The range is half open, and an empty one gives "". Perform starts at 1 to skip the object
    // and stops one short for setters to keep the new value out of the key: {"Actor#2", "5"} gives
    // "5" for the line and "" for the key.
    for (std::size_t i = begin; i < end; ++i)
    {
        if (i != begin)
            out += ", ";
        out += texts[i];
    }
    return out;
}

std::string RecordingPhysicsKit::KindOf(const std::string& object) const
{
    // Without a '#', find returns npos and the whole text is kept, so "Scene#2" gives "Scene" and
    // "Kit" stays "Kit".
    return object.substr(0, object.find('#'));
}

const std::any* RecordingPhysicsKit::FindAnswer(const std::string& object, const char* name) const
{
    // The answer for one object wins over the answer for its kind: "Scene#2.X" is tried before
    // "Scene.X". The caller casts to the exact result type, so an int set for a float getter is
    // ignored.
    auto found = m_Answers.find(object + "." + name);
    if (found == m_Answers.end())
        found = m_Answers.find(KindOf(object) + "." + name);
    return found == m_Answers.end() ? nullptr : &found->second;
}

PhysicsKitObject* RecordingPhysicsKit::MakeObject(std::unique_ptr<PhysicsKitObject> object, const char* key)
{
    // Taken before the move below empties the pointer. The kit owns the object until the kit
    // itself is destroyed, even after a release, so an address cannot come back under a second
    // name.
    PhysicsKitObject* raw = object.get();
    // Each key has its own counter, raised before use, so the first two scenes are "Scene#1" and
    // "Scene#2".
    m_Names[raw] = std::string(key) + "#" + std::to_string(NextNumber(key));
    m_Objects.push_back(std::move(object));
    return raw;
}
