using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public partial struct Vector2
    {
        public Vector2(float x, float y) { this.x = x; this.y = y; }
    }

    public partial class Collider2D : Behaviour
    {
        public extern bool isTrigger { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Rigidbody2D attachedRigidbody { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int shapeCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int errorState { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern PhysicsMaterial2D sharedMaterial { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Bounds bounds { get { Bounds value; INTERNAL_get_bounds(out value); return value; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_bounds(out Bounds value);

        public bool OverlapPoint(Vector2 point) { return INTERNAL_CALL_OverlapPoint(this, ref point); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_OverlapPoint(Collider2D self, ref Vector2 point);
    }

    public partial class CircleCollider2D : Collider2D
    {
        public Vector2 center { get { Vector2 v; INTERNAL_get_center(out v); return v; } set { INTERNAL_set_center(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_center(out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_center(ref Vector2 value);
        public extern float radius { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public partial class BoxCollider2D : Collider2D
    {
        public Vector2 center { get { Vector2 v; INTERNAL_get_center(out v); return v; } set { INTERNAL_set_center(ref value); } }
        public Vector2 size { get { Vector2 v; INTERNAL_get_size(out v); return v; } set { INTERNAL_set_size(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_center(out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_center(ref Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_size(out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_size(ref Vector2 value);
    }

    public partial class EdgeCollider2D : Collider2D
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Reset();
        public extern int edgeCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int pointCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Vector2[] points { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public partial class PolygonCollider2D : Collider2D
    {
        public extern Vector2[] points { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Vector2[] GetPath(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetPath(int index, Vector2[] points);
        public extern int pathCount { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetTotalPointCount();

        public void CreatePrimitive(int sides) { CreatePrimitive(sides, new Vector2(1, 1), new Vector2(0, 0)); }
        public void CreatePrimitive(int sides, Vector2 scale) { CreatePrimitive(sides, scale, new Vector2(0, 0)); }
        public void CreatePrimitive(int sides, Vector2 scale, Vector2 offset) { INTERNAL_CALL_CreatePrimitive(this, sides, ref scale, ref offset); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_CreatePrimitive(PolygonCollider2D self, int sides, ref Vector2 scale, ref Vector2 offset);
    }

    public partial class PhysicsMaterial2D : Object
    {
        public PhysicsMaterial2D() { Internal_Create(this, null); }
        public PhysicsMaterial2D(string name) { Internal_Create(this, name); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_Create(PhysicsMaterial2D mat, string name);

        public extern float bounciness { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float friction { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
