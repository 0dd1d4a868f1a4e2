// frmSendCommand, the raw command utility: a service engineer picks a named
// command from the definition file, composes its packet in sixteen byte
// boxes (with helpers for multi-byte numbers, a country code and the last
// reply), and sends it to one device; each exchange is shown in the window's
// own list as a comms-log block. The exchange runs on the system thread.
#pragma once

#include "link/device_view.h"
#include "platform/settings.h"
#include "run/raw_command.h"
#include "tools/value_dialog.h"
#include "tools/window_support.h"

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QListWidget;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

class HexByteRow;

// The items of the parameter menu.
enum class ParameterItem { OneByte, TwoBytes, FourBytes, Country, LastResponse };

class frmSendCommand : public QDialog {
    Q_OBJECT
public:
    // Loads the definition file from the resource folder and sets the filter
    // from VXP_COMMAND_FILTER in `settings` (never written here).
    frmSendCommand(SystemThread& system, const DeviceSnapshot& snapshot, MessageFunction message,
                   QWidget* parent = nullptr, const SettingsStore& settings = SettingsStore());

    // Binds the window to a device: "VXP Command Utility  <type name>".
    void initialiseDeviceData(const DeviceSnapshot& snapshot);
    int device() const { return snapshot_.index; }

    // Loads the definitions from `path` and fills the list for the filter
    // shown. A file that cannot be read gives a message and an empty list.
    void loadDefinitions(const std::string& path);
    const std::vector<CommandDefinition>& definitions() const { return definitions_; }
    // The name the next Send uses: the last command selected.
    const std::string& commandName() const { return commandName_; }

    QComboBox* filter() const { return filter_; }
    QTreeWidget* commandList() const { return commands_; }
    HexByteRow* packet() const { return packet_; }
    QCheckBox* encryption() const { return encryption_; }
    QPushButton* sendButton() const { return send_; }
    QListWidget* exchangeList() const { return exchanges_; }
    QMenu* parameterMenu() const { return parameterMenu_; }
    QAction* parameterAction(ParameterItem item) const;

    // The parameter menu for byte box `box`, popped up at `where` (global
    // coordinates); a box's context menu (right button, the menu key or
    // Shift+F10) calls it.
    void popUpParameterMenu(int box, const QPoint& where);

signals:
    // An exchange came back and is in the list (also after a refusal, with
    // `sent` false).
    void sendFinished(bool sent);
    // Insert Last Response has written the reply's bytes (or refused them).
    void lastResponseHandled();

private:
    void fitColumns();
    void applyFilter(int index);
    void selectCommand(QTreeWidgetItem* item);
    void showBoxes(int count);
    void showFilledBoxes();
    void openValueDialog(ValueMode mode);
    void insertLastResponse();
    void send();
    void addExchange(const RawCommandResult& result);
    void warn(const QString& text);

    SystemThread& system_;
    DeviceSnapshot snapshot_;
    MessageFunction message_;
    std::vector<CommandDefinition> definitions_;
    std::string commandName_;
    int parameterBox_ = 0;

    QComboBox* filter_;         // cmbFilter
    QTreeWidget* commands_;     // lvCmd
    HexByteRow* packet_;        // txtPacket(0 to 15)
    QCheckBox* encryption_;     // chkEncryption
    QPushButton* send_;         // bttnSend
    QListWidget* exchanges_;    // List1
    QMenu* parameterMenu_;      // mnuSetParam
    std::vector<QAction*> parameterActions_;
};

}  // namespace kestrova::tools
