using System;
using System.Globalization;
using MorvoEngine;

public static class SkinnedMeshRendererChecks
{
    static string Number(float value) { return value.ToString(CultureInfo.InvariantCulture); }

    // Bones with a null element, root bone, quality, mesh, the off-screen flag, local bounds,
    // blend-shape weights inside and outside the channels, a bake into null, and a null bone list.
    public static string Properties(SkinnedMeshRenderer renderer, Transform bone, Mesh mesh)
    {
        renderer.bones = new Transform[] { bone, null };
        Transform[] bones = renderer.bones;
        string answer = bones.Length + "," + (bones[0] == bone) + "," + (bones[1] == null);
        renderer.rootBone = bone;
        answer += "," + (renderer.rootBone == bone);
        renderer.quality = 2;
        answer += "," + renderer.quality;
        renderer.sharedMesh = mesh;
        answer += "," + (renderer.sharedMesh == mesh);
        renderer.updateWhenOffscreen = true;
        answer += "," + renderer.updateWhenOffscreen;
        renderer.updateWhenOffscreen = false;
        renderer.localBounds = new Bounds(new Vector3(1, 2, 3), new Vector3(2, 4, 6));
        Bounds bounds = renderer.localBounds;
        answer += "|" + Number(bounds.center.z) + "," + Number(bounds.extents.y);
        renderer.SetBlendShapeWeight(0, 25.5f);
        renderer.SetBlendShapeWeight(3, 1.0f);
        answer += "|" + Number(renderer.GetBlendShapeWeight(0)) + "," + Number(renderer.GetBlendShapeWeight(3));
        try
        {
            renderer.BakeMesh(null);
            answer += "|baked";
        }
        catch (NullReferenceException)
        {
            answer += "|null";
        }
        renderer.bones = null;
        return answer + "," + renderer.bones.Length;
    }
}
