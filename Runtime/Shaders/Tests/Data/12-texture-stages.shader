Shader "Corpus/TextureStages" {
    SubShader {
        Pass {
            SetTexture [_MainTex]
            SetTexture [_MainTex] { Combine texture * primary Double }
            SetTexture [_MainTex] { Combine texture * primary Double, texture }
            SetTexture [_Detail] { Combine previous Lerp (texture) primary }
            SetTexture [_Mask] { Combine One - texture alpha + previous Quad }
            SetTexture [_Bump] { ConstantColor (0.5, 0.5, 1, 1) Combine texture Dot3 constant Matrix [_BumpMatrix] }
            SetTexture [_A] { Combine texture +- previous, texture Dot3rgba primary }
            SetTexture [_B] { Combine texture - previous ConstantColor [_Tint] }
            SetTexture [_C] { Combine texture * constant + previous }
            SetTexture [_D] { Combine texture * constant alpha + - previous Double }
            SetTexture [_E] { Combine texture * One - primary - previous, primary alpha }
        }
    }
}
