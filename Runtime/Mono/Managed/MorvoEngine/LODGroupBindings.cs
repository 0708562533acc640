using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // One level of detail: the smallest fraction of the screen height it is used at and its renderers.
    public struct LOD
    {
        public float screenRelativeTransitionHeight;
        public Renderer[] renderers;

        public LOD(float screenRelativeTransitionHeight, Renderer[] renderers)
        {
            this.screenRelativeTransitionHeight = screenRelativeTransitionHeight;
            this.renderers = renderers;
        }
    }

    // Draws one of its levels of renderers, chosen by how large the group appears on screen.
    public sealed class LODGroup : Component
    {
        public Vector3 localReferencePoint
        {
            get { Vector3 value; INTERNAL_get_localReferencePoint(out value); return value; }
            set { INTERNAL_set_localReferencePoint(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_localReferencePoint(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_localReferencePoint(ref Vector3 value);
        public extern float size { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int lodCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool enabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void RecalculateBounds();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetLODS(LOD[] lods);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void ForceLOD(int index);
    }
}
