// frmSetValue ("Set Level"): one typed number. In level mode, Enter sets
// the stored level of the device window's selected channels. In the packet
// modes it writes into the raw command utility's packet boxes from an
// insertion position: a one-, two- or four-byte number (least significant
// byte first) on Enter, or the three letters of a country code when one is
// chosen.
#pragma once

#include "link/device_view.h"
#include "tools/window_support.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QFormLayout;
class QLineEdit;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

enum class ValueMode { Level = 0, OneByte = 1, TwoBytes = 2, FourBytes = 3, Country = 4 };

class HexByteRow;

// How many packet bytes a mode writes: 1, 2 and 4 for the byte modes, 3 for
// a country code, 0 in level mode.
int PacketValueWidth(ValueMode mode);

// What "the value" is called in a refusal ("The 2-byte value", "The country
// code").
std::string PacketValueName(ValueMode mode);

struct PacketValue {
    std::vector<uint8_t> bytes;  // least significant first
    QString error;               // the message when the number is refused
};

// A byte mode's bytes for the typed `text`: its leading number (non-numeric
// text reads as 0), rounded half to even. Above the mode's maximum (255,
// 32767, 2147483647) the mode's "Max value ..." message; below 0 a message
// naming 0 as the least value. Level and country mode give no bytes.
PacketValue PacketValueBytes(ValueMode mode, const std::string& text);

// The character codes of a country code's three letters ("EUR": 45 55 52).
std::vector<uint8_t> CountryCodeBytes(const QString& code);

// The countries the country mode offers.
inline const QStringList kPacketCountries{QStringLiteral("EUR"), QStringLiteral("GBP")};

class frmSetValue : public QDialog {
    Q_OBJECT
public:
    // Level mode for the device of `snapshot`: `selectedChannels` gives the
    // channels to set when Enter is pressed (the device window's selection
    // then).
    frmSetValue(SystemThread& system, const DeviceSnapshot& snapshot,
                std::function<std::vector<int>()> selectedChannels, MessageFunction message,
                QWidget* parent = nullptr);
    // A packet mode (one, two or four bytes, or country), writing into
    // `packet` from box `insertAt`. Bytes that would go past the last box
    // are refused with a message and nothing is written.
    frmSetValue(ValueMode mode, HexByteRow& packet, int insertAt, MessageFunction message,
                QWidget* parent = nullptr);

    ValueMode mode() const { return mode_; }
    int insertAt() const { return insertAt_; }
    QLineEdit* valueBox() const { return value_; }
    QComboBox* countryBox() const { return country_; }
    // The device of level mode; -1 in the packet modes.
    int device() const { return snapshot_.index; }

signals:
    // The level loop has ended; `done` when every channel got its level.
    void levelsSet(bool done);

private:
    frmSetValue(SystemThread* system, const DeviceSnapshot& snapshot, ValueMode mode,
                MessageFunction message, QWidget* parent);
    void enterPressed();
    void setLevels();
    void writePacketValue();
    void writeCountry(int index);
    // Writes `bytes` into the packet from the insertion position, or shows
    // why they do not fit; true when written.
    bool writePacket(const std::vector<uint8_t>& bytes);
    void warn(const QString& text);

    SystemThread* system_ = nullptr;  // level mode only
    DeviceSnapshot snapshot_;
    ValueMode mode_;
    std::function<std::vector<int>()> selectedChannels_;
    MessageFunction message_;
    QPointer<HexByteRow> packet_;  // packet modes only
    int insertAt_ = 0;
    QLineEdit* value_;     // txtValue
    QComboBox* country_;   // cmbCountry, shown in country mode only
    QFormLayout* form_;
};

}  // namespace kestrova::tools
