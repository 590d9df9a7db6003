/*
 * Controls the panels beside the page. The documents list can be collapsed, and its scroll bar is
 * mirrored by a separate one whose range and value are kept equal to the list's own. The details
 * panel slides by an animation of its width, and its rows are rebuilt from the current document
 * when it slides and when the document or its info changes.
 */
#include "ui/mainwindow.h"

#include "protocol/penvoraproperties.h"
#include "ui/mainwindow_shared.h"
#include "ui/themeicons.h"
#include "ui_mainwindow.h"

#include <QScrollBar>

// The signing window's panels: the documents list, collapsed or open, its mirrored scroll bar, and the details.

using mainwindow_detail::translated;

namespace {

constexpr int detailsWidth = 300;
constexpr int detailsDurationMs = 300;

}

void MainWindow::resetListViewSize()
{
    qInfo() << "Toggling document view";
    ui->docsViewer->setCollapsed(_documentsListCollapsed);
    ui->btnShift->setIcon(
        UiTheme::icon(_properties->getThemePath()
                      + (_documentsListCollapsed ? QStringLiteral("/shiftRight") : QStringLiteral("/shiftLeft"))));
}

void MainWindow::on_btnShift_clicked()
{
    _documentsListCollapsed = !_documentsListCollapsed;
    resetListViewSize();
}

// The range is copied before the value, because a scroll bar clamps a value to the range it has at
// that moment.
void MainWindow::mirrorDocsScrollBar()
{
    const QScrollBar* own = ui->docsViewer->verticalScrollBar();
    QScrollBar* mirror = ui->docsViewerScrollBar;
    mirror->setSingleStep(own->singleStep());
    mirror->setMaximum(own->maximum());
    mirror->setMinimum(own->minimum());
    mirror->setPageStep(own->pageStep());
    mirror->setValue(own->value());
    // Equal ends mean that the whole list fits, so there is nothing to scroll.
    mirror->setVisible(mirror->minimum() != mirror->maximum());
}

// Serves both bars: whichever one moved, the other is brought to the same value, and a bar already
// there is not touched, which ends the exchange.
void MainWindow::scrollbarValueController(int value)
{
    if (ui->docsViewerScrollBar->value() != value)
        ui->docsViewerScrollBar->setValue(value);
    if (ui->docsViewer->verticalScrollBar()->value() != value)
        ui->docsViewer->verticalScrollBar()->setValue(value);
}

void MainWindow::slideDocumentDetails(bool open)
{
    // Asking for the state that already holds does nothing, so closing a closed panel starts no
    // animation.
    if (open == _detailsOpen)
        return;
    qInfo() << "Toggling document details";
    // The panel's own width, not the request, decides the direction.
    const bool opening = ui->docDetailsGroup->width() == 0;
    _detailsOpen = opening;
    // The rows are rebuilt before the slide starts, so the panel opens with the current document's
    // details.
    updateDocumentInfo();
    // Opening runs from 0 to 300 and closing from 300 to 0, in 300 milliseconds either way.
    _detailsAnimation.setStartValue(opening ? 0 : detailsWidth);
    _detailsAnimation.setEndValue(opening ? detailsWidth : 0);
    _detailsAnimation.setDuration(detailsDurationMs);
    _detailsAnimation.start();
}

void MainWindow::docInfoSecondClick()
{
    slideDocumentDetails(!_detailsOpen);
}

void MainWindow::on_btnDetailsClose_clicked()
{
    slideDocumentDetails(false);
}

void MainWindow::updateDocumentInfo()
{
    qInfo() << "Updating document details";
    DocItem* doc = _documents.getCurrentDoc();
    // Until the host has sent the document's info there is nothing reliable to list, so old rows
    // are removed and the label is hidden.
    if (!doc || !doc->isInfoLoaded()) {
        ui->lblDocInfo->hide();
        ui->saDocDetails->clear();
        return;
    }
    // Rows are only ever added below, so without clearing them each update would append a second
    // set.
    ui->saDocDetails->clear();
    ui->saDocDetails->addRow(translated("DocId"), doc->getDocId());
    ui->saDocDetails->addRow(translated("DocName"), doc->getDocName());
    if (doc->isViewable()) {
        ui->saDocDetails->addRow(translated("ContentType"), doc->getContentType());
        ui->saDocDetails->addRow(translated("TotalPages"), QString::number(doc->getTotalPages()));
    }
    for (const AdditionalProperty& property : doc->getAdditionalProperties())
        ui->saDocDetails->addRow(property.label, property.text);
    ui->lblDocInfo->show();
}
