#include "services/lyrics/lyrics_state_service.h"

// A "}" would end the ruby early, a "[" or "]" would be read as part of a
// slot tag and a line break would split the line.
bool LyricsStateService::readingBreaksRubyStructure(const QString &reading)
{
    for (const QChar c : reading) {
        switch (c.unicode()) {
        case u'[':
        case u']':
        case u'}':
        case u'\n':
        case u'\r':
            return true;
        default:
            break;
        }
    }
    return false;
}
