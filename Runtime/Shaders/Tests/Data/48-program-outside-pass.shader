Shader "Corpus/ProgramOutsidePass" {
    SubShader {
        Program "vp" { SubProgram { "dropped by the next pass" } }
        Pass { }
    }
}
