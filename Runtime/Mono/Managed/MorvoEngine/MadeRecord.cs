using System;

namespace MorvoEngine
{
    // The native record a wrapper made, as its maker was given it. Calls that take only a record's
    // pointer cannot tell which wrapper hands it over, so the wrapper asks this first: a
    // field-by-field copy (MemberwiseClone through reflection) carries the record along but is not
    // its maker, and a wrapper whose pointer a script set holds a pointer it was not given. Both hand
    // over no record, as the calls that take the wrapper read them as released.
    internal struct MadeRecord
    {
        object m_Maker;
        IntPtr m_Record;

        public void Adopt(object maker, IntPtr record)
        {
            m_Maker = maker;
            m_Record = record;
        }

        // `pointer` when `wrapper` made it, else none.
        public IntPtr For(object wrapper, IntPtr pointer)
        {
            return ReferenceEquals(m_Maker, wrapper) && pointer == m_Record ? pointer : IntPtr.Zero;
        }
    }
}
