// Scripts for the character controller's hit delivery: what each hit carried, kept in statics the
// test reads back.
using MorvoEngine;

namespace PhysicsTests
{
    public class HitRecorder : MonoBehaviour
    {
        public static int Count;
        public static int Controller;
        public static int FirstCollider;
        public static int SecondCollider;
        public static float FirstPointX;
        public static float FirstNormalX;
        public static float SecondNormalY;
        public static float FirstDirectionX;
        public static float FirstLength;
        public static int Pushes;

        void OnControllerColliderHit(ControllerColliderHit hit)
        {
            if (Count == 0)
            {
                Controller = hit.controller.GetInstanceID();
                FirstCollider = hit.collider.GetInstanceID();
                FirstPointX = hit.point.x;
                FirstNormalX = hit.normal.x;
                FirstDirectionX = hit.moveDirection.x;
                FirstLength = hit.moveLength;
            }
            else if (Count == 1)
            {
                SecondCollider = hit.collider.GetInstanceID();
                SecondNormalY = hit.normal.y;
            }
            if (hit.push)
                ++Pushes;
            ++Count;
        }
    }

    // Takes the hit as something it is not: the bridge refuses the call.
    public class WrongParameter : MonoBehaviour
    {
        public static int Calls;
        void OnControllerColliderHit(Collision collision) { ++Calls; }
    }
}
