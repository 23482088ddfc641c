#pragma once

#include <QFont>

// The desktop's font at its size, drawn with a Simplified Chinese face: without one named, the
// Chinese texts fall back to whatever CJK face the system prefers for its language (Japanese
// forms under English or C locales, a taller line than the dialog units were measured on,
// clipped labels). The dialog and the file dialogs it opens share it.
QFont DialogFont();
