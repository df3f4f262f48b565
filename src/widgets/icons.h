#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The small set of line and shape icons the application draws itself, on a
// 24 x 24 design grid scaled to the target rectangle.
enum class IconKind {
    Menu,
    Play,
    Pause,
    RecordDot,
    StopCircle,
    Timer,
    SwapArrows,
    Check,
    Speed,
    Vibration,
    FileOpen,
    Code,
    EditNote,
    Film,
    PhotoLibrary,
    Font,
    Info,
    Tv,
    Document,
    Rocket,
    Close,
    Save,
    // Timing toolbar editing.
    CirclePlus,
    CircleMinus,
    Merge,
    Split,
    SquareStop,
    MagicWand,
    Palette,
    Edit,
    // Subtitle preview and typography dialog.
    ArrowBack,
    FastForward,
    Warning,
    Error,
    PersonCircle,
    PersonCircleOutline,
    Restore,
    Refresh,
    Upload,
    Delete,
    TextFields,
    BrokenImage,
    // Escape pod.
    Archive,
    Unarchive,
    // Export page.
    PlayCircle,
    Download,
    Settings,
    // Singer colours.
    Tag,
};

namespace Icons {

void paint(QPainter &painter, const QRectF &rect, IconKind kind, const QColor &color);
QIcon icon(IconKind kind, const QColor &color, int size = 24);

} // namespace Icons
