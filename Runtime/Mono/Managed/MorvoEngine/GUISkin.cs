using System;

namespace MorvoEngine
{
    // The styles the built-in controls draw with, stored as an asset. A style the skin does not
    // hold (null) makes its controls draw as a new style does.
    public partial class GUISkin : ScriptableObject
    {
        [SerializeField] Font m_Font;
        [SerializeField] GUIStyle m_box;
        [SerializeField] GUIStyle m_button;
        [SerializeField] GUIStyle m_toggle;
        [SerializeField] GUIStyle m_label;
        [SerializeField] GUIStyle m_window;
        [SerializeField] GUIStyle[] m_CustomStyles;

        public Font font { get { return m_Font; } set { m_Font = value; } }
        public GUIStyle box { get { return m_box; } set { m_box = value; } }
        public GUIStyle button { get { return m_button; } set { m_button = value; } }
        public GUIStyle toggle { get { return m_toggle; } set { m_toggle = value; } }
        public GUIStyle label { get { return m_label; } set { m_label = value; } }
        public GUIStyle window { get { return m_window; } set { m_window = value; } }
        public GUIStyle[] customStyles { get { return m_CustomStyles; } set { m_CustomStyles = value; } }

        // The control style of that name; null when the skin has none.
        internal GUIStyle StyleForControl(string name)
        {
            switch (name)
            {
            case "box": return m_box;
            case "button": return m_button;
            case "toggle": return m_toggle;
            case "label": return m_label;
            case "window": return m_window;
            }
            return null;
        }
    }
}
