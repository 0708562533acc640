using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Character controllers as scripts drive them: the stored capsule settings, moves onto a floor
// with their flags, a hit handler that switches the controller's object off during the move, and
// destroyed controllers.
public static class CharacterControllerChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }

    public static string Settings(CharacterController controller)
    {
        controller.radius = 0.25f; controller.height = 1.5f; controller.center = new Vector3(0, 0.5f, 0);
        controller.slopeLimit = 30; controller.stepOffset = 0.2f; controller.detectCollisions = false;
        string answer = F(controller.radius) + "," + F(controller.height) + "," + V(controller.center) + "," +
                        F(controller.slopeLimit) + "," + F(controller.stepOffset) + "," + controller.detectCollisions;
        controller.detectCollisions = true;
        return answer;
    }

    // Moves down onto a floor: the flags say below, isGrounded follows them, a sideways move in the
    // air does not; a move that is not a number is refused and changes nothing.
    public static string Moves(CharacterController controller)
    {
        CollisionFlags down = controller.Move(new Vector3(0, -10, 0));
        string answer = down + "," + controller.isGrounded + "," + (int)controller.collisionFlags + ",";
        CollisionFlags up = controller.Move(new Vector3(0, 2, 0));
        answer += up + "," + controller.isGrounded + ",";
        controller.Move(new Vector3(float.NaN, 0, 0));
        answer += controller.isGrounded + "," + F(controller.transform.position.x) + ",";
        answer += controller.SimpleMove(new Vector3(1, 0, 0));
        return answer;
    }

    public static string SwitchedOffDuringTheMove(CharacterController controller)
    {
        controller.gameObject.AddComponent(typeof(SwitchesOffOnHit));
        SwitchesOffOnHit.Hits = 0;
        CollisionFlags flags = controller.Move(new Vector3(0, -10, 0));
        string answer = SwitchesOffOnHit.Hits + "," + controller.gameObject.activeSelf + "," + flags + ",";
        answer += controller.Move(new Vector3(0, -1, 0)) + "," + controller.SimpleMove(new Vector3(0, 0, 1));
        return answer;
    }

    // A handler that destroys the controller's object at once during the move is refused; the move
    // still answers.
    public static string DestroyedDuringTheMove(CharacterController controller)
    {
        controller.gameObject.AddComponent(typeof(DestroysOnHit));
        DestroysOnHit.Hits = 0;
        CollisionFlags flags = controller.Move(new Vector3(0, -10, 0));
        return DestroysOnHit.Hits + "," + flags + "," + (controller == null);
    }

    public static string Destroyed(CharacterController controller)
    {
        Object.DestroyImmediate(controller);
        return BindingChecks.Catch(delegate { controller.Move(new Vector3(0, -1, 0)); }) + "|" +
               BindingChecks.Catch(delegate { controller.SimpleMove(new Vector3(0, 0, 0)); }) + "|" +
               BindingChecks.Catch(delegate { bool b = controller.isGrounded; }) + "|" +
               BindingChecks.Catch(delegate { controller.center = new Vector3(0, 0, 0); });
    }
}

public class SwitchesOffOnHit : MonoBehaviour
{
    public static int Hits;
    void OnControllerColliderHit(ControllerColliderHit hit)
    {
        ++Hits;
        gameObject.SetActive(false);
    }
}

public class DestroysOnHit : MonoBehaviour
{
    public static int Hits;
    void OnControllerColliderHit(ControllerColliderHit hit)
    {
        ++Hits;
        Object.DestroyImmediate(gameObject);
    }
}
