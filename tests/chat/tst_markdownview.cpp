#include "viewinspection.h"
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>

Q_IMPORT_QML_PLUGIN(Halcyra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace Qt::StringLiterals;

using namespace halcyra::testing;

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

const QString kHostile = u"Look: <img src=\"http://127.0.0.1:9/leak.png\"> <b>bold</b> &amp; "
                         u"[click](javascript:alert(1)) ![pic](http://127.0.0.1:9/pic.png)"_s;

} // namespace

class TstMarkdownView : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQuickView> show(const QString &text, CountingFactory *factory = nullptr)
    {
        auto view = std::make_unique<QQuickView>();
        if (factory)
            view->engine()->setNetworkAccessManagerFactory(factory);
        view->setColor(Qt::black);
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setInitialProperties({{u"text"_s, text}, {u"width"_s, 420}});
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
    // Every block kind draws; hidden kinds leave nothing behind.
    void gallery()
    {
        auto view = show(kGallery);
        QVERIFY(view->rootObject());
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        const QString all = shownTexts(view->rootObject()).join(u'\n');
        for (const QString &expected : {u"Heading one"_s, u"\u2022"_s, u"1."_s, u"3."_s, u"ticked task"_s,
                                        u"int main()"_s, u"Last paragraph."_s, u"A quoted paragraph"_s})
            QVERIFY2(all.contains(expected), qPrintable(expected));
        for (const QString &hidden : {u"table"_s, u"Directive"_s, u"list in a quote"_s})
            QVERIFY2(!all.contains(hidden), qPrintable(hidden));
        QVERIFY(view->rootObject()->implicitHeight() > 300);
        saveShot(*view, u"markdown-gallery"_s);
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
