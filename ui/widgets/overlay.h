#pragma once

#include "core/penvoraglobal.h"

#include <QWidget>

// A translucent dark cover over a window while one of its modal panels is open. Mouse events pass
// through to the widgets under it; the colour is the theme's "overlay" rule.
class PENVORA_EXPORT Overlay : public QWidget
{
    Q_OBJECT

public:
    explicit Overlay(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget colourSource;
};
