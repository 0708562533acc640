using System;

namespace MorvoEngine
{
    // The styles the built-in controls draw with, stored as an asset. A style the skin does not
    // hold (null) makes its controls draw as a new style does. The engine's resource writer stores
    // the built-in game skin field by field in this order.
    public partial class GUISkin : ScriptableObject
    {
        [SerializeField] Font m_Font;
        [SerializeField] GUIStyle m_box;
        [SerializeField] GUIStyle m_button;
        [SerializeField] GUIStyle m_toggle;
        [SerializeField] GUIStyle m_label;
        [SerializeField] GUIStyle m_textField;
        [SerializeField] GUIStyle m_textArea;
        [SerializeField] GUIStyle m_window;
        [SerializeField] GUIStyle m_horizontalSlider;
        [SerializeField] GUIStyle m_horizontalSliderThumb;
        [SerializeField] GUIStyle m_verticalSlider;
        [SerializeField] GUIStyle m_verticalSliderThumb;
        [SerializeField] GUIStyle m_horizontalScrollbar;
        [SerializeField] GUIStyle m_horizontalScrollbarThumb;
        [SerializeField] GUIStyle m_horizontalScrollbarLeftButton;
        [SerializeField] GUIStyle m_horizontalScrollbarRightButton;
        [SerializeField] GUIStyle m_verticalScrollbar;
        [SerializeField] GUIStyle m_verticalScrollbarThumb;
        [SerializeField] GUIStyle m_verticalScrollbarUpButton;
        [SerializeField] GUIStyle m_verticalScrollbarDownButton;
        [SerializeField] GUIStyle m_ScrollView;
        [SerializeField] GUIStyle[] m_CustomStyles;

        public Font font { get { return m_Font; } set { m_Font = value; } }
        public GUIStyle box { get { return m_box; } set { m_box = value; } }
        public GUIStyle button { get { return m_button; } set { m_button = value; } }
        public GUIStyle toggle { get { return m_toggle; } set { m_toggle = value; } }
        public GUIStyle label { get { return m_label; } set { m_label = value; } }
        public GUIStyle textField { get { return m_textField; } set { m_textField = value; } }
        public GUIStyle textArea { get { return m_textArea; } set { m_textArea = value; } }
        public GUIStyle window { get { return m_window; } set { m_window = value; } }
        public GUIStyle horizontalSlider { get { return m_horizontalSlider; } set { m_horizontalSlider = value; } }
        public GUIStyle horizontalSliderThumb { get { return m_horizontalSliderThumb; } set { m_horizontalSliderThumb = value; } }
        public GUIStyle verticalSlider { get { return m_verticalSlider; } set { m_verticalSlider = value; } }
        public GUIStyle verticalSliderThumb { get { return m_verticalSliderThumb; } set { m_verticalSliderThumb = value; } }
        public GUIStyle horizontalScrollbar { get { return m_horizontalScrollbar; } set { m_horizontalScrollbar = value; } }
        public GUIStyle horizontalScrollbarThumb { get { return m_horizontalScrollbarThumb; } set { m_horizontalScrollbarThumb = value; } }
        public GUIStyle horizontalScrollbarLeftButton { get { return m_horizontalScrollbarLeftButton; } set { m_horizontalScrollbarLeftButton = value; } }
        public GUIStyle horizontalScrollbarRightButton { get { return m_horizontalScrollbarRightButton; } set { m_horizontalScrollbarRightButton = value; } }
        public GUIStyle verticalScrollbar { get { return m_verticalScrollbar; } set { m_verticalScrollbar = value; } }
        public GUIStyle verticalScrollbarThumb { get { return m_verticalScrollbarThumb; } set { m_verticalScrollbarThumb = value; } }
        public GUIStyle verticalScrollbarUpButton { get { return m_verticalScrollbarUpButton; } set { m_verticalScrollbarUpButton = value; } }
        public GUIStyle verticalScrollbarDownButton { get { return m_verticalScrollbarDownButton; } set { m_verticalScrollbarDownButton = value; } }
        public GUIStyle scrollView { get { return m_ScrollView; } set { m_ScrollView = value; } }
        public GUIStyle[] customStyles { get { return m_CustomStyles; } set { m_CustomStyles = value; } }

        // The control style of that name; then the custom style of that name; null when the skin
        // has none.
        public GUIStyle GetStyle(string name)
        {
            GUIStyle style = StyleForControl(name);
            if (style != null || m_CustomStyles == null)
                return style;
            foreach (GUIStyle custom in m_CustomStyles)
                if (custom != null && custom.name == name)
                    return custom;
            return null;
        }

        internal GUIStyle StyleForControl(string name)
        {
            switch (name)
            {
            case "box": return m_box;
            case "button": return m_button;
            case "toggle": return m_toggle;
            case "label": return m_label;
            case "textfield": return m_textField;
            case "textarea": return m_textArea;
            case "window": return m_window;
            case "horizontalslider": return m_horizontalSlider;
            case "horizontalsliderthumb": return m_horizontalSliderThumb;
            case "verticalslider": return m_verticalSlider;
            case "verticalsliderthumb": return m_verticalSliderThumb;
            case "horizontalscrollbar": return m_horizontalScrollbar;
            case "horizontalscrollbarthumb": return m_horizontalScrollbarThumb;
            case "horizontalscrollbarleftbutton": return m_horizontalScrollbarLeftButton;
            case "horizontalscrollbarrightbutton": return m_horizontalScrollbarRightButton;
            case "verticalscrollbar": return m_verticalScrollbar;
            case "verticalscrollbarthumb": return m_verticalScrollbarThumb;
            case "verticalscrollbarupbutton": return m_verticalScrollbarUpButton;
            case "verticalscrollbardownbutton": return m_verticalScrollbarDownButton;
            case "scrollview": return m_ScrollView;
            }
            return null;
        }
    }
}
