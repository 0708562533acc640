#pragma once

#include "Runtime/Objects/ModuleInterfaces.h"

#include <atomic>
#include <cmath>
#include <cstdint>

// A raycast service over two analytic shapes: a static floor (the plane y = floorY, hit from above)
// and a sphere on a rigid body. It answers as the physics module's service does (at most one hit,
// the nearest, per ray, in ray order, the collider's ID and its body's or the collider's again),
// honours the static-only option and the layer mask, and counts rays and batches from any thread.
// The shapes are set before any ray is cast and not changed while rays run.
class FakeRaycastService final : public RaycastInterface
{
public:
    struct Floor
    {
        bool present = true;
        float y = 0.0f;
        int layer = 0;
        std::int32_t collider = 0;
    };
    struct Sphere
    {
        bool present = false;
        Vector3f centre{0.0f, 0.0f, 0.0f};
        float radius = 1.0f;
        int layer = 0;
        std::int32_t collider = 0;
        std::int32_t rigidbody = 0;
    };

    Floor floor;
    Sphere sphere;

    int BatchRaycast(const RaySegment* segments, int count, RaycastHitRecord* hits, std::uint32_t layerMask,
                     int options) override
    {
        m_Batches.fetch_add(1);
        m_Rays.fetch_add(count);
        int written = 0;
        for (int i = 0; i < count; ++i)
        {
            RaycastHitRecord hit{};
            if (Cast(segments[i], layerMask, (options & kRaycastStaticOnly) != 0, hit))
            {
                hit.rayIndex = i;
                hits[written++] = hit;
            }
        }
        return written;
    }
    bool Raycast(const Ray&, float, std::uint32_t, RaycastHitRecord&) override { return false; }

    int Rays() const { return m_Rays.load(); }
    int Batches() const { return m_Batches.load(); }
    void ResetCounts()
    {
        m_Rays.store(0);
        m_Batches.store(0);
    }

private:
    bool Cast(const RaySegment& segment, std::uint32_t layerMask, bool staticOnly, RaycastHitRecord& hit) const
    {
        const Vector3f delta = segment.end - segment.start;
        const float length = Vector3f::Magnitude(delta);
        if (!(length > 0.000001f) || !std::isfinite(length))
            return false;
        const Vector3f direction = delta / length;
        float best = length;
        bool found = false;
        if (floor.present && (layerMask & (1u << floor.layer)) != 0)
        {
            const float above = segment.start.y - floor.y;
            if (above >= 0.0f && direction.y < 0.0f)
            {
                const float t = above / -direction.y;
                if (t <= best)
                {
                    best = t;
                    found = true;
                    hit.point = segment.start + direction * t;
                    hit.point.y = floor.y;
                    hit.normal = Vector3f(0.0f, 1.0f, 0.0f);
                    hit.collider = hit.rigidbody = floor.collider;
                }
            }
        }
        if (sphere.present && !staticOnly && (layerMask & (1u << sphere.layer)) != 0)
        {
            const Vector3f m = segment.start - sphere.centre;
            const float b = Vector3f::Dot(m, direction);
            const float c = Vector3f::Dot(m, m) - sphere.radius * sphere.radius;
            const float discriminant = b * b - c;
            if (c > 0.0f && b < 0.0f && discriminant >= 0.0f)
            {
                const float t = -b - std::sqrt(discriminant);
                if (t >= 0.0f && t <= best)
                {
                    best = t;
                    found = true;
                    hit.point = segment.start + direction * t;
                    hit.normal = (hit.point - sphere.centre) / sphere.radius;
                    hit.collider = sphere.collider;
                    hit.rigidbody = sphere.rigidbody;
                }
            }
        }
        if (found)
            hit.distance = best;
        return found;
    }

    std::atomic<int> m_Rays{0};
    std::atomic<int> m_Batches{0};
};
