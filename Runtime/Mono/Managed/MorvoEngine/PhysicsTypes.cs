using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // The 3D physics classes, so wrappers of their objects carry their class. Their members come
    // with the physics bindings.
    public partial class Rigidbody : Component {}
    public partial class Collider : Component {}
    public partial class BoxCollider : Collider {}
    public partial class SphereCollider : Collider {}
    public partial class CapsuleCollider : Collider {}
    public partial class RaycastCollider : Collider {}
    public partial class CharacterController : Collider {}
    public partial class WheelCollider : Collider {}
    public partial class MeshCollider : Collider {}
    public partial class TerrainCollider : Collider
    {
        // The terrain asset the collider is built from; another asset rebuilds it at once.
        public extern TerrainData terrainData { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
    public partial class PhysicMaterial : Object {}
    public partial class Joint : Component {}
    public partial class HingeJoint : Joint {}
    public partial class FixedJoint : Joint {}
    public partial class SpringJoint : Joint {}
    public partial class CharacterJoint : Joint {}
    public partial class ConfigurableJoint : Joint {}

    // One contact of a collision as the receiving side sees it: thisCollider is its own.
    public partial struct ContactPoint
    {
        internal Vector3 m_Point;
        internal Vector3 m_Normal;
        internal Collider m_ThisCollider;
        internal Collider m_OtherCollider;

        public Vector3 point { get { return m_Point; } }
        public Vector3 normal { get { return m_Normal; } }
        public Collider thisCollider { get { return m_ThisCollider; } }
        public Collider otherCollider { get { return m_OtherCollider; } }
    }

    // One surface a character controller touched during a move: the engine fills the fields in this
    // order (controller, collider, point, normal, move direction, move length, push flag).
    public partial class ControllerColliderHit
    {
        internal CharacterController m_Controller;
        internal Collider m_Collider;
        internal Vector3 m_Point;
        internal Vector3 m_Normal;
        internal Vector3 m_MoveDirection;
        internal float m_MoveLength;
        internal int m_Push;

        public CharacterController controller { get { return m_Controller; } }
        public Collider collider { get { return m_Collider; } }
        public GameObject gameObject { get { return m_Collider != null ? m_Collider.gameObject : null; } }
        public Transform transform { get { return m_Collider != null ? m_Collider.transform : null; } }
        public Vector3 point { get { return m_Point; } }
        public Vector3 normal { get { return m_Normal; } }
        public Vector3 moveDirection { get { return m_MoveDirection; } }
        public float moveLength { get { return m_MoveLength; } }
        // The controller never pushes what it touches; the flag is kept for scripts that set it.
        public bool push { get { return m_Push != 0; } set { m_Push = value ? 1 : 0; } }
    }

    // What a collision message tells one side about the other: the engine fills the fields.
    public partial class Collision
    {
        internal Vector3 m_RelativeVelocity;
        internal Rigidbody m_Rigidbody;
        internal Collider m_Collider;
        internal ContactPoint[] m_Contacts;

        public Vector3 relativeVelocity { get { return m_RelativeVelocity; } }
        public Rigidbody rigidbody { get { return m_Rigidbody; } }
        public Collider collider { get { return m_Collider; } }
        public ContactPoint[] contacts { get { return m_Contacts; } }
        // The other side's body's object, else its collider's.
        public GameObject gameObject
        {
            get { return m_Rigidbody != null ? m_Rigidbody.gameObject : (m_Collider != null ? m_Collider.gameObject : null); }
        }
        public Transform transform
        {
            get { return m_Rigidbody != null ? m_Rigidbody.transform : (m_Collider != null ? m_Collider.transform : null); }
        }
    }
}

namespace MorvoEngine
{
    // The 2D physics classes, so wrappers of their objects carry their class. Their members come
    // with the 2D physics bindings.
    public partial class Rigidbody2D : Component {}
    public partial class Collider2D : Behaviour {}
    public partial class BoxCollider2D : Collider2D {}
    public partial class CircleCollider2D : Collider2D {}
    public partial class EdgeCollider2D : Collider2D {}
    public partial class PolygonCollider2D : Collider2D {}
    public partial class PhysicsMaterial2D : Object {}

    // One contact of a 2D collision as the receiving side sees it: collider is the other side's,
    // otherCollider the receiver's own; the normal points towards the receiver.
    public partial struct ContactPoint2D
    {
        internal Vector2 m_Point;
        internal Vector2 m_Normal;
        internal Collider2D m_Collider;
        internal Collider2D m_OtherCollider;

        public Vector2 point { get { return m_Point; } }
        public Vector2 normal { get { return m_Normal; } }
        public Collider2D collider { get { return m_Collider; } }
        public Collider2D otherCollider { get { return m_OtherCollider; } }
    }

    // What a 2D collision message tells one side about the other: the engine fills the fields.
    public partial class Collision2D
    {
        internal Rigidbody2D m_Rigidbody;
        internal Collider2D m_Collider;
        internal ContactPoint2D[] m_Contacts;
        internal Vector2 m_RelativeVelocity;

        public Rigidbody2D rigidbody { get { return m_Rigidbody; } }
        public Collider2D collider { get { return m_Collider; } }
        public ContactPoint2D[] contacts { get { return m_Contacts; } }
        public Vector2 relativeVelocity { get { return m_RelativeVelocity; } }
        // The other side's body's object, else its collider's.
        public GameObject gameObject
        {
            get { return m_Rigidbody != null ? m_Rigidbody.gameObject : (m_Collider != null ? m_Collider.gameObject : null); }
        }
        public Transform transform
        {
            get { return m_Rigidbody != null ? m_Rigidbody.transform : (m_Collider != null ? m_Collider.transform : null); }
        }
    }
}
