#pragma once

#include <QString>

#include <string>

#include "package/archiveverifier.h"
#include "package/failure.h"
#include "package/outcome.h"
#include "ui/detailline.h"

// The line under the status that tells which file failed and why, in plain Chinese:
// "无法写入 /home/a/out.zip：文件夹不存在". The output side names the file the person chose,
// whatever the job was handling then (its folder, its temporary); the file is the name that may
// give way. Empty when the failure was not a file step.
DetailLine FailureText(const quarn::package::Failure& failure, const std::string& packagePath,
                       const std::string& outputPath);

// The line under 解密完成 when the archive was delivered without every entry verified: how many
// of how many, which (the first few: the names give way) and why,
// "2 个条目中有 1 个未校验：a.key（在 ZIP 归档中加密）", or that the archive could not be read at
// all. Empty when every entry was verified.
DetailLine VerificationText(const quarn::package::ArchiveVerdict& verdict);

// The line under 无效的数据包文件: what makes the file no package, in plain Chinese. Empty when
// the job did not say.
DetailLine InvalidPackageText(const quarn::package::Failure& failure);

// The line under the status for any outcome, in this program's own words: the failure's reason
// is English and may be a log line, so it is never shown. Empty for a stop, for a code no job
// gives, and for a delivered archive whose every entry was verified.
DetailLine OutcomeText(quarn::Outcome outcome, const quarn::package::Failure& failure,
                       const quarn::package::ArchiveVerdict& verdict,
                       const std::string& packagePath, const std::string& outputPath);

// Why a file step failed, in plain Chinese; anything without words of its own is the system's
// message in the locale's language.
QString FileErrorReason(const quarn::platform::FileError& error, bool writing);
