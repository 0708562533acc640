using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Cloth components as scripts drive them: settings with their clamps, the vertices, attaching and
// pushing, the skinned cloth's coefficients, the renderer's switch, and destroyed cloths.
public static class ClothChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }

    public static string InteractiveSettings(InteractiveCloth cloth, Collider collider)
    {
        cloth.bendingStiffness = -1; cloth.stretchingStiffness = 2; cloth.damping = 0.25f; cloth.thickness = 0;
        cloth.externalAcceleration = new Vector3(1, 2, 3); cloth.randomAcceleration = new Vector3(-1, 0, 0.5f);
        cloth.useGravity = false; cloth.selfCollision = true;
        string answer = F(cloth.bendingStiffness) + "," + F(cloth.stretchingStiffness) + "," + F(cloth.damping) + "," +
                        F(cloth.thickness) + "," + V(cloth.externalAcceleration) + "," + V(cloth.randomAcceleration) + "," +
                        cloth.useGravity + "," + cloth.selfCollision + "|";
        cloth.friction = 2; cloth.density = 3; cloth.pressure = -1; cloth.collisionResponse = 0.5f;
        cloth.tearFactor = 1.5f; cloth.attachmentTearFactor = 2; cloth.attachmentResponse = 0.75f;
        answer += F(cloth.friction) + "," + F(cloth.density) + "," + F(cloth.pressure) + "," + F(cloth.collisionResponse) + "," +
                  F(cloth.tearFactor) + "," + F(cloth.attachmentTearFactor) + "," + F(cloth.attachmentResponse) + "," +
                  cloth.isTeared + "|";
        // Without a simulated cloth the vertex arrays are empty, and pushing or attaching does nothing.
        answer += cloth.vertices.Length + "," + cloth.normals.Length + "," + (cloth.mesh == null) + ",";
        cloth.AddForceAtPosition(new Vector3(0, 10, 0), new Vector3(0, 0, 0), 1, ForceMode.Impulse);
        cloth.AddForceAtPosition(new Vector3(0, 10, 0), new Vector3(0, 0, 0), 1, (ForceMode)77);
        cloth.AttachToCollider(collider, true, true); cloth.AttachToCollider(null); cloth.DetachFromCollider(collider);
        cloth.DetachFromCollider(null);
        cloth.enabled = false;
        answer += cloth.enabled + ",";
        cloth.enabled = true;
        answer += cloth.enabled;
        return answer;
    }

    // A mesh that is destroyed after being set reads as none.
    public static string MeshThatGoes(InteractiveCloth cloth, Mesh mesh, Texture2D notAMesh)
    {
        cloth.mesh = mesh;
        string answer = (cloth.mesh == mesh) + ",";
        Object.DestroyImmediate(mesh);
        answer += (cloth.mesh == null) + ",";
        cloth.mesh = mesh;
        answer += (cloth.mesh == null);
        return answer;
    }

    public static string Skinned(SkinnedCloth cloth, ClothRenderer renderer)
    {
        ClothSkinningCoefficient[] coefficients = cloth.coefficients;
        string answer = coefficients.Length + ",";
        cloth.coefficients = new ClothSkinningCoefficient[3];
        answer += cloth.coefficients.Length + ",";
        cloth.coefficients = new ClothSkinningCoefficient[0];
        cloth.coefficients = null;
        cloth.worldVelocityScale = 3; cloth.worldAccelerationScale = -2;
        answer += F(cloth.worldVelocityScale) + "," + F(cloth.worldAccelerationScale) + ",";
        cloth.SetEnabledFading(false, 0);
        cloth.SetEnabledFading(true);
        answer += cloth.enabled + "|";
        answer += renderer.pauseWhenNotVisible + ",";
        renderer.pauseWhenNotVisible = false;
        answer += renderer.pauseWhenNotVisible;
        return answer;
    }

    // Every kind of call on a cloth whose game object is gone raises.
    public static string Destroyed(InteractiveCloth cloth, SkinnedCloth skinned, ClothRenderer renderer)
    {
        Object.DestroyImmediate(cloth.gameObject);
        Object.DestroyImmediate(skinned);
        Object.DestroyImmediate(renderer);
        return BindingChecks.Catch(delegate { float f = cloth.thickness; }) + "|" +
               BindingChecks.Catch(delegate { cloth.externalAcceleration = new Vector3(1, 1, 1); }) + "|" +
               BindingChecks.Catch(delegate { Vector3[] v = cloth.vertices; }) + "|" +
               BindingChecks.Catch(delegate { cloth.AddForceAtPosition(new Vector3(1, 1, 1), new Vector3(0, 0, 0), 1); }) + "|" +
               BindingChecks.Catch(delegate { cloth.AttachToCollider(null); }) + "|" +
               BindingChecks.Catch(delegate { skinned.coefficients = new ClothSkinningCoefficient[0]; }) + "|" +
               BindingChecks.Catch(delegate { skinned.SetEnabledFading(false); }) + "|" +
               BindingChecks.Catch(delegate { bool p = renderer.pauseWhenNotVisible; });
    }
}
