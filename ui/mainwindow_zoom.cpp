/*
 * Keeps three views of one zoom in step: the viewer's factor, where 1.0 is full size,
 * _zoomPercentage, which is a hundred times that, and the controls. Steps and fit modes often just
 * change a combo box index, and the slot for that change does the actual zooming. Slots therefore
 * re-enter each other, and index -1 in the level box and 0 in the fit box are the values that end
 * such a chain.
 */
#include "ui/mainwindow.h"

#include "core/appexception.h"
#include "protocol/penvoraproperties.h"
#include "ui/mainwindow_shared.h"
#include "ui_mainwindow.h"

#include <QGuiApplication>
#include <QWheelEvent>

#include <cmath>

// The signing window's zoom: its box and buttons, the wheel, fitting the page or its width, the starting mode.

using mainwindow_detail::translated;

// Takes a factor, not a percentage: 0.75 shows as "75.00%". _zoomLevels must not be empty and must
// ascend, since its ends decide whether the buttons are enabled.
void MainWindow::updateZoomControls(double factor)
{
    const double percent = factor * 100;
    // Clears the selection so that free text can be shown and the same level can be picked again
    // as a change. The slot this triggers ignores -1.
    ui->cmbZoomLevel->setCurrentIndex(-1);
    ui->cmbZoomLevel->setEditText(QString::number(percent, 'f', 2) + QLatin1Char('%'));
    ui->btnZoomIn->setEnabled(percent < _zoomLevels.last());
    ui->btnZoomOut->setEnabled(percent > _zoomLevels.first());
}

// Goes to the nearest level strictly beyond the current percentage. With levels 50, 100 and 150
// and a fitted zoom of 120, in gives 150 and out gives 100. Past either end no index is found and
// nothing happens.
void MainWindow::zoomStep(bool in)
{
    int index = -1;
    if (in) {
        for (int i = 0; i < _zoomLevels.size() && index < 0; ++i)
            if (_zoomLevels[i] > _zoomPercentage)
                index = i;
    } else {
        for (int i = _zoomLevels.size() - 1; i >= 0 && index < 0; --i)
            if (_zoomLevels[i] < _zoomPercentage)
                index = i;
    }
    if (index < 0 || ui->cmbZoomLevel->currentIndex() == index)
        return;
    ui->cmbZoomLevel->setCurrentIndex(index);
    // The slot run by the line above sets this too, but it returns early while no page is cached;
    // the step is remembered here even then.
    _zoomPercentage = _zoomLevels[index];
}

void MainWindow::on_btnZoomIn_clicked()
{
    qInfo() << "Zoom in was clicked";
    zoomStep(true);
}

void MainWindow::on_btnZoomOut_clicked()
{
    qInfo() << "Zoom out was clicked";
    zoomStep(false);
}

void MainWindow::wheelEvent(QWheelEvent* event)
{
    // Ctrl must be the only modifier. Any other wheel event is ignored, so that it passes on to
    // the parent.
    if (QGuiApplication::keyboardModifiers() != Qt::ControlModifier) {
        event->ignore();
        return;
    }
    const int delta = event->angleDelta().y();
    if (delta > 0)
        zoomStep(true);
    else if (delta < 0)
        zoomStep(false);
    event->accept();
}

void MainWindow::on_cmbZoomLevel_currentIndexChanged(int index)
{
    qInfo().noquote() << QStringLiteral("Current zoomLevel index changed to ") + QString::number(index);
    if (index < 0 || index >= _zoomLevels.size() || _pageCache.isEmpty())
        return;
    const double level = _zoomLevels[index];
    ui->graphicsViewer->setZoom(level * 0.01);
    updateZoomControls(level * 0.01);
    _zoomPercentage = level;
    // A chosen level ends the fit mode. Setting 0 from code changes nothing else, because the
    // reset hangs on the activated signal.
    ui->cmbFitDoc->setCurrentIndex(0);
}

void MainWindow::applyTypedZoom()
{
    QString text = ui->cmbZoomLevel->currentText();
    text.remove(QLatin1Char('%'));
    bool parsed = false;
    const double value = text.toDouble(&parsed);
    // "nan" and "inf" parse as numbers but are no zoom.
    if (parsed && std::isfinite(value)) {
        // With 400 as the highest level, a typed 1000 becomes 400.
        const double clamped = qBound(_zoomLevels.first(), value, _zoomLevels.last());
        ui->graphicsViewer->setZoom(clamped * 0.01);
        _zoomPercentage = clamped;
    }
    updateZoomControls(ui->graphicsViewer->getZoom());
    ui->cmbFitDoc->setCurrentIndex(0);
}

void MainWindow::on_cmbFitDoc_currentIndexChanged(int index)
{
    if (index == 2)
        on_btnZoomWidth_clicked();
    else if (index == 1)
        on_btnZoomPage_clicked();
}

// Qt emits activated only for a choice made by the user. Entry 0 resets the zoom here, while the
// code elsewhere can select 0 without losing the zoom it has just set.
void MainWindow::on_cmbFitDoc_activated(int index)
{
    if (index == 0)
        on_btnDefaultSize_clicked();
}

void MainWindow::on_btnZoomWidth_clicked()
{
    qInfo() << "Zoom to fit page width";
    ui->graphicsViewer->zoomToWidth();
    // The factor results from the fit, so it is read back from the viewer for the next step to
    // start from.
    _zoomPercentage = ui->graphicsViewer->getZoom() * 100;
    updateZoomControls(ui->graphicsViewer->getZoom());
}

void MainWindow::on_btnZoomPage_clicked()
{
    qInfo() << "Zoom to fit page";
    ui->graphicsViewer->zoomToPage();
    _zoomPercentage = ui->graphicsViewer->getZoom() * 100;
    updateZoomControls(ui->graphicsViewer->getZoom());
}

void MainWindow::on_btnDefaultSize_clicked()
{
    qInfo() << "Reset zoom was clicked";
    ui->graphicsViewer->resetZoom();
    _zoomPercentage = ui->graphicsViewer->getZoom() * 100;
    updateZoomControls(ui->graphicsViewer->getZoom());
}

// Fits again after a change of size if a fit mode is chosen; with entry 0 the viewer keeps its
// factor.
void MainWindow::resizeDocument()
{
    const int fit = ui->cmbFitDoc->currentIndex();
    if (fit == 1) {
        ui->graphicsViewer->zoomToPage();
        updateZoomControls(ui->graphicsViewer->getZoom());
    } else if (fit == 2) {
        ui->graphicsViewer->zoomToWidth();
        updateZoomControls(ui->graphicsViewer->getZoom());
    }
    // A viewport smaller than the viewer's margins gives a negative fit: keep the last good zoom.
    if (ui->graphicsViewer->getZoom() < 0)
        ui->graphicsViewer->setZoom(_zoomPercentage * 0.01);
    else
        _zoomPercentage = ui->graphicsViewer->getZoom() * 100;
}

// The two fit modes only select their entry, and the slot for the index change does the fitting. A
// mode outside the enum's handled values throws to the caller.
void MainWindow::applyZoomMode()
{
    switch (_properties->getZoomMode()) {
    case ZoomMode::Default:
        _zoomPercentage = _properties->getZoomValue();
        ui->graphicsViewer->setZoom(_zoomPercentage * 0.01);
        updateZoomControls(_zoomPercentage * 0.01);
        break;
    case ZoomMode::ZoomPage:
        ui->cmbFitDoc->setCurrentIndex(1);
        break;
    case ZoomMode::ZoomWidth:
        ui->cmbFitDoc->setCurrentIndex(2);
        break;
    default:
        throw AppException(QStringLiteral("Unknown Zoom Mode"), QStringLiteral(__FILE__), __LINE__, Q_FUNC_INFO,
                           translated("GeneralExceptionMessage"));
    }
}
