// A row of two-digit hexadecimal boxes, one byte each: the key boxes of the
// key dialogs and the packet boxes of the raw command utility. Focus moves on
// after two digits, Backspace in an empty box goes back, and a paste of
// "01 23 45 67" (or "01234567", "0x01,0x23") spreads over the boxes from the
// one it lands in. The parsing is a pure function, tested by table.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class QLineEdit;

namespace kestrova::tools {

// The bytes of a pasted or typed text: pairs of hexadecimal digits, with
// blanks, commas, colons, dashes and "0x" prefixes between them allowed;
// a lone digit between separators is one byte ("A" is 0A). nullopt when
// anything else is there.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text);

// Two upper-case hexadecimal digits.
QString HexByteText(uint8_t byte);

class HexByteRow : public QWidget {
    Q_OBJECT
public:
    // `count` boxes; `name` names them for screen readers ("<name> byte 1", ...)
    // and objectName()s are `objectPrefix` + index.
    HexByteRow(int count, const QString& name, const QString& objectPrefix,
               QWidget* parent = nullptr);

    int count() const { return int(boxes_.size()); }
    QLineEdit* box(int index) const { return boxes_[std::size_t(index)]; }

    // Each box's byte; nullopt for an empty box.
    std::vector<std::optional<uint8_t>> bytes() const;
    // Writes `bytes` into the boxes from `first` on; bytes past the last box
    // are not written. Returns how many were written.
    int setBytes(const std::vector<uint8_t>& bytes, int first = 0);
    void clear();
    // Spreads `text` over the boxes from `first`, as a paste does; false (and
    // nothing changed) when it is not hexadecimal bytes or does not fit.
    bool spread(const QString& text, int first);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int indexOf(const QObject* box) const;

    std::vector<QLineEdit*> boxes_;
};

}  // namespace kestrova::tools
