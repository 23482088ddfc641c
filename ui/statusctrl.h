#pragma once

#include "ui/detailline.h"
#include "ui/staticctrl.h"

// The status text: the outcome in large letters and, under it in the dialog's smaller face, the
// detail (which file failed and why). Screen readers know it as a notification whose name is the
// outcome and whose description is the detail; Announce makes them speak it. A detail too long
// for the room under the outcome is shown with its name cut in the middle; the whole line is the
// tooltip, and it is what screen readers hear.
class CStatusCtrl : public CStaticCtrl {
    Q_OBJECT

public:
    CStatusCtrl(const QString& text, QWidget* parent);

    QString Detail() const { return m_detail.Text(); }
    void SetDetail(const DetailLine& detail);
    void SetDetailFont(const QFont& font);
    // The detail as it is drawn: whole where it fits, else with its name cut in the middle.
    QString ShownDetail() const;

    // Tells assistive technologies that the status is there to be read now. A change of a
    // label's text alone is not spoken: screen readers follow the focus, and speak what appears
    // as a notification.
    void Announce();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the detail goes: under the outcome as it is wrapped.
    QRect DetailRect() const;
    bool DetailFits(const QString& text) const;

    DetailLine m_detail;
    QFont m_detailFont;
};

// Lets assistive technologies see CStatusCtrl as a notification; installed once per process.
void InstallStatusAccessibility();
