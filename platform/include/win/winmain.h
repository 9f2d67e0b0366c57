#pragma once
// The program's entry: the layer's main() builds the arguments and calls it.
#include "types.h"

#define SW_SHOWNORMAL 1

// cmdLine holds the arguments after the program name, separated by spaces
// (arguments with spaces are quoted).
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int show);
