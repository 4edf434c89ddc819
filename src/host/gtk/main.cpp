/*
 * Sets the program name before run_gtk_app runs; its result becomes the exit status.
 */
#include <glib.h>

#include <string>
#include <vector>

#include "host/gtk/gtk_app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  g_set_prgname("tovali");
  return tovali::gtkhost::run_gtk_app(args);
}
