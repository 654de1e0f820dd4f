/* Starts a program and prints the milliseconds from exec to the moment a
 * top-level window with the given title is mapped, then the program's pid.
 *   wait_window <title> <program> [args...] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int has_title(Display *d, Window w, const char *title) {
  char *name = NULL;
  int match = 0;
  if (XFetchName(d, w, &name) && name) {
    match = strcmp(name, title) == 0;
    XFree(name);
  }
  return match;
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  Display *d = XOpenDisplay(NULL);
  if (!d) return 3;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify && has_title(d, e.xmap.window, argv[1])) break;
    if (now_ms() - start > 60000) return 4;
  }
  printf("%.1f %d\n", now_ms() - start, (int)pid);
  fflush(stdout);
  /* Stay until the program ends, so its session bus stays up too. */
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}
