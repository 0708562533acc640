// The camera query's entry point and the box tests against its result.

#include "Runtime/Camera/Occlusion/OcclusionQuery.h"

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/OcclusionRayCast.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversal.h"

namespace Occlusion
{
namespace
{
// A camera whose matrix was never set (its 3 x 3 block a multiple of the
// identity) cannot describe a view.
bool DegenerateCamera(const float m[16])
{
    // The comparisons are exact, so a diagonal of 2, 2, 2 with zeros around it is refused, while
    // 1, 1, -1 passes. The translation elements are not looked at: an identity block with a
    // translation still counts as unset.
    return m[0] == m[5] && m[5] == m[10] && m[1] == 0.0f && m[2] == 0.0f && m[4] == 0.0f && m[6] == 0.0f &&
           m[8] == 0.0f && m[9] == 0.0f;
}

// Gives QueryVisibility one way out once its context is open. The code comes in by value, so a
// caller may pass context.error itself: it is read before the context closes.
int32_t CloseWith(OcclusionQueryContext& context, int32_t code)
{
    CloseQueryContext(context);
    return code;
}

// The part of the test after the plane test: the box's screen rectangle
// against the depth buffer at the box's near depth.
bool DepthTest(const DepthHolder& holder, const float min[3], const float max[3], bool inside)
{
    const OcclusionView& view = holder.view;
    float lo[3], hi[3], corner[3];
    for (int a = 0; a < 3; ++a)
    {
        lo[a] = min[a] - view.expansion[a];
        hi[a] = max[a] + view.expansion[a];
        // Picks on each axis the end of the widened box that makes the z row smallest, so z and w
        // below belong to the corner with the lowest z.
        corner[a] = view.rows[2][a] > 0.0f ? lo[a] : hi[a];
    }
    float z = PlaneDistance(view.rows[2], corner), w = PlaneDistance(view.rows[3], corner);
    float depth = 0.0f;
    // With inside set, a box that reaches z at or below 0 goes on with depth 0 instead of being
    // accepted here.
    if (z > 0.0f)
        depth = z / w;
    else if (!inside)
        return true; // the box reaches the eye's plane
    if (depth == 0.0f && !inside)
        return true;
    float ndcMin[2] = {kOcclusionFloatMax, kOcclusionFloatMax}, ndcMax[2] = {-kOcclusionFloatMax, -kOcclusionFloatMax};
    for (int k = 0; k < 8; ++k)
    {
        const float p[3] = {(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]};
        float pw = PlaneDistance(view.rows[3], p);
        // A corner with w of exactly 0 is divided by 1, which keeps infinities out of the
        // rectangle.
        float r = 1.0f / (pw == 0.0f ? 1.0f : pw);
        float x = PlaneDistance(view.rows[0], p) * r, y = PlaneDistance(view.rows[1], p) * r;
        ndcMin[0] = x < ndcMin[0] ? x : ndcMin[0];
        ndcMin[1] = y < ndcMin[1] ? y : ndcMin[1];
        ndcMax[0] = x > ndcMax[0] ? x : ndcMax[0];
        ndcMax[1] = y > ndcMax[1] ? y : ndcMax[1];
    }
    // Maps -1..1 to 0..128 and clamps to the view's rectangle. The upper edges add 65 rather than
    // 64, so a box that projects to the single point 0 still runs from 64 to 65.
    int x0 = ClampPixel(ndcMin[0] * 64.0f + 64.0f, view.rect[0], view.rect[2]);
    int y0 = ClampPixel(ndcMin[1] * 64.0f + 64.0f, view.rect[1], view.rect[3]);
    int x1 = ClampPixel(ndcMax[0] * 64.0f + 65.0f, view.rect[0], view.rect[2]);
    int y1 = ClampPixel(ndcMax[1] * 64.0f + 65.0f, view.rect[1], view.rect[3]);
    return TestDepthRect(holder.depthBuffer, x0, y0, x1, y1, depth);
}
} // namespace

int32_t QueryVisibility(OcclusionRuntime* runtime, uint32_t flags, const VisibilityResult* result,
                        const OcclusionCamera* camera, float boxExpansion, float distanceParameter,
                        const OcclusionDistanceSettings* distanceSettings, int32_t subViewIndex,
                        int32_t subViewCount)
{
    // These two are checked before the context is opened, so this return has nothing to close; the
    // later ones go through CloseWith.
    if (!runtime || !camera)
        return kOcclusionBadArgument;
    OcclusionQueryContext context;
    OpenQueryContext(context, *runtime, flags);
    if (!runtime->data)
        return CloseWith(context, kOcclusionNoData);
    if (subViewCount < 1 || subViewCount > kMaxSubViews || subViewIndex < 0 || subViewIndex >= subViewCount)
        return CloseWith(context, kOcclusionBadArgument);
    // The pointer is adjusted to the record's alignment before any field of the camera is read.
    camera = AlignRecord<const OcclusionCamera>(const_cast<OcclusionCamera*>(camera), alignof(OcclusionCamera));
    if (DegenerateCamera(camera->matrix))
        return CloseWith(context, kOcclusionBadArgument);

    auto* view = static_cast<OcclusionView*>(AllocateScratch(context, sizeof(OcclusionView)));
    if (!view)
        return CloseWith(context, kOcclusionOutOfMemory);
    SetupOcclusionView(*view, *camera, boxExpansion, subViewIndex, subViewCount);
    OcclusionDebugSink* sink = runtime->debugSink;
    if (flags & kQueryDebugViewOutline)
        DrawViewOutline(sink, *view);

    OcclusionResultWriter writer;
    BindResult(writer, context, result, *view, true);
    // Binding reports failure through context.error. The writer is finished even then, and before
    // the context closes.
    if (context.error)
    {
        FinishResult(writer);
        return CloseWith(context, context.error);
    }
    if (flags & kQueryRayCast)
    {
        // The ray cast returns its code, while the portal traversal leaves its own in the context.
        // Storing the code there lets the shared ending below handle both.
        int32_t code = RunRayCastQuery(context, writer, *view, distanceSettings);
        if (code != kOcclusionOk)
            SetQueryError(context, code);
    }
    else
    {
        auto* traversal = static_cast<PortalTraversal*>(AllocateScratch(context, sizeof(PortalTraversal)));
        if (!traversal)
        {
            FinishResult(writer);
            return CloseWith(context, kOcclusionOutOfMemory);
        }
        InitPortalTraversal(*traversal, context, *view, distanceParameter, distanceSettings);
        // A failed set-up skips the run but not the release.
        if (!context.error)
            RunPortalTraversal(*traversal, writer, (flags & kQueryStartFromRectangle) != 0);
        ReleasePortalTraversal(*traversal);
    }
    FinishResult(writer);
    // A query that failed leaves no depth to trust (it may be cleared, partly
    // written or stale): box tests on the holder then use the frustum alone.
    if (context.error != kOcclusionOk && writer.depthHolder)
        writer.depthHolder->depthBuffer = nullptr;
    if (context.error == kOcclusionOk && sink && (flags & kQueryDebugDepthBuffer))
        DrawDepthBuffer(writer.depthHolder, sink);
    return CloseWith(context, context.error);
}

// The frustum test comes first and alone decides when the holder has no depth buffer.
bool TestBoxAgainstHolder(const DepthHolder& holder, const float min[3], const float max[3])
{
    if (!BoxInView(holder.view, min, max))
        return false;
    if (!holder.depthBuffer)
        return true;
    return DepthTest(holder, min, max, false);
}

// Differs from TestBoxAgainstHolder in using the plane test alone and in letting DepthTest
// continue with depth 0 for a box at the eye's plane.
bool TestBoxInsideAgainstHolder(const DepthHolder& holder, const float min[3], const float max[3])
{
    if (!BoxInViewPlanes(holder.view, min, max, nullptr))
        return false;
    if (!holder.depthBuffer)
        return true;
    return DepthTest(holder, min, max, true);
}

// Float exceptions stay masked across both tests, and the single exit restores the caller's masks;
// the null check returns before they are touched. The inside test runs only for a box that passed
// the first test and only with bit 0 of flags, so the answer is 0, 1 or 3.
int32_t TestBoxVisibility(const void* depthHolder, const float min[3], const float max[3], uint32_t flags)
{
    if (!depthHolder || !min || !max)
        return kBoxHidden;
    const DepthHolder& holder = *AlignRecord<const DepthHolder>(const_cast<void*>(depthHolder), 16);
    uint32_t savedMasks = MaskFloatExceptions();
    int32_t answer = kBoxHidden;
    if (TestBoxAgainstHolder(holder, min, max))
    {
        answer = kBoxVisible;
        if ((flags & 1) && TestBoxInsideAgainstHolder(holder, min, max))
            answer = kBoxVisibleInside;
    }
    RestoreFloatExceptionMasks(savedMasks);
    return answer;
}
} // namespace Occlusion
