Shader "Corpus/WarningEmpty" {
#warning
    SubShader { Pass { } }
}
