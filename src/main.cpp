// Program entry: builds the configuration, takes the single-instance guard, builds
// the GTK shell with its windows, runs setup on the loop thread, runs the loop.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include <gtk/gtk.h>

#include "app/app_folders.h"
#include "app/application.h"
#include "base/product.h"
#include "context/app_context.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/software_rendering.h"
#include "platform/os.h"
#ifdef TIDEMOTE_TEST_CONTROL
#include "platform/gtk/test_control.h"
#endif

namespace {

using tidemote::platform::gtk::GtkShell;

constexpr int failed_context_exit_code = 101;

struct ContextBuild {
  std::optional<tidemote::context::AppContext> context;
  std::string error;
};

void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context = tidemote::context::build_app_context();
  } catch (const std::exception& error) {
    build->error = error.what();
  }
  return nullptr;
}

// The generated configuration is large; it is built on a thread with a big stack.
std::optional<tidemote::context::AppContext> build_context_on_large_stack(int& exit_code) {
  ContextBuild build;
  pthread_attr_t attributes;
  pthread_t thread;
  const bool started = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024) == 0 &&
                       pthread_create(&thread, &attributes, &build_context, &build) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    exit_code = failed_context_exit_code;
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::fprintf(stderr, "[tidemote] creating the generated context failed: %s\n",
                 build.error.empty() ? "unknown error" : build.error.c_str());
    exit_code = failed_context_exit_code;
  }
  return std::move(build.context);
}

}  // namespace

int app_main(int argc, char** argv) {
  // Console commands get the environment the program was given, without what it sets
  // for its own web views.
  auto given_environment = tidemote::platform::process_environment_entries();
  tidemote::platform::gtk::prefer_one_software_rasterizer_thread();
  tidemote::platform::gtk::prefer_processor_painting();
  tidemote::platform::gtk::prefer_large_buffers_returned();
  int exit_code = 0;
  auto context = build_context_on_large_stack(exit_code);
  if (!context) return exit_code;

  const auto environment = tidemote::platform::process_environment();
  // A knock from a second launch arrives on the guard's thread; it is handed to the
  // loop thread, where the running shell (if it is up yet) brings "main" forward.
  auto running_shell = std::make_shared<std::atomic<GtkShell*>>(nullptr);
  // Keyed on the folder the stores live in, so that one user never runs two pets on them.
  std::ostringstream folder_notes;  // the application reports unresolved folders itself
  const auto data_folder = tidemote::app::resolve_app_folders(environment, folder_notes).data;
  auto guard =
      tidemote::platform::acquire_single_instance(data_folder, tidemote::base::app_identifier, [running_shell] {
        auto* held = new std::shared_ptr<std::atomic<GtkShell*>>(running_shell);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              GtkShell* shell = static_cast<std::shared_ptr<std::atomic<GtkShell*>>*>(data)->get()->load();
              if (shell != nullptr && shell->hooks().on_second_instance) shell->hooks().on_second_instance(*shell);
              return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<GtkShell*>>*>(data); });
      });
  if (!guard) {
    std::fprintf(stderr, "[tidemote] single-instance check failed: %s\n", guard.error().c_str());
    return 1;
  }
  if (*guard == nullptr) return 0;  // the running instance has been told; this launch ends here

  // The shell's input shapes and the input sampler speak X11; Wayland sessions run it through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "[tidemote] cannot open the display\n");
    return 1;
  }

  tidemote::app::ProgramEnvironment program;
  program.environment = environment;
  program.command_environment = std::move(given_environment);
  program.random = tidemote::platform::system_random();
  program.clock = std::make_shared<tidemote::base::SystemClock>();
  program.error_output = &std::cerr;
  program.executable = tidemote::platform::current_executable();
  // Lives until the process ends: threads and late answers may still reach it.
  auto* application = new tidemote::app::Application(std::move(program));

  auto shell = std::make_unique<GtkShell>(*context, application->shell_hooks(), tidemote::platform::system_random(),
                                          environment);
  if (auto created = shell->create_configured_windows(); !created) {
    std::fprintf(stderr, "[tidemote] cannot build the shell: %s\n", created.error().c_str());
    return 1;
  }
  running_shell->store(shell.get());
#ifdef TIDEMOTE_TEST_CONTROL
  std::unique_ptr<tidemote::platform::gtk::TestControl> test_control;
  if (const auto socket_path = environment("TIDEMOTE_TEST_CONTROL_SOCKET")) {
    test_control = tidemote::platform::gtk::start_test_control(*shell, *socket_path);
  }
#endif
  exit_code = shell->run();
  running_shell->store(nullptr);
  // Worker and background threads may still hold the shell until the process ends;
  // it is not torn down under them.
  (void)shell.release();
  return exit_code;
}

int main(int argc, char** argv) {
  const int code = app_main(argc, argv);
  // Background threads are not joined and nothing is saved at exit: every store is
  // written when it changes. Leave without running destructors under their feet.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
