/*
 * Implements frmSetValue, one small dialog used two ways: typing a level that is set on a device's
 * selected channels through the system thread, or typing a number or choosing a country whose
 * bytes are written into a HexByteRow from a given box. The free functions turn text into
 * low-byte-first bytes with range messages and name the value for PacketInsertRefusal. The two
 * public constructors delegate to one shared constructor; the mode decides which row shows and
 * what Enter or a country choice does. Packet writes accept the dialog only when the bytes fit;
 * setting levels keeps it open and reports through levelsSet.
 */
#include "tools/value_dialog.h"

#include "run/device_actions.h"
#include "run/raw_command.h"
#include "run/system_thread.h"
#include "tools/hex_byte_row.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include <limits>

namespace kestrova::tools {

namespace {

// The number of bytes written, the largest value accepted, and the message shown above it.
struct ByteMode {
    int width;
    int64_t max;
    const char* maxMessage;
};

std::optional<ByteMode> byteMode(ValueMode mode)
{
    switch (mode) {
    case ValueMode::OneByte:
        return ByteMode{1, 255, "Max value for 1-byte integer in this system is 255 (0xFF)"};
    case ValueMode::TwoBytes:
        // The two and four byte limits are the signed maxima, so the top bit of the last byte is
        // never set.
        return ByteMode{2, 32767, "Max value for 2-byte integer in this system is 32767 (0x7FFF)"};
    case ValueMode::FourBytes:
        return ByteMode{4, 2147483647,
                        "Max value for 4-byte integer in this system is 2147483647 (0x7FFFFFFF)"};
    case ValueMode::Level:
    // Level and Country have no byte form here, which PacketValueBytes treats as nothing to write.
    case ValueMode::Country: break;
    }
    return std::nullopt;
}

}  // namespace

int PacketValueWidth(ValueMode mode)
{
    if (const auto m = byteMode(mode)) return m->width;
    // A country code takes three boxes; Level has no packet width.
    return mode == ValueMode::Country ? 3 : 0;
}

std::string PacketValueName(ValueMode mode)
{
    if (mode == ValueMode::Country) return "The country code";
    // TwoBytes gives "The 2-byte value".
    return "The " + std::to_string(PacketValueWidth(mode)) + "-byte value";
}

PacketValue PacketValueBytes(ValueMode mode, const std::string& text)
{
    PacketValue out;
    const auto m = byteMode(mode);
    if (!m) return out;
    // Accepted only when a value within 0 and the mode's maximum comes back.
    const auto value = ReadWholeNumber(text, 0, m->max);
    if (!value) {
        // Either end: a negative number has no bytes in these modes.
        const bool negative = ReadWholeNumber(text, std::numeric_limits<int64_t>::min(), -1).has_value();
        out.error = negative ? QStringLiteral("Min value for %1-byte integer in this system is 0")
                                   .arg(m->width)
                             : QString::fromLatin1(m->maxMessage);
        return out;
    }
    // Lowest byte first: 300 as TwoBytes gives 0x2C then 0x01.
    for (int i = 0; i < m->width; ++i) out.bytes.push_back(uint8_t(uint64_t(*value) >> (8 * i)));
    return out;
}

std::vector<uint8_t> CountryCodeBytes(const QString& code)
{
    std::vector<uint8_t> out;
    // One byte per character; QChar::toLatin1 gives 0 for a character outside Latin-1.
    for (const QChar ch : code) out.push_back(uint8_t(ch.toLatin1()));
    return out;
}

frmSetValue::frmSetValue(SystemThread* system, const DeviceSnapshot& snapshot, ValueMode mode,
                         MessageFunction message, QWidget* parent)
    : QDialog(parent), system_(system), snapshot_(snapshot), mode_(mode),
      message_(std::move(message))
{
    setObjectName(QStringLiteral("frmSetValue"));
    // "Set Level" in every mode; the icon is the main window's (the parent's).
    setWindowTitle(tr("Set Level"));
    if (parent) setWindowIcon(parent->window()->windowIcon());

    value_ = new QLineEdit(this);
    value_->setObjectName(QStringLiteral("txtValue"));
    value_->setAlignment(Qt::AlignRight);
    // Enter in the value box goes through enterPressed, which picks the action by mode.
    connect(value_, &QLineEdit::returnPressed, this, &frmSetValue::enterPressed);

    country_ = new QComboBox(this);
    country_->setObjectName(QStringLiteral("cmbCountry"));
    // activated fires only on the user's choice, so filling the list below does not write a
    // country.
    connect(country_, &QComboBox::activated, this, &frmSetValue::writeCountry);

    form_ = new QFormLayout(this);
    form_->addRow(mode == ValueMode::Level ? tr("&Level") : tr("&Value"), value_);
    form_->addRow(tr("&Country"), country_);
    // Country mode has no number to type; the other modes no country.
    const bool country = mode == ValueMode::Country;
    // Hiding the row hides its label too.
    form_->setRowVisible(value_, !country);
    form_->setRowVisible(country_, country);
    if (country) {
        country_->addItems(kPacketCountries);
        country_->setFocus();
    }
    setMinimumWidth(220);
}

// The level form: it has no packet, so writePacket returns false at once.
frmSetValue::frmSetValue(SystemThread& system, const DeviceSnapshot& snapshot,
                         std::function<std::vector<int>()> selectedChannels,
                         MessageFunction message, QWidget* parent)
    : frmSetValue(&system, snapshot, ValueMode::Level, std::move(message), parent)
{
    selectedChannels_ = std::move(selectedChannels);
}

// The packet form: it has no system, so setLevels returns at once.
frmSetValue::frmSetValue(ValueMode mode, HexByteRow& packet, int insertAt,
                         MessageFunction message, QWidget* parent)
    : frmSetValue(nullptr, DeviceSnapshot{}, mode, std::move(message), parent)
{
    packet_ = &packet;
    insertAt_ = insertAt;
}

void frmSetValue::enterPressed()
{
    switch (mode_) {
    case ValueMode::Level: setLevels(); break;
    case ValueMode::OneByte:
    case ValueMode::TwoBytes:
    case ValueMode::FourBytes: writePacketValue(); break;
    // A country is written when it is chosen.
    case ValueMode::Country: break;
    }
}

void frmSetValue::warn(const QString& text)
{
    message_(this, MessageIcon::Exclamation, QString::fromUtf8(kProductName), text,
             MessageButtons::Ok);
}

bool frmSetValue::writePacket(const std::vector<uint8_t>& bytes)
{
    if (!packet_) return false;
    // An empty refusal means the bytes fit at insertAt_; otherwise the text is shown and the
    // packet is left as it was.
    const std::string refusal = PacketInsertRefusal(PacketValueName(mode_), insertAt_, bytes.size());
    if (!refusal.empty()) {
        warn(QString::fromStdString(refusal));
        return false;
    }
    packet_->setBytes(bytes, insertAt_);
    return true;
}

void frmSetValue::writePacketValue()
{
    const PacketValue value = PacketValueBytes(mode_, value_->text().toStdString());
    if (!value.error.isEmpty()) {
        warn(value.error);
        return;
    }
    // Accepted only after a write, so a refused value leaves the dialog open for another try.
    if (writePacket(value.bytes)) accept();
}

void frmSetValue::writeCountry(int index)
{
    // A negative index means no item, and only Country mode writes a country.
    if (mode_ != ValueMode::Country || index < 0) return;
    if (writePacket(CountryCodeBytes(country_->itemText(index)))) accept();
}

void frmSetValue::setLevels()
{
    if (!system_) return;
    // The whole int32 range is allowed, negative levels included.
    const auto level = ReadWholeNumber(value_->text().toStdString(),
                                       std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max());
    if (!level) {
        message_(this, MessageIcon::Exclamation, QString::fromUtf8(kProductName),
                 tr("The level \"%1\" is not a 32-bit number; nothing was sent")
                     .arg(value_->text()),
                 MessageButtons::Ok);
        return;
    }
    // Without a selection function an empty channel list is passed.
    const std::vector<int> channels = selectedChannels_ ? selectedChannels_() : std::vector<int>{};
    // Device, channels and value are copied into the work lambda, which never touches the dialog.
    const int device = snapshot_.index;
    const auto value = int32_t(*level);
    // Disabled until the reply, so Enter cannot send a second request meanwhile.
    value_->setEnabled(false);
    // The first lambda gets the CashSystem and PayoutPanel and returns whether the levels were
    // set; the second receives that result.
    system_->call<bool>(
        [device, channels, value](CashSystem& s, PayoutPanel&) {
            return SetChannelLevels(s.context(), device, channels, value);
        },
        qApp, [dialog = QPointer<frmSetValue>(this)](bool done) {
            // The dialog may have been closed while the levels were set.
            if (!dialog) return;
            dialog->value_->setEnabled(true);
            dialog->value_->setFocus();
            // The dialog stays open and reports the result through levelsSet.
            emit dialog->levelsSet(done);
        });
}

}  // namespace kestrova::tools
