/*
 * Entry point that passes the test binary's arguments to PrivateSimMain.
 */
#include "tests/veldrix/sim_process.h"

int main(int argc, char** argv) { return kestrin::test::PrivateSimMain(argc, argv); }
