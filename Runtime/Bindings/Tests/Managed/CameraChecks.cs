using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// The camera through scripts: the registry's lists, settings, layer cull distances, matrices,
// rendering calls and their argument checks.
public static class CameraChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    public static string NoCameras()
    {
        return Camera.allCameras.Length + "," + Camera.allCamerasCount + "," + Camera.GetAllCameras(new Camera[0]) + "," +
               (Camera.main == null);
    }

    public static string Lists(Camera camera)
    {
        Camera[] longer = new Camera[] { null, camera, camera };
        string answer = Camera.allCamerasCount + "," + (Camera.allCameras[0] == camera) + "," + Camera.GetAllCameras(longer) + "," +
                        (longer[0] == camera) + "," + (longer[2] == camera) + "|";
        answer += BindingChecks.Catch(delegate { Camera.GetAllCameras(new Camera[0]); }) + "|";
        answer += BindingChecks.Catch(delegate { Camera.GetAllCameras(null); }) + "|";
        Camera.SetupCurrent(camera);
        answer += (Camera.current == camera) + ",";
        Camera.SetupCurrent(null);
        answer += (Camera.current == null);
        return answer;
    }

    public static string Settings(Camera camera)
    {
        camera.fieldOfView = 30; camera.nearClipPlane = 0.5f; camera.farClipPlane = 50; camera.depth = 3;
        camera.clearFlags = CameraClearFlags.Depth; camera.cullingMask = 5; camera.renderingPath = RenderingPath.VertexLit;
        camera.backgroundColor = new Color { r = 0.25f, g = 0.5f, b = 0.75f, a = 1 };
        camera.rect = new Rect { x = 0, y = 0, width = 0.5f, height = 1 };
        Color c = camera.backgroundColor;
        string answer = F(camera.fieldOfView) + "," + F(camera.nearClipPlane) + "," + F(camera.farClipPlane) + "," + F(camera.depth) + "," +
                        camera.clearFlags + "," + camera.cullingMask + "," + camera.renderingPath + "," + camera.actualRenderingPath + "," +
                        F(c.g) + "," + F(camera.rect.width) + "|";
        camera.aspect = 2;
        answer += F(camera.aspect) + ",";
        camera.ResetAspect();
        answer += (camera.aspect != 2) + "|";
        float[] distances = camera.layerCullDistances;
        answer += distances.Length + ",";
        distances[7] = 12;
        camera.layerCullDistances = distances;
        answer += F(camera.layerCullDistances[7]) + "|";
        answer += BindingChecks.Catch(delegate { camera.layerCullDistances = new float[31]; }) + "|";
        answer += BindingChecks.Catch(delegate { camera.layerCullDistances = new float[33]; }) + "|";
        answer += F(camera.layerCullDistances[7]);
        return answer;
    }

    public static string Matrices(Camera camera)
    {
        Matrix4x4 oblique = camera.projectionMatrix;
        oblique.m20 = 0.5f;
        camera.projectionMatrix = oblique;
        string answer = F(camera.projectionMatrix.m20) + ",";
        camera.ResetProjectionMatrix();
        answer += F(camera.projectionMatrix.m20) + ",";
        // Points of the clip plane land on the near plane of the oblique projection.
        Matrix4x4 m = camera.CalculateObliqueMatrix(new Vector4 { x = 0.2f, y = 0, z = -1, w = -2 });
        float px = 5, py = 1, pz = 0.2f * px - 2;
        float z = m.m20 * px + m.m21 * py + m.m22 * pz + m.m23;
        float w = m.m30 * px + m.m31 * py + m.m32 * pz + m.m33;
        answer += F((float)Math.Round(z / w, 3)) + "," + F(camera.projectionMatrix.m20) + "|";
        Vector3 far = camera.ViewportToWorldPoint(new Vector3 { x = 0.5f, y = 0.25f, z = 10 });
        Vector3 back = camera.WorldToViewportPoint(far);
        answer += F((float)Math.Round(back.y, 3)) + "," + F((float)Math.Round(back.z, 3));
        return answer;
    }

    public static string Rendering(Camera camera, Camera other)
    {
        camera.Render();
        camera.RenderWithShader(null, "RenderType");
        camera.RenderDontRestore();
        camera.SetReplacementShader(null, "Tag");
        camera.ResetReplacementShader();
        string answer = camera.RenderToCubemap((Cubemap)null) + "," + camera.RenderToCubemap((RenderTexture)null, 63) + ",";
        other.fieldOfView = 45;
        camera.CopyFrom(other);
        answer += F(camera.fieldOfView) + ",";
        Object.DestroyImmediate(other);
        camera.CopyFrom(other);
        answer += F(camera.fieldOfView) + "|";
        Object.DestroyImmediate(camera);
        answer += BindingChecks.Catch(delegate { camera.Render(); }) + "|" + BindingChecks.Catch(delegate { float f = camera.fieldOfView; }) + "|" +
                  camera.RenderToCubemap((Cubemap)null) + "|" +
                  // The array is checked first: a null one is reported even for a destroyed camera.
                  BindingChecks.Catch(delegate { camera.layerCullDistances = null; });
        return answer;
    }
}
