/*
 * Checks checkForCompletedUpdate against a settings file in a temporary folder. The file is seeded
 * and read back through a plain QSettings, while the function gets an AppSettings over the same
 * file. Each row sets the last seen installed version and runs the check for 1.2.0 with a callback
 * that records what it is asked to present and answers whether the update could be shown. It then
 * compares the stored version and whether both pending note keys survive. A second test passes an
 * empty version and expects neither a callback nor a stored value.
 */
#include "updates/completedupdate.h"

#include "platform/appsettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using halcyra::updates::checkForCompletedUpdate;
using halcyra::updates::CompletedUpdate;

class TstCompletedUpdate : public QObject
{
    Q_OBJECT

private slots:
    // The rows trace four outcomes. No stored version counts as a first install and is stored
    // without asking. An equal version does nothing. An older one is presented with 1.2.0's notes,
    // after which 1.2.0 is stored and every pending note removed. If the callback returns false
    // nothing changes, so the same question comes back next time.
    void reportsAnInstalledUpdateOnce_data()
    {
        QTest::addColumn<QString>("lastSeen");  // empty: absent
        QTest::addColumn<bool>("shown");        // whether the panel could show it
        QTest::addColumn<QString>("presented"); // "version from notes", empty: not asked
        QTest::addColumn<QString>("storedAfter");
        QTest::addColumn<bool>("notesKept");
        QTest::newRow("first install: stored silently") << "" << true << ""
                                                        << "1.2.0" << true;
        QTest::newRow("same version: nothing") << "1.2.0" << true << ""
                                               << "1.2.0" << true;
        QTest::newRow("updated: shown with its notes, every note goes")
            << "1.1.0" << true << "1.2.0 1.1.0 Faster panel"
            << "1.2.0" << false;
        QTest::newRow("updated, no panel to show it: asked again next time")
            << "1.1.0" << false << "1.2.0 1.1.0 Faster panel"
            << "1.1.0" << true;
    }

    void reportsAnInstalledUpdateOnce()
    {
        QFETCH(QString, lastSeen);
        QFETCH(bool, shown);
        QFETCH(QString, presented);
        QFETCH(QString, storedAfter);
        QFETCH(bool, notesKept);
        QTemporaryDir dir;
        // Both objects name the same d.ini, so the test relies on values seeded here being what
        // the function reads, and on what it writes being visible here.
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        halcyra::platform::AppSettings settings(dir.filePath(QStringLiteral("d.ini")));
        if (!lastSeen.isEmpty())
            defaults.setValue(QStringLiteral("lastSeenInstalledVersion"), lastSeen);
        defaults.setValue(QStringLiteral("pendingUpdateNotes:1.2.0"), QStringLiteral("Faster panel"));
        // Notes under a version that is not the installed one; the rows expect them removed or
        // kept together with 1.2.0's, so clearing is not limited to the installed version.
        defaults.setValue(QStringLiteral("pendingUpdateNotes:1.1.5"), QStringLiteral("never installed"));
        QStringList asked;
        checkForCompletedUpdate(settings, QStringLiteral("1.2.0"), [&](const CompletedUpdate &update) {
            // For the updated rows this builds "1.2.0 1.1.0 Faster panel": the installed version,
            // the one it replaced, then the notes.
            asked << QStringLiteral("%1 %2 %3").arg(update.version, update.fromVersion, update.notes);
            return shown;
        });
        // An empty presented column means the callback must not have run at all.
        QCOMPARE(asked, presented.isEmpty() ? QStringList() : QStringList{presented});
        QCOMPARE(defaults.value(QStringLiteral("lastSeenInstalledVersion")).toString(), storedAfter);
        QCOMPARE(defaults.contains(QStringLiteral("pendingUpdateNotes:1.2.0")), notesKept);
        QCOMPARE(defaults.contains(QStringLiteral("pendingUpdateNotes:1.1.5")), notesKept);
    }

    // A copy that does not know its version leaves the stored one alone.
    void unknownVersionChangesNothing()
    {
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        halcyra::platform::AppSettings settings(dir.filePath(QStringLiteral("d.ini")));
        bool asked = false;
        // The assignment yields true, so a call would both flag asked and report the update as
        // shown.
        checkForCompletedUpdate(settings, QString(), [&](const CompletedUpdate &) { return asked = true; });
        QVERIFY(!asked);
        QVERIFY(!defaults.contains(QStringLiteral("lastSeenInstalledVersion")));
    }
};

QTEST_GUILESS_MAIN(TstCompletedUpdate)
#include "tst_completedupdate.moc"
