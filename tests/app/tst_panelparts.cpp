/*
 * Unit tests for several panel parts: settings switches that send analytics events only while
 * telemetry is opted in, reading the stored notification sound with its fallback, the activity
 * coordinator's auto-hide countdown driven by a manual clock, and the walkthrough radar's frame
 * maths and drawing. The drawing tests compare the radar ring drawn in pieces against one
 * whole-canvas render, the pixel-drawn ring against a QPainter arc, and each glow step against the
 * widest glow scaled down, all within a few levels of tolerance. Each test builds its own
 * temporary settings and services, so no state carries over between tests or data rows.
 */
#include "app/activitycoordinator.h"
#include "app/settingstoggles.h"
#include "manualclock.h"
#include "services/analytics.h"
#include "services/consent.h"
#include "services/crashreporter.h"

#include "walkthrough/qml/radarring.h"

#include <QNetworkAccessManager>
#include <QPainter>

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra::app;
using namespace halcyra::services;
using halcyra::testing::ManualClock;
using halcyra::walkthrough::radarFrame;
using halcyra::walkthrough::RadarFrame;

namespace {
// An analytics backend that appends every signalled event to a list owned by the caller, with the
// event name added under "event", so a test can inspect what would have been sent. The list is
// held by reference, so it must outlive the backend that AnalyticsService takes ownership of.
class RecordingBackend final : public AnalyticsBackend
{
public:
    explicit RecordingBackend(QList<AnalyticsProperties> &sent) : m_sent(sent) {}
    void initialize(const QString &) override {}
    void signal(const QString &event, const AnalyticsProperties &parameters) override
    {
        // Works on a copy so the caller's properties are left unchanged; an "event" key already in
        // the parameters is overwritten by the event name.
        AnalyticsProperties p = parameters;
        p.insert(u"event"_qs, event);
        m_sent.append(p);
    }

private:
    QList<AnalyticsProperties> &m_sent;
};

// The walkthrough's radar canvas and accent, and a frame with one ring.
const QSizeF kRadarCanvas(500, 300);
const QColor kAccent(0xd9, 0x77, 0x57);
// The clip rectangle that covers the whole canvas from the origin, used to render the reference
// picture in one go.
const QRect kWholeCanvas(QPoint(0, 0), kRadarCanvas.toSize());

// Builds a frame whose only ring has index 0 and the given radius and opacity; every other field
// keeps RadarFrame's defaults.
RadarFrame oneRing(double radius, double opacity)
{
    RadarFrame frame;
    frame.ring = RadarFrame::Ring{0, radius, opacity};
    return frame;
}
} // namespace

class TstPanelParts : public QObject
{
    Q_OBJECT

private slots:
    void settingsSwitches()
    {
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(u"d.ini"_qs), QSettings::IniFormat);
        // AppSettings reads the same ini file that the QSettings object writes, so both views
        // share one store inside the temporary folder.
        halcyra::platform::AppSettings appSettings(dir.filePath(u"d.ini"_qs));
        QList<AnalyticsProperties> sent;
        AnalyticsService analytics(appSettings, std::make_unique<RecordingBackend>(sent));
        analytics.setContextProperty(u"setting_key"_qs, u"from context"_qs);
        analytics.setContextProperty(u"screen_count"_qs, u"2"_qs);
        QNetworkAccessManager network;
        CrashReporter crash(appSettings, network, {dir.filePath(u"reports"_qs), u"1.0"_qs});
        ConsentState consent(analytics, crash, u"app"_qs,
                             u"https://0123456789abcdef0123456789abcdef@crash.invalid/42"_qs, true);
        SettingsToggles toggles(analytics, consent);

        // Analytics off: nothing is sent.
        toggles.trackSettingChanged(u"hover_auto_close_enabled"_qs, true);
        // Before opt-in the analytics service is not configured, so a setting change records
        // nothing at all.
        QVERIFY(sent.isEmpty());

        // Opting in configures both analytics and crash reporting and sends exactly one event, for
        // the telemetry switch itself, and that event has no new_value.
        toggles.setTelemetryOptIn(true);
        QVERIFY(analytics.isConfigured());
        QVERIFY(crash.isConfigured());
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value(u"setting_key"_qs), u"telemetry_enabled"_qs); // the event's own key wins
        QCOMPARE(sent[0].value(u"screen_count"_qs), u"2"_qs);
        QVERIFY(!sent[0].contains(u"new_value"_qs));

        toggles.trackSettingChanged(u"hover_auto_close_enabled"_qs, false);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1].value(u"setting_key"_qs), u"hover_auto_close_enabled"_qs);
        // A false value is reported as "off".
        QCOMPARE(sent[1].value(u"new_value"_qs), u"off"_qs);

        // Opting out sends no event for itself, since sent stays at 2, and leaves both services
        // unconfigured.
        toggles.setTelemetryOptIn(false);
        QCOMPARE(sent.size(), 2); // switching off sends nothing
        QVERIFY(!analytics.isConfigured());
        QVERIFY(!crash.isConfigured());
    }

    void storedSound_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("sound");
        // An absent value or an unknown one falls back to "Pop"; matching is exact, so a different
        // letter case or a trailing blank is rejected, while "None" is kept as a valid choice.
        QTest::newRow("absent") << QVariant() << "Pop";
        QTest::newRow("valid") << QVariant(u"Submarine"_qs) << "Submarine";
        QTest::newRow("silence") << QVariant(u"None"_qs) << "None";
        QTest::newRow("other case") << QVariant(u"glass"_qs) << "Pop";
        QTest::newRow("trailing blank") << QVariant(u"Glass "_qs) << "Pop";
    }

    void storedSound()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, sound);
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(u"d.ini"_qs), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(u"d.ini"_qs));
        // An invalid QVariant marks the "absent" row, which leaves the key unset in the file.
        if (stored.isValid())
            defaults.setValue(halcyra::platform::AppSettings::kNotificationSoundKey, stored);
        QCOMPARE(halcyra::hooks::rawValue(storedNotificationSound(appSettings)), sound);
    }

    void activityHidesItselfAfterItsDuration()
    {
        ManualClock clock;
        NotchActivityCoordinator c(clock);
        c.showActivity(NotchActivityType::Claude, 0);
        QCOMPARE(clock.pendingCount(), 0); // duration 0: never hides by itself

        // With a 2 s duration, showing at 0 s and again at 1 s moves the deadline to 3 s, so the
        // activity is still shown at 2.5 s and hidden at 3 s.
        c.setActivityDuration(2s);
        c.showActivity(NotchActivityType::Claude, 0);
        clock.advance(1s);
        c.showActivity(NotchActivityType::Claude, 0); // restarts the countdown
        clock.advance(1500ms);
        QVERIFY(c.expandingActivity().show);
        clock.advance(500ms);
        QVERIFY(!c.expandingActivity().show);

        // A newer activity of another kind restarts the countdown and is hidden in turn.
        c.showActivity(NotchActivityType::Claude, 0);
        clock.advance(1s);
        // Setting the activity at 1 s (the clock is now 4 s into the test, so this is 5 s)
        // restarts the countdown with a new deadline 2 s later; it is still shown 1.5 s on and
        // hidden after the last 0.5 s.
        c.setExpandingActivity({true, NotchActivityType::None, 0});
        clock.advance(1500ms);
        QVERIFY(c.expandingActivity().show);
        clock.advance(500ms);
        QVERIFY(!c.expandingActivity().show);

        // Hiding cancels the countdown.
        c.showActivity(NotchActivityType::Claude, 0);
        // Hiding by hand must also drop the pending timer, so nothing is left to fire later.
        c.hideActivity();
        QCOMPARE(clock.pendingCount(), 0);
    }

    void radarFrames_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<QSizeF>("canvas");
        QTest::addColumn<double>("interval");
        QTest::addColumn<int>("rings");
        QTest::addColumn<int>("ringIndex"); // -1: no ring drawn
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("opacity");

        // notchSize 200: rings start at radius 100.
        QTest::newRow("halfway through ring 1") << 1.5 << QSizeF(400, 300) << 1.0 << 3 << 1 << 130.0 << 0.3;
        QTest::newRow("ring 2 almost out: below threshold")
            << 2.99 << QSizeF(400, 300) << 1.0 << 3 << -1 << 0.0 << 0.0;
        QTest::newRow("wide canvas uses its width")
            << 0.5 << QSizeF(1000, 300) << 1.0 << 3 << 0 << 250.0 << 0.3;
        // Degenerate inputs, zero rings or a zero interval, must yield no ring, while the glow
        // bounds are still checked.
        QTest::newRow("no rings") << 1.5 << QSizeF(400, 300) << 1.0 << 0 << -1 << 0.0 << 0.0;
        QTest::newRow("zero interval") << 1.5 << QSizeF(400, 300) << 0.0 << 3 << -1 << 0.0 << 0.0;
    }

    void radarFrames()
    {
        QFETCH(double, t);
        QFETCH(QSizeF, canvas);
        QFETCH(double, interval);
        QFETCH(int, rings);
        QFETCH(int, ringIndex);
        QFETCH(double, radius);
        QFETCH(double, opacity);
        // The braced options are the notch size 200, the row's interval and its ring count, in
        // that order.
        const RadarFrame frame = radarFrame(t, canvas.width(), canvas.height(), {200, interval, rings});
        // The glow must stay within opacity 0.15–0.40 and radius 80–90 for every row, degenerate
        // ones included.
        QVERIFY(frame.glowOpacity >= 0.15 && frame.glowOpacity <= 0.40);
        QVERIFY(frame.glowRadius >= 80 && frame.glowRadius <= 90);
        QCOMPARE(frame.ring.has_value(), ringIndex >= 0);
        if (frame.ring) {
            QCOMPARE(frame.ring->index, ringIndex);
            // Radius and opacity are computed in floating point, so they are compared within 1e-6
            // rather than exactly.
            QVERIFY(qAbs(frame.ring->radius - radius) < 1e-6);
            QVERIFY(qAbs(frame.ring->opacity - opacity) < 1e-6);
        }
    }

    // A frame paints only the pieces of the canvas its ring passes through:
    // they do not overlap, and side by side they hold every pixel of the ring
    // as painted on the whole canvas (its pen, square caps and antialiasing at
    // both ends of the lower half), also where the ring runs past the
    // canvas' edge, in far less than the ring's bounding box.
    void radarRingPaintsOnlyWhereItShows_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<bool>("downwardOnly");
        QTest::newRow("small, lower half") << 45.0 << true;
        QTest::newRow("past the bottom, lower half") << 190.0 << true;
        QTest::newRow("whole ring past the edges") << 170.0 << false;
        QTest::newRow("fractional radius") << 77.3 << true;
        QTest::newRow("fractional radius, whole") << 101.6 << false;
    }

    void radarRingPaintsOnlyWhereItShows()
    {
        QFETCH(double, radius);
        QFETCH(bool, downwardOnly);
        using halcyra::walkthrough::RadarRing;
        // The last argument of renderRing, here 1, is the scale, as in
        // radarRingLooksAsAPaintedArc.
        const RadarFrame frame = oneRing(radius, 0.5);
        const QImage full =
            RadarRing::renderRing(frame, kRadarCanvas, kWholeCanvas, kAccent, downwardOnly, 1);
        // The pieces must be at least one and at most kMaxRingPieces, or half that when only the
        // lower half is drawn.
        const QList<QRect> pieces = RadarRing::ringPieces(frame, kRadarCanvas, downwardOnly);
        QVERIFY(!pieces.isEmpty());
        QVERIFY(pieces.size() <= (downwardOnly ? RadarRing::kMaxRingPieces / 2 : RadarRing::kMaxRingPieces));
        // The assembled image starts transparent, so any pixel that no piece paints must also be
        // transparent in the full render for the comparison to pass.
        QImage assembled(full.size(), full.format());
        assembled.fill(Qt::transparent);
        QRegion covered;
        QRect bounds;
        qint64 area = 0;
        for (const QRect &piece : pieces) {
            QVERIFY(kWholeCanvas.contains(piece));
            // covered gathers the pieces so far to catch overlap, bounds is their union rectangle
            // and area is the sum of their pixel counts.
            QVERIFY2(!covered.intersects(piece), "pieces overlap");
            covered += piece;
            bounds |= piece;
            area += qint64(piece.width()) * piece.height();
            const QImage part = RadarRing::renderRing(frame, kRadarCanvas, piece, kAccent, downwardOnly, 1);
            QCOMPARE(part.size(), piece.size());
            QPainter put(&assembled);
            // Source composition makes each part's pixels, alpha included, replace the background
            // instead of being blended onto it.
            put.setCompositionMode(QPainter::CompositionMode_Source);
            put.drawImage(piece.topLeft(), part);
        }
        // The pieces must fill under a third of their bounding box: for example, 20,000 pixels of
        // pieces in a 300×250 box pass, since 60,000 < 75,000.
        QVERIFY2(
            area * 3 < qint64(bounds.width()) * bounds.height(),
            qPrintable(QStringLiteral("%1 of %2 pixels").arg(area).arg(bounds.width() * bounds.height())));
        // The same pixels, within a step of antialiasing, and none outside the pieces.
        int largest = 0;
        for (int y = 0; y < full.height(); ++y) {
            for (int x = 0; x < full.width(); ++x) {
                const QRgb a = assembled.pixel(x, y);
                const QRgb b = full.pixel(x, y);
                largest = std::max({largest, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                    std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            }
        }
        // Each channel may differ by at most 2 levels, which allows for antialiasing at the
        // pieces' edges.
        QVERIFY2(largest <= 2, qPrintable(QStringLiteral("off by %1").arg(largest)));
    }

    // Each step of the glow's breath is a picture drawn at the step's radius
    // and opacity: it looks as the widest glow scaled down to that radius and
    // faded to that opacity, as frames showed it before.
    void radarGlowStepsLookAsTheScaledGlow_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<double>("scale");
        // Rows cover the first step, a middle one, the last one (kGlowSteps) and a step at double
        // pixel scale.
        QTest::newRow("faintest, smallest") << 0 << 1.0;
        QTest::newRow("a step on") << 5 << 1.0;
        QTest::newRow("strongest, widest") << RadarFrame::kGlowSteps << 1.0;
        QTest::newRow("twice the pixels") << 11 << 2.0;
    }

    void radarGlowStepsLookAsTheScaledGlow()
    {
        QFETCH(int, step);
        QFETCH(double, scale);
        using halcyra::walkthrough::RadarRing;
        // The breath's moment whose frame shows this step.
        RadarFrame frame;
        for (double t = 0; t < 3.5; t += 0.001) {
            frame = radarFrame(t, kRadarCanvas.width(), kRadarCanvas.height(), {80, 1.5, 3});
            if (frame.glowStep == step)
                break;
        }
        QCOMPARE(frame.glowStep, step);
        const QImage drawn = RadarRing::renderGlow(kAccent, frame.glowRadius, scale, frame.glowOpacity);
        QImage scaled(drawn.size(), QImage::Format_ARGB32_Premultiplied);
        scaled.fill(Qt::transparent);
        {
            QPainter painter(&scaled);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setOpacity(frame.glowOpacity);
            // The reference is the glow at radius 90, the top of the range checked in radarFrames,
            // drawn with its opacity argument omitted, smoothly scaled into the step's image size
            // and faded by the painter's opacity.
            painter.drawImage(QRectF(QPointF(0, 0), QSizeF(drawn.size())),
                              RadarRing::renderGlow(kAccent, 90, scale));
        }
        int largest = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = scaled.pixel(x, y);
                largest = std::max({largest, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                    std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            }
        }
        // A difference of up to 3 levels per channel is allowed for resampling.
        QVERIFY2(largest <= 3, qPrintable(QStringLiteral("off by %1").arg(largest)));
    }

    // The ring is drawn pixel by pixel, not by QPainter, each frame: it has to
    // look as the antialiased 1.5-point arc with square caps it replaces, at
    // every size and scale, where it ends as where it runs past the canvas.
    void radarRingLooksAsAPaintedArc_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<bool>("downwardOnly");
        QTest::addColumn<double>("scale");
        QTest::newRow("small, lower half") << 45.0 << true << 1.0;
        QTest::newRow("past the bottom, lower half") << 190.0 << true << 1.0;
        QTest::newRow("whole ring past the edges") << 170.0 << false << 1.0;
        QTest::newRow("fractional radius") << 77.3 << true << 1.0;
        QTest::newRow("twice the pixels") << 100.0 << true << 2.0;
        QTest::newRow("one and a half the pixels, whole") << 60.0 << false << 1.5;
    }

    void radarRingLooksAsAPaintedArc()
    {
        QFETCH(double, radius);
        QFETCH(bool, downwardOnly);
        QFETCH(double, scale);
        using halcyra::walkthrough::RadarRing;
        const QImage drawn = RadarRing::renderRing(oneRing(radius, 0.6), kRadarCanvas, kWholeCanvas, kAccent,
                                                   downwardOnly, scale);

        // The reference is painted with QPainter: antialiased, scaled by the row's scale, in the
        // accent colour at alpha 0.6 with a 1.5-wide pen, centred on the canvas.
        QImage painted(drawn.size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(scale, scale);
            QColor pen = kAccent;
            pen.setAlphaF(0.6f);
            painter.setPen(QPen(pen, 1.5)); // square caps
            const QRectF box(kRadarCanvas.width() / 2 - radius, kRadarCanvas.height() / 2 - radius,
                             2 * radius, 2 * radius);
            // Angles are in sixteenths of a degree, and a negative span runs clockwise, so 0 to
            // −180·16 goes from three o'clock through the bottom to nine o'clock: the lower half.
            if (downwardOnly)
                painter.drawArc(box, 0, -180 * 16);
            else
                painter.drawEllipse(box);
        }
        // Pixel by pixel within a step of antialiasing, in the ring's colour;
        // as much ink in all.
        int largest = 0;
        // Total alpha over all pixels is summed for both images, so the overall coverage can be
        // compared as well as each pixel.
        double ink = 0, paintedInk = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const int a = qAlpha(drawn.pixel(x, y));
                const int b = qAlpha(painted.pixel(x, y));
                largest = std::max(largest, std::abs(a - b));
                ink += a;
                paintedInk += b;
                // Colour is checked only where alpha is at least 64, because unpremultiplying
                // faint pixels magnifies rounding errors.
                if (a >= 64) {
                    const QRgb c = qUnpremultiply(drawn.pixel(x, y));
                    largest = std::max({largest, std::abs(qRed(c) - kAccent.red()),
                                        std::abs(qGreen(c) - kAccent.green()),
                                        std::abs(qBlue(c) - kAccent.blue())});
                }
            }
        }
        // Up to 40 of 255 per pixel is allowed, and the total ink must be within 5%: a painted
        // total of 100,000 accepts anything from 95,000 to 105,000.
        QVERIFY2(largest <= 40, qPrintable(QStringLiteral("off by %1 of 255").arg(largest)));
        QVERIFY2(std::abs(ink - paintedInk) <= 0.05 * paintedInk,
                 qPrintable(QStringLiteral("ink %1 against %2").arg(ink).arg(paintedInk)));
    }
};

QTEST_GUILESS_MAIN(TstPanelParts)
#include "tst_panelparts.moc"
