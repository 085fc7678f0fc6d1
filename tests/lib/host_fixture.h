#pragma once
// A fake shell wired with the host's hooks, over a small context with a default icon.

#include "lib/app_runtime_state.h"
#include "lib/host_app.h"
#include "lib/microphone_icon.h"
#include "shell/fake_shell.h"

#include <array>
#include <memory>

namespace vokara::testing {

/// A recognisable 32 x 32 default icon (each byte its own index, so copies are checkable).
inline IconImageRef test_default_icon()
{
    static const std::array<std::uint8_t, 4096> pixels = [] {
        std::array<std::uint8_t, 4096> p{};
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
        return p;
    }();
    return IconImageRef{pixels, 32, 32};
}

inline AppContext host_test_context(bool with_icon = true)
{
    AppContext context;
    context.product_name = "vokara-client";
    context.version = "0.1.0";
    context.identifier = "org.vokara.client";
    if (with_icon) context.default_icon = test_default_icon();
    return context;
}

inline ShellHooks host_hooks()
{
    ShellHooks hooks;
    hooks.setup = setup_app;
    hooks.command_handler = dispatch_command;
    hooks.builtin_handler = dispatch_builtin_command;
    return hooks;
}

/// The picture the tray shows for `mode`.
inline IconImage expected_picture(TrayIconMode mode)
{
    switch (mode) {
    case TrayIconMode::Voice: return paint_microphone_icon(VOICE_ICON_COLOR, false);
    case TrayIconMode::Muted: return paint_microphone_icon(MUTED_ICON_COLOR, true);
    default: return test_default_icon().copy();
    }
}

/// A started host: the ready step has run with setup_app and handle_run_event.
struct StartedHost {
    explicit StartedHost(AppContext context = host_test_context()) : shell(host_hooks(), std::move(context)) {}

    bool start() { return shell.start(handle_run_event); }
    std::shared_ptr<AppRuntimeState> state() { return shell.try_state<AppRuntimeState>(); }
    FakeShell::FakeWindow& main_window() { return shell.windows.at(MAIN_WINDOW_LABEL); }
    FakeShell::FakeTray& tray() { return shell.trays.at(MAIN_TRAY_ID); }

    FakeShell shell;
};

} // namespace vokara::testing
