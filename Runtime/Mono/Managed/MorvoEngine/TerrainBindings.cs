using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MorvoEngine
{
    // One placed tree, the stored 36-byte record (the last word is the renderer's distance key).
    [StructLayout(LayoutKind.Sequential)]
    public struct TreeInstance
    {
        public Vector3 position;
        public float widthScale;
        public float heightScale;
        public Color32 color;
        public Color32 lightmapColor;
        public int prototypeIndex;
        internal float temporaryDistance;
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class TreePrototype
    {
        internal GameObject m_Prefab;
        internal float m_BendFactor;

        public GameObject prefab { get { return m_Prefab; } set { m_Prefab = value; } }
        public float bendFactor { get { return m_BendFactor; } set { m_BendFactor = value; } }
    }

    public enum DetailRenderMode { GrassBillboard = 0, VertexLit = 1, Grass = 2 }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class DetailPrototype
    {
        GameObject m_Prototype = null;
        Texture2D m_PrototypeTexture = null;
        Color m_HealthyColor = new Color { r = 67 / 255f, g = 249 / 255f, b = 42 / 255f, a = 1 };
        Color m_DryColor = new Color { r = 205 / 255f, g = 188 / 255f, b = 26 / 255f, a = 1 };
        float m_MinWidth = 1f;
        float m_MaxWidth = 2f;
        float m_MinHeight = 1f;
        float m_MaxHeight = 2f;
        float m_NoiseSpread = 10f;
        float m_BendFactor = 1f;
        int m_RenderMode = 2;
        int m_UsePrototypeMesh = 0;

        public GameObject prototype { get { return m_Prototype; } set { m_Prototype = value; } }
        public Texture2D prototypeTexture { get { return m_PrototypeTexture; } set { m_PrototypeTexture = value; } }
        public float minWidth { get { return m_MinWidth; } set { m_MinWidth = value; } }
        public float maxWidth { get { return m_MaxWidth; } set { m_MaxWidth = value; } }
        public float minHeight { get { return m_MinHeight; } set { m_MinHeight = value; } }
        public float maxHeight { get { return m_MaxHeight; } set { m_MaxHeight = value; } }
        public float noiseSpread { get { return m_NoiseSpread; } set { m_NoiseSpread = value; } }
        public float bendFactor { get { return m_BendFactor; } set { m_BendFactor = value; } }
        public Color healthyColor { get { return m_HealthyColor; } set { m_HealthyColor = value; } }
        public Color dryColor { get { return m_DryColor; } set { m_DryColor = value; } }
        public DetailRenderMode renderMode { get { return (DetailRenderMode)m_RenderMode; } set { m_RenderMode = (int)value; } }
        public bool usePrototypeMesh { get { return m_UsePrototypeMesh != 0; } set { m_UsePrototypeMesh = value ? 1 : 0; } }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class SplatPrototype
    {
        Texture2D m_Texture;
        Texture2D m_NormalMap;
        Vector2 m_TileSize = new Vector2 { x = 15, y = 15 };
        Vector2 m_TileOffset = new Vector2 { x = 0, y = 0 };

        public Texture2D texture { get { return m_Texture; } set { m_Texture = value; } }
        public Texture2D normalMap { get { return m_NormalMap; } set { m_NormalMap = value; } }
        public Vector2 tileSize { get { return m_TileSize; } set { m_TileSize = value; } }
        public Vector2 tileOffset { get { return m_TileOffset; } set { m_TileOffset = value; } }
    }

    public partial class TerrainData
    {
        public TerrainData() { Internal_Create(this); }

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void Internal_Create(TerrainData terrainData);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern bool HasUser(GameObject user);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void AddUser(GameObject user);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void RemoveUser(GameObject user);

        public extern PhysicMaterial physicMaterial { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int heightmapWidth { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int heightmapHeight { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int heightmapResolution { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Vector3 heightmapScale { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public Vector3 size { get { Vector3 value; INTERNAL_get_size(out value); return value; } set { INTERNAL_set_size(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_get_size(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_set_size(ref Vector3 value);

        [MethodImpl(MethodImplOptions.InternalCall)] public extern float GetHeight(int x, int y);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float GetInterpolatedHeight(float x, float y);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float[,] GetHeights(int xBase, int yBase, int width, int height);
        public void SetHeights(int xBase, int yBase, float[,] heights)
        {
            if (heights == null)
                throw new NullReferenceException();
            Internal_SetHeights(xBase, yBase, heights.GetLength(1), heights.GetLength(0), heights);
        }
        public void SetHeightsDelayLOD(int xBase, int yBase, float[,] heights)
        {
            if (heights == null)
                throw new NullReferenceException();
            Internal_SetHeightsDelayLOD(xBase, yBase, heights.GetLength(1), heights.GetLength(0), heights);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetHeights(int xBase, int yBase, int width, int height, float[,] heights);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetHeightsDelayLOD(int xBase, int yBase, int width, int height, float[,] heights);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float GetSteepness(float x, float y);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Vector3 GetInterpolatedNormal(float x, float y);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern int GetAdjustedSize(int size);

        public extern float wavingGrassStrength { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float wavingGrassAmount { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float wavingGrassSpeed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Color wavingGrassTint { get { Color value; INTERNAL_get_wavingGrassTint(out value); return value; } set { INTERNAL_set_wavingGrassTint(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_get_wavingGrassTint(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_set_wavingGrassTint(ref Color value);

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetDetailResolution(int detailResolution, int resolutionPerPatch);
        public extern int detailWidth { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int detailHeight { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int detailResolution { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        internal extern int detailResolutionPerPatch { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void ResetDirtyDetails();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void RefreshPrototypes();
        public extern DetailPrototype[] detailPrototypes { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int[] GetSupportedLayers(int xBase, int yBase, int totalWidth, int totalHeight);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int[,] GetDetailLayer(int xBase, int yBase, int width, int height, int layer);
        public void SetDetailLayer(int xBase, int yBase, int layer, int[,] details)
        {
            if (details == null)
                throw new NullReferenceException();
            Internal_SetDetailLayer(xBase, yBase, details.GetLength(1), details.GetLength(0), layer, details);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetDetailLayer(int xBase, int yBase, int totalWidth, int totalHeight, int detailIndex, int[,] data);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void RemoveDetailPrototype(int index);

        public extern TreeInstance[] treeInstances { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern TreePrototype[] treePrototypes { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void RemoveTreePrototype(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void RecalculateTreePositions();
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern bool HasTreeInstances();
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern bool AddTree(ref TreeInstance tree);
        internal int RemoveTrees(Vector2 position, float radius, int prototypeIndex) { return INTERNAL_CALL_RemoveTrees(this, ref position, radius, prototypeIndex); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern int INTERNAL_CALL_RemoveTrees(TerrainData self, ref Vector2 position, float radius, int prototypeIndex);

        public extern int alphamapLayers { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float[,,] GetAlphamaps(int x, int y, int width, int height);
        public void SetAlphamaps(int x, int y, float[,,] map)
        {
            if (map == null)
                throw new NullReferenceException();
            if (map.GetLength(2) != alphamapLayers)
                throw new ArgumentException("Float array size wrong (layers should be " + alphamapLayers + ")");
            Internal_SetAlphamaps(x, y, map.GetLength(1), map.GetLength(0), map);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetAlphamaps(int x, int y, int width, int height, float[,,] map);
        public extern int alphamapWidth { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int alphamapHeight { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int alphamapResolution { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int baseMapResolution { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void RecalculateBasemapIfDirty();
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void SetBasemapDirty(bool dirty);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern Texture2D GetAlphamapTexture(int index);
        internal extern int alphamapTextureCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern SplatPrototype[] splatPrototypes { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    // A tree placed as its own game object; the player keeps no generation data for it.
    public sealed partial class Tree : Component
    {
        public extern Object data { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public enum WindZoneMode { Directional = 0, Spherical = 1 }

    public sealed partial class WindZone : Component
    {
        public extern WindZoneMode mode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float radius { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float windMain { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float windTurbulence { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float windPulseMagnitude { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float windPulseFrequency { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
