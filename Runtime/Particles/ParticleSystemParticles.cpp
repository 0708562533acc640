/*
 * Stores particles as parallel arrays and keeps those arrays in step while particles are added,
 * removed, reordered, copied to and from script records or placed in a caller's buffer.
 * ArrayResize carries the central rule, that every array in use has the length of position;
 * AddParticle and KillParticle change the count through it. The optional arrays stay out of each
 * operation until their flag or count is set. Collision events live beside the particles in two
 * arrays that swap roles on Flip.
 */
#include "Runtime/Particles/ParticleSystemParticles.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
const Vector3f kDefaultAxis(0.0f, 1.0f, 0.0f);

// Exact growth: reserve only what is asked, so a system's arrays stay at its particle count.
template <typename T>
bool ResizeExactly(dynamic_array<T>& array, std::size_t n)
{
    // An array that already has the capacity skips the reserve; otherwise the reserve comes first,
    // so that resize finds its room and has no reason to grow by a larger step.
    if (n > array.capacity() && !array.reserve(n))
        return false;
    return array.resize(n);
}

// Lets the array borrow n elements at the cursor, then moves the cursor past them. For n = 10 a
// float array takes 40 bytes and a Vector3f array 120, so the order of the calls is the layout of
// the buffer.
template <typename T>
void PointAt(dynamic_array<T>& array, unsigned char*& cursor, std::size_t n)
{
    array.assign_external(reinterpret_cast<T*>(cursor), n);
    cursor += n * sizeof(T);
}
} // namespace

ParticleCollisionEventBuffers::ParticleCollisionEventBuffers()
    : m_Events{dynamic_array<ParticleCollisionEvent>(kMemParticles), dynamic_array<ParticleCollisionEvent>(kMemParticles)}
{
}

void ParticleCollisionEventBuffers::AddEvent(const ParticleCollisionEvent& event)
{
    m_Events[m_WriteIndex].push_back(event);
}

void ParticleCollisionEventBuffers::SortEvents()
{
    dynamic_array<ParticleCollisionEvent>& events = m_Events[m_WriteIndex];
    // The stable sort keeps the events of one collider in the order they were recorded. It works
    // on the write array, so it has to run before Flip makes that array the readable one.
    std::stable_sort(events.begin(), events.end(), [](const ParticleCollisionEvent& a, const ParticleCollisionEvent& b) {
        return a.colliderInstanceID < b.colliderInstanceID;
    });
}

void ParticleCollisionEventBuffers::Flip()
{
    // The index toggles between 0 and 1. The array that was readable until now is the one emptied
    // below, so its events must have been used before this call.
    m_WriteIndex = 1 - m_WriteIndex;
    m_Events[m_WriteIndex].clear();
}

void ParticleCollisionEventBuffers::Clear()
{
    m_Events[0].clear();
    m_Events[1].clear();
}

ParticleSystemParticles::ParticleSystemParticles()
    : position(kMemParticles), velocity(kMemParticles), animatedVelocity(kMemParticles), axisOfRotation(kMemParticles),
      rotation(kMemParticles), rotationalSpeed(kMemParticles), size(kMemParticles), color(kMemParticles),
      randomSeed(kMemParticles), lifetime(kMemParticles), startLifetime(kMemParticles),
      emitAccumulator{dynamic_array<float>(kMemParticles), dynamic_array<float>(kMemParticles)}
{
}

bool ParticleSystemParticles::ArrayResize(std::size_t n)
{
    if (n > kMaxParticleCount)
        return false;
    // Taken before anything changes: array_size() reads position, which is the first array to be
    // resized.
    const std::size_t old = array_size();
    auto resizeAll = [this](std::size_t count) {
        // The chain stops at the first failure, with earlier arrays at the new length and later
        // ones still at the old. That mixed state is why the caller resizes everything back to the
        // old length.
        bool ok = ResizeExactly(position, count) && ResizeExactly(velocity, count) &&
                  ResizeExactly(animatedVelocity, count) && ResizeExactly(rotation, count) &&
                  ResizeExactly(size, count) && ResizeExactly(color, count) && ResizeExactly(randomSeed, count) &&
                  ResizeExactly(lifetime, count) && ResizeExactly(startLifetime, count);
        if (ok && m_UsesAxisOfRotation)
            ok = ResizeExactly(axisOfRotation, count);
        if (ok && m_UsesRotationalSpeed)
            ok = ResizeExactly(rotationalSpeed, count);
        for (int i = 0; ok && i < m_NumEmitAccumulators; ++i)
            ok = ResizeExactly(emitAccumulator[i], count);
        return ok;
    };
    if (resizeAll(n))
        return true;
    // Shrinking cannot fail: every array goes back to the old length.
    resizeAll(old);
    return false;
}

// Overwrites particle to and leaves from as it was. The optional arrays are empty while switched
// off, so indexing them without these tests would run outside their storage.
void ParticleSystemParticles::CopyParticle(std::size_t from, std::size_t to)
{
    position[to] = position[from];
    velocity[to] = velocity[from];
    animatedVelocity[to] = animatedVelocity[from];
    if (m_UsesAxisOfRotation)
        axisOfRotation[to] = axisOfRotation[from];
    rotation[to] = rotation[from];
    if (m_UsesRotationalSpeed)
        rotationalSpeed[to] = rotationalSpeed[from];
    size[to] = size[from];
    color[to] = color[from];
    randomSeed[to] = randomSeed[from];
    lifetime[to] = lifetime[from];
    startLifetime[to] = startLifetime[from];
    for (int i = 0; i < m_NumEmitAccumulators; ++i)
        emitAccumulator[i][to] = emitAccumulator[i][from];
}

void ParticleSystemParticles::SwapParticles(std::size_t a, std::size_t b)
{
    std::swap(position[a], position[b]);
    std::swap(velocity[a], velocity[b]);
    std::swap(animatedVelocity[a], animatedVelocity[b]);
    if (m_UsesAxisOfRotation)
        std::swap(axisOfRotation[a], axisOfRotation[b]);
    std::swap(rotation[a], rotation[b]);
    if (m_UsesRotationalSpeed)
        std::swap(rotationalSpeed[a], rotationalSpeed[b]);
    std::swap(size[a], size[b]);
    std::swap(color[a], color[b]);
    std::swap(randomSeed[a], randomSeed[b]);
    std::swap(lifetime[a], lifetime[b]);
    std::swap(startLifetime[a], startLifetime[b]);
    for (int i = 0; i < m_NumEmitAccumulators; ++i)
        std::swap(emitAccumulator[i][a], emitAccumulator[i][b]);
}

// Whether rotationalSpeed is copied depends on this storage's own flag, while the axes and
// accumulators follow the caller's arguments. The other storage must therefore hold each array
// that is selected here.
void ParticleSystemParticles::AppendFrom(const ParticleSystemParticles& other, std::size_t at, bool withAxis,
                                         bool withAccumulators)
{
    const std::size_t n = other.array_size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::size_t to = at + i;
        position[to] = other.position[i];
        velocity[to] = other.velocity[i];
        animatedVelocity[to] = other.animatedVelocity[i];
        rotation[to] = other.rotation[i];
        if (m_UsesRotationalSpeed)
            rotationalSpeed[to] = other.rotationalSpeed[i];
        size[to] = other.size[i];
        color[to] = other.color[i];
        randomSeed[to] = other.randomSeed[i];
        lifetime[to] = other.lifetime[i];
        startLifetime[to] = other.startLifetime[i];
        if (withAxis)
            axisOfRotation[to] = other.axisOfRotation[i];
        if (withAccumulators)
            for (int a = 0; a < m_NumEmitAccumulators; ++a)
                emitAccumulator[a][to] = other.emitAccumulator[a][i];
    }
}

void ParticleSystemParticles::KillParticle(std::size_t i)
{
    // Needs a valid i, hence at least one particle. Killing particle 1 of 5 copies particle 4 into
    // place 1 and cuts the length to 4, so a loop going forward has to look at index 1 again.
    const std::size_t last = array_size() - 1;
    if (i != last)
        CopyParticle(last, i);
    ArrayResize(last);
}

void ParticleSystemParticles::SetUsesAxisOfRotation()
{
    // Already on: the axes hold data (scripts set them), so nothing is refilled.
    if (m_UsesAxisOfRotation)
        return;
    // From here on ArrayResize keeps this array at the particle count too.
    m_UsesAxisOfRotation = true;
    axisOfRotation.clear();
    axisOfRotation.resize(array_size(), kDefaultAxis);
}

void ParticleSystemParticles::SetUsesRotationalSpeed()
{
    if (m_UsesRotationalSpeed)
        return;
    m_UsesRotationalSpeed = true;
    rotationalSpeed.clear();
    rotationalSpeed.resize(array_size(), 0.0f);
}

void ParticleSystemParticles::SetNumEmitAccumulators(int count)
{
    count = std::clamp(count, 0, kMaxEmitAccumulators);
    // Going from 2 down to 1 leaves the second array at its old length, outside later resizes.
    // Going back to 2 clears and zero-fills it here, so old values do not return.
    for (int i = m_NumEmitAccumulators; i < count; ++i)
    {
        emitAccumulator[i].clear();
        emitAccumulator[i].resize(array_size(), 0.0f);
    }
    m_NumEmitAccumulators = count;
}

void ParticleSystemParticles::SetUsesCollisionEvents(bool uses)
{
    if (uses == m_UsesCollisionEvents)
        return;
    m_UsesCollisionEvents = uses;
    if (!uses)
        collisionEvents.Clear();
}

namespace
{
// Hands each (array element, record field) pair of particle i that records carry to `move`, which
// copies one way or the other: the optional arrays only while present.
template <typename Particles, typename Record, typename Move>
void MoveRecordFields(Particles& particles, std::size_t i, Record& record, Move move)
{
    // One field list serves both directions, so reading and writing records cannot drift apart.
    // The storage type is deduced, which lets the const CopyToRecords use it as well.
    move(particles.position[i], record.position);
    move(particles.velocity[i], record.velocity);
    move(particles.animatedVelocity[i], record.animatedVelocity);
    if (particles.UsesAxisOfRotation())
        move(particles.axisOfRotation[i], record.axisOfRotation);
    move(particles.rotation[i], record.rotation);
    if (particles.UsesRotationalSpeed())
        move(particles.rotationalSpeed[i], record.rotationalSpeed);
    move(particles.size[i], record.size);
    move(particles.color[i], record.color);
    move(particles.randomSeed[i], record.randomSeed);
    move(particles.lifetime[i], record.lifetime);
    move(particles.startLifetime[i], record.startLifetime);
    for (int a = 0; a < particles.GetNumEmitAccumulators(); ++a)
        move(particles.emitAccumulator[a][i], record.emitAccumulator[a]);
}

// The element comes first and the record field second in both; const marks the side that is read.
constexpr auto kFromRecord = [](auto& element, const auto& field) { element = field; };
constexpr auto kToRecord = [](const auto& element, auto& field) { field = element; };
} // namespace

bool ParticleSystemParticles::AddParticle(const ParticleSystemParticle& record)
{
    // The old count is the index of the new last particle once the arrays have grown.
    const std::size_t i = array_size();
    if (!ArrayResize(i + 1))
        return false;
    MoveRecordFields(*this, i, record, kFromRecord);
    // These two lines override what the record just supplied: a particle added by a script starts
    // with no animated velocity and nothing accumulated.
    animatedVelocity[i] = Vector3f(0.0f, 0.0f, 0.0f);
    for (int a = 0; a < m_NumEmitAccumulators; ++a)
        emitAccumulator[a][i] = 0.0f;
    return true;
}

void ParticleSystemParticles::CopyToRecords(ParticleSystemParticle* records, std::size_t n) const
{
    for (std::size_t i = 0; i < n; ++i)
        MoveRecordFields(*this, i, records[i], kToRecord);
}

void ParticleSystemParticles::CopyFromRecords(const ParticleSystemParticle* records, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        MoveRecordFields(*this, i, records[i], kFromRecord);
}

std::size_t ParticleSystemParticles::GetExternalMemorySize(std::size_t n) const
{
    // Every element is four bytes wide or three such floats.
    std::size_t words = 3 * 3 + 6;
    if (m_UsesRotationalSpeed)
        words += 1;
    if (m_UsesAxisOfRotation)
        words += 3;
    words += static_cast<std::size_t>(m_NumEmitAccumulators);
    // The base of 15 words is three vectors and six single values, 60 bytes a particle. With
    // rotational speed, axis and both accumulators it is 15 + 1 + 3 + 2 = 21 words, or 84 bytes,
    // so 100 particles need 8400.
    return words * 4 * n;
}

void ParticleSystemParticles::UseExternalMemory(void* buffer, std::size_t n)
{
    unsigned char* cursor = static_cast<unsigned char*>(buffer);
    // Every array placed here has to be counted in GetExternalMemorySize, or the cursor runs past
    // the buffer.
    PointAt(position, cursor, n);
    PointAt(velocity, cursor, n);
    PointAt(animatedVelocity, cursor, n);
    PointAt(rotation, cursor, n);
    if (m_UsesRotationalSpeed)
        PointAt(rotationalSpeed, cursor, n);
    PointAt(size, cursor, n);
    PointAt(color, cursor, n);
    PointAt(randomSeed, cursor, n);
    PointAt(lifetime, cursor, n);
    PointAt(startLifetime, cursor, n);
    if (m_UsesAxisOfRotation)
        PointAt(axisOfRotation, cursor, n);
    for (int a = 0; a < m_NumEmitAccumulators; ++a)
        PointAt(emitAccumulator[a], cursor, n);
}
