#pragma once
// The host's start-up: configuration thread, application build, event loop.

#include "config/app_context.h"
#include "config/embedded_asset_table.h"
#include "shell/shell.h"

#include <cstddef>
#include <functional>
#include <pthread.h>

namespace vokara {

/// Stack reservation of the configuration thread.
inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
/// Name of the configuration thread (at most 15 bytes).
inline constexpr const char* CONTEXT_THREAD_NAME = "vokara-config";

/// The steps of start-up, each replaceable so tests can make one of them fail.
struct StartupSteps {
    using CreateThread = std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>;

    std::function<EmbeddedAssetTable()> make_assets = make_embedded_asset_table;
    std::function<AppContext(EmbeddedAssetTable)> build_context = build_app_context;
    CreateThread create_thread = ::pthread_create;
    ShellFactory shell_factory;
    /// The hooks registered with the builder and the run-event callback.
    ShellHooks hooks;
    RunEventHandler on_event;
};

/// The host's steps with the real hooks (setup_app, dispatch_command, the built-in
/// command handler, handle_run_event) and the given shell backend.
StartupSteps host_startup_steps(ShellFactory shell_factory);

/// Runs start-up and the event loop; returns the process's exit code: 0 after a normal
/// end, FATAL_EXIT_CODE after a fatal error (its message written to stderr).
int run_startup(StartupSteps steps);

/// The entry point's only call: runs the host on `shell_factory`'s backend and ends the
/// process with the exit code; never returns.
[[noreturn]] void run(ShellFactory shell_factory);

} // namespace vokara
