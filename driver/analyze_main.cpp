/*
 * Runs the analyzer on the command line; its returned status becomes the exit code.
 */
#include "driver/analyze_program.h"

int main(int argc, char** argv) { return zentrova_analyze_main(argc, argv); }
