#pragma once

#include <QLabel>
#include <QPalette>

#include <functional>

// A static text control that asks its owner for its colours each time it is drawn, so the
// owner decides the colour from its current state instead of pushing palettes around.
class CStaticCtrl : public QLabel {
    Q_OBJECT

public:
    // Adjusts the palette the control is about to be drawn with.
    using CtlColorHandler = std::function<void(const CStaticCtrl& control, QPalette& palette)>;

    CStaticCtrl(const QString& text, QWidget* parent);

    void SetCtlColorHandler(CtlColorHandler handler) { m_onCtlColor = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CtlColorHandler m_onCtlColor;
};
