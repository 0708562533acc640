Shader "Corpus/ColorMaskLeak" {
    SubShader {
        Pass {
            ColorMask [_Mask]
            Offset 0, 0
        }
    }
}
