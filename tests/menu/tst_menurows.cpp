// Which rows the menu lists, in which order, for each combination of account,
// sign-in, plan-usage and update state; and what the toggles and the account
// row show.
#include "menu/menurows.h"

#include <QTest>

using namespace halcyra::menu;

Q_DECLARE_METATYPE(halcyra::menu::MenuState)
Q_DECLARE_METATYPE(std::optional<halcyra::menu::AccountUser>)

namespace {

// The rows as one line: dividers as "|", toggles as "label=On/Off", rows with
// a label by it, the pickers, sections and the update row by their kind.
QString outline(const QList<MenuRow> &rows)
{
    QStringList parts;
    for (const MenuRow &r : rows) {
        switch (r.kind) {
        case RowKind::Divider:
            parts << QStringLiteral("|");
            break;
        case RowKind::ScreenPicker:
            parts << QStringLiteral("screen");
            break;
        case RowKind::SoundPicker:
            parts << QStringLiteral("sound");
            break;
        case RowKind::ClaudeAccount:
            parts << QStringLiteral("claude");
            break;
        case RowKind::Update:
            parts << QStringLiteral("update");
            break;
        case RowKind::Toggle:
        case RowKind::Accessibility:
            parts << r.label + (r.on ? QStringLiteral("=On") : QStringLiteral("=Off"));
            break;
        case RowKind::SignedIn:
            parts << r.label + u':' + r.detail;
            break;
        default:
            parts << r.label;
        }
    }
    return parts.join(u' ');
}

const QString kHead = QStringLiteral("Back | screen sound | Launch at Login=Off Hooks=Off "
                                     "Auto-close on hover leave=Off Analytics=Off Accessibility=Off");

MenuState withAccount(MenuState s)
{
    s.hasAccountService = true;
    s.hasUpdateRow = true;
    return s;
}

} // namespace

class TstMenuRows : public QObject
{
    Q_OBJECT

private slots:
    void rowsFollowTheState_data()
    {
        QTest::addColumn<MenuState>("state");
        QTest::addColumn<QString>("tail"); // after the accessibility row

        const MenuState base = withAccount({});
        MenuState user = base;
        user.user = AccountUser{QStringLiteral("ada@example.com"), QStringLiteral("Ada")};
        MenuState failed = base;
        failed.signInFailed = true;
        MenuState userAndFailed = user;
        userAndFailed.signInFailed = true;
        MenuState usage = base;
        usage.claudeAccountShown = true;
        MenuState usageUser = user;
        usageUser.claudeAccountShown = true;
        MenuState noServices;

        QTest::newRow("signed out") << base << "| Sign In | update Quit";
        QTest::newRow("signed in") << user << "| Signed in:ada@example.com | update Quit";
        QTest::newRow("failed sign-in") << failed << "| Sign-in didn't finish \u00B7 Retry | update Quit";
        // A current user wins over a failed phase.
        QTest::newRow("signed in, last attempt failed")
            << userAndFailed << "| Signed in:ada@example.com | update Quit";
        QTest::newRow("plan usage with credentials") << usage << "| claude | Sign In | update Quit";
        QTest::newRow("plan usage, signed in")
            << usageUser << "| claude | Signed in:ada@example.com | update Quit";
        // Until the account service and update engine are in place, their rows are left out.
        QTest::newRow("no account service, no updates") << noServices << "| Quit";
    }

    void rowsFollowTheState()
    {
        QFETCH(MenuState, state);
        QFETCH(QString, tail);
        const QList<MenuRow> rows = menuRows(state);
        QCOMPARE(outline(rows), kHead + u' ' + tail);

        // Keys tell the rows apart, so the view can change a row in place.
        QSet<QString> keys;
        for (const MenuRow &r : rows)
            keys.insert(r.key);
        QCOMPARE(keys.size(), rows.size());
        // A row keeps its key while groups come and go around it: the
        // divider above Quit is the same row in every state.
        const auto lastDivider = [](const QList<MenuRow> &list) {
            return std::find_if(list.crbegin(), list.crend(),
                                [](const MenuRow &r) { return r.kind == RowKind::Divider; })
                ->key;
        };
        QCOMPARE(lastDivider(rows), lastDivider(menuRows(MenuState{})));
    }

    void rowsShowTheirStateAndAction_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("destructive");
        QTest::addColumn<bool>("attention");

        QTest::newRow("back") << "back" << int(MenuAction::ToggleMenu) << false << false;
        QTest::newRow("launch at login")
            << "launchAtLogin" << int(MenuAction::ToggleLaunchAtLogin) << false << false;
        QTest::newRow("hooks") << "hooks" << int(MenuAction::ToggleHooks) << false << false;
        QTest::newRow("hover") << "hoverAutoClose" << int(MenuAction::ToggleSetting) << false << false;
        QTest::newRow("analytics") << "analytics" << int(MenuAction::ToggleAnalytics) << false << false;
        QTest::newRow("accessibility off")
            << "accessibility" << int(MenuAction::EnableAccessibility) << false << false;
        QTest::newRow("retry") << "signInRetry" << int(MenuAction::ToggleMenu) << false << true;
        QTest::newRow("quit") << "quit" << int(MenuAction::Quit) << true << false;
    }

    void rowsShowTheirStateAndAction()
    {
        QFETCH(QString, key);
        QFETCH(int, action);
        QFETCH(bool, destructive);
        QFETCH(bool, attention);
        MenuState s = withAccount({});
        s.signInFailed = true;
        const QList<MenuRow> rows = menuRows(s);
        const auto it =
            std::find_if(rows.cbegin(), rows.cend(), [&](const MenuRow &r) { return r.key == key; });
        QVERIFY(it != rows.cend());
        QCOMPARE(int(it->action), action);
        QCOMPARE(it->destructive, destructive);
        QCOMPARE(it->attention, attention);
    }

    void togglesShowTheirValues()
    {
        MenuState s;
        s.launchAtLogin = true;
        s.settings[QStringLiteral("hoverAutoClose")] = true;
        s.accessibilityEnabled = true;
        s.hooksProblem = QStringLiteral("settings.json is read-only");
        QCOMPARE(outline(menuRows(s)),
                 QStringLiteral("Back | screen sound | Launch at Login=On Hooks=Off "
                                "Auto-close on hover leave=On Analytics=Off Accessibility=On | Quit"));
        const QList<MenuRow> rows = menuRows(s);
        const auto row = [&](const QString &key) {
            return *std::find_if(rows.cbegin(), rows.cend(), [&](const MenuRow &r) { return r.key == key; });
        };
        QCOMPARE(row(QStringLiteral("hooks")).detail, s.hooksProblem);
        // Off without a problem: the sessions' states are said to be stale.
        s.hooksProblem.clear();
        const QList<MenuRow> off = menuRows(s);
        const auto hooks =
            std::find_if(off.cbegin(), off.cend(), [](const MenuRow &r) { return r.key == u"hooks"; });
        QCOMPARE(hooks->detail, halcyra::menu::hooksOffDetail());
        s.hooksInstalled = true;
        const QList<MenuRow> on = menuRows(s);
        QVERIFY(std::find_if(on.cbegin(), on.cend(), [](const MenuRow &r) {
                    return r.key == u"hooks";
                })->detail.isEmpty());
        // Accessibility the desktop switched on has nothing to press.
        QCOMPARE(row(QStringLiteral("accessibility")).action, MenuAction::None);
    }

    // Enable changes a setting of the whole desktop that outlives the app:
    // the row says so before the press, and once it was switched on here
    // its press undoes it.
    void accessibilityRowSaysWhatItChanges_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("switchedOnHere");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("detailSays");
        QTest::newRow("off") << false << false << int(MenuAction::EnableAccessibility)
                             << "on for every program, at every login";
        QTest::newRow("on through Enable")
            << true << true << int(MenuAction::DisableAccessibility) << "Turn off undoes it";
        QTest::newRow("on in the desktop's settings")
            << true << false << int(MenuAction::None) << "desktop's settings";
        // A stale mark of an earlier Enable, while the bus is off: Enable again.
        QTest::newRow("off, marked") << false << true << int(MenuAction::EnableAccessibility)
                                     << "at every login";
    }
    void accessibilityRowSaysWhatItChanges()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, switchedOnHere);
        QFETCH(int, action);
        QFETCH(QString, detailSays);
        MenuState s;
        s.accessibilityEnabled = enabled;
        s.accessibilitySwitchedOnHere = switchedOnHere;
        const QList<MenuRow> rows = menuRows(s);
        const auto row = std::find_if(rows.cbegin(), rows.cend(),
                                      [](const MenuRow &r) { return r.key == u"accessibility"; });
        QVERIFY(row != rows.cend());
        QCOMPARE(row->on, enabled);
        QCOMPARE(int(row->action), action);
        QVERIFY2(row->detail.contains(detailSays), qPrintable(row->detail));
    }

    void accountText_data()
    {
        QTest::addColumn<std::optional<AccountUser>>("user");
        QTest::addColumn<QString>("text");
        const QString email = QStringLiteral("ada@example.com");
        const QString name = QStringLiteral("Ada");
        QTest::newRow("e-mail and name") << std::optional(AccountUser{email, name}) << email;
        QTest::newRow("name only") << std::optional(AccountUser{std::nullopt, name}) << name;
        QTest::newRow("neither") << std::optional(AccountUser{}) << "Account";
        QTest::newRow("no user") << std::optional<AccountUser>() << "Account";
        // Presence decides, not emptiness.
        QTest::newRow("empty e-mail") << std::optional(AccountUser{QString(QLatin1String("")), name}) << "";
    }

    void accountText()
    {
        QFETCH(std::optional<AccountUser>, user);
        QFETCH(QString, text);
        QCOMPARE(halcyra::menu::accountText(user), text);
    }
};

QTEST_GUILESS_MAIN(TstMenuRows)
#include "tst_menurows.moc"
