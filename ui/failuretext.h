#pragma once

#include <QString>

#include <string>

#include "package/failure.h"
#include "ui/detailline.h"

// The line under the status that tells which file failed and why, in plain Chinese:
// "无法写入 /home/a/out.zip：文件夹不存在". The output side names the file the person chose,
// whatever the job was handling then (its folder, its temporary); the file is the name that may
// give way. Empty when the failure was not a file step.
DetailLine FailureText(const quarn::package::Failure& failure, const std::string& packagePath,
                       const std::string& outputPath);

// Why a file step failed, in plain Chinese; anything without words of its own is the system's
// message in the locale's language.
QString FileErrorReason(const quarn::platform::FileError& error, bool writing);
