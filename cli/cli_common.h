#pragma once
// Options shared by every kestrin-cli command, and the registration of each command.
#include <CLI/CLI.hpp>

#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/simulated_drives.h"

namespace kestrin::cli {

struct CommonOptions : SimulatorOptions {
    std::string programFolder;
};

// Applies the common options before a command runs: starts the private simulated drives and makes
// the command's application context (program folder, time scale).
// Writes a file the command produces and says so ("Wrote PATH"); false, with the error on standard
// error, when it cannot be written.
bool WriteReported(const std::filesystem::path& path, const std::string& text);

std::unique_ptr<AppContext> ApplyCommonOptions(const CommonOptions& common);

// Adds the options every command accepts.
void AddCommonOptions(CLI::App& command, CommonOptions& common);

// Each command registers its subcommand; the callback stores the exit code in `exitCode`.
void RegisterRunCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterListCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterDesignCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterTuneCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterReportCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterFlashCommand(CLI::App& app, CommonOptions& common, int& exitCode);
void RegisterSetIdCommand(CLI::App& app, CommonOptions& common, int& exitCode);

}  // namespace kestrin::cli
