Shader "Corpus/LineDirective" {
#line 40
    SubShader {
#LINE 4 0
        Pass { }
        Broken
    }
}
