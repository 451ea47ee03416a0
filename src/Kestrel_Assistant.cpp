#include "kestrel/main.h"

int main(int argc, char** argv) { return kestrel::main(argc, argv); }
