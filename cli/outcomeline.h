#pragma once

#include <string>

#include "package/outcome.h"

namespace quarn::cli {

// Apart from every outcome's code (2 among them: out of memory).
inline constexpr int kUsageError = 3;

// One line on standard error.
void PrintLine(const std::string& text);

// The last line of every command: the status text and, for a failure, its code, then the file
// at fault and why. A failed file step names its file in its reason, after the entry it was for
// if there is one; any other failure is about the package, then the entry, then the reason.
//   success:  "解密完成: /keys/site.zip"
//   failure:  "文件打开失败 (1): Couldn't open output file: The folder /x was not found."
//             "文件打开失败 (1): a/b.key: There is not enough space on the disk to write …"
//             "密码错误！ (163): site.qn: The password does not open the package."
//             "归档已损坏 (164): site.qn: a/b.key: CRC error"
std::string OutcomeLine(const Result& result, const std::string& successText,
                        const std::string& subject);

// "quarn-cli: TEXT" and a pointer to the help; the usage status.
int UsageError(const std::string& text);
// The outcome line of a file that could not be used, found before any job ran
// ("文件打开失败 (1): TEXT"), and its status. TEXT names the file.
int FileProblem(const std::string& text);
// The exit status of a process stopped by a signal.
int StoppedBy(int signal);
// The exit status for an outcome: its code, or 1 where a status cannot carry it.
int ExitStatus(Outcome outcome);

}  // namespace quarn::cli
