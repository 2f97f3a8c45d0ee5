// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The faces the windows draw their text in.
#include <QFont>
#include <QString>

QFont WindowFont();          // the platform's sans face, 12 pixels
QFont SerifFont(int pixels = 12, bool bold = false);  // Liberation Serif
// DejaVu Sans Bold, which has the music signs, at the size that draws `symbol` about as tall
// as `reference` is drawn in `like`.
QFont SymbolFont(const QString& symbol, const QFont& like, const QString& reference);
