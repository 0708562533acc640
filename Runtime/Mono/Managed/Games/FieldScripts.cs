using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;
using MorvoEngine;

// Scripts whose fields cover every kind the field serialization handles; native tests fill them,
// round-trip them and compare the text each one describes itself with.
namespace FieldTests
{
    public enum ByteEnum : byte { A = 1, B = 2, Big = 200 }
    public enum IntEnum { Low = -5, Mid = 7, High = 100000 }
    public enum LongEnum : long { Huge = 1L << 40 }
    public enum ShortEnum : short { Small = 3 }

    static class Text
    {
        public static string F(float v) { return v.ToString("R", CultureInfo.InvariantCulture); }
        public static string D(double v) { return v.ToString("R", CultureInfo.InvariantCulture); }
        public static string Ref(MorvoEngine.Object o) { return ((object)o) == null ? "null" : o.GetInstanceID().ToString(); }
        public static string S(string s) { return s == null ? "~" : "'" + s + "'"; }
        public static string V(Vector2 v) { return "(" + F(v.x) + "," + F(v.y) + ")"; }
        public static string V(Vector3 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")"; }
        public static string V(Vector4 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + "," + F(v.w) + ")"; }
        public static string V(Quaternion q) { return "(" + F(q.x) + "," + F(q.y) + "," + F(q.z) + "," + F(q.w) + ")"; }
        public static string V(Rect r) { return "(" + F(r.x) + "," + F(r.y) + "," + F(r.width) + "," + F(r.height) + ")"; }
        public static string V(Color c) { return "(" + F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(c.a) + ")"; }
        public static string V(Color32 c) { return "(" + c.r + "," + c.g + "," + c.b + "," + c.a + ")"; }
        public static string V(Bounds b) { return V(b.center) + V(b.extents); }
        public static string V(Matrix4x4 m)
        {
            return "[" + F(m.m00) + "," + F(m.m01) + "," + F(m.m02) + "," + F(m.m03) + ";" + F(m.m10) + "," + F(m.m11) + "," +
                   F(m.m12) + "," + F(m.m13) + ";" + F(m.m20) + "," + F(m.m21) + "," + F(m.m22) + "," + F(m.m23) + ";" +
                   F(m.m30) + "," + F(m.m31) + "," + F(m.m32) + "," + F(m.m33) + "]";
        }
        public static string Seq<T>(IList<T> items, Func<T, string> each)
        {
            if (items == null) return "<null>";
            StringBuilder b = new StringBuilder("{");
            for (int i = 0; i < items.Count; i++) { if (i > 0) b.Append(","); b.Append(each(items[i])); }
            return b.Append("}").ToString();
        }
    }

    [Serializable]
    public class Enemy
    {
        public int health;
        public string name;
        public Texture2D portrait;
        public string Describe() { return "Enemy(" + health + "," + Text.S(name) + "," + Text.Ref(portrait) + ")"; }
    }

    [Serializable]
    public struct Point
    {
        public int x;
        public float y;
        public string Describe() { return "Point(" + x + "," + Text.F(y) + ")"; }
    }

    // A first field holding a native pointer, with no finalizer to free it.
    public class NativeSlotHolder { private IntPtr m_Ptr; }

    // Not marked serializable: fields of this type are left out.
    public class Plain { public int value; }

    // A linked node holding its own type is left out (no cycles through plain classes).
    [Serializable]
    public class Node { public int value; public Node next; }

    [Serializable] public class Level1 { public int value; public Level2 next; public int[] numbers; }
    [Serializable] public class Level2 { public int value; public Level3 next; public int[] numbers; }
    [Serializable] public class Level3 { public int value; public Level4 next; public int[] numbers; }
    [Serializable] public class Level4 { public int value; public Level5 next; public int[] numbers; }
    [Serializable] public class Level5 { public int value; public Level6 next; public int[] numbers; }
    [Serializable] public class Level6 { public int value; public Level7 next; public int[] numbers; }
    [Serializable] public class Level7 { public int value; public Level8 next; public int[] numbers; }
    [Serializable] public class Level8 { public int value; public Level9 next; public int[] numbers; public List<int> list; }
    [Serializable] public class Level9 { public int value; }

    [Serializable]
    public class BaseFields
    {
        public int baseValue;
        private int basePrivate;
    }

    [Serializable, SerializePrivateVariables]
    public class PrivateFields : BaseFields
    {
        private int secret;
        public int open;
    }

    public class CallbackCounts
    {
        public static int Before;
        public static int After;
        public static void Reset() { Before = 0; After = 0; }
    }

    [Serializable]
    public class Counted : ISerializationCallbackReceiver
    {
        public int value;
        public void OnBeforeSerialize() { CallbackCounts.Before++; }
        public void OnAfterDeserialize() { CallbackCounts.After++; }
    }

    public class CallbackScript : MonoBehaviour, ISerializationCallbackReceiver
    {
        public int value;
        public Counted nested;
        public Counted[] many;
        public void OnBeforeSerialize() { CallbackCounts.Before++; }
        public void OnAfterDeserialize() { CallbackCounts.After++; }
    }

    public class ThrowingCallback : MonoBehaviour, ISerializationCallbackReceiver
    {
        public int value;
        public void OnBeforeSerialize() { throw new InvalidOperationException("before failed"); }
        public void OnAfterDeserialize() { throw new InvalidOperationException("after failed"); }
    }

    public class RuleScript : MonoBehaviour
    {
        public int first;
        private int hidden;
        [SerializeField] private int shown;
        public static int staticField;
        public readonly int readOnly;
        [NonSerialized] public int notSerialized;
        public Action callback;
        public Plain plain;
        public Node node;
        public RuleScript self;
        public LongEnum longEnum;
        public ShortEnum shortEnum;
        public ByteEnum byteEnum;
        public PrivateFields privateFields;
        public Level1 chain;
        public object anything;
        public long wide;
    }

    public class DerivedRuleScript : RuleScript
    {
        public int last;
    }

    // The same script before and after a change of its fields.
    public class OldLayout : MonoBehaviour
    {
        public byte amount;
        public float ratio;
        public int kept;
        public string removed = "gone";
        public int[] numbers = { 1, 2 };
        public Texture2D texture;
    }

    public class NewLayout : MonoBehaviour
    {
        public int amount;
        public int ratio = 9;
        public int kept;
        public int added = 77;
        public List<int> list;
        public int[] numbers;
        public Texture2D texture;
        public string Describe()
        {
            return "amount=" + amount + " ratio=" + ratio + " kept=" + kept + " added=" + added + " list=" + Text.Seq(list, x => x.ToString()) +
                   " numbers=" + Text.Seq(numbers, x => x.ToString()) + " texture=" + Text.Ref(texture);
        }
    }

    // A few values whose stored bytes the tests check one by one.
    public class ByteLayout : MonoBehaviour
    {
        public bool flag = true;
        public double precise = 1.0;
        public Color32 color32;
        public string empty;
    }

    // Compiled by two threads at once.
    public class RacedScript : MonoBehaviour
    {
        public int number;
        public string text;
        public Enemy enemy;
        public List<Vector3> points;
    }

    public class ReferencesOnly : MonoBehaviour
    {
        public int number;
        public string text;
    }

    public class FieldMatrix : MonoBehaviour
    {
        public bool flag;
        public byte small;
        public int number;
        public float ratio;
        public double precise;
        public ByteEnum byteEnum;
        public IntEnum intEnum;
        public string text;
        public string nullText;
        public Vector2 v2;
        public Vector3 v3;
        public Vector4 v4;
        public Quaternion rotation;
        public Rect rect;
        public Matrix4x4 matrix;
        public Bounds bounds;
        public Color color;
        public Color32 color32;
        public LayerMask mask;
        public Texture2D texture;
        public Texture2D nullTexture;
        public FieldMatrix other;
        public Enemy enemy;
        public Enemy nullEnemy;
        public Point point;
        public AnimationCurve curve;
        public AnimationCurve nullCurve;
        public Gradient gradient;
        public RectOffset offset;
        public GUIStyle style;

        public bool[] flags;
        public byte[] bytes;
        public int[] numbers;
        public int[] nullNumbers;
        public float[] ratios;
        public double[] precises;
        public IntEnum[] enums;
        public string[] texts;
        public Vector2[] points2;
        public Vector3[] points;
        public Quaternion[] rotations;
        public Rect[] rects;
        public Matrix4x4[] matrices;
        public Bounds[] boxes;
        public Color[] colors;
        public Color32[] colors32;
        public LayerMask[] masks;
        public Texture2D[] textures;
        public Enemy[] enemies;
        public Point[] pointArray;
        public AnimationCurve[] curves;
        public Gradient[] gradients;
        public RectOffset[] offsets;
        public GUIStyle[] styles;

        public List<int> numberList;
        public List<float> ratioList;
        public List<string> textList;
        public List<Vector3> pointList;
        public List<Texture2D> textureList;
        public List<Enemy> enemyList;
        public List<GUIStyle> styleList;

        // Fills every field with values that differ from the defaults; the native test supplies
        // the texture and the wrapper values' contents.
        public void Fill(Texture2D tex, FieldMatrix peer)
        {
            flag = true; small = 250; number = -123456; ratio = 1.5f; precise = Math.PI;
            byteEnum = ByteEnum.Big; intEnum = IntEnum.Low;
            text = "h\u00e9llo"; nullText = null;
            v2.x = 1; v2.y = 2; v3.x = 3; v3.y = 4; v3.z = 5; v4.x = 6; v4.y = 7; v4.z = 8; v4.w = 9;
            rotation.x = 0.1f; rotation.y = 0.2f; rotation.z = 0.3f; rotation.w = 0.9f;
            rect.x = 10; rect.y = 20; rect.width = 30; rect.height = 40;
            matrix.m00 = 1; matrix.m01 = 2; matrix.m02 = 3; matrix.m03 = 4; matrix.m10 = 5; matrix.m12 = 6; matrix.m23 = 7; matrix.m30 = 8; matrix.m33 = 9;
            bounds.center.x = 1; bounds.center.y = 2; bounds.center.z = 3; bounds.extents.x = 4; bounds.extents.y = 5; bounds.extents.z = 6;
            color.r = 0.25f; color.g = 0.5f; color.b = 0.75f; color.a = 1;
            color32.r = 1; color32.g = 2; color32.b = 3; color32.a = 4;
            mask.value = 0x12345678;
            texture = tex; nullTexture = null; other = peer;
            enemy = new Enemy(); enemy.health = 42; enemy.name = "orc"; enemy.portrait = tex;
            nullEnemy = null;
            point.x = -9; point.y = 0.125f;
            curve = new AnimationCurve(new Keyframe(0, 1, 0, 0), new Keyframe(2, 3, 0.5f, -0.5f));
            nullCurve = null;
            gradient = new Gradient(); offset = new RectOffset(); style = new GUIStyle();

            flags = new bool[] { true, false, true };
            bytes = new byte[] { 1, 2, 3, 4, 5 };
            numbers = new int[] { -1, 0, 1, int.MaxValue };
            nullNumbers = null;
            ratios = new float[] { 0.5f, -2.25f };
            precises = new double[] { 1e300, -1.0 / 3 };
            enums = new IntEnum[] { IntEnum.High, IntEnum.Mid };
            texts = new string[] { "one", null, "" };
            points2 = new Vector2[2]; points2[1].x = 5;
            points = new Vector3[3]; points[0].x = 1; points[2].z = 9;
            rotations = new Quaternion[1]; rotations[0].w = 1;
            rects = new Rect[1]; rects[0].height = 3;
            matrices = new Matrix4x4[2]; matrices[1].m01 = 4; matrices[1].m10 = 5;
            boxes = new Bounds[1]; boxes[0].extents.y = 2;
            colors = new Color[1]; colors[0].g = 1;
            colors32 = new Color32[2]; colors32[0].r = 10; colors32[1].a = 200;
            masks = new LayerMask[1]; masks[0].value = -1;
            textures = new Texture2D[] { tex, null };
            enemies = new Enemy[] { new Enemy(), null };
            enemies[0].health = 7; enemies[0].name = "goblin";
            pointArray = new Point[2]; pointArray[1].x = 3;
            curves = new AnimationCurve[] { new AnimationCurve(new Keyframe(1, 1, 0, 0)), null };
            gradients = new Gradient[] { new Gradient() };
            offsets = new RectOffset[] { new RectOffset(), null };
            styles = new GUIStyle[] { new GUIStyle() };

            numberList = new List<int>(8); numberList.Add(3); numberList.Add(4); numberList.Add(5);
            ratioList = new List<float>(); ratioList.Add(0.75f);
            textList = new List<string>(); textList.Add("a"); textList.Add(null);
            pointList = new List<Vector3>(); pointList.Add(v3);
            textureList = new List<Texture2D>(); textureList.Add(tex);
            enemyList = new List<Enemy>(); enemyList.Add(null); enemyList.Add(enemy);
            styleList = new List<GUIStyle>(); styleList.Add(new GUIStyle());
        }

        public string Describe()
        {
            StringBuilder b = new StringBuilder();
            b.Append("flag=").Append(flag).Append(" small=").Append(small).Append(" number=").Append(number)
             .Append(" ratio=").Append(Text.F(ratio)).Append(" precise=").Append(Text.D(precise))
             .Append(" byteEnum=").Append(byteEnum).Append(" intEnum=").Append(intEnum)
             .Append(" text=").Append(Text.S(text)).Append(" nullText=").Append(Text.S(nullText))
             .Append(" v2=").Append(Text.V(v2)).Append(" v3=").Append(Text.V(v3)).Append(" v4=").Append(Text.V(v4))
             .Append(" rotation=").Append(Text.V(rotation)).Append(" rect=").Append(Text.V(rect))
             .Append(" matrix=").Append(Text.V(matrix)).Append(" bounds=").Append(Text.V(bounds))
             .Append(" color=").Append(Text.V(color)).Append(" color32=").Append(Text.V(color32))
             .Append(" mask=").Append(mask.value)
             .Append(" texture=").Append(Text.Ref(texture)).Append(" nullTexture=").Append(Text.Ref(nullTexture))
             .Append(" other=").Append(Text.Ref(other))
             .Append(" enemy=").Append(enemy == null ? "<null>" : enemy.Describe())
             .Append(" nullEnemy=").Append(nullEnemy == null ? "<null>" : nullEnemy.Describe())
             .Append(" point=").Append(point.Describe())
             .Append(" curve=").Append(curve == null ? "<null>" : "set").Append(" nullCurve=").Append(nullCurve == null ? "<null>" : "set")
             .Append("\nflags=").Append(Text.Seq(flags, x => x.ToString()))
             .Append(" bytes=").Append(Text.Seq(bytes, x => x.ToString()))
             .Append(" numbers=").Append(Text.Seq(numbers, x => x.ToString()))
             .Append(" nullNumbers=").Append(Text.Seq(nullNumbers, x => x.ToString()))
             .Append(" ratios=").Append(Text.Seq(ratios, Text.F))
             .Append(" precises=").Append(Text.Seq(precises, Text.D))
             .Append(" enums=").Append(Text.Seq(enums, x => x.ToString()))
             .Append(" texts=").Append(Text.Seq(texts, Text.S))
             .Append(" points2=").Append(Text.Seq(points2, Text.V))
             .Append(" points=").Append(Text.Seq(points, Text.V))
             .Append(" rotations=").Append(Text.Seq(rotations, Text.V))
             .Append(" rects=").Append(Text.Seq(rects, Text.V))
             .Append(" matrices=").Append(Text.Seq(matrices, Text.V))
             .Append(" boxes=").Append(Text.Seq(boxes, Text.V))
             .Append(" colors=").Append(Text.Seq(colors, Text.V))
             .Append(" colors32=").Append(Text.Seq(colors32, Text.V))
             .Append(" masks=").Append(Text.Seq(masks, x => x.value.ToString()))
             .Append(" textures=").Append(Text.Seq(textures, Text.Ref))
             .Append(" enemies=").Append(Text.Seq(enemies, x => x == null ? "<null>" : x.Describe()))
             .Append(" pointArray=").Append(Text.Seq(pointArray, x => x.Describe()))
             .Append(" curves=").Append(Text.Seq(curves, x => x == null ? "<null>" : "set"))
             .Append(" gradients=").Append(Text.Seq(gradients, x => x == null ? "<null>" : "set"))
             .Append(" offsets=").Append(Text.Seq(offsets, x => x == null ? "<null>" : "set"))
             .Append(" styles=").Append(Text.Seq(styles, x => x == null ? "<null>" : "set"))
             .Append("\nnumberList=").Append(Text.Seq(numberList, x => x.ToString()))
             .Append(" ratioList=").Append(Text.Seq(ratioList, Text.F))
             .Append(" textList=").Append(Text.Seq(textList, Text.S))
             .Append(" pointList=").Append(Text.Seq(pointList, Text.V))
             .Append(" textureList=").Append(Text.Seq(textureList, Text.Ref))
             .Append(" enemyList=").Append(Text.Seq(enemyList, x => x == null ? "<null>" : x.Describe()))
             .Append(" styleList=").Append(Text.Seq(styleList, x => x == null ? "<null>" : "set"));
            return b.ToString();
        }

        public int NumberListCapacity() { return numberList == null ? -1 : numberList.Capacity; }
        public object NumbersArray() { return numbers; }
    }

    // Twenty fields of the common kinds, for the reading benchmark.
    public class TwentyFields : MonoBehaviour
    {
        public int a0, a1, a2, a3, a4;
        public float f0, f1, f2, f3, f4;
        public bool b0, b1;
        public Vector3 position;
        public Quaternion rotation;
        public Color color;
        public string label;
        public IntEnum mode;
        public double weight;
        public Texture2D texture;
        public int[] values;

        public void Fill(int seed, Texture2D tex)
        {
            a0 = seed; a1 = seed + 1; a2 = seed + 2; a3 = seed + 3; a4 = seed + 4;
            f0 = seed * 0.5f; f1 = 1; f2 = 2; f3 = 3; f4 = 4;
            b0 = true; b1 = (seed & 1) != 0;
            position.x = seed; rotation.w = 1; color.r = 0.5f; color.a = 1;
            label = "component " + seed;
            mode = IntEnum.High; weight = seed * 0.25; texture = tex;
            values = new int[] { seed, seed * 2, seed * 3, seed * 4 };
        }
    }
}
