#pragma once

#include <QDebug>
#include <QString>

// Diagnostics: a fixed prefix such as "LRC Parse Error: " followed by a value.
// Goes to Qt's debug output only; the application writes no log file.
inline void debugLog(const QString &prefix, const QString &value)
{
    qDebug().noquote() << prefix + value;
}
