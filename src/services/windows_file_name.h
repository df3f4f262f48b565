#pragma once

#include <QString>

// A file name that Windows accepts for a name taken from outside (a font's
// name, an archive entry): control characters and the nine characters Windows
// forbids become "_", and when the part before the first dot is a reserved
// device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any letter
// case) a "_" follows that part, since Windows reads "AUX.txt" as the device
// too ("Aux.backup.ttf" becomes "Aux_.backup.ttf").
QString windowsSafeFileName(const QString &name);
