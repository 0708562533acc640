Shader "Corpus/ColorMaskLeakReset" {
    SubShader {
        Pass {
            ColorMask [_Mask]
            Blend One One
            Offset 0, 0
        }
        Pass { ColorMask [_Mask] }
        Pass { Offset 0, 0 }
    }
}
