/*
 * Program entry: runs the application on the Qt shell factory.
 */
#include "lib/run.h"
#include "shell/qt/qt_shell.h"

int main() { vokara::run(vokara::qt_shell_factory()); }
