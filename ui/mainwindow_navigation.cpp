/*
 * Moves the signing window between documents and pages and puts the result into the viewer. The
 * document buttons and the typed number only select in the documents list; documentChanged() then
 * decides whether to show a placeholder, go to a page or first ask for the document's info. Page
 * moves go through changePageTo(), which takes the image from _pageCache or requests it from the
 * host. The document's current page must be set before a request, because the answer is stored
 * under it.
 */
#include "ui/mainwindow.h"

#include "core/boundary.h"
#include "protocol/abstractcommunicationmanager.h"
#include "protocol/penvoraproperties.h"
#include "ui/mainwindow_shared.h"
#include "ui/msgbox.h"
#include "ui_mainwindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>

// The signing window's navigation: between documents and their pages, and the page that the viewer shows.

using mainwindow_detail::translated;

namespace {

// Applies the style afresh, so that style rules depending on the widget's state are evaluated
// again after its group was enabled or disabled.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}

void MainWindow::on_btnPrevDoc_clicked()
{
    qInfo().noquote() << QStringLiteral("Select previous document. Index of actual is ")
                             + QString::number(_documents.getCurrentDocIndex());
    // There is no bound check here: documentChanged() enables the button only while the viewer has
    // a previous document.
    ui->docsViewer->selectDocumentId(_documents.getCurrentDocIndex() - 1);
}

void MainWindow::on_btnNextDoc_clicked()
{
    qInfo().noquote() << QStringLiteral("Select next document. Index of actual is ")
                             + QString::number(_documents.getCurrentDocIndex());
    ui->docsViewer->selectDocumentId(_documents.getCurrentDocIndex() + 1);
}

void MainWindow::on_leCurDoc_editingFinished()
{
    qInfo().noquote() << QStringLiteral("Select new document with index of ") + ui->leCurDoc->text();
    bool parsed = false;
    // The field counts from 1 and the list from 0: "3" selects index 2, while "0" becomes -1 and
    // is refused below. Text that is no number is caught by parsed.
    const int index = ui->leCurDoc->text().toInt(&parsed, 10) - 1;
    if (parsed && index >= 0 && index < _documents.getDocs().size() && index != _documents.getCurrentDocIndex()) {
        ui->docsViewer->selectDocumentId(index);
        return;
    }
    // Reached for unusable input and for the number already shown; either way the field returns to
    // the current document's number.
    ui->leCurDoc->setText(QString::number(_documents.getCurrentDocIndex() + 1));
    fitLineEditWidth(ui->leCurDoc, ui->lblTotalDocs);
}

void MainWindow::documentChanged(int index)
{
    qInfo().noquote() << QStringLiteral("Selected document changed to index ") + QString::number(index);
    atBoundary(Q_FUNC_INFO, [&] {
        ui->btnNextDoc->setEnabled(ui->docsViewer->hasNextDocument());
        ui->btnPrevDoc->setEnabled(ui->docsViewer->hasPreviousDocument());
        ui->leCurDoc->setText(QString::number(_documents.getCurrentDocIndex() + 1));
        ui->lblTotalDocs->setText(QString::number(_documents.getDocs().size()));
        DocItem* doc = _documents.getCurrentDoc();
        if (!doc)
            return;
        if (!doc->isViewable()) {
            showUnviewablePage();
            updateWindowTitle(_communicationManager->getServerCertificate());
        } else if (doc->isInfoLoaded()) {
            changePageTo(returnPage(doc), false);
        } else {
            // Without the info the page count is unknown, so no page is requested yet;
            // processGetDocumentInfoResponse() goes on to the page.
            requestGetDocumentInfo();
        }
        fitLineEditWidth(ui->leCurDoc, ui->lblTotalDocs);
        updateDocumentInfo();

        VisualSignature* signature = doc->getVisualSignature();
        const VisualSignatureState state = signature->getState();
        // Signing is open at once when no visible signature is needed or one is required but not
        // yet placed. In the other states the button is disabled here.
        if (state == VisualSignatureState::notRequired || state == VisualSignatureState::required) {
            ui->btnSign->setEnabled(true);
        } else {
            ui->btnSign->setEnabled(false);
            // A document with loaded info has already been moved to the signature's page through
            // returnPage(), so this comparison keeps a second page request from following the
            // first.
            if ((state == VisualSignatureState::drawn || state == VisualSignatureState::approved)
                && doc->getCurrentPage() != signature->getPage())
                changePageTo(signature->getPage(), false);
        }
    });
}

// Prefers the signature's page while the signature is drawn or approved. A document left on page 5
// with a signature drawn on page 2 comes back on page 2; in the other states it comes back on page
// 5.
int MainWindow::returnPage(DocItem* doc)
{
    // A placed visible signature is shown at once: one page request, never two in a row.
    const VisualSignature* signature = doc->getVisualSignature();
    const VisualSignatureState state = signature->getState();
    if (state == VisualSignatureState::drawn || state == VisualSignatureState::approved)
        return signature->getPage();
    return doc->getCurrentPage();
}

// Makes the page current, updates the page controls and then shows or requests the image. The page
// is taken as given: the step buttons and the typed number check the range before calling. With
// force the image is requested even if it is cached, which is needed once the host has changed how
// the page looks.
void MainWindow::changePageTo(int page, bool force)
{
    qInfo().noquote() << QStringLiteral("Page is changing to ") + QString::number(page);
    DocItem* doc = _documents.getCurrentDoc();
    if (!doc)
        return;
    doc->setCurrentPage(page);
    const int total = doc->getTotalPages();
    // A visible signature turns off only the viewer's own page buttons. The tool bar's still
    // follow the position: on page 1 of 3 previous is off and next is on.
    if (_documents.hasVisibleSignature()) {
        ui->graphicsViewer->setPreviousPageButtonEnabled(false);
        ui->graphicsViewer->setNextPageButtonEnabled(false);
    } else {
        ui->graphicsViewer->setPreviousPageButtonEnabled(page > 1);
        ui->graphicsViewer->setNextPageButtonEnabled(page < total);
    }
    ui->btnPreviousPage->setEnabled(page > 1);
    ui->btnNextPage->setEnabled(page < total);
    ui->leCurrentPage->setText(QString::number(page));
    ui->lblTotalPages->setText(QString::number(total));
    fitLineEditWidth(ui->leCurrentPage, ui->lblTotalPages);

    const PageImageKey key{doc->getDocId(), page};
    // A requested image arrives later through processGetDocumentPageResponse(); a cached one is
    // shown before this method returns.
    if (!_pageCache.contains(key) || force)
        requestGetDocumentPage(page);
    else if (QImage* shown = _pageCache.object(key))
        showPageImage(shown);
    ui->graphicsViewer->setFocus(Qt::OtherFocusReason);
}

void MainWindow::on_btnPreviousPage_clicked()
{
    qInfo() << "Previous page button was clicked";
    DocItem* doc = _documents.getCurrentDoc();
    if (!doc || doc->getCurrentPage() <= 1)
        return;
    changePageTo(doc->getCurrentPage() - 1, false);
    ui->graphicsViewer->scrollToBottom();
}

void MainWindow::on_btnNextPage_clicked()
{
    qInfo() << "Next page button was clicked";
    DocItem* doc = _documents.getCurrentDoc();
    if (!doc || doc->getCurrentPage() >= doc->getTotalPages())
        return;
    changePageTo(doc->getCurrentPage() + 1, false);
    ui->graphicsViewer->scrollToTop();
}

void MainWindow::on_leCurrentPage_returnPressed()
{
    qInfo() << "Return button was pressed in page line edit";
    DocItem* doc = _documents.getCurrentDoc();
    // The comparison is by text, so an unchanged number only returns the focus to the viewer,
    // whereas "05" on page 5 goes through the full check and selects page 5 again.
    if (doc && ui->leCurrentPage->text() != QString::number(doc->getCurrentPage()))
        leCurrentPageProccessChanges();
    ui->graphicsViewer->setFocus(Qt::OtherFocusReason);
}

void MainWindow::leCurrentPageProccessChanges()
{
    qInfo() << "New page was set";
    DocItem* doc = _documents.getCurrentDoc();
    if (!doc)
        return;
    bool parsed = false;
    const QString typed = ui->leCurrentPage->text();
    const int page = typed.toInt(&parsed, 10);
    // In a document of 10 pages, "11", "0" and "abc" all fail here and lead to the message, after
    // which the field shows the current page again.
    if (parsed && page >= 1 && page <= doc->getTotalPages()) {
        changePageTo(page, false);
        return;
    }
    const NestedRun nested(this);
    MsgBox::showError(this, translated("AppName"), translated("PageDoesNotExist").arg(typed));
    ui->leCurrentPage->setText(QString::number(doc->getCurrentPage()));
}

// Needs a current document, which documentChanged() has checked before calling. Page 0 lies below
// the first real page, so the field reads 0 while the placeholder is shown.
void MainWindow::showUnviewablePage()
{
    qInfo() << "Trying to paint unviewable page";
    DocItem* doc = _documents.getCurrentDoc();
    doc->setCurrentPage(0);
    ui->graphicsViewer->setPreviousPageButtonEnabled(false);
    ui->graphicsViewer->setNextPageButtonEnabled(false);
    ui->pageControlGroup->setEnabled(false);
    repolish(ui->cmbZoomLevel);
    repolish(ui->cmbFitDoc);
    ui->leCurrentPage->setText(QStringLiteral("0"));
    ui->lblTotalPages->setText(QString::number(doc->getTotalPages()));
    fitLineEditWidth(ui->leCurrentPage, ui->lblTotalPages);
    ui->graphicsViewer->displayUnviewablePage(_properties->isViewOnly());
    ui->graphicsViewer->setFocus(Qt::OtherFocusReason);
}

// The image must not be null; the callers look it up in the page cache and pass it on only when
// found. A fit mode recomputes the zoom for this image, while otherwise the last percentage is
// carried over to it.
void MainWindow::showPageImage(QImage* image)
{
    ui->pageControlGroup->setEnabled(true);
    repolish(ui->cmbZoomLevel);
    repolish(ui->cmbFitDoc);
    ui->graphicsViewer->setImage(*image, _documents.getCurrentDoc());
    const QString fit = ui->cmbFitDoc->currentData().toString();
    // The combo box's data is compared with translated texts, so its entries must have been filled
    // with the same translations.
    if (fit == translated("FullPage") || fit == translated("FitWidth")) {
        if (fit == translated("FullPage"))
            ui->graphicsViewer->zoomToPage();
        else
            ui->graphicsViewer->zoomToWidth();
        // The viewer works with factors and the window with percentages: a fitted zoom of 0.8 is
        // kept as 80, and a kept 150 is applied as 1.5.
        _zoomPercentage = ui->graphicsViewer->getZoom() * 100;
        updateZoomControls(_zoomPercentage / 100);
    } else {
        ui->graphicsViewer->setZoom(_zoomPercentage / 100);
        updateZoomControls(_zoomPercentage / 100);
    }
}

// Draws the current page again from the cache without asking the host; a page that is not cached
// is left as it is. The zoom is read before the image is set and applied again afterwards, so the
// scale survives the redraw.
void MainWindow::refreshPage()
{
    DocItem* doc = _documents.getCurrentDoc();
    if (!doc)
        return;
    _zoomPercentage = ui->graphicsViewer->getZoom() * 100;
    QImage* image = _pageCache.object(PageImageKey{doc->getDocId(), doc->getCurrentPage()});
    if (!image)
        return;
    ui->graphicsViewer->setImage(*image, doc);
    ui->graphicsViewer->setZoom(_zoomPercentage / 100);
}

// Sizes the field by the digits of the total, measured as that many letters M and never fewer than
// three. A total of 12 gives room for three, a total of 1200 for four, so the width does not
// change while paging through one document.
void MainWindow::fitLineEditWidth(QLineEdit* edit, QLabel* total)
{
    const QFontMetrics metrics(edit->font());
    const int least = metrics.boundingRect(QStringLiteral("MMM")).width();
    const int needed = metrics.boundingRect(QString(total->text().size(), QLatin1Char('M'))).width();
    edit->setFixedWidth(std::max(least, needed));
}
