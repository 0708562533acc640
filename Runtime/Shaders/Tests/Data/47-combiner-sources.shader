Shader "Corpus/CombinerSources" {
    SubShader {
        Pass {
            SetTexture [_A] { Combine Previous alpha * Constant alpha }
            SetTexture [_B] { Combine One - Primary alpha, One - Previous }
        }
    }
}
