using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // What every renderer shares: switches, materials, bounds, lightmap data, probes, property
    // blocks and sorting.
    public partial class Renderer : Component
    {
        public extern Transform staticBatchRootTransform { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int staticBatchIndex { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetSubsetIndex(int index, int subSetIndexForMaterial);
        public extern bool isPartOfStaticBatch { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public Matrix4x4 worldToLocalMatrix { get { Matrix4x4 value; INTERNAL_get_worldToLocalMatrix(out value); return value; } }
        public Matrix4x4 localToWorldMatrix { get { Matrix4x4 value; INTERNAL_get_localToWorldMatrix(out value); return value; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_worldToLocalMatrix(out Matrix4x4 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_localToWorldMatrix(out Matrix4x4 value);

        public extern bool enabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool castShadows { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool receiveShadows { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        public extern Material material { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Material sharedMaterial { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Material[] sharedMaterials { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Material[] materials { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        public extern Bounds bounds { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public extern int lightmapIndex { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector4 lightmapTilingOffset
        {
            get { Vector4 value; INTERNAL_get_lightmapTilingOffset(out value); return value; }
            set { INTERNAL_set_lightmapTilingOffset(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_lightmapTilingOffset(out Vector4 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_lightmapTilingOffset(ref Vector4 value);

        public extern bool isVisible { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool useLightProbes { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Transform lightProbeAnchor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetPropertyBlock(MaterialPropertyBlock properties);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void GetPropertyBlock(MaterialPropertyBlock dest);

        public extern string sortingLayerName { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int sortingLayerID { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int sortingOrder { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        // Draws one sub-mesh now with the pass set last by Material.SetPass.
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Render(int material);
    }
}
