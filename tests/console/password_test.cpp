// The start-up password: how it is stored and checked, the password window
// and the login at start.
#include "console/login_window.h"
#include "console/message_box.h"
#include "console/password_store.h"
#include "console/password_window.h"
#include "platform/settings.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sodium.h>

#include <gtest/gtest.h>

#include <functional>

namespace kestrova::console {
namespace {

// The application name under which both keys, XEDC and StartupString, are kept in the SETTINGS
// section.
constexpr std::string_view kApp = "Kestrova";
// Returned when a key is missing, so a test can tell "never written" apart from a value that was
// written.
constexpr const char* kAbsent = "<absent>";
// The MD5 digest of "Secret1", as the older program stored it.
constexpr const char* kSecret1Digest = "D6E5C7576D3EBD7C84523CB523EC18F2";

// A private settings store, and message boxes answered from the queue.
class PasswordTest : public ::testing::Test {
protected:
    // Clears queued answers and recorded boxes, so nothing left over from an earlier test reaches
    // this one.
    void SetUp() override { MessageBox::reset(); }
    void TearDown() override
    {
        // Each queued answer stands for a box the test expected, so an answer still queued means
        // that box never appeared.
        EXPECT_EQ(MessageBox::pendingAnswers(), 0) << "a queued answer was not used";
        MessageBox::reset();
    }

    std::string xedc() const { return store_.get(kApp, "SETTINGS", "XEDC", kAbsent); }
    std::string stored() const { return store_.get(kApp, "SETTINGS", "StartupString", kAbsent); }
    // XEDC is the switch: the tests below show a login is required only when it reads exactly
    // "Yes".
    void setXedc(std::string_view value) { store_.save(kApp, "SETTINGS", "XEDC", value); }
    void setStored(std::string_view value) { store_.save(kApp, "SETTINGS", "StartupString", value); }

    // The texts of the boxes shown since the last call.
    static QStringList shownTexts()
    {
        QStringList texts;
        for (const MessageBox::Shown& box : MessageBox::takeShown()) texts << box.text;
        return texts;
    }

    QTemporaryDir dir_;
    // Declared after dir_, so the temporary folder exists before the store is built on its path.
    SettingsStore store_{dir_.path().toStdString()};
};

// ---- The stored form -------------------------------------------------------

TEST_F(PasswordTest, NewPasswordIsStoredAsAnArgon2idStringAndChecked)
{
    PasswordStore passwords(store_);
    ASSERT_TRUE(passwords.setPassword(QStringLiteral("Secret1")));
    const std::string hash = stored();
    EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
    EXPECT_EQ(hash.find("Secret1"), std::string::npos);
    // Setting a password also turns the login switch on.
    EXPECT_EQ(xedc(), "Yes");

    EXPECT_TRUE(passwords.checkPassword(QStringLiteral("Secret1")));
    // Checking against a current hash rewrites nothing.
    EXPECT_EQ(stored(), hash) << "a current hash is kept";
    // Letter case, a missing letter, a trailing space and the empty string are all refused, so the
    // match is exact.
    for (const char* wrong : {"secret1", "SECRET1", "Secret", "Secret1 ", ""})
        EXPECT_FALSE(passwords.checkPassword(QString::fromLatin1(wrong))) << wrong;

    // Salted: the same password stored again gives another string.
    ASSERT_TRUE(passwords.setPassword(QStringLiteral("Secret1")));
    // A fresh salt on each setPassword gives a new string, yet the password still checks.
    EXPECT_NE(stored(), hash);
    EXPECT_TRUE(passwords.checkPassword(QStringLiteral("Secret1")));
}

TEST_F(PasswordTest, PasswordsOutsideTheSingleByteTextStayDistinct)
{
    // Both would be "??" as single-byte text; the hash takes their UTF-8 bytes.
    PasswordStore passwords(store_);
    ASSERT_TRUE(passwords.setPassword(QString::fromUtf8("日本")));
    EXPECT_TRUE(passwords.checkPassword(QString::fromUtf8("日本")));
    EXPECT_FALSE(passwords.checkPassword(QString::fromUtf8("中文")));
    EXPECT_FALSE(passwords.checkPassword(QStringLiteral("??")));
}

TEST_F(PasswordTest, EmptyPasswordIsNotStored)
{
    // Refused before anything is written: neither the hash nor the switch is created.
    EXPECT_FALSE(PasswordStore(store_).setPassword(QString()));
    EXPECT_EQ(stored(), kAbsent);
    EXPECT_EQ(xedc(), kAbsent);
}

TEST_F(PasswordTest, LegacyDigestIsAcceptedOnceAndReplaced)
{
    setXedc("Yes");
    setStored(kSecret1Digest);
    PasswordStore passwords(store_);

    // A wrong password (here only the letter case differs) leaves it alone.
    EXPECT_FALSE(passwords.checkPassword(QStringLiteral("secret1")));
    EXPECT_EQ(stored(), kSecret1Digest);

    // Matches the old upper-case MD5 digest and replaces it at once with an Argon2id string.
    EXPECT_TRUE(passwords.checkPassword(QStringLiteral("Secret1")));
    const std::string upgraded = stored();
    EXPECT_TRUE(upgraded.starts_with("$argon2id$")) << upgraded;
    EXPECT_EQ(xedc(), "Yes") << "the switch is not touched";

    // The password works on; the old digest is gone from the store.
    EXPECT_TRUE(passwords.checkPassword(QStringLiteral("Secret1")));
    EXPECT_EQ(stored(), upgraded);
    // The digest text typed as a password is refused, which shows the stored value is no longer
    // that digest.
    EXPECT_FALSE(passwords.checkPassword(QString::fromLatin1(kSecret1Digest)));
}

TEST_F(PasswordTest, LegacyDigestOfAnAccentedPasswordUsesTheSingleByteText)
{
    // The same digest appears in the MD5 string test, so the legacy check hashes the single-byte
    // text, not UTF-8.
    setStored("19FBD7BA59B948C6D8B34E31E87B9956");  // MD5 of "Grüße €" in the ANSI page
    PasswordStore passwords(store_);
    EXPECT_TRUE(passwords.checkPassword(QString::fromUtf8("Grüße €")));
    // After the upgrade the same password still matches, now by its UTF-8 bytes.
    EXPECT_TRUE(passwords.checkPassword(QString::fromUtf8("Grüße €")));
    // The upgrade keeps the exact password, so a close spelling is still refused.
    EXPECT_FALSE(passwords.checkPassword(QString::fromUtf8("Grusse €")));
}

TEST_F(PasswordTest, StoredTextsThatMatchNothing)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // Each stored text must refuse every typed value and must stay as it was, because a failed
    // check never writes.
    const Case cases[] = {
        {"empty", ""},
        {"lower-case digest (the comparison is exact)", "d6cb2342e44efb6dd628276f36da2359"},
        {"digest one character short", std::string(kSecret1Digest).substr(1)},
        {"the password in the clear", "Secret1"},
        {"overlong hash string", "$argon2id$v=19$m=65536,t=2,p=1$" + std::string(200, 'A')},
        {"damaged hash string", "$argon2id$v=19$m=65536,t=2,p=1$AAAA"},
    };
    for (const Case& c : cases) {
        setStored(c.text);
        PasswordStore passwords(store_);
        for (const char* typed : {"Secret1", "", "secret1"}) {
            EXPECT_FALSE(passwords.checkPassword(QString::fromLatin1(typed)))
                << c.name << " / " << typed;
        }
        EXPECT_EQ(stored(), c.text) << c.name << ": left as it was";
    }
}

TEST_F(PasswordTest, HashMadeWithWeakerLimitsIsRenewedOnLogin)
{
    // A negative result means libsodium could not start; 0 or 1 are both fine.
    ASSERT_GE(sodium_init(), 0);
    char weak[crypto_pwhash_STRBYTES];
    // The length 7 is the length of "Secret1". Minimum limits make a valid hash that the store
    // should judge too weak.
    ASSERT_EQ(crypto_pwhash_str_alg(weak, "Secret1", 7, crypto_pwhash_OPSLIMIT_MIN,
                                    crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13),
              0);
    setStored(weak);
    PasswordStore passwords(store_);
    EXPECT_TRUE(passwords.checkPassword(QStringLiteral("Secret1")));
    const std::string renewed = stored();
    EXPECT_NE(renewed, weak);
    // needs_rehash returns 0 only when the string's limits equal the ones given, so the renewed
    // hash used exactly the interactive limits.
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(renewed.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                             crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    EXPECT_TRUE(passwords.checkPassword(QStringLiteral("Secret1")));
}

TEST_F(PasswordTest, LoginIsRequiredOnlyForExactlyYes)
{
    EXPECT_FALSE(PasswordStore(store_).loginRequired()) << "absent";
    // Only the exact text "Yes" turns login on; other casings, a leading space, "1" and "True" do
    // not.
    for (const char* value : {"Yes", "yes", "YES", "No", "", " Yes", "1", "True"}) {
        setXedc(value);
        EXPECT_EQ(PasswordStore(store_).loginRequired(), std::string_view(value) == "Yes")
            << value;
    }
}

// ---- The password window ---------------------------------------------------

TEST_F(PasswordTest, PasswordWindowOpensAsTheSwitchStandsAndSavesNothing)
{
    {
        // Scoped so the window is destroyed before the check below, which shows that opening and
        // closing it writes no switch.
        frmPassword window(store_);
        EXPECT_EQ(window.windowTitle(), "Password");
        // With the switch absent, Disable is chosen and the entry boxes and Set button are off.
        EXPECT_TRUE(window.disableOption()->isChecked());
        EXPECT_FALSE(window.enableOption()->isChecked());
        EXPECT_FALSE(window.enterPasswordBox()->isEnabled());
        EXPECT_FALSE(window.reEnterPasswordBox()->isEnabled());
        EXPECT_FALSE(window.setPasswordButton()->isEnabled());
        EXPECT_EQ(window.enterPasswordBox()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(window.reEnterPasswordBox()->echoMode(), QLineEdit::Password);
    }
    EXPECT_EQ(xedc(), kAbsent);

    setXedc("Yes");
    frmPassword window(store_);
    // With "Yes" stored, the window opens on Enable with the entries open.
    EXPECT_TRUE(window.enableOption()->isChecked());
    EXPECT_TRUE(window.enterPasswordBox()->isEnabled());
    EXPECT_TRUE(window.setPasswordButton()->isEnabled());
}

TEST_F(PasswordTest, SetPasswordRefusesBlankOrDifferentEntries)
{
    struct Case {
        const char* entered;
        const char* again;
        const char* message;
    };
    // Blank is checked before the two entries are compared: "Secret1" with an empty second box
    // gives the blank message, not the mismatch one.
    const Case cases[] = {
        {"", "", "Password Cannot be Blank"},
        {"Secret1", "", "Password Cannot be Blank"},
        {"", "Secret1", "Password Cannot be Blank"},
        {"Secret1", "Secret2", "Passwords Do Not Match"},
        {"Secret1", "secret1", "Passwords Do Not Match"},
        {"Secret1", "Secret1 ", "Passwords Do Not Match"},
    };
    frmPassword window(store_);
    window.show();
    QTest::mouseClick(window.enableOption(), Qt::LeftButton);
    ASSERT_TRUE(window.enterPasswordBox()->isEnabled());
    for (const Case& c : cases) {
        window.enterPasswordBox()->setText(QString::fromLatin1(c.entered));
        window.reEnterPasswordBox()->setText(QString::fromLatin1(c.again));
        // Each refusal shows one OK-only box, which takes this queued answer.
        MessageBox::queueAnswer(MessageAnswer::Ok);
        QTest::mouseClick(window.setPasswordButton(), Qt::LeftButton);
        const QList<MessageBox::Shown> shown = MessageBox::takeShown();
        ASSERT_EQ(shown.size(), 1) << c.entered << " / " << c.again;
        EXPECT_EQ(shown[0].text, c.message);
        EXPECT_EQ(shown[0].buttons, MessageButtons::Ok);
        // A refusal writes neither key, even after Enable was clicked.
        EXPECT_EQ(xedc(), kAbsent) << "nothing saved";
        EXPECT_EQ(stored(), kAbsent) << "nothing saved";
    }
}

TEST_F(PasswordTest, SetPasswordStoresTheHashAndSwitchesOn)
{
    setStored(kSecret1Digest);  // an older password is replaced
    frmPassword window(store_);
    window.show();
    QTest::mouseClick(window.enableOption(), Qt::LeftButton);
    // Enable only opens the boxes; the switch is written when a password is set.
    EXPECT_EQ(xedc(), kAbsent) << "choosing Enable saves nothing yet";
    QTest::keyClicks(window.enterPasswordBox(), QStringLiteral("New pass"));
    QTest::keyClicks(window.reEnterPasswordBox(), QStringLiteral("New pass"));
    MessageBox::queueAnswer(MessageAnswer::Ok);
    // Return in the second box presses Set Password, the window's default button.
    QTest::keyClick(window.reEnterPasswordBox(), Qt::Key_Return);  // the default button
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("Password Set!")});
    EXPECT_EQ(xedc(), "Yes");
    EXPECT_TRUE(stored().starts_with("$argon2id$"));
    PasswordStore passwords(store_);
    EXPECT_TRUE(passwords.checkPassword(QStringLiteral("New pass")));
    // The new hash replaces the older digest, so the old password stops working.
    EXPECT_FALSE(passwords.checkPassword(QStringLiteral("Secret1")));
}

TEST_F(PasswordTest, DisableSavesNoAtOnceAndKeepsTheStoredPassword)
{
    setXedc("Yes");
    setStored(kSecret1Digest);
    {
        frmPassword window(store_);
        window.show();
        QTest::mouseClick(window.disableOption(), Qt::LeftButton);
        EXPECT_FALSE(window.enableOption()->isChecked());
        EXPECT_FALSE(window.enterPasswordBox()->isEnabled());
        EXPECT_FALSE(window.reEnterPasswordBox()->isEnabled());
        EXPECT_FALSE(window.setPasswordButton()->isEnabled());
        // Disable writes "No" at once, with no confirmation box.
        EXPECT_EQ(xedc(), "No");

        // Enable again: the boxes open, the switch waits for a password.
        QTest::mouseClick(window.enableOption(), Qt::LeftButton);
        EXPECT_TRUE(window.enterPasswordBox()->isEnabled());
        // Choosing Enable again does not bring back "Yes"; only setting a password does.
        EXPECT_EQ(xedc(), "No");
        window.close();
    }
    EXPECT_EQ(xedc(), "No");
    // Disabling leaves the stored password alone, so enabling later can reuse it.
    EXPECT_EQ(stored(), kSecret1Digest);
    EXPECT_TRUE(MessageBox::takeShown().isEmpty());
}

// ---- The login at start -----------------------------------------------------

// Runs `step` on the login window once it is shown modally. Should no login
// window come, whatever modal window is there is closed so the test ends.
void onLoginWindow(std::function<void(frmLogin&)> step)
{
    // A zero-delay timer fires once the event loop runs, which here is inside the modal loop that
    // RunStartupLogin starts, so the login window is the active modal widget.
    QTimer::singleShot(0, [step = std::move(step)] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* login = qobject_cast<frmLogin*>(modal);
        if (!login) {
            ADD_FAILURE() << "no login window";
            // Closing any other modal lets its loop return, so the test fails instead of hanging.
            if (modal) modal->close();
            return;
        }
        step(*login);
    });
}

TEST_F(PasswordTest, NoLoginUnlessTheSwitchIsExactlyYes)
{
    for (const char* value : {"", "No", "yes", "YES"}) {
        setXedc(value);
        setStored(kSecret1Digest);
        bool shown = false;
        QTimer guard;
        guard.setSingleShot(true);
        // Records and closes any modal window that appears, so a login shown by mistake cannot
        // block the test.
        QObject::connect(&guard, &QTimer::timeout, [&shown] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                shown = true;
                modal->close();
            }
        });
        guard.start(0);
        // With no login required, this returns true without running a modal loop.
        EXPECT_TRUE(RunStartupLogin(store_)) << value;
        // Lets the guard timer fire, so a modal window opened and left would still be seen.
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown) << value;
    }
}

TEST_F(PasswordTest, LoginRefusesAWrongPasswordThenAcceptsTheRightOne)
{
    setXedc("Yes");
    setStored(kSecret1Digest);
    bool checkedWrong = false;
    onLoginWindow([&](frmLogin& login) {
        EXPECT_EQ(login.windowTitle(), "Login");
        EXPECT_EQ(login.passwordBox()->echoMode(), QLineEdit::Password);
        QTest::keyClicks(login.passwordBox(), QStringLiteral("secret1"));
        // A wrong password shows one OK-only box, which takes this queued answer.
        MessageBox::queueAnswer(MessageAnswer::Ok);
        QTest::mouseClick(login.okButton(), Qt::LeftButton);
        const QList<MessageBox::Shown> shown = MessageBox::takeShown();
        EXPECT_EQ(shown.size(), 1);
        if (!shown.isEmpty()) {
            EXPECT_EQ(shown[0].title, "Login");
            EXPECT_EQ(shown[0].text, "Invalid Password, try again!");
            EXPECT_EQ(shown[0].buttons, MessageButtons::Ok);
        }
        EXPECT_TRUE(login.isVisible()) << "the window stays for a new try";
        // After a refusal the typed text is selected, so the next typing replaces it.
        EXPECT_EQ(login.passwordBox()->selectedText(), "secret1");
        checkedWrong = true;

        // Typing over the selection replaces it; Return presses OK.
        QTest::keyClicks(login.passwordBox(), QStringLiteral("Secret1"));
        EXPECT_EQ(login.passwordBox()->text(), "Secret1");
        QTest::keyClick(login.passwordBox(), Qt::Key_Return);
    });
    // Returns only after the right password, so the step runs fully while the window is modal.
    EXPECT_TRUE(RunStartupLogin(store_));
    EXPECT_TRUE(checkedWrong);
    // A successful login also upgrades a legacy digest.
    EXPECT_TRUE(stored().starts_with("$argon2id$")) << "the legacy digest was replaced";
}

TEST_F(PasswordTest, LoginHasNoLimitOfTries)
{
    setXedc("Yes");
    // setPassword turns the switch on again as well.
    PasswordStore(store_).setPassword(QStringLiteral("Secret1"));
    frmLogin login(store_);
    login.show();
    // Five refusals in a row, each showing its own box; the window never closes or locks.
    for (int attempt = 0; attempt < 5; ++attempt) {
        login.passwordBox()->setText(QStringLiteral("wrong %1").arg(attempt));
        MessageBox::queueAnswer(MessageAnswer::Ok);
        QTest::mouseClick(login.okButton(), Qt::LeftButton);
        EXPECT_FALSE(login.loginSucceeded());
    }
    EXPECT_EQ(MessageBox::takeShown().size(), 5);
    // No answer is queued because success shows no box, and TearDown would flag an answer left
    // unused.
    login.passwordBox()->setText(QStringLiteral("Secret1"));
    QTest::mouseClick(login.okButton(), Qt::LeftButton);
    EXPECT_TRUE(login.loginSucceeded());
    EXPECT_EQ(login.result(), QDialog::Accepted);
}

TEST_F(PasswordTest, CancellingTheLoginEndsTheStart)
{
    setXedc("Yes");
    setStored(kSecret1Digest);
    struct Case {
        const char* name;
        std::function<void(frmLogin&)> leave;
    };
    // Cancel, Escape and closing the window all end the start with false.
    const Case cases[] = {
        {"Cancel", [](frmLogin& login) {
             // Even with the right password typed, Cancel does not check it.
             QTest::keyClicks(login.passwordBox(), QStringLiteral("Secret1"));
             QTest::mouseClick(login.cancelButton(), Qt::LeftButton);
         }},
        {"Escape", [](frmLogin& login) { QTest::keyClick(login.passwordBox(), Qt::Key_Escape); }},
        {"closing the window", [](frmLogin& login) { login.close(); }},
    };
    for (const Case& c : cases) {
        onLoginWindow(c.leave);
        EXPECT_FALSE(RunStartupLogin(store_)) << c.name;
        // No check ran, so the legacy digest is not upgraded.
        EXPECT_EQ(stored(), kSecret1Digest) << c.name << ": nothing checked, nothing changed";
    }
}

TEST_F(PasswordTest, NoStoredPasswordLetsOnlyCancelLeave)
{
    setXedc("Yes");
    // With no hash stored, OK refuses both an empty entry and "Secret1", each with a box, so only
    // Cancel leaves.
    onLoginWindow([](frmLogin& login) {
        for (const char* typed : {"", "Secret1"}) {
            login.passwordBox()->setText(QString::fromLatin1(typed));
            MessageBox::queueAnswer(MessageAnswer::Ok);
            QTest::mouseClick(login.okButton(), Qt::LeftButton);
            EXPECT_TRUE(login.isVisible()) << typed;
        }
        EXPECT_EQ(MessageBox::takeShown().size(), 2);
        QTest::mouseClick(login.cancelButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(RunStartupLogin(store_));
}

}  // namespace
}  // namespace kestrova::console
