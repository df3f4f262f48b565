/*
 * Builds the colour section on data it only borrows: _binding points at the page's values, and
 * edits are written straight through those pointers. Card i in _cards stands for singer i in the
 * list, and _rebuild restores that match after singers are added, removed or replaced. A change to
 * the list is written first, then shown on the cards where needed, then published to the library,
 * and announced last with changed(). The dialogs and library calls are coroutines that may outlive
 * the section, so they hold a QPointer to it and test that before touching a member again.
 */
#include "screens/singer_color_section.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "models/text_rules.h"
#include "services/library/color_preset_library_service.h"
#include "services/library/singer_colors.h"
#include "views/color_preset_name_dialog.h"
#include "views/dual_color_preview.h"
#include "views/singer_color_import_dialog.h"
#include "views/singer_color_settings_dialog.h"
#include "widgets/dialog_blocks.h"
#include "widgets/elided_label.h"
#include "widgets/icons.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace {

PreviewColorValue previewColorValue(const AssColorValue &value)
{
    return PreviewColorValue(value.color0, value.color100, value.isGradient());
}

// A rounded card; a tap on it runs onTap when one is set.
class TapCard : public QWidget {
public:
    explicit TapCard(QWidget *parent) : QWidget(parent)
    {
        // A QWidget subclass paints no style sheet background by itself; this attribute makes Qt
        // draw it.
        setAttribute(Qt::WA_StyledBackground);
        // The style sheet selects by this name, so the background and radius don't spread to the
        // field, swatch and button inside the card.
        setObjectName(QStringLiteral("singerColorCard"));
        setStyleSheet(QStringLiteral("#singerColorCard { background: %1; border-radius: 14px; }").arg(Theme::surfaceContainerHigh().name()));
    }
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the widget that was pressed, even when the pointer has left it.
        // The rect test lets the user cancel a tap by dragging off the card.
        if (onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap();
    }
};

// The swatch as a tap target of its own.
class TapSwatch : public DualColorPreview {
public:
    using DualColorPreview::DualColorPreview;
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // Returning with the event still accepted ends it here. If it went on to the card
            // below, a tap on the defaults' swatch would also run the card's onTap and open the
            // dialog twice.
            onTap();
            return;
        }
        // A release that is no tap on the swatch is passed on to the parent card.
        event->ignore();
    }
};

// The page keeps a std::vector while the library helper is handed a QList, so the singers are
// copied; later edits don't reach the copy.
QList<SingerColorInfo> asList(const std::vector<SingerColorInfo> &singers)
{
    return QList<SingerColorInfo>(singers.begin(), singers.end());
}

} // namespace

// The pointers in binding are dereferenced without a test, here and later, so they must be set and
// must outlive the section. The library may be null: publishing, saving and importing then do
// nothing.
SingerColorSection::SingerColorSection(SingerColorSectionBinding binding, ColorPresetLibraryService *library, SampleSource sample, QWidget *parent)
    : QWidget(parent), _binding(binding), _library(library), _sample(std::move(sample))
{
    setObjectName(QStringLiteral("singerColorSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);

    auto *defaults = new TapCard(this);
    defaults->setCursor(Qt::PointingHandCursor);
    auto *defaultsRow = new QHBoxLayout(defaults);
    defaultsRow->setContentsMargins(16, 6, 10, 6);
    // Cut with an ellipsis at the width the card leaves it.
    auto *title = new ElidedLabel(l10nText(u"デフォルト配色", u"默认配色"), 1, defaults);
    title->setObjectName(QStringLiteral("defaultsTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(15);
    title->setFont(titleFont);
    title->setColor(Theme::onSurface());
    defaultsRow->addWidget(title, 1, Qt::AlignVCenter);
    auto *defaultsSwatch = new TapSwatch(previewColorValue(*_binding.sungTextColor), previewColorValue(*_binding.unsungTextColor), defaults);
    defaultsSwatch->setToolTip(l10nText(u"配色を編集", u"编辑配色"));
    defaultsSwatch->setCursor(Qt::PointingHandCursor);
    defaultsSwatch->onTap = [this] { showDefaultColorSettings(); };
    defaults->onTap = [this] { showDefaultColorSettings(); };
    defaultsRow->addWidget(defaultsSwatch);
    _defaultsCard = defaults;
    _defaultsSwatch = defaultsSwatch;
    column->addWidget(defaults);

    // The singer cards get a layout of their own, so cards added later stay between the defaults'
    // card and the buttons.
    _cardColumn = new QVBoxLayout;
    _cardColumn->setSpacing(6);
    column->addLayout(_cardColumn);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    _import = textButton(l10nText(u"インポート", u"导入"), this);
    _import->setObjectName(QStringLiteral("singerImportButton"));
    _import->setIcon(Icons::icon(IconKind::Upload, Theme::primary()));
    _add = textButton(l10nText(u"歌手を追加", u"添加歌手"), this);
    _add->setObjectName(QStringLiteral("addSingerButton"));
    _add->setIcon(Icons::icon(IconKind::CirclePlus, Theme::primary()));
    buttons->addWidget(_import, 1);
    buttons->addWidget(_add, 1);
    column->addSpacing(6);
    column->addLayout(buttons);

    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(_import, &QPushButton::clicked, this, [this] { showSingerColorImportDialog(); });
    connect(_add, &QPushButton::clicked, this, &SingerColorSection::addSingerColor);
    // Comes last because it uses _cardColumn and _defaultsSwatch, and it creates the cards for
    // singers already in the list.
    _rebuild();
}

QString SingerColorSection::sectionTitle()
{
    return QStringLiteral("配色");
}

// Gathers the separately stored defaults by value, so the result can be edited or awaited on
// without changing the page. The prefix is left as a new SingerColorInfo has it.
SingerColorInfo SingerColorSection::defaultColors() const
{
    SingerColorInfo colors;
    colors.preset = *_binding.defaultColorPreset;
    colors.sungTextColor = *_binding.sungTextColor;
    colors.sungOutlineColor = *_binding.sungOutlineColor;
    colors.sungDecorationColor = *_binding.sungDecorationColor;
    colors.unsungTextColor = *_binding.unsungTextColor;
    colors.unsungOutlineColor = *_binding.unsungOutlineColor;
    colors.unsungDecorationColor = *_binding.unsungDecorationColor;
    return colors;
}

// Makes an unregistered card with an empty field and blank swatch. _rebuild fills it, adds it to
// the layout and appends it to _cards.
SingerColorSection::SingerCard SingerColorSection::_makeSingerCard()
{
    SingerCard made;
    auto *card = new TapCard(this);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 4, 6, 4);
    auto *field = new QLineEdit(card);
    field->setObjectName(QStringLiteral("singerPrefixField"));
    field->setFrame(false);
    field->setPlaceholderText(l10nText(u"行頭文字", u"行首字符"));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    row->addWidget(field, 1);
    auto *swatch = new TapSwatch(PreviewColorValue(), PreviewColorValue(), card);
    swatch->setToolTip(l10nText(u"配色を編集", u"编辑配色"));
    swatch->setCursor(Qt::PointingHandCursor);
    // The index is looked up at the tap, not captured, because it shifts. With three singers,
    // deleting the first turns card 2 into card 1, and a captured 2 would lie past the end.
    swatch->onTap = [this, card] {
        const int index = _indexOf(card);
        if (index >= 0)
            showSingerColorSettings(index);
    };
    row->addWidget(swatch);
    auto *remove = new QPushButton(card);
    remove->setObjectName(QStringLiteral("deleteSingerButton"));
    remove->setIcon(Icons::icon(IconKind::Delete, Theme::error()));
    remove->setFlat(true);
    remove->setAutoDefault(false);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setToolTip(l10nText(u"削除", u"删除"));
    row->addWidget(remove);
    // The typed text exactly, untrimmed; published as it is typed.
    connect(field, &QLineEdit::textEdited, this, [this, card](const QString &text) {
        // textEdited comes from the user's typing and not from setText, so the texts set by this
        // class don't come back through here.
        const int index = _indexOf(card);
        if (index < 0)
            return;
        (*_binding.singerColors)[index].prefix = text;
        // No _rebuild is needed: the field already shows the text, and neither the colours nor the
        // number of singers changed.
        publishActiveColorPresets();
        emit changed();
    });
    connect(remove, &QPushButton::clicked, this, [this, card] {
        const int index = _indexOf(card);
        if (index >= 0)
            removeSingerColor(index);
    });
    made.card = card;
    made.field = field;
    made.swatch = swatch;
    made.remove = remove;
    return made;
}

// The caller must also take the entry out of _cards. From then on _indexOf gives -1 for this card,
// and a signal still arriving from it does nothing.
void SingerColorSection::_dropCard(QWidget *card)
{
    // Later: the card's own delete button may be the one being clicked.
    card->hide();
    _cardColumn->removeWidget(card);
    card->deleteLater();
}

// Finds the present position of a card by its pointer, which is also the singer's index in the
// list; -1 when the card has been dropped.
int SingerColorSection::_indexOf(const QObject *child) const
{
    for (size_t i = 0; i < _cards.size(); ++i) {
        if (_cards[i].card == child)
            return int(i);
    }
    return -1;
}

void SingerColorSection::_rebuild()
{
    const std::vector<SingerColorInfo> &singers = *_binding.singerColors;
    // The next missing card belongs to singer number _cards.size(). With 2 cards and 4 singers the
    // loop makes the cards for singers 2 and 3.
    while (_cards.size() < singers.size()) {
        SingerCard card = _makeSingerCard();
        card.field->setText(singers[_cards.size()].prefix);
        _cardColumn->addWidget(card.card);
        _cards.push_back(card);
    }
    // Surplus cards go from the end, so a caller that removes a singer further up has to drop that
    // singer's card itself first.
    while (_cards.size() > singers.size()) {
        _dropCard(_cards.back().card);
        _cards.pop_back();
    }
    // Swatches are refreshed for old and new cards alike, but the text of an existing field is not
    // touched. Code that replaces a singer's prefix sets the field afterwards.
    for (size_t i = 0; i < singers.size(); ++i)
        _cards[i].swatch->setColors(previewColorValue(singers[i].sungTextColor), previewColorValue(singers[i].unsungTextColor));
    _defaultsSwatch->setColors(previewColorValue(*_binding.sungTextColor), previewColorValue(*_binding.unsungTextColor));
}

void SingerColorSection::publishActiveColorPresets()
{
    // Without a library the list stays editable; only the publishing is skipped.
    if (_library)
        _library->setActivePresets(SingerColors::activePresetsFromSingers(asList(*_binding.singerColors)));
}

void SingerColorSection::addSingerColor()
{
    // A new singer starts with the present default colours. It is a copy, so later changes to the
    // defaults don't reach it.
    SingerColorInfo singer = defaultColors();
    singer.prefix = QString();
    // The colours are copied, but the singer isn't marked as using the defaults' preset.
    singer.preset = SingerColorPreset::none;
    _binding.singerColors->push_back(singer);
    _rebuild();
    publishActiveColorPresets();
    emit changed();
}

void SingerColorSection::removeSingerColor(int index)
{
    std::vector<SingerColorInfo> &singers = *_binding.singerColors;
    if (index < 0 || index >= int(singers.size()))
        return;
    singers.erase(singers.begin() + index);
    // The card is dropped at the singer's own index. Left to _rebuild, removing A from A, B, C
    // would drop the last card and leave the fields A and B over the singers B and C.
    _dropCard(_cards[index].card);
    _cards.erase(_cards.begin() + index);
    _rebuild();
    publishActiveColorPresets();
    emit changed();
}

// The index must be valid on entry; it is read before the first check.
QCoro::Task<> SingerColorSection::showSingerColorSettings(int index)
{
    // The dialog works on a copy, so a cancelled dialog leaves the list as it was.
    const SingerColorInfo working = (*_binding.singerColors)[index].copy();
    const QString title = working.prefix + l10nText(u"の配色", u"的配色");
    QPointer<SingerColorSection> self(this);
    const AssStyleSamplePainter sample = _samplePainter();
    auto dialog = showSingerColorSettingsDialog(this, working, true, title, sample, _saveAction());
    const std::optional<SingerColorInfo> result = co_await std::move(dialog);
    // The section may be gone or the list shorter by now. self is tested first because _binding
    // can't be read once the section is destroyed.
    if (!self || !result || index >= int(_binding.singerColors->size()))
        co_return;
    (*_binding.singerColors)[index] = *result;
    _rebuild();
    // _rebuild leaves existing fields alone, so the prefix is set here, and only when it differs:
    // setText would move the cursor of an unchanged field.
    if (_cards[index].field->text() != result->prefix)
        _cards[index].field->setText(result->prefix);
    publishActiveColorPresets();
    emit changed();
}

// Edits a copy of the defaults and writes it back field by field on acceptance. Singers keep their
// own colours, so nothing is published.
QCoro::Task<> SingerColorSection::showDefaultColorSettings()
{
    QPointer<SingerColorSection> self(this);
    const AssStyleSamplePainter sample = _samplePainter();
    const SingerColorInfo working = defaultColors();
    const QString title = l10nText(u"デフォルト配色", u"默认配色");
    auto dialog = showSingerColorSettingsDialog(this, working, false, title, sample, _saveAction());
    const std::optional<SingerColorInfo> result = co_await std::move(dialog);
    if (!self || !result)
        co_return;
    *_binding.defaultColorPreset = result->preset;
    *_binding.sungTextColor = result->sungTextColor;
    *_binding.sungOutlineColor = result->sungOutlineColor;
    *_binding.sungDecorationColor = result->sungDecorationColor;
    *_binding.unsungTextColor = result->unsungTextColor;
    *_binding.unsungOutlineColor = result->unsungOutlineColor;
    *_binding.unsungDecorationColor = result->unsungDecorationColor;
    _rebuild();
    emit changed();
}

AssStyleSamplePainter SingerColorSection::_samplePainter() const
{
    // An empty std::function can't be called, so a section without a source hands the dialog a
    // default painter.
    return _sample ? _sample() : AssStyleSamplePainter{};
}

SingerColorSettingsDialog::SaveAction SingerColorSection::_saveAction()
{
    // A plain function object: the coroutine is a member, not a capturing lambda.
    QPointer<SingerColorSection> self(this);
    return [self](SingerColorInfo colors) -> QCoro::Task<std::optional<ColorPresetAsset>> {
        // The dialog may call this after the section is gone. It still gets a task it can await,
        // one that ends at once with no preset.
        if (!self)
            return SingerColorSection::_nothingSaved();
        return self->saveCurrentColorPreset(std::move(colors));
    };
}

QCoro::Task<std::optional<ColorPresetAsset>> SingerColorSection::_nothingSaved()
{
    co_return std::nullopt;
}

void SingerColorSection::_showFailure(const QString &errorText)
{
    SnackBar::show(this, l10nText(u"操作に失敗しました：", u"操作失败：") + errorText);
}

// Takes the colours by value so that the coroutine owns them while it waits for the name and the
// library.
QCoro::Task<std::optional<ColorPresetAsset>> SingerColorSection::saveCurrentColorPreset(SingerColorInfo colors)
{
    QPointer<SingerColorSection> self(this);
    const QString initialName = TextRules::trimmed(colors.prefix);
    auto asking = showColorPresetNameDialog(this, initialName);
    const std::optional<QString> name = co_await std::move(asking);
    // A cancelled name dialog and a missing library both end quietly, as nothing went wrong. The
    // test of self must stand before the one of _library, which is a member.
    if (!self || !name || !_library)
        co_return std::nullopt;
    std::optional<ColorPresetAsset> stored;
    std::exception_ptr failure;
    try {
        const ColorPresetAsset preset = SingerColors::colorPresetFromSinger(*name, colors);
        auto saving = _library->save(preset);
        stored = co_await std::move(saving);
    } catch (...) {
        // The exception is kept and reported after the try block, because self has to be tested
        // before a message can be shown on the section.
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        _showFailure(errorText(failure));
        co_return std::nullopt;
    }
    if (AppLocalizations::of().isChinese())
        SnackBar::show(this, QStringLiteral("已保存配色预设“") + stored->name() + QStringLiteral("”"));
    else
        SnackBar::show(this, QStringLiteral("配色プリセット「") + stored->name() + QStringLiteral("」を保存しました"));
    co_return stored;
}

// Reads the library's text, lets the user edit it, stores the presets, and changes the singer list
// last. A failure at either library step leaves the list as it was.
QCoro::Task<> SingerColorSection::showSingerColorImportDialog()
{
    if (!_library)
        co_return;
    QPointer<SingerColorSection> self(this);
    QString libraryText;
    std::exception_ptr failure;
    try {
        auto reading = _library->readMarkdown();
        libraryText = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _showFailure(errorText(failure));
        co_return;
    }
    // A library with nothing but blank text opens the dialog with the sample instead.
    const QString initial = TextRules::isBlank(libraryText) ? SingerColorImportDialog::sampleText() : libraryText;
    // The leading :: picks the free function; without it the name would mean this member function.
    auto dialog = ::showSingerColorImportDialog(this, initial);
    const std::optional<SingerColorImportResult> result = co_await std::move(dialog);
    if (!self || !result)
        co_return;

    QList<ColorPresetAsset> presets;
    // The imported prefix serves as the name of the stored preset.
    for (const SingerColorInfo &singer : result->singers)
        presets.append(SingerColors::colorPresetFromSinger(singer.prefix, singer));
    try {
        auto saving = _library->saveAll(presets);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _showFailure(errorText(failure));
        co_return;
    }

    // The list is first read here, after the last wait, so edits made during the import are taken
    // into account.
    std::vector<SingerColorInfo> &singers = *_binding.singerColors;
    int updates = 0;
    int additions = 0;
    // Holds indexes, not references: push_back below may move the elements, but it doesn't change
    // their positions.
    std::vector<std::pair<int, QString>> renamed;
    for (const SingerColorInfo &imported : result->singers) {
        bool found = false;
        for (size_t i = 0; i < singers.size(); ++i) {
            // The comparison trims the singer's own prefix, so one typed as " A " is matched by an
            // imported "A" and takes over that exact spelling.
            if (TextRules::trimmed(singers[i].prefix) != imported.prefix)
                continue;
            // There is no break, so singers sharing a prefix are all overwritten. Two singers
            // named "A" both change, yet they count as one update.
            singers[i] = imported;
            renamed.emplace_back(int(i), imported.prefix);
            found = true;
        }
        if (found) {
            ++updates;
        } else {
            // An appended singer is part of the list for the imports that follow, and _rebuild
            // makes its card with the prefix already filled in.
            singers.push_back(imported);
            ++additions;
        }
    }
    _rebuild();
    // Runs after _rebuild, when there is a card for each index. Only replaced singers need it, as
    // their fields still show the old spelling.
    for (const auto &[index, name] : renamed) {
        if (_cards[index].field->text() != name)
            _cards[index].field->setText(name);
    }
    publishActiveColorPresets();
    emit changed();

    const QString u = QString::number(updates);
    const QString a = QString::number(additions);
    const QString e = QString::number(result->errors.size());
    const QString d = QString::number(result->duplicateCount());
    QString summary;
    if (AppLocalizations::of().isChinese()) {
        summary = QStringLiteral("导入完成：更新 ") + u + QStringLiteral(" 项，新增 ") + a + QStringLiteral(" 项，跳过 ") + e + QStringLiteral(" 行");
        if (result->duplicateCount() >= 1)
            summary += QStringLiteral("；文本内 ") + d + QStringLiteral(" 行同名数据已由后面的内容覆盖");
    } else {
        summary = QStringLiteral("インポート完了：更新 ") + u + QStringLiteral(" 件、追加 ") + a + QStringLiteral(" 件、スキップ ") + e + QStringLiteral(" 行");
        if (result->duplicateCount() >= 1)
            summary += QStringLiteral("、テキスト内の同名データ ") + d + QStringLiteral(" 行を後の内容で上書き");
    }
    SnackBar::show(this, summary);
}
