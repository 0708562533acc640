using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum FilterMode { Point = 0, Bilinear = 1, Trilinear = 2 }
    public enum TextureWrapMode { Repeat = 0, Clamp = 1 }
    public enum AnisotropicFiltering { Disable = 0, Enable = 1, ForceEnable = 2 }
    public enum TextureFormat
    {
        Alpha8 = 1, ARGB4444 = 2, RGB24 = 3, RGBA32 = 4, ARGB32 = 5, RGB565 = 7, DXT1 = 10, DXT5 = 12,
        RGBA4444 = 13, BGRA32 = 14
    }
    public enum CubemapFace { PositiveX = 0, NegativeX = 1, PositiveY = 2, NegativeY = 3, PositiveZ = 4, NegativeZ = 5 }

    public partial class Texture
    {
        public static extern int masterTextureLimit { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern AnisotropicFiltering anisotropicFiltering { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void SetGlobalAnisotropicFilteringLimits(int forcedMin, int globalMax);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int Internal_GetWidth(Texture self);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int Internal_GetHeight(Texture self);
        public virtual int width { get { return Internal_GetWidth(this); } set { throw new Exception("not implemented"); } }
        public virtual int height { get { return Internal_GetHeight(this); } set { throw new Exception("not implemented"); } }
        public extern FilterMode filterMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int anisoLevel { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern TextureWrapMode wrapMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float mipMapBias { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector2 texelSize { get { Vector2 v; Internal_GetTexelSize(this, out v); return v; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_GetTexelSize(Texture self, out Vector2 output);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern IntPtr GetNativeTexturePtr();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetNativeTextureID();
    }

    public partial class Texture2D
    {
        public Texture2D(int width, int height) { Internal_Create(this, width, height, TextureFormat.ARGB32, true, false, IntPtr.Zero); }
        public Texture2D(int width, int height, TextureFormat format, bool mipmap) { Internal_Create(this, width, height, format, mipmap, false, IntPtr.Zero); }
        public Texture2D(int width, int height, TextureFormat format, bool mipmap, bool linear) { Internal_Create(this, width, height, format, mipmap, linear, IntPtr.Zero); }
        internal Texture2D(int width, int height, TextureFormat format, bool mipmap, bool linear, IntPtr nativeTex) { Internal_Create(this, width, height, format, mipmap, linear, nativeTex); }
        public static Texture2D CreateExternalTexture(int width, int height, TextureFormat format, bool mipmap, bool linear, IntPtr nativeTex)
        {
            return new Texture2D(width, height, format, mipmap, linear, nativeTex);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_Create(Texture2D mono, int width, int height, TextureFormat format, bool mipmap, bool linear, IntPtr nativeTex);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void UpdateExternalTexture(IntPtr nativeTex);
        public extern int mipmapCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern TextureFormat format { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public void SetPixel(int x, int y, Color color) { INTERNAL_CALL_SetPixel(this, x, y, ref color); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_SetPixel(Texture2D self, int x, int y, ref Color color);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color GetPixel(int x, int y);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color GetPixelBilinear(float u, float v);
        public void SetPixels(Color[] colors) { SetPixels(colors, 0); }
        public void SetPixels(Color[] colors, int miplevel)
        {
            int w = width >> miplevel; if (w < 1) w = 1;
            int h = height >> miplevel; if (h < 1) h = 1;
            SetPixels(0, 0, w, h, colors, miplevel);
        }
        public void SetPixels(int x, int y, int blockWidth, int blockHeight, Color[] colors) { SetPixels(x, y, blockWidth, blockHeight, colors, 0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetPixels(int x, int y, int blockWidth, int blockHeight, Color[] colors, int miplevel);
        public void SetPixels32(Color32[] colors) { SetPixels32(colors, 0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetPixels32(Color32[] colors, int miplevel);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool LoadImage(byte[] data);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void LoadRawTextureData(byte[] data);
        public Color[] GetPixels() { return GetPixels(0); }
        public Color[] GetPixels(int miplevel)
        {
            int w = width >> miplevel; if (w < 1) w = 1;
            int h = height >> miplevel; if (h < 1) h = 1;
            return GetPixels(0, 0, w, h, miplevel);
        }
        public Color[] GetPixels(int x, int y, int blockWidth, int blockHeight) { return GetPixels(x, y, blockWidth, blockHeight, 0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color[] GetPixels(int x, int y, int blockWidth, int blockHeight, int miplevel);
        public Color32[] GetPixels32() { return GetPixels32(0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color32[] GetPixels32(int miplevel);
        public void Apply() { Apply(true, false); }
        public void Apply(bool updateMipmaps) { Apply(updateMipmaps, false); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Apply(bool updateMipmaps, bool makeNoLongerReadable);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool Resize(int width, int height, TextureFormat format, bool hasMipMap);
        public bool Resize(int width, int height) { return Internal_ResizeWH(width, height); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern bool Internal_ResizeWH(int width, int height);
        public void Compress(bool highQuality) { INTERNAL_CALL_Compress(this, highQuality); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Compress(Texture2D self, bool highQuality);
        public Rect[] PackTextures(Texture2D[] textures, int padding) { return PackTextures(textures, padding, 2048, false); }
        public Rect[] PackTextures(Texture2D[] textures, int padding, int maximumAtlasSize) { return PackTextures(textures, padding, maximumAtlasSize, false); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Rect[] PackTextures(Texture2D[] textures, int padding, int maximumAtlasSize, bool makeNoLongerReadable);
        public void ReadPixels(Rect source, int destX, int destY) { ReadPixels(source, destX, destY, true); }
        public void ReadPixels(Rect source, int destX, int destY, bool recalculateMipMaps) { INTERNAL_CALL_ReadPixels(this, ref source, destX, destY, recalculateMipMaps); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_ReadPixels(Texture2D self, ref Rect source, int destX, int destY, bool recalculateMipMaps);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern byte[] EncodeToPNG();
        public byte[] EncodeToJPG() { return EncodeToJPG(75); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern byte[] EncodeToJPG(int quality);
    }

    public sealed partial class Cubemap : Texture
    {
        public Cubemap(int size, TextureFormat format, bool mipmap) { Internal_Create(this, size, format, mipmap); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_Create(Cubemap mono, int size, TextureFormat format, bool mipmap);
        public void SetPixel(CubemapFace face, int x, int y, Color color) { INTERNAL_CALL_SetPixel(this, face, x, y, ref color); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_SetPixel(Cubemap self, CubemapFace face, int x, int y, ref Color color);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color GetPixel(CubemapFace face, int x, int y);
        public Color[] GetPixels(CubemapFace face) { return GetPixels(face, 0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color[] GetPixels(CubemapFace face, int miplevel);
        public void SetPixels(Color[] colors, CubemapFace face) { SetPixels(colors, face, 0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetPixels(Color[] colors, CubemapFace face, int miplevel);
        public void Apply() { Apply(true, false); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Apply(bool updateMipmaps, bool makeNoLongerReadable);
        public extern TextureFormat format { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SmoothEdges(int smoothRegionWidthInPixels);
    }

    public sealed partial class Texture3D : Texture
    {
        public Texture3D(int width, int height, int depth, TextureFormat format, bool mipmap) { Internal_Create(this, width, height, depth, format, mipmap); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_Create(Texture3D mono, int width, int height, int depth, TextureFormat format, bool mipmap);
        public extern int depth { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public Color[] GetPixels() { return GetPixels(0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color[] GetPixels(int miplevel);
        public void SetPixels(Color[] colors) { SetPixels(colors, 0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetPixels(Color[] colors, int miplevel);
        public void Apply() { Apply(true); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Apply(bool updateMipmaps);
        public extern TextureFormat format { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }

    public sealed partial class SparseTexture : Texture
    {
        public SparseTexture(int width, int height, TextureFormat format, int mipCount) { Internal_Create(this, width, height, format, mipCount, false); }
        public SparseTexture(int width, int height, TextureFormat format, int mipCount, bool linear) { Internal_Create(this, width, height, format, mipCount, linear); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_Create(SparseTexture mono, int width, int height, TextureFormat format, int mipCount, bool linear);
        public extern int tileWidth { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int tileHeight { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isCreated { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void UpdateTile(int tileX, int tileY, int miplevel, Color32[] data);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void UpdateTileRaw(int tileX, int tileY, int miplevel, byte[] data);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void UnloadTile(int tileX, int tileY, int miplevel);
    }
}
