using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // The terrain component: its settings are serialized here and handed to the native terrain
    // instance it makes on first use (the instance lives from then until the component is destroyed).
    public sealed class Terrain : MonoBehaviour
    {
        [SerializeField] TerrainData m_TerrainData;
        [SerializeField] float m_TreeDistance = 5000f;
        [SerializeField] float m_TreeBillboardDistance = 50f;
        [SerializeField] float m_TreeCrossFadeLength = 5f;
        [SerializeField] int m_TreeMaximumFullLODCount = 50;
        [SerializeField] float m_DetailObjectDistance = 80f;
        [SerializeField] float m_DetailObjectDensity = 1f;
        [SerializeField] float m_HeightmapPixelError = 5f;
        [SerializeField] float m_SplatMapDistance = 1000f;
        [SerializeField] int m_HeightmapMaximumLOD = 0;
        [SerializeField] bool m_CastShadows = true;
        [SerializeField] int m_LightmapIndex = -1;
        [SerializeField] int m_LightmapSize = 1024;
        [SerializeField] bool m_DrawTreesAndFoliage = true;
        [SerializeField] Material m_MaterialTemplate;

        IntPtr m_TerrainInstance;
        // Between OnEnable and OnDisable: the terrain is a user of its data and an active terrain.
        bool m_Active;

        // The native instance, made and given the serialized settings on first use.
        IntPtr InstanceObject
        {
            get
            {
                if (m_TerrainInstance == IntPtr.Zero)
                {
                    m_TerrainInstance = Construct(this);
                    Internal_SetTerrainData(m_TerrainInstance, m_TerrainData);
                    Internal_SetTreeDistance(m_TerrainInstance, m_TreeDistance);
                    Internal_SetTreeBillboardDistance(m_TerrainInstance, m_TreeBillboardDistance);
                    Internal_SetTreeCrossFadeLength(m_TerrainInstance, m_TreeCrossFadeLength);
                    Internal_SetTreeMaximumFullLODCount(m_TerrainInstance, m_TreeMaximumFullLODCount);
                    Internal_SetDetailObjectDistance(m_TerrainInstance, m_DetailObjectDistance);
                    Internal_SetDetailObjectDensity(m_TerrainInstance, m_DetailObjectDensity);
                    Internal_SetHeightmapPixelError(m_TerrainInstance, m_HeightmapPixelError);
                    Internal_SetBasemapDistance(m_TerrainInstance, m_SplatMapDistance);
                    Internal_SetHeightmapMaximumLOD(m_TerrainInstance, m_HeightmapMaximumLOD);
                    Internal_SetCastShadows(m_TerrainInstance, m_CastShadows);
                    Internal_SetLightmapIndex(m_TerrainInstance, m_LightmapIndex);
                    Internal_SetDrawTreesAndFoliage(m_TerrainInstance, m_DrawTreesAndFoliage);
                    Internal_SetMaterialTemplate(m_TerrainInstance, m_MaterialTemplate);
                }
                return m_TerrainInstance;
            }
        }

        void OnEnable() { Internal_OnEnable(InstanceObject); m_Active = true; }
        void OnDisable() { m_Active = false; Internal_OnDisable(InstanceObject); }
        void OnDestroy()
        {
            if (m_TerrainInstance == IntPtr.Zero)
                return;
            IntPtr instance = m_TerrainInstance;
            m_TerrainInstance = IntPtr.Zero;
            Cleanup(instance);
        }
        // Sent by the terrain data to its users.
        void OnTerrainChanged(int flags) { Internal_OnTerrainChanged(InstanceObject, flags); }
        // Sent after an additive level load appended the level's lightmaps behind the current ones.
        // 254 and 255 (and any negative index) name no lightmap and stay.
        void ShiftLightmapIndex(int offset)
        {
            if (m_LightmapIndex >= 0 && m_LightmapIndex < 254)
                lightmapIndex = m_LightmapIndex + offset;
        }

        public TerrainData terrainData
        {
            get { MakeSureObjectIsAlive(this); return Internal_GetTerrainData(InstanceObject); }
            set
            {
                // An active terrain leaves the old data's users and joins the new one's.
                bool active = m_Active;
                if (active)
                    OnDisable();
                m_TerrainData = value;
                Internal_SetTerrainData(InstanceObject, value);
                if (active)
                    OnEnable();
            }
        }
        public Material materialTemplate
        {
            get { return Internal_GetMaterialTemplate(InstanceObject); }
            set { m_MaterialTemplate = value; Internal_SetMaterialTemplate(InstanceObject, value); }
        }
        internal int editorRenderFlags { get { return GetEditorRenderFlags(InstanceObject); } set { SetEditorRenderFlags(InstanceObject, value); } }
        public float treeDistance { get { return Internal_GetTreeDistance(InstanceObject); } set { m_TreeDistance = value; Internal_SetTreeDistance(InstanceObject, value); } }
        public float treeBillboardDistance { get { return Internal_GetTreeBillboardDistance(InstanceObject); } set { m_TreeBillboardDistance = value; Internal_SetTreeBillboardDistance(InstanceObject, value); } }
        public float treeCrossFadeLength { get { return Internal_GetTreeCrossFadeLength(InstanceObject); } set { m_TreeCrossFadeLength = value; Internal_SetTreeCrossFadeLength(InstanceObject, value); } }
        public int treeMaximumFullLODCount { get { return Internal_GetTreeMaximumFullLODCount(InstanceObject); } set { m_TreeMaximumFullLODCount = value; Internal_SetTreeMaximumFullLODCount(InstanceObject, value); } }
        public float detailObjectDistance { get { return Internal_GetDetailObjectDistance(InstanceObject); } set { m_DetailObjectDistance = value; Internal_SetDetailObjectDistance(InstanceObject, value); } }
        public float detailObjectDensity { get { return Internal_GetDetailObjectDensity(InstanceObject); } set { Internal_SetDetailObjectDensity(InstanceObject, value); m_DetailObjectDensity = Internal_GetDetailObjectDensity(InstanceObject); } }
        public float heightmapPixelError { get { return Internal_GetHeightmapPixelError(InstanceObject); } set { m_HeightmapPixelError = value; Internal_SetHeightmapPixelError(InstanceObject, value); } }
        public int heightmapMaximumLOD { get { return Internal_GetHeightmapMaximumLOD(InstanceObject); } set { m_HeightmapMaximumLOD = value; Internal_SetHeightmapMaximumLOD(InstanceObject, value); } }
        public float basemapDistance { get { return Internal_GetBasemapDistance(InstanceObject); } set { m_SplatMapDistance = value; Internal_SetBasemapDistance(InstanceObject, value); } }
        public int lightmapIndex { get { return Internal_GetLightmapIndex(InstanceObject); } set { m_LightmapIndex = value; Internal_SetLightmapIndex(InstanceObject, value); } }
        public int lightmapSize { get { return Internal_GetLightmapSize(InstanceObject); } set { Internal_SetLightmapSize(InstanceObject, value); } }
        public bool castShadows { get { return Internal_GetCastShadows(InstanceObject); } set { m_CastShadows = value; Internal_SetCastShadows(InstanceObject, value); } }
        public bool drawTreesAndFoliage { get { return Internal_GetDrawTreesAndFoliage(InstanceObject); } set { m_DrawTreesAndFoliage = value; Internal_SetDrawTreesAndFoliage(InstanceObject, value); } }
        public bool collectDetailPatches { get { return Internal_GetCollectDetailPatches(InstanceObject); } set { Internal_SetCollectDetailPatches(InstanceObject, value); } }

        public float SampleHeight(Vector3 worldPosition) { return INTERNAL_CALL_Internal_SampleHeight(this, InstanceObject, ref worldPosition); }
        public void ApplyDelayedHeightmapModification() { Internal_ApplyDelayedHeightmapModification(InstanceObject); }
        public void AddTreeInstance(TreeInstance instance) { INTERNAL_CALL_Internal_AddTreeInstance(this, InstanceObject, ref instance); }
        internal void RemoveTrees(Vector2 position, float radius, int prototypeIndex) { INTERNAL_CALL_Internal_RemoveTrees(this, InstanceObject, ref position, radius, prototypeIndex); }
        public void SetNeighbors(Terrain left, Terrain top, Terrain right, Terrain bottom)
        {
            Internal_SetNeighbors(InstanceObject, left != null ? left.InstanceObject : IntPtr.Zero,
                                  top != null ? top.InstanceObject : IntPtr.Zero,
                                  right != null ? right.InstanceObject : IntPtr.Zero,
                                  bottom != null ? bottom.InstanceObject : IntPtr.Zero);
        }
        public Vector3 GetPosition() { return Internal_GetPosition(InstanceObject); }
        public void Flush() { Internal_Flush(InstanceObject); }

        public static extern Terrain activeTerrain { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern Terrain[] activeTerrains { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        [MethodImpl(MethodImplOptions.InternalCall)] static extern IntPtr Construct(Terrain terrain);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Cleanup(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void MakeSureObjectIsAlive(Object terrain);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetTerrainData(IntPtr terrainInstance, TerrainData data);
        [MethodImpl(MethodImplOptions.InternalCall)] extern TerrainData Internal_GetTerrainData(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetMaterialTemplate(IntPtr terrainInstance, Material material);
        [MethodImpl(MethodImplOptions.InternalCall)] extern Material Internal_GetMaterialTemplate(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern int GetEditorRenderFlags(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetEditorRenderFlags(IntPtr terrainInstance, int flags);
        [MethodImpl(MethodImplOptions.InternalCall)] extern float Internal_GetTreeDistance(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetTreeDistance(IntPtr terrainInstance, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern float Internal_GetTreeBillboardDistance(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetTreeBillboardDistance(IntPtr terrainInstance, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern float Internal_GetTreeCrossFadeLength(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetTreeCrossFadeLength(IntPtr terrainInstance, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern int Internal_GetTreeMaximumFullLODCount(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetTreeMaximumFullLODCount(IntPtr terrainInstance, int value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern float Internal_GetDetailObjectDistance(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetDetailObjectDistance(IntPtr terrainInstance, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern float Internal_GetDetailObjectDensity(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetDetailObjectDensity(IntPtr terrainInstance, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern float Internal_GetHeightmapPixelError(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetHeightmapPixelError(IntPtr terrainInstance, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern int Internal_GetHeightmapMaximumLOD(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetHeightmapMaximumLOD(IntPtr terrainInstance, int value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern float Internal_GetBasemapDistance(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetBasemapDistance(IntPtr terrainInstance, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern int Internal_GetLightmapIndex(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetLightmapIndex(IntPtr terrainInstance, int value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern int Internal_GetLightmapSize(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetLightmapSize(IntPtr terrainInstance, int value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern bool Internal_GetCastShadows(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetCastShadows(IntPtr terrainInstance, bool value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern bool Internal_GetDrawTreesAndFoliage(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetDrawTreesAndFoliage(IntPtr terrainInstance, bool value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern bool Internal_GetCollectDetailPatches(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetCollectDetailPatches(IntPtr terrainInstance, bool value);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern float INTERNAL_CALL_Internal_SampleHeight(Terrain self, IntPtr terrainInstance, ref Vector3 worldPosition);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_ApplyDelayedHeightmapModification(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Internal_AddTreeInstance(Terrain self, IntPtr terrainInstance, ref TreeInstance instance);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Internal_RemoveTrees(Terrain self, IntPtr terrainInstance, ref Vector2 position, float radius, int prototypeIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetNeighbors(IntPtr terrainInstance, IntPtr left, IntPtr top, IntPtr right, IntPtr bottom);
        [MethodImpl(MethodImplOptions.InternalCall)] extern Vector3 Internal_GetPosition(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_Flush(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_OnTerrainChanged(IntPtr terrainInstance, int flags);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_OnEnable(IntPtr terrainInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_OnDisable(IntPtr terrainInstance);
    }
}
