// What the device window and its dialogs share: the few state colours they
// draw with (chosen for the palette, so they read on light and dark themes),
// the drawn images of the device types, the wrapping of a tip's text, and how
// they show a message box.
#pragma once

#include "link/device_view.h"
#include "link/ui.h"

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QPalette;
class QWidget;

namespace kestrova::tools {

enum class StateColour {
    Ok,        // a channel routed to payout
    Error,     // a channel routed to the cash box
    LedFlash,  // the poll indicator while it flashes
    LedRest,   // the poll indicator between polls
};

// True when the palette draws light text on a dark window.
bool isDarkPalette(const QPalette& palette);

// One small table: the light-theme values are the console's traditional ones
// (payout green 0,192,0, cash box red 192,0,0, indicator green 0,128,0 at
// rest 0,64,0); a dark palette gets lighter shades of the same hues.
QColor stateColour(StateColour which, const QPalette& palette);

// The colour a route text is shown in: "Cashbox" as an error, any other as ok.
QColor routeColour(const std::string& route, const QPalette& palette);

// The indicator's colour for a flash the core asks for, as 0xRRGGBB. The
// poll's green (0x008000) is the table's flash colour; any other colour is
// shown as given.
inline constexpr quint32 kPollFlashRgb = 0x008000;
QColor ledFlashColour(quint32 rgb, const QPalette& palette);

// The drawn image of a channel row, by the image key of the row
// ("Banknote Validator", "Coriva", "Pellis", "Lumera"); a null icon for any
// other key.
QIcon deviceIcon(const QString& key);

// Breaks `text` into lines no wider than `maxWidth` as `width` measures them,
// at blanks, keeping its own line ends (CR LF or LF). A word wider than
// `maxWidth` is never cut: it keeps a line of its own.
QStringList wrapToWidth(const QString& text, int maxWidth,
                        const std::function<int(const QString&)>& width);

// Shows a modal message box and returns the button pressed. The console
// passes its wrapper (whose answers tests can queue); tests pass a recorder.
using MessageFunction = std::function<MessageAnswer(QWidget* parent, MessageIcon icon,
                                                    const QString& title, const QString& text,
                                                    MessageButtons buttons)>;

// Asks for a file to open: a file dialog by default; tests replace it. An
// empty result cancels.
using OpenFileChooser = std::function<QString(QWidget* parent, const QString& caption,
                                              const QString& folder, const QString& filter)>;
void setOpenFileChooser(OpenFileChooser chooser);
QString chooseFileToOpen(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter);

// "System device 0 Lumera": how a dialog names the device it works on.
QString deviceCaption(const DeviceSnapshot& snapshot);

}  // namespace kestrova::tools
