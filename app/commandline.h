#pragma once

#include <QByteArray>

#include <string>

// What quarn was asked to do by its arguments.
struct CommandLine {
    enum class Action { kOpenDialog, kHelp, kVersion, kUsageError };
    Action action = Action::kOpenDialog;
    // The package to open the dialog with, as bytes (absolute); empty for none.
    QByteArray package;
    std::string error;  // for kUsageError
};

// Reads `quarn [PACKAGE]`, `quarn --help` and `quarn --version`; "--" ends the options. A
// relative PACKAGE is taken from `workingFolder`; its bytes are kept whatever their encoding.
CommandLine ParseCommandLine(int argc, const char* const* argv, const QByteArray& workingFolder);

// The text of --help.
const char* UsageText();
