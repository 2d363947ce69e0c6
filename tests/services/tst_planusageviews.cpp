/*
 * Checks the plan-usage footer and the account section in two layers. The first layer is the pure
 * helpers that turn a PlanUsage or credentials into bar labels, gauge fills, counts, animation
 * keys and account lines. The second layer renders the QML views. For the rendered footer, a
 * PlanUsageFixture's service is driven into each state through its public calls. Only then is a
 * PlanUsageFooterModel built on that service and handed to the view as its "model" property. The
 * shared helpers show() and nonEmptyTexts() load a view and collect what it visibly shows, so
 * every check is against on-screen text rather than model values.
 */
#include "planusagefixture.h"
#include "services/planusageview.h"
#include "services/qml/planusageviewmodels.h"
#include "texts.h"
#include "viewinspection.h"

#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <sys/stat.h>

// Links the statically built QML plugins so that their types register and the qrc:/qt/qml/Halcyra/
// module paths used by show() resolve.
Q_IMPORT_QML_PLUGIN(Halcyra_ServicesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace halcyra;
using namespace halcyra::services;
using namespace std::chrono_literals;
using testing::Kind;

// Lets PlanUsage serve as a QTest data column, which addColumn and QFETCH require.
Q_DECLARE_METATYPE(halcyra::services::PlanUsage)

using namespace halcyra::testing;

using halcyra::testing::strings;

namespace {

// Maps list positions to bars: 0 is the five-hour bar, 1 weekly all, 2 weekly sonnet and 3 weekly
// design. QList::value returns a default, empty optional for an index past the end, so
// usageWith({}) has no bars and a short list leaves the later slots empty. A {} entry empties just
// its own slot.
PlanUsage usageWith(const QList<std::optional<PlanBar>> &bars)
{
    PlanUsage usage;
    usage.fiveHour = bars.value(0);
    usage.weeklyAll = bars.value(1);
    usage.weeklySonnet = bars.value(2);
    usage.weeklyDesign = bars.value(3);
    return usage;
}

// A bar with its percentage and its reset label, the label converted from UTF-8 so that a
// non-ASCII label survives.
PlanBar bar(int percent, const char *label)
{
    return PlanBar{percent, QString::fromUtf8(label)};
}

// Walks depth-first, parent before children, and keeps the text of every visible QQuickText that
// is not empty. Duplicates are kept in walk order. A hidden item returns at once, so its whole
// subtree is skipped. Only items inheriting QQuickText count.
QStringList nonEmptyTexts(QQuickItem *item)
{
    QStringList out;
    if (!item->isVisible())
        return out;
    if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty())
        out << item->property("text").toString();
    for (QQuickItem *child : item->childItems())
        out << nonEmptyTexts(child);
    return out;
}

// The black background matches the contrastOnBlack check made later. The model has to be set as an
// initial property before setSource, because setSource creates the root object at once and the
// model must already be there. SizeRootObjectToView makes the root take the window's size. The
// caller owns the view through the unique_ptr.
std::unique_ptr<QQuickView> show(const char *file, QObject *model, QSize size)
{
    auto view = std::make_unique<QQuickView>();
    view->setColor(QColor(0, 0, 0));
    view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/Services/") + QLatin1String(file)));
    view->resize(size);
    view->show();
    return view;
}

} // namespace

class TestPlanUsageViews : public QObject
{
    Q_OBJECT
private slots:
    void buildsTheFooterBars_data()
    {
        QTest::addColumn<PlanUsage>("usage");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("summary");
        // With no bars there are no labels and no compact layout, and the summary is the empty
        // string.
        QTest::newRow("none") << usageWith({}) << QStringList() << false << "";
        // Two bars keep the full layout. The summary joins their distinct reset labels with " · ",
        // in bar order.
        QTest::newRow("two") << usageWith({bar(1, "3h"), bar(2, "2d")}) << strings({"5H", "WK"}) << false
                             << "resets 3h · 2d";
        // Labels follow which slots are filled, not positions. Both bars reset at "2d", so the
        // summary names it once.
        QTest::newRow("week and design only") << usageWith({{}, bar(1, "2d"), {}, bar(3, "2d")})
                                              << strings({"WK", "WK·D"}) << false << "resets 2d";
        // Three bars switch to compact. The repeated "3h" appears once in the summary, giving "3h
        // · 2d" from three bars.
        QTest::newRow("three, repeated label") << usageWith({bar(1, "3h"), bar(2, "3h"), bar(3, "2d")})
                                               << strings({"5H", "WK", "WK·S"}) << true << "resets 3h · 2d";
        // An empty label leaves no dangling separator.
        QTest::newRow("three, one empty label") << usageWith({bar(1, "3h"), bar(2, ""), bar(3, "3h")})
                                                << strings({"5H", "WK", "WK·S"}) << true << "resets 3h";
        // Four bars with empty labels still get their names and are compact, but the summary has
        // nothing to list and stays empty rather than reading "resets".
        QTest::newRow("four, all empty") << usageWith({bar(1, ""), bar(2, ""), bar(3, ""), bar(4, "")})
                                         << strings({"5H", "WK", "WK·S", "WK·D"}) << true << "";
    }
    void buildsTheFooterBars()
    {
        QFETCH(PlanUsage, usage);
        QFETCH(QStringList, labels);
        QFETCH(bool, compact);
        QFETCH(QString, summary);
        // Only the bars present in usage come back, in slot order, which is what the label
        // comparison checks.
        const QList<FooterBar> bars = planBars(usage);
        QStringList shown;
        for (const FooterBar &b : bars)
            shown << b.label;
        QCOMPARE(shown, labels);
        QCOMPARE(isCompact(bars), compact);
        QCOMPARE(resetsSummary(bars), summary);
    }

    // The rows fit a 36-wide track filled in proportion to the percentage clamped to 0–100. For
    // example, 50 gives 18, 89 gives 32.04, 130 gives 36 and -5 gives 0. Opacity steps from 0.5 to
    // 0.75 at 90 exactly, so 89 stays at 0.5.
    void fillsGauges_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("opacity");
        QTest::newRow("0") << 0 << 0.0 << 0.5;
        QTest::newRow("50") << 50 << 18.0 << 0.5;
        QTest::newRow("89") << 89 << 32.04 << 0.5;
        QTest::newRow("90") << 90 << 32.4 << 0.75;
        QTest::newRow("100") << 100 << 36.0 << 0.75;
        QTest::newRow("above 100") << 130 << 36.0 << 0.75;
        QTest::newRow("below 0") << -5 << 0.0 << 0.5;
    }
    void fillsGauges()
    {
        QFETCH(int, percent);
        QFETCH(double, width);
        QFETCH(double, opacity);
        // QCOMPARE compares doubles fuzzily, so 89 × 0.36 need not come out bit-exact as 32.04.
        QCOMPARE(gaugeFillWidth(percent), width);
        QCOMPARE(gaugeFillOpacity(percent), opacity);
    }

    void countsRoutines_data()
    {
        QTest::addColumn<int>("used");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("3 of 5") << 3 << 5 << "3/5";
        // A count over its total is printed as it stands, not clamped.
        QTest::newRow("over the total") << 6 << 5 << "6/5";
        // A total of 0 gives no text at all instead of "0/0".
        QTest::newRow("total 0") << 0 << 0 << "";
    }
    void countsRoutines()
    {
        QFETCH(int, used);
        QFETCH(int, total);
        QFETCH(QString, text);
        PlanUsage usage;
        // Without dailyRoutines the text is empty; this is checked on every row before the count
        // is set.
        QCOMPARE(routinesText(usage), QString());
        usage.dailyRoutines = PlanCount{used, total};
        QCOMPARE(routinesText(usage), text);
    }

    void keysAnimationsByStateNotFigures()
    {
        PlanUsage a = usageWith({bar(1, "3h")});
        PlanUsage b = usageWith({bar(70, "1h")});
        // Two ok states with different percentages and labels share one key, so only a change of
        // kind or of error changes the key.
        QCOMPARE(animationKey(PlanUsageState::ok(a)), animationKey(PlanUsageState::ok(b)));
        QCOMPARE(animationKey(PlanUsageState::ok(a)), QStringLiteral("ok"));
        // Failed states append the error's name after "error-", with the name starting in lower
        // case.
        QCOMPARE(animationKey(PlanUsageState::failed(PlanUsageError::KeychainUnavailable)),
                 QStringLiteral("error-keychainUnavailable"));
        QCOMPARE(animationKey(PlanUsageState::failed(PlanUsageError::NetworkError)),
                 QStringLiteral("error-networkError"));
        QCOMPARE(animationKey(PlanUsageState::of(Kind::ReconnectRequired)),
                 QStringLiteral("reconnectRequired"));
    }

    void writesTheAccountLine_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("type"); // "-" absent
        QTest::addColumn<QString>("line");
        // Three dot-separated parts whose middle is the base64url JSON carrying the e-mail, with
        // no '=' padding. The "opaque" token has no dots, so no e-mail can be read from it.
        const QString withEmail = QStringLiteral("h.") +
                                  QString::fromLatin1(QByteArray(R"({"email":"dev@example.com"})")
                                                          .toBase64(QByteArray::Base64UrlEncoding |
                                                                    QByteArray::OmitTrailingEquals)) +
                                  QStringLiteral(".s");
        // The e-mail and the plan are joined with " · ", and "pro" is shown capitalised.
        QTest::newRow("e-mail and pro") << withEmail << "pro"
                                        << "dev@example.com · Pro";
        // Without an e-mail the line starts with "Connected"; "max_5x" reads as "Max 5x".
        QTest::newRow("no e-mail, max_5x") << "opaque"
                                           << "max_5x"
                                           << "Connected · Max 5x";
        QTest::newRow("neither") << "opaque"
                                 << "-"
                                 << "Connected";
        QTest::newRow("e-mail alone") << withEmail << "-"
                                      << "dev@example.com";
    }
    void writesTheAccountLine()
    {
        QFETCH(QString, token);
        QFETCH(QString, type);
        QFETCH(QString, line);
        ClaudeCredentials credentials;
        credentials.accessToken = token;
        // "-" leaves subscriptionType unset rather than setting it to an empty string.
        if (type != u"-")
            credentials.subscriptionType = type;
        QCOMPARE(accountLine(credentials), line);
    }

    // The footer in every state the service reaches, driven through the
    // service itself; its buttons act on the service.
    void rendersTheFooterInEachState_data()
    {
        // setup selects the fixture steps below, stateName is the expected model.stateName(), and
        // every entry of texts must be among the visible texts. Other texts may appear as well.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("stateName");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("idle") << "idle"
                              << "idle" << strings({"See your Claude usage here", "Connect"});
        QTest::newRow("previewing") << "previewing"
                                    << "previewing"
                                    << strings({"Halcyra will read Claude Code's credentials", "from",
                                                "~/.claude/.credentials.json", "Cancel", "Continue"});
        QTest::newRow("prompting") << "prompting"
                                   << "prompting"
                                   << strings({"reading Claude Code's credentials…", "from",
                                               "~/.claude/.credentials.json"});
        // A utilization of 90.6 shows as 91%, so the percentage is rounded. Two bars keep the full
        // layout, which shows each bar's own reset label.
        QTest::newRow("ok, two bars") << "ok2"
                                      << "ok" << strings({"5H", "42%", "3h", "WK", "91%", "2d"});
        // Four bars are compact: the per-bar reset labels give way to the single summary line.
        QTest::newRow("ok, four bars")
            << "ok4"
            << "ok" << strings({"5H", "42%", "WK", "91%", "WK·S", "5%", "WK·D", "0%", "resets 3h · 2d"});
        QTest::newRow("error") << "error"
                               << "error" << strings({"Can't read credentials", "Retry"});
        QTest::newRow("server error") << "error500"
                                      << "error" << strings({"Usage service error (500)", "Retry"});
        QTest::newRow("denied") << "denied"
                                << "denied" << strings({"Credentials file not readable", "Retry"});
        QTest::newRow("reconnect") << "reconnect"
                                   << "reconnectRequired"
                                   << strings({"Claude Code session expired", "run: claude", "Reconnect"});
        QTest::newRow("CLI missing") << "cli"
                                     << "cliMissing"
                                     << strings({"Install Claude Code to see usage", "run:", "claude"});
    }
    void rendersTheFooterInEachState()
    {
        QFETCH(QString, setup);
        QFETCH(QString, stateName);
        QFETCH(QStringList, texts);
        // Both tests that must stay in prompting after continueConnect construct the fixture with
        // true.
        testing::PlanUsageFixture f(setup == u"prompting");
        const QString path = f.home.filePath(QStringLiteral(".claude/.credentials.json"));
        // Only the five-hour and seven-day figures, giving the two-bar, non-compact footer.
        const QByteArray two = R"({"five_hour":{"utilization":42,"resets_at":"2026-01-01T15:00:00Z"},)"
                               R"("seven_day":{"utilization":90.6,"resets_at":"2026-01-03T13:00:00Z"}})";
        // The design entry has no resets_at, so it adds no label to the summary; the sonnet entry
        // shares the weekly reset.
        const QByteArray four = R"({"five_hour":{"utilization":42,"resets_at":"2026-01-01T15:00:00Z"},)"
                                R"("seven_day":{"utilization":90.6,"resets_at":"2026-01-03T13:00:00Z"},)"
                                R"("seven_day_sonnet":{"utilization":5,"resets_at":"2026-01-03T13:00:00Z"},)"
                                R"("seven_day_design":{"utilization":0}})";
        if (setup == u"previewing") {
            // requestConnect alone stops at the preview, where Cancel and Continue are offered.
            f.service->requestConnect();
        } else if (setup == u"prompting") {
            f.service->requestConnect();
            f.service->continueConnect();
        } else if (setup == u"ok2" || setup == u"ok4") {
            // The answer is queued before connect() so that the usage request made during connect
            // receives it.
            f.server.enqueue({200, setup == u"ok2" ? two : four});
            QVERIFY(f.connect());
        } else if (setup == u"error") {
            // An unparsable credentials file gives the generic "can't read credentials" error.
            f.writeCredentials("not json");
            QVERIFY(f.connect());
        } else if (setup == u"error500") {
            // A server failure also lands in the error state, with the status carried into the
            // text.
            f.server.enqueue({500, "{}"});
            QVERIFY(f.connect());
        } else if (setup == u"denied") {
            QFile::remove(path);
            // Replacing the credentials file with a FIFO, which is not a regular file, is what
            // this row expects to produce the denied state.
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            QVERIFY(f.connect());
        } else if (setup == u"reconnect") {
            // A missing file while the CLI is reported installed needs a reconnect, not an
            // install.
            QFile::remove(path);
            QVERIFY(f.connect());
        } else if (setup == u"cli") {
            QFile::remove(path);
            // The probe reports the CLI absent. start() runs the check asynchronously, so the
            // state is awaited with QTRY.
            f.probe.installed = false;
            f.service->start();
            QTRY_COMPARE(f.kind(), Kind::CliMissing);
        }
        // The model is built only after the state is reached; its path argument is the text the
        // preview and prompting rows expect.
        PlanUsageFooterModel model(f.service.get(), QStringLiteral("~/.claude/.credentials.json"));
        QCOMPARE(model.stateName(), stateName);
        auto view = show("PlanUsageFooter.qml", &model, QSize(440, 48));
        QVERIFY(view->rootObject());
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        const QStringList shown = nonEmptyTexts(view->rootObject());
        for (const QString &text : texts)
            QVERIFY2(shown.contains(text), qPrintable(shown.join(u'|')));
        // contains() matches whole strings. In the compact ok4 footer "3h" exists only inside
        // "resets 3h · 2d", so a bare "3h" means per-bar labels are shown.
        if (stateName == u"ok")
            QCOMPARE(shown.contains(QStringLiteral("3h")), setup == u"ok2"); // compact: summary only
        QTest::qWait(400);                                                   // the state's entrance animation
        // Its instructions ("run: claude") are readable: 4.5:1 at least.
        for (const QString &hint : {QStringLiteral("run:"), QStringLiteral("run: claude")})
            for (QQuickItem *text : testing::textsShowing(view->rootObject(), hint))
                if (text->isVisible() && text->property("text").toString() == hint)
                    QTRY_VERIFY2(testing::contrastOnBlack(text) >= 4.5, qPrintable(hint));
        saveShot(*view, QStringLiteral("footer-") + setup);

        // Connect-type buttons go to the preview; Cancel comes back.
        if (strings({"idle", "error", "denied", "reconnectRequired"}).contains(stateName)) {
            // These are the states whose button connects. connectAccount moves the service to
            // Previewing, and the bindings update the view without waiting. cancel's return to
            // Idle is awaited.
            model.connectAccount();
            QCOMPARE(f.kind(), Kind::Previewing);
            QVERIFY(nonEmptyTexts(view->rootObject()).contains(QStringLiteral("Continue")));
            model.cancel();
            QTRY_COMPARE(f.kind(), Kind::Idle);
        }
    }

    // While the credentials are read the footer turns a spinner; with reduce
    // motion a still mark stands in for it, and it follows the preference.
    void readingMarkFollowsReduceMotion()
    {
        testing::PlanUsageFixture f(true);
        f.service->requestConnect();
        f.service->continueConnect();
        PlanUsageFooterModel model(f.service.get(), QStringLiteral("~/.claude/.credentials.json"));
        QCOMPARE(model.stateName(), QStringLiteral("prompting"));
        auto view = show("PlanUsageFooter.qml", &model, QSize(440, 48));
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // Both marks are looked up by objectName and must exist together, since reduce motion
        // switches their visibility rather than creating either one.
        auto *spinner = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("usageSpinner"));
        auto *still = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("usageStillMark"));
        QVERIFY(spinner && still);
        // The false, true, false sequence checks both directions, including the return from the
        // still mark to the spinner. The spinner is awaited, and the still mark is then compared
        // at once.
        for (const bool reduce : {false, true, false}) {
            view->rootObject()->setProperty("reduceMotion", reduce);
            QTRY_COMPARE(spinner->isVisible(), !reduce);
            QCOMPARE(still->isVisible(), reduce);
        }
    }

    void rendersTheAccountSectionAndDisconnects()
    {
        testing::PlanUsageFixture f;
        ClaudeAccountModel model(f.service.get());
        QVERIFY(!model.available());
        // A long address to check that accountLine keeps it whole. The tier string ending in
        // max_20x reads as "Max 20x".
        const QByteArray payload = R"({"email":"a.very.long.address.for.testing@example.com"})";
        f.writeCredentials(R"({"claudeAiOauth":{"accessToken":"h.)" +
                           payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
                           R"(.s","rateLimitTier":"default_claude_max_20x"}})");
        // The spy is attached before connect so that signals emitted during the connect are
        // counted.
        QSignalSpy changes(&model, &ClaudeAccountModel::changed);
        QVERIFY(f.connect());
        QVERIFY(model.available());
        QVERIFY(changes.count() > 0);
        QCOMPARE(model.accountLine(),
                 QStringLiteral("a.very.long.address.for.testing@example.com · Max 20x"));

        auto view = show("ClaudeAccountSection.qml", &model, QSize(240, 90));
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        const QStringList shown = nonEmptyTexts(view->rootObject());
        QVERIFY(shown.contains(QStringLiteral("CLAUDE ACCOUNT")));
        QVERIFY(shown.contains(QStringLiteral("Disconnect")));
        saveShot(*view, QStringLiteral("account-section"));

        // The click at (60, 70) in the 240 × 90 view is meant to land on Disconnect. Afterwards
        // the state, the model and the cached credentials are all cleared without waiting.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(60, 70));
        QCOMPARE(f.kind(), Kind::Idle);
        QVERIFY(!model.available());
        QVERIFY(!f.service->cachedCredentials());
    }
};

// QTEST_MAIN provides the GUI application object that QQuickView needs.
QTEST_MAIN(TestPlanUsageViews)
#include "tst_planusageviews.moc"
