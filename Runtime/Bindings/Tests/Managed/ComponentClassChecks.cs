using System;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Shortcuts and primitives against the real component classes of the modules (the rigidbody, the
// colliders, the audio listener): each answers the class the script received, or "null".
public static class ComponentClassChecks
{
    static string Kind(Component component)
    {
        return component == null ? "null" : component.GetType().Name;
    }

    // A body, a box and an audio listener on one object, a sphere alone on another. The listener is
    // an audio behaviour but not an audio source, so `audio` stays null.
    public static string RealShortcuts()
    {
        GameObject body = new GameObject("Body");
        Component rigidbody = body.AddComponent(typeof(Rigidbody));
        Component box = body.AddComponent(typeof(BoxCollider));
        Component listener = body.AddComponent(typeof(AudioListener));
        GameObject ball = new GameObject("Ball");
        ball.AddComponent(typeof(SphereCollider));
        string answer = Kind(body.rigidbody) + "|" + Kind(body.collider) + "|" + Kind(body.audio) + "|" +
                        Kind(body.renderer) + "|" + Kind(body.camera) + "|" + (box.rigidbody == rigidbody) + "|" +
                        (rigidbody.collider == box) + "|" + (listener.collider == box) + "|" + Kind(ball.rigidbody) + "|" +
                        Kind(ball.collider) + "|" + Kind(ball.transform.collider) + "|" +
                        Kind(ball.GetComponent(typeof(Collider)));
        Object.DestroyImmediate(body);
        Object.DestroyImmediate(ball);
        return answer;
    }

    // A terrain collider added from a script has no terrain asset, and a null one keeps it so.
    public static string TerrainColliderData()
    {
        GameObject ground = new GameObject("Ground");
        TerrainCollider terrain = (TerrainCollider)ground.AddComponent(typeof(TerrainCollider));
        string answer = Kind(terrain) + "|" + (terrain.terrainData == null);
        terrain.terrainData = null;
        answer += "|" + (terrain.terrainData == null) + "|" + Kind(ground.collider);
        Object.DestroyImmediate(ground);
        return answer;
    }

    // Each joint kind's wrapper is of its own class and a Joint; the first joint brought the body.
    public static string JointClasses()
    {
        GameObject door = new GameObject("Door");
        string answer = "";
        foreach (System.Type type in new System.Type[] { typeof(HingeJoint), typeof(FixedJoint), typeof(SpringJoint),
                                                         typeof(CharacterJoint), typeof(ConfigurableJoint) })
        {
            Component joint = door.AddComponent(type);
            answer += Kind(joint) + (joint is Joint ? "" : " (not a Joint)") + "|";
        }
        answer += Kind(door.hingeJoint) + "|" + Kind(door.rigidbody) + "|" + door.GetComponents(typeof(Joint)).Length;
        Object.DestroyImmediate(door);
        return answer;
    }

    // The primitives carry the collider of their shape; the mesh filter and renderer classes are
    // not part of this player, so those two are refused and the rest is still added.
    public static string Primitives()
    {
        GameObject cube = GameObject.CreatePrimitive(3);
        GameObject sphere = GameObject.CreatePrimitive(0);
        GameObject capsule = GameObject.CreatePrimitive(1);
        GameObject plane = GameObject.CreatePrimitive(4);
        string answer = cube.name + "|" + Kind(cube.transform) + "|" + Kind(cube.collider) + "|" + Kind(sphere.collider) + "|" +
                        Kind(capsule.collider) + "|" + Kind(plane.collider) + "|" + Kind(cube.renderer) + "|" +
                        cube.GetComponents(typeof(Component)).Length + "|" + plane.GetComponents(typeof(Component)).Length +
                        "|" + (GameObject.CreatePrimitive(6) == null) + "|" + (GameObject.CreatePrimitive(-1) == null);
        Object.DestroyImmediate(cube);
        Object.DestroyImmediate(sphere);
        Object.DestroyImmediate(capsule);
        Object.DestroyImmediate(plane);
        return answer;
    }
}
