using System;

namespace MorvoEngine
{
    // The controls written on the managed side: groups, scroll views, sliders, scrollbars and text
    // fields. They take their control IDs in the same order in every event, so a control keeps its
    // ID (and with it the hot and keyboard control) from pass to pass.
    public partial class GUI
    {
        static readonly int s_SliderHint = "Slider".GetHashCode();
        static readonly int s_ScrollViewHint = "ScrollView".GetHashCode();
        static readonly int s_TextFieldHint = "TextField".GetHashCode();

        // Thumb and bar sizes when the skin gives none.
        const float kDefaultThumbLength = 10;
        const float kDefaultBarThickness = 15;
        // Pixels scrolled per step of the wheel.
        const float kScrollWheelStep = 20;

        // Where the mouse grabbed the thumb that is being dragged (one control is hot at a time).
        static float s_ThumbGrab;

        static Rect MakeRect(float x, float y, float width, float height)
        {
            return new Rect { x = x, y = y, width = width, height = height };
        }

        internal static bool Contains(Rect rect, Vector2 point)
        {
            return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
        }

        // Ends the press a control took on mouse down: true (and the release used) when the control
        // held it.
        static bool ReleaseHotControl(Event current, int id)
        {
            if (GUIUtility.hotControl != id)
                return false;
            GUIUtility.hotControl = 0;
            current.Use();
            return true;
        }

        static float Clamp(float value, float min, float max)
        {
            return value < min ? min : (value > max ? max : value);
        }

        // Groups: what is drawn inside is placed relative to the group and clipped to it.
        public static void BeginGroup(Rect position) { BeginGroup(position, GUIContent.none, null); }
        public static void BeginGroup(Rect position, GUIStyle style) { BeginGroup(position, GUIContent.none, style); }
        public static void BeginGroup(Rect position, GUIContent content, GUIStyle style)
        {
            if (style != null && Event.current.type == EventType.Repaint)
                style.Draw(position, content != null ? content : GUIContent.none, false, false, false, false);
            GUIClip.Push(position, new Vector2(), new Vector2(), false);
        }
        public static void EndGroup() { GUIClip.Pop(); }

        // Repeat buttons: true on the press and in every repaint while the button is held with the
        // mouse over it.
        static readonly int s_RepeatButtonHint = "RepeatButton".GetHashCode();
        public static bool RepeatButton(Rect position, string text) { return RepeatButton(position, GUIContent.Temp(text), SkinStyle("button")); }
        public static bool RepeatButton(Rect position, Texture image) { return RepeatButton(position, GUIContent.Temp(image), SkinStyle("button")); }
        public static bool RepeatButton(Rect position, GUIContent content) { return RepeatButton(position, content, SkinStyle("button")); }
        public static bool RepeatButton(Rect position, string text, GUIStyle style) { return RepeatButton(position, GUIContent.Temp(text), style); }
        public static bool RepeatButton(Rect position, GUIContent content, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_RepeatButtonHint, FocusType.Native, position);
            Event current = Event.current;
            switch (current.GetTypeForControl(id))
            {
            case EventType.MouseDown:
                if (!Contains(position, current.mousePosition) || current.button != 0)
                    return false;
                GUIUtility.hotControl = id;
                current.Use();
                return true;
            case EventType.MouseUp:
                ReleaseHotControl(current, id);
                return false;
            case EventType.Repaint:
                if (style != null)
                    style.Draw(position, content != null ? content : GUIContent.none, id);
                return GUIUtility.hotControl == id && Contains(position, current.mousePosition);
            }
            return false;
        }

        // Toolbars and selection grids: one cell per content, the selected one drawn on; a click
        // released over a cell selects it.
        static readonly int s_SelectionGridHint = "SelectionGrid".GetHashCode();
        public static int Toolbar(Rect position, int selected, string[] texts) { return Toolbar(position, selected, Contents(texts), SkinStyle("button")); }
        public static int Toolbar(Rect position, int selected, Texture[] images) { return Toolbar(position, selected, Contents(images), SkinStyle("button")); }
        public static int Toolbar(Rect position, int selected, GUIContent[] contents) { return Toolbar(position, selected, contents, SkinStyle("button")); }
        public static int Toolbar(Rect position, int selected, string[] texts, GUIStyle style) { return Toolbar(position, selected, Contents(texts), style); }
        public static int Toolbar(Rect position, int selected, Texture[] images, GUIStyle style) { return Toolbar(position, selected, Contents(images), style); }
        public static int Toolbar(Rect position, int selected, GUIContent[] contents, GUIStyle style)
        {
            return SelectionGrid(position, selected, contents, contents != null ? contents.Length : 0, style);
        }
        public static int SelectionGrid(Rect position, int selected, string[] texts, int xCount) { return SelectionGrid(position, selected, Contents(texts), xCount, SkinStyle("button")); }
        public static int SelectionGrid(Rect position, int selected, Texture[] images, int xCount) { return SelectionGrid(position, selected, Contents(images), xCount, SkinStyle("button")); }
        public static int SelectionGrid(Rect position, int selected, GUIContent[] contents, int xCount) { return SelectionGrid(position, selected, contents, xCount, SkinStyle("button")); }
        public static int SelectionGrid(Rect position, int selected, string[] texts, int xCount, GUIStyle style) { return SelectionGrid(position, selected, Contents(texts), xCount, style); }
        public static int SelectionGrid(Rect position, int selected, Texture[] images, int xCount, GUIStyle style) { return SelectionGrid(position, selected, Contents(images), xCount, style); }
        public static int SelectionGrid(Rect position, int selected, GUIContent[] contents, int xCount, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_SelectionGridHint, FocusType.Native, position);
            if (contents == null || contents.Length == 0)
                return selected;
            GridCells cells = new GridCells(position, contents.Length, xCount, style);
            Event current = Event.current;
            switch (current.GetTypeForControl(id))
            {
            case EventType.MouseDown:
                if (current.button != 0 || cells.At(current.mousePosition) < 0)
                    break;
                GUIUtility.hotControl = id;
                current.Use();
                break;
            case EventType.MouseDrag:
                if (GUIUtility.hotControl == id)
                    current.Use();
                break;
            case EventType.MouseUp:
                if (!ReleaseHotControl(current, id))
                    break;
                int cell = cells.At(current.mousePosition);
                if (cell >= 0 && cell != selected)
                {
                    selected = cell;
                    changed = true;
                }
                break;
            case EventType.Repaint:
                if (style == null)
                    break;
                for (int i = 0; i < contents.Length; ++i)
                    style.Draw(cells.Rect(i), contents[i] != null ? contents[i] : GUIContent.none, id, i == selected);
                break;
            }
            return selected;
        }

        // Cells of equal size, xCount to a row, kept apart by the larger of the style's facing margins.
        internal struct GridCells
        {
            readonly float x, y, width, height, spacingX, spacingY;
            readonly int count, columns;

            public GridCells(Rect position, int count, int xCount, GUIStyle style)
            {
                this.count = count;
                columns = Math.Max(1, Math.Min(xCount, count));
                int rows = (count + columns - 1) / columns;
                spacingX = spacingY = 0;
                if (style != null)
                {
                    RectOffset margin = style.margin;
                    spacingX = Math.Max(margin.left, margin.right);
                    spacingY = Math.Max(margin.top, margin.bottom);
                }
                x = position.x;
                y = position.y;
                width = Math.Max(0, (position.width - spacingX * (columns - 1)) / columns);
                height = Math.Max(0, (position.height - spacingY * (rows - 1)) / rows);
            }

            public Rect Rect(int index)
            {
                return MakeRect(x + (index % columns) * (width + spacingX), y + (index / columns) * (height + spacingY), width, height);
            }

            // The cell under the point; -1 over a gap or outside.
            public int At(Vector2 point)
            {
                for (int i = 0; i < count; ++i)
                    if (Contains(Rect(i), point))
                        return i;
                return -1;
            }
        }

        internal static GUIContent[] Contents(string[] texts) { return Contents(texts, text => new GUIContent(text)); }
        internal static GUIContent[] Contents(Texture[] images) { return Contents(images, image => new GUIContent(image)); }

        static GUIContent[] Contents<T>(T[] items, Func<T, GUIContent> make)
        {
            if (items == null)
                return null;
            GUIContent[] contents = new GUIContent[items.Length];
            for (int i = 0; i < items.Length; ++i)
                contents[i] = make(items[i]);
            return contents;
        }

        // Sliders: the value under the thumb, from left (top) to right (bottom).
        public static float HorizontalSlider(Rect position, float value, float leftValue, float rightValue)
        {
            return HorizontalSlider(position, value, leftValue, rightValue, SkinStyle("horizontalslider"), SkinStyle("horizontalsliderthumb"));
        }
        public static float HorizontalSlider(Rect position, float value, float leftValue, float rightValue, GUIStyle slider, GUIStyle thumb)
        {
            int id = GUIUtility.GetControlID(s_SliderHint, FocusType.Native, position);
            return Slider(position, value, 0, leftValue, rightValue, slider, thumb, true, id);
        }
        public static float VerticalSlider(Rect position, float value, float topValue, float bottomValue)
        {
            return VerticalSlider(position, value, topValue, bottomValue, SkinStyle("verticalslider"), SkinStyle("verticalsliderthumb"));
        }
        public static float VerticalSlider(Rect position, float value, float topValue, float bottomValue, GUIStyle slider, GUIStyle thumb)
        {
            int id = GUIUtility.GetControlID(s_SliderHint, FocusType.Native, position);
            return Slider(position, value, 0, topValue, bottomValue, slider, thumb, false, id);
        }

        // Scrollbars: a thumb as long as size is of the whole range, between two arrow buttons that
        // step the value towards either end.
        public static float HorizontalScrollbar(Rect position, float value, float size, float leftValue, float rightValue)
        {
            return HorizontalScrollbar(position, value, size, leftValue, rightValue, SkinStyle("horizontalscrollbar"));
        }
        public static float HorizontalScrollbar(Rect position, float value, float size, float leftValue, float rightValue, GUIStyle style)
        {
            return Scrollbar(position, value, size, leftValue, rightValue, style, SkinStyle("horizontalscrollbarthumb"),
                             SkinStyle("horizontalscrollbarleftbutton"), SkinStyle("horizontalscrollbarrightbutton"), true);
        }
        public static float VerticalScrollbar(Rect position, float value, float size, float topValue, float bottomValue)
        {
            return VerticalScrollbar(position, value, size, topValue, bottomValue, SkinStyle("verticalscrollbar"));
        }
        public static float VerticalScrollbar(Rect position, float value, float size, float topValue, float bottomValue, GUIStyle style)
        {
            return Scrollbar(position, value, size, topValue, bottomValue, style, SkinStyle("verticalscrollbarthumb"),
                             SkinStyle("verticalscrollbarupbutton"), SkinStyle("verticalscrollbardownbutton"), false);
        }

        static readonly int s_ScrollbarButtonHint = "ScrollbarButton".GetHashCode();

        // The track lies between the buttons; a bar too short for both buttons and a thumb has no
        // buttons. A button press steps a tenth of what the thumb covers (of the range for a thumb
        // of no size).
        static float Scrollbar(Rect position, float value, float size, float start, float end, GUIStyle bar, GUIStyle thumb,
                               GUIStyle towardsStart, GUIStyle towardsEnd, bool horizontal)
        {
            int id = GUIUtility.GetControlID(s_SliderHint, FocusType.Native, position);
            int startButtonID = GUIUtility.GetControlID(s_ScrollbarButtonHint, FocusType.Passive);
            int endButtonID = GUIUtility.GetControlID(s_ScrollbarButtonHint, FocusType.Passive);
            float length = horizontal ? position.width : position.height;
            float thickness = horizontal ? position.height : position.width;
            float startLength = ArrowButtonLength(towardsStart, horizontal, thickness);
            float endLength = ArrowButtonLength(towardsEnd, horizontal, thickness);
            if (startLength + endLength + kDefaultThumbLength > length)
                startLength = endLength = 0;
            Rect track = horizontal ? MakeRect(position.x + startLength, position.y, length - startLength - endLength, position.height)
                                    : MakeRect(position.x, position.y + startLength, position.width, length - startLength - endLength);
            float step = (size != 0 ? Math.Abs(size) : Math.Abs(end - start)) / 10;
            float towardsEndSign = end >= start ? 1 : -1;
            float result = value;
            if (startLength > 0)
            {
                Rect button = horizontal ? MakeRect(position.x, position.y, startLength, position.height)
                                         : MakeRect(position.x, position.y, position.width, startLength);
                if (ArrowButton(button, startButtonID, towardsStart))
                    result -= towardsEndSign * step;
            }
            if (endLength > 0)
            {
                Rect button = horizontal ? MakeRect(track.x + track.width, position.y, endLength, position.height)
                                         : MakeRect(position.x, track.y + track.height, position.width, endLength);
                if (ArrowButton(button, endButtonID, towardsEnd))
                    result += towardsEndSign * step;
            }
            if (result != value)
            {
                float low = Math.Min(start, end), high = Math.Max(start, end);
                result = Clamp(result, low, Math.Max(low, high - Clamp(Math.Abs(size), 0, high - low)));
                if (result != value)
                    changed = true;
            }
            return Slider(track, result, size, start, end, bar, thumb, horizontal, id);
        }

        static float ArrowButtonLength(GUIStyle button, bool horizontal, float thickness)
        {
            if (button == null)
                return 0;
            float fixedLength = horizontal ? button.fixedWidth : button.fixedHeight;
            return fixedLength > 0 ? fixedLength : thickness;
        }

        // A held arrow button steps again once it has been held for the delay, then at every
        // repaint an interval after its last step, while the mouse stays over it. Real time, so a
        // paused game still scrolls. Only the hot control repeats, so one deadline serves all bars.
        const float kArrowRepeatDelay = 0.25f;
        const float kArrowRepeatInterval = 0.05f;
        static int s_RepeatingArrow;
        static float s_NextArrowRepeat;

        // True when the button was pressed in this event, or when a held button repeats.
        static bool ArrowButton(Rect position, int id, GUIStyle style)
        {
            Event current = Event.current;
            switch (current.GetTypeForControl(id))
            {
            case EventType.MouseDown:
                if (!Contains(position, current.mousePosition) || current.button != 0)
                    return false;
                GUIUtility.hotControl = id;
                s_RepeatingArrow = id;
                s_NextArrowRepeat = Time.realtimeSinceStartup + kArrowRepeatDelay;
                current.Use();
                return true;
            case EventType.MouseUp:
                ReleaseHotControl(current, id);
                break;
            case EventType.Repaint:
                style.Draw(position, GUIContent.none, id);
                return ArrowRepeats(position, id, current);
            }
            return false;
        }

        static bool ArrowRepeats(Rect position, int id, Event current)
        {
            if (GUIUtility.hotControl != id || s_RepeatingArrow != id || !Contains(position, current.mousePosition))
                return false;
            float now = Time.realtimeSinceStartup;
            // A clock that went back (a new time manager) would otherwise hold the repeat for as
            // long as it went back.
            if (s_NextArrowRepeat - now > kArrowRepeatDelay)
                s_NextArrowRepeat = now + kArrowRepeatDelay;
            if (now < s_NextArrowRepeat)
                return false;
            s_NextArrowRepeat = now + kArrowRepeatInterval;
            return true;
        }

        // The thumb covers size of the range start..end; a press on the track moves the thumb's middle
        // under the mouse, and a drag keeps the point of the thumb that was grabbed under it.
        internal static float Slider(Rect position, float value, float size, float start, float end, GUIStyle slider,
                                     GUIStyle thumb, bool horizontal, int id)
        {
            float low = Math.Min(start, end), high = Math.Max(start, end);
            size = Clamp(Math.Abs(size), 0, high - low);
            value = Clamp(value, low, high - size);
            float track = horizontal ? position.width : position.height;
            float fixedThumb = thumb == null ? 0 : (horizontal ? thumb.fixedWidth : thumb.fixedHeight);
            float thumbLength = fixedThumb > 0 ? fixedThumb : kDefaultThumbLength;
            if (size > 0 && high > low)
                thumbLength = Math.Max(thumbLength, track * size / (high - low));
            thumbLength = Math.Min(thumbLength, track);
            float travel = track - thumbLength;
            float span = (high - low) - size;
            float origin = horizontal ? position.x : position.y;
            // How far along the travel the thumb is, from the start value's end; a reversed range
            // (start above end) has its thumb's far side at start.
            float fraction = span <= 0 ? 0 : (end >= start ? (value - start) / span : (start - size - value) / span);
            float thumbPosition = origin + fraction * travel;

            Event current = Event.current;
            float mouse = horizontal ? current.mousePosition.x : current.mousePosition.y;
            float result = value;
            switch (current.GetTypeForControl(id))
            {
            case EventType.MouseDown:
                if (!Contains(position, current.mousePosition) || current.button != 0)
                    break;
                GUIUtility.hotControl = id;
                s_ThumbGrab = mouse >= thumbPosition && mouse < thumbPosition + thumbLength ? mouse - thumbPosition : thumbLength * 0.5f;
                result = ValueAt(mouse - s_ThumbGrab, origin, travel, start, end, size);
                current.Use();
                break;
            case EventType.MouseDrag:
                if (GUIUtility.hotControl != id)
                    break;
                result = ValueAt(mouse - s_ThumbGrab, origin, travel, start, end, size);
                current.Use();
                break;
            case EventType.MouseUp:
                ReleaseHotControl(current, id);
                break;
            case EventType.Repaint:
                if (slider != null)
                    slider.Draw(position, GUIContent.none, id);
                if (thumb != null)
                {
                    Rect thumbRect = horizontal ? MakeRect(thumbPosition, position.y, thumbLength, position.height)
                                                : MakeRect(position.x, thumbPosition, position.width, thumbLength);
                    thumb.Draw(thumbRect, GUIContent.none, id);
                }
                break;
            }
            if (result != value)
                changed = true;
            return result;
        }

        static float ValueAt(float thumbPosition, float origin, float travel, float start, float end, float size)
        {
            float fraction = travel > 0 ? Clamp((thumbPosition - origin) / travel, 0, 1) : 0;
            float span = Math.Abs(end - start) - size;
            return end >= start ? start + fraction * span : start - size - fraction * span;
        }

        // Scroll views: the view rect's content, shifted by the scroll position, shows through the
        // position rect; scrollbars appear where the view is larger than what shows of it.
        public static Vector2 BeginScrollView(Rect position, Vector2 scrollPosition, Rect viewRect)
        {
            return BeginScrollView(position, scrollPosition, viewRect, false, false);
        }
        public static Vector2 BeginScrollView(Rect position, Vector2 scrollPosition, Rect viewRect, bool alwaysShowHorizontal,
                                              bool alwaysShowVertical)
        {
            GUIUtility.GetControlID(s_ScrollViewHint, FocusType.Passive);
            GUIStyle horizontalBar = SkinStyle("horizontalscrollbar");
            GUIStyle verticalBar = SkinStyle("verticalscrollbar");
            float barHeight = BarThickness(horizontalBar, true);
            float barWidth = BarThickness(verticalBar, false);
            bool needHorizontal = alwaysShowHorizontal || viewRect.width > position.width;
            bool needVertical = alwaysShowVertical || viewRect.height > position.height;
            // One bar takes room that may make the other needed.
            if (needHorizontal && !needVertical)
                needVertical = viewRect.height > position.height - barHeight;
            if (needVertical && !needHorizontal)
                needHorizontal = viewRect.width > position.width - barWidth;
            Rect clip = position;
            if (needHorizontal)
                clip.height = Math.Max(0, clip.height - barHeight);
            if (needVertical)
                clip.width = Math.Max(0, clip.width - barWidth);

            Event current = Event.current;
            if (current.type == EventType.ScrollWheel && Contains(position, current.mousePosition))
            {
                scrollPosition.x += current.delta.x * kScrollWheelStep;
                scrollPosition.y += current.delta.y * kScrollWheelStep;
                current.Use();
            }
            if (needHorizontal)
                scrollPosition.x = HorizontalScrollbar(MakeRect(position.x, position.y + clip.height, clip.width, barHeight),
                                                       scrollPosition.x, Math.Min(clip.width, viewRect.width), 0, viewRect.width,
                                                       horizontalBar);
            if (needVertical)
                scrollPosition.y = VerticalScrollbar(MakeRect(position.x + clip.width, position.y, barWidth, clip.height),
                                                     scrollPosition.y, Math.Min(clip.height, viewRect.height), 0, viewRect.height,
                                                     verticalBar);
            scrollPosition.x = Clamp(scrollPosition.x, 0, Math.Max(0, viewRect.width - clip.width));
            scrollPosition.y = Clamp(scrollPosition.y, 0, Math.Max(0, viewRect.height - clip.height));
            GUIClip.Push(clip, new Vector2(-scrollPosition.x - viewRect.x, -scrollPosition.y - viewRect.y), new Vector2(), false);
            return scrollPosition;
        }
        public static void EndScrollView() { GUIClip.Pop(); }

        internal static float BarThickness(GUIStyle bar, bool horizontal)
        {
            float thickness = bar == null ? 0 : (horizontal ? bar.fixedHeight : bar.fixedWidth);
            return thickness > 0 ? thickness : kDefaultBarThickness;
        }

        // Text fields: a click gives the field keyboard focus, keys edit its text while it has it.
        public static string TextField(Rect position, string text) { return TextField(position, text, -1, SkinStyle("textfield")); }
        public static string TextField(Rect position, string text, int maxLength) { return TextField(position, text, maxLength, SkinStyle("textfield")); }
        public static string TextField(Rect position, string text, GUIStyle style) { return TextField(position, text, -1, style); }
        public static string TextField(Rect position, string text, int maxLength, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_TextFieldHint, FocusType.Keyboard, position);
            return DoTextField(position, id, text, maxLength, false, style, '\0');
        }
        // A field that shows one mask character for each character of the password.
        public static string PasswordField(Rect position, string password, char maskChar)
        {
            return PasswordField(position, password, maskChar, -1, SkinStyle("textfield"));
        }
        public static string PasswordField(Rect position, string password, char maskChar, int maxLength)
        {
            return PasswordField(position, password, maskChar, maxLength, SkinStyle("textfield"));
        }
        public static string PasswordField(Rect position, string password, char maskChar, GUIStyle style)
        {
            return PasswordField(position, password, maskChar, -1, style);
        }
        public static string PasswordField(Rect position, string password, char maskChar, int maxLength, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_TextFieldHint, FocusType.Keyboard, position);
            return DoTextField(position, id, password, maxLength, false, style, maskChar == '\0' ? '*' : maskChar);
        }
        public static string TextArea(Rect position, string text) { return TextArea(position, text, -1, SkinStyle("textarea")); }
        public static string TextArea(Rect position, string text, int maxLength) { return TextArea(position, text, maxLength, SkinStyle("textarea")); }
        public static string TextArea(Rect position, string text, GUIStyle style) { return TextArea(position, text, -1, style); }
        public static string TextArea(Rect position, string text, int maxLength, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_TextFieldHint, FocusType.Keyboard, position);
            return DoTextField(position, id, text, maxLength, true, style, '\0');
        }

        // The editor of the field with keyboard focus; fields without focus keep no state.
        static readonly TextEditor s_Editor = new TextEditor();
        internal static TextEditor activeTextEditor { get { return s_Editor; } }

        // The text as the field shows it: with a mask character (a password field) every character
        // shows as that.
        static GUIContent Shown(string text, char mask)
        {
            return GUIContent.Temp(mask == '\0' ? text : new string(mask, text.Length));
        }

        internal static string DoTextField(Rect position, int id, string text, int maxLength, bool multiline, GUIStyle style,
                                           char mask)
        {
            if (text == null)
                text = "";
            if (maxLength >= 0 && text.Length > maxLength)
                text = text.Substring(0, maxLength);
            TextEditor editor = s_Editor;
            bool editing = GUIUtility.keyboardControl == id && id > 0;
            if (editing)
                editor.Attach(id, text);
            GUIContent content = Shown(editing ? editor.text : text, mask);
            Event current = Event.current;
            switch (current.GetTypeForControl(id))
            {
            case EventType.MouseDown:
                if (!Contains(position, current.mousePosition) || current.button != 0)
                    break;
                GUIUtility.keyboardControl = id;
                GUIUtility.hotControl = id;
                editor.Attach(id, text);
                editing = true;
                int index = CursorIndex(style, position, content, editor.Unscrolled(current.mousePosition));
                // A double click selects the word under the mouse (all of a password, whose words
                // do not show).
                if (current.clickCount == 2)
                {
                    if (mask != '\0')
                        editor.SelectAll();
                    else
                        editor.SelectWordAt(index);
                }
                else
                    editor.MoveTo(index, false);
                current.Use();
                break;
            case EventType.MouseDrag:
                if (GUIUtility.hotControl != id || !editing)
                    break;
                editor.MoveTo(CursorIndex(style, position, content, editor.Unscrolled(current.mousePosition)), true);
                current.Use();
                break;
            case EventType.MouseUp:
                ReleaseHotControl(current, id);
                break;
            case EventType.KeyDown:
                if (editing && editor.HandleKey(current, multiline, maxLength, mask != '\0'))
                    current.Use();
                break;
            case EventType.Repaint:
                if (style == null)
                    break;
                content = Shown(editing ? editor.text : text, mask);
                if (editing)
                    DrawEditedText(position, id, style, editor, multiline, mask);
                else
                    style.Draw(position, content, id, false);
                break;
            }
            if (GUIUtility.keyboardControl == id)
                GUIUtility.textFieldInput = true;
            string result = editing && editor.controlID == id ? editor.text : text;
            if (result != text)
                changed = true;
            return result;
        }

        // The text moves by the editor's scroll offset so that the cursor shows; the style's clip
        // offset moves the clip back over the content rect. While an input method composes, its text
        // shows underlined in place of the selection (masked in a password field), the cursor after
        // it. The input method places its window at the cursor of the field being edited.
        static void DrawEditedText(Rect position, int id, GUIStyle style, TextEditor editor, bool multiline, char mask)
        {
            string composition = Input.compositionString;
            bool composing = !string.IsNullOrEmpty(composition);
            int first = editor.pos, last = editor.selectPos;
            string shown = editor.text;
            if (composing)
            {
                first = Math.Min(editor.pos, editor.selectPos);
                last = first + composition.Length;
                shown = shown.Substring(0, first) + composition + shown.Substring(Math.Max(editor.pos, editor.selectPos));
            }
            GUIContent content = Shown(shown, mask);
            Vector2 contentOffset = style.contentOffset, clipOffset = style.Internal_clipOffset;
            Vector2 cursor = style.GetCursorPixelPosition(position, content, composing ? last : editor.pos);
            RectOffset padding = style.padding;
            float left = position.x + padding.left, right = position.x + position.width - padding.right;
            float top = position.y + padding.top, bottom = position.y + position.height - padding.bottom;
            editor.ScrollToShow(cursor, left, right, top, bottom, multiline ? style.lineHeight : 0);
            Input.compositionCursorPos = ScreenPoint(new Vector2(cursor.x - editor.scrollOffset.x, cursor.y - editor.scrollOffset.y));
            style.contentOffset = new Vector2(contentOffset.x - editor.scrollOffset.x, contentOffset.y - editor.scrollOffset.y);
            style.Internal_clipOffset = new Vector2(clipOffset.x + editor.scrollOffset.x, clipOffset.y + editor.scrollOffset.y);
            style.DrawWithTextSelection(position, content, id, first, last, composing);
            style.contentOffset = contentOffset;
            style.Internal_clipOffset = clipOffset;
        }

        // A point of the current clip in the window's pixels: out of the clips, then through the GUI
        // matrix.
        static Vector2 ScreenPoint(Vector2 point)
        {
            Vector2 p = GUIClip.Unclip(point);
            Matrix4x4 m = GUIClip.GetMatrix();
            float w = m.m30 * p.x + m.m31 * p.y + m.m33;
            if (w == 0)
                w = 1;
            return new Vector2((m.m00 * p.x + m.m01 * p.y + m.m03) / w, (m.m10 * p.x + m.m11 * p.y + m.m13) / w);
        }

        static int CursorIndex(GUIStyle style, Rect position, GUIContent content, Vector2 point)
        {
            return style != null ? style.GetCursorStringIndex(position, content, point) : content.text.Length;
        }
    }

    // The text, cursor and selection of the text field being edited.
    public class TextEditor
    {
        public string text = "";
        // The cursor, and the other end of the selection (equal to pos without a selection).
        public int pos;
        public int selectPos;
        public int controlID;
        // How far the text is moved left and up so that the cursor shows in the field.
        public Vector2 scrollOffset;

        public bool hasSelection { get { return pos != selectPos; } }
        public string SelectedText
        {
            get { return text.Substring(Math.Min(pos, selectPos), Math.Abs(pos - selectPos)); }
        }

        // Takes the field's text as the script passed it; a script that changed the text itself wins.
        internal void Attach(int id, string fieldText)
        {
            if (controlID != id)
            {
                controlID = id;
                text = fieldText;
                pos = selectPos = fieldText.Length;
                scrollOffset = new Vector2();
                return;
            }
            if (text != fieldText)
            {
                text = fieldText;
                pos = Math.Min(pos, text.Length);
                selectPos = Math.Min(selectPos, text.Length);
            }
        }

        // A point of the field as it would be without scrolling.
        internal Vector2 Unscrolled(Vector2 point)
        {
            return new Vector2(point.x + scrollOffset.x, point.y + scrollOffset.y);
        }

        // Keeps the cursor (drawn at its unscrolled position less the offset) between the content
        // rect's sides, and its line between the top and the bottom when lines are lineHeight tall.
        internal void ScrollToShow(Vector2 cursor, float left, float right, float top, float bottom, float lineHeight)
        {
            if (cursor.x - scrollOffset.x > right)
                scrollOffset.x = cursor.x - right;
            if (cursor.x - scrollOffset.x < left)
                scrollOffset.x = cursor.x - left;
            if (scrollOffset.x < 0)
                scrollOffset.x = 0;
            if (lineHeight <= 0)
            {
                scrollOffset.y = 0;
                return;
            }
            if (cursor.y + lineHeight - scrollOffset.y > bottom)
                scrollOffset.y = cursor.y + lineHeight - bottom;
            if (cursor.y - scrollOffset.y < top)
                scrollOffset.y = cursor.y - top;
            if (scrollOffset.y < 0)
                scrollOffset.y = 0;
        }

        internal void MoveTo(int index, bool select)
        {
            pos = Math.Max(0, Math.Min(index, text.Length));
            if (!select)
                selectPos = pos;
        }

        static bool IsWordCharacter(char c) { return char.IsLetterOrDigit(c) || c == '_'; }

        // The start of the word at or before index, past the gap before it.
        internal int WordStartBefore(int index)
        {
            index = Math.Max(0, Math.Min(index, text.Length));
            while (index > 0 && !IsWordCharacter(text[index - 1]))
                --index;
            while (index > 0 && IsWordCharacter(text[index - 1]))
                --index;
            return index;
        }

        // The end of the word at or after index, past the gap before it.
        internal int WordEndAfter(int index)
        {
            index = Math.Max(0, Math.Min(index, text.Length));
            while (index < text.Length && !IsWordCharacter(text[index]))
                ++index;
            while (index < text.Length && IsWordCharacter(text[index]))
                ++index;
            return index;
        }

        // Selects the run of word (or of other) characters around index, the cursor at its end.
        public void SelectWordAt(int index)
        {
            index = Math.Max(0, Math.Min(index, text.Length));
            if (text.Length == 0)
            {
                pos = selectPos = 0;
                return;
            }
            int probe = index < text.Length ? index : index - 1;
            bool word = IsWordCharacter(text[probe]);
            int start = probe, end = probe + 1;
            while (start > 0 && IsWordCharacter(text[start - 1]) == word)
                --start;
            while (end < text.Length && IsWordCharacter(text[end]) == word)
                ++end;
            selectPos = start;
            pos = end;
        }

        public void SelectAll()
        {
            selectPos = 0;
            pos = text.Length;
        }

        public bool DeleteSelection()
        {
            if (!hasSelection)
                return false;
            int start = Math.Min(pos, selectPos);
            text = text.Remove(start, Math.Abs(pos - selectPos));
            pos = selectPos = start;
            return true;
        }

        public void Insert(char c, int maxLength)
        {
            DeleteSelection();
            if (maxLength >= 0 && text.Length >= maxLength)
                return;
            text = text.Insert(pos, c.ToString());
            pos = selectPos = pos + 1;
        }

        // Key codes of the editing keys.
        const int kBackspace = 8;
        const int kDelete = 127;
        const int kUp = 273;
        const int kDown = 274;
        const int kRight = 275;
        const int kLeft = 276;
        const int kHome = 278;
        const int kEnd = 279;

        public void Copy()
        {
            if (hasSelection)
                GUIUtility.systemCopyBuffer = SelectedText;
        }

        public void Cut()
        {
            Copy();
            DeleteSelection();
        }

        // The clipboard's text over the selection, as much as the length allows; a single line keeps
        // no line breaks.
        public void Paste(bool multiline, int maxLength)
        {
            string pasted = GUIUtility.systemCopyBuffer;
            if (string.IsNullOrEmpty(pasted))
                return;
            DeleteSelection();
            if (!multiline)
                pasted = pasted.Replace("\r", "").Replace("\n", "");
            if (maxLength >= 0)
                pasted = pasted.Substring(0, Math.Max(0, Math.Min(pasted.Length, maxLength - text.Length)));
            text = text.Insert(pos, pasted);
            pos = selectPos = pos + pasted.Length;
        }

        const int kKeyA = 97, kKeyC = 99, kKeyV = 118, kKeyX = 120;

        // Edits for one key event; whether the event was the editor's.
        // A secret field (a password) copies and cuts nothing: its text never reaches the clipboard.
        internal bool HandleKey(Event current, bool multiline, int maxLength, bool secret)
        {
            if ((current.modifiers & (EventModifiers.Control | EventModifiers.Command)) != 0)
            {
                switch (current.keyCode)
                {
                case kKeyA: SelectAll(); return true;
                case kKeyC: if (!secret) Copy(); return true;
                case kKeyX: if (!secret) Cut(); return true;
                case kKeyV: Paste(multiline, maxLength); return true;
                }
                // Other shortcuts type nothing.
                if (current.character >= ' ')
                    return false;
            }
            bool select = current.shift;
            // Control (Alt on some desktops) moves over words; a password moves over all of it.
            bool byWord = (current.modifiers & (EventModifiers.Control | EventModifiers.Alt)) != 0;
            switch (current.keyCode)
            {
            case kBackspace:
                if (!DeleteSelection() && pos > 0)
                {
                    text = text.Remove(pos - 1, 1);
                    pos = selectPos = pos - 1;
                }
                return true;
            case kDelete:
                if (!DeleteSelection() && pos < text.Length)
                    text = text.Remove(pos, 1);
                return true;
            case kLeft:
                if (byWord)
                    MoveTo(secret ? 0 : WordStartBefore(pos), select);
                else
                    MoveTo(!select && hasSelection ? Math.Min(pos, selectPos) : pos - 1, select);
                return true;
            case kRight:
                if (byWord)
                    MoveTo(secret ? text.Length : WordEndAfter(pos), select);
                else
                    MoveTo(!select && hasSelection ? Math.Max(pos, selectPos) : pos + 1, select);
                return true;
            case kHome:
            case kUp:
                MoveTo(0, select);
                return true;
            case kEnd:
            case kDown:
                MoveTo(text.Length, select);
                return true;
            }
            char c = current.character;
            if (c == '\r')
                c = '\n';
            if (c == '\n' ? multiline : (c >= ' ' && c != (char)127))
            {
                Insert(c, maxLength);
                return true;
            }
            return false;
        }
    }
}
