#pragma once
// Options shared by every kestrin-cli command, and the registration of each command.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"

namespace kestrin::cli {

// Exit codes of kestrin-cli.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // load or operation failed
    kExitUsage = 2,
    kExitRunError = 3,  // the run's end report carried an error
    kExitTimeout = 4,
    kExitMeasurementFailed = 5,  // the run ended well, but a measurement in it failed
};

struct CommonOptions {
    std::string programFolder;
    double timeScale = 1.0;
    std::vector<std::string> simulate;  // --simulate SPEC: one private simulated drive each
    std::string frameLog;               // --frame-log FILE: passed to the private simulator
};

// Applies the common options before a command runs: starts the private simulated drives and makes
// the command's application context (program folder, time scale).
std::unique_ptr<AppContext> ApplyCommonOptions(const CommonOptions& common);

// Adds the options every command accepts.
void AddCommonOptions(CLI::App& command, CommonOptions& common);

// Each command registers its subcommand; the callback stores the exit code in `exitCode`.
void RegisterRunCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterListCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterDesignCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterFlashCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterSetIdCommand(CLI::App& app, CommonOptions& common, int& exitCode);

}  // namespace kestrin::cli
