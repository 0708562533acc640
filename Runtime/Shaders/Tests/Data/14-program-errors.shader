Shader "Corpus/ProgramErrors" {
    SubShader {
        Pass {
            Program "vp" { SubProgram { "first" } }
            Program "vp" { SubProgram { "second" } }
            Program "xp" { SubProgram { "unknown" } }
            Program "VP" { }
        }
    }
}
