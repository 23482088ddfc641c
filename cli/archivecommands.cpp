#include "cli/archivecommands.h"

namespace quarn::cli {

std::string MisplacedOption(const std::string& command, const Arguments& arguments) {
    if (arguments.Has("json") && command != "list") return "--json belongs to list";
    if (arguments.Has("directory") && command != "extract") return "-C belongs to extract";
    if (arguments.Has("quick") && command != "check") return "--quick belongs to check";
    if ((command == "list" || command == "check") &&
        (arguments.Has("output") || arguments.Has("force"))) {
        return command + " writes nothing: -o and --force do not apply";
    }
    if (command == "extract" && arguments.Has("output")) return "extract takes -C DIR, not -o";
    return {};
}

bool ParseArchiveCommand(const Arguments& arguments, ArchiveCommand& command,
                         std::string& problem) {
    const std::string& name = arguments.positional[0];
    command.kind = name == "list"      ? ArchiveCommand::Kind::kList
                   : name == "extract" ? ArchiveCommand::Kind::kExtract
                                       : ArchiveCommand::Kind::kCheck;
    if (arguments.positional.size() != 2) {
        problem = "give exactly one PACKAGE";
        return false;
    }
    command.package = arguments.positional[1];
    if (auto directory = arguments.values.find("directory"); directory != arguments.values.end()) {
        command.directory = directory->second;
    }
    if (arguments.Has("directory") && command.directory.empty()) {
        problem = "DIR is empty";
        return false;
    }
    if (command.kind == ArchiveCommand::Kind::kExtract && command.directory.empty()) {
        command.directory = DefaultExtractDirectory(command.package);
        if (command.directory.empty()) {
            problem = "no folder name can be made from '" + command.package + "': give -C DIR";
            return false;
        }
    }
    command.json = arguments.Has("json");
    command.force = arguments.Has("force");
    return true;
}

int RunArchiveCommand(const ArchiveCommand& command, const SecretString& password) {
    switch (command.kind) {
        case ArchiveCommand::Kind::kList:
            return RunList(command, password);
        case ArchiveCommand::Kind::kExtract:
            return RunExtract(command, password);
        case ArchiveCommand::Kind::kCheck:
            return RunFullCheck(command, password);
    }
    return RunFullCheck(command, password);
}

}  // namespace quarn::cli
