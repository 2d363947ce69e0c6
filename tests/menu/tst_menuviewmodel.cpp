// The menu's view model over fakes of the panel, screens, settings and
// accessibility bus, and over real files in a temporary home: the hook
// installer, the autostart entry and the hook script's sound preference.
#include "manualclock.h"
#include "menu/installerhookswitch.h"
#include "menu/qml/accountbinding.h"
#include "menu/qml/menuviewmodel.h"
#include "menu/xdgautostart.h"
#include "menufakes.h"
#include "recordinganalytics.h"
#include "services/authbackend.h"
#include "services/authflow.h"
#include "services/authservice.h"

#include "hooks/hookpreferences.h"
#include "hooks/socketpath.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <sys/stat.h>

// Registering the screen record as a metatype lets lists of screens travel through QVariant, so
// the screen picker's data table can hold them as a column.
Q_DECLARE_METATYPE(halcyra::platform::ScreenInfo)

using namespace halcyra;
using namespace halcyra::menu;
using testing::screen;
using testing::strings;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened yields a marker text, so a check for contents fails visibly and
    // cannot be mistaken for an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A sign-in backend that is never reached, and analytics that send nothing:
// the account service itself is the real one.
class IdleBackend final : public services::AuthBackend
{
public:
    // This counts how often the account service passed the sign-out through to this backend, so a
    // test can see a sign-out reach it exactly once.
    int signOuts = 0;
    // Tests clear this to act as a build without the sign-in service, then set it again and
    // reconfigure so the account rows can appear.
    bool configured = true;
    bool isConfigured() const override { return configured; }
    // Configuration finishes at once, inside the call, so no event loop has to run before the
    // service counts as configured.
    void configure(std::function<void()> done) override { done(); }
    // The callback is dropped, so a sign-in started here never completes; tests drive the
    // account's phase directly instead.
    void signIn(services::AuthProvider, std::function<void(UserResult)>) override {}
    void cancelSignIn() override {}
    void signOut() override { ++signOuts; }
    std::optional<services::AuthUser> currentUser() const override { return std::nullopt; }
    void fetchCurrentUser(std::function<void(std::optional<services::AuthUser>)> done) override
    {
        done(std::nullopt);
    }
    bool remembersSignIn() const override { return false; }
};

// A temporary home with the real hook installer and the real autostart entry.
struct Fixture
{
    // Declared first on purpose: members are built in declaration order, so the settings file path
    // computed from this directory is valid when the members below use it.
    QTemporaryDir home;
    testing::FakeMenuPanel panel;
    testing::FakeScreenChoices screens;
    testing::FakeMenuSettings settings;
    // The real settings object is backed by a file in the temporary home, so writes made by
    // toggles can be read back through its properties without touching the user's settings.
    platform::AppSettings appSettings{home.filePath(QStringLiteral("settings.ini"))};
    testing::FakeAccessibilityStatus accessibility;
    testing::RecordingSoundPlayer player;
    testing::ManualClock clock;
    hooks::HookInstallerOptions installerOptions;
    // This counts calls of the removal callback handed to the hook switch; the hooks test expects
    // 0 after installing and 1 after removing.
    std::atomic<int> removals = 0; // the held requests let go, once per removal
    std::unique_ptr<InstallerHookSwitch> hooks;
    std::unique_ptr<XdgAutostart> autostart;
    // The view model holds references to the members above, so it is declared last; that way it is
    // built after them and destroyed before them.
    std::unique_ptr<MenuViewModel> menu;

    explicit Fixture(std::function<void(hooks::HookInstallerOptions &)> adjust = nullptr)
    {
        // The installer works under the temporary home, so the settings file it edits is the one
        // under that directory rather than a real one.
        installerOptions.homeDirectory = home.path();
        // The caller may change the options after the home is set, for example to take away every
        // interpreter; the installer is only built afterwards, so those changes take effect.
        if (adjust)
            adjust(installerOptions);
        hooks = std::make_unique<InstallerHookSwitch>(hooks::HookInstaller(installerOptions), nullptr,
                                                      [this] { ++removals; });
        autostart = std::make_unique<XdgAutostart>(QStringLiteral("com.example.Halcyra"),
                                                   QStringLiteral("/usr/bin/halcyra"),
                                                   home.filePath(QStringLiteral(".config")));
        // The view model is built after the hook switch and the autostart entry, because the
        // services bundle dereferences both.
        menu = std::make_unique<MenuViewModel>(MenuServices{panel, screens, settings, appSettings, *hooks,
                                                            *autostart, accessibility, player, clock,
                                                            hooks::HookPrefs::writeSoundPreference});
    }

    const MenuRow &row(QAnyStringView key) const
    {
        // Rows are looked up by key each time, because account rows come and go and shift the
        // positions of the rows after them.
        const auto &rows = menu->rows()->rows();
        const auto it =
            std::find_if(rows.cbegin(), rows.cend(), [&](const MenuRow &r) { return r.key == key; });
        // Callers must ask only for a key that is currently shown; use index() to test whether a
        // row is there.
        Q_ASSERT(it != rows.cend());
        return *it;
    }
    int index(QAnyStringView key) const
    {
        const auto &rows = menu->rows()->rows();
        // A missing key gives the row count, one past the last row; tests compare against
        // rowCount() to tell whether a row is shown or absent.
        return int(std::find_if(rows.cbegin(), rows.cend(), [&](const MenuRow &r) { return r.key == key; }) -
                   rows.cbegin());
    }
    // Activation goes by position, so the key is resolved just before each press to follow any
    // rows inserted or removed in between.
    void press(QAnyStringView key) { menu->activate(index(key)); }
    bool pressHooksAndWait()
    {
        // The spy must exist before the press, or a settle signal sent during the press would be
        // missed.
        QSignalSpy settled(menu.get(), &MenuViewModel::hooksSettled);
        press("hooks");
        // The install runs asynchronously (the row shows busy meanwhile), so this waits up to 20
        // seconds and returns false on timeout.
        return settled.wait(20000);
    }
};

} // namespace

class TstMenuViewModel : public QObject
{
    Q_OBJECT

private slots:
    // Set before any fixture exists, so every socket path resolved during the tests, and the sound
    // file kept beside it, lands in m_socketHome and not in the user's runtime folder.
    void initTestCase()
    {
        // The hook socket's folder, and with it sound.txt, go under this home.
        qputenv("HALCYRA_SOCKET_PATH",
                QFile::encodeName(m_socketHome.filePath(QStringLiteral("run/halcyra.sock"))));
    }

    // A reported height reaches the panel only when it differs from the stored one by more than
    // half a point: 412.5 against 412 differs by 0.5 and is dropped, while 411.49 differs by 0.51
    // and is sent. Zero and negative reports are ignored.
    void heightReachesThePanelPastHalfAPoint_data()
    {
        QTest::addColumn<qreal>("stored");
        QTest::addColumn<qreal>("reported");
        QTest::addColumn<qreal>("after");
        QTest::newRow("first measure") << 600.0 << 412.0 << 412.0;
        QTest::newRow("a picker unfolds") << 412.0 << 604.5 << 604.5;
        QTest::newRow("within half a point") << 412.0 << 412.5 << 412.0;
        QTest::newRow("just past half a point") << 412.0 << 411.49 << 411.49;
        QTest::newRow("nothing measured yet") << 412.0 << 0.0 << 412.0;
        QTest::newRow("negative") << 412.0 << -3.0 << 412.0;
    }

    void heightReachesThePanelPastHalfAPoint()
    {
        QFETCH(qreal, stored);
        QFETCH(qreal, reported);
        QFETCH(qreal, after);
        Fixture f;
        f.panel.height = stored;
        f.menu->reportContentHeight(reported);
        QCOMPARE(f.panel.height, after);
        // Exactly one panel call is expected whenever the height changed, and none when it stayed
        // the same.
        QCOMPARE(f.panel.calls.size(), stored == after ? 0 : 1);
    }

    void loadReadsEverySetting()
    {
        Fixture f;
        f.appSettings.setHoverAutoCloseEnabled(true);
        f.settings.telemetry = true;
        f.accessibility.enabled = true;
        QVERIFY(f.autostart->enable());
        // Before load() the rows still hold their initial values, even though the settings
        // underneath already changed.
        QVERIFY(!f.row("hoverAutoClose").on); // copies, not observed, until loaded
        f.menu->load();
        QVERIFY(f.row("launchAtLogin").on);
        QVERIFY(!f.row("hooks").on);
        QVERIFY(f.row("hoverAutoClose").on);
        QVERIFY(f.row("analytics").on);
        QVERIFY(f.row("accessibility").on);
        // Loading asks the screen list and the accessibility status to refresh once each.
        QCOMPARE(f.screens.refreshes, 1);
        QCOMPARE(f.accessibility.refreshes, 1);
    }

    // Each toggle flips what it shows and what it changes.
    void togglesChangeTheirSetting_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("hover") << "hoverAutoClose"
                               << strings({"switched hover_auto_close_enabled 1",
                                           "switched hover_auto_close_enabled 0"});
        QTest::newRow("analytics") << "analytics" << strings({"telemetry 1", "telemetry 0"});
        // Launch at login writes no settings call; it works only through the autostart file, which
        // the test checks directly.
        QTest::newRow("launch at login") << "launchAtLogin" << QStringList{};
    }

    void togglesChangeTheirSetting()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, calls);
        Fixture f;
        f.menu->load();
        const QString entry = f.autostart->entryPath();
        f.press(key);
        QVERIFY(f.row(key).on);
        // Only the two file-backed toggles have effects outside the fake settings log, so only
        // they are checked after the first press.
        if (key == u"launchAtLogin")
            QVERIFY(readAll(entry).contains("Exec=\"/usr/bin/halcyra\"\n"));
        if (key == u"hoverAutoClose")
            QVERIFY(f.appSettings.hoverAutoCloseEnabled());
        f.press(key);
        QVERIFY(!f.row(key).on);
        // After the second press every key leaves hover auto-close off: it was never on for the
        // other keys, and for hover it was just turned back off.
        QVERIFY(!f.appSettings.hoverAutoCloseEnabled());
        QCOMPARE(f.settings.calls, calls);
        // No key leaves an autostart entry behind: only launch at login writes one, and its second
        // press removes it again.
        QVERIFY(!QFile::exists(entry));
    }

    // Every stored switch reads its settings property when the menu loads,
    // writes it when pressed (which signals) and reports its usage key.
    void storedSwitchesFollowTheirProperty_data()
    {
        QTest::addColumn<QString>("key");
        // The rows come from the same toggle table the menu uses, so every stored switch added to
        // that table is tested without editing this file.
        for (const SettingToggle &toggle : settingToggles())
            QTest::newRow(qPrintable(toggle.key)) << toggle.key;
    }

    void storedSwitchesFollowTheirProperty()
    {
        QFETCH(QString, key);
        const SettingToggle *toggle = settingToggle(key);
        QVERIFY(toggle);
        const QMetaObject &meta = platform::AppSettings::staticMetaObject;
        // An unknown property name gives index -1 and an invalid property, which fails the next
        // check with the property name as the message.
        const QMetaProperty property = meta.property(meta.indexOfProperty(toggle->property.constData()));
        QVERIFY2(property.isWritable() && property.hasNotifySignal(), toggle->property.constData());
        QCOMPARE(property.metaType(), QMetaType::fromType<bool>());
        Fixture f;
        // The property is set through the meta-object, the same way the menu must reach it, so a
        // wrong property name cannot pass unnoticed.
        QVERIFY(property.write(&f.appSettings, true));
        QVERIFY(!f.row(key).on); // a copy, read on load
        f.menu->load();
        QVERIFY(f.row(key).on);
        QSignalSpy changed(&f.appSettings, property.notifySignal());
        f.press(key);
        QVERIFY(!f.row(key).on);
        QCOMPARE(property.read(&f.appSettings).toBool(), false);
        QCOMPARE(changed.count(), 1);
        // Turning the switch off records one usage event under the toggle's own analytics key with
        // the value 0.
        QCOMPARE(f.settings.calls, QStringList{QStringLiteral("switched %1 0").arg(toggle->analyticsKey)});
    }

    // An entry left by another copy (an older version folder, another
    // install) does not start this one: the row shows Off, and turning it on
    // points the entry here.
    void launchAtLoginIsOnOnlyForAnEntryStartingThisInstall()
    {
        // Nothing is loaded yet, so the hand-written entry below is what load() finds.
        Fixture f;
        const QString entry = f.autostart->entryPath();
        QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The entry starts a different executable path than the fixture's /usr/bin/halcyra, so
        // load() must not count it as this install's entry.
        file.write("[Desktop Entry]\nType=Application\nExec=\"/opt/halcyra/versions/0.1.0/bin/halcyra\"\n");
        file.close();
        f.menu->load();
        QVERIFY(!f.row("launchAtLogin").on);
        f.press("launchAtLogin");
        QVERIFY(f.row("launchAtLogin").on);
        QVERIFY(readAll(entry).contains("Exec=\"/usr/bin/halcyra\"\n"));
    }

    void launchAtLoginThatFailsKeepsItsValue()
    {
        Fixture f;
        // A folder where the autostart folder should be: the entry cannot be written.
        QVERIFY(QFile(f.home.filePath(QStringLiteral(".config"))).open(QIODevice::WriteOnly));
        // Loading succeeds; the failure appears only when the press tries to create the entry.
        f.menu->load();
        // QTest fails on an unexpected warning, so the expected one must be registered before the
        // press that logs it.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Failed to toggle launch at login: ")));
        f.press("launchAtLogin");
        QVERIFY(!f.row("launchAtLogin").on);
        // The row says why, not only the log.
        QVERIFY(!f.row("launchAtLogin").detail.isEmpty());
    }

    // A copy started from its build folder is refused (an entry would start
    // that build tree at every login): the switch stays off and says why,
    // until a switch that works.
    void launchAtLoginRefusedFromABuildFolderSaysWhy()
    {
        Fixture f;
        const QString config = f.home.filePath(QStringLiteral(".config"));
        *f.autostart = XdgAutostart(QStringLiteral("com.example.Halcyra"), QString(), config);
        f.menu->load();
        // Before any press there is no reason to show; the refusal is explained only once the user
        // tries.
        QCOMPARE(f.row("launchAtLogin").detail, QString());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Failed to toggle launch at login: ")));
        f.press("launchAtLogin");
        QVERIFY(!f.row("launchAtLogin").on);
        QVERIFY2(f.row("launchAtLogin").detail.contains(QStringLiteral("runs from its build folder")) &&
                     f.row("launchAtLogin").detail.contains(QStringLiteral("cmake --install")),
                 qPrintable(f.row("launchAtLogin").detail));
        // A refused enable leaves no entry on disk.
        QVERIFY(!QFile::exists(f.autostart->entryPath()));
        // Installed, the same switch works and the reason goes.
        *f.autostart =
            XdgAutostart(QStringLiteral("com.example.Halcyra"), QStringLiteral("/usr/bin/halcyra"), config);
        f.press("launchAtLogin");
        QVERIFY(f.row("launchAtLogin").on);
        QCOMPARE(f.row("launchAtLogin").detail, QString());
    }

    // The Hooks row shows what the installer left, and why it failed.
    void hooksShowTheStateTheInstallerLeft_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("problem");
        // An empty setup installs with the default options; only the other rows expect the row to
        // stay off with a reason.
        QTest::newRow("installed") << "" << true << "";
        QTest::newRow("no python") << "no python" << false << "Python";
        QTest::newRow("read-only settings") << "read-only" << false << "read-only";
    }

    void hooksShowTheStateTheInstallerLeft()
    {
        QFETCH(QString, setup);
        QFETCH(bool, on);
        QFETCH(QString, problem);
        Fixture f([&](hooks::HookInstallerOptions &o) {
            if (setup == u"no python") {
                // With no candidate interpreters and a lookup program that does not exist, the
                // installer cannot find Python and has to fail.
                o.pythonCandidates = {};
                o.whichProgram = QStringLiteral("/nonexistent/which");
            }
        });
        const QString settingsPath = f.home.filePath(QStringLiteral(".claude/settings.json"));
        if (setup == u"read-only") {
            QVERIFY(QDir().mkpath(f.home.filePath(QStringLiteral(".claude"))));
            QFile s(settingsPath);
            QVERIFY(s.open(QIODevice::WriteOnly));
            s.write("{}\n");
            s.close();
            // Owner-read-only permissions keep the installer from rewriting the settings file,
            // which turns into a failure message containing "read-only".
            QVERIFY(QFile::setPermissions(settingsPath, QFile::ReadOwner));
        }
        f.menu->load();
        // The warning is expected only for failing setups; a successful install must log none.
        if (!problem.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Installing the hooks failed: ")));
        QVERIFY(f.pressHooksAndWait());
        QCOMPARE(f.row("hooks").on, on);
        QVERIFY2(f.row("hooks").detail.contains(problem, Qt::CaseInsensitive),
                 qPrintable(f.row("hooks").detail));
        // A reason is shown exactly when a problem is expected: never after a successful install,
        // always after a failed one.
        QCOMPARE(f.row("hooks").detail.isEmpty(), problem.isEmpty());
        // Once settled, the row is no longer busy in either outcome.
        QVERIFY(!f.row("hooks").busy);
        if (on) {
            QVERIFY(readAll(settingsPath).contains("halcyra-state.py"));
            // Installing does not call the removal callback; only removing the hooks does.
            QCOMPARE(f.removals, 0);
            // And off again: the entries are gone from settings.json, and
            // the requests the hooks still hold are let go.
            QVERIFY(f.pressHooksAndWait());
            QVERIFY(!f.row("hooks").on);
            QVERIFY(!readAll(settingsPath).contains("halcyra-state.py"));
            QCOMPARE(f.removals, 1);
        }
    }

    void aSecondPressWhileTheHooksChangeIsIgnored()
    {
        Fixture f;
        f.menu->load();
        QSignalSpy settled(f.menu.get(), &MenuViewModel::hooksSettled);
        f.press("hooks");
        // Right after the press the install is still running, so the row shows busy.
        QVERIFY(f.row("hooks").busy);
        // This press comes while the row is busy and must do nothing; if it were acted on, a
        // second settle would follow or the row would end off.
        f.press("hooks");
        QVERIFY(settled.wait(20000));
        // A short extra wait gives a second, late settle signal time to arrive before the count is
        // checked.
        QTest::qWait(100);
        QCOMPARE(settled.count(), 1);
        QVERIFY(f.row("hooks").on);
    }

    void rowsCallThePanelAndTheAccount()
    {
        Fixture f;
        int signOuts = 0;
        // The callback stands for the account service: pressing the signed-in row must call it
        // instead of the panel.
        f.menu->setAccountService([&] { ++signOuts; });
        f.press("back");
        f.press("signIn");
        // A user with no second field, and false for the failure flag, shows the signedIn row;
        // passing true without a user shows signInRetry.
        f.menu->setAccountState(AccountUser{QStringLiteral("ada@example.com"), std::nullopt}, false);
        f.press("signedIn");
        QCOMPARE(signOuts, 1);
        f.menu->setAccountState(std::nullopt, true);
        f.press("signInRetry");
        f.press("quit");
        // The panel log holds the calls in press order; the signed-in press adds nothing here,
        // since it went to the callback instead.
        QCOMPARE(f.panel.calls, (strings({"toggleMenu", "showSignIn", "toggleMenu", "quit"})));
    }

    // Rows that come and go (the account rows, a sign-in's outcome) go in and
    // out by key, never by a reset: the other rows keep their place in the
    // view, and a toggle changes only its own row.
    void rowsChangeByKeyNeverByReset()
    {
        Fixture f;
        f.menu->load();
        MenuRowsModel &rows = *f.menu->rows();
        // The tester checks the model's invariants on every signal and reports any breach as a
        // QtTest failure.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        // Persistent indexes follow their rows through inserts and removals; a reset would
        // invalidate them, so they show whether a reset happened.
        const QPersistentModelIndex hover = rows.index(f.index("hoverAutoClose"));
        const QPersistentModelIndex quit = rows.index(f.index("quit"));

        f.menu->setAccountService([] {});
        f.menu->setAccountState(AccountUser{QStringLiteral("ada@example.com"), std::nullopt}, false);
        // These three state changes add, swap and remove the account rows, which exercises inserts
        // and removals on both sides of the other rows.
        f.menu->setAccountState(std::nullopt, true);
        f.menu->setAccountState(std::nullopt, false);
        QCOMPARE(resets.count(), 0);
        // The shown rows must equal what menuRows() derives from the current state, so incremental
        // edits cannot drift from a full rebuild.
        QVERIFY(rows.rows() == menuRows(f.menu->state()));
        QCOMPARE(quit.data(MenuRowsModel::Key).toString(), QStringLiteral("quit"));
        // Quit stays the last row after all the account rows moved in and out.
        QCOMPARE(quit.row(), rows.rowCount() - 1);
        QCOMPARE(hover.data(MenuRowsModel::Key).toString(), QStringLiteral("hoverAutoClose"));

        changed.clear();
        f.press("hoverAutoClose");
        QCOMPARE(changed.count(), 1);
        // The toggle signals a change for its own row only: one dataChanged whose first index is
        // the hover row.
        QCOMPARE(changed[0][0].value<QModelIndex>(), QModelIndex(hover));
        QVERIFY(hover.data(MenuRowsModel::On).toBool());
        QCOMPARE(resets.count(), 0);
    }

    void accountRowFollowsTheAccountService_data()
    {
        QTest::addColumn<bool>("user");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("row");
        using Kind = services::AuthPhase::Kind;
        QTest::newRow("signed out") << false << int(Kind::Idle) << "signIn";
        QTest::newRow("signed in") << true << int(Kind::Idle) << "signedIn";
        QTest::newRow("failed") << false << int(Kind::Failed) << "signInRetry";
        // A known user outranks a failed later attempt: the row stays signedIn rather than
        // offering a retry.
        QTest::newRow("signed in, a later attempt failed") << true << int(Kind::Failed) << "signedIn";
        QTest::newRow("in progress") << false << int(Kind::InProgress) << "signIn";
        // A successful phase without a user yet still offers sign-in; only a known user switches
        // the row to signedIn.
        QTest::newRow("succeeded, user not known yet") << false << int(Kind::Succeeded) << "signIn";
    }

    void accountRowFollowsTheAccountService()
    {
        QFETCH(bool, user);
        QFETCH(int, phase);
        QFETCH(QString, row);
        Fixture f;
        IdleBackend backend;
        testing::RecordingAnalytics tracker;
        services::AuthService account(backend, tracker);
        // The flow gets the manual clock and a provider list that is always empty.
        services::AuthFlowController flow(account, f.clock, [] { return QStringList(); });
        account.configure({});
        // From here on the menu's account rows track the service and the flow, with no further
        // calls.
        followAccount(*f.menu, account, flow);
        // Right after following a configured service with no user, the sign-in row is shown.
        QVERIFY(f.index(QStringLiteral("signIn")) < f.menu->rows()->rowCount());

        if (user)
            account.setCurrentUser(services::AuthUser{QStringLiteral("u1"), std::nullopt,
                                                      QStringLiteral("Ada"), services::AuthProvider::GitHub});
        const auto kind = services::AuthPhase::Kind(phase);
        // The integer taken from the data table is mapped back to a real phase; a failure uses a
        // timeout as its cause.
        account.setPhase(
            kind == services::AuthPhase::Kind::Failed
                ? services::AuthPhase::failed(services::AuthFailure::of(services::AuthFailure::Kind::Timeout))
            : kind == services::AuthPhase::Kind::InProgress
                ? services::AuthPhase::inProgress(services::AuthProvider::Google)
            : kind == services::AuthPhase::Kind::Succeeded
                ? services::AuthPhase::succeeded(services::AuthProvider::Google)
                : services::AuthPhase::idle());
        // index() returns the row count for an absent key, so this asserts the expected row is
        // present.
        QVERIFY(f.index(row) < f.menu->rows()->rowCount());
        if (!user)
            return;
        QCOMPARE(f.row("signedIn").detail, QStringLiteral("Ada"));
        // Signing out from the row goes through the sign-in flow to the backend.
        f.press("signedIn");
        // The press reaches the backend's signOut exactly once.
        QCOMPARE(backend.signOuts, 1);
        // With the backend reporting no user, the row goes back to offering sign-in.
        QVERIFY(f.index(QStringLiteral("signIn")) < f.menu->rows()->rowCount());
    }

    // A build without the sign-in service offers no sign-in: no row, whatever
    // the account's phase; the rows come once the service is configured.
    void noSignInWithoutTheService_data()
    {
        QTest::addColumn<int>("phase");
        using Kind = services::AuthPhase::Kind;
        QTest::newRow("signed out") << int(Kind::Idle);
        QTest::newRow("failed") << int(Kind::Failed);
    }

    void noSignInWithoutTheService()
    {
        QFETCH(int, phase);
        Fixture f;
        IdleBackend backend;
        // The backend reports itself unconfigured, which stands for a build without the sign-in
        // service.
        backend.configured = false;
        testing::RecordingAnalytics tracker;
        services::AuthService account(backend, tracker);
        services::AuthFlowController flow(account, f.clock, [] { return QStringList(); });
        account.configure({});
        followAccount(*f.menu, account, flow);
        if (services::AuthPhase::Kind(phase) == services::AuthPhase::Kind::Failed)
            account.setPhase(
                services::AuthPhase::failed(services::AuthFailure::of(services::AuthFailure::Kind::Timeout)));
        const int rows = f.menu->rows()->rowCount();
        // Each account key, the divider included, is absent: its index equals the row count.
        for (const char *key : {"divider-account", "signIn", "signInRetry", "signedIn"})
            QCOMPARE(f.index(QString::fromLatin1(key)), rows);

        backend.configured = true;
        account.configure({});
        // Which of the two rows appears depends on the phase from the data row, so either one
        // counts.
        QVERIFY(f.index(QStringLiteral("signIn")) < f.menu->rows()->rowCount() ||
                f.index(QStringLiteral("signInRetry")) < f.menu->rows()->rowCount());
    }

    void accessibilityFollowsTheBus()
    {
        Fixture f;
        f.menu->load();
        QVERIFY(!f.row("accessibility").on);
        f.press("accessibility");
        // Pressing while off asks the bus to enable accessibility.
        QCOMPARE(f.accessibility.enableRequests, 1);
        // Switched on elsewhere: the next look shows it.
        f.accessibility.enabled = true;
        // The view model rereads the status only when asked, so the test asks after changing the
        // fake.
        f.menu->refreshAccessibility();
        QVERIFY(f.row("accessibility").on);
        f.press("accessibility");
        QCOMPARE(f.accessibility.enableRequests, 1);
        // Accessibility that was turned on by someone else is left alone: pressing neither enables
        // nor disables it.
        QCOMPARE(f.accessibility.disableRequests, 0); // not ours to switch off
        // Switched on by Enable here: the press undoes it.
        f.accessibility.switchOnHere();
        QVERIFY(f.row("accessibility").detail.contains(QStringLiteral("Turn off undoes it")));
        f.press("accessibility");
        // Now the press asks the bus to disable, once, and makes no new enable request.
        QCOMPARE(f.accessibility.disableRequests, 1);
        QCOMPARE(f.accessibility.enableRequests, 1);
    }

    // ---- screen picker ----

    void screenPickerNamesTheChoice_data()
    {
        QTest::addColumn<QList<platform::ScreenInfo>>("screens");
        QTest::addColumn<int>("main");
        // Index 0 is Automatic, and index n picks the n-th screen, so 2 with two screens picks the
        // second one.
        QTest::addColumn<int>("chosen"); // 0: Automatic
        QTest::addColumn<QString>("header");
        QTest::addColumn<QStringList>("options"); // label/sublabel, "*" marks the selected one

        const auto laptop = screen(QStringLiteral("eDP-1"), QStringLiteral("BOE 0x095F"));
        const auto dell1 = screen(QStringLiteral("DP-1"), QStringLiteral("DELL U2720Q"));
        const auto dell2 = screen(QStringLiteral("DP-2"), QStringLiteral("DELL U2720Q"));
        QTest::newRow("automatic") << QList{laptop, dell1} << 0 << 0 << "Auto"
                                   << strings({"*Automatic/Built-in or Main", "BOE 0x095F/Built-in, Main",
                                               "DELL U2720Q/"});
        QTest::newRow("picked") << QList{laptop, dell1} << 1 << 2 << "DELL U2720Q"
                                << strings({"Automatic/Built-in or Main", "BOE 0x095F/Built-in",
                                            "*DELL U2720Q/Main"});
        // Two screens with the same name are told apart by connector, both in the header and in
        // the sublabels; the main marker follows the connector.
        QTest::newRow("same names") << QList{dell1, dell2} << 0 << 2 << "DELL U2720Q (DP-2)"
                                    << strings({"Automatic/Built-in or Main", "DELL U2720Q/DP-1, Main",
                                                "*DELL U2720Q/DP-2"});
        // With no screens and no main screen, only Automatic is listed, and it is selected.
        QTest::newRow("no screens") << QList<platform::ScreenInfo>{} << -1 << 0 << "Auto"
                                    << strings({"*Automatic/Built-in or Main"});
    }

    void screenPickerNamesTheChoice()
    {
        QFETCH(QList<platform::ScreenInfo>, screens);
        QFETCH(int, main);
        QFETCH(int, chosen);
        QFETCH(QString, header);
        QFETCH(QStringList, options);
        Fixture f;
        f.screens.screens = screens;
        // -1 in the table means no main screen.
        f.screens.main = main < 0 ? std::nullopt : std::optional<qsizetype>(main);
        ScreenPickerModel *picker = f.menu->screenPicker();
        f.menu->load();
        picker->choose(chosen);
        QCOMPARE(picker->currentLabel(), header);
        QStringList shown;
        for (const PickerOption &o : picker->options()->options())
            shown << (o.selected ? QStringLiteral("*") : QString()) + o.label + u'/' + o.sublabel;
        QCOMPARE(shown, options);
    }

    // A screen plugged in joins the options by name: the others stay where
    // they are, a namesake's second line changes in place.
    void aNewScreenJoinsTheOptionsByName()
    {
        Fixture f;
        const platform::ScreenInfo dell1 = screen(QStringLiteral("DP-1"), QStringLiteral("DELL U2720Q"));
        f.screens.screens = {screen(QStringLiteral("eDP-1"), QStringLiteral("BOE 0x095F")), dell1};
        f.screens.main = std::nullopt;
        f.menu->load();
        PickerOptionsModel &options = *f.menu->screenPicker()->options();
        QAbstractItemModelTester tester(&options, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&options, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&options, &QAbstractItemModel::rowsInserted);
        const QPersistentModelIndex automatic = options.index(0);
        const QPersistentModelIndex dell = options.index(2);
        // The name is unique so far, so no connector is shown as a second line.
        QCOMPARE(dell.data(PickerOptionsModel::Sublabel).toString(), QString());

        f.screens.screens.append(screen(QStringLiteral("DP-2"), QStringLiteral("DELL U2720Q")));
        f.menu->load();
        QCOMPARE(resets.count(), 0);
        // The new screen comes in as one insert at the end, not as a reset.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(options.rowCount(), 4);
        QCOMPARE(automatic.row(), 0);
        QCOMPARE(dell.row(), 2);
        // The earlier screen keeps its row, and its second line changes in place to its connector
        // now that it has a namesake.
        QCOMPARE(dell.data(PickerOptionsModel::Sublabel).toString(), QStringLiteral("DP-1"));
        QCOMPARE(options.index(3).data(PickerOptionsModel::Sublabel).toString(), QStringLiteral("DP-2"));
    }

    void specificModeWithoutAScreenShowsAutoAndMarksNothing()
    {
        Fixture f;
        f.screens.screens = {screen(QStringLiteral("DP-1"), QStringLiteral("DELL"))};
        // A specific mode with no chosen screen among those present falls back to showing Auto and
        // selects no option.
        f.screens.automatic = false;
        f.menu->load();
        QCOMPARE(f.menu->screenPicker()->currentLabel(), QStringLiteral("Auto"));
        for (const PickerOption &o : f.menu->screenPicker()->options()->options())
            QVERIFY(!o.selected);
    }

    void aScreenChoiceRebuildsThePanelAndFoldsLater()
    {
        Fixture f;
        f.screens.screens = {screen(QStringLiteral("eDP-1"), QStringLiteral("Laptop")),
                             screen(QStringLiteral("DP-1"), QStringLiteral("DELL"))};
        f.screens.main = 0;
        ScreenPickerModel *picker = f.menu->screenPicker();
        f.menu->load();
        picker->toggle();
        QVERIFY(picker->expanded());
        // Choice 2 is the second listed screen, DP-1.
        picker->choose(2);
        // Not from inside the click: the rebuild replaces the view handling it.
        QCOMPARE(f.screens.rebuilds, 0);
        // QTRY_COMPARE runs the event loop until the deferred rebuild happens, within its timeout.
        QTRY_COMPARE(f.screens.rebuilds, 1);
        // The stored choice is the screen's connector name.
        QCOMPARE(f.screens.choices, strings({"DP-1"}));

        // Folded again and unfolded before the delay ends: the fold still comes.
        f.clock.advance(std::chrono::milliseconds(100));
        picker->toggle();
        picker->toggle();
        QVERIFY(picker->expanded());
        // The fold fires 300 ms after the choice on the manual clock: at 100 + 199 = 299 ms it is
        // still open, at 300 ms it folds. Toggling in between neither cancels nor restarts it.
        f.clock.advance(std::chrono::milliseconds(199));
        QVERIFY(picker->expanded());
        f.clock.advance(std::chrono::milliseconds(1));
        QVERIFY(!picker->expanded());

        // The same choice again runs every step again.
        picker->choose(2);
        QTRY_COMPARE(f.screens.rebuilds, 2);
        QCOMPARE(f.screens.choices, (strings({"DP-1", "DP-1"})));
        // Choosing Automatic rebuilds as well, and the header goes back to Auto.
        picker->choose(0);
        QTRY_COMPARE(f.screens.rebuilds, 3);
        QCOMPARE(picker->currentLabel(), QStringLiteral("Auto"));
    }

    // ---- sound picker ----

    void choosingASoundPlaysStoresAndWritesIt_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<QStringList>("played");
        // Option 0 is None and plays nothing; the other indexes play the sound they name.
        QTest::newRow("Glass") << 4 << "Glass" << strings({"Glass"});
        QTest::newRow("None plays nothing") << 0 << "None" << QStringList{};
        QTest::newRow("Basso, last") << 14 << "Basso" << strings({"Basso"});
    }

    void choosingASoundPlaysStoresAndWritesIt()
    {
        QFETCH(int, index);
        QFETCH(QString, sound);
        QFETCH(QStringList, played);
        Fixture f;
        SoundPickerModel *picker = f.menu->soundPicker();
        // The picker is opened first, so the test can check that choosing leaves it open.
        picker->toggle();
        picker->choose(index);
        QCOMPARE(picker->currentLabel(), sound);
        QCOMPARE(f.player.played, played);
        QCOMPARE(f.settings.sound, sound);
        // The sound file sits beside the socket path, which initTestCase placed under
        // m_socketHome.
        const QString file = hooks::HookPrefs::soundFilePath(hooks::socketPath());
        QCOMPARE(readAll(file), sound.toUtf8());
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &st), 0);
        // Only the permission bits are compared: the folder holding the preference must be
        // owner-only (0700).
        QCOMPARE(st.st_mode & 0777, 0700u);
        QVERIFY(picker->expanded()); // stays open for the next try
        const auto options = picker->options()->options();
        // Choosing marks exactly one option as selected, the chosen one.
        QCOMPARE(
            std::count_if(options.cbegin(), options.cend(), [](const PickerOption &o) { return o.selected; }),
            1);
        QVERIFY(options[index].selected);

        // The same sound again: played and written again.
        f.settings.calls.clear();
        // Choosing the same sound again is not skipped: it is stored again (one call) and played
        // again.
        picker->choose(index);
        QCOMPARE(f.settings.calls, QStringList{QStringLiteral("sound ") + sound});
        // The play log doubles; for None it stays empty, because 0 × 2 = 0.
        QCOMPARE(f.player.played.size(), played.size() * 2);
    }

    void aStoredSoundThatIsNoSoundShowsPop_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("nothing stored") << "";
        // The stored name must match exactly: a different capitalisation counts as unknown.
        QTest::newRow("other capitalisation") << "glass";
        QTest::newRow("unknown") << "Trumpet";
    }

    void aStoredSoundThatIsNoSoundShowsPop()
    {
        QFETCH(QString, stored);
        // m_socketHome is shared by every test in the run, so a sound file left by an earlier test
        // is removed first.
        QFile::remove(hooks::HookPrefs::soundFilePath(hooks::socketPath()));
        Fixture f;
        f.settings.sound = stored;
        f.menu->load();
        QCOMPARE(f.menu->soundPicker()->currentLabel(), QStringLiteral("Pop"));
        // Pop, option 1, is what is shown and selected for any stored value that matches no sound.
        QVERIFY(f.menu->soundPicker()->options()->options()[1].selected);
        QCOMPARE(f.settings.sound, stored); // not rewritten
        QVERIFY(f.settings.calls.isEmpty());
        // Showing the fallback does not write it back: the settings stay unchanged and no sound
        // file is created.
        QVERIFY(!QFile::exists(hooks::HookPrefs::soundFilePath(hooks::socketPath())));
    }

private:
    // This directory lives as long as the test object, so it outlives every fixture and holds the
    // socket folder for the whole run.
    QTemporaryDir m_socketHome;
};

// QTEST_MAIN creates the application object, whose event loop QSignalSpy::wait and QTRY_COMPARE
// rely on.
QTEST_MAIN(TstMenuViewModel)
#include "tst_menuviewmodel.moc"
