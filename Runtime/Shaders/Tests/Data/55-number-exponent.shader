Shader "Corpus/NumberExponent" {
    SubShader {
        Pass {
            Offset 1e3, 0
        }
    }
}
