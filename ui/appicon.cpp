/*
 * Gathers one embedded PNG per listed size into a single icon.
 */
#include "ui/appicon.h"

QIcon LoadMainFrameIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/quarn-%1.png").arg(size), QSize(size, size));
    return icon;
}
