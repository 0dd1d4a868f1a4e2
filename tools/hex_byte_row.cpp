/*
 * Reads and writes bytes as hexadecimal text and provides a row of two-digit hex boxes, one per
 * byte. ParseHexBytes turns free text into bytes and is used both to read each box and to spread
 * pasted text. Typing upper-cases the text and moves on to the next box after two digits; a paste
 * fills several boxes from the focused one; backspace in an empty box steps back. changed is
 * emitted after typing, setBytes when it wrote something, and clear.
 */
#include "tools/hex_byte_row.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace kestrova::tools {

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool separator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ':' || c == '-' || c == '\n' || c == '\r';
}

}  // namespace

// Separators are skipped, and each run between them is one optional 0x prefix and hex digits;
// "0x1A2B, 7" gives 1A, 2B, 07. Empty text gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text)
{
    std::vector<uint8_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (separator(text[i])) {
            ++i;
            continue;
        }
        // The prefix is skipped only when a digit follows it; a bare "0x" stays in the run, where
        // 'x' fails the digit check and the whole text is refused.
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            i + 2 < text.size() && digitValue(text[i + 2]) >= 0)
            i += 2;
        // A run of digits up to the next separator: pairs, and one digit
        // standing alone is a byte of its own.
        std::size_t end = i;
        while (end < text.size() && !separator(text[end])) {
            if (digitValue(text[end]) < 0) return std::nullopt;
            ++end;
        }
        const std::size_t digits = end - i;
        if (digits == 1) {
            out.push_back(uint8_t(digitValue(text[i])));
        } else {
            // An odd run longer than one digit is refused whole, as "ABC" is, because its pairing
            // would be unclear.
            if (digits % 2 != 0) return std::nullopt;
            for (std::size_t k = i; k < end; k += 2)
                out.push_back(uint8_t(digitValue(text[k]) << 4 | digitValue(text[k + 1])));
        }
        i = end;
    }
    return out;
}

QString HexByteText(uint8_t byte)
{
    // The byte is padded to two upper-case digits, so 10 gives "0A".
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

HexByteRow::HexByteRow(int count, const QString& name, const QString& objectPrefix,
                       QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const int width = QFontMetrics(fixed).horizontalAdvance(QStringLiteral("WW")) + 12;
    for (int i = 0; i < count; ++i) {
        auto* box = new QLineEdit(this);
        box->setObjectName(objectPrefix + QString::number(i));
        box->setAccessibleName(QStringLiteral("%1 byte %2").arg(name).arg(i + 1));
        box->setFont(fixed);
        box->setMaxLength(2);
        box->setAlignment(Qt::AlignCenter);
        box->setFixedWidth(width);
        // The validator admits zero to two hex digits, so a box holds an empty text, one digit or
        // one byte.
        box->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,2}")), box));
        box->installEventFilter(this);
        // textEdited comes only from the user's edits, not from setText, so setBytes and the
        // upper-casing here do not re-enter this handler.
        connect(box, &QLineEdit::textEdited, this, [this, box, i](const QString& text) {
            const QString upper = text.toUpper();
            if (upper != text) {
                // setText moves the cursor to the end, so the cursor is put back where the user
                // was typing.
                const int cursor = box->cursorPosition();
                box->setText(upper);
                box->setCursorPosition(cursor);
            }
            // Two digits: on to the next box.
            if (upper.size() == 2 && i + 1 < int(boxes_.size())) {
                boxes_[std::size_t(i) + 1]->setFocus();
                boxes_[std::size_t(i) + 1]->selectAll();
            }
            emit changed();
        });
        layout->addWidget(box);
        boxes_.push_back(box);
    }
    layout->addStretch(1);
}

std::vector<std::optional<uint8_t>> HexByteRow::bytes() const
{
    std::vector<std::optional<uint8_t>> out;
    for (const QLineEdit* box : boxes_) {
        const auto parsed = ParseHexBytes(box->text().toStdString());
        // A box holding one digit reads as that byte ("7" is 07); an empty box parses to no bytes
        // and reads as nullopt.
        if (parsed && parsed->size() == 1)
            out.push_back((*parsed)[0]);
        else
            out.push_back(std::nullopt);
    }
    return out;
}

int HexByteRow::setBytes(const std::vector<uint8_t>& bytes, int first)
{
    int written = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const std::size_t at = std::size_t(first) + k;
        // Writing stops at the row's end and the count written is returned: with 5 boxes, first 3
        // and 4 bytes, only 2 boxes are written.
        if (first < 0 || at >= boxes_.size()) break;
        boxes_[at]->setText(HexByteText(bytes[k]));
        ++written;
    }
    if (written > 0) emit changed();
    return written;
}

void HexByteRow::clear()
{
    for (QLineEdit* box : boxes_) box->clear();
    emit changed();
}

bool HexByteRow::spread(const QString& text, int first)
{
    const auto parsed = ParseHexBytes(text.toStdString());
    if (!parsed || parsed->empty() || first < 0 ||
        std::size_t(first) + parsed->size() > boxes_.size())
        return false;
    setBytes(*parsed, first);
    // Focus goes to the box after the last one written, or stays on the last box: with 4 boxes,
    // first 1 and 3 bytes, next is min(3, 4) = 3.
    const std::size_t next = std::min(boxes_.size() - 1, std::size_t(first) + parsed->size());
    boxes_[next]->setFocus();
    return true;
}

int HexByteRow::indexOf(const QObject* box) const
{
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        if (boxes_[i] == box) return int(i);
    return -1;
}

bool HexByteRow::eventFilter(QObject* watched, QEvent* event)
{
    const int index = indexOf(watched);
    if (index >= 0 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        QLineEdit* box = boxes_[std::size_t(index)];
        if (key->matches(QKeySequence::Paste)) {
            // A paste of several bytes spreads; one that does not fit or is
            // not bytes is refused whole, never half written.
            spread(QApplication::clipboard()->text(), index);
            // The paste is consumed even when spread refuses it, so the box's own paste never puts
            // the text in one box.
            return true;
        }
        // Backspace in an empty box moves to the previous box with the cursor at its end; the key
        // is consumed, so that box keeps its digits.
        if (key->key() == Qt::Key_Backspace && box->text().isEmpty() && index > 0) {
            QLineEdit* previous = boxes_[std::size_t(index) - 1];
            previous->setFocus();
            previous->setCursorPosition(int(previous->text().size()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrova::tools
