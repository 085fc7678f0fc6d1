#include "lib/run.h"

#include "lib/exit_codes.h"
#include "lib/host_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace vokara {

namespace {

struct ConfigThread {
    std::function<AppContext(EmbeddedAssetTable)> build;
    EmbeddedAssetTable table;
    std::optional<AppContext> context; // empty when the body failed
};

void* config_thread_body(void* arg) {
    auto* job = static_cast<ConfigThread*>(arg);
    ::pthread_setname_np(::pthread_self(), CONTEXT_THREAD_NAME);
    // build_app_context has no error result: any exception is the thread's failure,
    // reported by the main thread after the join.
    try {
        job->context.emplace(job->build(std::move(job->table)));
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

int fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    return FATAL_EXIT_CODE;
}

} // namespace

StartupSteps host_startup_steps(ShellFactory shell_factory) {
    StartupSteps steps;
    steps.shell_factory = std::move(shell_factory);
    steps.hooks.setup = setup_app;
    steps.hooks.command_handler = dispatch_command;
    steps.hooks.builtin_handler = dispatch_builtin_command;
    steps.on_event = handle_run_event;
    return steps;
}

int run_startup(StartupSteps steps) {
    AppBuilder builder;
    builder.setup(std::move(steps.hooks.setup))
        .invoke_handler(std::move(steps.hooks.command_handler))
        .builtin_handler(std::move(steps.hooks.builtin_handler));

    ConfigThread job{std::move(steps.build_context), steps.make_assets(), std::nullopt};

    pthread_attr_t attr;
    int rc = ::pthread_attr_init(&attr);
    if (rc == 0) rc = ::pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK_SIZE);
    pthread_t thread{};
    if (rc == 0) rc = steps.create_thread(&thread, &attr, config_thread_body, &job);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    ::pthread_join(thread, nullptr);

    if (!job.context) return fatal("the generated configuration context failed during its creation");

    auto built = std::move(builder).build(std::move(*job.context), steps.shell_factory);
    if (!built) return fatal(BUILD_FAILED_PREFIX + built.error().message);

    std::unique_ptr<Shell> app = std::move(built.value());
    const int code = app->run(std::move(steps.on_event));
    app.reset();
    return code;
}

void run(ShellFactory shell_factory) {
    const int code = run_startup(host_startup_steps(std::move(shell_factory)));
    // The shell has torn itself down; a task still stuck in a network read past the
    // grace period may be running detached, so end here without static destructors.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace vokara
