// The program's entry point: everything happens in the shell layer.
#include "shell_main.h"

int main(int argc, char** argv) { return wendrel::shell::run(argc, argv); }
