#pragma once

#include <string>

#include "package/secret.h"

#include "cli/arguments.h"

// The commands that read the archive inside a package through a decrypted view: list, extract
// and the full check. None of them writes the archive itself anywhere.
namespace quarn::cli {

struct ArchiveCommand {
    enum class Kind { kList, kExtract, kCheck } kind = Kind::kList;
    std::string package;
    std::string directory;  // extract: where to; empty for the folder beside the package
    bool json = false;
    bool force = false;
};

// Empty when every option given applies to the command; otherwise what is wrong.
std::string MisplacedOption(const std::string& command, const Arguments& arguments);

// Fills command from the parsed arguments; false with problem set for a usage error.
bool ParseArchiveCommand(const Arguments& arguments, ArchiveCommand& command, std::string& problem);

// Runs the command and prints its outcome; a result code of the job or of the archive.
int RunArchiveCommand(const ArchiveCommand& command, const SecretString& password);

// The folder extract uses without -C: beside the package, named like the proposed archive
// without ".zip". Empty when the package name gives none.
std::string DefaultExtractDirectory(const std::string& package);

int RunList(const ArchiveCommand& command, const SecretString& password);
int RunExtract(const ArchiveCommand& command, const SecretString& password);
int RunFullCheck(const ArchiveCommand& command, const SecretString& password);

}  // namespace quarn::cli
