// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/fonts.h"

#include <QFontMetricsF>

#include <cmath>

// Builds the windows' fonts from named families, each with a style hint that steers Qt to a
// similar face where the family is not installed.
QFont WindowFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

QFont SymbolFont(const QString& symbol, const QFont& like, const QString& reference) {
    const qreal wanted = QFontMetricsF(like).tightBoundingRect(reference).height();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // The signs' thin strokes look faint beside a regular N.
    font.setBold(true);
    qreal best = -1;
    // `like` needs a size set in pixels: at 12 this tries 12 to 48, but for a font sized in points
    // pixelSize() is -1 and no size is tried.
    for (int pixels = like.pixelSize(); pixels <= 4 * like.pixelSize(); ++pixels) {
        QFont candidate = font;
        candidate.setPixelSize(pixels);
        const qreal height = QFontMetricsF(candidate).tightBoundingRect(symbol).height();
        const qreal miss = std::abs(height - wanted);
        // The negative start takes the first size unconditionally; on a tie the smaller size
        // stays.
        if (best < 0 || miss < best) {
            best = miss;
            font = candidate;
        }
        if (height >= wanted) break;  // larger sizes only miss by more
    }
    return font;
}

QFont SerifFont(int pixels, bool bold) {
    QFont font(QStringLiteral("Liberation Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}
