/*
 * Drives a legacy ellipsoid emitter by whole frames, by single steps and by script calls, then
 * reads its particle array, count and bounds. The first tests fix how many particles appear and
 * where, and when an emitter belongs to the shared update list. The stored-record tests write a
 * source emitter to bytes with a matching type tree, damage the values or the bytes, and read them
 * into a fresh emitter, which ExpectSaneAfterFrames then steps and checks. The last test passes
 * particles to and from script records, whose angles are in degrees and whose colours are floats.
 * No animator is attached anywhere here, so particles neither move nor age between frames.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/Legacy/Tests/LegacyParticlesTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
TEST_F(ParticleEmitterTest, EmissionAccumulatesFractionsAndKeepsToTheCapacity)
{
    EllipsoidParticleEmitter* emitter = MakeEmitter();
    ASSERT_NE(emitter, nullptr);
    ASSERT_TRUE(emitter->IsInUpdateList());
    // 8 a second x 1/32 s = 0.25 a frame. Ten frames make 2.5 and give 2 particles; two more reach
    // 3.0 and give the third. The figures are exact in binary, so no rounding can shift the count.
    emitter->minEmission = emitter->maxEmission = 8.0f;
    RunFrames(10, 1.0f / 32.0f);
    EXPECT_EQ(emitter->GetParticleCount(), 2) << "a quarter particle a frame, carried over";
    RunFrames(2, 1.0f / 32.0f);
    EXPECT_EQ(emitter->GetParticleCount(), 3);

    // Life 3 s at 50 a second: never more than 150 alive, even when the shorter end of the energy
    // range is the longer one.
    EllipsoidParticleEmitter* capped = MakeEmitter("capped");
    // The capacity goes by maxEnergy alone: 50 x 3.0 = 150, where the longer 3.5 would give 175.
    // The start energies are still drawn from the whole span between the two values.
    capped->minEnergy = 3.5f;
    capped->maxEnergy = 3.0f;
    // Twenty frames of 1 s ask for 1000 particles, far more than the capacity, so the cap decides
    // the count.
    RunFrames(20, 1.0f);
    EXPECT_EQ(capped->GetParticleCount(), 150);
    for (const EmitterParticle& p : capped->GetParticles())
    {
        EXPECT_GE(p.startEnergy, 3.0f);
        EXPECT_LE(p.startEnergy, 3.5f);
        // The sum still holds after up to twenty frames, which shows that the emitter by itself
        // does not age its particles. The added step makes up for the one an animator would take
        // off in the frame of birth.
        EXPECT_FLOAT_EQ(p.energy, p.startEnergy + 1.0f + 0.001f) << "the frame's own step is added back";
        EXPECT_EQ(p.color.GetUInt32(), 0xFFFFFFFFu);
    }

    // Below the smallest step nothing runs.
    const int before = emitter->GetParticleCount();
    RunFrames(50, 0.00005f);
    EXPECT_EQ(emitter->GetParticleCount(), before);
}

TEST_F(ParticleEmitterTest, OneShotEmittersFireOnlyIntoAnEmptyArray)
{
    EllipsoidParticleEmitter* emitter = MakeEmitter();
    emitter->SetOneShot(true);
    // For a one-shot emitter the emission is a number of particles, not a rate: a rate of 20 a
    // second over 0.03 s would give less than one.
    emitter->minEmission = emitter->maxEmission = 20.0f;
    RunFrames(1, 0.03f);
    EXPECT_EQ(emitter->GetParticleCount(), 20);
    RunFrames(5, 0.03f);
    EXPECT_EQ(emitter->GetParticleCount(), 20) << "no shot while any particle lives";
    // Emptying the array is what allows the next shot; the emitter's settings are not touched in
    // between.
    emitter->ClearParticles();
    RunFrames(1, 0.03f);
    EXPECT_EQ(emitter->GetParticleCount(), 20);
}

TEST_F(ParticleEmitterTest, ScriptEmissionStopsAtTheArrayLimit)
{
    EllipsoidParticleEmitter* emitter = MakeEmitter();
    // More than the limit of 16250, so the request has to be cut.
    emitter->EmitFromScript(20000);
    EXPECT_EQ(emitter->GetParticleCount(), kMaxLegacyParticles);
    // With the array full, a single particle is dropped and nothing older is replaced.
    emitter->EmitOne(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.0f, 0.0f, 0.0f), 1.0f, 2.0f, ColorRGBA8(1, 2, 3, 4), 0.0f,
                     0.0f);
    EXPECT_EQ(emitter->GetParticleCount(), kMaxLegacyParticles);

    emitter->ClearParticles();
    emitter->EmitOne(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.0f, 0.0f, 0.0f), 1.0f, 2.0f, ColorRGBA8(1, 2, 3, 4), 0.5f,
                     0.25f);
    ASSERT_EQ(emitter->GetParticleCount(), 1);
    // The energy passed in also becomes the start energy, so the particle begins with its whole
    // life ahead.
    EXPECT_EQ(emitter->GetParticles()[0].startEnergy, 2.0f);
    // The bounds follow a script's particle at once, without a frame in between. The array was
    // cleared before, so none of the earlier particles may still widen them.
    EXPECT_EQ(emitter->GetInfo().bounds.GetMax(), Vector3f(1.0f, 2.0f, 3.0f));
    // The largest count a script can ask for fills what is left.
    emitter->EmitFromScript(std::numeric_limits<int>::max());
    // One particle was already there. Adding the request to the count before limiting it would
    // overflow an int, so the limit has to be applied to the room that is left.
    EXPECT_EQ(emitter->GetParticleCount(), kMaxLegacyParticles);
}

TEST_F(ParticleEmitterTest, ParticlesStartInsideTheEllipsoidShellAroundTheEmitter)
{
    EllipsoidParticleEmitter* emitter = MakeEmitter();
    // Moves the emitter off the origin, so start positions that ignore the transform would miss
    // the shell.
    static_cast<Transform*>(emitter->GetGameObject()->GetTransformComponent())->SetPosition(Vector3f(10.0f, 0.0f, 0.0f));
    emitter->ellipsoid = Vector3f(2.0f, 2.0f, 2.0f);
    // A least range of 1 leaves no inner part of the ellipsoid to start from, which turns the
    // check below into an exact distance of 2.
    emitter->minEmitterRange = 1.0f;
    emitter->minSize = 0.5f;
    emitter->maxSize = 1.5f;
    emitter->minEmission = emitter->maxEmission = 100.0f;
    // The emitter was moved just before; its own movement is kept out of the particles' velocity.
    emitter->emitterVelocityScale = 0.0f;
    RunFrames(5, 0.1f);
    ASSERT_GT(emitter->GetParticleCount(), 0);
    for (const EmitterParticle& p : emitter->GetParticles())
    {
        // Full range: on the shell itself.
        EXPECT_NEAR(Vector3f::Magnitude(p.position - Vector3f(10.0f, 0.0f, 0.0f)), 2.0f, 1e-4f);
        EXPECT_GE(p.size, 0.5f);
        EXPECT_LE(p.size, 1.5f);
    }
    const MinMaxBounds& bounds = emitter->GetInfo().bounds;
    // 10 - 2 = 8 and 10 + 2 = 12. The bounds hold positions alone: with sizes of up to 1.5 counted
    // in, they could reach past these limits.
    EXPECT_GE(bounds.GetMin().x, 8.0f - 1e-4f);
    EXPECT_LE(bounds.GetMax().x, 12.0f + 1e-4f);
}

TEST_F(ParticleEmitterTest, InactiveOrDestroyedEmittersLeaveTheFrameUpdate)
{
    EllipsoidParticleEmitter* a = MakeEmitter("a");
    EllipsoidParticleEmitter* b = MakeEmitter("b");
    // The list is shared by all emitters, so this count also needs earlier tests to have left none
    // behind.
    EXPECT_EQ(ParticleEmitter::GetUpdateListCount(), 2);
    a->GetGameObject()->SetActive(false);
    EXPECT_FALSE(a->IsInUpdateList());
    a->GetGameObject()->SetActive(true);
    EXPECT_TRUE(a->IsInUpdateList());
    // Destruction has to take an active emitter off the list by itself, or the next frame would
    // update an object that is gone.
    DestroyObjectImmediate(a->GetGameObject());
    EXPECT_EQ(ParticleEmitter::GetUpdateListCount(), 1);
    // 100 a second over two frames of 0.1 s gives the 20 expected below.
    b->minEmission = b->maxEmission = 100.0f;
    RunFrames(2, 0.1f);
    EXPECT_EQ(b->GetParticleCount(), 20);
    b->SetEmit(false);
    EXPECT_TRUE(b->IsInUpdateList()) << "switching emission keeps an active emitter updated";
    RunFrames(2, 0.1f);
    EXPECT_EQ(b->GetParticleCount(), 20);
}

// Takes the names from the top level of the generated type tree, in stored order. Fields nested in
// a vector, for example, are not listed.
std::vector<std::string> StoredFieldNames(Object& object)
{
    TypeTree tree;
    GenerateTypeTree(object, tree, 0);
    std::vector<std::string> names;
    for (const TypeTree& child : tree.m_Children)
        names.push_back(child.m_Name.c_str());
    return names;
}

TEST_F(ParticleEmitterTest, StoredRecordKeepsItsFieldOrder)
{
    EllipsoidParticleEmitter* emitter = MakeEmitter();
    // These names are the stored format, so a rename or a changed order here means that existing
    // records no longer match. The odd spelling of "Simulate in Worldspace?" is part of that.
    const std::vector<std::string> own = {"m_Enabled",          "m_Emit",           "minSize",
                                          "maxSize",            "minEnergy",        "maxEnergy",
                                          "minEmission",        "maxEmission",      "worldVelocity",
                                          "localVelocity",      "rndVelocity",      "emitterVelocityScale",
                                          "tangentVelocity",    "angularVelocity",  "rndAngularVelocity",
                                          "rndRotation",        "Simulate in Worldspace?", "m_OneShot",
                                          "m_Ellipsoid",        "m_MinEmitterRange"};
    const std::vector<std::string> names = StoredFieldNames(*emitter);
    // Must hold before the next line, which steps back from the end by this many names and would
    // otherwise start before the first one.
    ASSERT_GE(names.size(), own.size());
    // Compares the tail alone, because fields of the base classes may come first.
    EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(own.size()), names.end()), own);
}

// The emitter's own fields, without the game-object link, so that each read keeps the game object
// it was made on.
constexpr std::uint32_t kOwnFields = TransferOptions::InMemoryCopy;

// Whatever a damaged record holds, a frame keeps to the array's limit and gives particles whose
// energies and positions are numbers.
void ExpectSaneAfterFrames(EllipsoidParticleEmitter& emitter)
{
    for (int i = 0; i < 3; ++i)
        emitter.UpdateEmitter(0.5f);
    // A failed ASSERT leaves this helper and not the calling test, so the caller goes on to its
    // own checks and its clean-up.
    ASSERT_LE(emitter.GetParticleCount(), kMaxLegacyParticles);
    for (const EmitterParticle& p : emitter.GetParticles())
    {
        // Being finite is not enough: the "huge energy" case stores 1e38, which must have been cut
        // to 1e20 or less by the time a particle gets it.
        ASSERT_TRUE(std::isfinite(p.startEnergy) && p.startEnergy >= 0.0f && p.startEnergy <= 1e20f);
        ASSERT_FALSE(std::isnan(p.position.x) || std::isnan(p.position.y) || std::isnan(p.position.z));
        ASSERT_FALSE(std::isnan(p.size));
    }
}

TEST_F(ParticleEmitterTest, DamagedStoredValuesAreBoundedWhenRead)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float minEmission, maxEmission, minEnergy, maxEnergy, minSize, maxSize, minRange;
        bool oneShot;
        // Used twice: as the highest count allowed after the frames, and, by being 0 or not, to
        // say whether any particle must appear at all.
        int expectedMax;
    };
    // The helper runs three steps of 0.5 s, so 50 a second gives at most 75. Huge emission runs
    // into the array limit. An emission or energy that reads as zero leaves no capacity, hence 0.
    const Case cases[] = {
        {"NaN emission", nan, nan, 3.0f, 3.0f, 0.1f, 0.1f, 0.0f, false, 0},
        {"infinite emission", inf, inf, 3.0f, 3.0f, 0.1f, 0.1f, 0.0f, false, 0},
        {"huge emission", 1e30f, 1e30f, 3.0f, 3.0f, 0.1f, 0.1f, 0.0f, false, kMaxLegacyParticles},
        {"huge one-shot", 1e30f, 1e30f, 3.0f, 3.0f, 0.1f, 0.1f, 0.0f, true, kMaxLegacyParticles},
        {"negative emission", -1e30f, -5.0f, 3.0f, 3.0f, 0.1f, 0.1f, 0.0f, false, 0},
        {"NaN energy", 50.0f, 50.0f, nan, nan, 0.1f, 0.1f, 0.0f, false, 0},
        {"huge energy", 50.0f, 50.0f, 1e38f, 1e38f, 0.1f, 0.1f, 0.0f, false, 75},
        {"negative energy", 50.0f, 50.0f, -4.0f, -4.0f, 0.1f, 0.1f, 0.0f, false, 0},
        {"negative sizes", 50.0f, 50.0f, 3.0f, 3.0f, -2.0f, -1.0f, 0.0f, false, 75},
        {"NaN sizes and range", 50.0f, 50.0f, 3.0f, 3.0f, nan, nan, nan, false, 75},
        {"range outside the shell", 50.0f, 50.0f, 3.0f, 3.0f, 0.1f, 0.1f, -40.0f, false, 75},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EllipsoidParticleEmitter* source = MakeEmitter();
        source->minEmission = c.minEmission;
        source->maxEmission = c.maxEmission;
        source->minEnergy = c.minEnergy;
        source->maxEnergy = c.maxEnergy;
        source->minSize = c.minSize;
        source->maxSize = c.maxSize;
        source->minEmitterRange = c.minRange;
        source->SetOneShot(c.oneShot);
        // A bad ellipsoid goes into every case, so each start position is worked out from radii
        // that were damaged in the record.
        source->ellipsoid = Vector3f(nan, 1.0f, inf);
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, kOwnFields);
        TypeTree tree;
        GenerateTypeTree(*source, tree, kOwnFields);
        // Both readers take the same bytes: one finds fields by the type tree, the other reads
        // straight through. The bounds on the values must hold on either path.
        for (bool safeReader : {false, true})
        {
            EllipsoidParticleEmitter* read = MakeEmitter();
            if (safeReader)
            {
                EXPECT_FALSE(SafeReadObject(*read, bytes, tree, kOwnFields).failed);
            }
            else
            {
                ReadObjectFromMemory(*read, bytes, kOwnFields);
            }
            ExpectSaneAfterFrames(*read);
            EXPECT_LE(read->GetParticleCount(), c.expectedMax);
            // Keeps the upper limit above from being met by an emitter that has simply stopped
            // emitting.
            EXPECT_EQ(read->GetParticleCount() > 0, c.expectedMax > 0);
            DestroyObjectImmediate(read->GetGameObject());
        }
        DestroyObjectImmediate(source->GetGameObject());
    }
}

TEST_F(ParticleEmitterTest, ScriptSettingsThatAreNoNumberAreReadAsStoredOnesAre)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One component of each kind. The cases for single numbers take the infinite y for the
    // velocity scale and the NaN x for the spin.
    const Vector3f bad(nan, inf, -inf);
    struct Case
    {
        const char* name;
        // A lambda without captures converts to this plain pointer, which lets each row break a
        // single setting.
        void (*set)(EllipsoidParticleEmitter&, const Vector3f&);
    };
    const Case cases[] = {
        {"worldVelocity", [](EllipsoidParticleEmitter& e, const Vector3f& v) { e.worldVelocity = v; }},
        {"localVelocity", [](EllipsoidParticleEmitter& e, const Vector3f& v) { e.localVelocity = v; }},
        {"rndVelocity", [](EllipsoidParticleEmitter& e, const Vector3f& v) { e.rndVelocity = v; }},
        {"tangentVelocity", [](EllipsoidParticleEmitter& e, const Vector3f& v) { e.tangentVelocity = v; }},
        {"ellipsoid", [](EllipsoidParticleEmitter& e, const Vector3f& v) { e.ellipsoid = v; }},
        {"emitterVelocityScale", [](EllipsoidParticleEmitter& e, const Vector3f& v) { e.emitterVelocityScale = v.y; }},
        {"angularVelocity", [](EllipsoidParticleEmitter& e, const Vector3f& v) { e.angularVelocity = v.x; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EllipsoidParticleEmitter* emitter = MakeEmitter();
        // Set before the case's own change, so that a broken ellipsoid or velocity is tried
        // together with a working tangent velocity. The tangentVelocity case overwrites it.
        emitter->tangentVelocity = Vector3f(1.0f, 1.0f, 1.0f);
        c.set(*emitter, bad);
        // These four are emitted before the move and the step adds more, so both ways of emitting
        // meet the bad setting.
        emitter->EmitFromScript(4);
        static_cast<Transform*>(emitter->GetGameObject()->GetTransformComponent())->SetPosition(Vector3f(1, 0, 0));
        // The emitter has moved 1 along x in this 0.5 s and not at all along y and z. An infinite
        // velocity scale times such a zero would be NaN.
        emitter->UpdateEmitter(0.5f);
        ASSERT_GT(emitter->GetParticleCount(), 0);
        // Counted first and checked once, so a broken setting gives one failure and not one for
        // each particle.
        int broken = 0;
        for (const EmitterParticle& p : emitter->GetParticles())
            broken += !(std::isfinite(p.velocity.x) && std::isfinite(p.velocity.y) && std::isfinite(p.velocity.z) &&
                        std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.position.z) &&
                        std::isfinite(p.angularVelocity));
        EXPECT_EQ(broken, 0) << "particles with a velocity, position or spin that is no number";
        DestroyObjectImmediate(emitter->GetGameObject());
    }
}

TEST_F(ParticleEmitterTest, FlippedAndTruncatedRecordsNeverBreakTheLimits)
{
    EllipsoidParticleEmitter* source = MakeEmitter();
    // Unequal limits and a random velocity put varied bytes into the record, so the flips do not
    // just hit zeros.
    source->minEmission = 400.0f;
    source->maxEmission = 500.0f;
    source->rndVelocity = Vector3f(1.0f, 2.0f, 3.0f);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, kOwnFields);
    TypeTree tree;
    GenerateTypeTree(*source, tree, kOwnFields);
    LogCapture log;
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        SCOPED_TRACE(at);
        // The first mask turns over four bits, the second all but the top one. On a zero float,
        // 0x7F in the byte with the sign gives a huge positive value of about 1.7e38.
        for (std::uint8_t mask : {std::uint8_t(0xA5u), std::uint8_t(0x7Fu)})
        {
            ByteArray damaged = bytes;
            damaged[at] ^= mask;
            for (bool safeReader : {false, true})
            {
                EllipsoidParticleEmitter* read = MakeEmitter();
                if (safeReader)
                    SafeReadObject(*read, damaged, tree, kOwnFields);
                else
                    ReadObjectFromMemory(*read, damaged, kOwnFields);
                ExpectSaneAfterFrames(*read);
                // A pass over the record makes four emitters for each byte; removing them at once
                // keeps the shared update list from filling up.
                DestroyObjectImmediate(read->GetGameObject());
            }
        }
    }
    // Steps of 3 do not line up with four-byte fields, so many cuts fall inside a value. Length 0
    // covers a record with no data at all.
    for (std::size_t length = 0; length < bytes.size(); length += 3)
    {
        ByteArray cut = bytes;
        cut.resize(length);
        EllipsoidParticleEmitter* read = MakeEmitter();
        SafeReadObject(*read, cut, tree, kOwnFields);
        ExpectSaneAfterFrames(*read);
        DestroyObjectImmediate(read->GetGameObject());
    }
}
} // namespace

namespace
{
TEST_F(ParticleEmitterTest, ScriptRecordsConvertAnglesColoursAndDropSpentParticles)
{
    EllipsoidParticleEmitter* emitter = MakeEmitter();
    std::vector<LegacyScriptParticle> records(3);
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        LegacyScriptParticle& r = records[i];
        r.position = Vector3f(static_cast<float>(i), 0.0f, 0.0f);
        r.velocity = Vector3f(0.0f, 1.0f, 0.0f);
        r.size = 1.0f;
        r.rotation = 180.0f;
        r.angularVelocity = 90.0f;
        r.energy = 2.0f;
        // Set below the energy on purpose: the emitter must raise the start energy to 2, or more
        // than the whole life would seem to be left.
        r.startEnergy = 1.0f;
        r.color = ColorRGBA{2.0f, 0.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    }
    // Drops the middle record, so the third one, at x = 2, has to move up to index 1.
    records[1].energy = 0.0f;
    emitter->SetParticlesFromScript(records.data(), static_cast<int>(records.size()));
    ASSERT_EQ(emitter->GetParticleCount(), 2);
    const EmitterParticle& p = emitter->GetParticles()[1];
    EXPECT_EQ(p.position.x, 2.0f);
    EXPECT_NEAR(p.rotation, 3.14159265f, 1e-5f);
    // The floats become bytes as in the animator's keys: 2 is held at 255, 0.5 x 255 rounds to
    // 128, and -1 and NaN become 0.
    EXPECT_EQ(p.startEnergy, 2.0f) << "never below the energy";
    EXPECT_EQ(p.color.r, 255);
    EXPECT_EQ(p.color.g, 128);
    EXPECT_EQ(p.color.b, 0);
    EXPECT_EQ(p.color.a, 0);
    // The bounds are rebuilt from the kept records at once, without a frame.
    EXPECT_EQ(emitter->GetInfo().bounds.GetMax().x, 2.0f);

    LegacyScriptParticle back[2];
    ASSERT_TRUE(emitter->CopyParticlesToScript(back, 0, 2));
    // Radians are turned back into degrees on the way out, so a script reads the angle it wrote.
    EXPECT_NEAR(back[1].rotation, 180.0f, 1e-3f);
    EXPECT_NEAR(back[1].angularVelocity, 90.0f, 1e-3f);
    // The colour went through a byte, so a script gets 128 / 255 back and not the 0.5 it wrote.
    EXPECT_NEAR(back[1].color.g, 128.0f / 255.0f, 1e-6f);

    LogCapture log;
    // A start and a count over two particles: one range ending past the last, one with a negative
    // start, one with a negative count, and one whose sum overflows an int and could look small.
    for (const std::pair<int, int>& range : {std::pair<int, int>(1, 2), std::pair<int, int>(-1, 1),
                                             std::pair<int, int>(0, -1), std::pair<int, int>(2147483647, 2)})
        EXPECT_FALSE(emitter->CopyParticlesToScript(back, range.first, range.second));
    // One message for each refused range.
    EXPECT_EQ(log.CountContaining("Reading out of bounds particles"), 4);

    // More than the limit: reported, the first 16250 kept.
    std::vector<LegacyScriptParticle> many(kMaxLegacyParticles + 5, records[0]);
    // The copied record has energy left, so nothing is dropped as spent and the limit alone cuts
    // 16255 to 16250.
    emitter->SetParticlesFromScript(many.data(), static_cast<int>(many.size()));
    EXPECT_EQ(emitter->GetParticleCount(), kMaxLegacyParticles);
    EXPECT_TRUE(log.Contains("You are assigning more than 16250 particles"));
}
} // namespace
