#pragma once

#include "services/ass/ass_export_settings.h"

#include <QSizeF>
#include <QString>

class QPainter;

// The sample of the colour settings dialog: one glyph "永", its sung look on
// the left half and its unsung look on the right, with decoration, outline
// and fill scaled from the export's sizes to the sample's.
struct AssStyleSamplePainter {
    SingerColorInfo colors;
    QString fontFamily;
    bool isBold = false;
    double assFontSize = 0;       // pixels at 1080 lines
    double baseOutlineWidth = 0;  // the glyph outline in effect
    double decorationWidth = 0;
    int blurLevel = 0;

    void paint(QPainter &painter, const QSizeF &size) const;
};
