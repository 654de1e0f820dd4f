/*
 * Sets the "main" time mark before anything else, then hands the arguments to lib::run.
 */
#include "lib/run.hpp"
#include "util/time.hpp"

int main(int argc, char** argv) {
  util::time_mark("main");
  lib::run(argc, argv);
}
