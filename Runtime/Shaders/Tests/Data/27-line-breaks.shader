Shader "Corpus/LineBreaks" {
    SubShader {
        Pass { }    }

    Oops
}
