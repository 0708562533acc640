using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MorvoEngine
{
    [StructLayout(LayoutKind.Sequential)]
    internal struct Internal_DrawMeshTRArguments
    {
        public int layer;
        public int submeshIndex;
        public Quaternion rotation;
        public Vector3 position;
        public int castShadows;
        public int receiveShadows;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct Internal_DrawMeshMatrixArguments
    {
        public int layer;
        public int submeshIndex;
        public Matrix4x4 matrix;
        public int castShadows;
        public int receiveShadows;
    }

    // Texture and material as instance IDs: the record carries no references.
    [StructLayout(LayoutKind.Sequential)]
    internal struct Internal_DrawTextureArguments
    {
        public Rect screenRect;
        public int textureInstanceID;
        public Rect sourceRect;
        public int leftBorder;
        public int rightBorder;
        public int topBorder;
        public int bottomBorder;
        public Color32 color;
        public int matInstanceID;
    }

    // Drawing outside the renderer components: queued meshes, meshes and procedural geometry drawn
    // at once, screen textures, blits, render targets and vertex lights.
    public sealed class Graphics
    {
        static int IdOf(Object o) { return o != null ? o.GetInstanceID() : 0; }

        public static void DrawMesh(Mesh mesh, Vector3 position, Quaternion rotation, Material material, int layer) { DrawMesh(mesh, position, rotation, material, layer, null, 0, null, true, true); }
        public static void DrawMesh(Mesh mesh, Vector3 position, Quaternion rotation, Material material, int layer, Camera camera) { DrawMesh(mesh, position, rotation, material, layer, camera, 0, null, true, true); }
        public static void DrawMesh(Mesh mesh, Vector3 position, Quaternion rotation, Material material, int layer, Camera camera, int submeshIndex) { DrawMesh(mesh, position, rotation, material, layer, camera, submeshIndex, null, true, true); }
        public static void DrawMesh(Mesh mesh, Vector3 position, Quaternion rotation, Material material, int layer, Camera camera, int submeshIndex, MaterialPropertyBlock properties) { DrawMesh(mesh, position, rotation, material, layer, camera, submeshIndex, properties, true, true); }
        public static void DrawMesh(Mesh mesh, Vector3 position, Quaternion rotation, Material material, int layer, Camera camera, int submeshIndex, MaterialPropertyBlock properties, bool castShadows, bool receiveShadows)
        {
            Internal_DrawMeshTRArguments a = new Internal_DrawMeshTRArguments();
            a.layer = layer; a.submeshIndex = submeshIndex; a.rotation = rotation; a.position = position;
            a.castShadows = castShadows ? 1 : 0; a.receiveShadows = receiveShadows ? 1 : 0;
            Internal_DrawMeshTR(ref a, properties, material, mesh, camera);
        }
        public static void DrawMesh(Mesh mesh, Matrix4x4 matrix, Material material, int layer) { DrawMesh(mesh, matrix, material, layer, null, 0, null, true, true); }
        public static void DrawMesh(Mesh mesh, Matrix4x4 matrix, Material material, int layer, Camera camera) { DrawMesh(mesh, matrix, material, layer, camera, 0, null, true, true); }
        public static void DrawMesh(Mesh mesh, Matrix4x4 matrix, Material material, int layer, Camera camera, int submeshIndex) { DrawMesh(mesh, matrix, material, layer, camera, submeshIndex, null, true, true); }
        public static void DrawMesh(Mesh mesh, Matrix4x4 matrix, Material material, int layer, Camera camera, int submeshIndex, MaterialPropertyBlock properties) { DrawMesh(mesh, matrix, material, layer, camera, submeshIndex, properties, true, true); }
        public static void DrawMesh(Mesh mesh, Matrix4x4 matrix, Material material, int layer, Camera camera, int submeshIndex, MaterialPropertyBlock properties, bool castShadows, bool receiveShadows)
        {
            Internal_DrawMeshMatrixArguments a = new Internal_DrawMeshMatrixArguments();
            a.layer = layer; a.submeshIndex = submeshIndex; a.matrix = matrix;
            a.castShadows = castShadows ? 1 : 0; a.receiveShadows = receiveShadows ? 1 : 0;
            Internal_DrawMeshMatrix(ref a, properties, material, mesh, camera);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_DrawMeshTR(ref Internal_DrawMeshTRArguments arguments, MaterialPropertyBlock properties, Material material, Mesh mesh, Camera camera);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_DrawMeshMatrix(ref Internal_DrawMeshMatrixArguments arguments, MaterialPropertyBlock properties, Material material, Mesh mesh, Camera camera);

        public static void DrawMeshNow(Mesh mesh, Vector3 position, Quaternion rotation) { INTERNAL_CALL_Internal_DrawMeshNow1(mesh, ref position, ref rotation); }
        public static void DrawMeshNow(Mesh mesh, Vector3 position, Quaternion rotation, int materialIndex) { Matrix4x4 m = Matrix4x4.TRS(position, rotation, new Vector3 { x = 1, y = 1, z = 1 }); INTERNAL_CALL_Internal_DrawMeshNow2(mesh, ref m, materialIndex); }
        public static void DrawMeshNow(Mesh mesh, Matrix4x4 matrix) { INTERNAL_CALL_Internal_DrawMeshNow2(mesh, ref matrix, -1); }
        public static void DrawMeshNow(Mesh mesh, Matrix4x4 matrix, int materialIndex) { INTERNAL_CALL_Internal_DrawMeshNow2(mesh, ref matrix, materialIndex); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_DrawMeshNow1(Mesh mesh, ref Vector3 position, ref Quaternion rotation);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_DrawMeshNow2(Mesh mesh, ref Matrix4x4 matrix, int materialIndex);

        public static void DrawProcedural(MeshTopology topology, int vertexCount) { DrawProcedural(topology, vertexCount, 1); }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void DrawProcedural(MeshTopology topology, int vertexCount, int instanceCount);
        public static void DrawProceduralIndirect(MeshTopology topology, ComputeBuffer bufferWithArgs) { DrawProceduralIndirect(topology, bufferWithArgs, 0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void DrawProceduralIndirect(MeshTopology topology, ComputeBuffer bufferWithArgs, int argsOffset);

        public static void DrawTexture(Rect screenRect, Texture texture) { DrawTexture(screenRect, texture, 0, 0, 0, 0, null); }
        public static void DrawTexture(Rect screenRect, Texture texture, Material mat) { DrawTexture(screenRect, texture, 0, 0, 0, 0, mat); }
        public static void DrawTexture(Rect screenRect, Texture texture, int leftBorder, int rightBorder, int topBorder, int bottomBorder) { DrawTexture(screenRect, texture, leftBorder, rightBorder, topBorder, bottomBorder, null); }
        public static void DrawTexture(Rect screenRect, Texture texture, int leftBorder, int rightBorder, int topBorder, int bottomBorder, Material mat)
        {
            DrawTexture(screenRect, texture, new Rect { x = 0, y = 0, width = 1, height = 1 }, leftBorder, rightBorder, topBorder, bottomBorder, new Color32 { r = 128, g = 128, b = 128, a = 128 }, mat);
        }
        public static void DrawTexture(Rect screenRect, Texture texture, Rect sourceRect, int leftBorder, int rightBorder, int topBorder, int bottomBorder, Color32 color, Material mat)
        {
            Internal_DrawTextureArguments a = new Internal_DrawTextureArguments();
            a.screenRect = screenRect; a.textureInstanceID = IdOf(texture); a.sourceRect = sourceRect;
            a.leftBorder = leftBorder; a.rightBorder = rightBorder; a.topBorder = topBorder; a.bottomBorder = bottomBorder;
            a.color = color; a.matInstanceID = IdOf(mat);
            DrawTexture(ref a);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void DrawTexture(ref Internal_DrawTextureArguments arguments);

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void Blit(Texture source, RenderTexture dest);
        public static void Blit(Texture source, RenderTexture dest, Material mat) { Internal_BlitMaterial(source, dest, mat, -1, true); }
        public static void Blit(Texture source, RenderTexture dest, Material mat, int pass) { Internal_BlitMaterial(source, dest, mat, pass, true); }
        public static void Blit(Texture source, Material mat) { Internal_BlitMaterial(source, null, mat, -1, false); }
        public static void Blit(Texture source, Material mat, int pass) { Internal_BlitMaterial(source, null, mat, pass, false); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_BlitMaterial(Texture source, RenderTexture dest, Material mat, int pass, bool setRT);
        public static void BlitMultiTap(Texture source, RenderTexture dest, Material mat, params Vector2[] offsets) { Internal_BlitMultiTap(source, dest, mat, offsets); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_BlitMultiTap(Texture source, RenderTexture dest, Material mat, Vector2[] offsets);

        public static void SetRenderTarget(RenderTexture rt) { Internal_SetRT(rt, 0, -1); }
        public static void SetRenderTarget(RenderTexture rt, int mipLevel) { Internal_SetRT(rt, mipLevel, -1); }
        public static void SetRenderTarget(RenderBuffer colorBuffer, RenderBuffer depthBuffer) { Internal_SetRTBuffer(ref colorBuffer, ref depthBuffer); }
        public static void SetRenderTarget(RenderBuffer[] colorBuffers, RenderBuffer depthBuffer) { Internal_SetRTBuffers(colorBuffers, ref depthBuffer); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_SetRT(RenderTexture rt, int mipLevel, int face);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_SetRTBuffer(ref RenderBuffer colorBuffer, ref RenderBuffer depthBuffer);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_SetRTBuffers(RenderBuffer[] colorBuffers, ref RenderBuffer depthBuffer);

        public static RenderBuffer activeColorBuffer { get { return GetActiveColorBuffer(); } }
        public static RenderBuffer activeDepthBuffer { get { return GetActiveDepthBuffer(); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern RenderBuffer GetActiveColorBuffer();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern RenderBuffer GetActiveDepthBuffer();

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void ClearRandomWriteTargets();
        public static void SetRandomWriteTarget(int index, RenderTexture uav) { Internal_SetRandomWriteTargetRT(index, uav); }
        public static void SetRandomWriteTarget(int index, ComputeBuffer uav) { Internal_SetRandomWriteTargetBuffer(index, uav); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_SetRandomWriteTargetRT(int index, RenderTexture uav);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_SetRandomWriteTargetBuffer(int index, ComputeBuffer uav);

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void SetupVertexLights(Light[] lights);
    }
}
