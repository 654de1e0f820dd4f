#include "desktop/run.hpp"
#include "util/time.hpp"

int main(int argc, char** argv) {
  util::time_mark("main");
  desktop::run(argc, argv);
}
