#pragma once
// The host's hooks as `run` registers them with the shell: the setup hook `setup_app`,
// the command handler `dispatch_command`, the built-in command handler
// `dispatch_builtin_command`, and the run-event callback `handle_run_event`.

#include "lib/builtin_commands.h"
#include "lib/command_dispatcher.h"
#include "lib/tray.h"
