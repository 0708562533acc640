using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum SpriteMeshType { FullRect = 0, Tight = 1 }
    public enum SpritePackingMode { Tight = 0, Rectangle = 1 }
    public enum SpritePackingRotation { None = 0, Any = 15 }

    public sealed partial class Sprite : Object
    {
        public static Sprite Create(Texture2D texture, Rect rect, Vector2 pivot, float pixelsToUnits, uint extrude, SpriteMeshType meshType, Vector4 border)
        {
            return INTERNAL_CALL_Create(texture, ref rect, ref pivot, pixelsToUnits, extrude, meshType, ref border);
        }
        public static Sprite Create(Texture2D texture, Rect rect, Vector2 pivot, float pixelsToUnits, uint extrude, SpriteMeshType meshType)
        {
            return Create(texture, rect, pivot, pixelsToUnits, extrude, meshType, new Vector4());
        }
        public static Sprite Create(Texture2D texture, Rect rect, Vector2 pivot, float pixelsToUnits)
        {
            return Create(texture, rect, pivot, pixelsToUnits, 0, SpriteMeshType.Tight);
        }
        public static Sprite Create(Texture2D texture, Rect rect, Vector2 pivot)
        {
            return Create(texture, rect, pivot, 100.0f);
        }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern Sprite INTERNAL_CALL_Create(Texture2D texture, ref Rect rect, ref Vector2 pivot, float pixelsToUnits, uint extrude, SpriteMeshType meshType, ref Vector4 border);

        public extern Bounds bounds { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Rect rect { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Texture2D texture { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Rect textureRect { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool packed { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern SpritePackingMode packingMode { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern SpritePackingRotation packingRotation { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Vector4 border { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public Vector2 textureRectOffset { get { Vector2 v; Internal_GetTextureRectOffset(this, out v); return v; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_GetTextureRectOffset(Sprite sprite, out Vector2 output);
    }
}

namespace MorvoEngine.Sprites
{
    public sealed class DataUtility
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Vector4 GetInnerUV(Sprite sprite);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Vector4 GetOuterUV(Sprite sprite);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Vector4 GetPadding(Sprite sprite);

        public static Vector2 GetMinSize(Sprite sprite) { Vector2 v; Internal_GetMinSize(sprite, out v); return v; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_GetMinSize(Sprite sprite, out Vector2 output);
    }
}
