Shader "Corpus/WarningDirective" {
#warning   check the fog   
    SubShader { Pass { } }
#error this one is an error
}
