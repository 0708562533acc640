using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum EventType
    {
        MouseDown = 0,
        MouseUp = 1,
        MouseMove = 2,
        MouseDrag = 3,
        KeyDown = 4,
        KeyUp = 5,
        ScrollWheel = 6,
        Repaint = 7,
        Layout = 8,
        DragUpdated = 9,
        DragPerform = 10,
        Ignore = 11,
        Used = 12,
        ValidateCommand = 13,
        ExecuteCommand = 14,
        DragExited = 15,
    }

    [Flags]
    public enum EventModifiers
    {
        None = 0,
        Shift = 1,
        Control = 2,
        Alt = 4,
        Command = 8,
        Numeric = 16,
        CapsLock = 32,
        FunctionKey = 64,
    }

    // A GUI event over its native record. Events made here own their record; the GUI's master event
    // owns one too, and the engine copies each event it dispatches into it.
    public sealed partial class Event
    {
        static Event s_Current;
        static Event s_MasterEvent;

        public Event() { Init(); m_Made.Adopt(this, m_Ptr); }
        public Event(Event other)
        {
            if (other == null)
                throw new ArgumentException("Event to copy from is null.");
            InitCopy(other);
            m_Made.Adopt(this, m_Ptr);
        }
        ~Event() { Cleanup(); }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Init();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Cleanup();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void InitCopy(Event other);

        // The event the GUI code now handles.
        public static Event current
        {
            get { return s_Current; }
            set
            {
                s_Current = value != null ? value : s_MasterEvent;
                Internal_SetNativeEvent(s_Current != null ? s_Current.Target : IntPtr.Zero);
            }
        }

        // Called by the engine before every GUI pass.
        static void Internal_MakeMasterEventCurrent()
        {
            if (s_MasterEvent == null)
                s_MasterEvent = new Event();
            s_Current = s_MasterEvent;
            Internal_SetNativeEvent(s_MasterEvent.Target);
        }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_SetNativeEvent(IntPtr ptr);
        // The record to make current: none unless this event made it.
        IntPtr Target { get { return m_Made.For(this, m_Ptr); } }

        public extern EventType rawType { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern EventType type { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern EventType GetTypeForControl(int controlID);

        public Vector2 mousePosition
        {
            get { Vector2 value; Internal_GetMousePosition(out value); return value; }
            set { INTERNAL_CALL_Internal_SetMousePosition(this, ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_SetMousePosition(Event self, ref Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_GetMousePosition(out Vector2 value);

        public Vector2 delta
        {
            get { Vector2 value; Internal_GetMouseDelta(out value); return value; }
            set { INTERNAL_CALL_Internal_SetMouseDelta(this, ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_SetMouseDelta(Event self, ref Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_GetMouseDelta(out Vector2 value);

        public extern int button { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern EventModifiers modifiers { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float pressure { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int clickCount { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern char character { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int keyCode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern string commandName { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        public bool shift { get { return (modifiers & EventModifiers.Shift) != 0; } }
        public bool isMouse { get { EventType t = type; return t == EventType.MouseMove || t == EventType.MouseDown || t == EventType.MouseUp || t == EventType.MouseDrag; } }
        public bool isKey { get { EventType t = type; return t == EventType.KeyDown || t == EventType.KeyUp; } }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Use();
        // Takes the oldest event of the frame's input queue into outEvent.
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool PopEvent(Event outEvent);
    }
}
