/*
 * Lists the documents as rows of two buttons and keeps the marked row in step with the document
 * list's current index. Both buttons of a row are registered under the document's position, so the
 * id a button group reports serves as index for the rows and the documents alike. Clicks and
 * selections from code end in the same slots, which first move the mark and then the current
 * index. Folding the list in or out animates its minimum width.
 */
#include "ui/widgets/documentsview.h"

#include "protocol/documentlist.h"
#include "protocol/uitheme.h"
#include "ui/themeicons.h"
#include "ui/widgets/scrollareabackground.h"

#include <QDebug>
#include <QEvent>
#include <QFontMetrics>
#include <QStyle>

#include <algorithm>

namespace {

// Changing a dynamic property does not restyle a widget by itself; rules that select on it take
// effect only after this.
void repolish(QWidget* widget, QStyle* style)
{
    style->unpolish(widget);
    style->polish(widget);
}

}

DocumentButton::DocumentButton(QWidget* parent, int maximumWidth, QSize iconSize, const QString& iconPath,
                               const QString& text)
    : QWidget(parent), _iconPath(iconPath), _maximumWidth(maximumWidth), _iconSize(iconSize)
{
    setProperty("styling", "documentLayout");
    // A widget subclass draws the background of its style rules only when asked to.
    setAttribute(Qt::WA_StyledBackground);
    setLayout(&_layout);
    setMaximumWidth(_maximumWidth);
    _layout.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _layout.setSpacing(0);
    _layout.setContentsMargins(0, 0, 0, 0);

    _button.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _button.setIconSize(_iconSize);
    _button.setIcon(UiTheme::icon(_iconPath));
    _button.setCursor(Qt::PointingHandCursor);
    _layout.addWidget(&_button);
    _button.setProperty("styling", "toolbutton");
    _button.setCheckable(true);

    _infoButton.setIconSize(QSize(16, 16));
    _infoButton.setIcon(UiTheme::icon(UiTheme::path() + QStringLiteral("/dots")));
    _infoButton.setCursor(Qt::PointingHandCursor);
    _infoButton.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    _infoButton.setProperty("styling", "docDetails");
    _layout.addWidget(&_infoButton);

    repolish(this, style());

    // Blanks in front of the name keep it clear of the icon, however wide the style draws the icon.
    const QFontMetrics metrics(_button.font());
    // Example: an icon drawn 16 wide in a 20 pixel slot needs blanks until 16 plus their width
    // reaches 20 + 12 = 32. A missing icon counts as 0 and gets more blanks, so the names still
    // line up.
    const int iconWidth = _button.icon().actualSize(_iconSize, QIcon::Normal, QIcon::Off).width();
    QString indent;
    while (iconWidth + metrics.boundingRect(indent).width() < _iconSize.width() + _textIndent)
        indent += QLatin1Char(' ');
    // The whole name is kept here because the button's own text may be a cut version.
    _text = indent + text;
    _button.setText(_text);
    // The row itself gets no event when only its button is resized, so it listens in on the
    // button.
    _button.installEventFilter(this);
}

void DocumentButton::setChecked(bool checked)
{
    // The icon of a selected row has the same path with "H" appended.
    _button.setIcon(UiTheme::icon(checked ? _iconPath + QStringLiteral("H") : _iconPath));
    setProperty("styling", checked ? "documentLayoutChecked" : "documentLayout");
    _button.setProperty("styling", checked ? "toolbuttonChecked" : "toolbutton");
    repolish(this, style());
    repolish(&_button, style());
}

QPushButton* DocumentButton::getButton()
{
    return &_button;
}

QToolButton* DocumentButton::getInfoButton()
{
    return &_infoButton;
}

void DocumentButton::showEvent(QShowEvent* event)
{
    // The row's limit minus the info button: with 200 and 24 the name button may grow to 176.
    const int width = _maximumWidth - _infoButton.width();
    // No fixed width: the name button narrows with a narrower list (its width animation, a small
    // window) down to the theme's minimum, and its name is cut with "..." there too instead of by the
    // list's edge.
    _button.setMaximumWidth(width);
    elideName();
    QWidget::showEvent(event);
}

bool DocumentButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &_button && event->type() == QEvent::Resize)
        elideName();
    return QWidget::eventFilter(watched, event);
}

void DocumentButton::elideName()
{
    // Cutting always starts from the whole name, so a button that widens gets its letters back.
    // Example: 180 of room less 9 for the dots, 20 for the icon and 12 of indent leaves 139 for
    // the text.
    const int room = std::min(_button.width(), _button.maximumWidth());
    const QFontMetrics metrics(_button.font());
    const int textWidth = room - metrics.boundingRect(QStringLiteral("...")).width() - _iconSize.width() - _textIndent;
    const QString elided = metrics.elidedText(_text, Qt::ElideRight, textWidth);
    // Setting a text can trigger a new layout pass and a resize, which leads back here through the
    // event filter; an unchanged text stops that.
    if (_button.text() != elided)
        _button.setText(elided);
}

DocumentsView::DocumentsView(QWidget* parent) : QScrollArea(parent)
{
    setWidget(&_content);
    _contentLayout.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidgetResizable(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _contentLayout.setSpacing(0);
    _contentLayout.setContentsMargins(0, 0, 0, 0);
    _content.setLayout(&_contentLayout);

    _widthAnimation.setTargetObject(this);
    _widthAnimation.setPropertyName("minimumWidth");

    connect(&_nameGroup, &QButtonGroup::idClicked, this, &DocumentsView::on_button_clicked);
    connect(&_infoGroup, &QButtonGroup::idClicked, this, &DocumentsView::on_button_info_clicked);
    // The narrow width, 20 + 30 = 50, matches the initial value of _collapsed.
    setMinimumWidth(_iconWidth + _collapseMargin);
    // Queued, so receivers run from the event loop after the animation step has returned.
    connect(&_widthAnimation, &QVariantAnimation::valueChanged, this, &DocumentsView::animating, Qt::QueuedConnection);
    connect(&_widthAnimation, &QAbstractAnimation::finished, this, &DocumentsView::animationFinished,
            Qt::QueuedConnection);

    markScrollAreaContentBackground(this);
}

void DocumentsView::setDocumentList(DocumentList* documents)
{
    const QList<DocItem*> docs = documents->getDocs();
    for (int i = 0; i < docs.size(); ++i) {
        auto* button = new DocumentButton(this, _expandedWidth, QSize(_iconWidth, _iconHeight), docs[i]->getIconPath(),
                                          docs[i]->getDocName());
        _contentLayout.addWidget(button);
        // The position is the id in both groups and must equal the row's index in _buttons.
        _nameGroup.addButton(button->getButton(), i);
        _infoGroup.addButton(button->getInfoButton(), i);
        _buttons.append(button);
        // For style rules that depend on the place: three documents give first, center and last,
        // while one alone is single.
        const char* position = docs.size() == 1       ? "single"
                               : i == 0               ? "first"
                               : i == docs.size() - 1 ? "last"
                                                      : "center";
        button->setProperty("docBtnPosition", position);
    }
    _documents = documents;
}

void DocumentsView::selectDocumentId(int index)
{
    qInfo().noquote() << QStringLiteral("Selecting document button: ") + QString::number(index);
    // The slot indexes the rows unchecked, so a position outside them is dropped here.
    if (isButtonIndex(index))
        on_button_clicked(index);
}

void DocumentsView::selectDocumentId(QString& docId)
{
    qInfo().noquote() << QStringLiteral("Selecting document button: ") + docId;
    if (!_documents) {
        qWarning() << "Cannot select document if documents are empty!";
        return;
    }
    // An unknown id changes nothing while a document is current. If none is, the first one is
    // selected instead, so a list with documents does not stay without a selection.
    const QList<DocItem*> docs = _documents->getDocs();
    for (int i = 0; i < docs.size(); ++i) {
        if (docs[i]->getDocId() == docId) {
            on_button_clicked(i);
            break;
        }
    }
    if (!_documents->getCurrentDoc() && !docs.isEmpty())
        on_button_clicked(0);
}

bool DocumentsView::hasNextDocument() const
{
    // With no current document the index is -1, so a list with one document has a next one (-1 <
    // 0) and an empty list has none (-1 < -1 fails).
    return _documents && currentIndex() < _documents->getDocs().size() - 1;
}

bool DocumentsView::hasPreviousDocument() const
{
    // False for the first document and also for -1, when nothing is current.
    return currentIndex() > 0;
}

bool DocumentsView::isDocumentChecked(int index) const
{
    if (index < 0 || index >= _nameGroup.buttons().size())
        return false;
    QAbstractButton* button = _nameGroup.button(index);
    return button && button->isChecked();
}

void DocumentsView::setCollapsed(bool collapsed)
{
    // A call while hidden is dropped altogether: the state is not remembered, so it has to be made
    // again once the list is shown.
    if (collapsed == _collapsed || isHidden())
        return;
    _collapsed = collapsed;
    const int collapsedWidth = _iconWidth + _collapseMargin;
    // Unfolding runs from 50 to 200, folding from 200 to 50.
    _widthAnimation.setStartValue(collapsed ? _expandedWidth : collapsedWidth);
    _widthAnimation.setEndValue(collapsed ? collapsedWidth : _expandedWidth);
    _widthAnimation.start();
}

void DocumentsView::on_button_clicked(int id)
{
    // Keeps a click on the current row from setting the same document again.
    if (id == currentIndex())
        return;
    qInfo().noquote() << QStringLiteral("Button clicked on document: ") + QString::number(id);
    // The mark must move first: markSelected finds the old row through the current index, which
    // the next call overwrites.
    markSelected(id);
    _documents->setCurrentDocIndex(id);
}

void DocumentsView::on_button_info_clicked(int id)
{
    qInfo().noquote() << QStringLiteral("Info button of document :: ") + QString::number(id)
                             + QStringLiteral(" :: was clicked");
    // The document is already current, so there is nothing to switch; the separate signal lets the
    // receiver treat the repeated click differently.
    if (id == currentIndex()) {
        emit docInfoSecondClick();
        return;
    }
    markSelected(id);
    _documents->setCurrentDocIndex(id);
    // Sent after the switch, so a receiver that asks for the current document gets the new one.
    emit openDocInfo(true);
}

int DocumentsView::currentIndex() const
{
    return _documents ? _documents->getCurrentDocIndex() : -1;
}

bool DocumentsView::isButtonIndex(int index) const
{
    return index >= 0 && index < _buttons.size();
}

void DocumentsView::markSelected(int id)
{
    const int current = currentIndex();
    // At the first selection the current index is -1 and no row has to be unmarked. The new id is
    // not checked, so callers must pass an existing row.
    if (isButtonIndex(current))
        _buttons[current]->setChecked(false);
    _buttons[id]->setChecked(true);
}
