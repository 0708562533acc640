Shader "Corpus/NumberSpacedSign" {
    SubShader {
        Pass {
            Offset 0,
                - 1
        }
    }
}
