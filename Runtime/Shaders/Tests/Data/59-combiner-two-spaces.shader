Shader "Corpus/CombinerTwoSpaces" {
    SubShader {
        Pass {
            SetTexture [_B] { Combine Previous  alpha }
        }
    }
}
