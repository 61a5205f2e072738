// tabwiz: the wizard's entry point.
#include "GUI2/tabulon_shel.h"

int main(int argc, char** argv) { return tabwiz_main(argc, argv); }
