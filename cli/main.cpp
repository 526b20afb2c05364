/*
 * Hands the command line to run_cli and returns its result as the exit status.
 */
#include "cli_run.h"

int main(int argc, char** argv) { return qo::cli::run_cli(argc, argv); }
