// The player executable: the entry point hands its arguments unchanged to the player main.
#include "Platform/Windows/Main/PlayerMain.h"

int main(int argumentCount, char** arguments)
{
    return PlayerMain(argumentCount, arguments);
}
