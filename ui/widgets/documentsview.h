#pragma once

#include "core/penvoraglobal.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QList>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

class DocumentList;

// One row of the documents side list: the document's type icon and name on a wide button, and a small
// info button beside it.
class PENVORA_EXPORT DocumentButton : public QWidget
{
    Q_OBJECT

public:
    DocumentButton(QWidget* parent, int maximumWidth, QSize iconSize, const QString& iconPath, const QString& text);

    // The look of the selected row; the name button's own checked state is the button group's.
    void setChecked(bool checked);
    QPushButton* getButton();
    QToolButton* getInfoButton();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The name, with its indent, cut to the room the name button has now.
    void elideName();

    QHBoxLayout _layout;
    QPushButton _button;
    QToolButton _infoButton;
    QString _iconPath;
    int _maximumWidth;
    QSize _iconSize;
    int _textIndent = 12;
    QString _text;
};

// The documents of a session, one DocumentButton each, in document order. The current document is the
// DocumentList's; the list only moves it and marks its row.
class PENVORA_EXPORT DocumentsView : public QScrollArea
{
    Q_OBJECT

public:
    explicit DocumentsView(QWidget* parent = nullptr);

    // Once per session; the list must outlive the view.
    void setDocumentList(DocumentList* documents);
    void selectDocumentId(int index);
    void selectDocumentId(QString& docId);
    bool hasNextDocument() const;
    bool hasPreviousDocument() const;
    bool isDocumentChecked(int index) const;
    void setCollapsed(bool collapsed);

signals:
    void openDocInfo(bool clicked);
    void docInfoSecondClick();
    void animating();
    void animationFinished();

private slots:
    void on_button_clicked(int id);
    void on_button_info_clicked(int id);

private:
    int currentIndex() const;
    bool isButtonIndex(int index) const;
    void markSelected(int id);

    QWidget _content;
    QVBoxLayout _contentLayout;
    QButtonGroup _nameGroup;
    QButtonGroup _infoGroup;
    QList<DocumentButton*> _buttons;
    QPropertyAnimation _widthAnimation;
    bool _collapsed = true;
    int _expandedWidth = 200;
    int _collapseMargin = 30;
    int _iconWidth = 20;
    int _iconHeight = 20;
    DocumentList* _documents = nullptr;
};
