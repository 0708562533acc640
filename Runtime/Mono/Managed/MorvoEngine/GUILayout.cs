using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // A size rule for one automatically laid out control.
    public sealed class GUILayoutOption
    {
        internal enum Kind { FixedWidth, FixedHeight, StretchWidth, StretchHeight, MinWidth, MaxWidth, MinHeight, MaxHeight }
        internal readonly Kind kind;
        internal readonly float value;
        internal GUILayoutOption(Kind kind, float value) { this.kind = kind; this.value = value; }
    }

    // Controls placed by automatic layout: the layout event collects what each OnGUI (or window
    // function) asks for, the events after it hand out the rects computed from that.
    public class GUILayout
    {
        public static GUILayoutOption Width(float width) { return new GUILayoutOption(GUILayoutOption.Kind.FixedWidth, width); }
        public static GUILayoutOption Height(float height) { return new GUILayoutOption(GUILayoutOption.Kind.FixedHeight, height); }
        public static GUILayoutOption ExpandWidth(bool expand) { return new GUILayoutOption(GUILayoutOption.Kind.StretchWidth, expand ? 1 : 0); }
        public static GUILayoutOption ExpandHeight(bool expand) { return new GUILayoutOption(GUILayoutOption.Kind.StretchHeight, expand ? 1 : 0); }
        public static GUILayoutOption MinWidth(float minWidth) { return new GUILayoutOption(GUILayoutOption.Kind.MinWidth, minWidth); }
        public static GUILayoutOption MaxWidth(float maxWidth) { return new GUILayoutOption(GUILayoutOption.Kind.MaxWidth, maxWidth); }
        public static GUILayoutOption MinHeight(float minHeight) { return new GUILayoutOption(GUILayoutOption.Kind.MinHeight, minHeight); }
        public static GUILayoutOption MaxHeight(float maxHeight) { return new GUILayoutOption(GUILayoutOption.Kind.MaxHeight, maxHeight); }

        public static void Label(string text, params GUILayoutOption[] options) { Label(GUIContent.Temp(text), GUI.SkinStyle("label"), options); }
        public static void Label(GUIContent content, params GUILayoutOption[] options) { Label(content, GUI.SkinStyle("label"), options); }
        public static void Label(GUIContent content, GUIStyle style, params GUILayoutOption[] options)
        {
            GUI.Label(GUILayoutUtility.GetRect(content, style, options), content, style);
        }

        public static void Box(string text, params GUILayoutOption[] options) { Label(GUIContent.Temp(text), GUI.SkinStyle("box"), options); }

        public static string TextField(string text, params GUILayoutOption[] options) { return TextField(text, -1, GUI.SkinStyle("textfield"), options); }
        public static string TextField(string text, int maxLength, params GUILayoutOption[] options) { return TextField(text, maxLength, GUI.SkinStyle("textfield"), options); }
        public static string TextField(string text, int maxLength, GUIStyle style, params GUILayoutOption[] options)
        {
            Rect position = GUILayoutUtility.GetRect(GUIContent.Temp(text != null ? text : ""), style, options);
            return GUI.TextField(position, text, maxLength, style);
        }
        public static string PasswordField(string password, char maskChar, params GUILayoutOption[] options)
        {
            return PasswordField(password, maskChar, -1, GUI.SkinStyle("textfield"), options);
        }
        public static string PasswordField(string password, char maskChar, int maxLength, params GUILayoutOption[] options)
        {
            return PasswordField(password, maskChar, maxLength, GUI.SkinStyle("textfield"), options);
        }
        public static string PasswordField(string password, char maskChar, int maxLength, GUIStyle style, params GUILayoutOption[] options)
        {
            // Room for the mask characters, not for the password's own.
            string shown = new string(maskChar == '\0' ? '*' : maskChar, password != null ? password.Length : 0);
            Rect position = GUILayoutUtility.GetRect(GUIContent.Temp(shown), style, options);
            return GUI.PasswordField(position, password, maskChar, maxLength, style);
        }
        public static string TextArea(string text, params GUILayoutOption[] options)
        {
            GUIStyle style = GUI.SkinStyle("textarea");
            Rect position = GUILayoutUtility.GetRect(GUIContent.Temp(text != null ? text : ""), style, options);
            return GUI.TextArea(position, text, -1, style);
        }

        public static float HorizontalSlider(float value, float leftValue, float rightValue, params GUILayoutOption[] options)
        {
            GUIStyle slider = GUI.SkinStyle("horizontalslider");
            Rect position = GUILayoutUtility.GetRect(GUIContent.none, slider, options);
            return GUI.HorizontalSlider(position, value, leftValue, rightValue, slider, GUI.SkinStyle("horizontalsliderthumb"));
        }
        public static float VerticalSlider(float value, float topValue, float bottomValue, params GUILayoutOption[] options)
        {
            GUIStyle slider = GUI.SkinStyle("verticalslider");
            Rect position = GUILayoutUtility.GetRect(GUIContent.none, slider, options);
            return GUI.VerticalSlider(position, value, topValue, bottomValue, slider, GUI.SkinStyle("verticalsliderthumb"));
        }

        public static bool Button(string text, params GUILayoutOption[] options) { return Button(GUIContent.Temp(text), GUI.SkinStyle("button"), options); }
        public static bool Button(GUIContent content, params GUILayoutOption[] options) { return Button(content, GUI.SkinStyle("button"), options); }
        public static bool Button(GUIContent content, GUIStyle style, params GUILayoutOption[] options)
        {
            return GUI.Button(GUILayoutUtility.GetRect(content, style, options), content, style);
        }

        public static bool RepeatButton(string text, params GUILayoutOption[] options) { return RepeatButton(GUIContent.Temp(text), GUI.SkinStyle("button"), options); }
        public static bool RepeatButton(GUIContent content, params GUILayoutOption[] options) { return RepeatButton(content, GUI.SkinStyle("button"), options); }
        public static bool RepeatButton(GUIContent content, GUIStyle style, params GUILayoutOption[] options)
        {
            return GUI.RepeatButton(GUILayoutUtility.GetRect(content, style, options), content, style);
        }

        public static int Toolbar(int selected, string[] texts, params GUILayoutOption[] options) { return Toolbar(selected, GUI.Contents(texts), GUI.SkinStyle("button"), options); }
        public static int Toolbar(int selected, Texture[] images, params GUILayoutOption[] options) { return Toolbar(selected, GUI.Contents(images), GUI.SkinStyle("button"), options); }
        public static int Toolbar(int selected, GUIContent[] contents, params GUILayoutOption[] options) { return Toolbar(selected, contents, GUI.SkinStyle("button"), options); }
        public static int Toolbar(int selected, string[] texts, GUIStyle style, params GUILayoutOption[] options) { return Toolbar(selected, GUI.Contents(texts), style, options); }
        public static int Toolbar(int selected, GUIContent[] contents, GUIStyle style, params GUILayoutOption[] options)
        {
            return SelectionGrid(selected, contents, contents != null ? contents.Length : 0, style, options);
        }
        public static int SelectionGrid(int selected, string[] texts, int xCount, params GUILayoutOption[] options) { return SelectionGrid(selected, GUI.Contents(texts), xCount, GUI.SkinStyle("button"), options); }
        public static int SelectionGrid(int selected, Texture[] images, int xCount, params GUILayoutOption[] options) { return SelectionGrid(selected, GUI.Contents(images), xCount, GUI.SkinStyle("button"), options); }
        public static int SelectionGrid(int selected, GUIContent[] contents, int xCount, params GUILayoutOption[] options) { return SelectionGrid(selected, contents, xCount, GUI.SkinStyle("button"), options); }
        public static int SelectionGrid(int selected, string[] texts, int xCount, GUIStyle style, params GUILayoutOption[] options) { return SelectionGrid(selected, GUI.Contents(texts), xCount, style, options); }
        // The grid takes as many cells of the largest content's size as it has, with the style's
        // spacing between them.
        public static int SelectionGrid(int selected, GUIContent[] contents, int xCount, GUIStyle style, params GUILayoutOption[] options)
        {
            int count = contents != null ? contents.Length : 0;
            int columns = Math.Max(1, Math.Min(xCount, count));
            int rows = count > 0 ? (count + columns - 1) / columns : 0;
            float cellWidth = 0, cellHeight = 0;
            for (int i = 0; i < count; ++i)
            {
                Vector2 size = GUILayoutUtility.MeasureContent(contents[i] != null ? contents[i] : GUIContent.none, style);
                cellWidth = Math.Max(cellWidth, size.x);
                cellHeight = Math.Max(cellHeight, size.y);
            }
            float spacingX = 0, spacingY = 0;
            if (style != null)
            {
                RectOffset margin = style.margin;
                spacingX = Math.Max(margin.left, margin.right);
                spacingY = Math.Max(margin.top, margin.bottom);
            }
            float width = columns * cellWidth + spacingX * (columns - 1);
            float height = rows * cellHeight + spacingY * Math.Max(0, rows - 1);
            return GUI.SelectionGrid(GUILayoutUtility.GetRect(width, height, style, options), selected, contents, xCount, style);
        }

        public static bool Toggle(bool value, string text, params GUILayoutOption[] options) { return Toggle(value, GUIContent.Temp(text), GUI.SkinStyle("toggle"), options); }
        public static bool Toggle(bool value, GUIContent content, GUIStyle style, params GUILayoutOption[] options)
        {
            return GUI.Toggle(GUILayoutUtility.GetRect(content, style, options), value, content, style);
        }

        // Fixed room along the enclosing group's direction.
        public static void Space(float pixels) { GUILayoutUtility.AddSpace(pixels, false); }
        // Room that takes what the other entries leave.
        public static void FlexibleSpace() { GUILayoutUtility.AddSpace(0, true); }

        public static void BeginHorizontal(params GUILayoutOption[] options) { GUILayoutUtility.BeginGroup(false, null, options); }
        public static void BeginHorizontal(GUIStyle style, params GUILayoutOption[] options) { GUILayoutUtility.BeginGroup(false, style, options); }
        public static void EndHorizontal() { GUILayoutUtility.EndGroup(); }
        public static void BeginVertical(params GUILayoutOption[] options) { GUILayoutUtility.BeginGroup(true, null, options); }
        public static void BeginVertical(GUIStyle style, params GUILayoutOption[] options) { GUILayoutUtility.BeginGroup(true, style, options); }
        public static void EndVertical() { GUILayoutUtility.EndGroup(); }

        // A vertical group that shows through a scroll view: it takes the room its options and its
        // group give it, and its controls are laid out in a view as large as they need.
        public static Vector2 BeginScrollView(Vector2 scrollPosition, params GUILayoutOption[] options)
        {
            GUILayoutUtility.Entry view = GUILayoutUtility.BeginScrollViewGroup(options);
            bool clipped = view != null && Event.current.type != EventType.Layout;
            s_ScrollViewClips.Push(clipped);
            return clipped ? GUI.BeginScrollView(view.rect, scrollPosition, view.viewRect) : scrollPosition;
        }
        public static void EndScrollView()
        {
            GUILayoutUtility.EndGroup();
            if (s_ScrollViewClips.Count > 0 && s_ScrollViewClips.Pop())
                GUI.EndScrollView();
        }
        // Whether each open layout scroll view pushed a clip (none in the layout event). An OnGUI that
        // threw between begin and end leaves entries behind: every OnGUI starts with none.
        static readonly Stack<bool> s_ScrollViewClips = new Stack<bool>();
        internal static void ForgetOpenScrollViews() { s_ScrollViewClips.Clear(); }
        // A vertical group at a fixed place on the screen.
        public static void BeginArea(Rect screenRect) { GUILayoutUtility.BeginArea(screenRect); }
        public static void EndArea() { GUILayoutUtility.EndGroup(); }

        // A window whose function lays its controls out automatically inside the window, within the
        // window style's padding. The window grows to hold them: its size is at least the one given
        // and what the controls need; Width/Height fix a side, Min/Max bound it.
        public static Rect Window(int id, Rect screenRect, GUI.WindowFunction func, string text, params GUILayoutOption[] options)
        {
            return Window(id, screenRect, func, GUIContent.Temp(text), GUI.SkinStyle("window"), options);
        }
        public static Rect Window(int id, Rect screenRect, GUI.WindowFunction func, GUIContent content, params GUILayoutOption[] options)
        {
            return Window(id, screenRect, func, content, GUI.SkinStyle("window"), options);
        }
        public static Rect Window(int id, Rect screenRect, GUI.WindowFunction func, GUIContent content, GUIStyle style,
                                  params GUILayoutOption[] options)
        {
            GUILayoutUtility.SetWindowOptions(id, options);
            return GUI.DoWindow(id, screenRect, func, content, style, GUI.skin, false);
        }
    }

    public partial class GUILayoutUtility
    {
        internal sealed class Entry
        {
            public float minWidth, minHeight;
            public bool stretchWidth = true, stretchHeight;
            public float maxWidth = float.MaxValue, maxHeight = float.MaxValue;
            public Rect rect;
            // Groups only.
            public bool isGroup, vertical, isArea;
            public List<Entry> children;
            public int cursor;
            // Room kept around the entry (its style's margins) and, for groups, inside it.
            public float marginLeft, marginRight, marginTop, marginBottom;
            public float paddingLeft, paddingRight, paddingTop, paddingBottom;
            // Scroll views: what their controls need, and the view those are laid out in.
            public bool isScrollView;
            public float contentMinWidth, contentMinHeight;
            public Rect viewRect;
            // Groups drawn with a style.
            public GUIStyle style;

            public void TakeSpacing(GUIStyle from, bool withPadding)
            {
                if (from == null)
                    return;
                RectOffset margin = from.margin;
                marginLeft = margin.left;
                marginRight = margin.right;
                marginTop = margin.top;
                marginBottom = margin.bottom;
                if (!withPadding)
                    return;
                RectOffset padding = from.padding;
                paddingLeft = padding.left;
                paddingRight = padding.right;
                paddingTop = padding.top;
                paddingBottom = padding.bottom;
            }

            public void Apply(GUILayoutOption[] options)
            {
                if (options == null)
                    return;
                foreach (GUILayoutOption option in options)
                {
                    if (option == null)
                        continue;
                    switch (option.kind)
                    {
                    case GUILayoutOption.Kind.FixedWidth: minWidth = option.value; stretchWidth = false; break;
                    case GUILayoutOption.Kind.FixedHeight: minHeight = option.value; stretchHeight = false; break;
                    case GUILayoutOption.Kind.StretchWidth: stretchWidth = option.value != 0; break;
                    case GUILayoutOption.Kind.StretchHeight: stretchHeight = option.value != 0; break;
                    case GUILayoutOption.Kind.MinWidth: minWidth = option.value; maxWidth = Math.Max(maxWidth, minWidth); break;
                    case GUILayoutOption.Kind.MaxWidth: maxWidth = option.value; minWidth = Math.Min(minWidth, maxWidth); break;
                    case GUILayoutOption.Kind.MinHeight: minHeight = option.value; maxHeight = Math.Max(maxHeight, minHeight); break;
                    case GUILayoutOption.Kind.MaxHeight: maxHeight = option.value; minHeight = Math.Min(minHeight, maxHeight); break;
                    }
                }
            }
        }

        // What one OnGUI or one window function laid out, kept from its layout event to the next.
        internal sealed class LayoutCache
        {
            public Entry root;
            public readonly Stack<Entry> groups = new Stack<Entry>();
            public int lastFrame;
            // Windows: whether the window takes the size its controls need, and the size options
            // its last GUILayout.Window gave.
            public bool sizeToContent;
            public GUILayoutOption[] windowOptions;
        }

        // Records of behaviours and windows gone for a frame are dropped once there are many.
        const int kCachesKeptWithoutPruning = 256;

        static readonly Dictionary<int, LayoutCache> s_Behaviours = new Dictionary<int, LayoutCache>();
        static readonly Dictionary<int, LayoutCache> s_Windows = new Dictionary<int, LayoutCache>();
        static LayoutCache s_Current;
        static readonly Rect kLayoutRect = new Rect { x = 0, y = 0, width = 1, height = 1 };

        static bool IsLayoutEvent() { return Event.current != null && Event.current.type == EventType.Layout; }

        static LayoutCache Find(Dictionary<int, LayoutCache> caches, int key)
        {
            LayoutCache cache;
            if (!caches.TryGetValue(key, out cache))
            {
                if (caches.Count >= kCachesKeptWithoutPruning)
                    Prune(caches);
                caches[key] = cache = new LayoutCache();
            }
            cache.lastFrame = Time.frameCount;
            return cache;
        }

        static LayoutCache Begin(Dictionary<int, LayoutCache> caches, int key)
        {
            LayoutCache cache = Find(caches, key);
            if (IsLayoutEvent() || cache.root == null)
                cache.root = NewGroup(true);
            else
                ResetCursors(cache.root);
            cache.groups.Clear();
            cache.groups.Push(cache.root);
            return cache;
        }

        static void Prune(Dictionary<int, LayoutCache> caches)
        {
            int frame = Time.frameCount;
            List<int> stale = new List<int>();
            foreach (KeyValuePair<int, LayoutCache> pair in caches)
                if (frame - pair.Value.lastFrame > 1)
                    stale.Add(pair.Key);
            foreach (int key in stale)
                caches.Remove(key);
        }

        // Called by GUIUtility.BeginGUI for behaviours that lay themselves out.
        internal static void BeginBehaviour(int instanceID) { s_Current = Begin(s_Behaviours, instanceID); }

        // After the layout event: the behaviour's controls share the screen.
        internal static void EndBehaviour(bool layout)
        {
            if (layout && s_Current != null && IsLayoutEvent())
                Place(s_Current.root, new Rect { x = 0, y = 0, width = Screen.width, height = Screen.height });
            s_Current = null;
        }

        internal static void Clear() { s_Current = null; }

        internal static void SetWindowOptions(int windowID, GUILayoutOption[] options)
        {
            Find(s_Windows, windowID).windowOptions = options;
        }

        // Around a window function: its controls share the window's client area.
        internal static object BeginWindow(int windowID, GUIStyle style, bool sizeToContent)
        {
            LayoutCache outer = s_Current;
            s_Current = Begin(s_Windows, windowID);
            s_Current.sizeToContent = sizeToContent;
            if (style != null)
            {
                RectOffset padding = style.padding;
                s_Current.root.paddingLeft = padding.left;
                s_Current.root.paddingRight = padding.right;
                s_Current.root.paddingTop = padding.top;
                s_Current.root.paddingBottom = padding.bottom;
            }
            return outer;
        }

        internal static void EndWindow(object outer, int windowID, float width, float height)
        {
            if (s_Current != null && IsLayoutEvent())
            {
                float laidWidth = width, laidHeight = height;
                if (s_Current.sizeToContent)
                    SizeWindowToContent(s_Current, windowID, ref laidWidth, ref laidHeight);
                Place(s_Current.root, new Rect { x = 0, y = 0, width = laidWidth, height = laidHeight });
            }
            s_Current = outer as LayoutCache;
        }

        // The window's new size, handed to the window list so that the events after this layout
        // (and the rect its GUILayout.Window returns) see it.
        static void SizeWindowToContent(LayoutCache cache, int windowID, ref float width, ref float height)
        {
            CalcMinSize(cache.root);
            float w = Math.Max(width, cache.root.minWidth), h = Math.Max(height, cache.root.minHeight);
            if (cache.windowOptions != null)
            {
                foreach (GUILayoutOption option in cache.windowOptions)
                {
                    if (option == null)
                        continue;
                    switch (option.kind)
                    {
                    case GUILayoutOption.Kind.FixedWidth: w = option.value; break;
                    case GUILayoutOption.Kind.FixedHeight: h = option.value; break;
                    case GUILayoutOption.Kind.MinWidth: w = Math.Max(w, option.value); break;
                    case GUILayoutOption.Kind.MaxWidth: w = Math.Min(w, option.value); break;
                    case GUILayoutOption.Kind.MinHeight: h = Math.Max(h, option.value); break;
                    case GUILayoutOption.Kind.MaxHeight: h = Math.Min(h, option.value); break;
                    }
                }
            }
            // Options that are no number leave the side as the script gave it.
            w = float.IsNaN(w) || float.IsInfinity(w) ? width : Math.Max(0, w);
            h = float.IsNaN(h) || float.IsInfinity(h) ? height : Math.Max(0, h);
            if (w == width && h == height)
                return;
            Rect rect = GetWindowRect(windowID);
            rect.width = w;
            rect.height = h;
            MoveWindow(windowID, rect);
            width = w;
            height = h;
        }

        static Entry NewGroup(bool vertical)
        {
            return new Entry { isGroup = true, vertical = vertical, children = new List<Entry>() };
        }

        static void ResetCursors(Entry root)
        {
            foreach (Entry group in GroupsTopDown(root))
                group.cursor = 0;
        }

        // The entry the layout event recorded at this point; null when the script asks for more
        // controls than it laid out (its control set changed between the events).
        static Entry Next()
        {
            if (s_Current == null || s_Current.groups.Count == 0)
                return null;
            Entry group = s_Current.groups.Peek();
            return group.cursor < group.children.Count ? group.children[group.cursor++] : null;
        }

        static void Add(Entry entry)
        {
            if (s_Current != null && s_Current.groups.Count > 0)
                s_Current.groups.Peek().children.Add(entry);
        }

        public static Rect GetRect(GUIContent content, GUIStyle style, params GUILayoutOption[] options)
        {
            if (IsLayoutEvent())
            {
                Vector2 size = MeasureContent(content, style);
                Entry entry = new Entry { minWidth = size.x, minHeight = size.y };
                if (style != null)
                {
                    entry.stretchWidth = style.stretchWidth;
                    entry.stretchHeight = style.stretchHeight;
                    entry.TakeSpacing(style, false);
                }
                entry.Apply(options);
                Add(entry);
                return kLayoutRect;
            }
            Entry laidOut = Next();
            return laidOut != null ? laidOut.rect : new Rect();
        }

        public static Rect GetRect(float width, float height, params GUILayoutOption[] options)
        {
            if (IsLayoutEvent())
            {
                Entry entry = new Entry { minWidth = width, minHeight = height, stretchWidth = false };
                entry.Apply(options);
                Add(entry);
                return kLayoutRect;
            }
            Entry laidOut = Next();
            return laidOut != null ? laidOut.rect : new Rect();
        }

        // Room of a given size that otherwise takes the style's stretching and margins.
        public static Rect GetRect(float width, float height, GUIStyle style, params GUILayoutOption[] options)
        {
            if (IsLayoutEvent())
            {
                Entry entry = new Entry { minWidth = width, minHeight = height, stretchWidth = false };
                if (style != null)
                {
                    entry.stretchWidth = style.stretchWidth;
                    entry.stretchHeight = style.stretchHeight;
                    entry.TakeSpacing(style, false);
                }
                entry.Apply(options);
                Add(entry);
                return kLayoutRect;
            }
            Entry laidOut = Next();
            return laidOut != null ? laidOut.rect : new Rect();
        }

        internal static void AddSpace(float pixels, bool flexible)
        {
            if (IsLayoutEvent())
                Add(new Entry { minWidth = pixels, minHeight = pixels, stretchWidth = flexible, stretchHeight = flexible });
            else
                Next();
        }

        internal static void BeginGroup(bool vertical, GUIStyle style, GUILayoutOption[] options)
        {
            Entry group = OpenGroup(vertical, options, style, false);
            if (group != null && style != null && Event.current.type == EventType.Repaint)
                style.Draw(group.rect, GUIContent.none, false, false, false, false);
        }

        internal static Entry BeginScrollViewGroup(GUILayoutOption[] options)
        {
            Entry group = OpenGroup(true, options, null, true);
            return group != null && group.isScrollView ? group : null;
        }

        static Entry OpenGroup(bool vertical, GUILayoutOption[] options, GUIStyle style, bool scrollView)
        {
            if (s_Current == null)
                return null;
            Entry group;
            if (IsLayoutEvent())
            {
                group = NewGroup(vertical);
                group.style = style;
                group.TakeSpacing(style, true);
                if (scrollView)
                {
                    group.isScrollView = true;
                    group.stretchHeight = true;
                }
                group.Apply(options);
                Add(group);
            }
            else
            {
                group = Next();
                if (group == null || !group.isGroup || group.isScrollView != scrollView)
                    group = NewGroup(vertical);
            }
            s_Current.groups.Push(group);
            return group;
        }

        internal static void BeginArea(Rect screenRect)
        {
            if (s_Current == null)
                return;
            Entry area;
            if (IsLayoutEvent())
            {
                area = NewGroup(true);
                area.isArea = true;
                area.rect = screenRect;
                Add(area);
            }
            else
            {
                area = Next();
                if (area == null || !area.isGroup)
                    area = NewGroup(true);
            }
            s_Current.groups.Push(area);
        }

        internal static void EndGroup()
        {
            // The root stays: more ends than begins are ignored.
            if (s_Current != null && s_Current.groups.Count > 1)
                s_Current.groups.Pop();
        }

        // The room content needs with a style; without one, text gets a plain line and images
        // their size.
        internal static Vector2 MeasureContent(GUIContent content, GUIStyle style)
        {
            if (style != null)
                return style.CalcSize(content != null ? content : GUIContent.none);
            float width = 8, height = 20;
            if (content != null && content.image != null)
            {
                width += content.image.width;
                height = Math.Max(height, content.image.height);
            }
            if (content != null && content.text != null)
                width += 7 * content.text.Length;
            return new Vector2 { x = width, y = height };
        }

        static float StartMargin(Entry entry, bool vertical) { return vertical ? entry.marginTop : entry.marginLeft; }
        static float EndMargin(Entry entry, bool vertical) { return vertical ? entry.marginBottom : entry.marginRight; }
        static float AcrossMargins(Entry entry, bool vertical)
        {
            return vertical ? entry.marginLeft + entry.marginRight : entry.marginTop + entry.marginBottom;
        }

        // The room the margins take along the group: the first child's leading margin, the larger
        // of the two margins between neighbours, and the last child's trailing margin.
        static float MarginsAlong(Entry group)
        {
            float total = 0, previous = 0;
            bool first = true;
            foreach (Entry child in group.children)
            {
                if (child.isArea)
                    continue;
                float start = StartMargin(child, group.vertical);
                total += first ? start : Math.Max(previous, start);
                previous = EndMargin(child, group.vertical);
                first = false;
            }
            return first ? 0 : total + previous;
        }

        // Every group under root (itself included), each before the groups inside it. The walks
        // over groups use explicit stacks: a script may nest groups as deep as it likes.
        static List<Entry> GroupsTopDown(Entry root)
        {
            List<Entry> order = new List<Entry>();
            Stack<Entry> pending = new Stack<Entry>();
            if (root.isGroup)
                pending.Push(root);
            while (pending.Count > 0)
            {
                Entry group = pending.Pop();
                order.Add(group);
                foreach (Entry child in group.children)
                    if (child.isGroup)
                        pending.Push(child);
            }
            return order;
        }

        // Inner groups first, so that each group sums sizes already known.
        static void CalcMinSize(Entry root)
        {
            List<Entry> groups = GroupsTopDown(root);
            for (int i = groups.Count - 1; i >= 0; --i)
                CalcGroupMinSize(groups[i]);
        }

        static void CalcGroupMinSize(Entry group)
        {
            float along = MarginsAlong(group), across = 0;
            foreach (Entry child in group.children)
            {
                if (child.isArea)
                    continue;
                float childAlong = group.vertical ? child.minHeight : child.minWidth;
                float childAcross = group.vertical ? child.minWidth : child.minHeight;
                along += childAlong;
                across = Math.Max(across, childAcross + AcrossMargins(child, group.vertical));
            }
            float width = (group.vertical ? across : along) + group.paddingLeft + group.paddingRight;
            float height = (group.vertical ? along : across) + group.paddingTop + group.paddingBottom;
            if (group.isScrollView)
            {
                // What shows of a scroll view does not grow with its content.
                group.contentMinWidth = width;
                group.contentMinHeight = height;
                return;
            }
            group.minWidth = Math.Min(Math.Max(group.minWidth, width), group.maxWidth);
            group.minHeight = Math.Min(Math.Max(group.minHeight, height), group.maxHeight);
        }

        // Outer groups first: each group's rect is known before its children are placed in it.
        static void Place(Entry root, Rect rect)
        {
            CalcMinSize(root);
            root.rect = rect;
            Stack<Entry> pending = new Stack<Entry>();
            pending.Push(root);
            while (pending.Count > 0)
                PlaceGroup(pending.Pop(), pending);
        }

        // Places the group's children inside its rect; the child groups wait on pending.
        static void PlaceGroup(Entry group, Stack<Entry> pending)
        {
            Rect rect = group.rect;
            if (!group.isScrollView)
            {
                PlaceChildren(group, rect, pending);
                return;
            }
            // The view is as large as the content needs, and at least as large as what shows of it
            // beside the scrollbars the content makes necessary.
            float barWidth = GUI.BarThickness(GUI.SkinStyle("verticalscrollbar"), false);
            float barHeight = GUI.BarThickness(GUI.SkinStyle("horizontalscrollbar"), true);
            bool needVertical = group.contentMinHeight > rect.height;
            bool needHorizontal = group.contentMinWidth > rect.width - (needVertical ? barWidth : 0);
            if (needHorizontal && !needVertical)
                needVertical = group.contentMinHeight > rect.height - barHeight;
            float width = Math.Max(group.contentMinWidth, rect.width - (needVertical ? barWidth : 0));
            float height = Math.Max(group.contentMinHeight, rect.height - (needHorizontal ? barHeight : 0));
            group.viewRect = new Rect { x = 0, y = 0, width = width, height = height };
            PlaceChildren(group, group.viewRect, pending);
        }

        // What each entry that stretches along the group gets beyond its least size: an equal share
        // of the room the least sizes leave, where an entry its largest size stops early gives the
        // rest of its share to the others. The share only grows as entries stop, so they stop in the
        // order of their room (largest less least size): one walk in that order finds them, and the
        // share is then taken over the entries in group order, stopping any that rounding left out.
        static float StretchShare(Entry group, float available)
        {
            bool vertical = group.vertical;
            float used = 0;
            List<Entry> stretching = new List<Entry>();
            foreach (Entry child in group.children)
            {
                if (child.isArea)
                    continue;
                used += vertical ? child.minHeight : child.minWidth;
                if (vertical ? child.stretchHeight : child.stretchWidth)
                    stretching.Add(child);
            }
            int count = stretching.Count;
            if (count == 0)
                return 0;
            float free = Math.Max(0, available - used);
            float[] room = new float[count];
            int[] byRoom = new int[count];
            for (int i = 0; i < count; ++i)
            {
                room[i] = LargestAlong(stretching[i], vertical) - LeastAlong(stretching[i], vertical);
                byRoom[i] = i;
            }
            Array.Sort((float[])room.Clone(), byRoom);
            bool[] stopped = new bool[count];
            float freeLeft = free;
            int moving = count;
            foreach (int i in byRoom)
            {
                // An entry with a NaN size never stops; it does not end the walk either.
                if (float.IsNaN(room[i]))
                    continue;
                float share = Math.Max(0, freeLeft) / moving;
                if (!(LeastAlong(stretching[i], vertical) + share > LargestAlong(stretching[i], vertical)))
                    break;
                stopped[i] = true;
                freeLeft -= Math.Max(0, room[i]);
                --moving;
            }
            while (true)
            {
                freeLeft = free;
                moving = 0;
                for (int i = 0; i < count; ++i)
                {
                    if (stopped[i])
                        freeLeft -= Math.Max(0, room[i]);
                    else
                        ++moving;
                }
                if (moving == 0)
                    return 0;
                float share = Math.Max(0, freeLeft) / moving;
                bool stopping = false;
                for (int i = 0; i < count; ++i)
                {
                    if (!stopped[i] && LeastAlong(stretching[i], vertical) + share > LargestAlong(stretching[i], vertical))
                    {
                        stopped[i] = true;
                        stopping = true;
                    }
                }
                if (!stopping)
                    return share;
            }
        }

        static float LeastAlong(Entry entry, bool vertical) { return vertical ? entry.minHeight : entry.minWidth; }
        static float LargestAlong(Entry entry, bool vertical) { return vertical ? entry.maxHeight : entry.maxWidth; }

        // Entries get their least size along the group, plus an equal share of what is left when
        // they stretch that way; across the group they fill it when they stretch, else keep their
        // least size. Margins keep entries apart and away from the group's padded edges.
        static void PlaceChildren(Entry group, Rect rect, Stack<Entry> pending)
        {
            Rect inner = new Rect { x = rect.x + group.paddingLeft, y = rect.y + group.paddingTop,
                                    width = Math.Max(0, rect.width - group.paddingLeft - group.paddingRight),
                                    height = Math.Max(0, rect.height - group.paddingTop - group.paddingBottom) };
            bool vertical = group.vertical;
            float available = (vertical ? inner.height : inner.width) - MarginsAlong(group);
            float share = StretchShare(group, available);
            float position = vertical ? inner.y : inner.x;
            float previousMargin = 0;
            bool first = true;
            foreach (Entry child in group.children)
            {
                if (child.isArea)
                {
                    if (child.isGroup)
                        pending.Push(child);
                    continue;
                }
                float start = StartMargin(child, vertical);
                position += first ? start : Math.Max(previousMargin, start);
                previousMargin = EndMargin(child, vertical);
                first = false;
                Rect placed;
                if (vertical)
                {
                    float height = child.stretchHeight ? Math.Max(child.minHeight, Math.Min(child.minHeight + share, child.maxHeight)) : child.minHeight;
                    float room = Math.Max(0, inner.width - child.marginLeft - child.marginRight);
                    float width = child.stretchWidth ? Math.Min(room, child.maxWidth) : Math.Min(child.minWidth, room);
                    placed = new Rect { x = inner.x + child.marginLeft, y = position, width = width, height = height };
                    position += height;
                }
                else
                {
                    float width = child.stretchWidth ? Math.Max(child.minWidth, Math.Min(child.minWidth + share, child.maxWidth)) : child.minWidth;
                    float room = Math.Max(0, inner.height - child.marginTop - child.marginBottom);
                    float height = child.stretchHeight ? Math.Min(room, child.maxHeight) : Math.Min(child.minHeight, room);
                    placed = new Rect { x = position, y = inner.y + child.marginTop, width = width, height = height };
                    position += width;
                }
                child.rect = placed;
                if (child.isGroup)
                    pending.Push(child);
            }
        }

        // Windows as automatic layout sees them.
        public static Rect GetWindowRect(int windowID) { return Internal_GetWindowRect(windowID); }
        public static void MoveWindow(int windowID, Rect r) { INTERNAL_CALL_Internal_MoveWindow(windowID, ref r); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern Rect Internal_GetWindowRect(int windowID);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_MoveWindow(int windowID, ref Rect r);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern Rect GetWindowsBounds();
    }
}
