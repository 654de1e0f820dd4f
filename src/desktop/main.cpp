#include <malloc.h>

#include "desktop/run.hpp"
#include "util/time.hpp"

int main(int argc, char** argv) {
  util::time_mark("main");
  // Blocks of 1 MiB and more (request bodies, the parts of an upload,
  // answers) come straight from the system and go back to it when freed.
  // glibc would otherwise raise this threshold after the first such block
  // and serve later ones from the heaps of the worker threads, where a
  // big file's parts stay behind after its upload.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  desktop::run(argc, argv);
}
