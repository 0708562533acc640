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
    public partial class PhysicMaterial : Object {}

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
