using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // Where the last move of a character controller touched something.
    public enum CollisionFlags
    {
        None = 0,
        Sides = 1,
        Above = 2,
        Below = 4,
    }

    public partial class CharacterController : Collider
    {
        public CollisionFlags Move(Vector3 motion) { return (CollisionFlags)INTERNAL_CALL_Move(this, ref motion); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int INTERNAL_CALL_Move(CharacterController self, ref Vector3 motion);
        public bool SimpleMove(Vector3 speed) { return INTERNAL_CALL_SimpleMove(this, ref speed); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_SimpleMove(CharacterController self, ref Vector3 speed);

        public extern bool isGrounded { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public Vector3 velocity { get { Vector3 v; INTERNAL_get_velocity(out v); return v; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_velocity(out Vector3 value);
        public extern CollisionFlags collisionFlags { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float radius { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float height { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector3 center { get { Vector3 v; INTERNAL_get_center(out v); return v; } set { INTERNAL_set_center(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_center(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_center(ref Vector3 value);
        public extern float slopeLimit { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float stepOffset { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool detectCollisions { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
