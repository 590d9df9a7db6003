/*
 * Supplies what tests of the main window need: a document list in JSON, a drawn page, committed
 * session properties and a window wired to a fake communication manager. Window hands
 * createMainWindow a callback that makes the fake and keeps its pointer, so a test drives the
 * window through the arrow operator and reads the fake's side through the same object.
 */
#pragma once

#include "protocol/penvoraproperties.h"
#include "tests/support/fakecommunicationmanager.h"
#include "ui/mainwindow.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <memory>

namespace windowtest {

// Five documents as a host describes them: the fourth cannot be viewed, the first has extra details.
inline QString fiveDocuments()
{
    QJsonArray docs;
    const char* names[] = {"Contract 2026-114 with annexes and a very long name.pdf", "Invoice 4471.pdf",
                           "Scanned ID card.png", "Archive of signed papers.zip", "Terms and conditions.pdf"};
    const char* icons[] = {"Text", "Form", "Image", "Container", "Text"};
    for (int i = 0; i < 5; ++i) {
        QJsonObject doc{{"docId", QStringLiteral("doc-%1").arg(i + 1)},
                        {"docName", QString::fromUtf8(names[i])},
                        {"viewable", i != 3},
                        {"icon", icons[i]}};
        if (i == 0)
            doc.insert("additionalProperties",
                       QJsonArray{QJsonObject{{"label", "Customer"}, {"text", "Mária Nováková\nHlavná 12, Bratislava"}},
                                  QJsonObject{{"label", "Reference"}, {"text", "<b>2026/114</b>"}}});
        docs.append(doc);
    }
    return QString::fromUtf8(QJsonDocument(docs).toJson(QJsonDocument::Compact));
}

// A page as a server renders one: white, with a heading and lines of text.
inline QImage pageImage(int number, QSize size = QSize(595, 842))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.drawText(QRect(40, 40, size.width() - 80, 50), Qt::AlignLeft, QStringLiteral("Page %1").arg(number));
    painter.setPen(QColor(120, 120, 120));
    // The right ends vary to look like text: at y = 142 the line is shortened by 142 * 7 % 120 =
    // 34 pixels and ends at x = 521 on a page 595 wide.
    for (int y = 120; y < size.height() - 60; y += 22)
        painter.drawLine(40, y, size.width() - 40 - (y * 7 % 120), y);
    return image;
}

// Session properties with the defaults and what the test changes.
inline void commitProperties(const std::function<void(PenvoraProperties&)>& change = {})
{
    PenvoraProperties::instance();
    PenvoraProperties properties;
    // Carries the current theme over to the new object, so a commit does not switch it unless
    // `change` does.
    properties.setTheme(PenvoraProperties::instance()->getThemePath().contains("Dark") ? "dark" : "light");
    if (change)
        change(properties);
    properties.commit();
}

struct Window
{
    explicit Window(int generation = 2, const QString& documents = fiveDocuments(), const QString& selected = {})
        : window(createMainWindow(generation, documents, selected, [this](DocumentList* list) {
              fake = new FakeCommunicationManager(list);
              return fake;
          }))
    {
    }
    MainWindow* operator->() { return window.get(); }

    // Has to stay above `window`: members are initialised in this order, and the callback sets the
    // pointer while `window` is being built. Declared below, its null initialiser would wipe the
    // pointer.
    FakeCommunicationManager* fake = nullptr;
    std::unique_ptr<MainWindow> window;
};

}
