#pragma once

#include "ui/staticctrl.h"

// The status text: the outcome in large letters and, under it in the dialog's smaller face, the
// detail (which file failed and why). Screen readers know it as a notification whose name is the
// outcome and whose description is the detail; Announce makes them speak it.
class CStatusCtrl : public CStaticCtrl {
    Q_OBJECT

public:
    CStatusCtrl(const QString& text, QWidget* parent);

    QString Detail() const { return m_detail; }
    void SetDetail(const QString& detail);
    void SetDetailFont(const QFont& font);

    // Tells assistive technologies that the status is there to be read now. A change of a
    // label's text alone is not spoken: screen readers follow the focus, and speak what appears
    // as a notification.
    void Announce();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_detail;
    QFont m_detailFont;
};

// Lets assistive technologies see CStatusCtrl as a notification; installed once per process.
void InstallStatusAccessibility();
