#pragma once
// A whole program in-process: a temporary home with XDG folders, a fixed clock,
// the headless shell with the configured windows, and setup run as at start.
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/application.h"
#include "context/app_context.h"
#include "context/shell_permissions.h"
#include "platform/headless/headless_shell.h"
#include "state/app_state.h"
#include "support/temp_folder.h"

namespace tidemote::testing {

class AppFixture {
 public:
  AppFixture() {
    variables["HOME"] = (home / "home").string();
    variables["XDG_CONFIG_HOME"] = (home / "home/.config").string();
    variables["XDG_DATA_HOME"] = (home / "home/.local/share").string();
    variables["TMPDIR"] = (home / "tmp").string();
    // Console commands find their programs as they would in a user's session.
    if (const char* path = std::getenv("PATH")) variables["PATH"] = path;
    std::filesystem::create_directories(home / "home");
    std::filesystem::create_directories(home / "tmp");
  }

  std::filesystem::path config_dir() const { return home / "home/.config/com.norvale.tidemote"; }
  std::filesystem::path data_dir() const { return home / "home/.local/share/com.norvale.tidemote"; }

  // Builds the application and the shell, creates the windows and runs setup.
  platform::Status start() {
    app::ProgramEnvironment environment;
    environment.environment = [vars = variables](const std::string& name) -> std::optional<std::string> {
      const auto found = vars.find(name);
      if (found == vars.end()) return std::nullopt;
      return found->second;
    };
    // The program's given environment is these variables and nothing else.
    for (const auto& [name, value] : variables) environment.command_environment.push_back(name + "=" + value);
    environment.random = random;
    environment.clock = clock;
    environment.error_output = &errors;
    environment.executable = "/usr/bin/tidemote";
    environment.start_background_threads = false;
    application = std::make_shared<app::Application>(std::move(environment));
    shell = std::make_unique<platform::HeadlessShell>(application->shell_hooks());
    if (monitor) shell->set_monitor(*monitor);
    return shell->start(context::build_app_context().windows);
  }

  state::AppState& state() { return *application->state(); }
  platform::CallAnswer call(const std::string& name, const std::string& args = "{}") { return shell->call(name, args); }

  TempFolder home;
  std::map<std::string, std::string> variables;
  platform::RandomSource random =
      [counter = std::make_shared<unsigned>(0)](std::span<unsigned char> out) -> platform::Status {
    for (auto& byte : out) byte = static_cast<unsigned char>((*counter)++ * 37 + 11);
    return {};
  };
  std::shared_ptr<base::FixedClock> clock = std::make_shared<base::FixedClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)), 8 * 3600);
  std::ostringstream errors;
  // The monitor of the windows (the headless shell's default when not given).
  std::optional<platform::Monitor> monitor;
  std::shared_ptr<app::Application> application;
  std::unique_ptr<platform::HeadlessShell> shell;
};

}  // namespace tidemote::testing
