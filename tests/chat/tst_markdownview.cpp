#include "chat/documentcache.h"
#include "chat/markdowndocument.h"
#include "chat/qml/markdownmodel.h"
#include "pathological.h"
#include "viewinspection.h"

#include <QFile>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cmath>

Q_IMPORT_QML_PLUGIN(Halcyra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ToolResultsPlugin)

using namespace Qt::StringLiterals;

using namespace halcyra::testing;
namespace testing = halcyra::testing;

namespace {

std::atomic<int> g_requests = 0;

// Counts every request the QML engine would send, and sends none.
class CountingManager : public QNetworkAccessManager
{
protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        ++g_requests;
        return QNetworkAccessManager::createRequest(op, QNetworkRequest(QUrl(u"data:,"_s)), data);
        Q_UNUSED(request)
    }
};

class CountingFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override
    {
        auto *manager = new CountingManager;
        manager->setParent(parent);
        return manager;
    }
};

const QString kGallery = uR"(# Heading one
## Heading two
#### Heading four with a [link](https://qt.io)

A paragraph with **bold**, *italic*, ~~struck~~, `code`, ``Symbol.link`` and "smart" quotes -- done.
A soft break joins; a hard break  
starts a new line.

> A quoted paragraph, dimmed and italic.
>
> - a list in a quote is not shown
>
>> A quote in a quote
>>> and one more

1. first
2. second
   - nested bullet
   - [x] ticked task
3. third

```cpp
int main() { return 0; } // a long line that scrolls sideways rather than wrapping in the card
```

---

| a | b |
|---|---|
| table | hidden |

@Directive(hidden)

Last paragraph.)"_s;

// Lists as replies hold them, nested one to four deep: bullets, numbers,
// both mixed, an item of two paragraphs, a quote in an item, a line long
// enough to wrap at every width the chat takes, and rows that start several
// items at once (an item whose first block is a list).
const QString kNestedLists = uR"(Plan:

- one
  - two
    - three
      - four, a line long enough that it wraps across the width of the chat in its own column
    - three again
- one again

1. first
   1. first inside
      - a bullet under numbers
        1. numbered four deep
2. second

   A second paragraph of the second item.
3. third
   > quoted inside an item

- - 1. three items start on this row

1. - 1. - four items start on this row

- 1. - - 1. - 1. seven items start on this row

After the lists.)"_s;

const QString kHostile = u"Look: <img src=\"http://127.0.0.1:9/leak.png\"> <b>bold</b> &amp; "
                         u"[click](javascript:alert(1)) ![pic](http://127.0.0.1:9/pic.png)"_s;

// A message inside a scrolling view, as the chat holds it.
const QByteArray kScrolling = R"(
import QtQuick
import Halcyra.Chat
Flickable {
    width: 420
    height: 600
    contentHeight: message.implicitHeight
    property alias text: message.text
    property alias message: message
    MarkdownText { id: message; width: 420; fontSize: 13 }
}
)";

// Where `item` stands in `root`'s coordinates.
QRectF rectIn(QQuickItem *root, QQuickItem *item)
{
    return item->mapRectToItem(root, QRectF(0, 0, item->width(), item->height()));
}

// The visible items below `item` whose class name starts with `prefix`.
QList<QQuickItem *> visibleOfClass(QQuickItem *item, const char *prefix)
{
    QList<QQuickItem *> out;
    if (!item->isVisible())
        return out;
    if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(prefix)))
        out << item;
    for (QQuickItem *child : item->childItems())
        out << visibleOfClass(child, prefix);
    return out;
}

using Marker = halcyra::chat::MarkdownModel::Marker;

// A marker in its column from `x`: a bullet centred in 12 px, a number
// right-aligned in 20.
Marker marker(const QString &text, int x)
{
    const bool numbered = text.endsWith(u'.');
    return {text, x, numbered ? 20 : 12, numbered ? Qt::AlignRight : Qt::AlignHCenter};
}

// The markers of a row that starts items in columns one after another from
// `x`: a bullet's column 18 px wide, a number's 26 (with the 6 px after each).
QList<Marker> markersFrom(int x, const QStringList &texts)
{
    QList<Marker> markers;
    for (const QString &text : texts) {
        markers << marker(text, x);
        x += markers.last().slot + 6;
    }
    return markers;
}

// A text per column for `markers` (each of its column's width, a number
// right-aligned, a bullet centred, as rows once drew them) in the font and
// colour of `like`, a row's marker text, and on its line; `xOffset`: where
// `like` stands in the markers' coordinates.
std::vector<std::unique_ptr<QQuickItem>> columnTexts(QQuickItem *like, const QList<Marker> &markers,
                                                     qreal xOffset)
{
    std::vector<std::unique_ptr<QQuickItem>> texts;
    QQmlComponent component(qmlEngine(like));
    component.setData("import QtQuick\nText { textFormat: Text.PlainText }", QUrl());
    for (const Marker &marker : markers) {
        std::unique_ptr<QQuickItem> text(qobject_cast<QQuickItem *>(component.create()));
        if (!text)
            return {};
        text->setParentItem(like->parentItem());
        text->setPosition({like->x() + marker.x - xOffset, like->y()});
        text->setWidth(marker.slot);
        text->setProperty("horizontalAlignment", int(marker.align));
        text->setProperty("text", marker.text);
        text->setProperty("font", like->property("font"));
        text->setProperty("color", like->property("color"));
        texts.push_back(std::move(text));
    }
    return texts;
}

int blocksMade(QObject *root)
{
    int count = 0;
    for (QObject *child : root->findChildren<QObject *>())
        count += QString::fromLatin1(child->metaObject()->className()).startsWith(u"MarkdownBlock"_s);
    return count;
}

} // namespace

class TstMarkdownView : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQuickView> show(const QString &text, CountingFactory *factory = nullptr, int width = 420)
    {
        auto view = std::make_unique<QQuickView>();
        if (factory)
            view->engine()->setNetworkAccessManagerFactory(factory);
        view->setColor(Qt::black);
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setInitialProperties({{u"text"_s, text}, {u"width"_s, width}});
        view->setSource(QUrl(u"qrc:/qt/qml/Halcyra/Chat/MarkdownText.qml"_s));
        if (view->status() != QQuickView::Ready)
            qWarning() << view->errors();
        view->show();
        if (QTest::qWaitForWindowExposed(view.get())) {
            QTest::qWait(20);
            view->rootObject()->setHeight(view->rootObject()->implicitHeight());
        }
        return view;
    }

private slots:
    // The costliest shapes build and show their text (or, past what one
    // message lays out, how much more there is), with a bounded number of rows.
    void pathological_data() { testing::addPathologicalRows(); }
    void pathological()
    {
        QFETCH(int, index);
        const testing::PathologicalMarkdown sample = testing::pathologicalMarkdown()[index];
        QQuickView view;
        view.setColor(Qt::black);
        view.resize(420, 600);
        view.engine()->addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(view.engine());
        component.setData(kScrolling, QUrl());
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> object(component.createWithInitialProperties({{u"text"_s, sample.text()}}));
        auto *flickable = qobject_cast<QQuickItem *>(object.get());
        QVERIFY2(flickable, qPrintable(component.errorString()));
        flickable->setParentItem(view.contentItem());
        auto *message = flickable->property("message").value<QQuickItem *>();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(!message->property("pending").toBool() && message->implicitHeight() > 0,
                                 60000);
        QTest::qWait(50);
        // What one message lays out is bounded: its first 64 Ki characters,
        // in rows of at least a short line each.
        constexpr int kMostBlocks = 2000;
        QVERIFY2(blocksMade(message) <= kMostBlocks, qPrintable(QString::number(blocksMade(message))));

        // At its end: its last text, or the count of what was left out.
        const QString text = sample.text();
        const int shownLength = message->property("shownLength").toInt();
        const QString last = text.size() > shownLength ? u" more characters"_s : sample.shows;
        const auto atEnd = [&] {
            flickable->setProperty("contentY", std::max(0.0, message->implicitHeight() - 600));
            return shownTexts(message).join(u'\n').contains(last);
        };
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 60000);
        if (text.size() > shownLength)
            QVERIFY(shownTexts(message).join(u'\n').contains(
                QString::number(message->property("moreCharacters").toInt()) + u" more characters"_s));
        saveShot(view, u"markdown-"_s + QString::fromLatin1(sample.name).replace(u' ', u'-'));
    }

    // A message's parts hold every row once, in order, a few rows each; each
    // part's model gives its rows as the whole model does.
    void partsHoldEveryRowOnce_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("gallery") << kGallery;
        QString steps;
        for (int i = 0; i < 120; ++i)
            steps +=
                u"## Step %1\n\nA paragraph with **bold** text.\n\n- one\n  - two\n\n```\ncode %1\n```\n\n"_s
                    .arg(i);
        QTest::newRow("many blocks") << steps;
        QTest::newRow("one long code block")
            << u"```\n"_s + QString(u"line of code\n"_s).repeated(3000) + u"```"_s;
        QTest::newRow("one long paragraph") << QString(u"word "_s).repeated(20'000);
        QTest::newRow("lines of nested markers") << QString(u"- - - - - - - - - - - - x\n"_s).repeated(1500);
        QTest::newRow("short items") << QString(u"- an item\n"_s).repeated(1500);
    }
    void partsHoldEveryRowOnce()
    {
        QFETCH(QString, text);
        halcyra::chat::MarkdownModel model;
        model.setText(text);
        QTRY_VERIFY(!model.pending());
        QVERIFY(model.partCount() > 0);
        int next = 0;
        for (int p = 0; p < model.partCount(); ++p) {
            const auto part = model.part(p);
            QCOMPARE(part.first, next);
            QVERIFY(part.count > 0 && part.count <= halcyra::chat::MarkdownModel::kPartRows);
            // Short of its last row, a part holds fewer lines than a part ends at.
            int lines = 0;
            for (int r = part.first; r < part.first + part.count - 1; ++r) {
                const QModelIndex row = model.index(r);
                lines +=
                    1 +
                    int(model.data(row, halcyra::chat::MarkdownModel::HtmlRole).toString().count(u"<br/"_s)) +
                    int(model.data(row, halcyra::chat::MarkdownModel::CodeRole).toString().count(u'\n'));
            }
            QVERIFY2(lines < halcyra::chat::MarkdownModel::kPartLines, qPrintable(QString::number(lines)));
            halcyra::chat::MarkdownPart rows;
            rows.setDocument(&model);
            rows.setPart(p);
            QCOMPARE(rows.rowCount(), part.count);
            for (int r = 0; r < part.count; ++r) {
                for (int role : model.roleNames().keys())
                    QCOMPARE(rows.data(rows.index(r), role), model.data(model.index(part.first + r), role));
            }
            QVERIFY(model.partHeight(p, 400, 13) > 0);
            next += part.count;
        }
        QCOMPARE(next, model.rowCount());
    }

    // A text longer than the GUI thread parses is parsed on a worker when
    // the document cache does not hold it: the model holds no rows and says
    // it waits (no parse ran where the text was set), then holds the rows a
    // parse gives, each shape alike. Set again (now cached), the text has its
    // rows at once; a text set while another's parse runs wins; a model gone
    // before its rows come is left alone.
    void longTextParsedOffTheGuiThread_data()
    {
        QTest::addColumn<QString>("text");
        const auto repeated = [](const QString &unit) {
            QString out;
            while (out.size() < 64 * 1024)
                out += unit;
            return out;
        };
        QTest::newRow("broken table lines") << repeated(u"| a | b |\n|-\n"_s);
        QString table = u"| name | value |\n|---|---|\n"_s;
        for (int i = 0; table.size() < 64 * 1024; ++i)
            table += u"| item %1 | %1 |\n"_s.arg(i);
        QTest::newRow("a real table") << table + u"\nAfter the table."_s;
        QTest::newRow("nested lists") << repeated(u"- an item\n  - a nested item\n    1. deeper\n"_s);
        QTest::newRow("plain text") << repeated(u"Words of a reply, as written.\n\n"_s);
    }
    void longTextParsedOffTheGuiThread()
    {
        QFETCH(QString, text);
        using halcyra::chat::MarkdownModel;
        namespace markdown = halcyra::chat::markdown;
        markdown::DocumentCache::shared().clear();
        const QList<markdown::Row> expected =
            markdown::rowsOf(markdown::blocksOf(*markdown::Document::parse(text)));
        markdown::DocumentCache::shared().clear();
        const auto htmlOf = [](const MarkdownModel &model) {
            QStringList html;
            for (int r = 0; r < model.rowCount(); ++r)
                html << model.data(model.index(r), MarkdownModel::HtmlRole).toString() +
                            model.data(model.index(r), MarkdownModel::CodeRole).toString();
            return html;
        };
        QStringList expectedHtml;
        for (const markdown::Row &row : expected)
            expectedHtml << row.html + row.code;

        {
            MarkdownModel model;
            QSignalSpy arriving(&model, &MarkdownModel::rowsArriving);
            model.setText(text);
            QVERIFY(model.pending());
            QCOMPARE(model.rowCount(), 0);
            QVERIFY(model.pendingHeight(400, 13) > 0);
            QTRY_VERIFY(!model.pending());
            QCOMPARE(arriving.count(), 1);
            QCOMPARE(htmlOf(model), expectedHtml);
            QCOMPARE(model.pendingHeight(400, 13), 0.0);
        }
        {
            MarkdownModel again; // cached now
            again.setText(text);
            QVERIFY(!again.pending());
            QCOMPARE(htmlOf(again), expectedHtml);
        }

        markdown::DocumentCache::shared().clear();
        MarkdownModel model;
        model.setText(u"x"_s + text); // its rows are never wanted
        model.setText(text);
        QVERIFY(model.pending());
        QTRY_VERIFY(!model.pending());
        QCOMPARE(htmlOf(model), expectedHtml);
        // Every parse done and its rows delivered: the first text's are not taken.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(htmlOf(model), expectedHtml);

        auto gone = std::make_unique<MarkdownModel>();
        gone->setText(u"y"_s + text);
        gone.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents(); // its rows, had they been parsed, for no one
    }

    // A list item's or a quote's paragraph with no styles is its plain
    // text (escapes and hard breaks undone), drawn as plain text; anything
    // styled, and paragraphs outside lists and quotes, stay rich text.
    void plainRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("plain");
        QTest::newRow("escapes") << u"- a < b & \"c\" > d"_s
                                 << QVariant(u"a < b & \u201cc\u201d > d"_s); // smart quotes
        QTest::newRow("hard break") << u"- one\\\n  two"_s << QVariant(u"one\ntwo"_s);
        QTest::newRow("quoted") << u"> quoted words"_s << QVariant(u"quoted words"_s);
        QTest::newRow("styled") << u"- some **bold**"_s << QVariant();
        QTest::newRow("code") << u"- a `span`"_s << QVariant();
        QTest::newRow("a tag as text") << u"- <b>not bold</b>"_s << QVariant(u"<b>not bold</b>"_s);
        QTest::newRow("outside lists") << u"just words"_s << QVariant();
    }
    void plainRuns()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, plain);
        halcyra::chat::MarkdownModel model;
        model.setText(text);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0), halcyra::chat::MarkdownModel::PlainRole), plain);
    }

    // Claude Code's own reply (recorded): its numbered list mixes items with
    // styles (rich text) and without (plain text), and ends on a quote. The
    // two kinds of run stand on the same lines: one-line items as tall as
    // each other, every item's text in one column.
    void recordedReplyRunsAlike()
    {
        QFile file(QStringLiteral(HALCYRA_TEST_DATA
                                  "/transcripts/claude-code/p1_print_accept_edits/"
                                  "-home-dev-project/a70911b5-672d-4233-9ac6-06edf982524e.jsonl"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString reply;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.value(u"type"_s) != u"assistant"_s)
                continue;
            for (const QJsonValue block :
                 record.value(u"message"_s).toObject().value(u"content"_s).toArray()) {
                if (block.toObject().value(u"type"_s) == u"text"_s &&
                    block.toObject().value(u"text"_s).toString().contains(u"Read it back."_s))
                    reply = block.toObject().value(u"text"_s).toString();
            }
        }
        QVERIFY(!reply.isEmpty());
        auto view = show(reply);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QQuickItem *root = view->rootObject();
        QTRY_VERIFY(!textsShowing(root, u"Everything went fine."_s).isEmpty());
        (void)view->grabWindow();
        const auto run = [&](const QString &starts) -> QQuickItem * {
            for (QQuickItem *text : visibleOfClass(root, "QQuickText")) {
                const QString shown = text->property("text").toString();
                if (text->objectName() == u"markdownRun"_s &&
                    (shown.startsWith(starts) || shown.contains(u'>' + starts)))
                    return text;
            }
            return nullptr;
        };
        QQuickItem *styled = run(u"Wrote "_s);
        QQuickItem *plain = run(u"Read it back."_s);
        QQuickItem *quote = run(u"Everything went fine."_s);
        QVERIFY(styled && plain && quote);
        QCOMPARE(styled->property("textFormat").toInt(), int(Qt::RichText));
        QCOMPARE(plain->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(quote->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY2(qAbs(plain->height() - styled->height()) < 0.5, // within a pixel's rounding
                 qPrintable(u"%1 against %2"_s.arg(plain->height()).arg(styled->height())));
        QCOMPARE(rectIn(root, plain).x(), rectIn(root, styled).x());
        saveShot(*view, u"markdown-recorded-reply"_s);
    }

    void markers_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<Marker>>("markers");
        const QString bullet = u"\u2022"_s;
        QTest::newRow("one bullet") << u"- x"_s << markersFrom(0, {bullet});
        QTest::newRow("three bullets") << u"- - - x"_s << markersFrom(0, {bullet, bullet, bullet});
        QTest::newRow("twelve bullets, eight drawn")
            << u"- - - - - - - - - - - - x"_s << markersFrom(0, QStringList(8, bullet));
        QTest::newRow("numbers") << u"1. a\n2. 1. x"_s << markersFrom(0, {u"2."_s, u"1."_s});
        QTest::newRow("a quote in the item") << u"- > x"_s << markersFrom(0, {bullet});
        QTest::newRow("an item's later row") << u"- - a\n\n    b"_s << QList<Marker>{};
        QTest::newRow("a later row's inner item") << u"- a\n  - b"_s << QList<Marker>{marker(bullet, 18)};
        QTest::newRow("bullets and numbers in turn")
            << u"- 1. - 1. - 1. - x"_s
            << markersFrom(0, {bullet, u"1."_s, bullet, u"1."_s, bullet, u"1."_s, bullet});
        QTest::newRow("bullets, then a number, then bullets")
            << u"- - 1. - - x"_s << markersFrom(0, {bullet, bullet, u"1."_s, bullet, bullet});
    }
    // The markers a row draws: those of the items it starts, outermost
    // first, each in its column; none on an item's later rows
    // (nestedListsKeepTheirColumns checks where they are drawn).
    void markers()
    {
        QFETCH(QString, line);
        QFETCH(QList<Marker>, markers);
        namespace markdown = halcyra::chat::markdown;
        const QList<markdown::Row> rows =
            markdown::rowsOf(markdown::blocksOf(*markdown::Document::parse(line)));
        QVERIFY(!rows.isEmpty());
        QCOMPARE(halcyra::chat::MarkdownModel::markersOf(rows.last()), markers);
    }

    // Every block kind draws; hidden kinds leave nothing behind.
    void gallery()
    {
        auto view = show(kGallery);
        QVERIFY(view->rootObject());
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        const QString all = shownTexts(view->rootObject()).join(u'\n');
        for (const QString &expected :
             {u"Heading one"_s, u"\u2022"_s, u"1."_s, u"3."_s, u"ticked task"_s, u"int main()"_s,
              u"Last paragraph."_s, u"A quoted paragraph"_s, u"A quote in a quote"_s, u"and one more"_s})
            QVERIFY2(all.contains(expected), qPrintable(expected));
        for (const QString &hidden : {u"table"_s, u"Directive"_s, u"list in a quote"_s})
            QVERIFY2(!all.contains(hidden), qPrintable(hidden));
        QVERIFY(view->rootObject()->implicitHeight() > 300);
        saveShot(*view, u"markdown-gallery"_s);
    }

    // Nested lists keep their columns at every width the chat takes: an
    // item's text starts after its marker's column and every column around
    // it (a bullet's 12 px, a number's 20 px, a quote's bar 10 px, each
    // marker column with 6 px after it), its marker centred (a number: right
    // aligned) on the text's first line, where a text per column draws it
    // however many items the row starts, a quote's bar beside what it
    // quotes, and a long line wraps within its own column.
    void nestedListsKeepTheirColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("chat width") << 420;
        QTest::newRow("narrow") << 300;
        QTest::newRow("narrowest") << 240;
    }
    void nestedListsKeepTheirColumns()
    {
        QFETCH(int, width);
        auto view = show(kNestedLists, nullptr, width);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QQuickItem *root = view->rootObject();
        QCOMPARE(root->width(), qreal(width));
        // Every part made, and laid out: a grab polishes and draws the view
        // there and then.
        QTRY_VERIFY(!textsShowing(root, u"After the lists."_s).isEmpty());
        const QImage shot = view->grabWindow();

        struct Item
        {
            QString text;
            qreal textX;
            QString markers; // the row's markers, outermost first; empty: none on this row
            qreal firstColumnX;
        };
        const QList<Item> items{
            {u"Plan:"_s, 0, {}, 0},
            {u"one"_s, 18, u"\u2022"_s, 0},
            {u"two"_s, 36, u"\u2022"_s, 18},
            {u"three"_s, 54, u"\u2022"_s, 36},
            {u"four, a line"_s, 72, u"\u2022"_s, 54},
            {u"three again"_s, 54, u"\u2022"_s, 36},
            {u"one again"_s, 18, u"\u2022"_s, 0},
            {u"first"_s, 26, u"1."_s, 0},
            {u"first inside"_s, 52, u"1."_s, 26},
            {u"a bullet under numbers"_s, 70, u"\u2022"_s, 52},
            {u"numbered four deep"_s, 96, u"1."_s, 70},
            {u"second"_s, 26, u"2."_s, 0},
            {u"A second paragraph"_s, 26, {}, 0},
            {u"third"_s, 26, u"3."_s, 0},
            {u"quoted inside an item"_s, 36, {}, 0},
            {u"three items start"_s, 62, u"\u2022 \u2022 1."_s, 0},
            // numbers and bullets in turn, each in its column
            {u"four items start"_s, 88, u"1. \u2022 1. \u2022"_s, 0},
            {u"seven items start"_s, 150, u"\u2022 1. \u2022 \u2022 1. \u2022 1."_s, 0},
            {u"After the lists."_s, 0, {}, 0},
        };
        const QList<QQuickItem *> texts = visibleOfClass(root, "QQuickText");
        const QList<QQuickItem *> bars = visibleOfClass(root, "QQuickRectangle");
        qreal lastTop = -1;
        for (const Item &expected : items) {
            // The first run, in row order, that starts with the text.
            QQuickItem *run = nullptr;
            for (QQuickItem *text : texts) {
                // a run with styles is rich text, one without is its plain text
                const QString shown = text->property("text").toString();
                if (!run && text->objectName() == u"markdownRun"_s &&
                    (shown.startsWith(expected.text) || shown.contains(u'>' + expected.text)))
                    run = text;
            }
            QVERIFY2(run, qPrintable(expected.text));
            const QRectF at = rectIn(root, run);
            QCOMPARE(at.x(), expected.textX);
            QCOMPARE(at.right(), qreal(width));
            QVERIFY2(at.top() > lastTop, qPrintable(expected.text));
            lastTop = at.top();

            // The markers on this row: one text left of the run on its top, a
            // marker a line, in the run's font.
            QQuickItem *markers = nullptr;
            for (QQuickItem *text : texts) {
                const QRectF markerAt = rectIn(root, text);
                if (text->objectName() != u"markdownRun"_s && markerAt.top() == at.top() &&
                    markerAt.x() < at.x())
                    markers = text;
            }
            const QString shown = markers ? markers->property("text").toString() : QString();
            QCOMPARE(QString(shown).replace(u'\n', u' '), expected.markers);
            if (shown.isEmpty())
                continue;
            QCOMPARE(markers->property("font").value<QFont>().pixelSize(),
                     run->property("font").value<QFont>().pixelSize());
            // Each marker in its column, from the first column to the column
            // just before the text (the 6 px after the last), on the very
            // pixels a text per column draws it: a number right-aligned in
            // 20 px, a bullet centred in 12.
            const QList<Marker> columns = markersFrom(int(expected.firstColumnX), shown.split(u'\n'));
            QCOMPARE(columns.last().x + columns.last().slot + 6, expected.textX);
            // The row drawn with a text per column in place of its markers'
            // text: the same pixels.
            markers->setVisible(false);
            const auto asColumns = columnTexts(markers, columns, rectIn(root, markers).x());
            QVERIFY(!asColumns.empty());
            const QImage drawnAsColumns = view->grabWindow();
            markers->setVisible(true);
            QVERIFY2(shot == drawnAsColumns, qPrintable(expected.text));
        }

        // The quote in the third item: its bar in the column after the
        // item's marker, from just below the top of what it quotes to its end.
        QQuickItem *quoted = textsShowing(root, u"quoted inside an item"_s).value(0);
        QVERIFY(quoted);
        const QRectF quotedAt = rectIn(root, quoted);
        QList<QRectF> barsBeside;
        for (QQuickItem *bar : bars) {
            const QRectF barAt = rectIn(root, bar);
            if (barAt.width() == 2 && barAt.top() <= quotedAt.top() + 2 &&
                barAt.bottom() >= quotedAt.bottom())
                barsBeside << barAt;
        }
        QCOMPARE(barsBeside.size(), 1);
        QCOMPARE(barsBeside[0].x(), 26.0);

        // The long line wraps inside its column, never under its marker.
        QQuickItem *longLine = textsShowing(root, u"four, a line"_s).value(0);
        QQuickItem *shortLine = textsShowing(root, u"three again"_s).value(0);
        QVERIFY(longLine && shortLine);
        QVERIFY(longLine->height() > 1.5 * shortLine->height());
        QVERIFY(longLine->property("contentWidth").toReal() <= width - 72);
        saveShot(*view, u"markdown-nested-lists-%1"_s.arg(width));
    }

    // A hostile message shows its markup as text and sends no request.
    void hostileMessageLoadsNothing()
    {
        g_requests = 0;
        CountingFactory factory;
        auto view = show(kHostile, &factory);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTest::qWait(50);
        QCOMPARE(g_requests.load(), 0);
        const QString all = shownTexts(view->rootObject()).join(u'\n');
        QVERIFY(all.contains(u"&lt;img src=&quot;http://127.0.0.1:9/leak.png&quot;&gt;"_s));
        QVERIFY(all.contains(u"&amp;amp;"_s));
        saveShot(*view, u"markdown-hostile"_s);
    }

    // A blank message shows its raw text as one plain run, not an empty column.
    void blankMessageShowsRawText()
    {
        auto view = show(u"[ref]: http://x"_s);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QCOMPARE(shownTexts(view->rootObject()), QStringList{u"[ref]: http://x"_s});
    }
};

QTEST_MAIN(TstMarkdownView)
#include "tst_markdownview.moc"
