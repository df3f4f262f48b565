#pragma once

// Fonts made and measured by fontTools (Debian's python3-fonttools, which
// belongs to /usr/bin/python3) for the reader's tests.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace testfont {

inline QString runPython(const QString &script, const QStringList &args)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        ADD_FAILURE() << "python failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(python.readAllStandardOutput());
}

// Builds a small variable CFF2 font (a variation store in the Top DICT, blend
// in the charstrings, one Font DICT with local subroutines and no FDSelect)
// and prints fontTools' exact bounds of each glyph at the default instance.
inline const char *kCff2Builder = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
from fontTools.cffLib import SubrsIndex
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont

out = sys.argv[1]
names = [".notdef", "A", "B", "C", "space"]
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41: "A", 0x42: "B", 0x43: "C", 0x20: "space"})
fb.setupNameTable({"familyName": "Cff2Probe", "styleName": "Bold"})
fb.setupFvar(axes=[("wght", 100, 400, 900, "Weight")], instances=[])
subrs = SubrsIndex()
subrs.append(T2CharString(program=[40, -30, 'rlineto']))
programs = {
    ".notdef": [50, 0, 'rmoveto', 400, 0, 'rlineto', 0, 700, 'rlineto'],
    # the line's dx lies below the blend's operands and must survive it
    "A": [100, 100, 'rmoveto', 80, 300, 20, 1, 'blend', 'rlineto', -200, 50, 'rlineto'],
    # two blended values in a curve, then a local subroutine
    "B": [10, 0, 'rmoveto', 7, 0, 300, 5, -7, 2, 'blend', 600, 0, -300, 'rrcurveto', -107, 'callsubr'],
    "C": [300, 0, 'rmoveto', -250, 100, -250, 300, 0, 400, 'rrcurveto', 30, 60, 1, 'blend', 0, 'rlineto'],
    "space": [],
}
cs = {n: T2CharString(program=p) for n, p in programs.items()}
fb.setupCFF2(cs, fdArrayList=[{"Subrs": subrs}], regions=[{"wght": (0, 1.0, 1.0)}])
fb.setupHorizontalMetrics({n: (600, 0) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupOS2()
fb.setupPost()
fb.save(out)

font = TTFont(out)
gs = font.getGlyphSet()
for gid, name in enumerate(font.getGlyphOrder()):
    pen = BoundsPen(gs)
    gs[name].draw(pen)
    print(gid, '-' if pen.bounds is None else '%r %r' % (pen.bounds[0], pen.bounds[2]))
)";

// Builds a name-keyed CFF font whose accented glyphs are endchar with the
// four seac operands (Standard Encoding codes 65 'A', 66 'B', 194 'acute',
// 200 'dieresis'), one of them with a width in front and one naming an accent
// the font lacks, and prints fontTools' exact bounds of each glyph.
inline const char *kCffAccentBuilder = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.misc.psCharStrings import T2CharString
from fontTools.ttLib import TTFont

out = sys.argv[1]
names = [".notdef", "A", "B", "acute", "Aacute", "Bacute", "Adieresis"]
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41: "A", 0x42: "B", 0xB4: "acute", 0xC1: "Aacute", 0x1E02: "Bacute", 0xC4: "Adieresis"})
fb.setupNameTable({"familyName": "CffAccentProbe", "styleName": "Regular"})
programs = {
    ".notdef": [100, 0, 'rmoveto', 300, 0, 'rlineto', 0, 600, 'rlineto', 'endchar'],
    "A": [20, 0, 'rmoveto', 280, 700, 'rlineto', 280, -700, 'rlineto', 'endchar'],
    # a curve bulging to the left of its end points
    "B": [600, 80, 0, 'rmoveto', -150, 100, -150, 400, 0, 500, 'rrcurveto', 'endchar'],
    "acute": [100, 750, 'rmoveto', 120, 150, 'rlineto', 100, 0, 'rlineto', 'endchar'],
    "Aacute": [300, 0, 65, 194, 'endchar'],
    "Bacute": [600, -40, 20, 66, 194, 'endchar'],
    "Adieresis": [0, 0, 65, 200, 'endchar'],
}
cs = {n: T2CharString(program=p) for n, p in programs.items()}
fb.setupCFF("CffAccentProbe-Regular", {"FullName": "CffAccentProbe"}, cs, {})
fb.setupHorizontalMetrics({n: (600, 0) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupOS2()
fb.setupPost()
fb.save(out)

font = TTFont(out)
gs = font.getGlyphSet()
for gid, name in enumerate(font.getGlyphOrder()):
    pen = BoundsPen(gs)
    try:
        gs[name].draw(pen)
    except KeyError:
        print(gid, 'missing')
        continue
    print(gid, '-' if pen.bounds is None else '%r %r' % (pen.bounds[0], pen.bounds[2]))
)";

// Subsets of real fonts, small enough to mutate many times: argv[1] gets a
// TrueType subset of DejaVu Sans, argv[2] a CID-keyed CFF subset of face 0 of
// Noto Sans CJK (FDArray, FDSelect, hint masks, subroutines).
inline const char *kSubsetBuilder = R"(
import sys
from fontTools import subset
from fontTools.ttLib import TTFont
opts = subset.Options()
opts.layout_features = []
opts.name_IDs = ['*']
opts.notdef_outline = True
opts.hinting = True
f = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')
s = subset.Subsetter(opts); s.populate(text='AVWag%&'); s.subset(f); f.save(sys.argv[1])
f = TTFont('/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc', fontNumber=0, lazy=True)
s = subset.Subsetter(opts); s.populate(text='永あ漢字のテスト愛Ag'); s.subset(f); f.save(sys.argv[2])
)";

} // namespace testfont
