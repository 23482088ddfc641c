#pragma once

#include <QString>

// The line under the outcome, which names a file or an archive entry: "无法写入 " + the path +
// "：文件夹不存在". Where the line does not fit, the name gives way in its middle, and the words
// around it, the reason above all, stay whole.
struct DetailLine {
    QString before;
    QString name;
    QString after;

    QString Text() const { return before + name + after; }
    bool IsEmpty() const { return before.isEmpty() && name.isEmpty() && after.isEmpty(); }
};
