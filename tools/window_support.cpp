/*
 * Shared drawing and dialog helpers for the device window. State colours come from a small table
 * of light and dark shades, picked by how light the palette's window colour is. Device icons are
 * painted on a transparent 32-pixel pixmap chosen by key. Opening a file goes through a
 * replaceable chooser that falls back to QFileDialog. Tip text is wrapped word by word against a
 * width measure the caller supplies.
 */
#include "tools/window_support.h"

#include <QFileDialog>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>

namespace kestrova::tools {

namespace {

struct Shades {
    QColor light;
    QColor dark;
};

Shades shadesOf(StateColour which)
{
    switch (which) {
    case StateColour::Ok: return {QColor(0, 192, 0), QColor(96, 224, 96)};
    case StateColour::Error: return {QColor(192, 0, 0), QColor(255, 120, 120)};
    case StateColour::LedFlash: return {QColor(0, 128, 0), QColor(64, 232, 64)};
    case StateColour::LedRest: return {QColor(0, 64, 0), QColor(0, 96, 0)};
    }
    // Reached only for a value outside the enum; both colours are then default-constructed,
    // invalid QColors.
    return {};
}

// A banknote: a rounded rectangle with a value circle.
void drawNote(QPainter& p, const QRectF& r, const QColor& fill)
{
    p.setPen(QPen(fill.darker(170), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(r, 2, 2);
    p.setBrush(fill.lighter(140));
    const qreal d = r.height() * 0.55;
    p.drawEllipse(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
}

void drawCoin(QPainter& p, const QRectF& r)
{
    const QColor gold(214, 168, 36);
    p.setPen(QPen(gold.darker(160), 1.5));
    p.setBrush(gold);
    p.drawEllipse(r);
    p.setBrush(gold.lighter(125));
    p.drawEllipse(r.adjusted(r.width() * 0.22, r.height() * 0.22, -r.width() * 0.22,
                             -r.height() * 0.22));
}

// Returns a null pixmap for an unknown key, which deviceIcon turns into a null icon.
QPixmap paintIcon(const QString& key)
{
    constexpr int size = 32;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor note(72, 150, 88);
    if (key == QLatin1String("Banknote Validator")) {
        // A note entering the validator's slot.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 96, 110));
        p.drawRoundedRect(QRectF(3, 3, 26, 7), 2, 2);
        drawNote(p, QRectF(6, 11, 20, 18), note);
    } else if (key == QLatin1String("Lumera")) {
        // A note recycler: a stack of notes.
        drawNote(p, QRectF(2, 16, 24, 13), note.darker(115));
        drawNote(p, QRectF(6, 9, 24, 13), note);
        drawNote(p, QRectF(2, 2, 24, 13), note.lighter(110));
    } else if (key == QLatin1String("Pellis")) {
        // A note store: notes stacked flat, the top one offset.
        for (int i = 0; i < 3; ++i)
            drawNote(p, QRectF(3, 20 - 7 * i, 26, 9), note.lighter(100 + 10 * i));
    } else if (key == QLatin1String("Coriva")) {
        drawCoin(p, QRectF(2, 10, 19, 19));
        drawCoin(p, QRectF(11, 3, 19, 19));
    } else {
        return {};
    }
    return pixmap;
}

}  // namespace

bool isDarkPalette(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so the cut is its midpoint: a window of lightness 127 counts
    // as dark, 128 as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor stateColour(StateColour which, const QPalette& palette)
{
    const Shades s = shadesOf(which);
    return isDarkPalette(palette) ? s.dark : s.light;
}

QColor routeColour(const std::string& route, const QPalette& palette)
{
    // An exact, case-sensitive match: "cashbox" or "Cashbox " is shown as ok.
    return stateColour(route == "Cashbox" ? StateColour::Error : StateColour::Ok, palette);
}

QColor ledFlashColour(quint32 rgb, const QPalette& palette)
{
    // Only the exact value 0x008000 follows the palette.
    if (rgb == kPollFlashRgb) return stateColour(StateColour::LedFlash, palette);
    // The top byte of `rgb` is ignored and the alpha forced opaque: 0x12FF0000 shows as opaque
    // 0xFF0000.
    return QColor::fromRgb(QRgb(0xFF000000u | (rgb & 0xFFFFFFu)));
}

QIcon deviceIcon(const QString& key)
{
    const QPixmap pixmap = paintIcon(key);
    if (pixmap.isNull()) return {};
    // The same image when selected: a tinted icon would give away a selection
    // the list hides while another device window is active.
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

namespace {

OpenFileChooser& openFileChooser()
{
    // A function-local static, built on first use, so a chooser set before any other static is
    // ready still lands here; it stays empty until setOpenFileChooser is called.
    static OpenFileChooser chooser;
    return chooser;
}

}  // namespace

void setOpenFileChooser(OpenFileChooser chooser)
{
    openFileChooser() = std::move(chooser);
}

QString chooseFileToOpen(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter)
{
    // A set chooser replaces the dialog entirely; setting an empty function brings the dialog
    // back.
    if (const OpenFileChooser& chooser = openFileChooser()) return chooser(parent, caption, folder, filter);
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QStringList wrapToWidth(const QString& text, int maxWidth,
                        const std::function<int(const QString&)>& width)
{
    QStringList out;
    // The alternation tries CR LF first, so it gives one break rather than two; a lone CR also
    // ends a line.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = text.split(lineEnd);
    // A text that ends with a line end has no line after it.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (const QString& line : lines) {
        // Runs of blanks collapse. A line of only blanks still yields one empty output line, so
        // the break is kept.
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) {
            out.append(QString());
            continue;
        }
        QString current;
        for (const QString& word : words) {
            const QString joined = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            // The first word of a line is always taken, however wide. With one unit per character
            // and maxWidth 5, "aa bb cc" gives "aa bb" (5 fits), then "aa bb cc" (8) fails, so the
            // result is "aa bb" and "cc".
            if (current.isEmpty() || width(joined) <= maxWidth) {
                current = joined;
            } else {
                out.append(current);
                current = word;
            }
        }
        out.append(current);
    }
    return out;
}

QString deviceCaption(const DeviceSnapshot& snapshot)
{
    return QStringLiteral("System device %1 %2")
        .arg(snapshot.index)
        .arg(QString::fromStdString(snapshot.typeName));
}

}  // namespace kestrova::tools
