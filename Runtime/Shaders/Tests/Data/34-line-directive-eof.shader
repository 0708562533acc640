Shader "Corpus/LineEof" {
    SubShader { Pass { } }
}
#line 12